#pragma once
// TIFF input of the PDF engine: our own reader of the TIFF file structure (no
// libtiff), the decoders of uncompressed and LZW pages, and the builders that
// turn one page into an image XObject.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/uPDFImage.h"
#include "platform/Streams.h"

// The reader's own compression kinds of a page.
inline constexpr uint8_t tiffKindUnknown = 0;    // not decoded
inline constexpr uint8_t tiffKindGroup4 = 1;     // CCITT T.6, /K -1
inline constexpr uint8_t tiffKindNone = 2;       // uncompressed, decoded
inline constexpr uint8_t tiffKindLZW = 3;        // LZW, decoded
inline constexpr uint8_t tiffKindGroup3 = 4;     // CCITT T.4 one-dimensional, /K 0
inline constexpr uint8_t tiffKindGroup3_2D = 5;  // CCITT T.4 two-dimensional, /K 1
inline constexpr uint8_t tiffKindPackBits = 6;   // run-length pass-through

// Bounds on what one file may make the reader do. A chain longer than
// MaxTIFFPages, or one that would visit more than MaxTIFFStructureItems
// directory entries and strip elements in all, ends at the last page that fit.
inline constexpr uint32_t MaxTIFFPages = 65535;
inline constexpr uint64_t MaxTIFFStructureItems = uint64_t{1} << 22;
// The largest file the reader takes into memory, and the largest page it
// decodes (the bitmap path holds a page twice, and a file of a few bytes can
// claim any size).
inline constexpr int64_t MaxTIFFFileBytes = int64_t{1} << 30;
inline constexpr int64_t MaxTIFFDecodedBytes = int64_t{1} << 28;
// The most strip images one CCITT page may be drawn from (a page of a few
// bytes can claim a million one-row strips).
inline constexpr int64_t MaxCCITTStrips = 4096;

// One image file directory: the few tags an image XObject needs. Strips are
// views into the file's bytes, which every copy of the page keeps alive, so
// that pages claiming the same bytes many times cost no copies.
struct TTIFFPage {
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t Compression = tiffKindUnknown;
  uint8_t Photometric = 0;
  int32_t XResolution = 0;  // dots per inch
  int32_t YResolution = 0;
  int32_t RowsPerStrip = 0;  // the page's height when the tag is missing or below 1
  bool BlackIsZero = false;
  int32_t BitsPerSample = 8;  // 1 when the tag is missing, as TIFF has it
  int32_t SamplesPerPixel = 1;
  int32_t Predictor = 1;
  int32_t FillOrder = 0;
  std::vector<std::string_view> Strips;
  // 320 ColorMap of a palette page (photometric 3): 2^BitsPerSample entries.
  std::vector<PALETTEENTRY> ColorMap;
  std::shared_ptr<const std::string> FileBytes;  // what Strips point into
  // A resolution of the page has the denominator 0.
  bool ZeroDenominator = false;
};

// Reads a TIFF file held in memory: the byte order, the value 42 and the chain
// of directories, one TTIFFPage per directory in chain order. The chain ends at
// a next-directory offset of 0, at a directory already read, at a directory
// that does not lie inside the data, and at the bounds above. Values read from
// outside the data count as 0; strips are cut at the end of the data. Parsing
// never raises; decoding raises EInvalidGraphic when the page is larger than
// the bitmap may be.
class TPDFTIFF {
 public:
  // The whole stream from position 0 (nothing beyond MaxTIFFFileBytes). A
  // file stream's file name is kept in FileName.
  void LoadFromStream(TStream& stream);
  void Parse(std::string data);
  // Copies page `index` (1-based) into `page` when it exists.
  void GetPage(int index, TTIFFPage& page) const;
  // Decode page `index` into Bitmap. A layout the decoder does not handle
  // gives the page's size in the Device format and no pixels.
  void DecodeUncompressed(int index);
  void DecodeLZW(int index);

  bool Valid = false;
  uint16_t PageCount = 0;
  // The file the data was read from, whole, or empty: CCITT strips are left
  // there until the document is written.
  std::string FileName;
  std::vector<TTIFFPage> PageRecords;
  TPDFBitmap Bitmap;
  // Some page of the file has a resolution with the denominator 0, which
  // fails an image load from the file.
  bool ZeroDenominator = false;
};

// The builders of an image XObject from page `index` of a parsed file. They
// set the image's fields and register its stream (or, for a CCITT page of
// several strips, the Form XObject that draws the strip images). False, with
// nothing registered, for a page that gives no image: a compression the
// reader does not know, a layout the decoders do not handle, a CCITT or
// PackBits page without strip data or without a positive size, a CCITT page
// of more than MaxCCITTStrips strips, and a PackBits page whose samples do
// not fit its colour space.
bool LoadTIFFPage(TPDFImage& image, TPDFTIFF& tiff, int index);
bool LoadCCITT(TPDFImage& image, const TPDFTIFF& tiff, int index);
bool LoadPackBits(TPDFImage& image, const TTIFFPage& page);

// The TIFF branch of TPDFImage::LoadFromStream (ImageFormatHooks().LoadTIFF):
// the whole stream, index clamped to the page count, the page's resolution in
// dots per inch. False when the file has no page or a resolution with the
// denominator 0.
bool LoadTIFFImage(TPDFImage& image, TStream& stream, int32_t index);
// The resolution of the first page of the TIFF data in a JPEG's Exif segment
// (ImageFormatHooks().ExifResolution); 0 and 0 without a readable page.
void ReadExifResolution(const std::string& tiffData, int32_t& xDpi, int32_t& yDpi);
