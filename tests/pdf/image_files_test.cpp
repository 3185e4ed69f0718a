// Image XObjects from JPEG and BMP files, placed on pages and read back by
// pdfimages and pdftoppm: JPEG data comes back byte for byte, BMP pixels as
// they were.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFPainter.h"
#include "pdf/uPDFStructure.h"
#include "tests/imaging/writers_test_support.h"
#include "tests/platform/TestSupport.h"

namespace {

using writers_test::ReadPnm;
using writers_test::RunTool;
using writers_test::TPnmImage;

// A colour picture with every channel changing from pixel to pixel.
void WriteSourcePicture(const std::string& path, int width, int height) {
  std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      ppm += static_cast<char>((x * 37 + y * 11) & 0xFF);
      ppm += static_cast<char>((x * 5 + y * 53) & 0xFF);
      ppm += static_cast<char>((x * 71 + y * 29 + 100) & 0xFF);
    }
  }
  WriteTextFile(path, ppm);
}

// A BMP file with an 8-bit or 1-bit palette, rows bottom-up as the format
// has them; pixels(x, y) gives the index of the pixel at column x, row y
// from the top.
template <class Pixels>
std::string BmpWithPalette(int width, int height, int bits,
                           const std::vector<std::array<uint8_t, 3>>& palette, Pixels pixels) {
  const int rowBytes = (width * bits + 31) / 32 * 4;
  const int offset = 14 + 40 + static_cast<int>(palette.size()) * 4;
  std::string file;
  const auto put = [&file](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file += static_cast<char>(value >> (8 * i) & 0xFF);
  };
  file += "BM";
  put(static_cast<uint32_t>(offset + rowBytes * height), 4);
  put(0, 4);
  put(static_cast<uint32_t>(offset), 4);
  for (uint32_t value : {40u, static_cast<uint32_t>(width), static_cast<uint32_t>(height)})
    put(value, 4);
  put(1, 2);
  put(static_cast<uint32_t>(bits), 2);
  for (uint32_t value : {0u, static_cast<uint32_t>(rowBytes * height), 2835u, 2835u,
                         static_cast<uint32_t>(palette.size()), 0u})
    put(value, 4);
  for (const auto& colour : palette) {
    file += static_cast<char>(colour[2]);
    file += static_cast<char>(colour[1]);
    file += static_cast<char>(colour[0]);
    file += '\0';
  }
  for (int y = height - 1; y >= 0; --y) {
    std::string row(static_cast<size_t>(rowBytes), '\0');
    for (int x = 0; x < width; ++x) {
      const int index = pixels(x, y);
      if (bits == 8) row[static_cast<size_t>(x)] = static_cast<char>(index);
      if (bits == 1 && index != 0)
        row[static_cast<size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
    }
    file += row;
  }
  return file;
}

struct TListedImage {
  int Width = 0;
  int Height = 0;
  std::string Color;
  int Bits = 0;
  std::string Encoding;
};

// The first image pdfimages lists.
TListedImage ListedImage(const std::string& pdf) {
  std::istringstream lines(RunTool("pdfimages -list '" + pdf + "'"));
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  std::getline(lines, line);
  std::istringstream fields(line);
  TListedImage image;
  std::string page, num, type, comp;
  fields >> page >> num >> type >> image.Width >> image.Height >> image.Color >> comp >>
      image.Bits >> image.Encoding;
  return image;
}

// A one-page document whose page has the image's pixel size in points and
// the image drawn over all of it; saved to pdf.
TPDFImage* SaveImagePage(TPDFDocument& document, const std::string& imageFile,
                         const std::string& pdf, int32_t compress = 1) {
  document.NewBlankDocument();
  TFileStream stream(imageFile, TFileMode::OpenRead);
  TPDFImage* image = document.AddImage(stream, 1, compress);
  if (image == nullptr) return nullptr;
  TPDFPageTree& tree = *document.PageTree;
  tree.SetPageWidth(image->Width);
  tree.SetPageHeight(image->Height);
  PlaceImage(tree, *image, 1.0, 0, 0, image->Height, image->Width, image->Height, 0, 0, 0);
  document.CompressAllContent();
  EXPECT_TRUE(document.SavePDFFile(pdf));
  const std::string check = RunTool("qpdf --check '" + pdf + "'");
  EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
  RunTool("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage -dPDFSTOPONERROR '" + pdf + "'");
  return image;
}

// ---------------------------------------------------------------------------
// JPEG pass-through

struct TJpegCase {
  std::string name;
  std::string cjpegOptions;
  std::string color;  // as pdfimages lists it
  int components;
};

class JpegFiles : public testing::TestWithParam<TJpegCase> {};

TEST_P(JpegFiles, PassThroughByteForByte) {
  const TJpegCase& c = GetParam();
  TempFolder folder;
  WriteSourcePicture(folder / "source.ppm", 61, 43);
  const std::string jpeg = folder / "page.jpg";
  RunTool("cjpeg " + c.cjpegOptions + " -outfile '" + jpeg + "' '" + (folder / "source.ppm") + "'");
  // The tool's page files say 200 dots per inch in their JFIF segment.
  std::string bytes = ReadTextFile(jpeg);
  ASSERT_EQ(bytes.substr(6, 5), std::string("JFIF\0", 5));
  bytes.replace(13, 5, std::string("\x01\x00\xC8\x00\xC8", 5));
  WriteTextFile(jpeg, bytes);

  TPDFDocument document;
  const std::string pdf = folder / "page.pdf";
  const TPDFImage* image = SaveImagePage(document, jpeg, pdf);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->ImageType, itJPEG);
  EXPECT_EQ(image->XResolution, 200);
  EXPECT_EQ(image->YResolution, 200);
  EXPECT_EQ(image->ResolutionUnit, 2);
  EXPECT_EQ(image->Dictionary->WriteText(),
            "<<\n/Length " + std::to_string(bytes.size()) +
                "\n/Type /XObject\n/Subtype /Image\n/Width 61\n/Height 43\n/ColorSpace " +
                (c.components == 1 ? "/DeviceGray" : "/DeviceRGB") +
                "\n/BitsPerComponent 8\n/Filter /DCTDecode\n>>\n");

  const TListedImage listed = ListedImage(pdf);
  EXPECT_EQ(listed.Width, 61);
  EXPECT_EQ(listed.Height, 43);
  EXPECT_EQ(listed.Color, c.color);
  EXPECT_EQ(listed.Bits, 8);
  EXPECT_EQ(listed.Encoding, "jpeg");
  RunTool("pdfimages -j '" + pdf + "' '" + (folder / "out") + "'");
  EXPECT_EQ(ReadTextFile(folder / "out-000.jpg"), bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, JpegFiles,
                         testing::Values(TJpegCase{"Colour", "", "rgb", 3},
                                         TJpegCase{"Grey", "-grayscale", "gray", 1},
                                         TJpegCase{"Progressive", "-progressive", "rgb", 3},
                                         TJpegCase{"Optimised", "-optimize -restart 1", "rgb", 3}),
                         CaseName<TJpegCase>);

// ---------------------------------------------------------------------------
// BMP files of every depth

struct TBmpCase {
  std::string name;
  // Makes picture.bmp in the folder from source.ppm (ImageMagick), or "" when
  // the test writes the file itself.
  std::string convertOptions;
  int bits;           // biBitCount of the file
  std::string color;  // as pdfimages lists it
  int pdfBits;
};

class BmpFiles : public testing::TestWithParam<TBmpCase> {};

TEST_P(BmpFiles, RenderAsTheirPixels) {
  const TBmpCase& c = GetParam();
  TempFolder folder;
  const std::string bmp = folder / "picture.bmp";
  if (!c.convertOptions.empty()) {
    WriteSourcePicture(folder / "source.ppm", 45, 29);
    RunTool("convert '" + (folder / "source.ppm") + "' " + c.convertOptions + " 'BMP3:" + bmp +
            "'");
  } else if (c.name == "GreyRamp8") {
    std::vector<std::array<uint8_t, 3>> ramp;
    for (int i = 0; i < 256; ++i)
      ramp.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
    WriteTextFile(
        bmp, BmpWithPalette(45, 29, 8, ramp, [](int x, int y) { return (x * 7 + y * 13) & 0xFF; }));
  } else {
    // Entry 0 white: the bits are written as they are, under /Decode [1 0].
    WriteTextFile(bmp, BmpWithPalette(45, 29, 1, {{255, 255, 255}, {0, 0, 0}},
                                      [](int x, int y) { return (x / 3 + y / 2) % 2; }));
  }
  const std::string file = ReadTextFile(bmp);
  ASSERT_GE(file.size(), 30u);
  ASSERT_EQ(static_cast<uint8_t>(file[28]), c.bits) << "ImageMagick chose another depth";

  TPDFDocument document;
  const std::string pdf = folder / "picture.pdf";
  const TPDFImage* image = SaveImagePage(document, bmp, pdf);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->ImageType, itBitmap);
  const TListedImage listed = ListedImage(pdf);
  EXPECT_EQ(listed.Width, 45);
  EXPECT_EQ(listed.Height, 29);
  EXPECT_EQ(listed.Color, c.color);
  EXPECT_EQ(listed.Bits, c.pdfBits);
  EXPECT_EQ(listed.Encoding, "image");

  // What ImageMagick reads from the file against what poppler draws.
  RunTool("convert 'BMP:" + bmp + "' -depth 8 'PPM:" + (folder / "expected.ppm") + "'");
  RunTool("pdftoppm -r 288 -aaVector no -singlefile '" + pdf + "' '" + (folder / "drawn") + "'");
  const TPnmImage expected = ReadPnm(folder / "expected.ppm");
  const TPnmImage drawn = ReadPnm(folder / "drawn.ppm");
  // Four device pixels per image pixel; the middle of each block is compared,
  // away from the blending at pixel edges.
  ASSERT_EQ(drawn.Width, 4 * expected.Width);
  ASSERT_EQ(drawn.Height, 4 * expected.Height);
  int different = 0;
  for (int y = 0; y < expected.Height; ++y) {
    for (int x = 0; x < expected.Width; ++x) {
      for (int channel = 0; channel < 3; ++channel) {
        if (std::abs(drawn.Pixel(4 * x + 2, 4 * y + 2)[channel] - expected.Pixel(x, y)[channel]) >
            2) {
          ++different;
          break;
        }
      }
    }
  }
  EXPECT_EQ(different, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, BmpFiles,
                         testing::Values(TBmpCase{"TrueColour24", "-type TrueColor", 24, "rgb", 8},
                                         TBmpCase{"Palette8", "-colors 200 -type Palette", 8, "rgb",
                                                  8},
                                         TBmpCase{"Palette4", "-colors 12", 4, "rgb", 8},
                                         TBmpCase{"BlackFirst1", "-monochrome", 1, "gray", 1},
                                         TBmpCase{"GreyRamp8", "", 8, "gray", 8},
                                         TBmpCase{"WhiteFirst1", "", 1, "gray", 1}),
                         CaseName<TBmpCase>);

}  // namespace
