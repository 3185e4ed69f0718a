// TIFF, PNG and GIF files added to documents through the PDF façade, as the
// scanning tool and other callers add them; and kavu's black-and-white PDF
// output, whose Group 4 page files go into the document undecoded.
#include <gtest/gtest.h>

#include "pdf/uPDFFacade.h"
#include "tests/pdf/image_input_support.h"
#include "tests/tool/kavu_sandbox.h"

using namespace image_input_test;

namespace {

// The index is the page within the file, counted from 1, and the size is used both for the page
// and for the fitted image.
struct TAddedImage {
  std::string file;
  int32_t index;
  int width, height;  // pixels, placed at one point each
};

// A document of one page per image, each page the image's size at 72 dpi.
std::string DocumentOf(const std::vector<TAddedImage>& images, const TempFolder& folder) {
  TPDFFacade pdf;
  // With point units and a top-left origin, an image of w×h pixels fills a w×h page from 0,0. That
  // gives one pixel per point, which is 72 dpi.
  EXPECT_EQ(pdf.SetMeasurementUnits(kPDFUnitPoints), 1);
  EXPECT_EQ(pdf.SetOrigin(kPDFOriginTopLeft), 1);
  for (size_t i = 0; i < images.size(); ++i) {
    const TAddedImage& image = images[i];
    // The façade starts with a page already, so new pages are added only for the second image and
    // later ones.
    if (i > 0) {
      EXPECT_GT(pdf.NewPages(1), 0);
    }
    EXPECT_EQ(pdf.SetPageDimensions(image.width, image.height), 1);
    // A result of zero means the image was not added; the file name is printed with the failure.
    EXPECT_NE(pdf.AddImageFromFile(FixturePath(image.file), image.index), 0) << image.file;
    EXPECT_EQ(
        pdf.FitImage(0, 0, image.width, image.height, kPDFAlignLeft, kPDFAlignTop, kPDFRotateNone),
        1);
  }
  const std::string path = folder / "document.pdf";
  EXPECT_EQ(pdf.SaveToFile(path), 1);
  return path;
}

TEST(ImageInputDocument, MultiPageGroup4TiffPageByPage) {
  TempFolder folder;
  const std::string path = DocumentOf({{"tiff_g4_pages.tif", 1, 203, 150},
                                       {"tiff_g4_pages.tif", 2, 203, 150},
                                       {"tiff_g4_pages.tif", 3, 203, 150}},
                                      folder);
  ExpectQpdfCheck(path);
  const std::vector<TListedImage> images = ListImages(path);
  ASSERT_EQ(images.size(), 3u);
  for (const TListedImage& image : images) {
    EXPECT_EQ(image.Encoding, "ccitt");
    EXPECT_EQ(image.Bits, 1);
  }
  for (int page = 1; page <= 3; ++page) {
    const std::string rendered = folder / ("page" + std::to_string(page));
    RunTool("pdftocairo -r 72 -singlefile -png -f " + std::to_string(page) + " -l " +
            std::to_string(page) + " " + path + " " + rendered);
    const std::string reference = folder / "reference.png";
    // ImageMagick's [n] page suffix counts from 0, hence page - 1.
    RunTool("convert " + FixturePath("tiff_g4_pages.tif") + "[" + std::to_string(page - 1) + "] " +
            reference);
    std::string output;
    // compare counts differing pixels (AE) between the 72 dpi rendering and ImageMagick's reading
    // of the same TIFF page. A non-zero exit fails the case and prints what it reported.
    EXPECT_EQ(RunCommand("compare -metric AE " + rendered + ".png " + reference + " null:", output),
              0)
        << output;
  }
}

TEST(ImageInputDocument, EveryFormatOnItsOwnPage) {
  TempFolder folder;
  const std::string path = DocumentOf({{"tiff_g4_strips.tif", 1, 203, 150},
                                       {"tiff_rgb_lzw2.tif", 1, 61, 47},
                                       {"tiff_rgb_packbits.tif", 1, 61, 47},
                                       {"png_rgba8_interlaced.png", 1, 61, 47},
                                       {"png_palette4.png", 1, 61, 47},
                                       {"gif_interlaced.gif", 1, 61, 47}},
                                      folder);
  ExpectQpdfCheck(path);
  const std::vector<TListedImage> images = ListImages(path);
  std::vector<std::string> encodings;
  for (const TListedImage& image : images) encodings.push_back(image.Encoding + " " + image.Color);
  // Six files list ten images, because tiff_g4_strips.tif gives one CCITT image per strip, five in
  // all. The 4-bit palette PNG is listed as indexed, while the GIF is listed as rgb.
  EXPECT_EQ(encodings, (std::vector<std::string>{
                           "ccitt gray", "ccitt gray", "ccitt gray", "ccitt gray", "ccitt gray",
                           "image rgb", "image rgb", "image rgb", "image index", "image rgb"}));
  std::string output;
  // Ghostscript's nullpage device interprets every page without writing any output, so any warning
  // or error text shows up in the output, which must stay empty.
  EXPECT_EQ(RunCommand("gs -q -dNOPAUSE -dBATCH -sDEVICE=nullpage " + path, output), 0) << output;
  EXPECT_EQ(output, "");
}

// kavu at 300 dpi in black and white: its TIFF page, and the PDF made of the
// same page, whose image is the page's Group 4 data.
TEST(ImageInputDocument, KavuMonoPdfHoldsItsTiffPagesAsCcitt) {
  TempFolder folder;
  kavu_test::KavuSandbox tiffRun;
  ASSERT_EQ(tiffRun.Run({"tif", "Mono", "resolution", "300", "NoADF"}), 0);
  ASSERT_TRUE(tiffRun.Exists("page001.tif"));
  const std::string reference = folder / "reference.png";
  RunTool("convert -quiet " + tiffRun.Path("page001.tif") + " " + reference);
  // identify prints "width,height" of the scanned page, in the same form built from the listed
  // image below.
  const std::string size = RunTool("identify -quiet -format %w,%h " + tiffRun.Path("page001.tif"));

  kavu_test::KavuSandbox pdfRun;
  ASSERT_EQ(pdfRun.Run({"pdf", "Mono", "resolution", "300", "NoADF"}), 0);
  EXPECT_EQ(pdfRun.DoneMessage(), "<none>");
  ASSERT_TRUE(pdfRun.Exists("pages.pdf"));
  const std::string path = pdfRun.Path("pages.pdf");
  ExpectQpdfCheck(path);
  const std::vector<TListedImage> images = ListImages(path);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].Encoding, "ccitt");
  EXPECT_EQ(images[0].Bits, 1);
  // The image keeps the TIFF page's pixel size, so the page goes into the PDF unscaled.
  EXPECT_EQ(std::to_string(images[0].Width) + "," + std::to_string(images[0].Height), size);

  const std::string rendered = folder / "rendered";
  // Rendering at the scan's 300 dpi lets the result match the TIFF pixel for pixel.
  RunTool("pdftocairo -r 300 -singlefile -png " + path + " " + rendered);
  std::string output;
  // Here compare's exit status is ignored; the pixel count it reports is parsed and must be 0.
  RunCommand("compare -metric AE " + rendered + ".png " + reference + " null:", output);
  EXPECT_EQ(std::atol(output.c_str()), 0) << output;
}

}  // namespace
