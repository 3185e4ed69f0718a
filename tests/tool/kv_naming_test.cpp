// Page names, completion-file placement and the preparation of a batch (which
// numbers to continue from and which old files go), on real temporary folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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
  void Use(int32_t format, const std::string& fileName, bool append) {
    ResetRun(format, fileName.empty() ? "" : dir_ + fileName, append);
    ProgramDir = dir_;
  }

  std::string dir_;
};

TEST_F(BatchTest, AppendContinuesAfterTheFirstGapAndDeletesNothing) {
  Use(ofJpeg, "", true);
  for (const char* name : {"page001.jpg", "page002.jpg", "page004.jpg"}) Touch(name);
  PrepareBatch();
  EXPECT_EQ(PageCounter, 2);
  EXPECT_TRUE(Exists("page004.jpg"));
  // The third page fills the gap; the fourth replaces the old file.
  PageCounter = 3;
  EXPECT_EQ(NamePage(), dir_ + "page003");
  PageCounter = 4;
  EXPECT_EQ(NamePage(), dir_ + "page004");
  EXPECT_FALSE(Exists("page004.jpg"));
}

TEST_F(BatchTest, AppendWithANamedBatchCountsTheNamedFiles) {
  Use(ofTiff, "scan.tif", true);
  for (const char* name : {"scan.tif", "scan_02.tif", "page003.tif"}) Touch(name);
  PrepareBatch();
  EXPECT_EQ(PageCounter, 2);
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

TEST_F(BatchTest, ANamedBatchDeletesItsNameAndItsNumberedNames) {
  Use(ofJpeg, "scan.out", false);
  for (const char* name : {"scan.out", "scan.jpg", "scan_02.jpg", "scan_03.jpg", "page001.jpg"}) {
    Touch(name);
  }
  PrepareBatch();
  EXPECT_FALSE(Exists("scan.out"));
  EXPECT_FALSE(Exists("scan.jpg"));
  EXPECT_FALSE(Exists("scan_02.jpg"));
  EXPECT_FALSE(Exists("scan_03.jpg"));
  EXPECT_TRUE(Exists("page001.jpg"));
}

TEST_F(BatchTest, TheNumberedLoopStopsAtTheNameAlreadyDeleted) {
  // The output file itself is page 1 of the loop, so with the page extension
  // the loop finds it gone and leaves the later pages to be replaced one by one.
  Use(ofJpeg, "scan.jpg", false);
  for (const char* name : {"scan.jpg", "scan_02.jpg"}) Touch(name);
  PrepareBatch();
  EXPECT_FALSE(Exists("scan.jpg"));
  EXPECT_TRUE(Exists("scan_02.jpg"));
  PageCounter = 2;
  EXPECT_EQ(NamePage(), dir_ + "scan_02");
  EXPECT_FALSE(Exists("scan_02.jpg"));
}

// A multi-page file is replaced whole at the end of the run, or extended:
// neither the batch nor its first page deletes it.
TEST_F(BatchTest, MultiPageTiffKeepsItsFileWithAndWithoutAppend) {
  for (const bool append : {false, true}) {
    for (const char* name : {"", "all.tif"}) {
      Use(ofMultiTiff, name, append);
      const std::string file = *name == '\0' ? "pages.tif" : name;
      Touch(file);
      PrepareBatch();
      EXPECT_EQ(PageCounter, 0);
      PageCounter = 1;
      NamePage();
      EXPECT_TRUE(Exists(file)) << file << (append ? " with Append" : "");
    }
  }
}

TEST_F(BatchTest, PdfPageFilesAreDeletedInAppendModeToo) {
  Use(ofPdf, "doc.pdf", true);
  for (const char* name : {"doc.pdf", "page001.jpg", "page002.jpg"}) Touch(name);
  PrepareBatch();
  EXPECT_EQ(PageCounter, 0);
  EXPECT_TRUE(Exists("doc.pdf"));
  EXPECT_FALSE(Exists("page001.jpg"));
  EXPECT_FALSE(Exists("page002.jpg"));
}

TEST_F(BatchTest, PdfWithoutAppendKeepsTheDocumentUntilItIsReplaced) {
  for (const char* name : {"", "doc.pdf"}) {
    Use(ofPdf, name, false);
    const std::string document = *name == '\0' ? "pages.pdf" : name;
    Touch(document);
    Touch("page001.jpg");
    PrepareBatch();
    EXPECT_TRUE(Exists(document));
    EXPECT_FALSE(Exists("page001.jpg"));
  }
}

}  // namespace
