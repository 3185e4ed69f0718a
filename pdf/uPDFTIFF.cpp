#include "pdf/uPDFTIFF.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "pdf/uPDFDigest.h"
#include "pdf/uPDFExtra.h"
#include "pdf/uPDFFileData.h"
#include "pdf/uPDFLZW.h"
#include "pdf/uPDFStructure.h"
#include "platform/DateTime.h"
#include "platform/Random.h"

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
  TTIFFEntry colorMap;
  uint64_t xPosition = 0, yPosition = 0;
  uint32_t unit = 2;
  bool bitsPerSampleSeen = false;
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
        bitsPerSampleSeen = true;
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
      case 320:
        colorMap = entry;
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
  // TIFF's own default, which libtiff relies on for bilevel pages.
  if (!bitsPerSampleSeen) page.BitsPerSample = 1;
  if (page.BitsPerSample < 0 || page.BitsPerSample > 32) page.BitsPerSample = 0;
  if (page.BitsPerSample == 0 && page.Compression == tiffKindPackBits) page.BitsPerSample = 1;
  // Red values, then green, then blue, 16 bits each.
  const int32_t bits = page.BitsPerSample;
  if (colorMap.Tag == 320 && colorMap.Type == tiffTypeShort && bits >= 1 && bits <= 8 &&
      colorMap.Count == 3u << bits && cursor.Fits(colorMap.Value, uint64_t{colorMap.Count} * 2)) {
    // A map of more than two values is never inline, so Value is its offset.
    const uint32_t mapEntries = 1u << bits;
    for (uint32_t i = 0; i < mapEntries; ++i) {
      const auto level = [&](uint32_t channel) {
        return static_cast<uint8_t>(cursor.U16(colorMap.Value + 2 * (channel * mapEntries + i)) >>
                                    8);
      };
      page.ColorMap.push_back({level(0), level(1), level(2), 0});
    }
  }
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
  const auto* file = dynamic_cast<const TFileStream*>(&stream);
  FileName = file != nullptr && static_cast<int64_t>(data.size()) == size ? file->FileName() : "";
  Parse(std::move(data));
}

void TPDFTIFF::Parse(std::string data) {
  Valid = false;
  PageCount = 0;
  PageRecords.clear();
  ZeroDenominator = false;
  const auto bytes = std::make_shared<const std::string>(std::move(data));
  if (bytes->size() < 4 || !(bytes->compare(0, 2, "II") == 0 || bytes->compare(0, 2, "MM") == 0))
    return;
  const TTIFFCursor cursor(*bytes, (*bytes)[0] == 'M');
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
    page.FileBytes = bytes;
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

// The palette of a page of 1, 4 or 8 bits: its colour map, or the grey levels
// from black (white for photometric 0, white is zero) upwards.
std::vector<PALETTEENTRY> PaletteOf(const TTIFFPage& page, int bits) {
  const int entries = 1 << bits;
  if (page.Photometric == 3 && static_cast<int>(page.ColorMap.size()) == entries)
    return page.ColorMap;
  std::vector<PALETTEENTRY> palette;
  for (int i = 0; i < entries; ++i) {
    auto level = static_cast<uint8_t>(i * 255 / (entries - 1));
    if (page.Photometric == 0) level = static_cast<uint8_t>(255 - level);
    palette.push_back({level, level, level, 0});
  }
  return palette;
}

void PrepareBitmap(TPDFBitmap& bitmap, const TTIFFPage& page, const TRowLayout& layout) {
  bitmap = TPDFBitmap();
  bitmap.SetPixelFormat(layout.Format);
  const int bits = TPDFBitmap::BitsPerPixel(layout.Format);
  if (bits == 1 || bits == 4 || bits == 8) bitmap.Palette = PaletteOf(page, bits);
  const int64_t bytes = layout.RowBytes * std::max(page.Height, 0);
  if (page.Width < 0 || page.Height < 0 || bytes > MaxTIFFDecodedBytes)
    throw EInvalidGraphic("Invalid image size");
  bitmap.SetSize(page.Width, page.Height);
}

// Fills the bitmap from the page's strips, each strip decoded by `decode`
// (which gets the bytes it must give at most) and padded with 0xFF. `most`
// tells how many bytes a strip can give at best: a page whose strips could
// not give half of its bytes is not a picture but a claim (a few bytes of
// file can claim any size), and is refused before anything is allocated.
template <class Most, class Decode>
void DecodeStrips(TPDFBitmap& bitmap, const TTIFFPage& page, const TRowLayout& layout, Most most,
                  Decode decode) {
  const int64_t rowsPerStrip = page.RowsPerStrip > 0 ? page.RowsPerStrip : page.Height;
  const int64_t stripBytes = rowsPerStrip * layout.RowBytes;
  if (layout.Format != TPixelFormat::Device && page.Width > 0 && page.Height > 0) {
    uint64_t supplied = 0;
    int64_t rows = 0;
    for (size_t i = 0; i < page.Strips.size() && rows < page.Height; ++i, rows += rowsPerStrip)
      supplied += std::min<uint64_t>(most(page.Strips[i]), static_cast<uint64_t>(stripBytes));
    if (supplied < static_cast<uint64_t>(layout.RowBytes * page.Height) / 2)
      throw EInvalidGraphic("Strips too short for the image size");
  }
  PrepareBitmap(bitmap, page, layout);
  if (layout.Format == TPixelFormat::Device || page.Width <= 0 || page.Height <= 0) return;
  const bool differencing = page.Predictor == 2;
  const bool cmyk = page.Photometric == 5;
  const bool whiteIsZeroGrey = layout.Format == TPixelFormat::Bit8 && page.Photometric == 0;
  std::string strip;
  int64_t row = 0;
  for (const std::string_view source : page.Strips) {
    if (row >= page.Height) break;
    strip = decode(source, static_cast<uint64_t>(std::min(stripBytes, MaxTIFFDecodedBytes)));
    const int64_t rows = std::min<int64_t>(rowsPerStrip, page.Height - row);
    strip.resize(static_cast<size_t>(rows * layout.RowBytes), '\xFF');
    const auto* bytes = reinterpret_cast<const uint8_t*>(strip.data());
    for (int64_t r = 0; r < rows; ++r, ++row) {
      uint8_t* line = bitmap.ScanLine(static_cast<int32_t>(row));
      StoreRow(bytes + r * layout.RowBytes, line, page.Width, layout.Samples, differencing, cmyk,
               layout.RowBytes);
      // Grey levels where white is zero, turned the way the grey path reads them.
      if (whiteIsZeroGrey)
        for (int64_t x = 0; x < layout.RowBytes; ++x) line[x] = static_cast<uint8_t>(255 - line[x]);
    }
  }
}

// The rows' layout, or none for a layout the decoders do not handle (2-bit
// and 16-bit samples, two samples, differencing of samples below 8 bits).
TRowLayout LayoutOf(const TTIFFPage& page) {
  TRowLayout layout;
  const int64_t width = std::max(page.Width, 0);
  if (page.SamplesPerPixel == 1 && page.Predictor != 2) {
    if (page.BitsPerSample == 1) return {TPixelFormat::Bit1, (width + 7) / 8, 0};
    if (page.BitsPerSample == 4) return {TPixelFormat::Bit4, (width + 1) / 2, 0};
  }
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
  DecodeStrips(
      Bitmap, page, LayoutOf(page), [](std::string_view strip) { return strip.size(); },
      [](std::string_view strip, uint64_t needed) { return std::string(strip.substr(0, needed)); });
}

void TPDFTIFF::DecodeLZW(int index) {
  TTIFFPage page;
  GetPage(index, page);
  TPDFLZWDecompressor decompressor;
  decompressor.MSBFirst = true;
  decompressor.EarlyChange = true;
  decompressor.InitialCodeWidth = 9;
  // n bytes hold at most c = 8n/9 codes; the k-th code stands for at most k
  // bytes (and none for more than 4096).
  const auto most = [](std::string_view strip) {
    const uint64_t codes = uint64_t{strip.size()} * 8 / 9;
    return std::min(codes * 4096, codes * (codes + 1) / 2);
  };
  DecodeStrips(Bitmap, page, LayoutOf(page), most,
               [&decompressor](std::string_view strip, uint64_t needed) {
                 decompressor.OutputLimit = needed;
                 return decompressor.Decompress(std::string(strip));
               });
}

namespace {

// A number as PDF text: cut to the arena's decimals, fraction zeros dropped.
std::string PDFNumberText(const TPDFStructure& owner, double value) {
  std::string text = PDFFloatToStr(0, owner.DecimalPlaces, value);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// The resource name of one strip image of a CCITT form.
std::string StripName(const TPDFImage& image, size_t strip) {
  char random = 0;
  RandomBytes(&random, 1);
  std::string seed = std::to_string(Now());
  seed += random;
  seed += std::to_string(strip);
  seed += std::to_string(reinterpret_cast<uintptr_t>(&image));
  return "vUDUIm" + DigestToHex(MD5OfString(seed)).substr(0, 8);
}

// The strip's bytes with the bits of every byte reversed (fill order 2).
std::string ReversedBits(std::string_view bytes) {
  static const std::array<uint8_t, 256> reversed = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned r = 0;
      for (unsigned bit = 0; bit < 8; ++bit)
        if ((i & (1u << bit)) != 0) r |= 0x80u >> bit;
      table[i] = static_cast<uint8_t>(r);
    }
    return table;
  }();
  std::string out(bytes);
  for (char& c : out) c = static_cast<char>(reversed[static_cast<uint8_t>(c)]);
  return out;
}

void PutCCITTEntries(TPDFStructure& owner, TPDFDictionary* dict, const TTIFFPage& page,
                     int64_t rows) {
  const int k = page.Compression == tiffKindGroup4   ? -1
                : page.Compression == tiffKindGroup3 ? 0
                                                     : 1;
  dict->Put("Subtype", owner.NewName("Image"));
  dict->Put("Width", owner.NewNumber(page.Width));
  dict->Put("Height", owner.NewNumber(static_cast<double>(rows)));
  dict->Put("ColorSpace", owner.NewName("DeviceGray"));
  dict->Put("BitsPerComponent", owner.NewNumber(1));
  dict->Put("Filter", owner.NewName("CCITTFaxDecode"));
  TPDFDictionary* parameters = owner.NewDictionary();
  parameters->Put("K", owner.NewNumber(k));
  parameters->Put("Columns", owner.NewNumber(page.Width));
  parameters->Put("Rows", owner.NewNumber(static_cast<double>(rows)));
  if (page.BlackIsZero) parameters->Put("BlackIs1", owner.NewBoolean(true));
  dict->Put("DecodeParms", parameters);
}

// The bitmap path for a decoded page; false when nothing was decoded or the
// pixels have no colour space there.
bool LoadDecodedPage(TPDFImage& image, TPDFTIFF& tiff, const TTIFFPage& page) {
  const TPixelFormat format = tiff.Bitmap.PixelFormat();
  if (format == TPixelFormat::Device || tiff.Bitmap.Width() <= 0 || tiff.Bitmap.Height() <= 0)
    return false;
  if (format == TPixelFormat::Bit32 && page.Photometric != 2 && page.Photometric != 5) return false;
  image.LoadBitmap(tiff.Bitmap, page.Photometric,
                   page.SamplesPerPixel == 1 && page.BitsPerSample == 8 && page.Photometric != 3);
  return true;
}

}  // namespace

bool LoadCCITT(TPDFImage& image, const TPDFTIFF& tiff, int index) {
  TTIFFPage page;
  tiff.GetPage(index, page);
  const size_t strips = page.Strips.size();
  if (strips == 0 || page.Width <= 0 || page.Height <= 0) return false;
  const int64_t rowsPerStrip = page.RowsPerStrip > 0 ? page.RowsPerStrip : page.Height;
  const int64_t drawn = std::min<int64_t>(static_cast<int64_t>(strips),
                                          (page.Height + rowsPerStrip - 1) / rowsPerStrip);
  if (drawn > MaxCCITTStrips) return false;
  TPDFStructure& owner = *image.Owner;
  image.ImageType = itTIFF;
  image.Width = page.Width;
  image.Height = page.Height;
  TPDFStream* main = owner.NewStream("");
  TPDFDictionary* stripList = nullptr;
  if (strips > 1) {
    main->Dictionary->Put("Subtype", owner.NewName("Form"));
    main->Dictionary->Put("BBox", owner.NewIntegerArray({0, 0, 1, 1}));
    TPDFDictionary* resources = owner.NewDictionary();
    stripList = owner.NewDictionary();
    resources->Put("XObject", stripList);
    main->Dictionary->Put("Resources", resources);
  }
  int64_t rowsLeft = page.Height;
  double y = 1.0;
  std::string content;
  std::string single;
  std::optional<TPDFFileData> singleFile;
  for (size_t i = 0; i < strips && rowsLeft > 0; ++i) {
    const int64_t rows = std::min(rowsLeft, rowsPerStrip);
    // A strip passed through as it is stays in the file until the save.
    std::optional<TPDFFileData> file;
    if (page.FillOrder != 2) {
      const std::string_view strip = page.Strips[i];
      const auto size = static_cast<int64_t>(page.FileBytes->size());
      const int64_t offset = strip.empty() ? 0 : strip.data() - page.FileBytes->data();
      file = TakeFileData(tiff.FileName, size, offset, strip);
    }
    std::string bytes;
    if (!file)
      bytes = page.FillOrder == 2 ? ReversedBits(page.Strips[i]) : std::string(page.Strips[i]);
    rowsLeft -= rowsPerStrip;
    if (strips == 1) {
      PutCCITTEntries(owner, main->Dictionary, page, rows);
      single = std::move(bytes);
      singleFile = std::move(file);
      continue;
    }
    TPDFStream* strip = owner.NewStream(std::move(bytes));
    if (file) strip->SetFileData(std::move(*file));
    PutCCITTEntries(owner, strip->Dictionary, page, rows);
    int32_t number = 0, generation = 0;
    owner.OnRegisterObject(&image, number, generation, strip);
    image.Ref = owner.NewReference(number, generation);
    const std::string name = StripName(image, i);
    stripList->Put(name, owner.NewReference(number, generation));
    const double scale = static_cast<double>(rows) / page.Height;
    y -= scale;
    content += "q 1 0 0 " + PDFNumberText(owner, scale) + " 0 " + PDFNumberText(owner, y) +
               " cm /" + name + " Do Q\n";
  }
  if (strips == 1) {
    main->SetData(single, false);
    if (singleFile) main->SetFileData(std::move(*singleFile));
    main->Dictionary->Put("Filter", owner.NewName("CCITTFaxDecode"));
  } else {
    main->SetData(content, true);
  }
  image.RegisterXObject(main);
  return true;
}

bool LoadPackBits(TPDFImage& image, const TTIFFPage& page) {
  std::string colorSpace;
  if (page.Photometric == 2 && page.SamplesPerPixel == 3) colorSpace = "/DeviceRGB";
  if (page.Photometric != 2 && page.SamplesPerPixel == 1) colorSpace = "/DeviceGray";
  if (page.Photometric == 3 && page.SamplesPerPixel == 1 && !page.ColorMap.empty()) {
    static constexpr char digits[] = "0123456789ABCDEF";
    colorSpace = "[ /Indexed /DeviceRGB " + std::to_string(page.ColorMap.size() - 1) + " <";
    for (const PALETTEENTRY& entry : page.ColorMap)
      for (const uint8_t level : {entry.peRed, entry.peGreen, entry.peBlue}) {
        colorSpace += digits[level >> 4];
        colorSpace += digits[level & 15];
      }
    colorSpace += "> ]";
  }
  std::string joined;
  for (const std::string_view strip : page.Strips) joined += strip;
  if (colorSpace.empty() || joined.empty() || page.Width <= 0 || page.Height <= 0) return false;
  TPDFStructure& owner = *image.Owner;
  image.ImageType = itTIFF;
  image.Width = page.Width;
  image.Height = page.Height;
  image.XResolution = page.XResolution;
  image.YResolution = page.YResolution;
  image.ResolutionUnit = 2;
  TPDFStream* stream = owner.NewStream("");
  stream->SetData(joined, true);
  TPDFDictionary* dict = stream->Dictionary;
  dict->Put("Type", owner.NewName("XObject"));
  dict->Put("Subtype", owner.NewName("Image"));
  dict->Put("Width", owner.NewNumber(page.Width));
  dict->Put("Height", owner.NewNumber(page.Height));
  dict->Put("ColorSpace", owner.ParseObject(colorSpace));
  dict->Put("BitsPerComponent", owner.NewNumber(page.BitsPerSample));
  // The run-length data stays raw when its compression failed.
  const bool compressed = dict->Get("Filter", false) != nullptr;
  dict->Put("Filter", owner.ParseObject(compressed ? "[ /FlateDecode /RunLengthDecode ]"
                                                   : "/RunLengthDecode"));
  // White-is-zero samples read inverted against DeviceGray.
  if (page.Photometric == 0) dict->Put("Decode", owner.ParseObject("[ 1 0 ]"));
  image.RegisterXObject(stream);
  return true;
}

bool LoadTIFFPage(TPDFImage& image, TPDFTIFF& tiff, int index) {
  TTIFFPage page;
  tiff.GetPage(index, page);
  switch (page.Compression) {
    case tiffKindGroup4:
    case tiffKindGroup3:
    case tiffKindGroup3_2D:
      return LoadCCITT(image, tiff, index);
    case tiffKindNone:
      tiff.DecodeUncompressed(index);
      return LoadDecodedPage(image, tiff, page);
    case tiffKindLZW:
      tiff.DecodeLZW(index);
      return LoadDecodedPage(image, tiff, page);
    case tiffKindPackBits:
      return LoadPackBits(image, page);
    default:
      return false;  // JPEG, Deflate, modified Huffman...: nothing to draw
  }
}

bool LoadTIFFImage(TPDFImage& image, TStream& stream, int32_t index) {
  TPDFTIFF tiff;
  tiff.LoadFromStream(stream);
  if (tiff.PageCount == 0 || tiff.ZeroDenominator) return false;
  index = std::clamp<int32_t>(index, 1, tiff.PageCount);
  const TTIFFPage& page = tiff.PageRecords[index - 1];
  image.XResolution = page.XResolution;
  image.YResolution = page.YResolution;
  image.ResolutionUnit = 2;
  return LoadTIFFPage(image, tiff, index);
}

void ReadExifResolution(const std::string& tiffData, int32_t& xDpi, int32_t& yDpi) {
  TPDFTIFF tiff;
  tiff.Parse(tiffData);
  TTIFFPage page;
  tiff.GetPage(1, page);
  xDpi = page.XResolution;
  yDpi = page.YResolution;
}
