// Page names, completion-file placement, the preparation of a batch (which
// numbers to continue from and which old files go) and the making of page
// files beside what else lies in the folder, on real temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ExclusiveFile.h"
#include "platform/Files.h"
#include "tool/kv_main.h"

namespace {

void ResetRun(int32_t format, std::string outputFileName, bool append) {
  ProgramDir = "/p/";
  OutputFormat = format;
  OutputFileName = std::move(outputFileName);
  Append = append;
  Mono = false;
  PageExt = format == ofBmp ? ".bmp" : (format == ofJpeg || format == ofPdf) ? ".jpg" : ".tif";
  PageCounter = 0;
  Indicator = 1;
}

struct NameCase {
  int32_t format;
  std::string outputFileName;
  int32_t page;
  std::string base;
};

void PrintTo(const NameCase& r, std::ostream* os) {
  *os << r.format << " " << testing::PrintToString(r.outputFileName) << " page " << r.page;
}

class PageBaseTest : public testing::TestWithParam<NameCase> {};

TEST_P(PageBaseTest, FollowsFormatAndFileName) {
  const NameCase& c = GetParam();
  ResetRun(c.format, c.outputFileName, false);
  EXPECT_EQ(PageBase(c.page), c.base);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PageBaseTest,
    testing::Values(NameCase{ofJpeg, "", 1, "/p/page001"}, NameCase{ofJpeg, "", 999, "/p/page999"},
                    NameCase{ofBmp, "", 1000, "/p/page1000"},
                    NameCase{ofJpeg, "/o/scan.jpg", 1, "/o/scan"},
                    NameCase{ofJpeg, "/o/scan.jpg", 2, "/o/scan_02"},
                    NameCase{ofTiff, "/o/scan.jpg", 99, "/o/scan_99"},
                    NameCase{ofBmp, "/o/scan.jpg", 100, "/o/scan_100"},
                    // The extension is the part from the last dot of the file name.
                    NameCase{ofJpeg, "/o.d/scan", 2, "/o.d/scan_02"},
                    NameCase{ofJpeg, "/o/scan.tar.gz", 1, "/o/scan.tar"},
                    NameCase{ofMultiTiff, "", 1, "/p/pages"},
                    NameCase{ofMultiTiff, "", 7, "/p/pages"},
                    NameCase{ofMultiTiff, "/o/all.tif", 3, "/o/all"},
                    // PDF page files are temporary and always numbered.
                    NameCase{ofPdf, "/o/doc.pdf", 2, "/p/page002"}));

struct NumberCase {
  int32_t format;
  std::string outputFileName;
  std::string name;  // in the page folder
  int32_t page;      // 0: no page's file
};

void PrintTo(const NumberCase& r, std::ostream* os) {
  *os << r.format << " " << testing::PrintToString(r.outputFileName) << " "
      << testing::PrintToString(r.name);
}

class PageNumberOfNameTest : public testing::TestWithParam<NumberCase> {};

TEST_P(PageNumberOfNameTest, GivesThePageWhoseFileHasTheName) {
  const NumberCase& c = GetParam();
  ResetRun(c.format, c.outputFileName, false);
  EXPECT_EQ(PageNumberOfName(c.name), c.page);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PageNumberOfNameTest,
    testing::Values(
        NumberCase{ofJpeg, "", "page003.jpg", 3}, NumberCase{ofJpeg, "", "page1000.jpg", 1000},
        NumberCase{ofJpeg, "", "page2147483647.jpg", 2147483647},
        NumberCase{ofJpeg, "", "page2147483648.jpg", 0}, NumberCase{ofJpeg, "", "page03.jpg", 0},
        NumberCase{ofJpeg, "", "page0003.jpg", 0}, NumberCase{ofJpeg, "", "page003.bmp", 0},
        NumberCase{ofJpeg, "", "page.jpg", 0}, NumberCase{ofJpeg, "/o/scan.jpg", "scan.jpg", 1},
        NumberCase{ofJpeg, "/o/scan.jpg", "scan_02.jpg", 2},
        NumberCase{ofJpeg, "/o/scan.jpg", "scan_2.jpg", 0},
        NumberCase{ofTiff, "/o/scan.jpg", "scan_100.tif", 100},
        NumberCase{ofJpeg, "/o/scan.jpg", "page001.jpg", 0},
        // A name ending in digits is its first page all the same.
        NumberCase{ofJpeg, "/o/scan2024.jpg", "scan2024.jpg", 1},
        NumberCase{ofJpeg, "/o/scan2024.jpg", "scan2024_05.jpg", 5},
        NumberCase{ofJpeg, "/o/.jpg", ".jpg", 1},
        // PDF page files are numbered whatever the document's name.
        NumberCase{ofPdf, "/o/doc.pdf", "page002.jpg", 2},
        NumberCase{ofPdf, "/o/doc.pdf", "doc.jpg", 0}));

struct DoneCase {
  int32_t indicator;
  std::string outputFileName;
  std::string path;
};

void PrintTo(const DoneCase& r, std::ostream* os) {
  *os << r.indicator << " " << testing::PrintToString(r.outputFileName);
}

class CompletionFileTest : public testing::TestWithParam<DoneCase> {};

TEST_P(CompletionFileTest, IsPlacedByIndicator) {
  const DoneCase& c = GetParam();
  ResetRun(ofJpeg, c.outputFileName, false);
  Indicator = c.indicator;
  EXPECT_EQ(CompletionFilePath(), c.path);
}

INSTANTIATE_TEST_SUITE_P(Rows, CompletionFileTest,
                         testing::Values(DoneCase{0, "/o/scan.pdf", ""}, DoneCase{-5, "", ""},
                                         DoneCase{1, "/o/scan.pdf", "/p/vx_done.dat"},
                                         DoneCase{3, "", "/p/vx_done.dat"},
                                         DoneCase{2, "/o/scan.pdf", "/o/scan.dat"},
                                         DoneCase{2, "/o/scan", "/o/scan.dat"},
                                         DoneCase{2, "", ".dat"}));

// A temporary folder standing in for the program folder.
class BatchTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kavu-naming-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = std::string(pattern) + "/";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void Touch(const std::string& name) { std::ofstream(dir_ + name) << "old"; }
  bool Exists(const std::string& name) { return FileExists(dir_ + name); }
  std::string Content(const std::string& name) {
    std::ifstream in(dir_ + name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void Use(int32_t format, const std::string& fileName, bool append) {
    ResetRun(format, fileName.empty() ? "" : dir_ + fileName, append);
    ProgramDir = dir_;
  }
  // The next page of the run, written as ScImage would: its file's name.
  std::string WriteNextPage(const std::string& bytes = "new") {
    ++PageCounter;
    const std::string path = WritePageFile([&bytes](TStream& file) {
      file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    });
    return path.substr(dir_.size());
  }

  std::string dir_;
};

TEST_F(BatchTest, AppendContinuesAfterTheFirstGapAndReplacesWhatAnEarlierRunLeftBeyondIt) {
  Use(ofJpeg, "", true);
  for (const char* name : {"page001.jpg", "page002.jpg", "page004.jpg"}) Touch(name);
  PrepareBatch();
  EXPECT_EQ(PageCounter, 2);
  EXPECT_EQ(Content("page004.jpg"), "old");
  // The third page fills the gap; the fourth replaces the old file.
  EXPECT_EQ(WriteNextPage(), "page003.jpg");
  EXPECT_EQ(WriteNextPage(), "page004.jpg");
  EXPECT_EQ(Content("page004.jpg"), "new");
  EXPECT_EQ(Content("page001.jpg"), "old");
}

TEST_F(BatchTest, AppendWithANamedBatchCountsTheNamedFiles) {
  Use(ofTiff, "scan.tif", true);
  for (const char* name : {"scan.tif", "scan_02.tif", "page003.tif"}) Touch(name);
  PrepareBatch();
  EXPECT_EQ(PageCounter, 2);
  EXPECT_EQ(WriteNextPage(), "scan_03.tif");
}

TEST_F(BatchTest, WithoutAppendOldPagesGoUpToTheFirstGap) {
  Use(ofJpeg, "", false);
  for (const char* name : {"page001.jpg", "page002.jpg", "page004.jpg", "page001.bmp"}) {
    Touch(name);
  }
  PrepareBatch();
  EXPECT_EQ(PageCounter, 0);
  EXPECT_FALSE(Exists("page001.jpg"));
  EXPECT_FALSE(Exists("page002.jpg"));
  EXPECT_TRUE(Exists("page004.jpg"));
  EXPECT_TRUE(Exists("page001.bmp"));
}

// The run deletes only what it writes again under the same name: its pages'
// names, never the output name itself when no page takes it.
TEST_F(BatchTest, ANamedBatchDeletesItsPagesNamesButNotANameItDoesNotWrite) {
  Use(ofJpeg, "scan.out", false);
  for (const char* name : {"scan.out", "scan.jpg", "scan_02.jpg", "scan_03.jpg", "page001.jpg"}) {
    Touch(name);
  }
  PrepareBatch();
  EXPECT_TRUE(Exists("scan.out"));
  EXPECT_FALSE(Exists("scan.jpg"));
  EXPECT_FALSE(Exists("scan_02.jpg"));
  EXPECT_FALSE(Exists("scan_03.jpg"));
  EXPECT_TRUE(Exists("page001.jpg"));
  EXPECT_EQ(WriteNextPage(), "scan.jpg");
}

TEST_F(BatchTest, ANameThatIsItsFirstPageIsDeletedAsThatPage) {
  Use(ofJpeg, "scan.jpg", false);
  for (const char* name : {"scan.jpg", "scan_02.jpg"}) Touch(name);
  PrepareBatch();
  EXPECT_FALSE(Exists("scan.jpg"));
  EXPECT_FALSE(Exists("scan_02.jpg"));
}

// A multi-page file is replaced whole at the end of the run, or extended;
// the run writes no page files, so it deletes none either.
TEST_F(BatchTest, MultiPageTiffDeletesNothing) {
  for (const bool append : {false, true}) {
    for (const char* name : {"", "all.tif"}) {
      Use(ofMultiTiff, name, append);
      const std::string file = *name == '\0' ? "pages.tif" : name;
      Touch(file);
      Touch("page001.tif");
      PrepareBatch();
      EXPECT_EQ(PageCounter, 0);
      EXPECT_TRUE(Exists(file)) << file << (append ? " with Append" : "");
      EXPECT_TRUE(Exists("page001.tif")) << file << (append ? " with Append" : "");
    }
  }
}

// A PDF run's page files are temporary, and what lies under their names may
// be pages another run keeps: it deletes none of them, stale or not, and
// passes over every name that is taken. Its document stays until replaced.
TEST_F(BatchTest, APdfRunDeletesNoPageFileAndPassesOverEveryTakenName) {
  for (const bool append : {false, true}) {
    for (const char* name : {"", "doc.pdf"}) {
      SCOPED_TRACE(std::string(append ? "Append " : "") + name);
      std::system(("rm -rf '" + dir_ + "'*").c_str());
      Use(ofPdf, name, append);
      const std::string document = *name == '\0' ? "pages.pdf" : name;
      for (const std::string& file :
           {document, std::string("page001.jpg"), std::string("page002.jpg")}) {
        Touch(file);
      }
      std::ofstream{dir_ + "page003.jpg"};  // stale, and empty
      PrepareBatch();
      EXPECT_EQ(PageCounter, 0);
      EXPECT_EQ(WriteNextPage(), "page004.jpg");
      for (const char* old : {"page001.jpg", "page002.jpg"}) EXPECT_EQ(Content(old), "old");
      EXPECT_TRUE(Exists("page003.jpg"));
      EXPECT_EQ(Content(document), "old");
    }
  }
}

// Another run that holds its page file (here a hold in this process, which
// conflicts with the run's as another process's would).
void HeldByAnotherRun(const std::string& path) {
  static TExclusiveFile other;
  ASSERT_EQ(other.Create(path), TExclusiveFile::TResult::Made);
  close(other.TakeWriteFd());
}

// What lies under page 1's name when the batch starts, page002.jpg holding
// an ended run's page. A stale file (nobody holds it, whatever its size) is
// replaced. Anything else stays as it was: without Append the run ends at
// the page, naming the file and why, the clean-up having stopped there; with
// Append the page goes under the next name, in the place of the stale file.
struct InTheWayCase {
  std::string name;
  std::function<void(const std::string& path)> make;
  std::string whyTaken;  // after the file's name, without Append; "" when replaced
};

void PrintTo(const InTheWayCase& c, std::ostream* os) { *os << c.name; }

class PageNameInTheWay : public BatchTest, public testing::WithParamInterface<InTheWayCase> {};

TEST_P(PageNameInTheWay, IsReplacedWhenStaleAndOtherwiseKept) {
  const InTheWayCase& c = GetParam();
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "Append" : "no Append");
    std::system(("rm -rf '" + dir_ + "'*").c_str());
    Use(ofJpeg, "", append);
    c.make(dir_ + "page001.jpg");
    Touch("page002.jpg");
    struct stat before;
    ASSERT_EQ(lstat((dir_ + "page001.jpg").c_str(), &before), 0);
    PrepareBatch();
    EXPECT_EQ(PageCounter, 0);
    if (c.whyTaken.empty()) {
      EXPECT_EQ(WriteNextPage(), "page001.jpg");
      EXPECT_EQ(Content("page001.jpg"), "new");
      continue;
    }
    if (append) {
      EXPECT_EQ(WriteNextPage(), "page002.jpg");
      EXPECT_EQ(Content("page002.jpg"), "new");
    } else {
      try {
        WriteNextPage();
        ADD_FAILURE() << "the page was written";
      } catch (const EFCreateError& error) {
        EXPECT_EQ(error.Message, dir_ + "page001.jpg" + c.whyTaken);
      }
      EXPECT_EQ(Content("page002.jpg"), "old");
    }
    struct stat after;
    ASSERT_EQ(lstat((dir_ + "page001.jpg").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PageNameInTheWay,
    testing::Values(
        InTheWayCase{"AnotherRunsPage", HeldByAnotherRun, " is held by another running kavu"},
        // What a run killed while it wrote the page left.
        InTheWayCase{"EmptyFile", [](const std::string& p) { std::ofstream{p}; }, ""},
        InTheWayCase{"Folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
                     " cannot be replaced: it is a folder, not a regular file"},
        InTheWayCase{"NamedPipe",
                     [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
                     " cannot be replaced: it is a named pipe, not a regular file"},
        InTheWayCase{"LinkToAFile",
                     [](const std::string& p) {
                       ASSERT_EQ(symlink((p + ".target").c_str(), p.c_str()), 0);
                       std::ofstream(p + ".target") << "target";
                     },
                     " cannot be replaced: it is a symbolic link, not a regular file"},
        InTheWayCase{"DanglingLink",
                     [](const std::string& p) { ASSERT_EQ(symlink("nowhere", p.c_str()), 0); },
                     " cannot be replaced: it is a symbolic link, not a regular file"}),
    [](const testing::TestParamInfo<InTheWayCase>& c) { return c.param.name; });

// A page file that appears after the batch was prepared belongs to a run
// going on at the same time, held or not (that run may be over) by the time
// the number comes up: it is never replaced. Without Append the run ends
// there; with Append the page goes under the next name.
TEST_F(BatchTest, APageFileMadeSinceTheBatchStartedIsNeverReplaced) {
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "Append" : "no Append");
    std::system(("rm -rf '" + dir_ + "'*").c_str());
    Use(ofJpeg, "", append);
    PrepareBatch();
    Touch("page001.jpg");  // another run's page, the run already ended
    if (append) {
      EXPECT_EQ(WriteNextPage(), "page002.jpg");
    } else {
      try {
        WriteNextPage();
        ADD_FAILURE() << "the page was written";
      } catch (const EFCreateError& error) {
        EXPECT_EQ(error.Message,
                  dir_ + "page001.jpg cannot be replaced: it was written while this run went on");
      }
    }
    EXPECT_EQ(Content("page001.jpg"), "old");
  }
}

// An ended run's file that another program replaced since (a new file under
// the name) is not the one noted: it is passed over too.
TEST_F(BatchTest, AnEndedRunsFileReplacedSinceIsPassedOver) {
  Use(ofJpeg, "", true);
  Touch("page001.jpg");
  Touch("page003.jpg");
  PrepareBatch();
  ASSERT_EQ(unlink((dir_ + "page003.jpg").c_str()), 0);
  std::ofstream(dir_ + "page003.jpg") << "someone else's";
  EXPECT_EQ(WriteNextPage(), "page002.jpg");
  EXPECT_EQ(WriteNextPage(), "page004.jpg");
  EXPECT_EQ(Content("page003.jpg"), "someone else's");
}

// With Append only regular files with data count as pages there: an empty
// one ends the count and is replaced, and so is an ended run's page after it.
TEST_F(BatchTest, WithAppendAnEmptyFileIsNoPageAndIsReplaced) {
  Use(ofJpeg, "", true);
  Touch("page001.jpg");
  std::ofstream{dir_ + "page002.jpg"};
  Touch("page003.jpg");
  PrepareBatch();
  EXPECT_EQ(PageCounter, 1);
  EXPECT_EQ(WriteNextPage(), "page002.jpg");
  EXPECT_EQ(WriteNextPage(), "page003.jpg");
  EXPECT_EQ(WriteNextPage(), "page004.jpg");
  EXPECT_EQ(Content("page001.jpg"), "old");
  EXPECT_EQ(Content("page003.jpg"), "new");
}

// The pages of a run are its own: each is held until the process ends or the
// PDF assembly removes it, and only while its name still names it.
TEST_F(BatchTest, APageFileIsHeldAndRemovedOnlyUnderItsOwnName) {
  Use(ofPdf, "", false);
  PrepareBatch();
  EXPECT_EQ(WriteNextPage(), "page001.jpg");
  EXPECT_EQ(WriteNextPage(), "page002.jpg");
  EXPECT_EQ(RemoveUnheldFile(dir_ + "page001.jpg").Kind, TFoundFile::TKind::Held);
  // Page 2's file was moved away and another put in its place.
  ASSERT_EQ(rename((dir_ + "page002.jpg").c_str(), (dir_ + "moved.jpg").c_str()), 0);
  Touch("page002.jpg");
  EXPECT_TRUE(RemovePageFile(1));
  EXPECT_FALSE(RemovePageFile(2));
  EXPECT_FALSE(Exists("page001.jpg"));
  EXPECT_EQ(Content("page002.jpg"), "old");
  EXPECT_EQ(Content("moved.jpg"), "new");
}

// The pages of a PDF run that was not saved go, held, into a folder of their
// own beside them, named after the document and numbered past the folders
// that are there; a page file another program has moved away is left where
// it is, and a run with no pages left keeps nothing.
TEST_F(BatchTest, UnsavedPagesAreKeptInAFolderOfTheirOwn) {
  Use(ofPdf, "doc.pdf", false);
  ASSERT_EQ(mkdir((dir_ + "doc.pdf unsaved pages 1").c_str(), 0755), 0);
  PrepareBatch();
  for (int page = 1; page <= 3; ++page) WriteNextPage("page " + std::to_string(page));
  ASSERT_EQ(rename((dir_ + "page003.jpg").c_str(), (dir_ + "moved.jpg").c_str()), 0);
  const std::string folder = dir_ + "doc.pdf unsaved pages 2/";
  EXPECT_EQ(KeepUnsavedPages(), "the scanned pages are kept in " + folder);
  EXPECT_EQ(Content("doc.pdf unsaved pages 2/page001.jpg"), "page 1");
  EXPECT_EQ(Content("doc.pdf unsaved pages 2/page002.jpg"), "page 2");
  EXPECT_FALSE(Exists("page001.jpg"));
  EXPECT_EQ(Content("moved.jpg"), "page 3");
  EXPECT_EQ(RemoveUnheldFile(folder + "page001.jpg").Kind, TFoundFile::TKind::Held);
  EXPECT_TRUE(RemovePageFile(1));
  EXPECT_TRUE(RemovePageFile(2));
  EXPECT_EQ(KeepUnsavedPages(), "");
}

// Where no folder can be made (here its name would be too long), the pages
// stay under their names, and the message names them there.
TEST_F(BatchTest, UnsavedPagesThatCannotBeMovedAreNamedWhereTheyAre) {
  Use(ofPdf, std::string(240, 'd') + ".pdf", false);
  PrepareBatch();
  for (int page = 1; page <= 4; ++page) WriteNextPage();
  EXPECT_EQ(KeepUnsavedPages(),
            "the scanned pages are kept in " + dir_ + " as page001.jpg ... page004.jpg (4 files)");
  for (const char* name : {"page001.jpg", "page004.jpg"}) EXPECT_EQ(Content(name), "new");
}

struct NameFaultCase {
  int32_t format;
  std::string fileName;  // as resolved
  bool fault;
};

void PrintTo(const NameFaultCase& c, std::ostream* os) {
  *os << c.format << " " << testing::PrintToString(c.fileName);
}

class OutputFileNameFaultTest : public testing::TestWithParam<NameFaultCase> {};

TEST_P(OutputFileNameFaultTest, ANameWithoutAFilePartIsRefused) {
  const NameFaultCase& c = GetParam();
  ResetRun(c.format, c.fileName, false);
  const std::string fault = OutputFileNameFault();
  EXPECT_EQ(!fault.empty(), c.fault) << fault;
  if (c.fault) {
    EXPECT_NE(fault.find(c.fileName + " has no file part"), std::string::npos) << fault;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OutputFileNameFaultTest,
    testing::Values(NameFaultCase{ofJpeg, "", false}, NameFaultCase{ofJpeg, "/p/.", true},
                    NameFaultCase{ofJpeg, "/p/..", true}, NameFaultCase{ofJpeg, "sub/", true},
                    NameFaultCase{ofPdf, "sub/.", true}, NameFaultCase{ofPdf, "/p/..", true},
                    NameFaultCase{ofMultiTiff, "/o/", true},
                    // Pages are named from what comes before the extension.
                    NameFaultCase{ofJpeg, "/o/.jpg", true}, NameFaultCase{ofBmp, "/o/.x", true},
                    NameFaultCase{ofMultiTiff, "/o/.tif", true},
                    // A document is named by the whole name.
                    NameFaultCase{ofPdf, "/o/.pdf", false}, NameFaultCase{ofJpeg, "/o/a", false},
                    NameFaultCase{ofJpeg, "/o/...jpg", false},
                    NameFaultCase{ofTiff, "/o/.hidden.tif", false}));

}  // namespace
