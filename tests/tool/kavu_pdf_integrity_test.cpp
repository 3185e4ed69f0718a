// Whole "kavu pdf Append" runs onto small hand-made documents whose
// cross-reference table does not tell the whole truth: references beyond the
// table get no new object's number, and a table pointing at other bytes than
// its objects ends the run with an error, the document and the page files
// kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pdf/handmade_pdf.h"
#include "tests/platform/TestSupport.h"
#include "tests/tool/kavu_sandbox.h"
#include "tests/tool/pdf_probe.h"

namespace {

using kavu_test::KavuSandbox;
using kavu_test::PdfInfo;
using kavu_test::Quoted;
using kavu_test::ReadWholeFile;
using kavu_test::ToolAccepts;
using kavu_test::ToolOutput;

// One page whose content is object 4 and whose image resource and
// annotation are objects 7 and 9, which the table (objects 1 to 4) does not
// list. `shift` is taken off every offset after the first object's, and
// `beforeFirst` stands in front of the first object.
std::string Document(const std::string& beforeFirst, int shift) {
  return MakePdfWithTable("%PDF-1.4\n",
                          {{1, "<< /Type /Catalog /Pages 2 0 R >>", beforeFirst},
                           {2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>", ""},
                           {3,
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                            "/Resources << /XObject << /Im1 7 0 R >> >> /Annots [9 0 R] >>",
                            ""},
                           {4, "<< /Length 19 >>\nstream\n0 0 m 100 100 l S\nendstream", ""}},
                          {1, 2, 3, 4}, "/Size 5 /Root 1 0 R",
                          [shift](std::vector<int64_t>& offsets) {
                            for (size_t i = 1; i < offsets.size(); ++i) offsets[i] -= shift;
                          });
}

std::string OneSource() {
  return "[SANE]\nEnabled=0\n[DSM]\nSources=1\n[Source0]\nProductName=V\nFeederPages=1\n";
}

TEST(KavuPdfIntegrity, ReferencesBeyondTheTableKeepTheirMeaning) {
  KavuSandbox box;
  box.UseDsmConfig(OneSource());
  box.Write("doc.pdf", Document("", 0));
  ASSERT_EQ(box.Run({"pdf", "Append", "filename", "doc.pdf"}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(box.DonePages(), "1");
  EXPECT_EQ(box.CountPages("page%03d.jpg"), 0);
  const std::string pdf = box.Path("doc.pdf");
  EXPECT_TRUE(ToolAccepts("qpdf --check " + Quoted(pdf)));
  EXPECT_EQ(ToolOutput("qpdf --show-npages " + Quoted(pdf)), "2\n");
  EXPECT_NE(PdfInfo(pdf).find("Pages:           2\n"), std::string::npos);
  // Objects 7 and 9 are still nothing: no new object took their numbers.
  EXPECT_EQ(ToolOutput("qpdf --show-object=7 " + Quoted(pdf)), "null\n");
  EXPECT_EQ(ToolOutput("qpdf --show-object=9 " + Quoted(pdf)), "null\n");
  // The old page still draws its own line first.
  const std::string pages = ToolOutput("qpdf --show-pages " + Quoted(pdf));
  EXPECT_NE(pages.find("page 1: 3 0 R\n  content:\n    4 0 R\n"), std::string::npos) << pages;
}

TEST(KavuPdfIntegrity, ATableThatPointsElsewhereEndsTheRunAndKeepsEverything) {
  KavuSandbox box;
  box.UseDsmConfig(OneSource());
  // A comment line inserted before object 1 after the table was written.
  const std::string damaged = Document("% note\n", 7);
  box.Write("doc.pdf", damaged);
  ASSERT_EQ(box.Run({"pdf", "Append", "filename", "doc.pdf"}), 0);
  EXPECT_NE(box.DoneMessage(), "<none>");
  EXPECT_EQ(ReadWholeFile(box.Path("doc.pdf")), damaged);
  EXPECT_EQ(box.CountKeptPages("doc.pdf"), 1);
  EXPECT_EQ(box.CountPages("page%03d.jpg"), 0);
}

}  // namespace
