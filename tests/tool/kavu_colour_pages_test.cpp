// Whole runs of kavu writing colour pages, checked against the page itself:
// the BMP output is the page unconverted, and the JPEG and TIFF pages must
// hold exactly what the platform canvas's copy of that page into the writer
// gives (the JPEG byte for byte, the TIFF as ImageMagick decodes it).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/EnDiGrph.h"
#include "imaging/EnJpgGr.h"
#include "platform/GlobalMemory.h"
#include "platform/Streams.h"
#include "tests/tool/image_probe.h"
#include "tests/tool/kavu_sandbox.h"

namespace {

using kavu_test::KavuSandbox;
using kavu_test::Quoted;
using kavu_test::ToolOutput;

std::string FileBytes(const std::string& path) {
  std::string bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    std::fclose(file);
  }
  return bytes;
}

// The page of a BMP file, loaded as a scanner's packed bitmap is.
void LoadBmp(const std::string& path, TDibGraphic& page) {
  const std::string bytes = FileBytes(path);
  ASSERT_GT(bytes.size(), 54u);
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, bytes.size() - 14);
  std::memcpy(GlobalLock(handle), bytes.data() + 14, bytes.size() - 14);
  GlobalUnlock(handle);
  page.LoadFromDib(handle);
  GlobalFree(handle);
}

// The JPEG file of the page converted through the canvas, as the JPEG
// writer is handed a true-colour page: quality 85, the horizontal
// resolution in both directions.
std::string CanvasRouteJpeg(const TDibGraphic& page, uint16_t dpi) {
  TJpegGraphic jpeg;
  jpeg.NewImage(page.GetWidth(), page.GetHeight(), cfTrueColor, nullptr,
                static_cast<uint16_t>(page.GetXDpi()), static_cast<uint16_t>(page.GetYDpi()));
  page.Draw(*jpeg.Canvas(), TRect{0, 0, page.GetWidth(), page.GetHeight()});
  jpeg.Quality = 85;
  jpeg.SetXDpi(dpi);
  jpeg.SetYDpi(dpi);
  TMemoryStream stream;
  jpeg.SaveToStream(stream);
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

struct ColourRow {
  const char* Name;
  std::vector<std::string> Arguments;
  uint16_t Dpi;
};

class KavuColourPages : public testing::TestWithParam<ColourRow> {};

TEST_P(KavuColourPages, JpegAndTiffHoldThePageExactly) {
  const ColourRow& row = GetParam();
  const auto run = [&row](KavuSandbox& box, const std::string& format) {
    std::vector<std::string> arguments = row.Arguments;
    arguments.insert(arguments.end(), {format, "NoADF"});
    return box.Run(arguments);
  };
  KavuSandbox bmp, jpg, tif;
  ASSERT_EQ(run(bmp, "bmp"), 0);
  ASSERT_EQ(run(jpg, "jpg"), 0);
  ASSERT_EQ(run(tif, "tif"), 0);
  TDibGraphic page;
  ASSERT_NO_FATAL_FAILURE(LoadBmp(bmp.Path("page001.bmp"), page));
  ASSERT_EQ(page.ColorFormat(), cfTrueColor);

  EXPECT_TRUE(FileBytes(jpg.Path("page001.jpg")) == CanvasRouteJpeg(page, row.Dpi))
      << "the JPEG page differs from the canvas route's";

  const std::string tiffPixels =
      ToolOutput("convert " + Quoted(tif.Path("page001.tif")) + " rgb:-");
  const std::string bmpPixels = ToolOutput("convert " + Quoted(bmp.Path("page001.bmp")) + " rgb:-");
  EXPECT_EQ(tiffPixels.size(), static_cast<size_t>(page.GetWidth()) * page.GetHeight() * 3);
  EXPECT_TRUE(tiffPixels == bmpPixels) << "the TIFF page's pixels differ from the page's";
  const auto pages = kavu_test::ReadTiff(tif.Path("page001.tif"));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_FLOAT_EQ(pages[0].xResolution, static_cast<float>(page.GetXDpi()));
  EXPECT_FLOAT_EQ(pages[0].yResolution, static_cast<float>(page.GetYDpi()));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KavuColourPages,
    testing::Values(
        ColourRow{"A4", {"A4", "resolution", "75"}, 75},
        ColourRow{"BankStatementFromTheSecondCentimetre", {"Bank", "resolution", "50"}, 50},
        ColourRow{"UncroppedWithABanner", {"resolution", "60", "Banner", "COPY FOR THE FILES"}, 60},
        ColourRow{"Letter", {"Letter", "resolution", "75"}, 75}),
    [](const testing::TestParamInfo<ColourRow>& param) { return std::string(param.param.Name); });

}  // namespace
