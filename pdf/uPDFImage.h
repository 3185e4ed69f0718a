#pragma once
// Image XObjects made from image files: format detection, JPEG pass-through,
// raw images from decoded bitmaps, registration as indirect objects and the
// stencil-mask test. TIFF, PNG and GIF files are read by their own units
// (uPDFTIFF, uPDFPNG, uPDFGIF), which build on the bitmap path and the
// registration declared here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/EnDiGrph.h"
#include "platform/Graphic.h"
#include "platform/Streams.h"

class TPDFDictionary;
class TPDFFont;
class TPDFIndRef;
class TPDFStream;
class TPDFStructure;

// MaxImageBytes (imaging/EnDiGrph.h, 1 GiB) is also the largest decoded image
// the PDF engine builds: sizes are checked against it in 64 bits before
// anything is allocated.

// Image-file format codes of DetectImageFormat.
inline constexpr int32_t ifUnknown = 0;
inline constexpr int32_t ifJPEG = 1;
inline constexpr int32_t ifBMP = 2;
inline constexpr int32_t ifTIFF = 3;
inline constexpr int32_t ifPNG = 4;
inline constexpr int32_t ifPlaceableMetafile = 5;
inline constexpr int32_t ifEnhancedMetafile = 6;
inline constexpr int32_t ifGIF = 7;

// Source kinds of TPDFImage::ImageType.
inline constexpr uint8_t itNone = 0;
inline constexpr uint8_t itJPEG = 1;
inline constexpr uint8_t itBitmap = 2;  // BMP or GIF
inline constexpr uint8_t itTIFF = 3;
inline constexpr uint8_t itPNG = 4;

// What the marker segments of a JPEG file tell up to its first frame header.
// DensityUnit -1: no JFIF or Exif resolution found.
struct TJPEGInfo {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Components = 3;
  int32_t XDensity = 0;
  int32_t YDensity = 0;
  int32_t DensityUnit = -1;
};

// The pixel formats of TPDFBitmap.
enum class TPixelFormat { Device, Bit1, Bit4, Bit8, Bit15, Bit16, Bit24, Bit32, Custom };

// The engine's pixel buffer, the platform bitmap that BMP files, decoded TIFF
// pages and GIF pictures go through. Rows are held top-down and unpadded:
// RowBytes() = ceil(width x bits per pixel / 8). 24 and 32 bits hold blue,
// green, red (and a fourth byte) per pixel; 1, 4 and 8 bits index Palette
// (most significant bits first). A new bitmap is empty in the Device format.
// Sizes are checked against MaxImageBytes; a refused size or bad BMP data
// raises EInvalidGraphic.
class TPDFBitmap {
 public:
  // A BMP file from the stream's start, through the platform's BMP decoder:
  // 1, 4 and 8 bits keep their palette format, every other depth becomes
  // 24 bits.
  void LoadFromStream(TStream& stream);
  // A BMP file of the bitmap (1, 4, 8, 24 or 32 bits; others raise).
  void SaveToStream(TStream& stream) const;

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  TPixelFormat PixelFormat() const { return format_; }
  static int BitsPerPixel(TPixelFormat format);  // 0 for Device and Custom
  int64_t RowBytes() const;
  // New size in the current format; pixels become zero.
  void SetSize(int32_t width, int32_t height);
  // Converts the pixels: palette formats through their palette, 15 and 16
  // bits from their 5-5-5 / 5-6-5 fields, to 24 or 32 bits; 32 to 24 drops
  // the fourth byte. Formats without pixels (Device, Custom) are only relabelled.
  void SetPixelFormat(TPixelFormat format);
  // Row 0 is the top row; nullptr outside 0..Height()-1.
  uint8_t* ScanLine(int32_t row);
  const uint8_t* ScanLine(int32_t row) const;

  std::vector<PALETTEENTRY> Palette;

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  TPixelFormat format_ = TPixelFormat::Device;
  std::vector<uint8_t> pixels_;
};

// One image XObject of a document, built from one image file. The document
// creates it with its resource name, sets Compress, KeepSource and Font, and
// calls LoadFromStream; true means the XObject exists and is registered as an
// indirect object (Dictionary and Ref describe it), false that the image is to
// be discarded. Every object it makes lives in the Owner arena.
class TPDFImage {
 public:
  TPDFImage(TPDFStructure* owner, std::string name);

  // Detects the format from the first bytes and builds the XObject; index is
  // the 1-based page of a multi-page TIFF file. Nothing escapes: a failure
  // inside a branch gives false.
  bool LoadFromStream(TStream& stream, int32_t index);
  // The whole JPEG file as /DCTDecode data (left in the file when the stream
  // is a file and the source is not kept).
  void LoadJPEG(TStream& stream);
  // A raw image from a bitmap. pagePhotometric is the photometric
  // interpretation of the TIFF page the bitmap was decoded from (none for BMP
  // and GIF); grey says that an 8-bit bitmap holds grey levels whatever its
  // palette. The bitmap itself may be converted on the way.
  void LoadBitmap(TPDFBitmap& bitmap, std::optional<uint8_t> pagePhotometric, bool grey);
  // Dictionary := the stream's dictionary; the stream is registered through
  // the arena's OnRegisterObject and Ref refers to it.
  void RegisterXObject(TPDFStream* stream);

  std::string SourceData;
  TPDFStructure* Owner = nullptr;
  std::string Name;
  TPDFIndRef* Ref = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  TPDFDictionary* Dictionary = nullptr;
  uint8_t ImageType = itNone;
  int32_t Compress = 0;
  bool KeepSource = false;
  int32_t XResolution = 0;
  int32_t YResolution = 0;
  int32_t ResolutionUnit = 0;  // 0 none, 1 aspect ratio only, 2 inch, 3 centimetre
  TPDFFont* Font = nullptr;
  uint32_t FillColor = 0xFFFFFF;

 private:
  // A stream of the data with /Type /XObject, /Subtype /Image, /Width and
  // /Height after its /Length.
  TPDFStream* NewImageStream(std::string data);
  void LoadJPEGData(std::string data, const TStream& source);
  bool LoadBmpFile(TStream& stream);
  bool LoadGifFile(TStream& stream);
};

// The format code of the stream's first bytes; the stream is at 0 afterwards.
int32_t DetectImageFormat(TStream& stream);
// Fills info from the marker segments of a JPEG stream, up to the first
// SOF0..SOF3 header or the end of the data.
void ReadJPEGInfo(TStream& stream, TJPEGInfo& info);
// 1 stencil mask, 2 plain DeviceGray image, 0 anything else.
int32_t ClassifyImage(const TPDFImage& image);

// The readers of the other formats, each in its own unit, reached from
// LoadFromStream through these hooks; uPDFImage.cpp points each at its unit's
// function (a static library would drop a unit that only registers itself).
// A hook that is not set refuses its format.
//
// LoadTIFF: the TIFF branch on the whole stream (from position 0): reads the
//   file, clamps index to 1..page count, takes the page's resolution into
//   XResolution/YResolution with ResolutionUnit 2 and builds the page; false
//   when the file has no readable page.
// LoadPNG: the PNG branch on the whole stream; false unless width and height
//   are above 0.
// RenderGIF: paints the GIF file's picture into the bitmap, which it makes
//   24 bits of the logical screen's size; LoadFromStream then builds the image
//   through LoadBitmap with Compress forced to 1.
// ExifResolution: the X and Y resolution in dots per inch of the first page of
//   the TIFF data of an Exif segment (0 when there is no readable page).
struct TImageFormatHooks {
  bool (*LoadTIFF)(TPDFImage& image, TStream& stream, int32_t index) = nullptr;
  bool (*LoadPNG)(TPDFImage& image, TStream& stream) = nullptr;
  bool (*RenderGIF)(TStream& stream, TPDFBitmap& bitmap) = nullptr;
  void (*ExifResolution)(const std::string& tiffData, int32_t& xDpi, int32_t& yDpi) = nullptr;
};
TImageFormatHooks& ImageFormatHooks();
