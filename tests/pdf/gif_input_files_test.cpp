// GIF files of PIL turned into image XObjects: an RGB image, always
// Flate-compressed, that renders like the file's first frame.
#include <gtest/gtest.h>

#include "pdf/uPDFGIF.h"
#include "pdf/uPDFStructure.h"
#include "tests/pdf/image_input_support.h"

using namespace image_input_test;

namespace {

// One fixture per case: name labels the case in test output through PrintTo and CaseName, and file
// is the GIF fixture to load.
struct TGifCase {
  std::string name;
  std::string file;
};

// Lets gtest print a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const TGifCase& c, std::ostream* out) { *out << c.name; }

class GifFiles : public testing::TestWithParam<TGifCase> {};

TEST_P(GifFiles, RenderLikeTheFirstFrame) {
  const TGifCase& c = GetParam();
  TempFolder folder;
  TImagePDF pdf;
  // Checked both before and after Load, so the FlateDecode filter asserted below comes from
  // loading the GIF and not from a setting the object already had.
  ASSERT_EQ(pdf.Image->Compress, 0);
  ASSERT_TRUE(pdf.Load(Fixture(c.file)));
  EXPECT_EQ(pdf.Image->Compress, 0);  // forced on for the GIF alone
  EXPECT_EQ(pdf.Image->ImageType, itBitmap);
  EXPECT_EQ(pdf.Image->Dictionary->GetText("Filter"), "FlateDecode");
  const std::string pdfPath = folder / "image.pdf";
  pdf.Save(pdfPath);
  ExpectQpdfCheck(pdfPath);

  const std::vector<TListedImage> images = ListImages(pdfPath);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].Color, "rgb");
  EXPECT_EQ(images[0].Bits, 8);
  // 61 by 47 is the logical screen size that the second test reads from the animation's header.
  EXPECT_EQ(images[0].Width, 61);
  EXPECT_EQ(images[0].Height, 47);

  const std::string reference = folder / "reference.png";
  // The "[0]" suffix makes convert write only the first frame, so the animation case fails if any
  // later frame leaks into the PDF.
  RunTool("convert " + FixturePath(c.file) + "[0] " + reference);
  EXPECT_EQ(RenderedDifference(pdfPath, reference, folder), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, GifFiles,
                         testing::Values(TGifCase{"GlobalTable", "gif_global.gif"},
                                         TGifCase{"Interlaced", "gif_interlaced.gif"},
                                         TGifCase{"Animation", "gif_two_frames.gif"}),
                         CaseName<TGifCase>);

// PIL gives the second frame of the animation its own table.
TEST(GifFiles, SecondFrameCarriesALocalTable) {
  // The stream is rewound after writing so the decoder starts at the GIF signature.
  TMemoryStream stream;
  const std::string bytes = Fixture("gif_two_frames.gif");
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  TPDFGIFDecoder decoder;
  decoder.ReadFromStream(stream);
  // Both frames are parsed even though only the first is rendered.
  ASSERT_EQ(decoder.ImageBlocks.size(), 2u);
  EXPECT_TRUE(decoder.HasGlobalColorTable);
  EXPECT_FALSE(decoder.ImageBlocks[0].HasLocalColorTable);
  EXPECT_TRUE(decoder.ImageBlocks[1].HasLocalColorTable);
  EXPECT_EQ(decoder.ScreenWidth, 61);
  EXPECT_EQ(decoder.ScreenHeight, 47);
}

}  // namespace
