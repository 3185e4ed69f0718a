// The BMP decoder against ImageMagick's own reading of the files it writes, and
// against hand-made packed bitmaps for what ImageMagick does not write
// (RLE4, top-down rows) and for bad input.
#include "platform/BmpDecoder.h"

#include <gtest/gtest.h>

#include "image_test_support.h"

using namespace image_test;

namespace {

// Colour (red, green, blue) of pixel (x, y), y = 0 the top row.
Bytes RgbAt(const TDecodedBitmap& bitmap, int32_t x, int32_t y) {
  const BITMAPINFOHEADER& header = bitmap.Header;
  const int64_t stride = (int64_t{header.biWidth} * header.biBitCount + 31) / 32 * 4;
  const uint8_t* row = bitmap.Bits.data() + (header.biHeight - 1 - y) * stride;
  if (header.biBitCount == 24) return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
  uint32_t index = 0;
  if (header.biBitCount == 8) index = row[x];
  if (header.biBitCount == 4) index = x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4;
  if (header.biBitCount == 1) index = row[x / 8] >> (7 - x % 8) & 1;
  const RGBQUAD& entry = bitmap.Colors.at(index);
  return {entry.rgbRed, entry.rgbGreen, entry.rgbBlue};
}

struct TFileCase {
  const char* Name;
  const char* Options;  // ImageMagick options that make the file
  const char* Coder;    // and its output coder
  uint16_t FileBits;    // what the file must hold
  uint32_t FileCompression;
  uint16_t DecodedBits;
};

class BmpFileTest : public testing::TestWithParam<TFileCase> {};

TEST_P(BmpFileTest, DecodesAsImageMagickReadsIt) {
  const TFileCase& c = GetParam();
  TTempDir folder;
  const std::string path = folder.File("page.bmp");
  ASSERT_TRUE(RunTool("convert rose: -resize 13x9! " + std::string(c.Options) + " " + c.Coder +
                      "'" + path + "'"));
  const Bytes file = ReadFileBytes(path);
  ASSERT_GT(file.size(), 54u);
  ASSERT_EQ(file[28] | file[29] << 8, c.FileBits) << "the fixture is not the intended kind";
  ASSERT_EQ(file[30], c.FileCompression);

  const TDecodedBitmap bitmap = DecodeBmpFile(file.data(), file.size());
  EXPECT_EQ(bitmap.Header.biSize, 40u);
  EXPECT_EQ(bitmap.Header.biWidth, 13);
  EXPECT_EQ(bitmap.Header.biHeight, 9);
  EXPECT_EQ(bitmap.Header.biBitCount, c.DecodedBits);
  EXPECT_EQ(bitmap.Header.biCompression, BI_RGB);
  EXPECT_EQ(bitmap.Header.biClrUsed, bitmap.Colors.size());
  EXPECT_EQ(bitmap.Bits.size(), bitmap.Header.biSizeImage);

  const Bytes reference = ImageMagickRgb(path, folder.File(""));
  ASSERT_EQ(reference.size(), 13u * 9 * 3);
  for (int32_t y = 0; y < 9; ++y) {
    for (int32_t x = 0; x < 13; ++x) {
      const uint8_t* want = reference.data() + (y * 13 + x) * 3;
      EXPECT_EQ(RgbAt(bitmap, x, y), Bytes(want, want + 3)) << "pixel " << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BmpFileTest,
    testing::Values(
        TFileCase{"rgb24", "", "BMP3:", 24, BI_RGB, 24},
        TFileCase{"palette8", "-colors 100 -type Palette -compress None", "BMP3:", 8, BI_RGB, 8},
        TFileCase{"palette4", "-colors 12 -type Palette", "BMP3:", 4, BI_RGB, 4},
        TFileCase{"mono1", "-monochrome", "BMP3:", 1, BI_RGB, 1},
        TFileCase{"rle8", "-colors 100 -type Palette -compress RLE", "BMP3:", 8, BI_RLE8, 8},
        TFileCase{"rgb565", "-define bmp:subtype=RGB565", "BMP:", 16, BI_BITFIELDS, 24},
        TFileCase{"rgb555", "-define bmp:subtype=RGB555", "BMP:", 16, BI_BITFIELDS, 24},
        TFileCase{"argb32", "-alpha set", "BMP:", 32, BI_BITFIELDS, 24}),
    CaseName<TFileCase>);

TEST(BmpDecoder, Rle4RunsLiteralsDeltaAndEndOfLine) {
  // 6 x 3, four colours. Bottom row: a run of 5 alternating 1,2 then end of
  // line; middle row: literal 3,0,1 then delta (2, 1) into the top row at x 5;
  // top row: run of one pixel 3 at x 5, end of bitmap.
  const Bytes packed =
      PackedBitmap(Dib(6, 3, 4, {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0},
                       {5, 0x12, 0, 0, 0, 3, 0x30, 0x10, 0, 2, 2, 1, 1, 0x30, 0, 1}, BI_RLE4, 4));
  const TDecodedBitmap bitmap = DecodePackedBitmap(packed.data(), packed.size());
  ASSERT_EQ(bitmap.Header.biBitCount, 4);
  const uint8_t stride = 4;
  const Bytes expected = {0x12, 0x12, 0x10, 0x00,   // bottom: 1 2 1 2 1 (0)
                          0x30, 0x10, 0x00, 0x00,   // middle: 3 0 1 (0 0 0)
                          0x00, 0x00, 0x03, 0x00};  // top: 0 0 0 0 0 3
  ASSERT_EQ(bitmap.Bits.size(), 3u * stride);
  EXPECT_EQ(bitmap.Bits, expected);
}

TEST(BmpDecoder, RunsLeavingTheBitmapAreCutAtItsEdges) {
  // 3 x 2, 8 bits: a run of 200 pixels, a literal of 5 running past the row
  // end, deltas far beyond the top, then input that ends inside a literal.
  const Bytes packed = PackedBitmap(
      Dib(3, 2, 8, {0, 0, 0, 0, 255, 255, 255, 0},
          {200, 1, 0, 0, 0, 5, 1, 1, 1, 1, 1, 0, 0, 2, 255, 255, 0, 9, 1}, BI_RLE8, 2));
  const TDecodedBitmap bitmap = DecodePackedBitmap(packed.data(), packed.size());
  EXPECT_EQ(bitmap.Bits, (Bytes{1, 1, 1, 0, 1, 1, 1, 0}));
}

TEST(BmpDecoder, TopDownRowsComeOutBottomUp) {
  TPackedBitmapFields fields;
  fields.Width = 1;
  fields.Height = -2;
  fields.BitCount = 24;
  fields.Pixels = {1, 2, 3, 0, 4, 5, 6, 0};  // top row first
  const Bytes packed = PackedBitmap(fields);
  const TDecodedBitmap bitmap = DecodePackedBitmap(packed.data(), packed.size());
  EXPECT_EQ(bitmap.Header.biHeight, 2);
  EXPECT_EQ(bitmap.Bits, (Bytes{4, 5, 6, 0, 1, 2, 3, 0}));
}

TEST(BmpDecoder, SixteenAndThirtyTwoBitsWithoutMasksUseTheDefaults) {
  struct TCase {
    uint16_t Bits;
    Bytes Pixel;
    Bytes Bgr;
  };
  const TCase cases[] = {
      {16, {0x1F, 0x7C}, {255, 0, 255}},    // 555: red 31, green 0, blue 31
      {16, {0xE0, 0x03}, {0, 255, 0}},      // green 31
      {16, {0x10, 0x42}, {132, 132, 132}},  // 16 of 31 in each
      {32, {0x11, 0x22, 0x33, 0xFF}, {0x11, 0x22, 0x33}},
  };
  for (const TCase& c : cases) {
    TPackedBitmapFields fields;
    fields.BitCount = c.Bits;
    fields.Pixels = c.Pixel;
    fields.Pixels.resize(4, 0);
    const Bytes packed = PackedBitmap(fields);
    const TDecodedBitmap bitmap = DecodePackedBitmap(packed.data(), packed.size());
    EXPECT_EQ(bitmap.Header.biBitCount, 24);
    EXPECT_EQ(Bytes(bitmap.Bits.begin(), bitmap.Bits.begin() + 3), c.Bgr) << c.Bits;
  }
}

TEST(BmpDecoder, AFileOffsetThatCountsNoMasksStillFindsThePixels) {
  // 16-bit 565 with masks after a 40-byte header, the file header's offset
  // pointing at the masks (54) instead of after them.
  TPackedBitmapFields fields;
  fields.BitCount = 16;
  fields.Compression = BI_BITFIELDS;
  fields.SizeImage = 4;
  fields.Table.clear();
  PutU32(fields.Table, 0xF800);
  PutU32(fields.Table, 0x07E0);
  PutU32(fields.Table, 0x001F);
  fields.Pixels = {0x00, 0xF8, 0, 0};  // pure red
  const Bytes packed = PackedBitmap(fields);
  Bytes file = {'B', 'M'};
  PutU32(file, static_cast<uint32_t>(14 + packed.size()));
  PutU32(file, 0);
  PutU32(file, 54);
  file.insert(file.end(), packed.begin(), packed.end());
  const TDecodedBitmap bitmap = DecodeBmpFile(file.data(), file.size());
  EXPECT_EQ(Bytes(bitmap.Bits.begin(), bitmap.Bits.begin() + 3), (Bytes{0, 0, 255}));
}

struct TBadCase {
  const char* Name;
  TPackedBitmapFields Fields;
  size_t CutTo;  // 0: keep all bytes
};

class BadBitmapTest : public testing::TestWithParam<TBadCase> {};

TEST_P(BadBitmapTest, IsRefusedWithoutReadingOutside) {
  const TBadCase& c = GetParam();
  Bytes packed = PackedBitmap(c.Fields);
  if (c.CutTo > 0) packed.resize(c.CutTo);
  // An exact-size heap copy, so that the sanitizer sees any read past the end.
  std::vector<uint8_t> exact(packed.begin(), packed.end());
  EXPECT_THROW(DecodePackedBitmap(exact.data(), exact.size()), EInvalidGraphic);
}

// A bitmap of zero bytes with a full colour table for its bit count.
TPackedBitmapFields Fields(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                           size_t pixels, uint32_t clrUsed = 0) {
  const size_t entries = bits > 8 ? 0 : (clrUsed ? clrUsed : 1u << bits);
  return Dib(width, height, bits, Bytes(4 * entries, 0), Bytes(pixels, 0), compression, clrUsed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadBitmapTest,
    testing::Values(TBadCase{"HeaderCut", Fields(1, 1, 24, BI_RGB, 4), 30},
                    TBadCase{"RowsMissing", Fields(4, 4, 24, BI_RGB, 47), 0},
                    TBadCase{"ColourTableCut", Fields(1, 1, 8, BI_RGB, 4), 100},
                    TBadCase{"TwoBits", Fields(1, 1, 2, BI_RGB, 4), 0},
                    TBadCase{"ZeroWidth", Fields(0, 1, 24, BI_RGB, 4), 0},
                    TBadCase{"NegativeWidth", Fields(-1, 1, 24, BI_RGB, 4), 0},
                    TBadCase{"ZeroHeight", Fields(1, 0, 24, BI_RGB, 4), 0},
                    TBadCase{"TooManyColours", Fields(1, 1, 8, BI_RGB, 4, 300), 0},
                    TBadCase{"JpegInside", Fields(1, 1, 24, 4, 4), 0},
                    TBadCase{"Rle8OnFourBits", Fields(1, 1, 4, BI_RLE8, 4), 0},
                    TBadCase{"TopDownRle", Fields(1, -1, 8, BI_RLE8, 4), 0},
                    TBadCase{"OverTheLimit", Fields(40000, 40000, 24, BI_RGB, 16), 0},
                    TBadCase{"RleOverTheLimit", Fields(2000000000, 2000000000, 8, BI_RLE8, 2), 0}),
    CaseName<TBadCase>);

TEST(BmpDecoder, AFileWithoutTheSignatureOrHeaderIsRefused) {
  const Bytes notBmp = {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_THROW(DecodeBmpFile(notBmp.data(), notBmp.size()), EInvalidGraphic);
  const Bytes shortFile = {'B', 'M', 0};
  EXPECT_THROW(DecodeBmpFile(shortFile.data(), shortFile.size()), EInvalidGraphic);
  EXPECT_THROW(DecodeBmpFile(nullptr, 0), EInvalidGraphic);
}

}  // namespace

// Bitmaps whose header promises more pixels than the input holds: each is
// refused before its result is allocated, so a header alone costs no page of
// memory. Every result would be just under the platform's 1 GiB limit.
TEST(BmpDecoder, AHeaderThatPromisesMoreThanTheInputIsRefusedBeforeAllocating) {
  const Bytes masks = {0, 0x7C, 0, 0, 0xE0, 0x03, 0, 0, 0x1F, 0, 0, 0};
  Bytes file24 = {'B', 'M', 54, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
  const Bytes header24 = PackedBitmap(Dib(16384, 21845, 24, {}, {}));
  file24.insert(file24.end(), header24.begin(), header24.end());
  struct TClaim {
    const char* Name;
    Bytes Input;
    bool IsFile;
  };
  const TClaim claims[] = {
      {"SixteenBitsHeaderOnly", PackedBitmap(Dib(16384, 21845, 16, {}, {})), false},
      {"BitFieldsMasksOnly", PackedBitmap(Dib(16384, 21845, 16, masks, {}, BI_BITFIELDS)), false},
      {"ThirtyTwoBitsHeaderOnly", PackedBitmap(Dib(16384, 21845, 32, {}, {})), false},
      {"TwentyFourBitFileOf54Bytes", file24, true},
  };
  ASSERT_EQ(file24.size(), 54u);
  const long idle = PeakMegabytesOf([] { return true; });
  ASSERT_GE(idle, 0);
  for (const TClaim& claim : claims) {
    bool refused = false;
    const long peak = PeakMegabytesOf(
        [&] {
          const std::vector<uint8_t> exact(claim.Input.begin(), claim.Input.end());
          try {
            if (claim.IsFile) {
              DecodeBmpFile(exact.data(), exact.size());
            } else {
              DecodePackedBitmap(exact.data(), exact.size());
            }
          } catch (const EInvalidGraphic&) {
            return true;
          }
          return false;
        },
        &refused);
    EXPECT_TRUE(refused) << claim.Name;
    EXPECT_LT(peak, idle + 64) << claim.Name << ": MiB held before the refusal";
  }
}

// Decoding into rows of the caller's: the same pixels as a whole decode, and a
// buffer too small for the result is refused.
TEST(BmpDecoder, DecodesIntoTheCallersRows) {
  const Bytes packed = PackedBitmap(
      Dib(3, 2, 16, {}, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0}));
  const TBitmapDecoder decoder = TBitmapDecoder::ForPackedBitmap(packed.data(), packed.size());
  ASSERT_EQ(decoder.Header().biBitCount, 24);
  ASSERT_EQ(decoder.Header().biSizeImage, 24u);
  std::vector<uint8_t> rows(decoder.Header().biSizeImage, 0);
  decoder.DecodeInto(rows.data(), rows.size());
  EXPECT_EQ(rows, DecodePackedBitmap(packed.data(), packed.size()).Bits);
  // Bottom row, first pixel: pure red in 5-5-5 becomes blue 0, green 0, red 255.
  EXPECT_EQ(Bytes(rows.begin(), rows.begin() + 3), (Bytes{0, 0, 255}));
  EXPECT_THROW(decoder.DecodeInto(rows.data(), rows.size() - 1), EInvalidGraphic);
}
