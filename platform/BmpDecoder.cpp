/*
 * Decodes BMP file images and packed bitmaps into uncompressed bottom-up rows in two stages.
 * ReadPackedBitmapLayout locates the header, masks, colour table and pixels from the header alone.
 * The TBitmapDecoder constructor then checks the compression and depth pair, the dimensions and
 * each stated size against the input, fills the result's header and copies the palette. DecodeInto
 * writes to a caller's buffer: run-length codes go through DecodeRle, equal depths are copied row
 * by row, and 16 or 32-bit pixels pass through three TChannel extractors into 24-bit rows. Each
 * refusal raises EInvalidGraphic.
 */
#include "platform/BmpDecoder.h"

#include <bit>
#include <cstring>

namespace {

constexpr int64_t InfoHeaderSize = 40;
constexpr int64_t FileHeaderSize = 14;

[[noreturn]] void Refuse() { throw EInvalidGraphic("Bitmap image is not valid"); }

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Rows are padded to 4 bytes: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12, and width 5 at 1
// bit gives 4.
int64_t RowBytesOf(int64_t width, int64_t bitCount) { return (width * bitCount + 31) / 32 * 4; }

// One colour channel of a bit-field pixel, widened to 8 bits by repeating its
// bits from the top (as display drivers and ImageMagick do), so that a full
// channel of any width becomes 255.
class TChannel {
 public:
  explicit TChannel(uint32_t mask) {
    if (mask == 0) return;
    // shift_ is the lowest set bit, and bits_ counts only the contiguous ones above it; a zero
    // mask leaves bits_ at 0, so the channel reads as 0.
    shift_ = std::countr_zero(mask);
    const int bits = std::countr_one(mask >> shift_);
    bits_ = bits;
    // Guards a full 32-bit mask, since 1u << 32 is undefined.
    max_ = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u);
  }
  uint8_t operator()(uint32_t pixel) const {
    if (bits_ == 0) return 0;
    const uint32_t value = (pixel >> shift_) & max_;
    if (bits_ >= 8) return static_cast<uint8_t>(value >> (bits_ - 8));
    uint32_t wide = 0;
    int filled = 0;
    // Narrow channels repeat their bits: a 5-bit 31 gives 1023 after two passes with filled 10,
    // and 1023 >> 2 = 255; a 5-bit 16 gives 528 >> 2 = 132.
    for (; filled < 8; filled += bits_) wide = wide << bits_ | value;
    return static_cast<uint8_t>(wide >> (filled - 8));
  }

 private:
  int shift_ = 0;
  int bits_ = 0;
  uint32_t max_ = 0;
};

// The high nibble for even i, the low one for odd i.
uint8_t Nibble(uint8_t byte, int i) {
  return static_cast<uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 0x0F);
}

// Decodes run-length pixels into the result's rows, which start zeroed; runs
// that leave the bitmap are cut at its edges and the decoding stops at the end
// of the input, whatever the input claims.
void DecodeRle(const uint8_t* data, int64_t size, int bitsPerPixel, int32_t width, int32_t height,
               uint8_t* rows) {
  const int64_t rowBytes = RowBytesOf(width, bitsPerPixel);
  int64_t x = 0;
  int64_t y = 0;  // from the bottom row, as the runs are stored
  auto put = [&](uint8_t index) {
    // Pixels outside the bitmap are dropped but still advance x, so a run that crosses the right
    // edge is cut there.
    if (x < width && y < height) {
      uint8_t* row = rows + y * rowBytes;
      if (bitsPerPixel == 8) {
        row[x] = index;
      } else if (x % 2 == 0) {
        row[x / 2] = static_cast<uint8_t>((row[x / 2] & 0x0F) | index << 4);
      } else {
        row[x / 2] = static_cast<uint8_t>((row[x / 2] & 0xF0) | (index & 0x0F));
      }
    }
    ++x;
  };
  int64_t at = 0;
  // Each code takes two bytes; decoding ends when the input runs out or every row is done.
  while (at + 2 <= size && y < height) {
    const uint8_t count = data[at];
    const uint8_t value = data[at + 1];
    at += 2;
    if (count > 0) {
      for (int i = 0; i < count; ++i) {
        // At 4 bits the byte's two nibbles alternate: count 5 with 0x12 gives 1, 2, 1, 2, 1.
        put(bitsPerPixel == 8 ? value : Nibble(value, i));
      }
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      return;
    } else if (value == 2) {  // move right and up
      if (at + 2 > size) return;
      // A delta only moves forward, right by the first byte and up by the second, leaving the
      // skipped pixels as they were.
      x += data[at];
      y += data[at + 1];
      at += 2;
    } else {  // a literal run, padded to a 16-bit boundary
      const int64_t bytes = bitsPerPixel == 8 ? value : (value + 1) / 2;
      if (at + bytes > size) return;
      for (int i = 0; i < value; ++i) {
        const uint8_t byte = data[at + (bitsPerPixel == 8 ? i : i / 2)];
        put(bitsPerPixel == 8 ? byte : Nibble(byte, i));
      }
      // Literal runs end on an even offset: three 8-bit pixels use 3 bytes and advance 4.
      at += bytes + (bytes & 1);
    }
  }
}

}  // namespace

bool ReadPackedBitmapLayout(const uint8_t* data, size_t size, TPackedBitmapLayout& layout) {
  if (data == nullptr || size < static_cast<size_t>(InfoHeaderSize)) return false;
  layout = TPackedBitmapLayout{};
  std::memcpy(&layout.Header, data, sizeof(BITMAPINFOHEADER));
  const BITMAPINFOHEADER& header = layout.Header;
  layout.HeaderSize = header.biSize < InfoHeaderSize ? InfoHeaderSize : header.biSize;
  if (layout.HeaderSize > static_cast<int64_t>(size)) return false;
  layout.Compressed = header.biCompression != BI_RGB;
  // Masks after the header are counted only for a 40-byte header; later versions hold them inside
  // their larger header.
  if (header.biCompression == BI_BITFIELDS && layout.HeaderSize == InfoHeaderSize) {
    layout.MaskBytes = 12;
  }
  // biClrUsed wins; otherwise a palette format has 2^bits entries and a deeper format has none.
  if (header.biClrUsed != 0) {
    layout.Colours = header.biClrUsed;
  } else if (header.biBitCount <= 8) {
    layout.Colours = int64_t{1} << header.biBitCount;
  }
  if (header.biBitCount <= 8 && layout.Colours > MaxPaletteEntries) return false;
  // Example: an 8-bit bitmap with a 40-byte header and biClrUsed 0 has its pixels at 40 + 4 * 256
  // = 1064.
  layout.PixelOffset = layout.HeaderSize + layout.MaskBytes + 4 * layout.Colours;
  const int64_t width = header.biWidth < 0 ? -int64_t{header.biWidth} : header.biWidth;
  const int64_t height = header.biHeight < 0 ? -int64_t{header.biHeight} : header.biHeight;
  layout.RowBytes = RowBytesOf(width, header.biBitCount);
  if (layout.RowBytes > MaxBitmapBytes) return false;
  layout.ImageSize = layout.Compressed ? header.biSizeImage : layout.RowBytes * height;
  return true;
}

TBitmapDecoder::TBitmapDecoder(const uint8_t* data, size_t size, const TPackedBitmapLayout& layout,
                               int64_t pixelOffset)
    : data_(data), layout_(layout) {
  const BITMAPINFOHEADER& header = layout.Header;
  const uint16_t bitCount = header.biBitCount;
  const uint32_t compression = header.biCompression;
  const bool validCombination =
      (compression == BI_RGB && (bitCount == 1 || bitCount == 4 || bitCount == 8 ||
                                 bitCount == 16 || bitCount == 24 || bitCount == 32)) ||
      (compression == BI_RLE8 && bitCount == 8) || (compression == BI_RLE4 && bitCount == 4) ||
      (compression == BI_BITFIELDS && (bitCount == 16 || bitCount == 32));
  if (!validCombination || header.biWidth <= 0 || header.biHeight == 0) Refuse();
  topDown_ = header.biHeight < 0;
  if (topDown_ && compression != BI_RGB && compression != BI_BITFIELDS) Refuse();
  const int64_t height = topDown_ ? -static_cast<int64_t>(header.biHeight) : header.biHeight;
  if (height > INT32_MAX) Refuse();
  if (pixelOffset > static_cast<int64_t>(size)) Refuse();
  pixels_ = data + pixelOffset;
  available_ = static_cast<int64_t>(size) - pixelOffset;

  // The result and its size, refused above the platform's limit.
  const uint16_t resultBits = bitCount <= 8 ? bitCount : 24;
  // Palette depths keep their format; 16, 24 and 32 bits become 24-bit rows, so 32-bit input
  // shrinks to three bytes a pixel.
  const int64_t resultRow = RowBytesOf(header.biWidth, resultBits);
  const int64_t resultBytes = resultRow * height;
  // Both a row and the whole image are checked, so the buffer that DecodeWhole later allocates is
  // bounded.
  if (resultRow > MaxBitmapBytes || resultBytes > MaxBitmapBytes) Refuse();
  header_.biSize = InfoHeaderSize;
  header_.biWidth = header.biWidth;
  header_.biHeight = static_cast<int32_t>(height);
  header_.biPlanes = 1;
  header_.biBitCount = resultBits;
  header_.biCompression = BI_RGB;
  header_.biSizeImage = static_cast<uint32_t>(resultBytes);
  header_.biXPelsPerMeter = header.biXPelsPerMeter;
  header_.biYPelsPerMeter = header.biYPelsPerMeter;

  // What the input must hold: the colour table, the masks, and every row of
  // an uncompressed bitmap (run-length codes are read as far as they go).
  if (bitCount <= 8) {
    if (layout.HeaderSize + layout.MaskBytes + 4 * layout.Colours > static_cast<int64_t>(size)) {
      Refuse();
    }
  }
  if (compression == BI_BITFIELDS && InfoHeaderSize + 12 > static_cast<int64_t>(size)) Refuse();
  // Run-length data is exempt because DecodeRle stops at the end of the input.
  if (compression != BI_RLE8 && compression != BI_RLE4 && layout.RowBytes * height > available_) {
    Refuse();
  }
  if (bitCount <= 8) {
    const uint8_t* table = data + layout.HeaderSize + layout.MaskBytes;
    colours_.resize(static_cast<size_t>(layout.Colours));
    std::memcpy(colours_.data(), table, colours_.size() * sizeof(RGBQUAD));
    header_.biClrUsed = static_cast<uint32_t>(colours_.size());
  }
}

void TBitmapDecoder::DecodeInto(uint8_t* rows, size_t size) const {
  if (rows == nullptr || size < header_.biSizeImage) Refuse();
  const BITMAPINFOHEADER& header = layout_.Header;
  const uint16_t bitCount = header.biBitCount;
  const uint32_t compression = header.biCompression;
  const int32_t width = header_.biWidth;
  const int32_t height = header_.biHeight;

  if (compression == BI_RLE8 || compression == BI_RLE4) {
    // A nonzero biSizeImage smaller than the input bounds the codes read; otherwise all remaining
    // bytes are offered.
    const int64_t runBytes =
        header.biSizeImage > 0 && header.biSizeImage < available_ ? header.biSizeImage : available_;
    DecodeRle(pixels_, runBytes, bitCount, width, height, rows);
    return;
  }

  const int64_t sourceRow = layout_.RowBytes;
  const int64_t resultRow = RowBytesOf(width, header_.biBitCount);
  auto sourceRowAt = [&](int32_t bottomUpRow) {
    // Result rows are bottom-up; for a top-down source, result row 0 is the last stored row,
    // height - 1.
    return pixels_ + (topDown_ ? height - 1 - bottomUpRow : bottomUpRow) * sourceRow;
  };
  // Equal depths (1, 4, 8 and 24 bits uncompressed) share the row size, so whole rows are copied.
  if (bitCount == header_.biBitCount) {
    for (int32_t row = 0; row < height; ++row) {
      std::memcpy(rows + row * resultRow, sourceRowAt(row), static_cast<size_t>(resultRow));
    }
    return;
  }

  // 16 and 32 bits: masks from the file, or the defaults 5-5-5 and 8-8-8.
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (bitCount == 32) {
    masks[0] = 0x00FF0000;
    masks[1] = 0x0000FF00;
    masks[2] = 0x000000FF;
  }
  if (compression == BI_BITFIELDS) {
    // The masks follow the 40-byte header, inside the later header versions.
    const uint8_t* maskData = data_ + InfoHeaderSize;
    for (int i = 0; i < 3; ++i) masks[i] = ReadU32(maskData + 4 * i);
  }
  const TChannel red(masks[0]), green(masks[1]), blue(masks[2]);
  const int bytesPerPixel = bitCount / 8;
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* in = sourceRowAt(row);
    uint8_t* out = rows + row * resultRow;
    for (int32_t x = 0; x < width; ++x, in += bytesPerPixel, out += 3) {
      const uint32_t pixel =
          bytesPerPixel == 2 ? static_cast<uint32_t>(in[0] | in[1] << 8) : ReadU32(in);
      // Output bytes are blue, green, red, the order of 24-bit rows.
      out[0] = blue(pixel);
      out[1] = green(pixel);
      out[2] = red(pixel);
    }
  }
}

TBitmapDecoder TBitmapDecoder::ForPackedBitmap(const uint8_t* data, size_t size) {
  TPackedBitmapLayout layout;
  if (!ReadPackedBitmapLayout(data, size, layout)) Refuse();
  return TBitmapDecoder(data, size, layout, layout.PixelOffset);
}

TBitmapDecoder TBitmapDecoder::ForBmpFile(const uint8_t* data, size_t size) {
  // The two signature bytes and the full 14-byte file header must be present.
  if (data == nullptr || size < static_cast<size_t>(FileHeaderSize) || data[0] != 'B' ||
      data[1] != 'M') {
    Refuse();
  }
  const uint8_t* packed = data + FileHeaderSize;
  const size_t packedSize = size - FileHeaderSize;
  TPackedBitmapLayout layout;
  if (!ReadPackedBitmapLayout(packed, packedSize, layout)) Refuse();
  // The file header's offset is followed unless it points into the header or
  // the masks (a writer that counted no masks): then the pixels follow the
  // colour table.
  int64_t pixelOffset = static_cast<int64_t>(ReadU32(data + 10)) - FileHeaderSize;
  // The offset at bytes 10 to 13 counts from the file start, hence the minus 14: an offset of 54
  // gives 40, just past a 40-byte header. Anything below the header and masks falls back to
  // PixelOffset.
  if (pixelOffset < layout.HeaderSize + layout.MaskBytes) pixelOffset = layout.PixelOffset;
  return TBitmapDecoder(packed, packedSize, layout, pixelOffset);
}

namespace {

TDecodedBitmap DecodeWhole(const TBitmapDecoder& decoder) {
  TDecodedBitmap result;
  result.Header = decoder.Header();
  result.Colors = decoder.Colors();
  // Zero-filled, as DecodeInto expects for pixels that a run-length bitmap skips.
  result.Bits.assign(result.Header.biSizeImage, 0);
  decoder.DecodeInto(result.Bits.data(), result.Bits.size());
  return result;
}

}  // namespace

TDecodedBitmap DecodePackedBitmap(const uint8_t* data, size_t size) {
  return DecodeWhole(TBitmapDecoder::ForPackedBitmap(data, size));
}

TDecodedBitmap DecodeBmpFile(const uint8_t* data, size_t size) {
  return DecodeWhole(TBitmapDecoder::ForBmpFile(data, size));
}
