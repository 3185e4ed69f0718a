/*
 * Converts between drawn RGB pages and packed DIBs held in global memory blocks, and turns BMP
 * files into packed DIBs. EncodePackedDib first fixes the colour table with Palette and the bit
 * masks with Masks, and WriteHead puts both ahead of the bits. It then converts each raster row,
 * bottom row first, through IndexRow and PackIndices or RgbRow, or through AppendRle for the RLE
 * formats. CheckBmpFile checks every size and offset a BMP file states and records where its head
 * and bits lie. PackedDibFromBmpFile and ReadPackedDib then join those two parts, from a byte
 * vector or from a stream, and NewRgbDib hands out a 24-bit DIB whose rows the caller draws into
 * in place.
 */
#include "dsm/Dib.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>

namespace dsm {

namespace {

// Serves both as the biSize written into every header this file makes and as the distance from a
// DIB's start to its masks or colour table.
constexpr size_t kHeaderBytes = sizeof(BITMAPINFOHEADER);
// The BMP file header ahead of the info header: the 'BM' tag, then fields up to the bits offset
// read at byte 10.
constexpr size_t kFileHeaderBytes = 14;

// Weights 77, 151 and 28 add up to 256, so white gives (255*256+128)>>8 = 255; pure red (bgr
// 0,0,255) gives (255*77+128)>>8 = 77.
uint8_t Grey(const uint8_t* bgr) {
  return static_cast<uint8_t>((bgr[2] * 77u + bgr[1] * 151u + bgr[0] * 28u + 128u) >> 8);
}

// Held red first; WriteHead writes the entries out as blue, green, red and a zero byte.
struct Rgb {
  uint8_t R, G, B;
};

// Builds the colour table a format's indices refer to; the Rgb kind has no table, so its vector
// stays empty and biClrUsed becomes 0.
std::vector<Rgb> Palette(const DibFormat& format) {
  std::vector<Rgb> palette;
  if (format.Kind == PixelKind::Rgb) return palette;
  // 2, 16 or 256 entries for 1, 4 or 8 bits.
  const unsigned entries = 1u << format.BitCount;
  for (unsigned i = 0; i < entries; ++i) {
    Rgb c{};
    if (format.Kind == PixelKind::Bw || format.Kind == PixelKind::Gray) {
      // Evenly spaced greys: with 16 entries, i = 15 gives 255 and i = 1 gives 17.
      const auto v = static_cast<uint8_t>(i * 255u / (entries - 1));
      c = {v, v, v};
    } else if (format.BitCount == 8) {  // 3-3-2 colour cube
      // Bits 7-5 are red, 4-2 green and 1-0 blue, matching IndexRow's 8-bit packing; 0xE0 gives
      // red 255, green 0, blue 0.
      c = {static_cast<uint8_t>(((i >> 5) & 7u) * 255u / 7u),
           static_cast<uint8_t>(((i >> 2) & 7u) * 255u / 7u), static_cast<uint8_t>((i & 3u) * 85u)};
    } else if (i < 8) {  // the eight corner colours, then eight greys
      // Bit 2 is red, bit 1 green and bit 0 blue, so index 6 is yellow and index 7 is white.
      c = {static_cast<uint8_t>(i & 4u ? 255 : 0), static_cast<uint8_t>(i & 2u ? 255 : 0),
           static_cast<uint8_t>(i & 1u ? 255 : 0)};
    } else {
      // Entries 8 to 15 hold eight greys from 0 to 255.
      const auto v = static_cast<uint8_t>((i - 8) * 255u / 7u);
      c = {v, v, v};
    }
    palette.push_back(c);
  }
  return palette;
}

// One palette index per pixel, in the format's palette.
void IndexRow(const DibFormat& format, const uint8_t* bgr, int32_t width, uint8_t* index) {
  // The raster holds three bytes a pixel, so the loops stop after exactly width pixels.
  const uint8_t* end = bgr + static_cast<size_t>(width) * 3;
  switch (format.Kind) {
    case PixelKind::Bw:
      // Index 1 is white in the two-entry table, so a grey of 128 or more becomes white.
      for (; bgr != end; bgr += 3) *index++ = Grey(bgr) >= 128 ? 1 : 0;
      break;
    case PixelKind::Gray: {
      // Keeps the top BitCount bits of the grey: for 4 bits a grey of 200 becomes 200>>4 = 12.
      const int shift = 8 - format.BitCount;
      for (; bgr != end; bgr += 3) *index++ = static_cast<uint8_t>(Grey(bgr) >> shift);
      break;
    }
    case PixelKind::Palette:
      // Takes red's top three bits, green's top three shifted down to bits 4-2 and blue's top two,
      // the inverse of Palette's 3-3-2 cube.
      if (format.BitCount == 8) {
        for (; bgr != end; bgr += 3)
          *index++ =
              static_cast<uint8_t>((bgr[2] & 0xE0u) | ((bgr[1] & 0xE0u) >> 3) | (bgr[0] >> 6));
      } else {
        for (; bgr != end; bgr += 3) {
          // A pixel whose channels lie within 32 of each other counts as grey and gets one of the
          // greys 8 to 15; any other pixel gets the corner colour of its channels thresholded at
          // 128, so bgr (200,40,30) becomes index 1, pure blue.
          const int low = std::min({bgr[0], bgr[1], bgr[2]});
          const int high = std::max({bgr[0], bgr[1], bgr[2]});
          *index++ = high - low < 32
                         ? static_cast<uint8_t>(8 + (Grey(bgr) >> 5))
                         : static_cast<uint8_t>((bgr[2] >= 128 ? 4 : 0) | (bgr[1] >= 128 ? 2 : 0) |
                                                (bgr[0] >= 128 ? 1 : 0));
        }
      }
      break;
    // True-colour rows are written by RgbRow and have no indices.
    case PixelKind::Rgb:
      break;
  }
}

// Packs one palette index per byte into a DIB row of 8, 4 or 1 bits a pixel, the first pixel in
// the high bits.
void PackIndices(const uint8_t* index, int32_t width, uint16_t bitCount, uint8_t* row) {
  if (bitCount == 8) {
    std::memcpy(row, index, static_cast<size_t>(width));
  } else if (bitCount == 4) {
    // Two pixels a byte: a width of 3 gives (i0<<4|i1) and then (i2<<4), the unused low half left
    // zero.
    for (int32_t x = 0; x < width; x += 2)
      *row++ = static_cast<uint8_t>((index[x] << 4) | (x + 1 < width ? index[x + 1] : 0));
  } else {
    // Eight pixels a byte, the leftmost in bit 7; bits past the row's last pixel stay zero.
    for (int32_t x = 0; x < width; x += 8) {
      uint8_t bits = 0;
      for (int32_t b = 0; b < 8 && x + b < width; ++b)
        bits |= static_cast<uint8_t>(index[x + b] << (7 - b));
      *row++ = bits;
    }
  }
}

// Writes one row of a true-colour format from blue, green, red raster bytes.
void RgbRow(const DibFormat& format, const uint8_t* bgr, int32_t width, uint8_t* row) {
  const uint8_t* end = bgr + static_cast<size_t>(width) * 3;
  switch (format.BitCount) {
    case 24:
      // The raster's byte order is already the 24-bit DIB order.
      std::memcpy(row, bgr, static_cast<size_t>(width) * 3);
      break;
    case 32:
      // The fourth byte is zero; the same layout suits BI_RGB and the 8-8-8 masks Masks gives for
      // 32-bit BI_BITFIELDS.
      for (; bgr != end; bgr += 3, row += 4) {
        row[0] = bgr[0];
        row[1] = bgr[1];
        row[2] = bgr[2];
        row[3] = 0;
      }
      break;
    default: {
      // 16 bits is the only other case IsSupportedFormat lets through: 5-6-5 with BI_BITFIELDS,
      // 5-5-5 without.
      const bool six = format.Compression == BI_BITFIELDS;  // 5-6-5
      for (; bgr != end; bgr += 3, row += 2) {
        // White gives 0xFFFF in 5-6-5 and 0x7FFF in 5-5-5; the value is then stored low byte
        // first.
        const unsigned v = six ? ((bgr[2] >> 3u) << 11) | ((bgr[1] >> 2u) << 5) | (bgr[0] >> 3u)
                               : ((bgr[2] >> 3u) << 10) | ((bgr[1] >> 3u) << 5) | (bgr[0] >> 3u);
        row[0] = static_cast<uint8_t>(v & 0xFFu);
        row[1] = static_cast<uint8_t>(v >> 8);
      }
    }
  }
}

// One row of RLE codes; four-bit codes hold two pixels a byte.
void AppendRle(std::vector<uint8_t>& out, const uint8_t* index, int32_t width, bool fourBit) {
  // Codes runs of two or more equal indices as count and value, and other stretches in absolute
  // mode. For 8-bit indices 5 5 5 1 2 3 7 7 it gives 03 05, then 00 03 01 02 03 00, then 02 07.
  int32_t i = 0;
  while (i < width) {
    int32_t run = 1;
    while (i + run < width && run < 255 && index[i + run] == index[i]) ++run;
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(run));
      // A four-bit run byte repeats the index in both halves, since RLE4 alternates the two halves
      // across the run.
      out.push_back(fourBit ? static_cast<uint8_t>(index[i] << 4 | index[i]) : index[i]);
      i += run;
      continue;
    }
    // Collects pixels up to the start of the next pair of equal neighbours, at most 255, leaving
    // that pair for the next run.
    int32_t j = i;
    while (j < width && j - i < 255 && !(j + 1 < width && index[j] == index[j + 1])) ++j;
    const int32_t length = j - i;
    // After a zero byte, the values 0, 1 and 2 are the end-of-line, end-of-bitmap and delta
    // escapes, so stretches of one or two pixels are written as runs of one.
    if (length < 3) {  // absolute mode needs three or more
      for (; i < j; ++i) {
        out.push_back(1);
        out.push_back(fourBit ? static_cast<uint8_t>(index[i] << 4) : index[i]);
      }
      continue;
    }
    // Escape zero, then the pixel count, then the indices.
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(length));
    size_t bytes = 0;
    if (fourBit) {
      for (int32_t k = i; k < j; k += 2, ++bytes)
        out.push_back(static_cast<uint8_t>(index[k] << 4 | (k + 1 < j ? index[k + 1] : 0)));
    } else {
      out.insert(out.end(), index + i, index + j);
      bytes = static_cast<size_t>(length);
    }
    // An absolute stretch must end on a 16-bit boundary: three 8-bit indices take one pad byte,
    // and five four-bit indices pack into three bytes and take one.
    if (bytes % 2 != 0) out.push_back(0);
    i = j;
  }
}

// Fills the info header; imageBytes is the code length for RLE bitmaps and stride times height
// otherwise, and paletteEntries becomes biClrUsed.
BITMAPINFOHEADER Header(int32_t width, int32_t height, const DibFormat& format, int xDpi, int yDpi,
                        uint32_t imageBytes, uint32_t paletteEntries) {
  BITMAPINFOHEADER h{};
  h.biSize = kHeaderBytes;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = format.BitCount;
  h.biCompression = format.Compression;
  h.biSizeImage = imageBytes;
  h.biXPelsPerMeter = PelsPerMeter(xDpi);
  h.biYPelsPerMeter = PelsPerMeter(yDpi);
  h.biClrUsed = paletteEntries;
  return h;
}

// Three masks only for BI_BITFIELDS: 5-6-5 for 16 bits, and for 32 bits the red, green, blue bytes
// of the B, G, R, 0 layout RgbRow writes.
std::vector<uint32_t> Masks(const DibFormat& format) {
  if (format.Compression != BI_BITFIELDS) return {};
  if (format.BitCount == 16) return {0xF800u, 0x07E0u, 0x001Fu};
  return {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
}

// Writes header, masks and colour table; returns where the bits start.
uint8_t* WriteHead(uint8_t* out, const BITMAPINFOHEADER& header, const std::vector<uint32_t>& masks,
                   const std::vector<Rgb>& palette) {
  // The caller sized the block as kHeaderBytes plus 4 bytes for each mask and each palette entry,
  // which is exactly what this writes.
  std::memcpy(out, &header, kHeaderBytes);
  out += kHeaderBytes;
  for (uint32_t mask : masks) {
    std::memcpy(out, &mask, 4);
    out += 4;
  }
  for (const Rgb& c : palette) {
    *out++ = c.B;
    *out++ = c.G;
    *out++ = c.R;
    *out++ = 0;
  }
  return out;
}

// memcpy allows reads at the BMP header's unaligned offsets.
uint32_t ReadU32(const uint8_t* bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes + at, 4);
  return v;
}

uint16_t ReadU16(const uint8_t* bytes, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, bytes + at, 2);
  return v;
}

}  // namespace

// The formats EncodePackedDib can write, as the header describes them: 1-bit only uncompressed,
// RLE only with its own bit count, bit masks only for 16 or 32 bits.
bool IsSupportedFormat(const DibFormat& f) {
  switch (f.Kind) {
    case PixelKind::Bw:
      return f.BitCount == 1 && f.Compression == BI_RGB;
    case PixelKind::Gray:
    case PixelKind::Palette:
      return (f.BitCount == 4 && (f.Compression == BI_RGB || f.Compression == BI_RLE4)) ||
             (f.BitCount == 8 && (f.Compression == BI_RGB || f.Compression == BI_RLE8));
    case PixelKind::Rgb:
      return (f.BitCount == 24 && f.Compression == BI_RGB) ||
             ((f.BitCount == 16 || f.BitCount == 32) &&
              (f.Compression == BI_RGB || f.Compression == BI_BITFIELDS));
  }
  return false;
}

// Rounds each row up to whole 32-bit words: 3 pixels at 24 bits give 72 bits, (72+31)/32 = 3
// words, 12 bytes; 10 pixels at 1 bit give 4 bytes.
uint64_t DibStride(uint64_t width, uint64_t bitCount) { return (width * bitCount + 31) / 32 * 4; }

int32_t PelsPerMeter(int dpi) {
  // 300 dpi is 300 * 10000 / 254 = 11811.02, rounded to 11811 pixels a metre.
  return static_cast<int32_t>(std::lround(static_cast<double>(dpi) * 10000.0 / 254.0));
}

int DpiOfPelsPerMeter(int32_t pelsPerMeter) {
  // A zero or negative field means no resolution; otherwise 11811 * 0.0254 = 299.9994 rounds back
  // to 300.
  if (pelsPerMeter <= 0) return 0;
  return static_cast<int>(std::lround(static_cast<double>(pelsPerMeter) * 0.0254));
}

HGLOBAL EncodePackedDib(const RgbRaster& image, const DibFormat& format, int xDpi, int yDpi) {
  // Refuses before any allocation, so a null result also covers an empty raster.
  if (!IsSupportedFormat(format) || image.Width <= 0 || image.Height <= 0) return nullptr;
  const std::vector<Rgb> palette = Palette(format);
  const std::vector<uint32_t> masks = Masks(format);
  // Info header, masks and colour table; for 8-bit palettes that is 40 + 256*4 = 1064 bytes.
  const uint64_t headBytes = kHeaderBytes + masks.size() * 4 + palette.size() * 4;
  const auto entries = static_cast<uint32_t>(palette.size());
  const bool rle = format.Compression == BI_RLE8 || format.Compression == BI_RLE4;
  // Scratch for one row of indices, used for RLE and for the 4- and 1-bit packings.
  std::vector<uint8_t> index(static_cast<size_t>(image.Width));

  if (rle) {
    std::vector<uint8_t> codes;
    // DIB rows run bottom-up, so the raster's last row is coded first and the top row last.
    for (int32_t y = image.Height - 1; y >= 0; --y) {
      IndexRow(format, image.Row(y), image.Width, index.data());
      AppendRle(codes, index.data(), image.Width, format.Compression == BI_RLE4);
      codes.push_back(0);
      codes.push_back(y == 0 ? 1 : 0);  // end of bitmap after the top row, else end of line
      // Checked after every row so that coding stops as soon as the codes would take the DIB past
      // kMaxDibBytes.
      if (headBytes + codes.size() > kMaxDibBytes) return nullptr;
    }
    // Not zero-filled: the header, table and codes fill the block exactly.
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, headBytes + codes.size());
    auto* out = static_cast<uint8_t*>(GlobalLock(dib));
    if (out == nullptr) {
      GlobalFree(dib);
      return nullptr;
    }
    const BITMAPINFOHEADER header = Header(image.Width, image.Height, format, xDpi, yDpi,
                                           static_cast<uint32_t>(codes.size()), entries);
    // The codes start where WriteHead stops writing the colour table.
    std::memcpy(WriteHead(out, header, masks, palette), codes.data(), codes.size());
    GlobalUnlock(dib);
    return dib;
  }

  // The stride is below 2^32 for any 32-bit width, and the product is checked against kMaxDibBytes
  // before the allocation.
  const uint64_t stride = DibStride(static_cast<uint64_t>(image.Width), format.BitCount);
  const uint64_t imageBytes = stride * static_cast<uint64_t>(image.Height);
  if (headBytes + imageBytes > kMaxDibBytes) return nullptr;
  HGLOBAL dib = GlobalAlloc(GHND, headBytes + imageBytes);  // zeroed row padding
  auto* out = static_cast<uint8_t*>(GlobalLock(dib));
  if (out == nullptr) {
    GlobalFree(dib);
    return nullptr;
  }
  const BITMAPINFOHEADER header = Header(image.Width, image.Height, format, xDpi, yDpi,
                                         static_cast<uint32_t>(imageBytes), entries);
  uint8_t* row = WriteHead(out, header, masks, palette);
  // Each row starts one stride further on; bytes past a row's pixels keep the zero fill from GHND.
  for (int32_t y = image.Height - 1; y >= 0; --y, row += stride) {
    if (format.Kind == PixelKind::Rgb) {
      RgbRow(format, image.Row(y), image.Width, row);
    } else if (format.BitCount == 8) {
      IndexRow(format, image.Row(y), image.Width, row);
    } else {
      IndexRow(format, image.Row(y), image.Width, index.data());
      PackIndices(index.data(), image.Width, format.BitCount, row);
    }
  }
  GlobalUnlock(dib);
  return dib;
}

namespace {

// Where the two parts of a packed DIB lie in a BMP file: the headers, masks
// and colour table from byte 14 to HeadEnd, the bits from BitsOffset on.
struct BmpFileParts {
  // File offset where the colour table ends; bytes 14 up to here make the packed DIB's head.
  uint64_t HeadEnd = 0;
  // File offset of the first byte of the bits.
  uint64_t BitsOffset = 0;
  // Bytes of bits copied: stride times rows, or the RLE code length.
  uint64_t BitsBytes = 0;
};

// The most bytes before a BMP file's colour table ends: file header, the
// largest info header, masks and a 256-entry table.
constexpr uint64_t kMaxHeadBytes = 14 + 124 + 12 + 4 * 256;

// Checks a BMP file of fileBytes bytes from its first headBytes bytes (all of
// them, or at least kMaxHeadBytes), which are all it reads.
bool CheckBmpFile(const uint8_t* file, uint64_t headBytes, uint64_t fileBytes, BmpFileParts& parts,
                  DibDescription& description, std::string& error) {
  // Both the file and the bytes read must hold the file header and a 40-byte info header, since
  // every field read below lies within them.
  if (fileBytes < kFileHeaderBytes + kHeaderBytes || headBytes < kFileHeaderBytes + kHeaderBytes)
    return error = "shorter than a BMP header", false;
  if (file[0] != 'B' || file[1] != 'M') return error = "not a BMP file", false;
  // Little-endian fields at their standard BMP offsets: bits offset at 10, info-header size at 14,
  // width and height at 18 and 22.
  const uint64_t bitsOffset = ReadU32(file, 10);
  const uint64_t headerBytes = ReadU32(file, 14);
  // Only the five info-header sizes listed here are accepted; anything else is refused before
  // further fields are trusted.
  if (headerBytes != 40 && headerBytes != 52 && headerBytes != 56 && headerBytes != 108 &&
      headerBytes != 124)
    return error = "unknown bitmap header size", false;
  if (kFileHeaderBytes + headerBytes > fileBytes) return error = "header beyond the end", false;
  const auto width = static_cast<int32_t>(ReadU32(file, 18));
  const auto height = static_cast<int32_t>(ReadU32(file, 22));
  const uint16_t planes = ReadU16(file, 26);
  const uint16_t bitCount = ReadU16(file, 28);
  const uint32_t compression = ReadU32(file, 30);
  const uint64_t sizeImage = ReadU32(file, 34);
  const uint64_t colours = ReadU32(file, 46);
  // A negative height marks top-down rows; INT32_MIN is refused because its magnitude has no int32
  // value.
  if (width <= 0 || height == 0 || height == INT32_MIN) return error = "bad dimensions", false;
  if (planes != 1) return error = "bad plane count", false;
  const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
  const bool known =
      (compression == BI_RGB && (bitCount == 1 || bitCount == 4 || bitCount == 8 ||
                                 bitCount == 16 || bitCount == 24 || bitCount == 32)) ||
      (compression == BI_RLE8 && bitCount == 8) || (compression == BI_RLE4 && bitCount == 4) ||
      (compression == BI_BITFIELDS && (bitCount == 16 || bitCount == 32));
  if (!known) return error = "unsupported bit count or compression", false;
  // RLE bitmaps are only accepted bottom-up.
  if (rle && height < 0) return error = "top-down RLE bitmap", false;

  // The masks follow a 40-byte header as a separate block; the larger headers hold them inside.
  const uint64_t maskBytes = compression == BI_BITFIELDS && headerBytes == 40 ? 12 : 0;
  const uint64_t maxColours = bitCount <= 8 ? (uint64_t{1} << bitCount) : 256;
  if (colours > maxColours) return error = "colour table too large", false;
  // A zero colour count means a full table at 8 bits or fewer and none above. For example, 8 bits
  // with a 40-byte header gives headEnd = 14 + 40 + 1024 = 1078.
  const uint64_t tableBytes = 4 * (colours != 0 ? colours : bitCount <= 8 ? maxColours : 0);
  const uint64_t headEnd = kFileHeaderBytes + headerBytes + maskBytes + tableBytes;
  if (headEnd > fileBytes) return error = "colour table beyond the end", false;
  if (headEnd > headBytes) return error = "colour table beyond the bytes read", false;
  // The bits may not start inside the head, though a gap after it is allowed; PackedDibFromBmpFile
  // and ReadPackedDib leave any gap out.
  if (bitsOffset < headEnd || bitsOffset > fileBytes) return error = "bad bits offset", false;

  // Negating through int64 keeps rows positive: a height of -600 gives 600 rows.
  const uint64_t rows = height < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(height))
                                   : static_cast<uint64_t>(height);
  uint64_t bitsBytes = 0;
  if (rle) {
    // Without biSizeImage, RLE codes are taken to run to the end of the file.
    bitsBytes = sizeImage != 0 ? sizeImage : fileBytes - bitsOffset;
    if (bitsBytes == 0) return error = "no RLE codes", false;
  } else {
    bitsBytes = DibStride(static_cast<uint64_t>(width), bitCount) * rows;
  }
  if (bitsBytes > fileBytes - bitsOffset) return error = "pixel data beyond the end", false;
  // The limit applies to the packed DIB, which lacks the 14-byte file header and any gap.
  if (headEnd - kFileHeaderBytes + bitsBytes > kMaxDibBytes)
    return error = "bitmap too large", false;
  parts = {headEnd, bitsOffset, bitsBytes};

  description = {};
  description.Width = width;
  description.Height = static_cast<int32_t>(rows);
  description.BitCount = bitCount;
  description.Compression = compression;
  description.XDpi = DpiOfPelsPerMeter(static_cast<int32_t>(ReadU32(file, 38)));
  description.YDpi = DpiOfPelsPerMeter(static_cast<int32_t>(ReadU32(file, 42)));
  // True only for a non-empty table whose every entry has equal blue, green and red bytes.
  description.GreyPalette = tableBytes > 0;
  for (uint64_t at = headEnd - tableBytes; at < headEnd; at += 4)
    if (file[at] != file[at + 1] || file[at] != file[at + 2]) description.GreyPalette = false;
  return true;
}

}  // namespace

bool PackedDibFromBmpFile(const std::vector<uint8_t>& file, std::vector<uint8_t>& dib,
                          DibDescription& description, std::string& error) {
  BmpFileParts parts;
  // The whole file is in memory, so it counts both as the bytes read and as the file size.
  if (!CheckBmpFile(file.data(), file.size(), file.size(), parts, description, error)) return false;
  const auto at = [&file](uint64_t offset) {
    return file.begin() + static_cast<ptrdiff_t>(offset);
  };
  // Head without the file header, then the bits; the gap before them and anything after them are
  // dropped.
  dib.assign(at(kFileHeaderBytes), at(parts.HeadEnd));
  dib.insert(dib.end(), at(parts.BitsOffset), at(parts.BitsOffset + parts.BitsBytes));
  return true;
}

HGLOBAL ReadPackedDib(std::istream& file, uint64_t fileBytes, DibDescription& description,
                      std::string& error) {
  // At most kMaxHeadBytes are read first, enough for the largest head CheckBmpFile accepts.
  std::vector<uint8_t> head(static_cast<size_t>(std::min(fileBytes, kMaxHeadBytes)));
  if (!file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size())))
    return error = "cannot be read", nullptr;
  BmpFileParts parts;
  if (!CheckBmpFile(head.data(), head.size(), fileBytes, parts, description, error)) return nullptr;
  // Bytes of info header, masks and colour table that precede the bits in the block.
  const uint64_t headPart = parts.HeadEnd - kFileHeaderBytes;
  // Not zero-filled: the file's bytes cover all of it.
  HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, static_cast<size_t>(headPart + parts.BitsBytes));
  auto* out = static_cast<uint8_t*>(GlobalLock(dib));
  if (out == nullptr) {
    GlobalFree(dib);
    return error = "out of memory", nullptr;
  }
  // The bits are marked for huge pages before they are first touched, so a
  // fresh block costs a few page faults rather than thousands.
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  // Only whole 2 MiB pages inside the block get the advice: a block from 1 MiB to 6 MiB past a 2
  // MiB boundary is advised from 2 MiB to 6 MiB, and a block smaller than one whole page gets
  // none.
  const auto first = (reinterpret_cast<uintptr_t>(out) + kHugePage - 1) & ~(kHugePage - 1);
  const auto last =
      (reinterpret_cast<uintptr_t>(out) + headPart + parts.BitsBytes) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  std::memcpy(out, head.data() + kFileHeaderBytes, static_cast<size_t>(headPart));
  // The stream's position is absolute, and gcount must equal the bits length, so a file shorter
  // than its header says is refused.
  const bool read = file.seekg(static_cast<std::streamoff>(parts.BitsOffset)) &&
                    file.read(reinterpret_cast<char*>(out + headPart),
                              static_cast<std::streamsize>(parts.BitsBytes)) &&
                    static_cast<uint64_t>(file.gcount()) == parts.BitsBytes;
  // Unlocked on both paths before the block is either freed or returned.
  GlobalUnlock(dib);
  if (!read) {
    GlobalFree(dib);
    return error = "cannot be read", nullptr;
  }
  return dib;
}

HGLOBAL NewRgbDib(int32_t width, int32_t height, int xDpi, int yDpi, RgbRaster& pixels) {
  if (width <= 0 || height <= 0) return nullptr;
  const DibFormat format{PixelKind::Rgb, 24, BI_RGB};
  // Width and height are positive here, so the casts to uint64_t keep their values.
  const uint64_t stride = DibStride(static_cast<uint64_t>(width), 24);
  const uint64_t imageBytes = stride * static_cast<uint64_t>(height);
  if (kHeaderBytes + imageBytes > kMaxDibBytes) return nullptr;
  // Not zero-filled: the drawing covers every pixel, so only the row padding
  // is cleared here, which spares a pass over the whole page.
  HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, kHeaderBytes + imageBytes);
  auto* out = static_cast<uint8_t*>(GlobalLock(dib));
  if (out == nullptr) {
    GlobalFree(dib);
    return nullptr;
  }
  const BITMAPINFOHEADER header =
      Header(width, height, format, xDpi, yDpi, static_cast<uint32_t>(imageBytes), 0);
  std::memcpy(out, &header, kHeaderBytes);
  const auto step = static_cast<ptrdiff_t>(stride);
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  // Only the bytes after each row's pixels are cleared: width 3 gives rowBytes 9 and stride 12, so
  // 3 bytes a row.
  if (stride > rowBytes)
    for (uint8_t* row = out + kHeaderBytes; row < out + kHeaderBytes + imageBytes; row += step)
      std::memset(row + rowBytes, 0, stride - rowBytes);
  // The top image row is the last one in memory, so Top points there and RowStep is -stride: with
  // width 3 and height 2, Row(0) is out+52 and Row(1) is out+40. The block is returned still
  // locked.
  pixels = {width, height, out + kHeaderBytes + (height - 1) * step, -step};
  return dib;
}

HGLOBAL CopyToGlobal(const std::vector<uint8_t>& bytes) {
  // Copies the bytes into a new block; an empty vector leaves nothing to copy.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  void* memory = GlobalLock(block);
  if (memory == nullptr) {
    GlobalFree(block);
    return nullptr;
  }
  if (!bytes.empty()) std::memcpy(memory, bytes.data(), bytes.size());
  GlobalUnlock(block);
  return block;
}

}  // namespace dsm
