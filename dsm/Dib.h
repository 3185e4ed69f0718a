#pragma once
// Packed device-independent bitmaps, the page format of native transfers:
// a BITMAPINFOHEADER, the colour masks of a BI_BITFIELDS bitmap, the colour
// table, then the rows, bottom-up, each padded to 4 bytes (or the RLE codes).
//
// EncodePackedDib turns a drawn page into one, in any of the pixel formats a
// scanner delivers; PackedDibFromBmpFile turns a BMP file into one after
// checking every size it states against the bytes it has. Sizes are worked
// out in 64 bits and refused above kMaxDibBytes before anything is allocated.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/GlobalMemory.h"
#include "platform/Graphic.h"

namespace dsm {

constexpr uint64_t kMaxDibBytes = uint64_t{1} << 29;

// Where a page is drawn: blue, green, red bytes per pixel, row y at
// Top + y * RowStep (a negative step for the bottom-up rows of a bitmap).
struct RgbRaster {
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t* Top = nullptr;
  ptrdiff_t RowStep = 0;

  uint8_t* Row(int32_t y) const { return Top + y * RowStep; }
};

// A page drawn in memory of its own, rows top-down and unpadded; kept from
// page to page so that its memory is only set up once.
class RgbImage {
 public:
  // Width x height pixels; the caller has checked the size.
  RgbRaster Resize(int32_t width, int32_t height) {
    bytes_.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    return {width, height, bytes_.data(), static_cast<ptrdiff_t>(width) * 3};
  }

 private:
  std::vector<uint8_t> bytes_;
};

// How a page is laid out in its bitmap. Bw is 1 bit (palette black, white);
// Gray 4 or 8 bits of grey levels; Palette 4 bits (8 colours and 8 greys) or
// 8 bits (3-3-2 colour cube); Rgb 16 (5-5-5, or 5-6-5 with BI_BITFIELDS),
// 24, or 32 bits. BI_RLE8 goes with 8-bit and BI_RLE4 with 4-bit indices.
enum class PixelKind { Bw, Gray, Palette, Rgb };

struct DibFormat {
  PixelKind Kind = PixelKind::Rgb;
  uint16_t BitCount = 24;
  uint32_t Compression = BI_RGB;
};

bool IsSupportedFormat(const DibFormat& format);
// Bytes of one uncompressed row: width x bit count, padded to 4 bytes.
uint64_t DibStride(uint64_t width, uint64_t bitCount);
// Pixels per metre for a resolution in dots per inch.
int32_t PelsPerMeter(int dpi);
int DpiOfPelsPerMeter(int32_t pelsPerMeter);

// The page as a packed DIB in a new global memory block; null when the format
// is not supported or the bitmap would exceed kMaxDibBytes or memory.
HGLOBAL EncodePackedDib(const RgbRaster& image, const DibFormat& format, int xDpi, int yDpi);

// A new 24-bit packed DIB of width x height, locked, with `pixels` set to its
// rows so that a page can be drawn straight into it (the cheapest way for
// true colour); the caller unlocks it. Null when it would exceed kMaxDibBytes
// or memory.
HGLOBAL NewRgbDib(int32_t width, int32_t height, int xDpi, int yDpi, RgbRaster& pixels);

// What a packed DIB's header says about it.
struct DibDescription {
  int32_t Width = 0;
  int32_t Height = 0;  // rows, whatever the direction
  uint16_t BitCount = 0;
  uint32_t Compression = BI_RGB;
  int XDpi = 0;
  int YDpi = 0;
  bool GreyPalette = false;  // a colour table of grey entries only
};

// The packed DIB of a BMP file (its bytes after the 14-byte file header,
// with any gap before the bits dropped); false with the reason when the file
// is short, not a BMP, or states sizes that its bytes do not hold.
bool PackedDibFromBmpFile(const std::vector<uint8_t>& file, std::vector<uint8_t>& dib,
                          DibDescription& description, std::string& error);

// The same packed DIB read from a BMP file of fileBytes bytes at the stream's
// start, straight into a new global memory block (the bits are read once,
// into their place): null with the reason when the file is refused as above,
// cannot be read, or memory is short.
HGLOBAL ReadPackedDib(std::istream& file, uint64_t fileBytes, DibDescription& description,
                      std::string& error);

// A new global memory block holding the bytes; null when memory is short.
HGLOBAL CopyToGlobal(const std::vector<uint8_t>& bytes);

}  // namespace dsm
