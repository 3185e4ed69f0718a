#pragma once
// Our decoder of Windows bitmaps: BMP file images and packed bitmaps (header,
// colour table or bit-field masks, pixels) with 1, 4, 8, 16, 24 or 32 bits per
// pixel, uncompressed, BI_RLE8, BI_RLE4 or BI_BITFIELDS. The result is what the
// platform's bitmap object holds after loading: uncompressed bottom-up rows in
// the palette format of the input (1, 4, 8 bits) or in true colour (24 bits) for
// 16, 24 and 32 bits. Every size is checked against the input before anything is
// read or allocated (a run-length bitmap may still expand to its full size, up
// to MaxBitmapBytes); bad input raises EInvalidGraphic.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Graphic.h"

// A decoded bitmap. Header: biSize 40, biWidth and biHeight > 0, biPlanes 1,
// biBitCount 1, 4, 8 or 24, biCompression BI_RGB, biSizeImage = the rows'
// bytes, biClrUsed = Colors.size() (0 for 24 bits), resolution as given.
struct TDecodedBitmap {
  BITMAPINFOHEADER Header{};
  std::vector<RGBQUAD> Colors;
  std::vector<uint8_t> Bits;  // rows bottom-up, each padded to 4 bytes
};

// The platform's handle of a bitmap object; null describes nothing.
using HBITMAP = const TDecodedBitmap*;

// Where the parts of a packed bitmap lie, from its header alone. A header
// field biSize below 40 is taken as 40; a larger one (the later header
// versions) is skipped whole. Bit-field masks follow a 40-byte header.
struct TPackedBitmapLayout {
  BITMAPINFOHEADER Header{};
  int64_t HeaderSize = 0;   // bytes of the header
  int64_t MaskBytes = 0;    // bit-field masks after the header
  int64_t Colours = 0;      // colour-table entries
  int64_t PixelOffset = 0;  // header, masks and colour table
  int64_t RowBytes = 0;     // bytes per uncompressed row, 4-byte aligned
  int64_t ImageSize = 0;    // uncompressed: RowBytes x |height|; else biSizeImage
  bool Compressed = false;  // biCompression other than BI_RGB
};

// Reads the layout of the packed bitmap at data; false when the header does
// not fit in size bytes, a palette bitmap claims more than 256 colours, or a
// row would be larger than MaxBitmapBytes. The parts themselves are not checked
// against size.
bool ReadPackedBitmapLayout(const uint8_t* data, size_t size, TPackedBitmapLayout& layout);

// A bitmap checked and ready to decode: every size it states has been checked
// against the input (header, masks, colour table, rows) and the result's
// header worked out, before anything is allocated. Decoding then writes into
// rows that the caller provides, so that a bitmap is held once, in the
// caller's own buffer. The input must outlive the decoder.
class TBitmapDecoder {
 public:
  // A BMP file image: "BM", the 14-byte file header, then a packed bitmap
  // whose pixels start at the header's offset. Raises EInvalidGraphic.
  static TBitmapDecoder ForBmpFile(const uint8_t* data, size_t size);
  // A packed bitmap without file header: the pixels follow the colour table.
  static TBitmapDecoder ForPackedBitmap(const uint8_t* data, size_t size);

  // The result's header (as TDecodedBitmap) and its colour table.
  const BITMAPINFOHEADER& Header() const { return header_; }
  const std::vector<RGBQUAD>& Colors() const { return colours_; }
  // Decodes into `rows`: Header().biSizeImage bytes, zero-filled (runs that
  // an RLE bitmap skips stay as they are). Refuses a smaller buffer.
  void DecodeInto(uint8_t* rows, size_t size) const;

 private:
  TBitmapDecoder(const uint8_t* data, size_t size, const TPackedBitmapLayout& layout,
                 int64_t pixelOffset);

  const uint8_t* data_;
  TPackedBitmapLayout layout_;
  const uint8_t* pixels_;
  int64_t available_;  // bytes from pixels_ to the end of the input
  bool topDown_;
  BITMAPINFOHEADER header_{};
  std::vector<RGBQUAD> colours_;
};

// The whole bitmap decoded into a buffer of its own.
TDecodedBitmap DecodeBmpFile(const uint8_t* data, size_t size);
TDecodedBitmap DecodePackedBitmap(const uint8_t* data, size_t size);
