#pragma once
// The in-memory page image: a device-independent bitmap with a colour format,
// a palette, a horizontal and a vertical resolution and a canvas, the base class
// of the page writers; with its pixel access, palettes and packed-bitmap import
// and export.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/EnMisc.h"
#include "platform/BmpDecoder.h"
#include "platform/Canvas.h"
#include "platform/GlobalMemory.h"
#include "platform/Graphic.h"
#include "platform/Streams.h"

// The colour format of a page image, of a scanner image type and of a
// transform's or a writer's target. Codes 0 to 4 have a palette.
using TColorFormat = uint8_t;
inline constexpr TColorFormat cfBlackWhite = 0;  // 1 bit, 2 entries
inline constexpr TColorFormat cf16Grays = 1;     // 4 bits, 16 greys
inline constexpr TColorFormat cf256Grays = 2;    // 8 bits, 256 greys
inline constexpr TColorFormat cf16Colors = 3;    // 4 bits, 16 colours
inline constexpr TColorFormat cf256Colors = 4;   // 8 bits, 256 colours
inline constexpr TColorFormat cfTrueColor = 5;   // 24 bits blue, green, red

// "Black and white" ... "True color"; empty for any other code.
std::string ColorFormatName(TColorFormat format);
// 1, 4, 8, 4, 8, 24; other codes raise "Internal error: Invalid image format".
uint16_t ColorFormatBitsPerPixel(TColorFormat format);
// 1 -> 0, 4 -> 3, 8 -> 4, 24 -> 5; other counts raise "Unsupported bit count".
TColorFormat BitCountToColorFormat(uint32_t bitCount);
// ((width * bitsPerPixel + 31) div 32) * 4, in 64 bits.
int64_t BytesPerRow(int64_t width, int64_t bitsPerPixel);

// One metre in inches: pixels per metre = dpi * this, both ways rounded half to even.
inline constexpr long double InchesPerMetre = 39.370078740157480317L;
int32_t DpiToPelsPerMeter(uint32_t dpi);
int32_t PelsPerMeterToDpi(int32_t pelsPerMeter);

// The resolution a page image takes when it is given 0 (the display's).
inline constexpr uint16_t DisplayDpi = 96;
// The largest pixel buffer of one page image.
inline constexpr int64_t MaxImageBytes = MaxBitmapBytes;

// The default palette of a palette format (0 to 4); others raise
// "Internal error: Invalid image format".
const LOGPALETTE& DefaultPalette(TColorFormat format);

// Exchanges the first and third byte of each whole 3-byte group.
void SwapRedBlue(uint8_t* row, int64_t byteCount);

// Writes the packed bitmap in the handle as a BMP file image: 14-byte file
// header, then the packed bitmap. A compressed bitmap with biSizeImage 0 raises
// "Invalid HDIB"; one that claims more bytes than its block holds too.
void WriteBmpStream(HGLOBAL handle, TStream& stream);

// Row pixel routines, chosen once per image by its format: the reader returns a
// palette index (formats 0 to 4) or a colour 0x00RRGGBB (format 5).
using TPixelReader = uint32_t (*)(const uint8_t* row, int32_t x);
using TPixelWriter = void (*)(uint8_t* row, int32_t x, uint32_t value);

// Pixel routines per bit depth. The 4-bit writer keeps the other nibble and
// takes only the low four bits of the value, so a stray value cannot spill
// into the neighbouring pixel.
inline uint32_t ReadPixel1(const uint8_t* row, int32_t x) {
  return row[x >> 3] >> (7 - (x & 7)) & 1u;
}
inline void WritePixel1(uint8_t* row, int32_t x, uint32_t value) {
  const auto mask = static_cast<uint8_t>(0x80u >> (x & 7));
  row[x >> 3] = static_cast<uint8_t>(value > 0 ? row[x >> 3] | mask : row[x >> 3] & ~mask);
}
inline uint32_t ReadPixel4(const uint8_t* row, int32_t x) {
  const uint8_t byte = row[x >> 1];
  return (x & 1) ? byte & 0x0Fu : byte >> 4u;
}
inline void WritePixel4(uint8_t* row, int32_t x, uint32_t value) {
  uint8_t& byte = row[x >> 1];
  byte = static_cast<uint8_t>((x & 1) ? (byte & 0xF0) | (value & 0x0F)
                                      : (byte & 0x0F) | (value & 0x0F) << 4);
}
inline uint32_t ReadPixel8(const uint8_t* row, int32_t x) { return row[x]; }
inline void WritePixel8(uint8_t* row, int32_t x, uint32_t value) {
  row[x] = static_cast<uint8_t>(value);
}
inline uint32_t ReadPixel24(const uint8_t* row, int32_t x) {
  const uint8_t* pixel = row + static_cast<size_t>(x) * 3;
  return pixel[0] | static_cast<uint32_t>(pixel[1]) << 8 | static_cast<uint32_t>(pixel[2]) << 16;
}
inline void WritePixel24(uint8_t* row, int32_t x, uint32_t value) {
  uint8_t* pixel = row + static_cast<size_t>(x) * 3;
  pixel[0] = static_cast<uint8_t>(value);
  pixel[1] = static_cast<uint8_t>(value >> 8);
  pixel[2] = static_cast<uint8_t>(value >> 16);
}

// The red (0), green (1) or blue (2) level of a colour 0x00RRGGBB.
inline int32_t ColourChannel(uint32_t colour, int index) {
  return static_cast<int32_t>(colour >> (16 - 8 * index) & 0xFF);
}

// Nearest palette entry of a colour 0x00RRGGBB by squared red, green and blue
// distance, the lowest index winning a tie; the last answer per slot (colour
// modulo 1020) is kept, so a repeated colour costs no search. The palette
// belongs to the caller, must outlive the converter and must not change while
// it lives (the cache would keep answers for the old entries).
class TRgbToPaletteConverter {
 public:
  static constexpr uint32_t CacheSlots = 1020;
  struct TCacheSlot {
    uint32_t Colour;
    int16_t Index;  // -1: empty
  };

  explicit TRgbToPaletteConverter(const LOGPALETTE* palette);

  int16_t NearestIndex(uint32_t colour) {
    TCacheSlot& slot = Cache[colour % CacheSlots];
    if (slot.Index >= 0 && slot.Colour == colour) {
      ++Hits;
      return slot.Index;
    }
    return Search(colour, slot);
  }

  const LOGPALETTE* Palette;
  std::array<TCacheSlot, CacheSlots> Cache;
  uint32_t Hits = 0;
  uint32_t Misses = 0;

 private:
  int16_t Search(uint32_t colour, TCacheSlot& slot);

  // The palette's channels side by side, so that the search runs over all
  // entries at once.
  int count_ = 0;
  std::array<int32_t, MaxPaletteEntries> reds_{}, greens_{}, blues_{};
};

class TDibGraphic;
// A class reference of the page-image family: makes an empty image of its class.
using TDibGraphicClass = std::unique_ptr<TDibGraphic> (*)();
template <class T>
std::unique_ptr<TDibGraphic> CreateGraphic() {
  return std::make_unique<T>();
}

// A page image is empty (no pixels, width, height and resolution 0) or holds
// Height x RowStride bytes of bottom-up rows in its colour format. Size, format
// and palette change only through NewImage (and TakeImage and KeepRect, which
// reuse a buffer), which also replaces the canvas, the converter, the pixel
// buffer and the pixel routines; callers never keep Canvas() or ScanLine()
// across NewImage, TakeImage, KeepRect, Assign or FreeImage. Pixel access
// does no range check: callers keep 0 <= x < width and 0 <= y < height.
class TDibGraphic : public TGraphic {
 public:
  TDibGraphic();
  ~TDibGraphic() override;
  TDibGraphic(const TDibGraphic&) = delete;
  TDibGraphic& operator=(const TDibGraphic&) = delete;
  std::string ClassName() const override { return "TDibGraphic"; }

  // The virtual operations, in the order of the graphic base and then our own.
  void AssignTo(TPersistent* dest) const override;
  void Assign(const TPersistent* source) override;
  void Draw(TCanvas& canvas, const TRect& rect) const override;
  bool GetEmpty() const override { return IsEmpty(); }
  int32_t GetHeight() const override { return BitmapInfo.bmiHeader.biHeight; }
  int32_t GetWidth() const override { return BitmapInfo.bmiHeader.biWidth; }
  void SetHeight(int32_t height) override;
  void SetWidth(int32_t width) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  virtual bool CanLoadFromStream(TStream& stream);
  virtual int StreamImageCount(TStream& stream);
  virtual void LoadImageFromStream(TStream& stream, int index);
  virtual void AppendToStream(TStream& stream);
  // Width and height at least 1; palette: up to 256 entries in red, green,
  // blue order, or null for the format's default (ignored for true colour);
  // a resolution of 0 is the display's. The pixels start zero-filled.
  virtual void NewImage(int32_t width, int32_t height, TColorFormat colorFormat,
                        const LOGPALETTE* palette, uint16_t xDpi, uint16_t yDpi);

  // Takes over source's image as it stands (size, format, palette, resolution
  // and the pixel buffer itself, moved rather than copied) and leaves source
  // empty, with a fresh canvas as NewImage would give. What a class adds to
  // NewImage (a writer's format defaults) is not run: the caller sets it.
  void TakeImage(TDibGraphic& source);
  // Cuts the image down to the rectangle inside it, in its own buffer, as a
  // crop into a new image assigned back would leave it: same format, palette
  // and resolution (0 becoming the display's), a fresh canvas and converter.
  // Whole-byte formats only (8 and 24 bits); 1 <= width, 1 <= height, and the
  // rectangle within the image. The buffer keeps its size until it is freed.
  void KeepRect(int32_t left, int32_t top, int32_t width, int32_t height);

  void FreeImage();
  bool IsEmpty() const { return DibSection == nullptr; }
  int32_t GetXDpi() const;
  int32_t GetYDpi() const;
  void SetXDpi(uint16_t dpi);
  void SetYDpi(uint16_t dpi);
  const LOGPALETTE* GetLogPalette() const { return &LogPalette; }
  // Made from the palette on the first call and kept until release; null for
  // true colour and for an empty image.
  HPALETTE GetPaletteHandle();
  // Valid from NewImage to the next release; null while empty.
  TCanvas* Canvas() const { return FCanvas.get(); }
  TColorFormat ColorFormat() const { return FColorFormat; }
  TProgressHandler OnProgress;

  // What the writers and the transforms read of the held bitmap.
  const BITMAPINFO& GetBitmapInfo() const { return BitmapInfo; }
  int32_t GetRowStride() const { return RowStride; }
  uint8_t* GetBits() const { return Bits; }
  TRgbToPaletteConverter* GetConverter() const { return Converter.get(); }
  TPixelReader GetPixelReader() const { return PixelReader; }
  TPixelWriter GetPixelWriter() const { return PixelWriter; }

  // Row y (0 = top) of the bottom-up buffer.
  uint8_t* ScanLine(int32_t y) const {
    return Bits + static_cast<int64_t>(BitmapInfo.bmiHeader.biHeight - y - 1) * RowStride;
  }
  uint32_t GetPixelColor(int32_t x, int32_t y) const {
    const uint32_t value = PixelReader(ScanLine(y), x);
    if (FColorFormat == cfTrueColor) return value;
    return PaletteColour(value);
  }
  void SetPixelColor(int32_t x, int32_t y, uint32_t colour) {
    if (FColorFormat == cfTrueColor) {
      PixelWriter(ScanLine(y), x, colour);
      return;
    }
    SetPixelIndex(x, y, static_cast<uint8_t>(Converter->NearestIndex(colour)));
  }
  uint8_t GetPixelIndex(int32_t x, int32_t y) const;
  void SetPixelIndex(int32_t x, int32_t y, uint8_t index);
  // The colour of palette entry index (its low 8 bits).
  uint32_t PaletteColour(uint32_t index) const {
    const PALETTEENTRY& entry = LogPalette.palPalEntry[index & 0xFF];
    return static_cast<uint32_t>(entry.peRed) << 16 | static_cast<uint32_t>(entry.peGreen) << 8 |
           entry.peBlue;
  }

  // Replaces the image with the packed bitmap in the handle (which stays the
  // caller's).
  void LoadFromDib(HGLOBAL handle);
  // A new movable block holding the image as a packed bitmap (the caller frees
  // it); null for an empty image.
  HGLOBAL SaveToDib() const;
  // Replaces the image with the content of a platform bitmap.
  void AssignBitmapHandle(HBITMAP bitmap);

  // Registers a writer class for a file extension (upper case, no dot).
  static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                 TDibGraphicClass graphicClass);
  // The class registered for the extension (any case); null when none.
  static TDibGraphicClass FileFormatClass(const std::string& extension);
  // The platform's refusal of a system object: EOutOfResources "Out of resources".
  [[noreturn]] static void RaiseSystemError();

 protected:
  // The surface the canvas and Draw work on.
  TRasterSurface Surface() const;

  struct TFreePixels {
    void operator()(uint8_t* pixels) const;
  };
  // Makes the next NewImage skip the zero fill, for a caller that overwrites
  // every byte of the buffer right after (the pixels would be written twice).
  class TUnfilledNewImage {
   public:
    explicit TUnfilledNewImage(TDibGraphic& image) : image_(image) { image_.FillNewPixels = false; }
    ~TUnfilledNewImage() { image_.FillNewPixels = true; }
    TUnfilledNewImage(const TUnfilledNewImage&) = delete;
    TUnfilledNewImage& operator=(const TUnfilledNewImage&) = delete;

   private:
    TDibGraphic& image_;
  };
  // The pixel routines, converter and canvas of the buffer as it now is.
  void AttachPixels();

  std::unique_ptr<uint8_t, TFreePixels> DibSection;  // owns the pixel buffer; null while empty
  bool FillNewPixels = true;
  uint8_t* Bits = nullptr;  // DibSection's bytes
  std::unique_ptr<TPaletteObject> PaletteHandle;
  TColorFormat FColorFormat = 0;
  BITMAPINFO BitmapInfo{};
  LOGPALETTE LogPalette{};
  int32_t RowStride = 0;
  std::unique_ptr<TCanvas> FCanvas;
  TPixelReader PixelReader = nullptr;
  TPixelWriter PixelWriter = nullptr;
  std::unique_ptr<TRgbToPaletteConverter> Converter;
};
