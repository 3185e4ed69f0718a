// Whole runs of kavu against configured virtual sources: the choice of the
// source, the scanner set-up, and every failure of the source manager or the
// source ending in the completion file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tool/image_probe.h"
#include "tests/tool/kavu_sandbox.h"

namespace {

using kavu_test::KavuSandbox;

// Two sources told apart by their paper width (Beta's pages are 100 mm wide).
std::string TwoSources(const std::string& moreManagerKeys = "") {
  // The keys in moreManagerKeys land in the [DSM] section, after Default and before [Source0].
  // Each source offers two feeder pages, and Alpha has no WidthMm of its own.
  return "[SANE]\nEnabled=0\n"
         "[DSM]\nSources=2\nDefault=Alpha\n" +
         moreManagerKeys +
         "[Source0]\nProductName=Alpha\nFeederPages=2\n"
         "[Source1]\nProductName=Beta\nWidthMm=100\nFeederPages=2\n";
}

// The width of the first page written, in pixels (at 200 dpi: 1701 Alpha, 787 Beta).
int FirstPageWidth(const KavuSandbox& box) {
  // Only page001 is read, so a run that writes more pages is judged by its first. Beta's 100 mm at
  // 200 dpi is 787.4 pixels, hence 787.
  return kavu_test::ReadJpeg(box.Path("page001.jpg"), false).width;
}

// One case of the Scanner setting: the value written to kavu.ini, the width the chosen source's
// first page must have, and the name the run must record as LastScanner.
struct ChoiceRow {
  std::string choice;
  int width;
  std::string lastScanner;
};

// gtest prints a parameter through this overload, so a failing row is shown by its Scanner value.
void PrintTo(const ChoiceRow& r, std::ostream* os) { *os << "Scanner=" << r.choice; }

class KavuSourceChoice : public testing::TestWithParam<ChoiceRow> {};

TEST_P(KavuSourceChoice, ByNumberThenByNameElseTheDefault) {
  const ChoiceRow& row = GetParam();
  KavuSandbox box;
  box.UseDsmConfig(TwoSources());
  box.WriteSettings("[Scan]\nScanner=" + row.choice + "\nNoADF=1\n");
  ASSERT_EQ(box.Run({}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(FirstPageWidth(box), row.width);
  const std::string settings = box.Path("kavu.ini");
  // The run lists both sources under [Scanners], in the manager's order, whichever one it chose.
  EXPECT_EQ(box.IniValue(settings, "Scanners", "Count"), "2");
  EXPECT_EQ(box.IniValue(settings, "Scanners", "Scanner0"), "Alpha");
  EXPECT_EQ(box.IniValue(settings, "Scanners", "Scanner1"), "Beta");
  EXPECT_EQ(box.IniValue(settings, "Scanners", "LastScanner"), row.lastScanner);
}

// A number picks the source at that index, and a name matches regardless of case ("bEtA" finds
// Beta). An unknown number or name, or an empty setting, falls back to the default Alpha.
INSTANTIATE_TEST_SUITE_P(Rows, KavuSourceChoice,
                         testing::Values(ChoiceRow{"1", 787, "Beta"}, ChoiceRow{"0", 1701, "Alpha"},
                                         ChoiceRow{"5", 1701, "Alpha"},  // no such number
                                         ChoiceRow{"bEtA", 787, "Beta"},
                                         ChoiceRow{"Gamma", 1701, "Alpha"},
                                         ChoiceRow{"", 1701, "Alpha"}));

TEST(KavuSources, TheScannerSwitchBeatsTheSettingsFile) {
  KavuSandbox box;
  box.UseDsmConfig(TwoSources());
  box.WriteSettings("[Scan]\nScanner=Alpha\n");
  // The command-line "scanner Beta" wins over Scanner=Alpha in the file, as the 787-pixel width
  // shows.
  ASSERT_EQ(box.Run({"scanner", "Beta", "NoADF"}), 0);
  EXPECT_EQ(FirstPageWidth(box), 787);
}

TEST(KavuSources, NoDefaultSourceEndsWithTheScannersMessage) {
  KavuSandbox box;
  box.UseDsmConfig("[SANE]\nEnabled=0\n[DSM]\nSources=0\n");
  // Even with no source to open the exit code is 0; the message and a page count of 0 go to the
  // completion file.
  ASSERT_EQ(box.Run({}), 0);
  EXPECT_EQ(box.DoneMessage(), "Unable to get TWAIN default source");
  EXPECT_EQ(box.DonePages(), "0");
}

// A key that makes the single source "Faulty" fail at one step, and the message the completion
// file must then carry.
struct FaultRow {
  std::string fault;
  std::string message;
};

void PrintTo(const FaultRow& r, std::ostream* os) { *os << r.fault; }

class KavuSourceFault : public testing::TestWithParam<FaultRow> {};

TEST_P(KavuSourceFault, EndsInTheCompletionFileWithExitCodeZero) {
  KavuSandbox box;
  // The fault key is appended to [Source0], so it applies to the only source.
  box.UseDsmConfig("[SANE]\nEnabled=0\n[DSM]\nSources=1\n[Source0]\nProductName=Faulty\n" +
                   GetParam().fault + "\n");
  ASSERT_EQ(box.Run({}), 0);
  EXPECT_EQ(box.DoneMessage(), GetParam().message);
  EXPECT_EQ(box.DonePages(), "0");
  // None of these faults leaves a page file behind, including the image-info failure that is
  // reported as page 1.
  EXPECT_FALSE(box.Exists("page001.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Rows, KavuSourceFault,
                         testing::Values(FaultRow{"FailOpen=1", "Unable to open TWAIN source"},
                                         FaultRow{"FailEnable=1", "Unable to enable twain source."},
                                         FaultRow{"FailImageInfo=1",
                                                  "Transfer of page 1 failed: the scanner "
                                                  "failed (TWAIN condition code 1)"}));

// pages is both the count in the completion file and the number of page files found on disk.
struct EarlyEndRow {
  std::string fault;
  int pages;
  std::string message;  // "<none>" when the completion file has none
};

void PrintTo(const EarlyEndRow& r, std::ostream* os) { *os << r.fault; }

class KavuEarlyEnd : public testing::TestWithParam<EarlyEndRow> {};

// A cancelled or failed transfer ends the batch with the pages before it; the
// rest are reset. A failure also says which page failed and why, so that the
// completion file does not read like a short batch; a cancel says nothing.
TEST_P(KavuEarlyEnd, KeepsThePagesBeforeTheFault) {
  KavuSandbox box;
  // Five feeder pages leave room for a fault in the middle of the batch.
  box.UseDsmConfig(
      "[SANE]\nEnabled=0\n[DSM]\nSources=1\n[Source0]\nProductName=V\nFeederPages=5\n" +
      GetParam().fault + "\n");
  ASSERT_EQ(box.Run({}), 0);
  EXPECT_EQ(box.DoneMessage(), GetParam().message);
  EXPECT_EQ(box.DonePages(), std::to_string(GetParam().pages));
  EXPECT_EQ(box.CountPages("page%03d.jpg"), GetParam().pages);
}

const std::string kFailedPage4 =
    "Transfer of page 4 failed: the scanner failed (TWAIN condition code 1)";

// CancelAtPage=3 keeps pages 1 and 2, and a cancel at page 1 keeps none. A failure at page 4, of
// the transfer or of its image info, keeps three. A transfer done without an image handle at page
// 2 keeps one. A close request after two pages keeps those two and gives no message.
INSTANTIATE_TEST_SUITE_P(Rows, KavuEarlyEnd,
                         testing::Values(EarlyEndRow{"CancelAtPage=3", 2, "<none>"},
                                         EarlyEndRow{"CancelAtPage=1", 0, "<none>"},
                                         EarlyEndRow{"FailAtPage=4", 3, kFailedPage4},
                                         EarlyEndRow{"FailImageInfoAtPage=4", 3, kFailedPage4},
                                         EarlyEndRow{"XferDoneNoHandleAtPage=2", 1,
                                                     "Transfer of page 2 failed: the scanner "
                                                     "sent no image"},
                                         EarlyEndRow{"CloseRequestAfter=2", 2, "<none>"}));

// In Append mode the failed page is numbered after the pages already there.
TEST(KavuSources, AFailedTransferInAppendModeNamesThePageAfterTheExistingOnes) {
  KavuSandbox box;
  box.UseDsmConfig(
      "[SANE]\nEnabled=0\n[DSM]\nSources=1\n[Source0]\nProductName=V\nFeederPages=5\n"
      "FailAtPage=2\n");
  // The two old pages stand for an earlier run that this Append run continues.
  for (const char* name : {"page001.jpg", "page002.jpg"}) box.Write(name, "old");
  ASSERT_EQ(box.Run({"Append"}), 0);
  EXPECT_EQ(box.DonePages(), "3");
  // The source's first page becomes page 3 and its second fails, so the message names page 4 (2
  // existing + 2). The count of 3 includes the old pages.
  EXPECT_EQ(box.DoneMessage(),
            "Transfer of page 4 failed: the scanner failed (TWAIN condition code 1)");
  EXPECT_TRUE(box.Exists("page003.jpg"));
  EXPECT_FALSE(box.Exists("page004.jpg"));
}

TEST(KavuSources, ACancelledSelectionHasAlreadyDeletedTheOldPages) {
  KavuSandbox box;
  box.UseDsmConfig(TwoSources("SelectAnswer=Cancel\n"));
  box.WriteSettings("[Scan]\n");
  for (const char* name : {"page001.jpg", "page002.jpg"}) box.Write(name, "old");
  ASSERT_EQ(box.Run({"selectscanner"}), 0);
  EXPECT_EQ(box.DonePages(), "0");
  EXPECT_EQ(box.DoneMessage(), "<none>");
  // The old pages were deleted before the dialog was cancelled, and nothing is recorded as
  // LastScanner.
  EXPECT_FALSE(box.Exists("page001.jpg"));
  EXPECT_EQ(box.IniValue(box.Path("kavu.ini"), "Scanners", "LastScanner"), "<none>");
}

TEST(KavuSources, ACancelledSelectionInAppendModeCountsTheExistingPages) {
  KavuSandbox box;
  box.UseDsmConfig(TwoSources("SelectAnswer=Cancel\n"));
  for (const char* name : {"page001.jpg", "page002.jpg"}) box.Write(name, "old");
  ASSERT_EQ(box.Run({"selectscanner", "Append"}), 0);
  // With Append the old pages are kept and counted, so the completion file reports 2 although no
  // new page came.
  EXPECT_EQ(box.DonePages(), "2");
  EXPECT_TRUE(box.Exists("page002.jpg"));
}

TEST(KavuSources, TheSelectionDialogsChoiceIsScannedAndRemembered) {
  KavuSandbox box;
  box.UseDsmConfig(TwoSources("SelectAnswer=Beta\n"));
  box.WriteSettings("[Scan]\n");
  // selectscanner takes the source from the manager's dialog, answered Beta here, instead of the
  // settings file.
  ASSERT_EQ(box.Run({"selectscanner", "NoADF"}), 0);
  EXPECT_EQ(FirstPageWidth(box), 787);
  EXPECT_EQ(box.IniValue(box.Path("kavu.ini"), "Scanners", "LastScanner"), "Beta");
}

struct SetupRow {
  std::vector<std::string> arguments;
  int pages;
};

void PrintTo(const SetupRow& r, std::ostream* os) { *os << testing::PrintToString(r.arguments); }

class KavuScannerSetup : public testing::TestWithParam<SetupRow> {};

// With ShowUI nothing is negotiated: the source keeps its own (flatbed) set-up.
TEST_P(KavuScannerSetup, FeederAndDuplexDecideTheBatch) {
  KavuSandbox box;
  // The feeder holds three pages and the flatbed one, so the page count tells which one was used.
  box.UseDsmConfig(
      "[SANE]\nEnabled=0\n[DSM]\nSources=1\n[Source0]\nProductName=V\nFlatbedPages=1\n"
      "FeederPages=3\n");
  ASSERT_EQ(box.Run(GetParam().arguments), 0);
  EXPECT_EQ(box.DonePages(), std::to_string(GetParam().pages));
  EXPECT_EQ(box.CountPages("page%03d.jpg"), GetParam().pages);
}

// No arguments use the feeder (3 pages) and NoADF the flatbed (1). Duplex doubles the feeder's 3
// to 6, and with NoADF, Duplex changes nothing.
INSTANTIATE_TEST_SUITE_P(Rows, KavuScannerSetup,
                         testing::Values(SetupRow{{}, 3}, SetupRow{{"NoADF"}, 1},
                                         SetupRow{{"Duplex"}, 6}, SetupRow{{"NoADF", "Duplex"}, 1},
                                         SetupRow{{"ShowUI"}, 1}));

TEST(KavuSources, TheResolutionIsNegotiatedForBothDirections) {
  KavuSandbox box;
  // 254 mm is 10 inches and 127 mm is 5 inches, so at 150 dpi the page must be 1500 by 750 pixels.
  box.UseDsmConfig(
      "[SANE]\nEnabled=0\n[DSM]\nSources=1\n[Source0]\nProductName=V\nWidthMm=254\n"
      "HeightMm=127\n");
  box.WriteSettings("[Scan]\nResolution=150\n");
  ASSERT_EQ(box.Run({"NoADF", "resolution", "abc"}), 0);  // not a number: the file's value
  const kavu_test::JpegImage page = kavu_test::ReadJpeg(box.Path("page001.jpg"), false);
  EXPECT_EQ(page.width, 1500);
  EXPECT_EQ(page.height, 750);
  // In the JPEG's JFIF header, density unit 1 means dots per inch, so both densities must carry
  // the negotiated 150.
  EXPECT_EQ(page.densityUnit, 1);
  EXPECT_EQ(page.xDensity, 150);
  EXPECT_EQ(page.yDensity, 150);
}

TEST(KavuSources, ScanMonoAsksForBlackAndWhite) {
  KavuSandbox box;
  ASSERT_EQ(box.Run({"ScanMono", "bmp", "NoADF"}), 0);
  // The BMP page is the scanned bitmap unconverted: one bit per pixel.
  const std::string bmp = kavu_test::ReadWholeFile(box.Path("page001.bmp"));
  // The size check guards the reads below. "BM" is the BMP signature, and byte 28 is the
  // bits-per-pixel field of the info header.
  ASSERT_GT(bmp.size(), 30u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(bmp[28])), 1);
  // ImageMagick's identify must also accept the file as an image.
  EXPECT_TRUE(kavu_test::ToolAccepts("identify " + kavu_test::Quoted(box.Path("page001.bmp"))));
}

}  // namespace
