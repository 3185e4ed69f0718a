/*
 * Turns a PNG file into a /FlateDecode image XObject. ReadChunks walks the chunks, checking each
 * one's length, CRC and IHDR order, and stores the header fields, palette, concatenated IDAT data
 * and pHYs resolution in the TPNGReader. Unfilter inflates the IDAT data to exactly the size of
 * the file's filtered rows, rebuilds the rows with their filters and any Adam7 interlacing, drops
 * alpha samples, and deflates the result again. LoadPNGImage runs these steps from position 0 and
 * gives up when no data is left; LoadPNG then writes the dictionary and registers the stream.
 * Refuse zeroes the size, which every later step reads as "no image".
 */
#include "pdf/uPDFPNG.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

#include "pdf/uPDFFlate.h"
#include "pdf/uPDFStructure.h"

namespace {

// The eight-byte PNG file signature, compared as a whole against the first bytes of the stream.
constexpr std::string_view pngSignature("\x89PNG\r\n\x1a\n", 8);
// PNG forbids chunk lengths and sizes above 2^31 - 1.
constexpr uint32_t pngLargest = 0x7FFFFFFF;

// PNG stores its integers big-endian; this assembles the four bytes most significant first.
uint32_t BigEndian32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         bytes[3];
}

// Reads all `count` bytes or nothing useful: false when fewer arrive.
bool ReadAll(TStream& stream, void* buffer, int64_t count) {
  // A zero count succeeds without calling Read at all.
  return count == 0 || stream.Read(buffer, count) == count;
}

// Allowed depths per PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGB with
// alpha; any other type is refused.
bool BitDepthAllowed(uint8_t colorType, int32_t depth) {
  switch (colorType) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// Clamps to the int32 maximum, so a huge pHYs value gives the largest resolution instead of
// wrapping.
int32_t SaturatedDpi(uint64_t value) {
  return static_cast<int32_t>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Width and Height of 0 are the signal that LoadFromStream and LoadPNGImage test; Palette and the
// other header fields are left as they were.
void TPNGReader::Refuse() {
  Width = 0;
  Height = 0;
  Data.clear();
}

void TPNGReader::LoadFromStream(TStream& stream) {
  ReadChunks(stream);
  // Data is replaced by the re-deflated rows, or becomes empty when UnfilteredRows refuses.
  if (Width != 0 && Height != 0) Data = Unfilter(Data);
}

void TPNGReader::ReadChunks(TStream& stream) {
  uint8_t signature[8];
  if (!ReadAll(stream, signature, 8) ||
      std::string_view(reinterpret_cast<const char*>(signature), 8) != pngSignature)
    return;
  const int64_t streamSize = stream.Size();
  bool first = true;
  bool ok = true;
  std::string chunk;
  while (true) {
    uint8_t head[8];
    if (!ReadAll(stream, head, 8)) break;  // the end of the data ends the walk
    const uint32_t length = BigEndian32(head);
    const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
    const int64_t left = streamSize - stream.Position();
    // The extra 4 counts the CRC after the data; for example, a 13-byte IHDR needs 17 bytes left
    // in the stream.
    if (length > pngLargest || int64_t{length} + 4 > left) {
      ok = false;  // a chunk that is not whole
      break;
    }
    // Fails on a first chunk that is not IHDR, and on any later IHDR.
    if (first != (type == "IHDR")) {  // IHDR first, and only once
      ok = false;
      break;
    }
    chunk.resize(length);
    uint8_t crc[4];
    if (!ReadAll(stream, chunk.data(), length) || !ReadAll(stream, crc, 4)) {
      ok = false;
      break;
    }
    // The CRC covers the type and the data but not the length field, as PNG defines it.
    uLong expected = crc32(0, head + 4, 4);
    expected = crc32(expected, reinterpret_cast<const Bytef*>(chunk.data()), length);
    if (expected != BigEndian32(crc)) {
      ok = false;
      break;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.data());
    // Nothing after IEND is read.
    if (type == "IEND") break;
    if (type == "IHDR") {
      first = false;
      // Only the first 13 bytes are used; a longer IHDR is accepted.
      if (length < 13) {
        ok = false;
        break;
      }
      Width = BigEndian32(bytes);
      Height = BigEndian32(bytes + 4);
      BitDepth = bytes[8];
      ColorType = bytes[9];
      CompressionMethod = bytes[10];
      FilterMethod = bytes[11];
      InterlaceMethod = bytes[12];
      if (Width == 0 || Height == 0 || Width > pngLargest || Height > pngLargest ||
          !BitDepthAllowed(ColorType, BitDepth) || CompressionMethod != 0 || FilterMethod != 0 ||
          InterlaceMethod > 1) {
        ok = false;
        break;
      }
    } else if (type == "PLTE") {
      // Allows 1 to 256 palette entries of three bytes each; a later PLTE replaces an earlier one.
      if (length == 0 || length % 3 != 0 || length / 3 > 256) {
        ok = false;
        break;
      }
      Palette = chunk;
      PaletteCount = static_cast<int32_t>(length / 3);
    } else if (type == "IDAT") {
      // IDAT chunks are joined in file order into one zlib stream.
      Data += chunk;
    } else if (type == "pHYs") {
      if (length != 9) {
        ok = false;
        break;
      }
      const uint32_t x = BigEndian32(bytes), y = BigEndian32(bytes + 4);
      // Unit 1 is pixels per metre, converted as value × 0.0254 with truncation: 3780 gives 960120
      // / 10000 = 96 dpi.
      if (bytes[8] == 1) {
        XDpi = SaturatedDpi(uint64_t{x} * 254 / 10000);
        YDpi = SaturatedDpi(uint64_t{y} * 254 / 10000);
      } else if (x == 0) {
        ok = false;  // no aspect ratio can be made of it
        break;
      } else {
        // With no unit only the aspect ratio is known, so X is fixed at 96 and Y is scaled to it:
        // x 2, y 3 gives YDpi 144.
        XDpi = 96;
        YDpi = SaturatedDpi(uint64_t{y} * 96 / x);
      }
    }
  }
  // first still true means no IHDR was seen; a palette image also needs a PLTE chunk.
  if (!ok || first || (ColorType == 3 && PaletteCount == 0)) Refuse();
}

namespace {

// The geometry of the rows of one image (or one interlace pass) in the file.
struct TPassGeometry {
  // The defaults describe a whole image without interlacing.
  uint32_t XStart = 0, YStart = 0, XStep = 1, YStep = 1;
  uint64_t Width = 0, Height = 0;
};

// Each Adam7 pass as start column, start row, column step and row step; Width and Height are
// filled in per image.
constexpr std::array<TPassGeometry, 7> adam7Passes = {{
    {0, 0, 8, 8},
    {4, 0, 8, 8},
    {0, 4, 4, 8},
    {2, 0, 4, 4},
    {0, 2, 2, 4},
    {1, 0, 2, 2},
    {0, 1, 1, 2},
}};

// Byte sizes of the samples of one pixel, in the file and once alpha is gone.
struct TSampleLayout {
  int BitDepth = 8;
  int Samples = 1;      // samples per pixel in the file
  int Kept = 1;         // samples kept (alpha dropped)
  int SampleBytes = 0;  // bytes per sample, 0 below 8 bits
  int FilterDistance = 1;

  // Adds one filter byte per row. A 10-pixel RGB row at 8 bits takes 1 + 30 = 31 bytes; a 1-bit
  // grey row takes 1 + 2 = 3.
  uint64_t SourceRowBytes(uint64_t width) const { return 1 + (width * Samples * BitDepth + 7) / 8; }
  // Counts only the kept samples and no filter byte: a 10-pixel RGBA row at 8 bits gives 30.
  uint64_t RowBytes(uint64_t width) const { return (width * Kept * BitDepth + 7) / 8; }
};

TSampleLayout LayoutOf(uint8_t colorType, int bitDepth) {
  TSampleLayout layout;
  layout.BitDepth = bitDepth;
  // SampleBytes is 0 below 8 bits, which happens only for grey and palette images; those have a
  // single sample, so nothing is dropped.
  layout.SampleBytes = bitDepth / 8;
  switch (colorType) {
    case 2:
      layout.Samples = layout.Kept = 3;
      break;
    case 4:
      layout.Samples = 2;
      break;
    case 6:
      layout.Samples = 4;
      layout.Kept = 3;
      break;
    default:
      break;
  }
  // Bytes per kept pixel, with 1 as the least: 16-bit RGB gives 6, and 4-bit grey gives max(1, 0)
  // = 1.
  layout.FilterDistance = std::max(1, layout.Kept * layout.SampleBytes);
  return layout;
}

// Undoes the filter of one row in place; `previous` is the row above (zeros
// for the first row).
void UnfilterRow(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t count,
                 size_t distance) {
  // Filters 1 to 4 are Sub, Up, Average and Paeth. Average adds in unsigned, so left + above can
  // reach 510 before the halving.
  switch (filter) {
    case 1:
      for (size_t i = distance; i < count; ++i)
        row[i] = static_cast<uint8_t>(row[i] + row[i - distance]);
      break;
    case 2:
      for (size_t i = 0; i < count; ++i) row[i] = static_cast<uint8_t>(row[i] + previous[i]);
      break;
    case 3:
      for (size_t i = 0; i < count; ++i) {
        const unsigned left = i >= distance ? row[i - distance] : 0;
        row[i] = static_cast<uint8_t>(row[i] + ((left + previous[i]) >> 1));
      }
      break;
    case 4:
      for (size_t i = 0; i < count; ++i) {
        const uint8_t left = i >= distance ? row[i - distance] : 0;
        const uint8_t upperLeft = i >= distance ? previous[i - distance] : 0;
        row[i] = static_cast<uint8_t>(row[i] + PaethPredictor(left, previous[i], upperLeft));
      }
      break;
    default:  // None, and the undefined types, keep the bytes
      break;
  }
}

// Copies the kept samples of one file row (after its filter byte) into `row`.
void KeepSamples(const uint8_t* source, uint8_t* row, uint64_t width, const TSampleLayout& layout) {
  // With no alpha to drop, the row's bytes are copied as they stand.
  if (layout.Kept == layout.Samples) {
    std::copy(source, source + layout.RowBytes(width), row);
    return;
  }
  const size_t sample = layout.SampleBytes;
  const size_t inPixel = sample * layout.Samples, outPixel = sample * layout.Kept;
  // For RGBA at 8 bits, inPixel is 4 and outPixel is 3, so the first three bytes of each pixel are
  // kept.
  for (uint64_t x = 0; x < width; ++x)
    std::copy(source + x * inPixel, source + x * inPixel + outPixel, row + x * outPixel);
}

// Unfilters the `geometry.Height` rows of one image from `source` into
// `output` (rows of RowBytes each); false when the source is short.
bool UnfilterImage(const uint8_t*& source, const uint8_t* end, const TPassGeometry& geometry,
                   const TSampleLayout& layout, uint8_t* output) {
  const uint64_t sourceRow = layout.SourceRowBytes(geometry.Width);
  const uint64_t rowBytes = layout.RowBytes(geometry.Width);
  // Division avoids overflowing a multiplication; sourceRow is at least 1 because it holds the
  // filter byte.
  if (static_cast<uint64_t>(end - source) / sourceRow < geometry.Height) return false;
  // A zero row stands in for the row above the first one.
  std::string zeros(rowBytes, '\0');
  const uint8_t* previous = reinterpret_cast<const uint8_t*>(zeros.data());
  // source is a reference, so the next pass continues where this one stopped.
  for (uint64_t y = 0; y < geometry.Height; ++y, source += sourceRow) {
    uint8_t* row = output + y * rowBytes;
    KeepSamples(source + 1, row, geometry.Width, layout);
    UnfilterRow(source[0], row, previous, rowBytes, layout.FilterDistance);
    previous = row;
  }
  return true;
}

// Puts the pixels of one interlace pass at their places in the full image.
void ScatterPass(const uint8_t* pass, const TPassGeometry& geometry, const TSampleLayout& layout,
                 uint64_t fullRowBytes, uint8_t* output) {
  const uint64_t passRowBytes = layout.RowBytes(geometry.Width);
  const int bitsPerPixel = layout.Kept * layout.BitDepth;
  for (uint64_t y = 0; y < geometry.Height; ++y) {
    const uint8_t* in = pass + y * passRowBytes;
    // Pass row y lands on image row YStart + y × YStep.
    uint8_t* out = output + (geometry.YStart + y * geometry.YStep) * fullRowBytes;
    if (bitsPerPixel >= 8) {
      const size_t pixel = bitsPerPixel / 8;
      for (uint64_t x = 0; x < geometry.Width; ++x)
        std::copy(in + x * pixel, in + (x + 1) * pixel,
                  out + (geometry.XStart + x * geometry.XStep) * pixel);
      continue;
    }
    // Pixels below 8 bits are read and written most significant bits first. For 2 bits at outBit
    // 2, shift is 8 − 2 − 2 = 4, so bits 5..4 are cleared and then set.
    const unsigned mask = (1u << bitsPerPixel) - 1;
    for (uint64_t x = 0; x < geometry.Width; ++x) {
      const uint64_t inBit = x * bitsPerPixel;
      const unsigned value = (in[inBit / 8] >> (8 - bitsPerPixel - inBit % 8)) & mask;
      const uint64_t outBit = (geometry.XStart + x * geometry.XStep) * bitsPerPixel;
      const int shift = static_cast<int>(8 - bitsPerPixel - outBit % 8);
      uint8_t& target = out[outBit / 8];
      target = static_cast<uint8_t>((target & ~(mask << shift)) | (value << shift));
    }
  }
}

}  // namespace

std::string TPNGReader::UnfilteredRows(const std::string& compressed) {
  if (Width == 0 || Height == 0 || compressed.empty()) return {};
  const TSampleLayout layout = LayoutOf(ColorType, BitDepth);
  std::vector<TPassGeometry> passes;
  if (InterlaceMethod == 1) {
    for (TPassGeometry pass : adam7Passes) {
      // A pass's width is ceil((Width − XStart) / XStep). For Width 10, pass 2 (start 4, step 8)
      // gives (10 − 4 + 7) / 8 = 1. Empty passes are skipped because they hold no rows.
      pass.Width = Width > pass.XStart ? (Width - pass.XStart + pass.XStep - 1) / pass.XStep : 0;
      pass.Height = Height > pass.YStart ? (Height - pass.YStart + pass.YStep - 1) / pass.YStep : 0;
      if (pass.Width != 0 && pass.Height != 0) passes.push_back(pass);
    }
  } else {
    passes.push_back({0, 0, 1, 1, Width, Height});
  }
  // Every size in 64 bits against the bound before anything is allocated.
  uint64_t sourceBytes = 0, largestPass = 0;
  // sourceBytes is what the inflated data must hold; largestPass sizes the one buffer that all the
  // passes share.
  for (const TPassGeometry& pass : passes) {
    sourceBytes += layout.SourceRowBytes(pass.Width) * pass.Height;
    largestPass = std::max(largestPass, layout.RowBytes(pass.Width) * pass.Height);
  }
  const uint64_t rowBytes = layout.RowBytes(Width);
  const uint64_t outputBytes = rowBytes * Height;
  const uint64_t bound = static_cast<uint64_t>(MaxPNGDecodedBytes);
  if (sourceBytes > bound || outputBytes > bound) {
    Refuse();
    return {};
  }
  // The rows' size is known: one buffer of it, and nothing inflated beyond.
  std::string inflated;
  try {
    inflated = FlateDecompressBuffer(compressed.data(), compressed.size(), sourceBytes, nullptr,
                                     sourceBytes);
  } catch (const std::bad_alloc&) {
    // A failed allocation gives an empty result, which the size test below turns into a refusal.
    inflated.clear();
  }
  // Short data refuses the whole image; bytes past sourceBytes are ignored.
  if (inflated.size() < sourceBytes) {
    Refuse();
    return {};
  }
  std::string output(outputBytes, '\0');
  auto* out = reinterpret_cast<uint8_t*>(output.data());
  const auto* source = reinterpret_cast<const uint8_t*>(inflated.data());
  const uint8_t* sourceEnd = source + inflated.size();
  // Without interlacing the rows go straight into the output.
  if (passes.size() == 1 && InterlaceMethod == 0) {
    UnfilterImage(source, sourceEnd, passes[0], layout, out);
    return output;
  }
  // Each pass is rebuilt here and then scattered into the zeroed output.
  std::string pass(largestPass, '\0');
  for (const TPassGeometry& geometry : passes) {
    auto* passBytes = reinterpret_cast<uint8_t*>(pass.data());
    UnfilterImage(source, sourceEnd, geometry, layout, passBytes);
    ScatterPass(passBytes, geometry, layout, rowBytes, out);
  }
  return output;
}

std::string TPNGReader::Unfilter(const std::string& compressed) {
  const std::string rows = UnfilteredRows(compressed);
  // The rows are deflated again so the stream can carry /FlateDecode; refused rows stay empty, and
  // LoadPNGImage then returns false.
  return rows.empty() ? std::string() : FlateCompressString(rows);
}

// Builds the base, the highest index and the palette as a hex string: two entries give "/DeviceRGB
// 1<" followed by 12 hex digits and ">".
std::string TPNGReader::IndexedColorSpace() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text = "/DeviceRGB " + std::to_string(PaletteCount - 1) + "<";
  for (const char c : Palette) {
    const auto byte = static_cast<uint8_t>(c);
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text + ">";
}

void LoadPNG(TPDFImage& image, const TPNGReader& reader) {
  // SourceData receives the re-deflated rows, not the bytes of the file.
  if (image.KeepSource) image.SourceData = reader.Data;
  image.ImageType = itPNG;
  image.Width = static_cast<int32_t>(reader.Width);
  image.Height = static_cast<int32_t>(reader.Height);
  image.XResolution = reader.XDpi;
  image.YResolution = reader.YDpi;
  // Unit 2 is inch, matching the dpi values from pHYs; they stay 0 when the file has no pHYs
  // chunk.
  image.ResolutionUnit = 2;
  std::string colorSpace = "/DeviceRGB";
  // Alpha is already gone, so types 4 and 6 have one and three components; this makes them grey
  // and RGB like types 0 and 2.
  if (reader.ColorType == 0 || reader.ColorType == 4) colorSpace = "/DeviceGray";
  if (reader.ColorType == 3) colorSpace = "[ /Indexed " + reader.IndexedColorSpace() + " ]";
  TPDFStructure& owner = *image.Owner;
  TPDFStream* stream = owner.NewStream(reader.Data);
  TPDFDictionary* dict = stream->Dictionary;
  dict->Put("Type", owner.NewName("XObject"));
  dict->Put("Subtype", owner.NewName("Image"));
  dict->Put("Width", owner.NewNumber(image.Width));
  dict->Put("Height", owner.NewNumber(image.Height));
  dict->Put("ColorSpace", owner.ParseObject(colorSpace));
  // The file's bit depth carries over unchanged, 16 included, because the rows keep their samples
  // as they are.
  dict->Put("BitsPerComponent", owner.NewNumber(reader.BitDepth));
  dict->Put("Filter", owner.NewName("FlateDecode"));
  image.RegisterXObject(stream);
}

bool LoadPNGImage(TPDFImage& image, TStream& stream) {
  // The reader expects the signature first, so it starts at 0 wherever the stream stood.
  stream.SetPosition(0);
  TPNGReader reader;
  reader.LoadFromStream(stream);
  // A PNG without pixel data would make an image no viewer can draw.
  if (reader.Width == 0 || reader.Height == 0 || reader.Data.empty()) return false;
  LoadPNG(image, reader);
  return true;
}
