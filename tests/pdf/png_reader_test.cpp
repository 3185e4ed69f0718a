// The PNG reader on files written here chunk by chunk: row filters checked
// against PIL's decoding, colour spaces, resolutions, and the files that give
// no image; hostile sizes end within 2 seconds and 2 GB.
#include <gtest/gtest.h>
#include <zlib.h>

#include "pdf/uPDFFlate.h"
#include "pdf/uPDFPNG.h"
#include "pdf/uPDFStructure.h"
#include "tests/pdf/image_input_support.h"

using namespace image_input_test;

namespace {

// Four bytes, most significant first, as PNG writes lengths, sizes and CRCs: 1 gives 00 00 00 01.
std::string BigEndian(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The length counts the data only, while the CRC covers type and data, as PNG requires. With
// goodCrc false the lowest bit of the CRC is flipped, so the chunk is otherwise well formed.
std::string Chunk(const std::string& type, const std::string& data, bool goodCrc = true) {
  const std::string body = type + data;
  uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  if (!goodCrc) crc ^= 1;
  return BigEndian(static_cast<uint32_t>(data.size())) + body + BigEndian(crc);
}

// The 13 IHDR bytes are width, height, depth, colour type, compression, filter method 0 and
// interlace. Among the arguments, interlace comes before compression.
std::string Header(uint32_t width, uint32_t height, int depth, int colorType, int interlace = 0,
                   int compression = 0) {
  return Chunk("IHDR", BigEndian(width) + BigEndian(height) + static_cast<char>(depth) +
                           static_cast<char>(colorType) + static_cast<char>(compression) + '\0' +
                           static_cast<char>(interlace));
}

const std::string signature("\x89PNG\r\n\x1a\n", 8);

// A PNG of the given filtered rows (each starting with its filter type).
std::string Png(const std::string& header, const std::string& rows, const std::string& extra = "") {
  // All rows go, compressed, into one IDAT, and the extra chunks sit between the header and the
  // data.
  return signature + header + extra + Chunk("IDAT", FlateCompressString(rows)) + Chunk("IEND", "");
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The samples PIL decodes from a PNG file, as hexadecimal text.
std::string PilSamples(const std::string& png, const TempFolder& folder) {
  const std::string path = folder / "file.png";
  WriteTextFile(path, png);
  std::string out = RunTool(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
      "im = im.convert('RGB') if im.mode == 'RGBA' else im; "
      "sys.stdout.write((im.tobytes('raw', 'I;16B') if im.mode.startswith('I') else "
      "im.tobytes()).hex())\" " +
      path);
  return out;
}

// Loading reads from position 0, where the written file begins.
TPNGReader Read(const std::string& png) {
  TMemoryStream stream;
  stream.WriteBuffer(png.data(), static_cast<int64_t>(png.size()));
  stream.SetPosition(0);
  TPNGReader reader;
  reader.LoadFromStream(stream);
  return reader;
}

// Rows of 2 pixels of 8-bit RGB with the filters Sub, Up, Average, Paeth and None.
TEST(PngReader, EveryFilterTypeUndoneAsPilDoesIt) {
  TempFolder folder;
  std::string rows;
  const uint8_t filters[] = {1, 2, 3, 4, 0};
  for (int y = 0; y < 5; ++y) {
    rows += static_cast<char>(filters[y]);
    for (int i = 0; i < 6; ++i) rows += static_cast<char>(y * 40 + i * 37 + 11);
  }
  const std::string png = Png(Header(2, 5, 8, 2), rows);
  const std::string expected = PilSamples(png, folder);
  const TPNGReader loaded = Read(png);
  ASSERT_EQ(loaded.Width, 2u);
  EXPECT_EQ(Hex(FlateDecompressString(loaded.Data)), expected);
  TImagePDF pdf;
  ASSERT_TRUE(pdf.Load(png));
  std::string text = pdf.Image->Dictionary->WriteText();
  for (char& c : text) c = c == '\n' ? ' ' : c;
  EXPECT_EQ(text.substr(text.find("/Type")),
            "/Type /XObject /Subtype /Image /Width 2 /Height 5 /ColorSpace /DeviceRGB "
            "/BitsPerComponent 8 /Filter /FlateDecode >> ");
}

struct TFilterCase {
  std::string name;
  int depth, colorType;
  uint32_t width;
  int sampleBytes;  // bytes per pixel in the file
};

void PrintTo(const TFilterCase& c, std::ostream* out) { *out << c.name; }

class PngFilterDistance : public testing::TestWithParam<TFilterCase> {};

// Sub, Average and Paeth reach one whole pixel back, alpha included in the file.
TEST_P(PngFilterDistance, AgreesWithPil) {
  const TFilterCase& c = GetParam();
  TempFolder folder;
  // Bytes per row, without the filter byte: 7 grey pixels of 4 bits take (7 * 1 * 4 + 7) / 8 = 4
  // bytes, and 3 RGB pixels of 16 bits take 3 * 6 = 18.
  const size_t rowBytes = (c.width * c.sampleBytes * (c.depth < 8 ? c.depth : 8) + 7) / 8;
  std::string rows;
  for (int y = 0; y < 4; ++y) {
    // Rows use Sub, Average, Paeth and Up in that order, so Average and Paeth meet both a pixel to
    // the left and a row above.
    rows += static_cast<char>(y == 0 ? 1 : y == 1 ? 3 : y == 2 ? 4 : 2);
    for (size_t i = 0; i < rowBytes; ++i) rows += static_cast<char>(y * 29 + i * 13 + 5);
  }
  const std::string png = Png(Header(c.width, 4, c.depth, c.colorType), rows);
  const TPNGReader reader = Read(png);
  ASSERT_EQ(reader.Width, c.width);
  // PIL gives 16-bit RGB as its high bytes and 4-bit grey as 8-bit levels.
  const std::string unfiltered = FlateDecompressString(reader.Data);
  std::string comparable;
  // The reader keeps 16-bit RGB whole, with the high bytes at even positions.
  if (c.depth == 16 && c.colorType == 2) {
    for (size_t i = 0; i < unfiltered.size(); i += 2) comparable += unfiltered[i];
  } else if (c.depth == 4) {
    // Each nibble times 17 spreads 0..15 over 0..255. A row of 7 pixels takes 4 bytes, and the
    // last byte's low nibble is padding: for i % 4 = 3, 3 * 2 + 1 = 7 is not below 7.
    const size_t rowLength = (c.width + 1) / 2;
    for (size_t i = 0; i < unfiltered.size(); ++i) {
      const auto byte = static_cast<uint8_t>(unfiltered[i]);
      comparable += static_cast<char>((byte >> 4) * 17);
      if ((i % rowLength) * 2 + 1 < c.width) comparable += static_cast<char>((byte & 15) * 17);
    }
  } else {
    comparable = unfiltered;
  }
  EXPECT_EQ(Hex(comparable), PilSamples(png, folder));
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngFilterDistance,
                         testing::Values(TFilterCase{"Grey16", 16, 0, 3, 2},
                                         TFilterCase{"Rgb16", 16, 2, 3, 6},
                                         TFilterCase{"Rgba8", 8, 6, 3, 4},
                                         TFilterCase{"Grey4", 4, 0, 7, 1},
                                         TFilterCase{"Grey8", 8, 0, 5, 1}),
                         CaseName<TFilterCase>);

// Filter type 7 is not refused: the filter byte goes and the three samples stay as stored.
TEST(PngReader, FilterTypesAboveFourKeepTheBytes) {
  const TPNGReader reader = Read(Png(Header(3, 1, 8, 0), std::string("\x07\x01\x02\x03", 4)));
  EXPECT_EQ(FlateDecompressString(reader.Data), "\x01\x02\x03");
}

TEST(PngReader, AlphaIsDropped) {
  // Grey with alpha: 2 pixels of (grey, alpha); RGBA: 1 pixel of 16-bit samples.
  const std::string greyAlpha = Png(Header(2, 1, 8, 4), std::string("\0\x10\xAA\x20\xBB", 5));
  TPNGReader reader = Read(greyAlpha);
  // Each pixel keeps its grey byte, 10 and 20, and loses its alpha byte.
  EXPECT_EQ(FlateDecompressString(reader.Data), std::string("\x10\x20", 2));
  const std::string rgba16 =
      Png(Header(1, 1, 16, 6), std::string("\0\x01\x02\x03\x04\x05\x06\x07\x08", 9));
  reader = Read(rgba16);
  // The 16-bit pixel keeps both bytes of R, G and B and loses the two alpha bytes.
  EXPECT_EQ(FlateDecompressString(reader.Data), std::string("\x01\x02\x03\x04\x05\x06", 6));
  TImagePDF pdf;
  ASSERT_TRUE(pdf.Load(greyAlpha));
  EXPECT_EQ(pdf.Image->Dictionary->GetText("ColorSpace"), "DeviceGray");
}

// The i-th of the sixteen entries is i * 16, 255 - i and the letter A. The highest index is the
// count minus one, 15. The table is written in upper-case hex, 16 * 3 * 2 = 96 digits, and the
// 4-bit depth carries over.
TEST(PngReader, PaletteBecomesAnIndexedColourSpace) {
  std::string palette;
  for (int i = 0; i < 16; ++i)
    palette += {static_cast<char>(i * 16), static_cast<char>(255 - i), 'A'};
  const std::string png =
      Png(Header(4, 1, 4, 3), std::string("\0\x01\x23", 3), Chunk("PLTE", palette));
  TImagePDF pdf;
  ASSERT_TRUE(pdf.Load(png));
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    char entry[8];
    std::snprintf(entry, sizeof entry, "%02X%02X41", i * 16, 255 - i);
    hex += entry;
  }
  EXPECT_EQ(hex.size(), 96u);
  std::string text = pdf.Image->Dictionary->Get("ColorSpace", true)->WriteText();
  for (char& c : text) c = c == '\n' ? ' ' : c;
  EXPECT_EQ(text, "[ /Indexed /DeviceRGB 15 <" + hex + ">  ]");
  EXPECT_EQ(pdf.Image->Dictionary->GetInteger("BitsPerComponent", 0), 4);
}

// With unit 1, pixels per metre times 0.0254 are cut to whole dots per inch: 11811 gives 299.9994,
// so 299, and 3780 gives 96. Without pHYs the image gets 96 both ways. With unit 0 only the
// proportion counts, and 1 to 2 gives 96 by 192.
TEST(PngReader, ResolutionFromPhys) {
  struct {
    std::string phys;  // empty: no pHYs
    int32_t x, y;
  } cases[] = {{"", 96, 96},
               {BigEndian(11811) + BigEndian(11811) + '\x01', 299, 299},
               {BigEndian(3780) + BigEndian(3780) + '\x01', 96, 96},
               {BigEndian(1) + BigEndian(2) + '\0', 96, 192}};
  for (const auto& c : cases) {
    const std::string png = Png(Header(1, 1, 8, 0), std::string("\0\x80", 2),
                                c.phys.empty() ? "" : Chunk("pHYs", c.phys));
    TImagePDF pdf;
    ASSERT_TRUE(pdf.Load(png));
    EXPECT_EQ(pdf.Image->XResolution, c.x);
    EXPECT_EQ(pdf.Image->YResolution, c.y);
    EXPECT_EQ(pdf.Image->ResolutionUnit, 2);
  }
}

struct TRefusedPng {
  std::string name;
  std::string file;
};

void PrintTo(const TRefusedPng& c, std::ostream* out) { *out << c.name; }

// Files that Load must refuse. A bad CRC is refused even on a tEXt chunk. ChunkBeyondTheData keeps
// the signature, the 25-byte header chunk and 12 bytes of the IDAT, whose length then runs past
// the end. RowsShort declares 3 rows and gives 2.
std::vector<TRefusedPng> RefusedPngs() {
  const std::string row("\0\x80", 2);
  const std::string grey = Header(1, 1, 8, 0);
  std::string idat = Chunk("IDAT", FlateCompressString(row));
  // 771 bytes, one entry more than the 256 a palette may hold.
  std::string palette257(257 * 3, 'p');
  return {
      {"NoSignature", Png(grey, row).substr(1)},
      {"FirstChunkNotHeader", signature + Chunk("gAMA", BigEndian(45455)) + grey + idat},
      {"SecondHeader", signature + grey + grey + idat},
      {"ShortHeader", signature + Chunk("IHDR", std::string(12, '\x01')) + idat},
      {"WrongCrcOfData", signature + grey + Chunk("IDAT", FlateCompressString(row), false)},
      {"WrongCrcOfHeader",
       signature +
           Chunk("IHDR", BigEndian(1) + BigEndian(1) + std::string("\x08\0\0\0\0", 5), false) +
           idat},
      {"WrongCrcOfAnAncillaryChunk",
       Png(grey, row, Chunk("tEXt", std::string("Comment\0x", 9), false))},
      {"ChunkBeyondTheData", (signature + grey + idat).substr(0, 8 + 25 + 12)},
      {"ChunkLengthAbovePngLimit", signature + grey + BigEndian(0x80000000u) + "IDAT"},
      {"ZeroWidth", Png(Header(0, 1, 8, 0), row)},
      {"WidthAbovePngLimit", Png(Header(0x80000000u, 1, 8, 0), row)},
      {"RgbOfFourBits", Png(Header(1, 1, 4, 2), row)},
      {"PaletteOfSixteenBits", Png(Header(1, 1, 16, 3), row, Chunk("PLTE", "abc"))},
      {"UnknownColourType", Png(Header(1, 1, 8, 5), row)},
      {"CompressionMethodOne", Png(Header(1, 1, 8, 0, 0, 1), row)},
      {"InterlaceMethodTwo", Png(Header(1, 1, 8, 0, 2), row)},
      {"PaletteImageWithoutPalette", Png(Header(1, 1, 8, 3), row)},
      {"PaletteOfTenBytes", Png(Header(1, 1, 8, 3), row, Chunk("PLTE", std::string(10, 'x')))},
      {"PaletteOf257Entries", Png(Header(1, 1, 8, 3), row, Chunk("PLTE", palette257))},
      {"PhysOfEightBytes", Png(grey, row, Chunk("pHYs", std::string(8, '\x01')))},
      {"PhysAspectOverZero", Png(grey, row, Chunk("pHYs", BigEndian(0) + BigEndian(5) + '\0'))},
      {"RowsShort", Png(Header(1, 3, 8, 0), row + row)},
      {"NoPixelData", signature + grey + Chunk("IEND", "")},
      {"NotFlate", signature + grey + Chunk("IDAT", "not zlib at all") + Chunk("IEND", "")},
  };
}

class PngRefused : public testing::TestWithParam<TRefusedPng> {};

// A refused file must also leave no objects behind in the document.
TEST_P(PngRefused, GivesNoImage) {
  TImagePDF pdf;
  EXPECT_FALSE(pdf.Load(GetParam().file));
  EXPECT_TRUE(pdf.Objects.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, PngRefused, testing::ValuesIn(RefusedPngs()),
                         CaseName<TRefusedPng>);

// The last 12 bytes are the whole IEND chunk: the length, type and CRC of an empty chunk.
TEST(PngReader, MissingEndChunkStillGivesTheImage) {
  TImagePDF pdf;
  const std::string png = Png(Header(1, 1, 8, 0), std::string("\0\x80", 2));
  EXPECT_TRUE(pdf.Load(png.substr(0, png.size() - 12)));
}

// Sizes claimed by a few bytes, and a Flate bomb just below the bound.
TEST(PngHostile, ClaimedSizesEndAtOnce) {
  const std::string tiny = FlateCompressString(std::string(16, '\0'));
  ExpectBoundedLoad(signature + Header(0x7FFFFFFF, 0x7FFFFFFF, 16, 6) + Chunk("IDAT", tiny) +
                    Chunk("IEND", ""));
  ExpectBoundedLoad(signature + Header(20000, 20000, 8, 0) + Chunk("IDAT", tiny) +
                    Chunk("IEND", ""));
  ExpectBoundedLoad(signature + Header(30000, 30000, 8, 6, 1) + Chunk("IDAT", tiny) +
                    Chunk("IEND", ""));
}

// Each row is 6001 bytes, the filter byte included, times 6000 rows. The file must stay below
// 100000 bytes for that ratio to hold.
TEST(PngHostile, FlateBombBelowTheBound) {
  // 6000 x 6000 grey, all zero: 36 MB of rows from about 36 KB of file.
  const uint32_t side = 6000;
  const std::string rows(static_cast<size_t>(side + 1) * side, '\0');
  const std::string png = signature + Header(side, side, 8, 0) +
                          Chunk("IDAT", FlateCompressString(rows)) + Chunk("IEND", "");
  EXPECT_LT(png.size(), 100000u);
  ExpectBoundedLoad(png, true);
}

}  // namespace
