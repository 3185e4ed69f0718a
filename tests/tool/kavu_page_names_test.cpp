// Whole runs of kavu and the names their pages go under: without Append a
// page goes under exactly its own name or the run ends naming the file and
// why (another user's files in a shared folder); a page file that a killed
// run left is stale, whatever its size, and replaced; with Append only
// regular files with data count as pages there; a batch past 1000 pages
// stops at the 1000th, with its document saved; the pages of a PDF run that
// could not be saved are kept where no later run touches them; and Pages
// counts only pages that are in files. What kavu wrote is read back with
// identify, qpdf and pdfimages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool/document_probe.h"
#include "tests/tool/kavu_sandbox.h"
#include "tests/tool/pdf_probe.h"

namespace {

namespace fs = std::filesystem;

using kavu_test::CheckedPdfPages;
using kavu_test::IdentifyWidths;
using kavu_test::KavuSandbox;
using kavu_test::NamesIn;
using kavu_test::Quoted;
using kavu_test::ReadWholeFile;
using kavu_test::SingleSource;
using kavu_test::ToolAccepts;
using kavu_test::Within;
using kavu_test::WriteWholeFile;

// A page's name in a batch named by `stem` ("page" numbers from 001 with
// three digits, any other stem has no number for page 1 and _02 ... after).
std::string PageName(const std::string& stem, int page, const std::string& extension = ".jpg") {
  char number[16];
  if (stem == "page") {
    std::snprintf(number, sizeof number, "%03d", page);
  } else if (page >= 2) {
    std::snprintf(number, sizeof number, "_%02d", page);
  } else {
    number[0] = '\0';
  }
  return stem + number + extension;
}

// The width identify reads from one file; -1 for a file it cannot read.
int WidthOf(const std::string& path) { return IdentifyWidths({path}).front(); }

// A shared folder (sticky, writable by all) where another user's files lie
// under the names of the batch and cannot be removed. The run is made by an
// unprivileged user. Without Append it writes the pages up to the first name
// it cannot take and ends there, naming the file and the system's reason;
// with Append its numbering continues after them. The other user's files
// stay as they were.
struct SharedFolderRow {
  std::string name;
  std::vector<int> othersPages;  // the pages whose names another user's files have
  bool append;
  int pages;                // the completion file's count
  std::vector<int> ours;    // the pages of this run's names that it wrote
  std::string refusedName;  // "" for no error
};

void PrintTo(const SharedFolderRow& row, std::ostream* os) { *os << row.name; }

class KavuSharedFolder : public testing::TestWithParam<SharedFolderRow> {};

TEST_P(KavuSharedFolder, AnotherUsersFilesAreNeverTakenForThisRunsPages) {
  const SharedFolderRow& row = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "another user's files take root to make";
  KavuSandbox box;
  box.UseDsmConfig(SingleSource("FeederPages=3\n"));
  box.RunUnprivileged();
  const std::string shared = box.Root() + "/shared/";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  for (const int page : row.othersPages) {
    WriteWholeFile(shared + PageName("scan", page), "another user's page " + std::to_string(page));
  }
  std::vector<std::string> arguments = {"filename", shared + "scan.jpg", "Resolution", "50"};
  if (row.append) arguments.push_back("Append");
  ASSERT_EQ(box.Run(arguments), 0);
  EXPECT_EQ(box.DonePages(), std::to_string(row.pages));
  EXPECT_EQ(box.DoneMessage(),
            row.refusedName.empty()
                ? "<none>"
                : shared + row.refusedName + " cannot be replaced: Operation not permitted");
  for (const int page : row.othersPages) {
    EXPECT_EQ(ReadWholeFile(shared + PageName("scan", page)),
              "another user's page " + std::to_string(page));
  }
  std::set<std::string> expected;
  for (const int page : row.othersPages) expected.insert(PageName("scan", page));
  for (const int page : row.ours) {
    expected.insert(PageName("scan", page));
    // 216 mm at 50 dpi.
    EXPECT_EQ(WidthOf(shared + PageName("scan", page)), 425) << page;
  }
  EXPECT_EQ(NamesIn(shared), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KavuSharedFolder,
    testing::Values(SharedFolderRow{"AllItsNames", {1, 2, 3}, false, 0, {}, "scan.jpg"},
                    SharedFolderRow{"ItsSecondName", {2}, false, 1, {1}, "scan_02.jpg"},
                    SharedFolderRow{"AllItsNamesWithAppend", {1, 2, 3}, true, 6, {4, 5, 6}, ""},
                    SharedFolderRow{"ItsSecondNameWithAppend", {2}, true, 3, {1, 3, 4}, ""}),
    [](const testing::TestParamInfo<SharedFolderRow>& row) { return row.param.name; });

// A run killed while it writes its pages leaves them unheld, each whole (a
// page gets its name once written): the next run, without Append, deletes
// every one of them from the first on, an empty one too (as a power loss
// may leave a page whose data never reached the disk), and writes its own
// pages under their names.
TEST(KavuStalePages, WhatAKilledRunLeftIsReplacedByTheNextRun) {
  KavuSandbox box;
  box.UseDsmConfig(SingleSource("FeederPages=2000\nWidthMm=20\nHeightMm=20\n"));
  const pid_t killed = box.Start({"Resolution", "25"});
  ASSERT_GT(killed, 0);
  // A bound against a hang only: the pages come one after another.
  EXPECT_TRUE(Within(120, [&] { return box.Exists("page006.jpg"); }));
  kill(killed, SIGKILL);
  int status = 0;
  waitpid(killed, &status, 0);
  const int left = box.CountPages("page%03d.jpg");
  ASSERT_GE(left, 6);
  for (int page = 1; page <= left; ++page) {
    EXPECT_TRUE(ToolAccepts("djpeg -outfile /dev/null " + Quoted(box.Path(PageName("page", page)))))
        << page;
  }
  // A page file whose data a power loss took.
  WriteWholeFile(box.Path(PageName("page", left + 1)), "");

  box.UseDsmConfig(SingleSource("FeederPages=3\nWidthMm=40\nHeightMm=40\n"));
  ASSERT_EQ(box.Run({"Resolution", "50"}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(box.DonePages(), "3");
  // 40 mm at 50 dpi.
  for (int page = 1; page <= 3; ++page) EXPECT_EQ(WidthOf(box.Path(PageName("page", page))), 79);
  EXPECT_EQ(box.CountPages("page%03d.jpg"), 3);
  EXPECT_EQ(NamesIn(box.Dir()),
            (std::set<std::string>{"kavu", "libplatform.so", "page001.jpg", "page002.jpg",
                                   "page003.jpg", "vx_done.dat"}));
}

// What lies under page 2's name beside an earlier page 1, and where a run of
// three pages puts its pages. A stale file is replaced whatever its size;
// with Append only regular files with data count as pages there, so that an
// empty one ends the count, and a link or a folder is passed over, untouched.
struct AppendRow {
  std::string name;
  std::function<void(KavuSandbox& box, const std::string& path)> make;
  bool append;
  int pages;              // the completion file's count
  std::vector<int> ours;  // the numbers of the run's page files
  bool secondStaysAsItWas;
};

void PrintTo(const AppendRow& row, std::ostream* os) { *os << row.name; }

class KavuSecondName : public testing::TestWithParam<AppendRow> {};

TEST_P(KavuSecondName, HoldsWhatARunCountsAndReplaces) {
  const AppendRow& row = GetParam();
  KavuSandbox box;
  box.UseDsmConfig(SingleSource("FeederPages=3\nWidthMm=40\nHeightMm=40\n"));
  box.Write("page001.jpg", "an earlier page");
  const std::string second = box.Path("page002.jpg");
  row.make(box, second);
  struct stat before {};
  ASSERT_EQ(lstat(second.c_str(), &before), 0);
  std::vector<std::string> arguments = {"Resolution", "50"};
  if (row.append) arguments.push_back("Append");
  ASSERT_EQ(box.Run(arguments), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(box.DonePages(), std::to_string(row.pages));
  for (const int page : row.ours) EXPECT_EQ(WidthOf(box.Path(PageName("page", page))), 79) << page;
  if (row.append) {
    EXPECT_EQ(ReadWholeFile(box.Path("page001.jpg")), "an earlier page");
  }
  if (!row.secondStaysAsItWas) return;  // it is one of the run's pages
  struct stat after {};
  ASSERT_EQ(lstat(second.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KavuSecondName,
    testing::Values(AppendRow{"EmptyFile",
                              [](KavuSandbox&, const std::string& p) { WriteWholeFile(p, ""); },
                              false,
                              3,
                              {1, 2, 3},
                              false},
                    AppendRow{"EmptyFileWithAppend",
                              [](KavuSandbox&, const std::string& p) { WriteWholeFile(p, ""); },
                              true,
                              4,
                              {2, 3, 4},
                              false},
                    AppendRow{"LinkWithAppend",
                              [](KavuSandbox&, const std::string& p) {
                                ASSERT_EQ(symlink("page001.jpg", p.c_str()), 0);
                              },
                              true,
                              4,
                              {3, 4, 5},
                              true},
                    AppendRow{"FolderWithAppend",
                              [](KavuSandbox&, const std::string& p) {
                                ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
                              },
                              true,
                              4,
                              {3, 4, 5},
                              true}),
    [](const testing::TestParamInfo<AppendRow>& row) { return row.param.name; });

// A feeder batch of more than 1000 pages stops at the 1000th: the pages taken
// are all in files (JPEG) or in the document (PDF), the completion file
// counts them and says that the rest of the batch was not scanned, and the
// source was asked for no further page: its pending transfers were reset.
// Tiny pages keep the runs short: the JPEG case takes seconds, the PDF case
// (qpdf and pdfimages reading the 1000 pages) under a minute, in both
// builds on a busy machine.
class KavuPageLimit : public testing::TestWithParam<std::string> {};

TEST_P(KavuPageLimit, StopsTheBatchAtThe1000thPageAndKeepsThemAll) {
  const std::string format = GetParam();
  KavuSandbox box;
  const std::string log = box.Root() + "/triplets.log";
  box.UseDsmConfig("[SANE]\nEnabled=0\n[DSM]\nSources=1\nLog=" + log +
                   "\n[Source0]\nProductName=V\nFeederPages=1001\nWidthMm=5\nHeightMm=5\n");
  ASSERT_EQ(box.Run({format, "Resolution", "25"}, 600), 0);
  EXPECT_EQ(box.DoneMessage(),
            "The batch stopped at page 1000, the most a run holds: the pages after it were not "
            "scanned");
  EXPECT_EQ(box.DonePages(), "1000");
  if (format == "pdf") {
    const std::string pdf = box.Path("pages.pdf");
    EXPECT_EQ(CheckedPdfPages(pdf), 1000);
    EXPECT_EQ(kavu_test::PdfImageWidths(pdf).size(), 1000u);
    EXPECT_EQ(box.CountPages("page%03d.jpg"), 0);
  } else {
    EXPECT_EQ(box.CountPages("page%03d.jpg"), 1000);
    EXPECT_EQ(WidthOf(box.Path("page1000.jpg")), 5);
  }
  EXPECT_FALSE(box.Exists("page1001.jpg"));
  std::istringstream lines(ReadWholeFile(log));
  int transfers = 0;
  std::string lastOfTheBatch;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("DG_IMAGE DAT_IMAGENATIVEXFER", 0) == 0) ++transfers;
    if (line.rfind("DG_CONTROL DAT_PENDINGXFERS", 0) == 0) lastOfTheBatch = line;
  }
  EXPECT_EQ(transfers, 1000);
  EXPECT_EQ(lastOfTheBatch, "DG_CONTROL DAT_PENDINGXFERS MSG_RESET Count=0 -> TWRC_SUCCESS");
}

INSTANTIATE_TEST_SUITE_P(Formats, KavuPageLimit, testing::Values("jpg", "pdf"));

// The pages of a PDF run whose document could not be saved (here one to
// append to that is no PDF) are kept in a folder of their own beside kavu,
// which the message names. Later runs, PDF ones and a JPEG run whose page
// names are the same, never touch them, and the next failed run keeps its
// pages in a folder of its own.
TEST(KavuUnsavedPages, SurviveEveryLaterRunUntilTheUserRemovesThem) {
  KavuSandbox box;
  box.UseDsmConfig(SingleSource("FeederPages=2\nWidthMm=40\nHeightMm=40\n"));
  box.Write("doc.pdf", "no PDF at all\n");
  const std::vector<std::string> failing = {"pdf", "Append", "filename", "doc.pdf"};
  ASSERT_EQ(box.Run(failing), 0);
  EXPECT_EQ(box.DoneMessage(), "Cannot append to " + box.Path("doc.pdf") +
                                   ": it cannot be read as a PDF document" +
                                   box.KeptNote("doc.pdf"));
  EXPECT_EQ(box.DonePages(), "2");
  const std::string kept = box.UnsavedPages("doc.pdf");
  ASSERT_EQ(NamesIn(kept), (std::set<std::string>{"page001.jpg", "page002.jpg"}));
  std::map<std::string, std::string> keptBytes;
  for (const std::string& name : NamesIn(kept)) {
    EXPECT_EQ(WidthOf(kept + name), 315) << name;  // 40 mm at 200 dpi
    keptBytes[kept + name] = ReadWholeFile(kept + name);
  }

  ASSERT_EQ(box.Run({"pdf"}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(CheckedPdfPages(box.Path("pages.pdf")), 2);
  ASSERT_EQ(box.Run({"jpg", "Resolution", "50"}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(WidthOf(box.Path("page001.jpg")), 79);
  // The PDF run passes over the JPEG run's pages, which stay.
  ASSERT_EQ(box.Run(failing), 0);
  EXPECT_EQ(box.DoneMessage(), "Cannot append to " + box.Path("doc.pdf") +
                                   ": it cannot be read as a PDF document" +
                                   box.KeptNote("doc.pdf", 2));
  EXPECT_EQ(NamesIn(box.UnsavedPages("doc.pdf", 2)),
            (std::set<std::string>{"page003.jpg", "page004.jpg"}));
  for (const char* name : {"page001.jpg", "page002.jpg"}) {
    EXPECT_EQ(WidthOf(box.Path(name)), 79) << name;
  }

  for (const auto& [path, bytes] : keptBytes) EXPECT_TRUE(ReadWholeFile(path) == bytes) << path;
  EXPECT_EQ(NamesIn(kept), (std::set<std::string>{"page001.jpg", "page002.jpg"}));
}

// A PDF run whose page fails to be written (a file-size limit the second,
// larger page goes past) ends at that page: it is not counted, nothing of
// its file is left, and the page before it is kept for the user.
TEST(KavuUnsavedPages, APageThatFailsIsNotCountedAndThePagesBeforeItAreKept) {
  KavuSandbox box;
  const std::string pages = box.Root() + "/bitmaps/";
  fs::create_directories(pages);
  ASSERT_TRUE(kavu_test::ToolAccepts("convert -size 16x16 xc:white " + Quoted(pages + "1.bmp")));
  ASSERT_TRUE(
      kavu_test::ToolAccepts("convert -size 600x600 plasma:fractal " + Quoted(pages + "2.bmp")));
  box.UseDsmConfig(SingleSource("PageFolder=" + pages + "\n"));
  box.LimitFileSize(16384);
  ASSERT_EQ(box.Run({"pdf", "jpg_quality", "100"}), 0);
  EXPECT_EQ(box.DoneMessage(), "Stream write error" + box.KeptNote("pages.pdf"));
  EXPECT_EQ(box.DonePages(), "1");
  EXPECT_EQ(NamesIn(box.UnsavedPages("pages.pdf")), std::set<std::string>{"page001.jpg"});
  EXPECT_EQ(WidthOf(box.UnsavedPages("pages.pdf") + "page001.jpg"), 16);
  EXPECT_FALSE(box.Exists("page002.jpg"));
  EXPECT_FALSE(box.Exists("pages.pdf"));
}

// A multi-page run without Append writes its pages into a new file that
// takes the old one's place at the end. When it cannot (here the old file
// is a mount point, which no file can be renamed over), the run's pages are
// in no file: the completion file says why and counts none of them, and the
// old file stays.
TEST(KavuPagesCounted, AMultiPageFileThatCannotBeSavedCountsNoPage) {
  KavuSandbox box;
  const std::string folder = box.Root() + "/docs/";
  fs::create_directories(folder);
  const std::string document = folder + "all.tif";
  WriteWholeFile(document, "");
  WriteWholeFile(box.Root() + "/old.tif", "the old file");
  if (mount((box.Root() + "/old.tif").c_str(), document.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "a file cannot be mounted here";
  }
  box.UseDsmConfig(SingleSource("FeederPages=3\nWidthMm=40\nHeightMm=40\n"));
  const int ended = box.Run({"multi_tif", "Resolution", "50", "filename", document});
  const std::string content = ReadWholeFile(document);
  umount2(document.c_str(), MNT_DETACH);
  ASSERT_EQ(ended, 0);
  EXPECT_EQ(box.DoneMessage(), "The multi-page TIFF file could not be saved as " + document +
                                   ": Device or resource busy");
  EXPECT_EQ(box.DonePages(), "0");
  EXPECT_EQ(content, "the old file");
  EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"all.tif", ".all.tif.lock"}));
}

}  // namespace
