#include "pdf/uPDFTIFF.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "pdf/uPDFLZW.h"

namespace {

// Reads of the file's values at absolute offsets, in its byte order; a value
// that does not lie wholly inside the data reads as 0.
class TTIFFCursor {
 public:
  TTIFFCursor(std::string_view data, bool bigEndian) : data_(data), bigEndian_(bigEndian) {}

  bool Fits(uint64_t offset, uint64_t count) const {
    return offset <= data_.size() && count <= data_.size() - offset;
  }
  uint16_t U16(uint64_t offset) const {
    if (!Fits(offset, 2)) return 0;
    const auto b0 = Byte(offset), b1 = Byte(offset + 1);
    return static_cast<uint16_t>(bigEndian_ ? (b0 << 8) | b1 : (b1 << 8) | b0);
  }
  uint32_t U32(uint64_t offset) const {
    if (!Fits(offset, 4)) return 0;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const uint32_t byte = Byte(offset + (bigEndian_ ? i : 3 - i));
      value = (value << 8) | byte;
    }
    return value;
  }
  // One element of an array of 16-bit or 32-bit values.
  uint32_t Element(uint64_t offset, uint32_t size) const {
    return size == 2 ? U16(offset) : U32(offset);
  }
  // The bytes at offset, cut at the end of the data.
  std::string_view Bytes(uint64_t offset, uint64_t count) const {
    if (offset >= data_.size()) return {};
    return data_.substr(offset, std::min<uint64_t>(count, data_.size() - offset));
  }
  bool BigEndian() const { return bigEndian_; }

 private:
  uint32_t Byte(uint64_t offset) const { return static_cast<uint8_t>(data_[offset]); }
  std::string_view data_;
  bool bigEndian_;
};

constexpr uint32_t tiffTypeShort = 3;

// One 12-byte directory entry. The value is the 32-bit word as read; a value
// of type SHORT that fits in the word is the first 16-bit value in the word.
struct TTIFFEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint32_t Value = 0;
  uint64_t ValueOffset = 0;  // where the value word stands in the file
};

TTIFFEntry ReadEntry(const TTIFFCursor& cursor, uint64_t offset) {
  TTIFFEntry entry;
  entry.Tag = cursor.U16(offset);
  entry.Type = cursor.U16(offset + 2);
  entry.Count = cursor.U32(offset + 4);
  entry.ValueOffset = offset + 8;
  entry.Value = cursor.U32(offset + 8);
  if (entry.Type == tiffTypeShort && entry.Count <= 2) entry.Value = cursor.U16(offset + 8);
  return entry;
}

// An array of strip offsets or byte counts as its entry describes it.
struct TStripArray {
  bool Present = false;
  uint32_t Count = 0;
  uint32_t ElementSize = 4;
  uint64_t Position = 0;  // the entry's value: the offset of the elements, or the one element
  uint64_t ValueOffset = 0;

  void Take(const TTIFFEntry& entry) {
    Present = true;
    Count = entry.Count;
    ElementSize = entry.Type == tiffTypeShort ? 2 : 4;
    Position = entry.Value;
    ValueOffset = entry.ValueOffset;
  }
  bool Inline() const { return uint64_t{Count} * ElementSize <= 4; }
  // False when the elements do not lie inside the data.
  bool Readable(const TTIFFCursor& cursor) const {
    return Inline() || cursor.Fits(Position, uint64_t{Count} * ElementSize);
  }
  uint32_t At(const TTIFFCursor& cursor, uint32_t index) const {
    if (Count == 1) return static_cast<uint32_t>(Position);
    const uint64_t base = Inline() ? ValueOffset : Position;
    return cursor.Element(base + uint64_t{index} * ElementSize, ElementSize);
  }
};

uint8_t CompressionKind(uint32_t value, uint8_t previous) {
  switch (value) {
    case 1:
      return tiffKindNone;
    case 3:
      return tiffKindGroup3;
    case 4:
      return tiffKindGroup4;
    case 5:
      return tiffKindLZW;
    case 32773:
      return tiffKindPackBits;
    default:
      return previous;
  }
}

// A RATIONAL resolution in dots per inch; `zeroDenominator` is set when it
// cannot be divided out. A RATIONAL outside the data gives 0.
int32_t ReadResolution(const TTIFFCursor& cursor, uint64_t position, uint32_t unit,
                       bool& zeroDenominator) {
  if (!cursor.Fits(position, 8)) return 0;
  const uint32_t numerator = cursor.U32(position);
  const uint32_t denominator = cursor.U32(position + 4);
  if (denominator == 0) {
    zeroDenominator = true;
    return 0;
  }
  double value = static_cast<double>(numerator) / denominator;
  if (unit == 3) value *= 2.54;
  value = std::nearbyint(value);
  constexpr double largest = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::min(value, largest));
}

// Reads the directory of `entries` entries at `offset` into `page`. False when
// its strips would take the structure budget past its bound.
bool ReadDirectory(const TTIFFCursor& cursor, uint64_t offset, uint32_t entries, uint64_t& budget,
                   TTIFFPage& page) {
  TStripArray offsets, counts;
  uint64_t xPosition = 0, yPosition = 0;
  uint32_t unit = 2;
  for (uint32_t i = 0; i < entries; ++i) {
    const TTIFFEntry entry = ReadEntry(cursor, offset + 2 + uint64_t{i} * 12);
    const uint32_t value = entry.Value;
    switch (entry.Tag) {
      case 256:
        page.Width = static_cast<int32_t>(value);
        break;
      case 257:
        page.Height = static_cast<int32_t>(value);
        break;
      case 258:
        if (entry.Count <= 1 || (entry.Type == tiffTypeShort && entry.Count == 2))
          page.BitsPerSample = static_cast<int32_t>(value);
        else
          page.BitsPerSample = cursor.U16(value);
        break;
      case 259:
        page.Compression = CompressionKind(value, page.Compression);
        break;
      case 262:
        page.BlackIsZero = value == 1;
        page.Photometric = static_cast<uint8_t>(value & 0xFF);
        break;
      case 266:
        page.FillOrder = static_cast<int32_t>(value);
        break;
      case 273:
        offsets.Take(entry);
        break;
      case 277:
        page.SamplesPerPixel = static_cast<int32_t>(value);
        break;
      case 278:
        page.RowsPerStrip = static_cast<int32_t>(value);
        if (page.RowsPerStrip < 1) page.RowsPerStrip = page.Height;
        break;
      case 279:
        counts.Take(entry);
        break;
      case 282:
        xPosition = value;
        break;
      case 283:
        yPosition = value;
        break;
      case 292:
        if ((value & 1) != 0 && page.Compression == tiffKindGroup3)
          page.Compression = tiffKindGroup3_2D;
        break;
      case 296:
        unit = value;
        break;
      case 317:
        page.Predictor = static_cast<int32_t>(value);
        break;
      default:
        break;
    }
  }
  // Without the tag (or with a height read after it) a strip holds the page.
  if (page.RowsPerStrip < 1) page.RowsPerStrip = page.Height;

  if (offsets.Present && counts.Present && offsets.Count == counts.Count && offsets.Position != 0 &&
      counts.Position != 0 && offsets.Readable(cursor) && counts.Readable(cursor)) {
    if (offsets.Count > budget) return false;
    budget -= offsets.Count;
    page.Strips.reserve(offsets.Count);
    for (uint32_t i = 0; i < offsets.Count; ++i)
      page.Strips.push_back(cursor.Bytes(offsets.At(cursor, i), counts.At(cursor, i)));
  }

  if (xPosition != 0 && yPosition != 0) {
    page.XResolution = ReadResolution(cursor, xPosition, unit, page.ZeroDenominator);
    page.YResolution = ReadResolution(cursor, yPosition, unit, page.ZeroDenominator);
  }
  if (page.BitsPerSample < 0 || page.BitsPerSample > 32) page.BitsPerSample = 0;
  if (page.BitsPerSample == 0 && page.Compression == tiffKindPackBits) page.BitsPerSample = 1;
  return true;
}

}  // namespace

void TPDFTIFF::LoadFromStream(TStream& stream) {
  std::string data;
  stream.SetPosition(0);
  const int64_t size = stream.Size();
  if (size > 0 && size <= MaxTIFFFileBytes) {
    data.resize(static_cast<size_t>(size));
    data.resize(static_cast<size_t>(std::max<int64_t>(0, stream.Read(data.data(), size))));
  }
  Parse(std::move(data));
}

void TPDFTIFF::Parse(std::string data) {
  Valid = false;
  PageCount = 0;
  PageRecords.clear();
  ZeroDenominator = false;
  data_ = std::move(data);
  if (data_.size() < 4 || !(data_.compare(0, 2, "II") == 0 || data_.compare(0, 2, "MM") == 0))
    return;
  const TTIFFCursor cursor(data_, data_[0] == 'M');
  if (cursor.U16(2) != 42) return;
  Valid = true;

  std::unordered_set<uint32_t> visited;
  uint64_t budget = MaxTIFFStructureItems;
  uint32_t offset = cursor.U32(4);
  while (offset != 0 && PageRecords.size() < MaxTIFFPages) {
    if (!visited.insert(offset).second) break;
    if (!cursor.Fits(offset, 2)) break;
    const uint32_t entries = cursor.U16(offset);
    if (!cursor.Fits(uint64_t{offset} + 2, uint64_t{entries} * 12) || entries > budget) break;
    budget -= entries;
    TTIFFPage page;
    if (!ReadDirectory(cursor, offset, entries, budget, page)) break;
    ZeroDenominator = ZeroDenominator || page.ZeroDenominator;
    PageRecords.push_back(std::move(page));
    offset = cursor.U32(uint64_t{offset} + 2 + uint64_t{entries} * 12);
  }
  PageCount = static_cast<uint16_t>(PageRecords.size());
}

void TPDFTIFF::GetPage(int index, TTIFFPage& page) const {
  if (index >= 1 && index <= PageCount) page = PageRecords[index - 1];
}

namespace {

// The rows of a page as the decoders store them, strip by strip.
struct TRowLayout {
  TPixelFormat Format = TPixelFormat::Device;
  int64_t RowBytes = 0;  // bytes per row in the file
  int Samples = 0;       // bytes per pixel, 0 for 1-bit rows
};

// Stores one row of file samples in the bitmap's byte order: pixels of three
// samples reversed, pixels of four reversed for CMYK and otherwise blue,
// green, red and the fourth sample; with differencing each sample first adds
// the same sample of the pixel to its left.
void StoreRow(const uint8_t* source, uint8_t* row, int32_t width, int samples, bool differencing,
              bool cmyk, int64_t rowBytes) {
  if (samples <= 1) {
    if (!differencing || samples == 0) {
      std::copy(source, source + rowBytes, row);
      return;
    }
    uint8_t previous = 0;
    for (int32_t x = 0; x < width; ++x)
      row[x] = previous = static_cast<uint8_t>(source[x] + previous);
    return;
  }
  uint8_t previous[4] = {0, 0, 0, 0};
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* in = source + int64_t{x} * samples;
    uint8_t pixel[4];
    for (int s = 0; s < samples; ++s) {
      pixel[s] = differencing && x > 0 ? static_cast<uint8_t>(in[s] + previous[s]) : in[s];
      previous[s] = pixel[s];
    }
    uint8_t* out = row + int64_t{x} * samples;
    if (samples == 3 || cmyk) {
      for (int s = 0; s < samples; ++s) out[s] = pixel[samples - 1 - s];
    } else {
      out[0] = pixel[2];
      out[1] = pixel[1];
      out[2] = pixel[0];
      out[3] = pixel[3];
    }
  }
}

void PrepareBitmap(TPDFBitmap& bitmap, const TTIFFPage& page, const TRowLayout& layout) {
  bitmap = TPDFBitmap();
  bitmap.SetPixelFormat(layout.Format);
  if (layout.Format == TPixelFormat::Bit8) {
    bitmap.Palette.resize(256);
    for (int i = 0; i < 256; ++i) {
      const auto level = static_cast<uint8_t>(i);
      bitmap.Palette[i] = {level, level, level, 0};
    }
  } else if (layout.Format == TPixelFormat::Bit1) {
    const PALETTEENTRY black{0, 0, 0, 0}, white{255, 255, 255, 0};
    bitmap.Palette = page.BlackIsZero ? std::vector{black, white} : std::vector{white, black};
  }
  if (page.Width < 0 || page.Height < 0) throw EInvalidGraphic("Invalid image size");
  bitmap.SetSize(page.Width, page.Height);
}

// Fills the bitmap from the page's strips, each strip decoded by `decode`
// (which gets the bytes it must give at most) and padded with 0xFF.
template <class Decode>
void DecodeStrips(TPDFBitmap& bitmap, const TTIFFPage& page, const TRowLayout& layout,
                  Decode decode) {
  PrepareBitmap(bitmap, page, layout);
  if (layout.Format == TPixelFormat::Device || page.Width <= 0 || page.Height <= 0) return;
  const int64_t rowsPerStrip = page.RowsPerStrip > 0 ? page.RowsPerStrip : page.Height;
  const int64_t stripBytes = rowsPerStrip * layout.RowBytes;
  const bool differencing = page.Predictor == 2;
  const bool cmyk = page.Photometric == 5;
  std::string strip;
  int64_t row = 0;
  for (const std::string_view source : page.Strips) {
    if (row >= page.Height) break;
    strip = decode(source, static_cast<uint64_t>(std::min(stripBytes, MaxImageBytes)));
    const int64_t rows = std::min<int64_t>(rowsPerStrip, page.Height - row);
    strip.resize(static_cast<size_t>(rows * layout.RowBytes), '\xFF');
    const auto* bytes = reinterpret_cast<const uint8_t*>(strip.data());
    for (int64_t r = 0; r < rows; ++r, ++row)
      StoreRow(bytes + r * layout.RowBytes, bitmap.ScanLine(static_cast<int32_t>(row)), page.Width,
               layout.Samples, differencing, cmyk, layout.RowBytes);
  }
}

TRowLayout LayoutOf(const TTIFFPage& page, bool oneBit) {
  TRowLayout layout;
  const int64_t width = std::max(page.Width, 0);
  if (page.BitsPerSample == 1 && page.SamplesPerPixel == 1 && oneBit)
    return {TPixelFormat::Bit1, (width + 7) / 8, 0};
  if (page.BitsPerSample != 8) return layout;
  switch (page.SamplesPerPixel) {
    case 1:
      return {TPixelFormat::Bit8, width, 1};
    case 3:
      return {TPixelFormat::Bit24, width * 3, 3};
    case 4:
      return {TPixelFormat::Bit32, width * 4, 4};
    default:
      return layout;
  }
}

}  // namespace

void TPDFTIFF::DecodeUncompressed(int index) {
  TTIFFPage page;
  GetPage(index, page);
  page.Predictor = 1;  // neither the predictor nor the fill order applies here
  DecodeStrips(Bitmap, page, LayoutOf(page, true), [](std::string_view strip, uint64_t needed) {
    return std::string(strip.substr(0, needed));
  });
}

void TPDFTIFF::DecodeLZW(int index) {
  TTIFFPage page;
  GetPage(index, page);
  TPDFLZWDecompressor decompressor;
  decompressor.MSBFirst = true;
  decompressor.EarlyChange = true;
  decompressor.InitialCodeWidth = 9;
  DecodeStrips(Bitmap, page, LayoutOf(page, false),
               [&decompressor](std::string_view strip, uint64_t needed) {
                 decompressor.OutputLimit = needed;
                 return decompressor.Decompress(std::string(strip));
               });
}

void LoadTIFFPage(TPDFImage&, TPDFTIFF&, int) {}
void LoadCCITT(TPDFImage&, const TPDFTIFF&, int) {}
void LoadPackBits(TPDFImage&, const TTIFFPage&) {}

bool LoadTIFFImage(TPDFImage&, TStream&, int32_t) { return false; }

void ReadExifResolution(const std::string& tiffData, int32_t& xDpi, int32_t& yDpi) {
  TPDFTIFF tiff;
  tiff.Parse(tiffData);
  TTIFFPage page;
  tiff.GetPage(1, page);
  xDpi = page.XResolution;
  yDpi = page.YResolution;
}
