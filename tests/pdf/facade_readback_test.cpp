// The façade's checked save: the saved file is loaded again and must hold the
// pages it was asked for, each new one drawing its image, before it takes the
// old file's place; anything else keeps the old file and says what differed.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFFacade.h"
#include "pdf/uPDFStructure.h"
#include "tests/platform/TestSupport.h"
#include "tests/tool/pdf_probe.h"

namespace {

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// A façade with `pages` pages, each from `firstDrawn` on (0: none) drawing a
// JPEG image, protected with "pw" when asked.
void Build(TPDFFacade& pdf, const std::string& jpeg, int32_t pages, int32_t firstDrawn,
           bool encrypted) {
  if (pages > 1) {
    ASSERT_EQ(pdf.NewPages(pages - 1), pages);
  }
  for (int32_t page = firstDrawn; firstDrawn > 0 && page <= pages; ++page) {
    ASSERT_EQ(pdf.SelectPage(page), 1);
    ASSERT_GT(pdf.AddImageFromFile(jpeg, 0), 0);
    ASSERT_EQ(pdf.FitImage(0, 0, 100, 100, kPDFAlignCentre, kPDFAlignMiddle, kPDFRotateNone), 1);
  }
  ASSERT_EQ(pdf.CompressContent(), 1);
  if (encrypted) {
    ASSERT_EQ(pdf.Encrypt("pw", "pw", kPDFStrength128, pdf.Permissions(1, 1, 1, 1, 1, 1, 1, 1)), 1);
  }
}

struct ReadBackCase {
  std::string name;
  int32_t pages;
  int32_t drawnFrom;  // pages drawing an image: from this one on (0: none)
  bool encrypted;
  int32_t expectedCount;
  int32_t expectedDrawnFrom;
  std::string failure;  // "" when the save must succeed
};

void PrintTo(const ReadBackCase& row, std::ostream* os) { *os << row.name; }

class FacadeReadBack : public testing::TestWithParam<ReadBackCase> {};

TEST_P(FacadeReadBack, SavesOnlyWhatReadsBackAsAsked) {
  const ReadBackCase& row = GetParam();
  TempFolder folder;
  const std::string jpeg = folder / "page.jpg";
  ASSERT_TRUE(kavu_test::MakeJpeg(jpeg, 64, 48, 72));
  const std::string path = folder / "doc.pdf";
  const std::string old = "%PDF-1.4\nthe old document\n%%EOF\n";
  WriteTextFile(path, old);
  TPDFFacade pdf;
  Build(pdf, jpeg, row.pages, row.drawnFrom, row.encrypted);
  const int32_t saved = pdf.SaveToFileChecked(path, row.expectedCount, row.expectedDrawnFrom);
  EXPECT_EQ(pdf.LastErrorText(), row.failure);
  if (row.failure.empty()) {
    EXPECT_EQ(saved, 1);
    EXPECT_TRUE(kavu_test::ToolAccepts("qpdf --check " +
                                       std::string(row.encrypted ? "--password=pw " : "") +
                                       kavu_test::Quoted(path)));
  } else {
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(ReadTextFile(path), old);
  }
  EXPECT_EQ(FolderNames(folder.Path()).size(), 2u) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FacadeReadBack,
    testing::Values(ReadBackCase{"three_drawn", 3, 1, false, 3, 1, ""},
                    ReadBackCase{"last_two_drawn", 3, 2, false, 3, 2, ""},
                    ReadBackCase{"encrypted", 2, 1, true, 2, 1, ""},
                    ReadBackCase{"a_page_short", 2, 1, false, 3, 1,
                                 "the saved file reads back with 2 pages (/Count 2) instead of 3"},
                    ReadBackCase{"a_page_without_image", 3, 2, false, 3, 1,
                                 "page 1 of the saved file draws no image"},
                    ReadBackCase{"encrypted_without_image", 2, 2, true, 2, 1,
                                 "page 1 of the saved file draws no image"}),
    CaseName<ReadBackCase>);

TEST(FacadeReadBackTree, APageListedTwiceIsRefused) {
  TempFolder folder;
  const std::string path = folder / "doc.pdf";
  TPDFFacade pdf;
  ASSERT_EQ(pdf.NewPages(1), 2);
  ASSERT_EQ(pdf.SaveToFile(path), 1);
  // The first kid listed once more, and the count that says so.
  TPDFFacade loaded;
  ASSERT_EQ(loaded.LoadFromFile(path), 1);
  ASSERT_EQ(loaded.SaveToFileChecked(path, 2, 0), 1);
  TPDFDocument document;
  {
    TFileStream file(path, TFileMode::OpenRead);
    ASSERT_TRUE(document.LoadPDF(file));
  }
  TPDFDictionary* root = document.GetPagesRoot();
  auto* kids = dynamic_cast<TPDFArray*>(root->Get("Kids", true));
  ASSERT_NE(kids, nullptr);
  auto* first = dynamic_cast<TPDFIndRef*>(kids->Item(0));
  ASSERT_NE(first, nullptr);
  kids->Add(document.Structure->NewReference(first->ObjectNumber, first->Generation));
  root->Put("Count", document.Structure->NewNumber(3));
  const std::string before = ReadTextFile(path);
  const TPDFExpectedPages three{3, 0};
  EXPECT_FALSE(document.SavePDFFile(path, &three));
  EXPECT_EQ(document.SaveFailure, "the saved file's page tree cannot be followed");
  EXPECT_EQ(ReadTextFile(path), before);
}

TEST(FacadeReadBackTree, TheReasonOfAFailedSaveIsTheSystems) {
  TempFolder folder;
  TPDFFacade pdf;
  EXPECT_EQ(pdf.SaveToFile(folder / "missing/doc.pdf"), 0);
  EXPECT_EQ(pdf.LastErrorText(), "No such file or directory");
  std::filesystem::create_directories(folder / "folder.pdf");
  EXPECT_EQ(pdf.SaveToFile(folder / "folder.pdf"), 0);
  EXPECT_EQ(pdf.LastErrorText(), "Is a directory");
  EXPECT_EQ(pdf.SaveToFile(folder / "doc.pdf"), 1);
  EXPECT_EQ(pdf.LastErrorText(), "");
}

}  // namespace
