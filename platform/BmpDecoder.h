#pragma once
// Our decoder of Windows bitmaps: BMP file images and packed bitmaps (header,
// colour table or bit-field masks, pixels) with 1, 4, 8, 16, 24 or 32 bits per
// pixel, uncompressed, BI_RLE8, BI_RLE4 or BI_BITFIELDS. The result is what the
// platform's bitmap object holds after loading: uncompressed bottom-up rows in
// the palette format of the input (1, 4, 8 bits) or in true colour (24 bits) for
// 16, 24 and 32 bits. Every size is checked against the input before anything is
// read or allocated; bad input raises EInvalidGraphic.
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

// A BMP file image: "BM", the 14-byte file header, then a packed bitmap whose
// pixels start at the header's offset.
TDecodedBitmap DecodeBmpFile(const uint8_t* data, size_t size);
// A packed bitmap without file header: the pixels follow the colour table.
TDecodedBitmap DecodePackedBitmap(const uint8_t* data, size_t size);
