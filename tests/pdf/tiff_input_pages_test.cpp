// TIFF pages of other programs (tiffcp, ImageMagick) turned into image
// XObjects: pdfimages reports the expected encoding and size, pdftoppm renders
// the same pixels as ImageMagick reads from the TIFF, qpdf accepts the file.
#include <gtest/gtest.h>

#include "pdf/uPDFTIFF.h"
#include "tests/pdf/image_input_support.h"

using namespace image_input_test;

namespace {

// The index is the page within the file, counted from 1. encoding, color and bits are what
// pdfimages lists for each image. stripHeights holds one height per listed image.
struct TPageCase {
  std::string name;
  std::string file;
  int32_t index;
  std::string encoding;  // as pdfimages -list names it
  std::string color;
  int bits;
  std::vector<int> stripHeights;  // one per listed image
};

// Lets gtest print a case by its name instead of dumping the file's bytes.
void PrintTo(const TPageCase& c, std::ostream* out) { *out << c.name; }

class TiffPages : public testing::TestWithParam<TPageCase> {};

TEST_P(TiffPages, RenderLikeTheSourcePage) {
  const TPageCase& c = GetParam();
  TempFolder folder;
  TImagePDF pdf;
  // Load takes the fixture's bytes and the page index, and must succeed before the image fields
  // can be checked.
  ASSERT_TRUE(pdf.Load(Fixture(c.file), c.index));
  EXPECT_EQ(pdf.Image->ImageType, itTIFF);
  EXPECT_EQ(pdf.Image->ResolutionUnit, 2);
  const std::string pdfPath = folder / "page.pdf";
  pdf.Save(pdfPath);
  ExpectQpdfCheck(pdfPath);

  const std::vector<TListedImage> images = ListImages(pdfPath);
  // A CCITT page with several strips lists one image per strip: tiff_g4_strips.tif gives five of
  // 30 rows, adding up to 150. The other strip cases expect a single image of the full 47 rows.
  ASSERT_EQ(images.size(), c.stripHeights.size());
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(images[i].Encoding, c.encoding);
    EXPECT_EQ(images[i].Color, c.color);
    EXPECT_EQ(images[i].Bits, c.bits);
    // Every listed image keeps the page's full width; only the height is split by strips.
    EXPECT_EQ(images[i].Width, pdf.Image->Width);
    EXPECT_EQ(images[i].Height, c.stripHeights[i]);
  }

  const std::string reference = folder / "reference.png";
  // convert's page suffix counts from 0, so the 1-based index is lowered by one.
  RunTool("convert " + FixturePath(c.file) + "[" + std::to_string(c.index - 1) + "] " + reference);
  // RenderedDifference must report no differing pixels between the PDF rendering and ImageMagick's
  // reading of the page.
  EXPECT_EQ(RenderedDifference(pdfPath, reference, folder), 0);
}

// 150 rows is the height of the bilevel fixtures, and 47 rows that of the 61×47 colour and grey
// fixtures.
const std::vector<int> whole = {150};
const std::vector<int> rgbWhole = {47};

INSTANTIATE_TEST_SUITE_P(
    Files, TiffPages,
    testing::Values(
        TPageCase{"G4", "tiff_g4.tif", 1, "ccitt", "gray", 1, whole},
        TPageCase{"G4BigEndian", "tiff_g4_be.tif", 1, "ccitt", "gray", 1, whole},
        TPageCase{"G4FillOrder2", "tiff_g4_lsb2msb.tif", 1, "ccitt", "gray", 1, whole},
        TPageCase{"G4Strips", "tiff_g4_strips.tif", 1, "ccitt", "gray", 1, {30, 30, 30, 30, 30}},
        TPageCase{"G3", "tiff_g3.tif", 1, "ccitt", "gray", 1, whole},
        TPageCase{"G3TwoDimensional", "tiff_g3_2d.tif", 1, "ccitt", "gray", 1, whole},
        TPageCase{"G3TwoDimensionalBigEndianStrips",
                  "tiff_g3_2d_be_strips.tif",
                  1,
                  "ccitt",
                  "gray",
                  1,
                  {75, 75}},
        TPageCase{"G4SecondPage", "tiff_g4_pages.tif", 2, "ccitt", "gray", 1, whole},
        TPageCase{"G4ThirdPage", "tiff_g4_pages.tif", 3, "ccitt", "gray", 1, whole},
        TPageCase{"MagickSecondPage", "tiff_g4_magick_pages.tif", 2, "ccitt", "gray", 1, whole},
        TPageCase{"MagickMinIsBlack", "tiff_g4_minblack.tif", 1, "ccitt", "gray", 1, whole},
        TPageCase{"MagickMinIsWhite", "tiff_g4_minwhite.tif", 1, "ccitt", "gray", 1, whole},
        TPageCase{"BlackAndWhiteUncompressed", "tiff_bw_none.tif", 1, "image", "gray", 1, whole},
        TPageCase{"RgbLzwDifferencing", "tiff_rgb_lzw2.tif", 1, "image", "rgb", 8, rgbWhole},
        TPageCase{"RgbLzw", "tiff_rgb_lzw.tif", 1, "image", "rgb", 8, rgbWhole},
        TPageCase{"RgbLzwBigEndianStrips", "tiff_rgb_lzw2_be_strips.tif", 1, "image", "rgb", 8,
                  rgbWhole},
        TPageCase{"GreyLzwDifferencing", "tiff_grey_lzw2.tif", 1, "image", "gray", 8, rgbWhole},
        TPageCase{"RgbPackBits", "tiff_rgb_packbits.tif", 1, "image", "rgb", 8, rgbWhole},
        TPageCase{"GreyPackBitsStrips", "tiff_grey_packbits.tif", 1, "image", "gray", 8, rgbWhole},
        TPageCase{"RgbUncompressedStrips", "tiff_rgb_none.tif", 1, "image", "rgb", 8, rgbWhole},
        TPageCase{"GreyUncompressedBigEndian", "tiff_grey_none_be.tif", 1, "image", "gray", 8,
                  rgbWhole},
        TPageCase{"PaletteLzw", "tiff_palette8_lzw.tif", 1, "image", "rgb", 8, rgbWhole},
        TPageCase{"Palette4BitsLzw", "tiff_palette4_lzw.tif", 1, "image", "rgb", 8, rgbWhole},
        TPageCase{"PalettePackBits", "tiff_palette8_packbits.tif", 1, "image", "index", 8,
                  rgbWhole},
        TPageCase{"Grey4BitsUncompressed", "tiff_grey4_none.tif", 1, "image", "rgb", 8, rgbWhole},
        TPageCase{"GreyMinIsWhiteLzw", "tiff_grey_minwhite_lzw.tif", 1, "image", "gray", 8,
                  rgbWhole}),
    CaseName<TPageCase>);

// The index is clamped to the pages there are.
TEST(TiffPagesIndex, OutsideThePagesGivesTheFirstOrTheLast) {
  struct {
    int32_t index;
    int32_t expectedPage;
  } cases[] = {{0, 1}, {-4, 1}, {1, 1}, {3, 3}, {9, 3}};
  const std::string file = Fixture("tiff_g4_pages.tif");
  TPDFTIFF tiff;
  tiff.Parse(file);
  ASSERT_EQ(tiff.PageCount, 3);
  for (const auto& c : cases) {
    TImagePDF pdf;
    ASSERT_TRUE(pdf.Load(file, c.index));
    // The last object must be the image stream. Its raw data must equal the first strip of the
    // expected page, so the Group 4 bytes are copied without decoding.
    const std::string data = dynamic_cast<TPDFStream*>(pdf.Objects.back())->RawData();
    EXPECT_EQ(data, tiff.PageRecords[c.expectedPage - 1].Strips[0]) << c.index;
  }
}

}  // namespace
