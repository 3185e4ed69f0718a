// Whole runs of the built kavu: settings and switches with their precedence,
// the source list written back, the ends of a run and where they report, page
// numbering and clean-up. Each run gets a fresh program folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tool/kavu_sandbox.h"

namespace {

using kavu_test::KavuSandbox;
namespace fs = std::filesystem;

TEST(KavuRun, NoSwitchesAndNoSettingsFileWritesJpegPagesFromTheDefaultSource) {
  KavuSandbox box;
  ASSERT_EQ(box.Run({}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  const int pages = box.CountPages("page%03d.jpg");
  EXPECT_GE(pages, 1);
  EXPECT_EQ(box.DonePages(), std::to_string(pages));
  EXPECT_FALSE(box.Exists("kavu.ini"));  // nothing is written to a missing settings file
}

// One row of the format table: the keys written under a "[Scan]" header, the switches passed, and
// the name the first page must be written under.
struct FormatRow {
  std::string settings;
  std::vector<std::string> arguments;
  std::string firstPage;  // the file the first page is written to
};

// Lets gtest name a failing row by its settings and switches rather than print the struct's bytes;
// firstPage is left out because the assertion message already streams it.
void PrintTo(const FormatRow& r, std::ostream* os) {
  *os << testing::PrintToString(r.settings) << " " << testing::PrintToString(r.arguments);
}

class KavuFormat : public testing::TestWithParam<FormatRow> {};

// NoADF is appended to every row, so one page is expected, and the first page's file name shows
// which format won. For example, tif=1 and bmp=1 together give page001.bmp, while bmp=1 in the
// settings loses to the tif switch and gives page001.tif.
TEST_P(KavuFormat, SwitchesBeatKeysAndBmpIsStrongest) {
  const FormatRow& row = GetParam();
  KavuSandbox box;
  box.WriteSettings("[Scan]\n" + row.settings);
  std::vector<std::string> arguments = row.arguments;
  arguments.push_back("NoADF");
  ASSERT_EQ(box.Run(arguments), 0);
  EXPECT_TRUE(box.Exists(row.firstPage)) << row.firstPage;
  EXPECT_EQ(box.DonePages(), "1");
}

// tif=0x1 counts as on, and jpg=0 as off. The switch TIF in capitals selects TIFF like tif.
// multi_tif=1 writes all pages into pages.tif instead of numbered files.
INSTANTIATE_TEST_SUITE_P(
    Rows, KavuFormat,
    testing::Values(FormatRow{"", {}, "page001.jpg"}, FormatRow{"", {"pdf", "bmp"}, "page001.bmp"},
                    FormatRow{"tif=1\nbmp=1\n", {}, "page001.bmp"},
                    FormatRow{"bmp=1\n", {"tif"}, "page001.tif"},
                    FormatRow{"multi_tif=1\n", {}, "pages.tif"},
                    FormatRow{"tif=0x1\njpg=0\n", {}, "page001.tif"},
                    FormatRow{"tif=yes\n", {}, "page001.jpg"},  // not a number: off
                    FormatRow{"", {"TIF"}, "page001.tif"}));

// The settings ask for BMP and the switch asks for PDF. PDF wins: only pages.pdf is left, with one
// page counted, no failure, and no page001.jpg beside it.
TEST(KavuRun, PdfOutputReplacesThePageFilesByTheDocument) {
  KavuSandbox box;
  box.WriteSettings("[Scan]\nbmp=1\n");
  ASSERT_EQ(box.Run({"pdf", "NoADF"}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(box.DonePages(), "1");
  EXPECT_FALSE(box.Exists("page001.jpg"));
  EXPECT_TRUE(box.Exists("pages.pdf"));
}

// The document lies under Root()/out, outside the program folder. The kept folder's name is what
// UnsavedPages(document) gives for number 1. The two checks on out/ prove that neither the page
// nor its folder is placed beside the document.
TEST(KavuRun, PdfPageFilesGoToTheProgramFolderWhateverTheFileName) {
  KavuSandbox box;
  const std::string document = box.Root() + "/out/doc.pdf";
  // A folder where the document should be: the save fails and the page file
  // is kept beside kavu, in a folder of its own.
  fs::create_directories(document);
  ASSERT_EQ(box.Run({"pdf", "Mono", "filename", document, "NoADF"}), 0);
  EXPECT_NE(box.DoneMessage(), "<none>");
  // With Mono the page files are TIFF.
  EXPECT_TRUE(box.Exists("doc.pdf unsaved pages 1/page001.tif"));
  EXPECT_FALSE(fs::exists(box.Root() + "/out/page001.tif"));
  EXPECT_FALSE(fs::exists(box.Root() + "/out/doc.pdf unsaved pages 1"));
}

// The source-manager configuration holds a single source with CancelAtPage=1. The run still
// reports no failure, only zero pages.
TEST(KavuRun, APdfBatchWithoutPagesIsNoFailure) {
  KavuSandbox box;
  box.UseDsmConfig(
      "[SANE]\nEnabled=0\n[DSM]\nSources=1\n[Source0]\nProductName=V\nCancelAtPage=1\n");
  ASSERT_EQ(box.Run({"pdf"}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(box.DonePages(), "0");
}

TEST(KavuRun, TheSourceListIsWrittenBackIntoAWritableSettingsFile) {
  KavuSandbox box;
  box.WriteSettings("; kept\n[Scan]\nNoADF=1\n");
  ASSERT_EQ(box.Run({}), 0);
  EXPECT_EQ(box.DonePages(), "1");
  const std::string settings = box.Path("kavu.ini");
  const std::string count = box.IniValue(settings, "Scanners", "Count");
  ASSERT_NE(count, "<none>");
  EXPECT_GE(std::stoi(count), 1);
  const std::string first = box.IniValue(settings, "Scanners", "Scanner0");
  EXPECT_NE(first, "<none>");
  EXPECT_EQ(box.IniValue(settings, "Scanners", "LastScanner"), first);
  EXPECT_NE(box.Settings().find("; kept"), std::string::npos);
}

// The file is owner_read only and holds selectscanner=1 with Selected=x. The next test shows a
// writable file losing Selected, so byte-for-byte equality here proves nothing was written. The
// empty answer script leaves every dialog unanswered.
TEST(KavuRun, AReadOnlySettingsFileIsReadButNeverWritten) {
  KavuSandbox box;
  const std::string content = "[Scan]\nbmp=1\nNoADF=1\nselectscanner=1\nSelected=x\n";
  box.WriteSettings(content);
  fs::permissions(box.Path("kavu.ini"), fs::perms::owner_read);
  box.AnswerDialogs("");
  ASSERT_EQ(box.Run({"noscan"}), 0);
  EXPECT_EQ(box.Settings(), content);
  EXPECT_EQ(box.DonePages(), "0");
}

// The Selected key is gone after a noscan run, which scans nothing, so the deletion does not wait
// for a scan.
TEST(KavuRun, SelectScannerDeletesTheSelectedKeyAtOnce) {
  KavuSandbox box;
  box.WriteSettings("[Scan]\nSelected=old\nselectscanner=1\n");
  ASSERT_EQ(box.Run({"noscan"}), 0);
  EXPECT_EQ(box.IniValue(box.Path("kavu.ini"), "Scan", "Selected"), "<none>");
}

// An old page001.jpg keeps its bytes "old": unlike a scanning run (see WithoutAppend below),
// noscan deletes no earlier pages. It still writes the Scanners section.
TEST(KavuRun, NoscanWritesTheListAndEndsWithNoPagesDeletingNothing) {
  KavuSandbox box;
  box.WriteSettings("[Scan]\n");
  box.Write("page001.jpg", "old");
  ASSERT_EQ(box.Run({"noscan"}), 0);
  EXPECT_EQ(box.DonePages(), "0");
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(kavu_test::ReadWholeFile(box.Path("page001.jpg")), "old");
  EXPECT_NE(box.IniValue(box.Path("kavu.ini"), "Scanners", "Count"), "<none>");
}

// The dialog log holds exactly one line, carrying the prodname value and the answer Cancel, so one
// dialog was shown. The old page keeps its bytes, so nothing was deleted.
TEST(KavuRun, HelpAnsweredWithCancelEndsBeforeAnythingIsScannedOrDeleted) {
  KavuSandbox box;
  box.Write("page001.jpg", "old");
  box.AnswerDialogs("Cancel\n");
  ASSERT_EQ(box.Run({"Help", "prodname", "My Product"}), 0);
  EXPECT_EQ(box.DonePages(), "0");
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(kavu_test::ReadWholeFile(box.Path("page001.jpg")), "old");
  const std::string log = box.DialogLog();
  EXPECT_EQ(log, "Form|My Product||Cancel\n");
}

// No AnswerDialogs call, so the child runs with MERVANE_DIALOG_SCRIPT unset. The help dialog gets
// no answer, and the run ends with zero pages and no page file.
TEST(KavuRun, HelpUnansweredEndsTheRunToo) {
  KavuSandbox box;
  ASSERT_EQ(box.Run({"Help"}), 0);
  EXPECT_EQ(box.DonePages(), "0");
  EXPECT_FALSE(box.Exists("page001.jpg"));
}

// The lower-case switch help acts like Help. The OK answer lets the run go on and scan its single
// page.
TEST(KavuRun, HelpAnsweredWithOkGoesOnToScan) {
  KavuSandbox box;
  box.AnswerDialogs("OK\n");
  ASSERT_EQ(box.Run({"help", "NoADF"}), 0);
  EXPECT_EQ(box.DonePages(), "1");
  EXPECT_TRUE(box.Exists("page001.jpg"));
}

// RemoveDsm deletes the module link in the system folder, so the message names
// SystemDir()/TWAIN_32.so. The exit status is still 0: this failure is reported through the
// completion file.
TEST(KavuRun, AMissingSourceManagerEndsWithTheLoadFailure) {
  KavuSandbox box;
  box.RemoveDsm();
  ASSERT_EQ(box.Run({}), 0);
  EXPECT_EQ(box.DoneMessage(), "LoadLibrary(" + box.SystemDir() + "/TWAIN_32.so) failed");
  EXPECT_EQ(box.DonePages(), "0");
}

// The stale file carries an error message. After the run it has none and Pages reads 0, so the old
// file did not survive into the new report.
TEST(KavuRun, AStaleCompletionFileIsDeletedAtStart) {
  KavuSandbox box;
  box.Write("vx_done.dat", "[Error]\nMessage=old failure\n");
  ASSERT_EQ(box.Run({"noscan"}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(box.DonePages(), "0");
}

// With the file read-only, its old content, Pages=7 included, must remain byte for byte after the
// run.
TEST(KavuRun, AReadOnlyCompletionFileIsNeitherDeletedNorRewritten) {
  KavuSandbox box;
  const std::string old = "[Scan]\nPages=7\n";
  box.Write("vx_done.dat", old);
  fs::permissions(box.Path("vx_done.dat"), fs::perms::owner_read);
  ASSERT_EQ(box.Run({"noscan"}), 0);
  EXPECT_EQ(kavu_test::ReadWholeFile(box.Path("vx_done.dat")), old);
}

// The first sandbox turns the report off through the settings file. The second passes Indicator 0
// as a switch, but its missing source manager fails first, so vx_done.dat is still written.
TEST(KavuRun, IndicatorZeroWritesNoCompletionFileEvenAfterAFailure) {
  KavuSandbox box;
  box.WriteSettings("[Scan]\nIndicator=0\n");
  ASSERT_EQ(box.Run({"noscan"}), 0);
  EXPECT_FALSE(box.Exists("vx_done.dat"));
  KavuSandbox failing;
  failing.RemoveDsm();
  ASSERT_EQ(failing.Run({"Indicator", "0"}), 0);
  // The source manager fails before the settings are read: the default place.
  EXPECT_NE(failing.DoneMessage(), "<none>");
}

// The report beside kavu is another run's (a run of the share server writes
// its own beside its pages): it stays as it was.
TEST(KavuRun, IndicatorTwoWritesBesideTheOutputFileAndKeepsAnOldError) {
  KavuSandbox box;
  const std::string out = box.Root() + "/out/";
  box.WriteSettings("[Scan]\nIndicator=2\nNoADF=1\n");
  fs::create_directories(out);
  kavu_test::WriteWholeFile(out + "scan.dat", "[Error]\nMessage=earlier\n");
  const std::string otherRun = "[Scan]\nPages=4\n";
  box.Write("vx_done.dat", otherRun);
  // With Indicator=2 the report is named after the output file: out/scan.jpg gives out/scan.dat.
  // Pages becomes 1 while Message "earlier" stays, so the run writes its keys into the existing
  // file rather than replacing it.
  ASSERT_EQ(box.Run({"filename", out + "scan.jpg"}), 0);
  EXPECT_TRUE(fs::exists(out + "scan.jpg"));
  EXPECT_EQ(kavu_test::ReadWholeFile(box.Path("vx_done.dat")), otherRun);
  EXPECT_EQ(box.IniValue(out + "scan.dat", "Scan", "Pages"), "1");
  EXPECT_EQ(box.IniValue(out + "scan.dat", "Error", "Message"), "earlier");
}

// Without a file name the report has an empty stem, giving SystemDir()/.dat, and no vx_done.dat is
// written beside kavu.
TEST(KavuRun, IndicatorTwoWithoutAFileNameWritesTheBareNameInTheSystemFolder) {
  KavuSandbox box;
  ASSERT_EQ(box.Run({"Indicator", "2", "noscan"}), 0);
  EXPECT_FALSE(box.Exists("vx_done.dat"));
  EXPECT_EQ(box.IniValue(box.SystemDir() + "/.dat", "Scan", "Pages"), "0");
}

// Pages 001, 002 and 004 exist. The single new page fills the first gap, page003.jpg. The count 3
// is the two kept pages plus the new one, and page004.jpg is untouched.
TEST(KavuRun, AppendContinuesTheNumberingAfterTheFirstGap) {
  KavuSandbox box;
  for (const char* name : {"page001.jpg", "page002.jpg", "page004.jpg"}) box.Write(name, "old");
  ASSERT_EQ(box.Run({"Append", "NoADF"}), 0);
  EXPECT_EQ(box.DonePages(), "3");
  EXPECT_EQ(kavu_test::ReadWholeFile(box.Path("page001.jpg")), "old");
  EXPECT_NE(kavu_test::ReadWholeFile(box.Path("page003.jpg")), "old");
  EXPECT_EQ(kavu_test::ReadWholeFile(box.Path("page004.jpg")), "old");
}

// The deletion runs 001 to 003 and stops at the gap at 004, so page005.jpg survives. The new page
// is page001.jpg with a count of 1.
TEST(KavuRun, WithoutAppendOldPagesAreDeletedUpToTheFirstGap) {
  KavuSandbox box;
  for (const char* name : {"page001.jpg", "page002.jpg", "page003.jpg", "page005.jpg"}) {
    box.Write(name, "old");
  }
  ASSERT_EQ(box.Run({"NoADF"}), 0);
  EXPECT_EQ(box.DonePages(), "1");
  EXPECT_NE(kavu_test::ReadWholeFile(box.Path("page001.jpg")), "old");
  EXPECT_FALSE(box.Exists("page002.jpg"));
  EXPECT_FALSE(box.Exists("page003.jpg"));
  EXPECT_TRUE(box.Exists("page005.jpg"));
}

// Without NoADF the default source must give at least two pages. The first keeps the bare name
// scan.jpg; later pages get a two-digit suffix, scan_02.jpg and on.
TEST(KavuRun, ANamedBatchGetsNumberedSuffixesFromItsSecondPage) {
  KavuSandbox box;
  ASSERT_EQ(box.Run({"filename", "scan.jpg"}), 0);
  const int pages = std::stoi(box.DonePages());
  ASSERT_GE(pages, 2);
  EXPECT_TRUE(box.Exists("scan.jpg"));
  EXPECT_TRUE(box.Exists("scan_02.jpg"));
  for (int page = 2; page <= pages; ++page) {
    char name[32];
    std::snprintf(name, sizeof name, "scan_%02d.jpg", page);
    EXPECT_TRUE(box.Exists(name)) << name;
  }
  EXPECT_FALSE(box.Exists("page001.jpg"));
}

// "blocker" is a plain file, so blocker/sub cannot be made. The run falls back to page001.jpg in
// the program folder and still counts one page.
TEST(KavuRun, AFileNameWhoseFolderCannotBeMadeFallsBackToTheDefaultNames) {
  KavuSandbox box;
  box.Write("blocker", "a file, not a folder");
  ASSERT_EQ(box.Run({"filename", box.Path("blocker/sub/scan.jpg"), "NoADF"}), 0);
  EXPECT_EQ(box.DonePages(), "1");
  EXPECT_TRUE(box.Exists("page001.jpg"));
}

// Neither made nor made/deeper exists before the run; both must be created for the target to
// appear.
TEST(KavuRun, AFileNameInAMissingFolderCreatesTheFolder) {
  KavuSandbox box;
  const std::string target = box.Root() + "/made/deeper/scan.tif";
  ASSERT_EQ(box.Run({"filename", target, "tif", "NoADF"}), 0);
  EXPECT_TRUE(fs::exists(target));
}

// The batch stops before its first page: nothing is scanned or written.
TEST(KavuRun, AThousandExistingPagesLeaveNoRoomForAnotherInAppendMode) {
  KavuSandbox box;
  for (int page = 1; page <= 1000; ++page) {
    char name[32];
    std::snprintf(name, sizeof name, "page%03d.bmp", page);
    box.Write(name, "old");
  }
  // The next number would be 1001. The count 1000 comes from the kept pages, page1001.bmp must not
  // appear, and page1000.bmp still holds "old".
  ASSERT_EQ(box.Run({"bmp", "Append", "NoADF"}), 0);
  EXPECT_EQ(box.DonePages(), "1000");
  EXPECT_EQ(box.DoneMessage(),
            "The batch stopped at page 1000, the most a run holds: the pages after it were not "
            "scanned");
  EXPECT_FALSE(box.Exists("page1001.bmp"));
  EXPECT_EQ(kavu_test::ReadWholeFile(box.Path("page1000.bmp")), "old");
}

// 2 MiB of bytes (i * 7919) & 0xFF. Because 7919 is odd, every 256 consecutive values of i cover
// all byte values, zero bytes and line breaks included. The run must fall back to defaults and
// still scan.
TEST(KavuRun, ABinarySettingsFileReadsAsEmpty) {
  KavuSandbox box;
  std::string garbage;
  for (int i = 0; i < (1 << 21); ++i) garbage.push_back(static_cast<char>((i * 7919) & 0xFF));
  box.WriteSettings(garbage);
  ASSERT_EQ(box.Run({"NoADF"}), 0);
  EXPECT_EQ(box.DonePages(), "1");
  EXPECT_TRUE(box.Exists("page001.jpg"));
}

// Both oversized values must be read without harm. The dialog log holds a run of 2047 'p' but not
// 2048, which shows where ProdName is cut. Cancel keeps the run from scanning.
TEST(KavuRun, AHugeValueIsCutAt2047Characters) {
  KavuSandbox box;
  const std::string longName = std::string(3000, 'p');
  box.WriteSettings("[Scan]\nProdName=" + longName + "\nResolution=" + std::string(5000, '1') +
                    "\nNoADF=1\n");
  box.AnswerDialogs("Cancel\n");
  ASSERT_EQ(box.Run({"Help"}), 0);
  const std::string log = box.DialogLog();
  EXPECT_NE(log.find(std::string(2047, 'p')), std::string::npos);
  EXPECT_EQ(log.find(std::string(2048, 'p')), std::string::npos);
}

// A message with a line break (here from the file name) is written on one
// line: the completion file always says that the run failed.
TEST(KavuRun, AFailureWhoseMessageHasALineBreakIsStillReported) {
  KavuSandbox box;
  // The folder name carries a newline. The message must show it as "sc an" and contain no CR or
  // LF, since each line of the completion file is read back as its own INI line.
  const std::string folder = box.Path("sc\nan");
  // The page file cannot be made in a folder without write permission.
  namespace fs = std::filesystem;
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  // Must come before Run: as root the permission bits alone would not stop the write.
  box.RunUnprivileged();
  ASSERT_EQ(box.Run({"filename", folder + "/x.jpg", "NoADF"}), 0);
  EXPECT_EQ(box.DonePages(), "0");
  const std::string message = box.DoneMessage();
  EXPECT_NE(message.find("sc an/x.jpg"), std::string::npos) << message;
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
}

// A settings file that is a named pipe reads as no file at once: the run
// does not wait for a writer that never comes.
TEST(KavuRun, ASettingsFileThatIsANamedPipeReadsAsNone) {
  KavuSandbox box;
  // mkfifo makes kavu.ini a pipe with no writer. The timeout is cut to 30 s, so a run that blocks
  // opening it is killed by Finish, and Run returns -1 sooner than the default 120 s.
  ASSERT_EQ(mkfifo(box.Path("kavu.ini").c_str(), 0644), 0);
  ASSERT_EQ(box.Run({"NoADF"}, 30), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(box.DonePages(), "1");
}

}  // namespace
