// PNG files of PIL and ImageMagick, of every colour type and bit depth,
// interlaced or not, turned into image XObjects: pdfimages reports the
// colour space and depth of the file, the page renders like the file without
// its alpha channel, qpdf accepts it.
#include <gtest/gtest.h>

#include "pdf/uPDFPNG.h"
#include "tests/pdf/image_input_support.h"

using namespace image_input_test;

namespace {

// One fixture: its file, the colour name and depth that pdfimages must list for it, and the
// rendering tolerance in percent.
struct TPngCase {
  std::string name;
  std::string file;
  std::string color;  // as pdfimages -list names it
  int bits;
  int fuzzPercent;  // 16-bit samples are rendered through 8 bits
};

// Lets googletest name a failing parameter by its case name instead of dumping the structure's
// bytes.
void PrintTo(const TPngCase& c, std::ostream* out) { *out << c.name; }

class PngFiles : public testing::TestWithParam<TPngCase> {};

// Every fixture is 61 by 47 pixels. The reference is the file as convert writes it with its alpha
// channel switched off. The page rendering must differ from it in no pixel beyond the case's fuzz
// percentage.
TEST_P(PngFiles, RenderLikeTheFileWithoutAlpha) {
  const TPngCase& c = GetParam();
  TempFolder folder;
  TImagePDF pdf;
  ASSERT_TRUE(pdf.Load(Fixture(c.file)));
  EXPECT_EQ(pdf.Image->ImageType, itPNG);
  EXPECT_EQ(pdf.Image->Width, 61);
  EXPECT_EQ(pdf.Image->Height, 47);
  // The saved file must pass qpdf before its image is listed and rendered.
  const std::string pdfPath = folder / "image.pdf";
  pdf.Save(pdfPath);
  ExpectQpdfCheck(pdfPath);

  const std::vector<TListedImage> images = ListImages(pdfPath);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].Encoding, "image");
  EXPECT_EQ(images[0].Color, c.color);
  EXPECT_EQ(images[0].Bits, c.bits);
  EXPECT_EQ(images[0].Width, 61);
  EXPECT_EQ(images[0].Height, 47);

  const std::string reference = folder / "reference.png";
  RunTool("convert " + FixturePath(c.file) + " -alpha off " + reference);
  EXPECT_EQ(RenderedDifference(pdfPath, reference, folder, c.fuzzPercent), 0);
}

// Files with an alpha channel list only the colour space of their colour samples, gray or rgb.
// Palette files list index at their own depth. Only the 16-bit files are allowed 1 percent.
INSTANTIATE_TEST_SUITE_P(
    Files, PngFiles,
    testing::Values(TPngCase{"Grey1", "png_grey1.png", "gray", 1, 0},
                    TPngCase{"Grey2", "png_grey2.png", "gray", 2, 0},
                    TPngCase{"Grey4", "png_grey4.png", "gray", 4, 0},
                    TPngCase{"Grey8", "png_grey8.png", "gray", 8, 0},
                    TPngCase{"Grey16", "png_grey16.png", "gray", 16, 1},
                    TPngCase{"GreyAlpha8", "png_greyalpha8.png", "gray", 8, 0},
                    TPngCase{"GreyAlpha16", "png_greyalpha16.png", "gray", 16, 1},
                    TPngCase{"Rgb8", "png_rgb8.png", "rgb", 8, 0},
                    TPngCase{"Rgb16", "png_rgb16.png", "rgb", 16, 1},
                    TPngCase{"Rgba8", "png_rgba8.png", "rgb", 8, 0},
                    TPngCase{"Rgba16", "png_rgba16.png", "rgb", 16, 1},
                    TPngCase{"Palette1", "png_palette1.png", "index", 1, 0},
                    TPngCase{"Palette2", "png_palette2.png", "index", 2, 0},
                    TPngCase{"Palette4", "png_palette4.png", "index", 4, 0},
                    TPngCase{"Palette8", "png_palette8.png", "index", 8, 0},
                    TPngCase{"InterlacedGrey1", "png_grey1_interlaced.png", "gray", 1, 0},
                    TPngCase{"InterlacedGrey4", "png_grey4_interlaced.png", "gray", 4, 0},
                    TPngCase{"InterlacedGrey8", "png_grey8_interlaced.png", "gray", 8, 0},
                    TPngCase{"InterlacedRgb8", "png_rgb8_interlaced.png", "rgb", 8, 0},
                    TPngCase{"InterlacedRgb16", "png_rgb16_interlaced.png", "rgb", 16, 1},
                    TPngCase{"InterlacedRgba8", "png_rgba8_interlaced.png", "rgb", 8, 0},
                    TPngCase{"InterlacedPalette8", "png_palette8_interlaced.png", "index", 8, 0}),
    CaseName<TPngCase>);

}  // namespace
