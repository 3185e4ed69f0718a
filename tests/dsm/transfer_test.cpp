// Batches and native transfers: page counts for flatbed, feeder and duplex,
// the packed bitmaps of every pixel type, bit count and compression (checked
// by ImageMagick where it can read them), reported resolutions, the transfer
// faults, and pages from a folder of BMP files, sound or broken.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "tests/dsm/DsmHarness.h"

namespace dsmtest {
namespace {

// Packs a whole number of dots per inch as the 32-bit item SetCap takes: the whole part in the low
// 16 bits and a zero fraction, so 300 gives 0x0000012C and 1200 gives 0x000004B0.
constexpr TW_UINT32 Fix32(int whole) { return static_cast<uint16_t>(whole); }

// Rounds millimetres at a resolution to whole pixels: 216 mm at 200 dpi is 1700.79, so 1701; 297
// mm at 200 dpi is 2338.58, so 2339.
int32_t Pixels(double mm, int dpi) { return static_cast<int32_t>(std::lround(mm * dpi / 25.4)); }
// Dots per inch as the BMP header's pixels per metre, rounded: 200 dpi gives 7874 and 300 dpi
// gives 11811.
int32_t PelsPerMeter(int dpi) { return static_cast<int32_t>(std::lround(dpi / 0.0254)); }

// Lets a string built with Le32 and Le16 be compared with a page's Dib byte for byte.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Low byte first, as BMP headers store their fields: 54 becomes the bytes 0x36, 0, 0, 0.
std::string Le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}
// The two-byte form of Le32, for fields such as planes and bit count.
std::string Le16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// A BMP file of the packed bitmap (the 14-byte file header put back).
std::string BmpFile(const std::vector<uint8_t>& dib) {
  // The packed bitmap begins with its info header, so its sizes tell where the pixel bits start.
  const BITMAPINFOHEADER h = HeaderOf(dib);
  // Only bit counts up to 8 carry a colour table: biClrUsed entries, or 2 to the bit count when
  // biClrUsed is 0, so a 4-bit page with biClrUsed 0 has 16 entries.
  uint32_t table = h.biBitCount <= 8 ? (h.biClrUsed != 0 ? h.biClrUsed : 1u << h.biBitCount) : 0;
  // Compression 3 (bitfields) with a 40-byte header puts three 4-byte colour masks before the
  // bits.
  const uint32_t masks = h.biCompression == 3 ? 12 : 0;
  // The file size is the 14-byte file header plus the bitmap, and the bits offset skips both
  // headers, the masks and the table: for an 8-bit page with 256 entries that is 14 + 40 + 0 +
  // 1024 = 1078.
  return "BM" + Le32(static_cast<uint32_t>(14 + dib.size())) + Le32(0) +
         Le32(14 + h.biSize + masks + table * 4) + std::string(dib.begin(), dib.end());
}

// ImageMagick's reading of a BMP file as 8-bit RGB triples; empty when it
// cannot read it.
std::string Decoded(const Scratch& scratch, const std::string& name, const std::string& bmp) {
  // Both files go in the test's scratch folder, named after `name`, so the page and its reference
  // don't overwrite each other.
  const std::string in = scratch.Path(name + ".bmp"), out = scratch.Path(name + ".rgb");
  WriteBytes(in, bmp);
  // ImageMagick's "rgb:" output is raw 8-bit triples with no header, so a W x H picture gives
  // exactly 3 x W x H bytes; its complaints are thrown away.
  const std::string command = "convert '" + in + "' -depth 8 'rgb:" + out + "' 2>/dev/null";
  // A failed conversion gives an empty string, which the size check of the caller then reports.
  if (std::system(command.c_str()) != 0) return "";
  return ReadText(out);
}

// ASSERT in a helper ends only this helper, so a failed command fails the test but the caller goes
// on and fails again at its later checks.
void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Adds to DsmTest's scratch folder and manager session a source opened in state 4, with helpers
// for capabilities and single pages.
class TransferTest : public DsmTest {
 protected:
  // Opens the manager with these settings for one source and opens it.
  void OpenWith(const std::string& settings) {
    // The settings land in the [Source0] section, after the product name, so each case can add
    // keys to the one source.
    scratch.Config("[DSM]\nSources=1\n[Source0]\nProductName=Test Scanner\n" + settings);
    // ASSERT_NO_FATAL_FAILURE lets the caller's own ASSERT_NO_FATAL_FAILURE stop the test when
    // Reach fails.
    ASSERT_NO_FATAL_FAILURE(Reach(4, source));
  }
  // The source is closed before the base teardown, whatever state the test left it in; the result
  // is not checked, so a test that closed it itself does not fail here.
  void TearDown() override {
    dsm.CloseSource(source);
    DsmTest::TearDown();
  }
  // The capability number is streamed on failure so that the failing Set can be told apart.
  void Set(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item) {
    ASSERT_EQ(dsm.SetCap(source, cap, type, item), TWRC_SUCCESS) << cap;
  }
  // Duplex is set even when the feeder is off; the DuplexOnFlatbed case shows it then has no
  // effect on the page count.
  void Feeder(bool on, bool duplex = false) {
    Set(CAP_FEEDERENABLED, TWTY_BOOL, on);
    Set(CAP_DUPLEXENABLED, TWTY_BOOL, duplex);
  }
  // The first page of a batch.
  Page OnePage() {
    // Acquire runs a whole batch; only its first page is kept.
    Batch batch = dsm.Acquire(source);
    EXPECT_FALSE(batch.Pages.empty());
    // An empty batch fails the expectation above and returns an empty Page, so callers still get a
    // value.
    return batch.Pages.empty() ? Page{} : std::move(batch.Pages.front());
  }

  // Zeroed until Reach fills it with the identity of the opened source.
  TW_IDENTITY source{};
};

// One batch run: the capabilities to set before acquiring and the number of pages it must deliver.
struct BatchCase {
  const char* Name;
  const char* Settings;
  bool Feeder;
  bool Duplex;
  int XferCount;  // 0: not set
  bool ShowUI;
  // Expected pages delivered with a handle.
  size_t Pages;
};

class BatchTest : public TransferTest, public ::testing::WithParamInterface<BatchCase> {};

// Checks the number of pages, the pending count after each page, and that no two neighbouring
// pages are equal.
TEST_P(BatchTest, DeliversThePagesOfTheBatch) {
  const BatchCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(OpenWith(c.Settings));
  ASSERT_NO_FATAL_FAILURE(Feeder(c.Feeder, c.Duplex));
  // A zero leaves CAP_XFERCOUNT at the source's own default.
  if (c.XferCount != 0) {
    ASSERT_NO_FATAL_FAILURE(Set(CAP_XFERCOUNT, TWTY_INT16, c.XferCount));
  }
  const Batch batch = dsm.Acquire(source, c.ShowUI);
  EXPECT_EQ(batch.Pages.size(), c.Pages);
  // The pending count after each MSG_ENDXFER falls by one to 0: for 3 pages it is {2, 1, 0}.
  std::vector<TW_UINT16> counts;
  // `left-- > 0` tests before decrementing, so for Pages 3 the loop pushes 2, 1 and 0 and stops.
  for (size_t left = c.Pages; left-- > 0;) counts.push_back(static_cast<TW_UINT16>(left));
  EXPECT_EQ(batch.Counts, counts);
  // Every page is its own.
  for (size_t i = 1; i < batch.Pages.size(); ++i)
    EXPECT_NE(batch.Pages[i].Dib, batch.Pages[i - 1].Dib) << "page " << i + 1;
}

// The default feeder holds 3 sheets and duplex doubles them to 6; a transfer count of 2 stops
// after 2, one of 9 still gets only 3; FeederPages=4 with duplex gives 8, and FeederPages=99999 is
// held to 3 by the transfer count.
INSTANTIATE_TEST_SUITE_P(
    Counts, BatchTest,
    ::testing::Values(BatchCase{"Flatbed", "", false, false, 0, false, 1},
                      BatchCase{"FlatbedShowUI", "", false, false, 0, true, 1},
                      BatchCase{"Feeder", "", true, false, 0, false, 3},
                      BatchCase{"Duplex", "", true, true, 0, false, 6},
                      BatchCase{"DuplexOnFlatbed", "", false, true, 0, false, 1},
                      BatchCase{"CountCapsFeeder", "", true, false, 2, false, 2},
                      BatchCase{"CountAboveFeeder", "", true, false, 9, false, 3},
                      BatchCase{"FlatbedPages", "FlatbedPages=2\n", false, false, 0, false, 2},
                      BatchCase{"FeederPagesDuplex", "FeederPages=4\n", true, true, 0, false, 8},
                      BatchCase{"FeederPagesCapped", "FeederPages=99999\n", true, false, 3, false,
                                3}),
    [](const auto& test) { return std::string(test.param.Name); });

// Two batches with the same settings give the same bitmaps for the same sheet, both for the first
// sheet and the last.
TEST_F(TransferTest, PagesRepeatFromBatchToBatch) {
  ASSERT_NO_FATAL_FAILURE(OpenWith("WidthMm=40\nHeightMm=50\n"));
  ASSERT_NO_FATAL_FAILURE(Feeder(true));
  const Batch first = dsm.Acquire(source);
  const Batch second = dsm.Acquire(source);
  ASSERT_EQ(first.Pages.size(), 3u);
  ASSERT_EQ(second.Pages.size(), 3u);
  EXPECT_EQ(first.Pages[0].Dib, second.Pages[0].Dib);
  EXPECT_EQ(first.Pages[2].Dib, second.Pages[2].Dib);
}

// Capabilities set before the transfer and the bit count and colour table size they must produce.
struct FormatCase {
  const char* Name;
  TW_UINT16 PixelType;
  TW_UINT16 BitDepth;
  int XDpi;
  int YDpi;
  uint16_t BitCount;
  uint32_t Palette;  // colour table entries
};

class FormatTest : public TransferTest, public ::testing::WithParamInterface<FormatCase> {};

// Reach is called without OpenWith, so the source opens with the configuration DsmTest itself
// provides.
TEST_P(FormatTest, HeaderSizesAndPaletteFollowTheSettings) {
  const FormatCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Reach(4, source));
  Set(ICAP_XRESOLUTION, TWTY_FIX32, Fix32(c.XDpi));
  Set(ICAP_YRESOLUTION, TWTY_FIX32, Fix32(c.YDpi));
  Set(ICAP_PIXELTYPE, TWTY_UINT16, c.PixelType);
  Set(ICAP_BITDEPTH, TWTY_UINT16, c.BitDepth);
  const Page page = OnePage();
  const BITMAPINFOHEADER h = HeaderOf(page.Dib);
  // The default paper is 216 x 297 mm: at 300 dpi that is 2551 x 3508 pixels.
  const int32_t width = Pixels(216, c.XDpi), height = Pixels(297, c.YDpi);
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, width);
  // A positive height marks the rows as stored bottom-up.
  EXPECT_EQ(h.biHeight, height);  // bottom-up
  EXPECT_EQ(h.biPlanes, 1);
  EXPECT_EQ(h.biBitCount, c.BitCount);
  EXPECT_EQ(h.biCompression, 0u);
  // The bits size is the padded row length from Stride times the number of rows.
  EXPECT_EQ(h.biSizeImage, Stride(width, c.BitCount) * height);
  EXPECT_EQ(h.biXPelsPerMeter, PelsPerMeter(c.XDpi));
  EXPECT_EQ(h.biYPelsPerMeter, PelsPerMeter(c.YDpi));
  EXPECT_EQ(h.biClrUsed, c.Palette);
  // The bitmap is exactly header, 4-byte colour entries and bits, with no gap or trailing bytes.
  EXPECT_EQ(page.Dib.size(), 40 + 4 * c.Palette + Stride(width, c.BitCount) * height);

  EXPECT_EQ(page.Info.ImageWidth, width);
  EXPECT_EQ(page.Info.ImageLength, height);
  EXPECT_EQ(page.Info.XResolution.Whole, c.XDpi);
  EXPECT_EQ(page.Info.YResolution.Whole, c.YDpi);
  EXPECT_EQ(page.Info.PixelType, c.PixelType);
  EXPECT_EQ(page.Info.BitsPerPixel, c.BitCount);
  // RGB is the only pixel type here with three samples per pixel; palette types count their one
  // index.
  EXPECT_EQ(page.Info.SamplesPerPixel, c.PixelType == TWPT_RGB ? 3 : 1);

  // Black-and-white and grey palettes run from black to white.
  if (c.PixelType == TWPT_BW || c.PixelType == TWPT_GRAY) {
    for (uint32_t i = 0; i < c.Palette; ++i) {
      const uint8_t* entry = page.Dib.data() + 40 + 4 * i;
      // Entries are spread evenly over 0 to 255: 2 entries give 0 and 255, and 16 entries step by
      // 17 (entry 1 is 17, entry 15 is 255).
      const auto grey = static_cast<uint8_t>(i * 255 / (c.Palette - 1));
      // Each entry is blue, green, red and a reserved zero, all three colours equal for a grey.
      EXPECT_EQ(std::vector<uint8_t>(entry, entry + 4), (std::vector<uint8_t>{grey, grey, grey, 0}))
          << "entry " << i;
    }
  }
  // The page is not blank: its bits hold more than one value.
  const std::vector<uint8_t> bits(page.Dib.begin() + 40 + 4 * c.Palette, page.Dib.end());
  EXPECT_GT(std::count(bits.begin(), bits.end(), bits[bits.size() / 2]), 0);
  // Not every byte of the bits is the same as the first, so the page is not one flat value.
  EXPECT_NE(std::count(bits.begin(), bits.end(), bits.front()),
            static_cast<std::ptrdiff_t>(bits.size()));
}

// RgbOddWidth gives 434 pixels at 51 dpi, 1302 bytes a row, which is not a multiple of four, so
// row padding is exercised; UnequalResolutions gives 2551 x 1754 pixels.
INSTANTIATE_TEST_SUITE_P(
    PixelTypes, FormatTest,
    ::testing::Values(FormatCase{"Bw", TWPT_BW, 1, 200, 200, 1, 2},
                      FormatCase{"Gray4", TWPT_GRAY, 4, 150, 150, 4, 16},
                      FormatCase{"Gray8", TWPT_GRAY, 8, 100, 100, 8, 256},
                      FormatCase{"Palette4", TWPT_PALETTE, 4, 75, 75, 4, 16},
                      FormatCase{"Palette8", TWPT_PALETTE, 8, 120, 120, 8, 256},
                      FormatCase{"Rgb", TWPT_RGB, 24, 300, 300, 24, 0},
                      FormatCase{"RgbOddWidth", TWPT_RGB, 24, 51, 50, 24, 0},
                      FormatCase{"UnequalResolutions", TWPT_GRAY, 8, 300, 150, 8, 256}),
    [](const auto& test) { return std::string(test.param.Name); });

// One setting of the configuration that forces a bit count or a compression, and the header it
// must give.
struct LayoutCase {
  const char* Name;
  const char* Settings;
  TW_UINT16 PixelType;
  uint16_t BitCount;
  uint32_t Compression;
  const char* Reference;  // settings of the same page uncompressed, or null
  int Tolerance;          // per channel against the reference, as decoded
};

class LayoutTest : public TransferTest, public ::testing::WithParamInterface<LayoutCase> {
 protected:
  // A 30 x 20 mm page keeps the ImageMagick decoding below small.
  Page PageWith(const std::string& settings, TW_UINT16 pixelType) {
    scratch.Config("[DSM]\nSources=1\n[Source0]\nWidthMm=30\nHeightMm=20\n" + settings);
    // Closing the source and the manager makes the next Reach read the new configuration afresh.
    dsm.CloseSource(source);
    dsm.CloseManager();
    // ASSERT needs a function that returns void, and PageWith returns a Page, so the assertion
    // runs in a lambda.
    [&] { ASSERT_NO_FATAL_FAILURE(Reach(4, source)); }();
    // The pixel type is set after opening, as the capability is, while the configuration settings
    // override the layout.
    Set(ICAP_PIXELTYPE, TWTY_UINT16, pixelType);
    return OnePage();
  }
};

TEST_P(LayoutTest, SettingsImposeBitCountAndCompression) {
  const LayoutCase& c = GetParam();
  const Page page = PageWith(c.Settings, c.PixelType);
  const BITMAPINFOHEADER h = HeaderOf(page.Dib);
  EXPECT_EQ(h.biBitCount, c.BitCount);
  EXPECT_EQ(h.biCompression, c.Compression);
  EXPECT_EQ(page.Info.BitsPerPixel, c.BitCount);
  // The default resolution is 200 dpi, so 30 mm gives 236 pixels across.
  EXPECT_EQ(h.biWidth, Pixels(30, 200));
  // Compression 1 is RLE8 and 2 is RLE4.
  if (c.Compression == 1 || c.Compression == 2) {
    // RLE codes end with the end-of-bitmap code, and the header counts them.
    ASSERT_GE(page.Dib.size(), 2u);
    // The end-of-bitmap code is the byte pair 0, 1, so it must end the block.
    EXPECT_EQ(page.Dib[page.Dib.size() - 2], 0);
    EXPECT_EQ(page.Dib.back(), 1);
    // For RLE biSizeImage is the length of the codes, which the block size must match exactly.
    EXPECT_EQ(page.Dib.size(), 40 + 4 * h.biClrUsed + h.biSizeImage);
  }
  // Compression 3 puts the red, green and blue masks in the three words after the 40-byte header.
  if (c.Compression == 3) {
    uint32_t masks[3];
    std::memcpy(masks, page.Dib.data() + 40, sizeof masks);
    // 16-bit pixels use 5-6-5 masks; 32-bit ones use 8 bits for each colour.
    if (c.BitCount == 16) {
      EXPECT_EQ(masks[0], 0xF800u);
      EXPECT_EQ(masks[1], 0x07E0u);
      EXPECT_EQ(masks[2], 0x001Fu);
    } else {
      EXPECT_EQ(masks[0], 0x00FF0000u);
      EXPECT_EQ(masks[1], 0x0000FF00u);
      EXPECT_EQ(masks[2], 0x000000FFu);
    }
  }
  // ImageMagick reads it as the same picture as the uncompressed reference.
  const std::string decoded = Decoded(scratch, "page", BmpFile(page.Dib));
  // At 236 x 157 pixels the decoded picture is 111156 bytes.
  ASSERT_EQ(decoded.size(), static_cast<size_t>(h.biWidth) * h.biHeight * 3);
  // With no reference only decodability is checked, as for pixel types that a bit count converts.
  if (c.Reference == nullptr) return;
  const std::string reference =
      Decoded(scratch, "reference", BmpFile(PageWith(c.Reference, c.PixelType).Dib));
  ASSERT_EQ(reference.size(), decoded.size());
  // The largest difference of any single channel byte between the two decoded pictures.
  int worst = 0;
  for (size_t i = 0; i < decoded.size(); ++i)
    worst = std::max(
        worst, std::abs(static_cast<uint8_t>(decoded[i]) - static_cast<uint8_t>(reference[i])));
  // A tolerance of 7 allows for the 5- and 6-bit channels of 16-bit pixels; every other case must
  // match exactly.
  EXPECT_LE(worst, c.Tolerance);
}

// The compression value is read without regard to case ("rle8"); Compression=BITFIELDS alone gives
// 16 bits, and BitCount=7 is ignored, leaving the 24 bits of the reference.
INSTANTIATE_TEST_SUITE_P(
    Overrides, LayoutTest,
    ::testing::Values(
        LayoutCase{"Rle8", "Compression=RLE8\n", TWPT_PALETTE, 8, 1, "BitCount=8\n", 0},
        LayoutCase{"Rle8Gray", "Compression=rle8\n", TWPT_GRAY, 8, 1, "BitCount=8\n", 0},
        LayoutCase{"Rle4", "Compression=RLE4\n", TWPT_PALETTE, 4, 2, "BitCount=4\n", 0},
        LayoutCase{"Rle4Gray", "Compression=RLE4\n", TWPT_GRAY, 4, 2, "BitCount=4\n", 0},
        LayoutCase{"Bits16", "BitCount=16\n", TWPT_RGB, 16, 0, "", 7},
        LayoutCase{"Bitfields565", "Compression=BITFIELDS\n", TWPT_RGB, 16, 3, "", 7},
        LayoutCase{"Bits32", "BitCount=32\n", TWPT_RGB, 32, 0, "", 0},
        LayoutCase{"Bitfields32", "Compression=BITFIELDS\nBitCount=32\n", TWPT_RGB, 32, 3, "", 0},
        LayoutCase{"Bits8FromRgb", "BitCount=8\n", TWPT_RGB, 8, 0, nullptr, 0},
        LayoutCase{"Bits1FromRgb", "BitCount=1\n", TWPT_RGB, 1, 0, nullptr, 0},
        LayoutCase{"Bits24FromGray", "BitCount=24\n", TWPT_GRAY, 24, 0, nullptr, 0},
        LayoutCase{"UnknownBitCountIgnored", "BitCount=7\n", TWPT_RGB, 24, 0, "", 0}),
    [](const auto& test) { return std::string(test.param.Name); });

// Configured resolutions to report and the resolution the page is really scanned at.
struct ReportCase {
  const char* Name;
  const char* Settings;
  int InfoX, InfoY;  // DAT_IMAGEINFO
  int ScanX, ScanY;  // the bitmap's own
};

class ReportTest : public TransferTest, public ::testing::WithParamInterface<ReportCase> {};

// DAT_IMAGEINFO reports the configured values while the bitmap header keeps the resolution it was
// made at.
TEST_P(ReportTest, ImageInfoTellsTheConfiguredResolution) {
  const ReportCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(OpenWith(c.Settings));
  const Page page = OnePage();
  EXPECT_EQ(page.Info.XResolution.Whole, c.InfoX);
  EXPECT_EQ(page.Info.YResolution.Whole, c.InfoY);
  const BITMAPINFOHEADER h = HeaderOf(page.Dib);
  EXPECT_EQ(h.biWidth, Pixels(216, c.ScanX));
  EXPECT_EQ(h.biHeight, Pixels(297, c.ScanY));
  EXPECT_EQ(h.biXPelsPerMeter, PelsPerMeter(c.ScanX));
  EXPECT_EQ(h.biYPelsPerMeter, PelsPerMeter(c.ScanY));
}

// A report of 0 is passed on as 0 while the page is still made at 200 dpi; ReportXDpi alone leaves
// Y as scanned.
INSTANTIATE_TEST_SUITE_P(
    Reported, ReportTest,
    ::testing::Values(ReportCase{"AsScanned", "", 200, 200, 200, 200},
                      ReportCase{"Unequal", "ReportXDpi=300\nReportYDpi=150\n", 300, 150, 300, 150},
                      ReportCase{"Zero", "ReportXDpi=0\nReportYDpi=0\n", 0, 0, 200, 200},
                      ReportCase{"OnlyX", "ReportXDpi=0\n", 0, 200, 200, 200}),
    [](const auto& test) { return std::string(test.param.Name); });

// At the default 200 dpi, 100 x 50 mm gives 787 x 394 pixels.
TEST_F(TransferTest, PaperSizeIsConfigurable) {
  ASSERT_NO_FATAL_FAILURE(OpenWith("WidthMm=100\nHeightMm=50\n"));
  const BITMAPINFOHEADER h = HeaderOf(OnePage().Dib);
  EXPECT_EQ(h.biWidth, Pixels(100, 200));
  EXPECT_EQ(h.biHeight, Pixels(50, 200));
}

// At 1200 dpi this page would be 94488 x 4724362 pixels, over 50 GB even at one bit per pixel, and
// the transfer must fail without delivering a page.
TEST_F(TransferTest, PagesTooLargeFailInsteadOfAllocating) {
  ASSERT_NO_FATAL_FAILURE(OpenWith("WidthMm=2000\nHeightMm=99999\n"));
  Set(ICAP_XRESOLUTION, TWTY_FIX32, Fix32(1200));
  Set(ICAP_YRESOLUTION, TWTY_FIX32, Fix32(1200));
  const Batch batch = dsm.Acquire(source);
  EXPECT_TRUE(batch.Pages.empty());
  EXPECT_EQ(batch.LastTransferCode, TWRC_FAILURE);
}

// At 600 dpi the default paper gives 5102 x 7016 pixels, above 8.5 inches (5100 pixels) across.
TEST_F(TransferTest, LetterAndA4CropsFitTheGeneratedPage) {
  // The largest crop the scanning tool makes, at its highest table resolution.
  ASSERT_NO_FATAL_FAILURE(OpenWith(""));
  Set(ICAP_XRESOLUTION, TWTY_FIX32, Fix32(600));
  Set(ICAP_YRESOLUTION, TWTY_FIX32, Fix32(600));
  Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW);
  const BITMAPINFOHEADER h = HeaderOf(OnePage().Dib);
  EXPECT_GE(h.biWidth, 5100);   // Letter width
  EXPECT_GE(h.biHeight, 7016);  // 297 mm
}

TEST_F(TransferTest, ColourPageAt300DpiIsQuick) {
  ASSERT_NO_FATAL_FAILURE(OpenWith(""));
  ASSERT_NO_FATAL_FAILURE(Feeder(true));
  Set(ICAP_XRESOLUTION, TWTY_FIX32, Fix32(300));
  Set(ICAP_YRESOLUTION, TWTY_FIX32, Fix32(300));
  // The transfers are driven by hand so that the timing covers only the native transfer.
  ASSERT_EQ(dsm.Enable(source), TWRC_SUCCESS);
  ASSERT_EQ(dsm.NextEvent(source), MSG_XFERREADY);
  // The first page also pays for the process's first touch of that much
  // memory; the second shows the cost of making a page.
  double seconds[2] = {};
  for (double& spent : seconds) {
    HGLOBAL dib = nullptr;
    const auto start = std::chrono::steady_clock::now();
    // A native transfer answers with a memory handle that the application then owns.
    ASSERT_EQ(dsm.Call(&source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_XFERDONE);
    spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Freed at once so that the second page does not run alongside the first one's memory.
    GlobalFree(dib);
    TW_UINT16 count = 0;
    // Each page is ended before the next native transfer is asked for.
    ASSERT_EQ(dsm.EndTransfer(source, count), TWRC_SUCCESS);
  }
  // The feeder still holds a sheet; the reset drops it before disabling.
  ASSERT_EQ(dsm.ResetTransfers(source), TWRC_SUCCESS);
  ASSERT_EQ(dsm.Disable(source), TWRC_SUCCESS);
  std::printf("300 dpi colour page: first %.3f s, next %.3f s\n", seconds[0], seconds[1]);
  // A hang guard against a page maker gone pathological (a cost per pixel
  // many times over): a page takes some 20 ms, sanitized too, and a few times
  // that on a machine whose every core is busy; speed lives in bench/.
  EXPECT_LT(seconds[1], 60.0);
}

// The batch a fault setting produces on the default three-sheet feeder.
struct FaultCase {
  const char* Name;
  const char* Settings;
  size_t Pages;                   // delivered with a handle
  std::vector<TW_UINT16> Counts;  // after each MSG_ENDXFER
  TW_UINT16 LastCode;             // of the last transfer
  TW_UINT16 Condition;            // of the source afterwards
};

class FaultTest : public TransferTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, TheBatchEndsAsConfigured) {
  const FaultCase& c = GetParam();
  // Turns on the call log that LogLines reads below.
  scratch.Log();
  ASSERT_NO_FATAL_FAILURE(OpenWith(c.Settings));
  ASSERT_NO_FATAL_FAILURE(Feeder(true));
  const Batch batch = dsm.Acquire(source);
  EXPECT_EQ(batch.Pages.size(), c.Pages);
  EXPECT_EQ(batch.Counts, c.Counts);
  EXPECT_EQ(batch.LastTransferCode, c.LastCode);
  // The condition of the failing call, as the application asks for it.
  std::string failing;
  // Only the last line with TWRC_FAILURE is kept: that of the call which ended the batch.
  for (const std::string& line : scratch.LogLines())
    if (line.find("TWRC_FAILURE") != std::string::npos) failing = line;
  // A failure must log TWCC_BUMMER as its condition; without a fault no call may fail at all.
  if (c.Condition != TWCC_SUCCESS) {
    EXPECT_NE(failing.find("TWCC_BUMMER"), std::string::npos) << failing;
  } else {
    EXPECT_EQ(failing, "");
  }
}

// A cancelled or failed page ends the batch with one count fewer; a transfer done without a handle
// delivers nothing for that page; PendingUnknown reports 0xFFFF, the TWAIN count for unknown,
// until the last page; CloseRequestAfter=2 ends after two pages with counts {1, 0}.
INSTANTIATE_TEST_SUITE_P(
    Settings, FaultTest,
    ::testing::Values(
        FaultCase{"None", "", 3, {2, 1, 0}, TWRC_XFERDONE, TWCC_SUCCESS},
        FaultCase{"CancelAtPage2", "CancelAtPage=2\n", 1, {2, 1}, TWRC_CANCEL, TWCC_SUCCESS},
        FaultCase{"CancelAtLastPage", "CancelAtPage=3\n", 2, {2, 1, 0}, TWRC_CANCEL, TWCC_SUCCESS},
        FaultCase{"FailAtPage2", "FailAtPage=2\n", 1, {2, 1}, TWRC_FAILURE, TWCC_BUMMER},
        FaultCase{"NoHandleAtPage2",
                  "XferDoneNoHandleAtPage=2\n",
                  2,
                  {2, 1, 0},
                  TWRC_XFERDONE,
                  TWCC_SUCCESS},
        FaultCase{"PendingUnknown",
                  "PendingUnknown=1\n",
                  3,
                  {0xFFFF, 0xFFFF, 0},
                  TWRC_XFERDONE,
                  TWCC_SUCCESS},
        FaultCase{"ImageInfoFails", "FailImageInfo=1\n", 0, {2}, TWRC_FAILURE, TWCC_BUMMER},
        FaultCase{"ImageInfoFailsAtPage3",
                  "FailImageInfoAtPage=3\n",
                  2,
                  {2, 1, 0},
                  TWRC_FAILURE,
                  TWCC_BUMMER},
        FaultCase{
            "CloseRequestAfter2", "CloseRequestAfter=2\n", 2, {1, 0}, TWRC_XFERDONE, TWCC_SUCCESS}),
    [](const auto& test) { return std::string(test.param.Name); });

// With the close request after one page, the pending count falls to 0 though the feeder still
// holds sheets, and the source then asks to be closed.
TEST_F(TransferTest, CloseRequestFollowsTheLastPageItAllows) {
  ASSERT_NO_FATAL_FAILURE(OpenWith("CloseRequestAfter=1\n"));
  ASSERT_NO_FATAL_FAILURE(Feeder(true));
  ASSERT_EQ(dsm.Enable(source), TWRC_SUCCESS);
  ASSERT_EQ(dsm.NextEvent(source), MSG_XFERREADY);
  Page page;
  bool gotHandle = false;
  ASSERT_EQ(dsm.Transfer(source, page, gotHandle), TWRC_XFERDONE);
  // Starts at 9 so that a count left unwritten shows up.
  TW_UINT16 count = 9;
  ASSERT_EQ(dsm.EndTransfer(source, count), TWRC_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(dsm.NextEvent(source), MSG_CLOSEDSREQ);
  EXPECT_EQ(dsm.Disable(source), TWRC_SUCCESS);
}

struct NothingCase {
  const char* Name;
  const char* Settings;
  bool Feeder;
};

class NothingToScanTest : public TransferTest, public ::testing::WithParamInterface<NothingCase> {};

// With nothing to scan, enabling brings a close request at once instead of MSG_XFERREADY.
TEST_P(NothingToScanTest, AsksToBeClosedInsteadOfOfferingPages) {
  const NothingCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(OpenWith(c.Settings));
  ASSERT_NO_FATAL_FAILURE(Feeder(c.Feeder));
  ASSERT_EQ(dsm.Enable(source), TWRC_SUCCESS);
  EXPECT_EQ(dsm.NextEvent(source), MSG_CLOSEDSREQ);
  TW_IMAGEINFO info{};
  // No transfer is ready, so asking for image information is out of sequence.
  EXPECT_EQ(dsm.Call(&source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(&source), TWCC_SEQERROR);
  EXPECT_EQ(dsm.Disable(source), TWRC_SUCCESS);
}

// A close request after zero pages, an empty feeder and an empty flatbed all take this path.
INSTANTIATE_TEST_SUITE_P(Settings, NothingToScanTest,
                         ::testing::Values(NothingCase{"CloseRequestAtOnce",
                                                       "CloseRequestAfter=0\n", true},
                                           NothingCase{"EmptyFeeder", "FeederPages=0\n", true},
                                           NothingCase{"EmptyFlatbed", "FlatbedPages=0\n", false}),
                         [](const auto& test) { return std::string(test.param.Name); });

// A failed enable reports TWCC_BUMMER, sends no event and leaves the source closable.
TEST_F(TransferTest, FailingEnableLeavesTheSourceOpen) {
  ASSERT_NO_FATAL_FAILURE(OpenWith("FailEnable=1\n"));
  EXPECT_EQ(dsm.Enable(source), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(&source), TWCC_BUMMER);
  EXPECT_EQ(dsm.NextEvent(source), MSG_NULL);
  EXPECT_EQ(dsm.CloseSource(source), TWRC_SUCCESS);
}

TEST_F(TransferTest, PendingCountBeforeAndDuringTheBatch) {
  ASSERT_NO_FATAL_FAILURE(OpenWith(""));
  ASSERT_NO_FATAL_FAILURE(Feeder(true));
  // 0xEEEE shows whether the call writes the count.
  TW_PENDINGXFERS pending{0xEEEE, 0};
  ASSERT_EQ(dsm.Call(&source, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
  // Unary plus promotes the count to int before comparing and printing.
  EXPECT_EQ(+pending.Count, 0);
  ASSERT_EQ(dsm.Enable(source), TWRC_SUCCESS);
  ASSERT_EQ(dsm.NextEvent(source), MSG_XFERREADY);
  ASSERT_EQ(dsm.Call(&source, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
  // Once the source is ready, the count is the feeder's three sheets.
  EXPECT_EQ(+pending.Count, 3);
  // Ending a page without transferring it skips it.
  TW_UINT16 count = 0;
  ASSERT_EQ(dsm.EndTransfer(source, count), TWRC_SUCCESS);
  EXPECT_EQ(count, 2);
  // The reset drops the two sheets left, bringing the count to 0.
  ASSERT_EQ(dsm.ResetTransfers(source), TWRC_SUCCESS);
  ASSERT_EQ(dsm.Call(&source, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
  EXPECT_EQ(+pending.Count, 0);
  EXPECT_EQ(dsm.Disable(source), TWRC_SUCCESS);
}

// Pages from a folder of BMP files.
class FolderTest : public TransferTest {
 protected:
  // Each test gets an empty "pages" folder in its own scratch folder.
  void SetUp() override {
    TransferTest::SetUp();
    Folder = scratch.Path("pages");
    std::filesystem::create_directory(Folder);
  }
  std::string File(const std::string& name) const { return Folder + "/" + name; }
  // Settings in `more` follow PageFolder in the same source section.
  void OpenFolder(const std::string& more = "") { OpenWith("PageFolder=" + Folder + "\n" + more); }
  // Every page of the batch, with the answer to each transfer.
  std::vector<TW_UINT16> TransferAll(std::vector<Page>& pages) {
    std::vector<TW_UINT16> codes;
    EXPECT_EQ(dsm.Enable(source), TWRC_SUCCESS);
    EXPECT_EQ(dsm.NextEvent(source), MSG_XFERREADY);
    // The count starts at 1 to enter the loop; the batch ends when EndTransfer reports 0, and the
    // cap of 100 transfers guards against a count that never falls.
    for (TW_UINT16 count = 1; count != 0 && codes.size() < 100;) {
      Page page;
      bool gotHandle = false;
      codes.push_back(dsm.Transfer(source, page, gotHandle));
      if (gotHandle) pages.push_back(std::move(page));
      EXPECT_EQ(dsm.EndTransfer(source, count), TWRC_SUCCESS);
    }
    EXPECT_EQ(dsm.Disable(source), TWRC_SUCCESS);
    return codes;
  }
  // A delivered page is the file less its 14-byte file header, so this is what it must equal.
  static std::vector<uint8_t> WithoutFileHeader(const std::string& path) {
    const std::string bytes = ReadText(path);
    return Bytes(bytes.substr(14));
  }

  std::string Folder;
};

// Names sort a, b, c, d whatever order the files are written in; "c.BMP" shows that the
// extension's case does not matter, and notes.txt is skipped as not a page.
TEST_F(FolderTest, DeliversTheFilesInNameOrderAsPackedBitmaps) {
  Shell("convert -size 17x5 xc:red -density 300 -units PixelsPerInch -type truecolor 'BMP3:" +
        File("b.bmp") + "'");
  Shell("convert -size 9x4 gradient: -type palette -colors 7 'BMP3:" + File("a.bmp") + "'");
  Shell("convert -size 13x3 xc:white -fill black -draw 'point 1,1' -type bilevel 'BMP3:" +
        File("c.BMP") + "'");
  // Written without the BMP3 prefix, so ImageMagick's own header form is used.
  Shell("convert -size 6x6 xc:blue '" + File("d.bmp") + "'");  // a version 5 header
  WriteBytes(File("notes.txt"), "not a page");
  ASSERT_NO_FATAL_FAILURE(OpenFolder());
  std::vector<Page> pages;
  EXPECT_EQ(TransferAll(pages), std::vector<TW_UINT16>(4, TWRC_XFERDONE));
  ASSERT_EQ(pages.size(), 4u);
  const char* names[] = {"a.bmp", "b.bmp", "c.BMP", "d.bmp"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(pages[i].Dib, WithoutFileHeader(File(names[i])));

  // a.bmp's 7-colour gradient palette is reported as 4-bit grey; b.bmp keeps its 300 dpi; the
  // other files report 200.
  struct {
    int32_t Width, Length;
    TW_INT16 Bits, PixelType;
    int Dpi;
  } expected[] = {{9, 4, 4, TWPT_GRAY, 200},
                  {17, 5, 24, TWPT_RGB, 300},
                  {13, 3, 1, TWPT_BW, 200},
                  {6, 6, 24, TWPT_RGB, 200}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(pages[i].Info.ImageWidth, expected[i].Width) << names[i];
    EXPECT_EQ(pages[i].Info.ImageLength, expected[i].Length) << names[i];
    EXPECT_EQ(pages[i].Info.BitsPerPixel, expected[i].Bits) << names[i];
    EXPECT_EQ(pages[i].Info.PixelType, expected[i].PixelType) << names[i];
    EXPECT_EQ(pages[i].Info.XResolution.Whole, expected[i].Dpi) << names[i];
  }
}

// A 2 x 2 24-bit BMP file; `gap` junk bytes between the header and the bits.
std::string SmallBmp(size_t gap = 0, int32_t height = 2, uint32_t headerSize = 40,
                     uint16_t bitCount = 24, uint32_t compression = 0, uint32_t colours = 0) {
  // Two pixels of 3 bytes make 6 bytes a row, padded to 8, so two rows are 16 bytes.
  const std::string bits(16, '\x7F');  // two rows of 6 bytes + 2 padding
  // A 40-byte info header: size, width 2, height, planes 1, bit count, compression, a bits size of
  // 16, two resolutions of 0, the colour count and 0 important colours.
  const std::string info = Le32(headerSize) + Le32(2) + Le32(static_cast<uint32_t>(height)) +
                           Le16(1) + Le16(bitCount) + Le32(compression) + Le32(16) + Le32(0) +
                           Le32(0) + Le32(colours) + Le32(0);
  // The 54-byte headers are followed by the `gap` junk bytes, and the bits offset counts them, so
  // a reader must seek to it.
  return "BM" + Le32(static_cast<uint32_t>(54 + gap + bits.size())) + Le32(0) +
         Le32(static_cast<uint32_t>(54 + gap)) + info + std::string(gap, 'J') + bits;
}

// The page is the headers followed directly by the bits, so the result equals the file written
// without a gap.
TEST_F(FolderTest, AGapBeforeTheBitsIsDropped) {
  WriteBytes(File("gap.bmp"), SmallBmp(10));
  ASSERT_NO_FATAL_FAILURE(OpenFolder());
  std::vector<Page> pages;
  EXPECT_EQ(TransferAll(pages), std::vector<TW_UINT16>{TWRC_XFERDONE});
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].Dib, Bytes(SmallBmp(0).substr(14)));
}

// The bitmap is read from the file straight into the block handed over:
// bytes after the bits stay behind, and each batch reads the file afresh.
TEST_F(FolderTest, TheBlockHoldsThePackedBitmapAloneReadAfreshEachBatch) {
  // The bits are followed by bytes that no header field counts.
  WriteBytes(File("a.bmp"), SmallBmp(3) + "TRAILING BYTES");
  ASSERT_NO_FATAL_FAILURE(OpenFolder());
  std::vector<Page> pages;
  EXPECT_EQ(TransferAll(pages), std::vector<TW_UINT16>{TWRC_XFERDONE});
  // The file is rewritten with a top-down height before the second batch, which must deliver the
  // new bytes.
  WriteBytes(File("a.bmp"), SmallBmp(0, -2));
  EXPECT_EQ(TransferAll(pages), std::vector<TW_UINT16>{TWRC_XFERDONE});
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].Dib, Bytes(SmallBmp(0).substr(14)));
  EXPECT_EQ(pages[1].Dib, Bytes(SmallBmp(0, -2).substr(14)));
}

// A file's bytes that the folder source must refuse without ending the batch.
struct BrokenCase {
  const char* Name;
  std::string Bytes;
};

class BrokenFileTest : public FolderTest, public ::testing::WithParamInterface<BrokenCase> {};

// The broken file lies between two sound ones, so the batch must go on after its failed transfer.
TEST_P(BrokenFileTest, IsAFailedTransferBetweenSoundPages) {
  WriteBytes(File("1.bmp"), SmallBmp());
  WriteBytes(File("2.bmp"), GetParam().Bytes);
  WriteBytes(File("3.bmp"), SmallBmp());
  scratch.Log();
  ASSERT_NO_FATAL_FAILURE(OpenFolder());
  std::vector<Page> pages;
  EXPECT_EQ(TransferAll(pages),
            (std::vector<TW_UINT16>{TWRC_XFERDONE, TWRC_FAILURE, TWRC_XFERDONE}));
  EXPECT_EQ(pages.size(), 2u);
  bool reported = false;
  // The failure must be logged with TWCC_OPERATIONERROR as its condition.
  for (const std::string& line : scratch.LogLines())
    reported |= line == "DG_IMAGE DAT_IMAGENATIVEXFER MSG_GET -> TWRC_FAILURE TWCC_OPERATIONERROR";
  EXPECT_TRUE(reported);
}

// Overwrites bytes from offset `at` with `with`: offset 0 is the "BM" mark, 10 the bits offset, 18
// the width, 26 the planes and 34 the bits size.
std::string Patched(std::string bytes, size_t at, const std::string& with) {
  return bytes.replace(at, with.size(), with);
}

// SmallBmp has 70 bytes, so 60 cut off part of the bits, a height of 1000 needs 8000 bytes of
// bits, a 124-byte header and 256 palette entries run past the end, and 1000 entries is more than
// 8 bits allow.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenFileTest,
    ::testing::Values(BrokenCase{"Empty", ""},
                      BrokenCase{"FileHeaderOnly", SmallBmp().substr(0, 14)},
                      BrokenCase{"Truncated", SmallBmp().substr(0, 60)},
                      BrokenCase{"NotBm", Patched(SmallBmp(), 0, "XX")},
                      BrokenCase{"TallerThanItsBytes", SmallBmp(0, 1000)},
                      BrokenCase{"TopDownTallerThanItsBytes", SmallBmp(0, -1000)},
                      BrokenCase{"HugeWidth", Patched(SmallBmp(), 18, Le32(0x7FFFFFFF))},
                      BrokenCase{"NegativeWidth", Patched(SmallBmp(), 18, Le32(0xFFFFFFFE))},
                      BrokenCase{"ZeroHeight", SmallBmp(0, 0)},
                      BrokenCase{"MostNegativeHeight", SmallBmp(0, INT32_MIN)},
                      BrokenCase{"CoreHeader", SmallBmp(0, 2, 12)},
                      BrokenCase{"HeaderPastEnd", SmallBmp(0, 2, 124)},
                      BrokenCase{"BitsOffsetPastEnd", Patched(SmallBmp(), 10, Le32(0xFFFFFF00))},
                      BrokenCase{"BitsOffsetInsideHeader", Patched(SmallBmp(), 10, Le32(20))},
                      BrokenCase{"BadBitCount", SmallBmp(0, 2, 40, 7)},
                      BrokenCase{"PlanesTwo", Patched(SmallBmp(), 26, Le16(2))},
                      BrokenCase{"Rle8With24Bits", SmallBmp(0, 2, 40, 24, 1)},
                      BrokenCase{"Rle8SizePastEnd",
                                 Patched(SmallBmp(0, 2, 40, 8, 1, 1), 34, Le32(100000))},
                      BrokenCase{"PaletteTooLarge", SmallBmp(0, 2, 40, 8, 0, 1000)},
                      BrokenCase{"PalettePastEnd", SmallBmp(0, 2, 40, 8, 0, 256)},
                      BrokenCase{"UnknownCompression", SmallBmp(0, 2, 40, 24, 9)}),
    [](const auto& test) { return std::string(test.param.Name); });

// A missing folder is found at enable, not at open, and reported as an operation error.
TEST_F(FolderTest, AMissingFolderFailsTheEnable) {
  ASSERT_NO_FATAL_FAILURE(OpenWith("PageFolder=" + scratch.Path("missing") + "\n"));
  EXPECT_EQ(dsm.Enable(source), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(&source), TWCC_OPERATIONERROR);
}

// An empty folder behaves like an empty feeder: a close request instead of pages.
TEST_F(FolderTest, AnEmptyFolderAsksToBeClosed) {
  ASSERT_NO_FATAL_FAILURE(OpenFolder());
  ASSERT_EQ(dsm.Enable(source), TWRC_SUCCESS);
  EXPECT_EQ(dsm.NextEvent(source), MSG_CLOSEDSREQ);
  EXPECT_EQ(dsm.Disable(source), TWRC_SUCCESS);
}

// The file says 300 dpi; the configured report wins on both axes, including an X of 0.
TEST_F(FolderTest, ReportedResolutionOverridesTheFiles) {
  Shell("convert -size 4x4 xc:red -density 300 -units PixelsPerInch 'BMP3:" + File("a.bmp") + "'");
  ASSERT_NO_FATAL_FAILURE(OpenFolder("ReportXDpi=0\nReportYDpi=150\n"));
  std::vector<Page> pages;
  TransferAll(pages);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].Info.XResolution.Whole, 0);
  EXPECT_EQ(pages[0].Info.YResolution.Whole, 150);
}

}  // namespace
}  // namespace dsmtest
