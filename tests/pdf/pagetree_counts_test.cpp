// Page trees whose /Count values are wrong (too large, negative, too small,
// missing, no number, a loop back to the root), appended to through the
// façade and saved: the saved document holds the old pages, in their order,
// and the new ones, each reachable once, as our engine, qpdf and poppler read
// it. And trees that hold no page at all.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFFacade.h"
#include "pdf/uPDFStructure.h"
#include "tests/pdf/handmade_pdf.h"
#include "tests/platform/TestSupport.h"
#include "tests/tool/pdf_probe.h"

namespace {

using kavu_test::InfoLine;
using kavu_test::PdfInfo;
using kavu_test::Quoted;
using kavu_test::ToolAccepts;
using kavu_test::ToolOutput;

constexpr int32_t kNewPages = 2;

// A page of the old document, told apart by its /Tag.
std::string OldPage(int32_t parent, int32_t tag) {
  return "<< /Type /Page /Parent " + std::to_string(parent) +
         " 0 R /MediaBox [ 0 0 200 200 ] /Tag " + std::to_string(tag) + " >>";
}

struct TCountCase {
  std::string name;
  std::vector<std::string> objects;  // object 1 the catalog, 2 the root
  int32_t oldPages;                  // the pages the tree really holds
};

const std::vector<TCountCase>& CountCases() {
  static const std::vector<TCountCase> cases = {
      {"HugeRootCount",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [ 3 0 R ] /Count 2147483647 >>",
        OldPage(2, 1)},
       1},
      {"NegativeRootCount",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [ 3 0 R ] /Count -5 >>",
        OldPage(2, 1)},
       1},
      {"RootCountBelowItsKids",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 1 >>",
        OldPage(2, 1), OldPage(2, 2)},
       2},
      {"NoRootCount",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] >>",
        OldPage(2, 1), OldPage(2, 2)},
       2},
      {"RootCountNoNumber",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [ 3 0 R ] /Count /Five >>",
        OldPage(2, 1)},
       1},
      {"InnerCountTooSmall",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [ 3 0 R 6 0 R ] /Count 3 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [ 4 0 R 5 0 R ] /Count 1 >>", OldPage(3, 1),
        OldPage(3, 2), OldPage(2, 3)},
       3},
      {"InnerCountTooLarge",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [ 3 0 R 5 0 R ] /Count 11 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [ 4 0 R ] /Count 10 >>", OldPage(3, 1), OldPage(2, 2)},
       2},
      {"InnerCountNegative",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [ 3 0 R 6 0 R ] /Count 0 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [ 4 0 R 5 0 R ] /Count -3 >>", OldPage(3, 1),
        OldPage(3, 2), OldPage(2, 3)},
       3},
  };
  return cases;
}

// The /Tag of every page our engine finds in the file, in page order, after
// checking that no page dictionary is found twice.
std::vector<int32_t> PageTags(const std::string& path) {
  TPDFDocument document;
  TMemoryStream stream;
  stream.LoadFromFile(path);
  std::vector<int32_t> tags;
  if (!document.LoadPDF(stream)) return tags;
  std::set<const TPDFDictionary*> pages;
  for (int32_t n = 1; n <= document.PageTree->PageCount(); ++n) {
    const TPDFDictionary* page = document.PageTree->FindPage(n);
    EXPECT_NE(page, nullptr) << n;
    if (page == nullptr) continue;
    EXPECT_TRUE(pages.insert(page).second) << "page " << n << " found twice";
    tags.push_back(page->GetInteger("Tag", 0));
  }
  return tags;
}

class WrongCounts : public testing::TestWithParam<TCountCase> {};

TEST_P(WrongCounts, AppendKeepsEveryPageReachableOnce) {
  const TCountCase& c = GetParam();
  TempFolder folder;
  const std::string in = folder / "in.pdf";
  const std::string out = folder / "out.pdf";
  WriteTextFile(in, MakePdf(c.objects));
  {
    TPDFFacade pdf;
    ASSERT_EQ(pdf.LoadFromFile(in), 1);
    ASSERT_EQ(pdf.PageCount(), c.oldPages);
    ASSERT_EQ(pdf.SelectPage(c.oldPages), 1);
    ASSERT_EQ(pdf.NewPages(kNewPages), c.oldPages + kNewPages);
    for (int32_t page = c.oldPages + 1; page <= c.oldPages + kNewPages; ++page) {
      ASSERT_EQ(pdf.SelectPage(page), 1);
      ASSERT_EQ(pdf.SetPageDimensions(300, 400), 1);
    }
    EXPECT_EQ(pdf.SelectPage(c.oldPages + kNewPages + 1), 0);
    EXPECT_EQ(pdf.CompressContent(), 1);
    ASSERT_EQ(pdf.SaveToFile(out), 1);
  }
  std::vector<int32_t> expected;
  for (int32_t tag = 1; tag <= c.oldPages; ++tag) expected.push_back(tag);
  expected.insert(expected.end(), kNewPages, 0);
  EXPECT_EQ(PageTags(out), expected);
  const std::string total = std::to_string(c.oldPages + kNewPages);
  // Exit status 0: neither errors nor warnings.
  EXPECT_TRUE(ToolAccepts("qpdf --check " + Quoted(out)))
      << ToolOutput("qpdf --check " + Quoted(out));
  EXPECT_EQ(ToolOutput("qpdf --show-npages " + Quoted(out)), total + "\n");
  EXPECT_EQ(InfoLine(PdfInfo(out), "Pages"), total);
  EXPECT_EQ(kavu_test::PageSizeOf(out, c.oldPages + kNewPages).width, 300);
}

INSTANTIATE_TEST_SUITE_P(Table, WrongCounts, testing::ValuesIn(CountCases()), CaseName<TCountCase>);

// A loop back to the root holds nothing new: the one page is page 1 and the
// new pages follow it; the loop itself stays in the file.
TEST(WrongCounts, ALoopToTheRootIsNoPage) {
  TempFolder folder;
  const std::string in = folder / "in.pdf";
  const std::string out = folder / "out.pdf";
  WriteTextFile(in, MakePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                             "<< /Type /Pages /Kids [ 3 0 R 2 0 R ] /Count 2 >>", OldPage(2, 1)}));
  {
    TPDFFacade pdf;
    ASSERT_EQ(pdf.LoadFromFile(in), 1);
    EXPECT_EQ(pdf.PageCount(), 1);
    EXPECT_EQ(pdf.SelectPage(2), 0);
    EXPECT_EQ(pdf.SelectedPage(), 1);
    ASSERT_EQ(pdf.NewPages(kNewPages), 1 + kNewPages);
    ASSERT_EQ(pdf.SaveToFile(out), 1);
  }
  EXPECT_EQ(PageTags(out), (std::vector<int32_t>{1, 0, 0}));
  EXPECT_EQ(InfoLine(PdfInfo(out), "Pages"), "3");
}

// Trees that load but hold no page: there is none to select, not even page 0
// while none is selected, and appending gives the tree its first pages.
struct TEmptyCase {
  std::string name;
  std::string root;  // object 2
};

class EmptyTrees : public testing::TestWithParam<TEmptyCase> {};

TEST_P(EmptyTrees, HaveNoPageToSelectUntilOneIsAdded) {
  TempFolder folder;
  const std::string in = folder / "in.pdf";
  const std::string out = folder / "out.pdf";
  WriteTextFile(in, MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", GetParam().root}));
  {
    TPDFFacade pdf;
    ASSERT_EQ(pdf.LoadFromFile(in), 1);
    EXPECT_EQ(pdf.PageCount(), 0);
    EXPECT_EQ(pdf.SelectPage(0), 0);
    EXPECT_EQ(pdf.SelectPage(1), 0);
    EXPECT_EQ(pdf.NewPages(0), 0);
    EXPECT_EQ(pdf.PageCount(), 0);
    ASSERT_EQ(pdf.NewPages(1), 1);
    EXPECT_EQ(pdf.SelectPage(1), 1);
    ASSERT_EQ(pdf.SaveToFile(out), 1);
  }
  EXPECT_EQ(InfoLine(PdfInfo(out), "Pages"), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Table, EmptyTrees,
    testing::Values(TEmptyCase{"EmptyKidsWithCount", "<< /Type /Pages /Kids [ ] /Count 4 >>"},
                    TEmptyCase{"KidsThatAreNoPages",
                               "<< /Type /Pages /Kids [ 7 0 R 1 0 R << /Type /Page >> ] "
                               "/Count 3 >>"}),
    CaseName<TEmptyCase>);

}  // namespace
