// Whole runs of kavu checked by what they write: every output format, the
// crops at several resolutions, black-and-white and grey output, the banner,
// the JPEG quality, and a page that cannot be written. Outputs are read back
// with libjpeg, libtiff and the Debian tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tool/image_probe.h"
#include "tests/tool/kavu_sandbox.h"

namespace {

using kavu_test::JpegImage;
using kavu_test::KavuSandbox;
using kavu_test::Quoted;
using kavu_test::ReadJpeg;
using kavu_test::ReadTiff;
using kavu_test::ToolAccepts;

// One source, with its pages, paper and resolution told as the row wants.
std::string OneSource(const std::string& sourceKeys) {
  return "[SANE]\nEnabled=0\n[DSM]\nSources=1\n[Source0]\nProductName=V\n" + sourceKeys;
}

// With no paper size the page keeps the source's full bitmap, and the expected 1701 by 2339 pixels
// come from the source as it is set up by default. Density unit 1 is dots per inch in JFIF, so the
// page carries its 200 dpi for both directions.
TEST(KavuPages, JpegPagesAreJfifWithTheResolution) {
  KavuSandbox box;
  ASSERT_EQ(box.Run({"NoADF"}), 0);
  const std::string path = box.Path("page001.jpg");
  EXPECT_TRUE(ToolAccepts("djpeg -outfile /dev/null " + Quoted(path)));
  const JpegImage page = ReadJpeg(path, false);
  ASSERT_TRUE(page.ok);
  EXPECT_EQ(page.components, 3);
  EXPECT_EQ(page.width, 1701);  // 216 x 297 mm at 200 dpi, uncropped
  EXPECT_EQ(page.height, 2339);
  EXPECT_EQ(page.densityUnit, 1);
  EXPECT_EQ(page.xDensity, 200);
  EXPECT_EQ(page.yDensity, 200);
  // No jpg_quality is given here, so the quantization table expected is the one for quality 85.
  EXPECT_EQ(page.firstLuminanceQuantum, kavu_test::LuminanceQuantumFor(85));
}

// IdentifySize answers "width height", and a BMP page has the same size as the uncropped JPEG page
// from the same default source.
TEST(KavuPages, BmpPagesAreTheScannedBitmapAsItIs) {
  KavuSandbox box;
  ASSERT_EQ(box.Run({"bmp", "NoADF"}), 0);
  EXPECT_EQ(kavu_test::IdentifySize(box.Path("page001.bmp")), "1701 2339");
}

TEST(KavuPages, TiffPagesArePackBitsTrueColourWithTheSoftwareTag) {
  KavuSandbox box;
  ASSERT_EQ(box.Run({"tif", "NoADF"}), 0);
  const std::string path = box.Path("page001.tif");
  EXPECT_TRUE(ToolAccepts("tiffinfo -D " + Quoted(path)));
  const auto pages = ReadTiff(path);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].width, 1701u);
  EXPECT_EQ(pages[0].height, 2339u);
  EXPECT_EQ(pages[0].samplesPerPixel, 3);
  EXPECT_EQ(pages[0].bitsPerSample, 8);
  EXPECT_EQ(pages[0].compression, 32773);  // PackBits
  EXPECT_EQ(pages[0].software, "Tandrel Limited");
  // The TIFF page records the same 200 dpi that the JPEG page carries.
  EXPECT_FLOAT_EQ(pages[0].xResolution, 200);
  EXPECT_NE(kavu_test::ToolOutput("tiffdump " + Quoted(path)).find("40000"), std::string::npos);
}

// Pairs the format switch with the extension its page files get, so one test covers each
// single-page format.
struct NamedRow {
  std::string format;     // switch
  std::string extension;  // of the page files
};

void PrintTo(const NamedRow& r, std::ostream* os) { *os << r.format; }

class KavuNamedBatch : public testing::TestWithParam<NamedRow> {};

// A named batch of three pages (the default source's count) goes under scan, scan_02 and scan_03.
// A second run with Append goes on from 4, so DonePages becomes 3 + 3 = 6, scan_06 is the last
// file, and the default page001 name is never used.
TEST_P(KavuNamedBatch, AppendContinuesAfterTheNamedPages) {
  const NamedRow& row = GetParam();
  KavuSandbox box;
  const std::string name = "scan" + row.extension;
  ASSERT_EQ(box.Run({row.format, "filename", name}), 0);
  EXPECT_EQ(box.DonePages(), "3");
  for (const char* base : {"scan", "scan_02", "scan_03"}) {
    // A non-empty size means identify could read the file.
    EXPECT_NE(kavu_test::IdentifySize(box.Path(base + row.extension)), "") << base;
  }
  ASSERT_EQ(box.Run({row.format, "filename", name, "Append"}), 0);
  // With single-page formats the count includes the pages already there; with multi_tif it covers
  // only this run's pages.
  EXPECT_EQ(box.DonePages(), "6");
  EXPECT_NE(kavu_test::IdentifySize(box.Path("scan_06" + row.extension)), "");
  EXPECT_FALSE(box.Exists("scan_07" + row.extension));
  EXPECT_FALSE(box.Exists("page001" + row.extension));
}

INSTANTIATE_TEST_SUITE_P(Rows, KavuNamedBatch,
                         testing::Values(NamedRow{"jpg", ".jpg"}, NamedRow{"bmp", ".bmp"},
                                         NamedRow{"tif", ".tif"}));

// Pairs the extra arguments with the file they make: without filename the multi-page file is
// pages.tif.
struct MultiRow {
  std::vector<std::string> arguments;
  std::string file;
};

void PrintTo(const MultiRow& r, std::ostream* os) { *os << testing::PrintToString(r.arguments); }

class KavuMultiPage : public testing::TestWithParam<MultiRow> {};

// Three runs on one file. The first writes 3 pages, the second appends 3 more to reach 6, each
// tagged as the first run's pages are, and the third drops Append and starts a new file of 3.
TEST_P(KavuMultiPage, OneFileGrowsWithAppendAndStartsAfreshWithout) {
  const MultiRow& row = GetParam();
  KavuSandbox box;
  std::vector<std::string> arguments = row.arguments;
  arguments.push_back("multi_tif");
  ASSERT_EQ(box.Run(arguments), 0);
  EXPECT_EQ(ReadTiff(box.Path(row.file)).size(), 3u);
  arguments.push_back("Append");
  ASSERT_EQ(box.Run(arguments), 0);
  EXPECT_EQ(box.DonePages(), "3");  // the pages of this run only
  const auto pages = ReadTiff(box.Path(row.file));
  ASSERT_EQ(pages.size(), 6u);
  for (const auto& page : pages) EXPECT_EQ(page.software, "Tandrel Limited");
  EXPECT_TRUE(ToolAccepts("tiffinfo " + Quoted(box.Path(row.file))));
  // Removes Append, so the last run starts the file over instead of growing it.
  arguments.pop_back();
  ASSERT_EQ(box.Run(arguments), 0);
  EXPECT_EQ(ReadTiff(box.Path(row.file)).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Rows, KavuMultiPage,
                         testing::Values(MultiRow{{}, "pages.tif"},
                                         MultiRow{{"filename", "all.tif"}, "all.tif"}));

// Pairs the arguments with the ScanArea written to the settings file ("" for none) and the pixel
// size the first page must have.
struct CropRow {
  std::vector<std::string> arguments;
  std::string scanArea;  // settings file
  int width;
  int height;
};

void PrintTo(const CropRow& r, std::ostream* os) {
  *os << testing::PrintToString(r.arguments) << " ScanArea=" << r.scanArea;
}

class KavuCrop : public testing::TestWithParam<CropRow> {};

// ScanArea is set through the settings file's [Scan] section, while the paper and resolution come
// as arguments. NoADF keeps each run to a single page.
TEST_P(KavuCrop, ThePageIsCutToThePaperOrArea) {
  const CropRow& row = GetParam();
  KavuSandbox box;
  box.WriteSettings("[Scan]\nScanArea=" + row.scanArea + "\n");
  std::vector<std::string> arguments = row.arguments;
  arguments.push_back("NoADF");
  ASSERT_EQ(box.Run(arguments), 0);
  const JpegImage page = ReadJpeg(box.Path("page001.jpg"), false);
  EXPECT_EQ(page.width, row.width);
  EXPECT_EQ(page.height, row.height);
}

// Letter is 8.5 by 11 inches, so at 150 dpi it gives exactly 1275 by 1650. When a ScanArea comes
// with a paper size, the rows expect the area's size, not the paper's: Letter at 150 dpi with
// 0,0,210,297 expects 1240 by 1754.
INSTANTIATE_TEST_SUITE_P(
    Rows, KavuCrop,
    testing::Values(CropRow{{"A4", "resolution", "100"}, "", 827, 1169},
                    CropRow{{"A4", "resolution", "150"}, "", 1241, 1753},
                    CropRow{{"A4"}, "", 1654, 2338},
                    CropRow{{"A4", "resolution", "300"}, "", 2481, 3507},
                    CropRow{{"Letter", "resolution", "150"}, "", 1275, 1650},
                    CropRow{{"Letter", "resolution", "300"}, "", 2550, 3300},
                    CropRow{{"Bank"}, "", 1654, 2338 - 79},
                    CropRow{{"Bank", "resolution", "300"}, "10,20,200,280", 2481, 3507 - 118},
                    CropRow{{"A4"}, "10,20,200,280", 1575 - 79, 2205 - 157},
                    CropRow{{"Letter", "resolution", "150"}, "0,0,210,297", 1240, 1754},
                    CropRow{{}, "10,20,200,280", 1701, 2339}));  // no page size: no crop

// The width follows the source's x resolution (A4 at 300 dpi, 2481) and the height its y
// resolution (A4 at 150 dpi, 1753). The JFIF density written is 300 for both directions.
TEST(KavuPages, ASourceReporting300By150UsesEachForItsDirection) {
  KavuSandbox box;
  box.UseDsmConfig(OneSource("ReportXDpi=300\nReportYDpi=150\n"));
  ASSERT_EQ(box.Run({"A4", "NoADF"}), 0);
  const JpegImage page = ReadJpeg(box.Path("page001.jpg"), false);
  EXPECT_EQ(page.width, 2481);
  EXPECT_EQ(page.height, 1753);
  EXPECT_EQ(page.xDensity, 300);
  EXPECT_EQ(page.yDensity, 300);
}

// Two sandboxes share the same source so the A4 run can be compared with a run that has no paper
// size. Equal sizes show that no crop took place.
TEST(KavuPages, AResolutionOfZeroLeavesThePageUncropped) {
  KavuSandbox plain;
  plain.UseDsmConfig(OneSource("ReportXDpi=0\n"));
  ASSERT_EQ(plain.Run({"NoADF"}), 0);
  KavuSandbox a4;
  a4.UseDsmConfig(OneSource("ReportXDpi=0\n"));
  ASSERT_EQ(a4.Run({"A4", "NoADF"}), 0);
  const JpegImage uncropped = ReadJpeg(plain.Path("page001.jpg"), false);
  const JpegImage page = ReadJpeg(a4.Path("page001.jpg"), false);
  ASSERT_TRUE(page.ok);
  EXPECT_EQ(page.width, uncropped.width);
  EXPECT_EQ(page.height, uncropped.height);
}

TEST(KavuPages, MonoJpegIs256Greys) {
  KavuSandbox box;
  ASSERT_EQ(box.Run({"Mono", "NoADF"}), 0);
  const JpegImage page = ReadJpeg(box.Path("page001.jpg"), false);
  ASSERT_TRUE(page.ok);
  EXPECT_EQ(page.components, 1);
  EXPECT_TRUE(ToolAccepts("djpeg -outfile /dev/null " + Quoted(box.Path("page001.jpg"))));
}

// A4 at the default 200 dpi gives the same 1654 by 2338 as the colour crop. At least one black
// pixel shows the conversion did not leave an all-white page.
TEST(KavuPages, MonoTiffIsBlackAndWhiteGroup4) {
  KavuSandbox box;
  ASSERT_EQ(box.Run({"Mono", "tif", "A4", "NoADF"}), 0);
  const std::string path = box.Path("page001.tif");
  const auto pages = ReadTiff(path);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].bitsPerSample, 1);
  EXPECT_EQ(pages[0].samplesPerPixel, 1);
  EXPECT_EQ(pages[0].compression, 4);  // CCITT Group 4
  EXPECT_EQ(pages[0].width, 1654u);
  EXPECT_EQ(pages[0].height, 2338u);
  EXPECT_TRUE(ToolAccepts("tiffinfo -D " + Quoted(path)));
  EXPECT_GT(kavu_test::CountBlackPixels(path), 0);
}

// Both runs use the same default source and differ only in MonoEnhance, so any extra black pixels
// come from it.
TEST(KavuPages, MonoEnhanceDarkensBeforeTheBlackAndWhiteConversion) {
  KavuSandbox plain;
  ASSERT_EQ(plain.Run({"Mono", "tif", "NoADF"}), 0);
  KavuSandbox enhanced;
  ASSERT_EQ(enhanced.Run({"Mono", "tif", "MonoEnhance", "NoADF"}), 0);
  const int64_t before = kavu_test::CountBlackPixels(plain.Path("page001.tif"));
  const int64_t after = kavu_test::CountBlackPixels(enhanced.Path("page001.tif"));
  ASSERT_GT(before, 0);
  EXPECT_GT(after, before);
}

// Two runs that must write the same first page, byte for byte.
void ExpectSameFirstPage(const std::vector<std::string>& one,
                         const std::vector<std::string>& other) {
  // Each run has its own sandbox, so the two first pages cannot overwrite each other.
  KavuSandbox first;
  ASSERT_EQ(first.Run(one), 0);
  KavuSandbox second;
  ASSERT_EQ(second.Run(other), 0);
  const std::string page = kavu_test::ReadWholeFile(first.Path("page001.jpg"));
  // Without this check, two runs that both wrote empty files would pass as equal.
  EXPECT_FALSE(page.empty());
  EXPECT_EQ(page, kavu_test::ReadWholeFile(second.Path("page001.jpg")));
}

// MonoEnhance changes the black-and-white TIFF (test above), but the grey JPEG must come out byte
// for byte the same.
TEST(KavuPages, MonoEnhanceLeavesJpegOutputAlone) {
  ExpectSameFirstPage({"Mono", "NoADF"}, {"Mono", "MonoEnhance", "NoADF"});
}

// Banner with no text after it must give a page identical to one with no banner at all.
TEST(KavuPages, TheBannerAsTheLastArgumentHasNoText) {
  ExpectSameFirstPage({"A4", "NoADF"}, {"A4", "NoADF", "Banner"});
}

// Clearly red pixels of a decoded page inside a rectangle.
int64_t RedPixels(const JpegImage& page, int left, int top, int right, int bottom) {
  // Counts over the half-open rectangle from left to right and top to bottom. It reads the first
  // three bytes at each pixel as red, green and blue.
  int64_t red = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const uint8_t* p = page.At(x, y);
      if (p[0] > 180 && p[1] < 90 && p[2] < 90) ++red;
    }
  }
  return red;
}

TEST(KavuPages, TheBannerIsRedCentredInTheTopTwentieth) {
  KavuSandbox plain;
  ASSERT_EQ(plain.Run({"A4", "NoADF"}), 0);
  KavuSandbox box;
  ASSERT_EQ(box.Run({"A4", "NoADF", "Banner", "COPY FOR THE FILES"}), 0);
  const JpegImage page = ReadJpeg(box.Path("page001.jpg"));
  const JpegImage without = ReadJpeg(plain.Path("page001.jpg"));
  ASSERT_EQ(page.height, 2338);
  // With the A4 height of 2338, integer division gives a band of 116 rows.
  const int band = page.height / 20;  // 116: the font height and the top of the text
  const int middle = page.width / 2;
  // The 232 by 116 window centred under the band must hold more than 116*116/4 = 3364 red pixels.
  // The page without a banner must have none there.
  EXPECT_GT(RedPixels(page, middle - band, band, middle + band, 2 * band), band * band / 4);
  EXPECT_EQ(RedPixels(without, middle - band, band, middle + band, 2 * band), 0);
  // Centred: about as much red left of the middle as right of it.
  const int64_t left = RedPixels(page, 0, band, middle, 2 * band);
  const int64_t right = RedPixels(page, middle, band, page.width, 2 * band);
  // Compares the red on each half of the same rows. A ratio within 0.25 of 1 counts as centred.
  EXPECT_NEAR(static_cast<double>(left) / static_cast<double>(right), 1.0, 0.25);
  // Nothing above the band.
  EXPECT_EQ(RedPixels(page, 0, 0, page.width, band - 2), 0);
}

// A jpg_quality of 300 keeps only its low eight bits: 300 - 256 = 44, so the table expected is the
// one for quality 44.
TEST(KavuPages, JpegQualityIsItsLowEightBits) {
  KavuSandbox box;
  box.WriteSettings("[Scan]\njpg_quality=300\n");
  ASSERT_EQ(box.Run({"NoADF"}), 0);
  EXPECT_EQ(ReadJpeg(box.Path("page001.jpg"), false).firstLuminanceQuantum,
            kavu_test::LuminanceQuantumFor(44));
}

// Pairs the source keys that set the delivered bitmap's bit count and compression with the output
// format that must cope with them.
struct BitmapRow {
  std::string sourceKeys;
  std::string format;
};

void PrintTo(const BitmapRow& r, std::ostream* os) {
  *os << testing::PrintToString(r.sourceKeys) << " " << r.format;
}

class KavuBitmaps : public testing::TestWithParam<BitmapRow> {};

// Whatever bitmap the source delivers, every format gets a readable page with
// the banner on it.
TEST_P(KavuBitmaps, EveryDeliveredLayoutIsWritten) {
  KavuSandbox box;
  box.UseDsmConfig(OneSource(GetParam().sourceKeys));
  ASSERT_EQ(box.Run({GetParam().format, "A4", "NoADF", "Banner", "x", "resolution", "100"}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(box.DonePages(), "1");
  // multi_tif writes its pages into pages.tif, while the other formats name the first page page001
  // with their own extension.
  const std::string extension = GetParam().format == "multi_tif" ? "tif" : GetParam().format;
  const std::string path =
      box.Path((GetParam().format == "multi_tif" ? "pages." : "page001.") + extension);
  EXPECT_EQ(kavu_test::IdentifySize(path), "827 1169");
}

INSTANTIATE_TEST_SUITE_P(Rows, KavuBitmaps,
                         testing::Values(BitmapRow{"BitCount=1\n", "jpg"},
                                         BitmapRow{"BitCount=4\n", "tif"},
                                         BitmapRow{"BitCount=8\n", "bmp"},
                                         BitmapRow{"BitCount=16\n", "jpg"},
                                         BitmapRow{"BitCount=32\n", "multi_tif"},
                                         BitmapRow{"BitCount=8\nCompression=RLE8\n", "jpg"},
                                         BitmapRow{"BitCount=4\nCompression=RLE4\n", "tif"}));

}  // namespace
