#pragma once
// PNG input of the PDF engine: the chunk walk, the undoing of the row filters
// (alpha dropped, interlaced files put in row order) and the image XObject
// that holds the plain rows again Flate-compressed.
#include <cstdint>
#include <string>

#include "pdf/uPDFImage.h"
#include "platform/Streams.h"

// The largest inflated data and plain rows of one PNG file: a few bytes of
// Flate data can stand for any size.
inline constexpr int64_t MaxPNGDecodedBytes = int64_t{1} << 28;

// Reads one PNG file. After LoadFromStream, Data holds the image's rows in
// PNG sample order (grey, red-green-blue or palette indices at the file's bit
// depth, each row starting on a byte) Flate-compressed, and Width and Height
// are above 0 only when the file is a PNG this reader accepts:
//  - the signature, IHDR first with a size of 1 to 2^31-1 pixels, a colour
//    type and bit depth that PNG allows together, compression and filter
//    method 0, interlace method 0 or 1 (Adam7, put back in row order);
//  - every chunk whole and its CRC right, PLTE of 1 to 256 entries (required
//    for palette images), pHYs of 9 bytes;
//  - at least Height rows in the inflated data, the inflated and the plain
//    rows each within MaxPNGDecodedBytes.
// A PNG without IDAT keeps its size and gets empty Data. Nothing raises.
class TPNGReader {
 public:
  virtual ~TPNGReader() = default;

  // From the stream's position on: ReadChunks, then Data = Unfilter(Data).
  void LoadFromStream(TStream& stream);
  // The chunk walk alone: the header fields, the palette, the resolution and
  // the joined IDAT bytes in Data.
  void ReadChunks(TStream& stream);
  // The inflated rows of `compressed` unfiltered and compressed again; empty
  // when the size or the data is 0 or empty, or the rows are short (which also
  // sets Width and Height to 0).
  std::string Unfilter(const std::string& compressed);
  // The plain rows, before their compression (empty as for Unfilter).
  std::string UnfilteredRows(const std::string& compressed);
  // "/DeviceRGB <highest index><hexadecimal palette>".
  std::string IndexedColorSpace() const;

  uint32_t Width = 0;
  uint32_t Height = 0;
  int32_t BitDepth = 0;
  uint8_t ColorType = 0;
  uint8_t CompressionMethod = 0;
  uint8_t FilterMethod = 0;
  uint8_t InterlaceMethod = 0;
  int32_t PaletteCount = 0;
  std::string Palette;
  std::string Data;
  int32_t XDpi = 96;
  int32_t YDpi = 96;

 private:
  void Refuse();
};

// The PNG image XObject from a loaded reader: /ColorSpace /DeviceGray,
// /DeviceRGB or [/Indexed /DeviceRGB n <palette>], /BitsPerComponent the bit
// depth, /Filter /FlateDecode, resolution in dots per inch.
void LoadPNG(TPDFImage& image, const TPNGReader& reader);

// The PNG branch of TPDFImage::LoadFromStream (ImageFormatHooks().LoadPNG):
// reads the stream from position 0; false unless the reader accepted it.
bool LoadPNGImage(TPDFImage& image, TStream& stream);
