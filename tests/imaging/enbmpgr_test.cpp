// The BMP writer: the file layout byte by byte, and the pixels as ImageMagick
// (a decoder none of us wrote) reads them back.
#include "imaging/EnBmpGr.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/imaging/writers_test_support.h"

using namespace writers_test;

namespace {

// Reads count bytes from offset as an unsigned little-endian number. The loop starts at the last
// byte and shifts each earlier byte in below it, so the bytes 0x36, 0x00, 0x00, 0x00 give 54. A
// count above 4 would overflow the 32-bit result.
uint32_t LittleEndian(const std::vector<uint8_t>& bytes, size_t offset, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[offset + i];
  return value;
}

// PaletteBytes is 4 bytes per colour-table entry, and 0 for true colour. ImageBytes is the padded
// row stride times the height, as derived in the comment above the instantiation.
struct TBmpCase {
  TColorFormat Format;
  int32_t Width;
  int32_t Height;
  uint32_t PaletteBytes;
  uint32_t ImageBytes;
};

class BmpLayout : public ::testing::TestWithParam<TBmpCase> {};

TEST_P(BmpLayout, FileIsHeaderInfoPaletteAndRowsAsHeld) {
  const TBmpCase& c = GetParam();
  auto image = MakeImage<TBitmapGraphic>(c.Width, c.Height, c.Format);
  TMemoryStream stream;
  image->SaveToStream(stream);
  const std::vector<uint8_t> file = Bytes(stream);

  // The pixels follow the 14-byte file header and the 40-byte info header, and then the colour
  // table. For 256 colours they start at 54 + 1024 = 1078.
  const uint32_t pixelOffset = 54 + c.PaletteBytes;
  ASSERT_EQ(file.size(), pixelOffset + c.ImageBytes);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  // Offset 2 must hold the size of the whole file, and it is checked against the bytes actually
  // written.
  EXPECT_EQ(LittleEndian(file, 2, 4), file.size());
  EXPECT_EQ(LittleEndian(file, 6, 4), 0u);  // both reserved words
  EXPECT_EQ(LittleEndian(file, 10, 4), pixelOffset);

  const BITMAPINFO& info = image->GetBitmapInfo();
  // The 40 bytes after the file header must be the image's own header unchanged. So the fields
  // read at offsets 34, 38, 42 and 46 are that header's biSizeImage, biXPelsPerMeter,
  // biYPelsPerMeter and biClrUsed.
  EXPECT_EQ(0, std::memcmp(&file[14], &info.bmiHeader, 40));
  EXPECT_EQ(LittleEndian(file, 14, 4), 40u);
  EXPECT_EQ(LittleEndian(file, 34, 4), c.ImageBytes);  // biSizeImage
  EXPECT_EQ(LittleEndian(file, 38, 4), 7874u);         // 200 dpi
  EXPECT_EQ(LittleEndian(file, 42, 4), 11811u);        // 300 dpi
  // biClrUsed counts entries of 4 bytes each, so 1024 table bytes give 256 and true colour gives
  // 0.
  EXPECT_EQ(LittleEndian(file, 46, 4), c.PaletteBytes / 4);
  EXPECT_EQ(0, std::memcmp(&file[54], info.bmiColors, c.PaletteBytes));
  // The rows go out exactly as the buffer holds them: bottom row first, padding bytes included.
  EXPECT_EQ(0, std::memcmp(&file[pixelOffset], image->GetBits(), c.ImageBytes));
}

TEST_P(BmpLayout, ImageMagickReadsThePixelsOfTheImage) {
  const TBmpCase& c = GetParam();
  auto image = MakeImage<TBitmapGraphic>(c.Width, c.Height, c.Format);
  const auto folder = TestFolder();
  // The saved file is converted to an 8-bit-per-channel PPM by a separate decoder, and every pixel
  // is then compared with GetPixelColor.
  image->SaveToFile((folder / "page.bmp").string());
  RunTool("/usr/bin/convert-im6.q16 " + (folder / "page.bmp").string() + " -depth 8 " +
          (folder / "page.ppm").string());
  const TPnmImage decoded = ReadPnm(folder / "page.ppm");
  ASSERT_EQ(decoded.Width, c.Width);
  ASSERT_EQ(decoded.Height, c.Height);
  for (int32_t y = 0; y < c.Height; ++y) {
    for (int32_t x = 0; x < c.Width; ++x) {
      const uint32_t colour = image->GetPixelColor(x, y);
      // A three-channel PPM gives red, green and blue bytes. Otherwise the single grey value is
      // copied into all three channels by multiplying it by 0x010101, so 0x80 becomes 0x808080.
      const uint8_t* rgb = decoded.Channels == 3 ? decoded.Pixel(x, y) : nullptr;
      const uint32_t read = rgb ? (uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2])
                                : 0x010101u * decoded.Pixel(x, y)[0];
      ASSERT_EQ(read, colour) << "pixel " << x << "," << y;
    }
  }
}

// Row strides: 1 bit x 5 -> 4, 1 bit x 33 -> 8, 4 bits x 5 -> 4, 8 bits x 5 -> 8,
// 24 bits x 5 -> 16 (15 bytes rounded up), 24 bits x 4 -> 12.
INSTANTIATE_TEST_SUITE_P(
    EveryFormat, BmpLayout,
    ::testing::Values(TBmpCase{cfBlackWhite, 5, 3, 8, 12}, TBmpCase{cfBlackWhite, 33, 2, 8, 16},
                      TBmpCase{cf16Grays, 5, 3, 64, 12}, TBmpCase{cf256Grays, 5, 3, 1024, 24},
                      TBmpCase{cf16Colors, 5, 3, 64, 12}, TBmpCase{cf256Colors, 5, 3, 1024, 24},
                      TBmpCase{cfTrueColor, 5, 2, 0, 32}, TBmpCase{cfTrueColor, 4, 3, 0, 36}));

// One save of a small true-colour image reports exactly 0, 5, 10 and 100 percent, in that order.
TEST(BmpWriter, ReportsProgressAtTheFourSteps) {
  auto image = MakeImage<TBitmapGraphic>(3, 3, cfTrueColor);
  TProgressLog log;
  image->OnProgress = log.Handler();
  TMemoryStream stream;
  image->SaveToStream(stream);
  EXPECT_EQ(log.Percents, (std::vector<int>{0, 5, 10, 100}));
}

TEST(BmpWriter, WritesAtTheStreamPosition) {
  // The 2 x 2 black-and-white file is 62 bytes of headers and two-entry table plus two rows padded
  // to 4 bytes. It must follow the 4 bytes already in the stream, so "BM" appears at offset 4.
  auto image = MakeImage<TBitmapGraphic>(2, 2, cfBlackWhite);
  TMemoryStream stream;
  stream.WriteBuffer("head", 4);
  image->SaveToStream(stream);
  const std::vector<uint8_t> file = Bytes(stream);
  ASSERT_EQ(file.size(), 4u + 62 + 8);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), std::string("headBM"));
}

// A short write would leave a cut-off page file behind a successful save.
TEST(BmpWriter, StreamThatRefusesBytesRaisesItsWriteError) {
  // At 40 x 10 in 256 colours the file is 54 + 1024 + 400 bytes. The capacities cut it at these
  // points: before anything, inside the file header, right after the info header, inside the
  // palette, right after the palette, and inside the rows.
  auto image = MakeImage<TBitmapGraphic>(40, 10, cf256Colors);
  for (int64_t capacity : {0, 13, 54, 60, 1078, 1400}) {
    TProgressLog log;
    image->OnProgress = log.Handler();
    TRefusingStream stream(capacity);
    EXPECT_THROW(image->SaveToStream(stream), EWriteError) << "capacity " << capacity;
    // A save that throws must never report 100 percent, the step that marks a finished file.
    EXPECT_EQ(std::count(log.Percents.begin(), log.Percents.end(), 100), 0) << capacity;
  }
}

}  // namespace

// An image without pixels is refused as the JPEG writer refuses it: no file
// of headers alone that reads as no image, and no progress past the start.
TEST(BmpWriter, AnEmptyImageIsRefusedAndNothingIsWritten) {
  // Both kinds of empty image are tried: one freshly made, and one that held 4 x 4 pixels until
  // FreeImage. The fresh one also has FreeImage called on it while already empty.
  for (const bool wasFull : {false, true}) {
    auto image = MakeImage<TBitmapGraphic>(4, 4, cfTrueColor);
    if (!wasFull) image = std::make_unique<TBitmapGraphic>();
    image->FreeImage();
    TProgressLog log;
    image->OnProgress = log.Handler();
    TMemoryStream stream;
    try {
      image->SaveToStream(stream);
      ADD_FAILURE() << "an empty image was written";
    } catch (const EZaroraroError& error) {
      EXPECT_EQ(error.Message, "Empty BMP image");
    }
    // Not even the file header may reach the stream before the refusal.
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(log.Percents, std::vector<int>{0});
  }
}
