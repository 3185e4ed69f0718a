// The JPEG writer, read back by djpeg (libjpeg's own decoder program): frame
// layout, JFIF density, progression, pixels; failures of libjpeg and of the
// stream.
#include "imaging/EnJpgGr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "tests/imaging/writers_test_support.h"

using namespace writers_test;

namespace {

// What djpeg says about a file and the pixels it decodes.
struct TDecodedJpeg {
  std::string Report;
  TPnmImage Image;
};

TDecodedJpeg Decode(const std::vector<uint8_t>& jpeg) {
  const auto folder = TestFolder();
  WriteFile(folder / "page.jpg", jpeg);
  TDecodedJpeg decoded;
  decoded.Report = RunTool("/usr/bin/djpeg -verbose -verbose -pnm -outfile " +
                           (folder / "page.pnm").string() + " " + (folder / "page.jpg").string());
  decoded.Image = ReadPnm(folder / "page.pnm");
  return decoded;
}

std::vector<uint8_t> Save(TJpegGraphic& image) {
  TMemoryStream stream;
  image.SaveToStream(stream);
  return Bytes(stream);
}

// Top half pure red, bottom half pure blue: the channel order and the row
// order both show in the first and the last pixel.
std::unique_ptr<TJpegGraphic> RedOverBlue(int32_t width, int32_t height) {
  auto image = std::make_unique<TJpegGraphic>();
  image->NewImage(width, height, cfTrueColor, nullptr, 200, 300);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x)
      image->SetPixelColor(x, y, y < height / 2 ? 0xFF0000 : 0xFF);
  }
  return image;
}

// An image of the format whose pixels were freed again (the format stays).
std::unique_ptr<TJpegGraphic> Freed(TColorFormat format) {
  auto image = MakeImage<TJpegGraphic>(8, 8, format);
  image->FreeImage();
  return image;
}

// The image as a binary PGM (256 greys) or PPM (true colour), top row first.
void WritePnm(const std::filesystem::path& path, const TDibGraphic& image) {
  const bool grey = image.ColorFormat() == cf256Grays;
  std::string file = (grey ? "P5\n" : "P6\n") + std::to_string(image.GetWidth()) + " " +
                     std::to_string(image.GetHeight()) + "\n255\n";
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    for (int32_t x = 0; x < image.GetWidth(); ++x) {
      const uint32_t colour = image.GetPixelColor(x, y);
      if (grey) {
        file += static_cast<char>(colour & 0xFF);
      } else {
        file += {static_cast<char>(colour >> 16), static_cast<char>(colour >> 8),
                 static_cast<char>(colour)};
      }
    }
  }
  WriteFile(path, {file.begin(), file.end()});
}

struct TCjpegCase {
  TColorFormat Format;
  uint8_t Quality;
  bool Progressive;
  bool OptimizeCoding;
  std::string Switches;
};

class JpegLikeCjpeg : public ::testing::TestWithParam<TCjpegCase> {};

// The same library with the same settings: the files are equal byte for byte
// but for the JFIF density, which cjpeg leaves at 1:1 without a unit.
TEST_P(JpegLikeCjpeg, SameBytesAsCjpegButTheDensity) {
  const TCjpegCase& c = GetParam();
  auto image = MakeImage<TJpegGraphic>(45, 31, c.Format, 200, 300);
  image->Quality = c.Quality;
  image->Progressive = c.Progressive;
  image->OptimizeCoding = c.OptimizeCoding;
  std::vector<uint8_t> ours = Save(*image);
  const auto folder = TestFolder();
  WritePnm(folder / "page.pnm", *image);
  RunTool("/usr/bin/cjpeg -baseline " + c.Switches + " -outfile " +
          (folder / "cjpeg.jpg").string() + " " + (folder / "page.pnm").string());
  std::vector<uint8_t> theirs = ReadFile(folder / "cjpeg.jpg");
  ASSERT_EQ(ours.size(), theirs.size());
  ASSERT_GT(ours.size(), 18u);
  // APP0 after SOI: length, "JFIF\0", version, then unit and densities at 13..17.
  const std::vector<uint8_t> density(ours.begin() + 13, ours.begin() + 18);
  EXPECT_EQ(density, (std::vector<uint8_t>{1, 0, 200, 1, 44}));
  std::copy(theirs.begin() + 13, theirs.begin() + 18, ours.begin() + 13);
  EXPECT_TRUE(ours == theirs);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, JpegLikeCjpeg,
    ::testing::Values(TCjpegCase{cfTrueColor, 80, false, false, "-quality 80"},
                      TCjpegCase{cfTrueColor, 85, false, false, "-quality 85"},
                      TCjpegCase{cfTrueColor, 10, false, false, "-quality 10"},
                      TCjpegCase{cf256Grays, 90, false, false, "-quality 90"},
                      TCjpegCase{cfTrueColor, 75, true, false, "-quality 75 -progressive"},
                      TCjpegCase{cf256Grays, 60, false, true, "-quality 60 -optimize"}));

TEST(JpegWriter, TrueColourIsThreeComponentsRedFirstTopRowFirst) {
  auto image = RedOverBlue(48, 32);
  const TDecodedJpeg decoded = Decode(Save(*image));
  EXPECT_NE(decoded.Report.find("Start Of Frame 0xc0: width=48, height=32, components=3"),
            std::string::npos)
      << decoded.Report;
  ASSERT_EQ(decoded.Image.Channels, 3);
  const uint8_t* first = decoded.Image.Pixel(0, 0);
  EXPECT_GT(first[0], 240);
  EXPECT_LT(first[2], 15);
  const uint8_t* last = decoded.Image.Pixel(47, 31);
  EXPECT_LT(last[0], 15);
  EXPECT_GT(last[2], 240);
}

TEST(JpegWriter, GreyIsOneComponent) {
  auto image = MakeImage<TJpegGraphic>(20, 10, cf256Grays);
  const TDecodedJpeg decoded = Decode(Save(*image));
  EXPECT_NE(decoded.Report.find("components=1"), std::string::npos) << decoded.Report;
  ASSERT_EQ(decoded.Image.Channels, 1);
  ASSERT_EQ(decoded.Image.Width, 20);
  ASSERT_EQ(decoded.Image.Height, 10);
}

TEST(JpegWriter, PixelsComeBackCloseToTheImage) {
  // A smooth picture, so that quality 95 keeps every sample near its value.
  auto image = std::make_unique<TJpegGraphic>();
  image->NewImage(64, 40, cfTrueColor, nullptr, 0, 0);
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      image->SetPixelColor(x, y, static_cast<uint32_t>(x * 4) << 16 | (y * 6) << 8 | (255 - x * 2));
    }
  }
  image->Quality = 95;
  const TDecodedJpeg decoded = Decode(Save(*image));
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      const uint32_t colour = image->GetPixelColor(x, y);
      const uint8_t* rgb = decoded.Image.Pixel(x, y);
      ASSERT_NEAR(rgb[0], colour >> 16 & 0xFF, 12) << x << "," << y;
      ASSERT_NEAR(rgb[1], colour >> 8 & 0xFF, 12) << x << "," << y;
      ASSERT_NEAR(rgb[2], colour & 0xFF, 12) << x << "," << y;
    }
  }
}

TEST(JpegWriter, DensityIsTheResolutionInDotsPerInch) {
  auto image = MakeImage<TJpegGraphic>(8, 8, cfTrueColor, 200, 300);
  const TDecodedJpeg decoded = Decode(Save(*image));
  EXPECT_NE(decoded.Report.find("JFIF APP0 marker: version 1.01, density 200x300  1"),
            std::string::npos)
      << decoded.Report;
}

TEST(JpegWriter, QualityIs80UnlessSet) {
  auto image = MakeImage<TJpegGraphic>(40, 24, cfTrueColor);
  EXPECT_EQ(image->Quality, 80);
  const std::vector<uint8_t> byDefault = Save(*image);
  image->Quality = 80;
  EXPECT_EQ(Save(*image), byDefault);
  image->Quality = 30;
  EXPECT_LT(Save(*image).size(), byDefault.size());
}

TEST(JpegWriter, ProgressiveWritesProgressiveScans) {
  auto image = MakeImage<TJpegGraphic>(40, 24, cfTrueColor);
  EXPECT_FALSE(image->Progressive);
  image->Progressive = true;
  const TDecodedJpeg decoded = Decode(Save(*image));
  EXPECT_NE(decoded.Report.find("Start Of Frame 0xc2"), std::string::npos) << decoded.Report;
}

TEST(JpegWriter, OptimizeCodingChangesOnlyTheHuffmanTables) {
  auto image = MakeImage<TJpegGraphic>(40, 24, cfTrueColor);
  EXPECT_FALSE(image->OptimizeCoding);
  const std::vector<uint8_t> plain = Save(*image);
  image->OptimizeCoding = true;
  const std::vector<uint8_t> optimized = Save(*image);
  EXPECT_NE(plain, optimized);
  EXPECT_LT(optimized.size(), plain.size());
  EXPECT_EQ(Decode(plain).Image.Samples, Decode(optimized).Image.Samples);
}

TEST(JpegWriter, OtherFormatsRaiseBeforeWritingAByte) {
  for (TColorFormat format : {cfBlackWhite, cf16Grays, cf16Colors, cf256Colors}) {
    auto image = MakeImage<TJpegGraphic>(8, 8, format);
    TProgressLog log;
    image->OnProgress = log.Handler();
    TMemoryStream stream;
    try {
      image->SaveToStream(stream);
      ADD_FAILURE() << "format " << int{format} << " was written";
    } catch (const EJpegError& error) {
      EXPECT_EQ(error.Message, "JPEG image must be gray scale or true color");
    }
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(log.Percents, std::vector<int>{0});
  }
}

// An image without pixels is reported as empty whatever format it was left
// with: a freed page keeps its format, a page never filled has format 0.
TEST(JpegWriter, EmptyImageRaisesLibjpegsEmptyImage) {
  struct TCase {
    const char* Name;
    std::function<std::unique_ptr<TJpegGraphic>()> Make;
  };
  const TCase cases[] = {
      {"never filled", [] { return std::make_unique<TJpegGraphic>(); }},
      {"freed true colour", [] { return Freed(cfTrueColor); }},
      {"freed 256 greys", [] { return Freed(cf256Grays); }},
      {"freed black and white", [] { return Freed(cfBlackWhite); }},
      {"freed 256 colours", [] { return Freed(cf256Colors); }},
  };
  for (const TCase& test : cases) {
    auto image = test.Make();
    TProgressLog log;
    image->OnProgress = log.Handler();
    TMemoryStream stream;
    try {
      image->SaveToStream(stream);
      ADD_FAILURE() << test.Name << ": an empty image was written";
    } catch (const EJpegError& error) {
      EXPECT_EQ(error.Message, "Empty JPEG image (DNL not supported)") << test.Name;
    }
    EXPECT_EQ(stream.Size(), 0) << test.Name;
    EXPECT_EQ(log.Percents, std::vector<int>{0}) << test.Name;
  }
}

// The glue on its own: libjpeg's first warning is as fatal as its errors, and
// either leaves a compressor that is only destroyed.
TEST(JpegCompressor, WarningsAndMisuseRaiseLibjpegsText) {
  const uint8_t row[3] = {1, 2, 3};
  TJpegSettings settings;
  settings.Width = 1;
  settings.Height = 1;
  {
    TMemoryStream stream;
    TJpegCompressor compressor(stream);
    compressor.Start(settings);
    compressor.WriteRow(row);
    try {
      compressor.WriteRow(row);
      ADD_FAILURE() << "a second row of a one-row image was taken";
    } catch (const EJpegError& error) {
      EXPECT_EQ(error.Message, "Application transferred too many scanlines");
    }
  }
  {
    TMemoryStream stream;
    TJpegCompressor compressor(stream);
    try {
      compressor.WriteRow(row);
      ADD_FAILURE() << "a row was taken before the start";
    } catch (const EJpegError& error) {
      EXPECT_EQ(error.Message, "Improper call to JPEG library in state 100");
    }
    EXPECT_EQ(stream.Size(), 0);
  }
}

// The stream's own error comes out of the middle of libjpeg's compression;
// under the sanitizers nothing of libjpeg's or ours may stay allocated.
TEST(JpegWriter, StreamThatRefusesBytesRaisesItsWriteError) {
  auto image = MakeImage<TJpegGraphic>(300, 200, cfTrueColor);
  TProgressLog success;
  image->OnProgress = success.Handler();
  const size_t whole = [&] {
    TMemoryStream stream;
    image->SaveToStream(stream);
    return static_cast<size_t>(stream.Size());
  }();
  ASSERT_GT(whole, 3 * 4096u);
  for (int64_t capacity :
       {int64_t{0}, int64_t{100}, int64_t{4096}, int64_t{5000}, static_cast<int64_t>(whole) - 1}) {
    TProgressLog log;
    image->OnProgress = log.Handler();
    TRefusingStream stream(capacity);
    EXPECT_THROW(image->SaveToStream(stream), EWriteError) << "capacity " << capacity;
    ExpectUnfinished(log, success);
    // What went out before the refusal stays in the stream.
    EXPECT_EQ(stream.Size(), capacity);
  }
}

TEST(JpegWriter, OneRowReportsZeroAndHundredOnly) {
  auto image = MakeImage<TJpegGraphic>(5, 1, cf256Grays);
  TProgressLog log;
  image->OnProgress = log.Handler();
  Save(*image);
  EXPECT_EQ(log.Percents, (std::vector<int>{0, 100}));
}

TEST(JpegWriter, ReportsEveryRowChange) {
  auto image = MakeImage<TJpegGraphic>(5, 3, cf256Grays);
  TProgressLog log;
  image->OnProgress = log.Handler();
  Save(*image);
  EXPECT_EQ(log.Percents, (std::vector<int>{0, 50, 100, 100}));
}

TEST(JpegWriter, RegisteredForJpgAndJpeg) {
  for (const char* extension : {"JPG", "JPEG"}) {
    const TDibGraphicClass graphicClass = TDibGraphic::FileFormatClass(extension);
    ASSERT_NE(graphicClass, nullptr) << extension;
    EXPECT_EQ(graphicClass()->ClassName(), "TJpegGraphic");
  }
}

}  // namespace
