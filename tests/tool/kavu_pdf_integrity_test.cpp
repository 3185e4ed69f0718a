// Whole "kavu pdf Append" runs onto small hand-made documents whose
// cross-reference table does not tell the whole truth: references beyond the
// table get no new object's number, and a table pointing at other bytes than
// its objects ends the run with an error, the document and the page files
// kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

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

// One page whose content is object 4 and whose image resource is object 7,
// which the table (objects 1 to 4, or `listed` of them) does not list.
// `shift` is taken off every offset after the first object's.
std::string Document(const std::string& beforeFirst, int shift) {
  const std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /XObject << /Im1 7 0 R >> >> /Annots [9 0 R] >>",
      "<< /Length 19 >>\nstream\n0 0 m 100 100 l S\nendstream"};
  std::string text = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(text.size() - (i == 0 ? 0 : static_cast<size_t>(shift)));
    if (i == 0) text += beforeFirst;
    text += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const size_t xref = text.size();
  text += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    text += entry;
  }
  text += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return text;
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
  EXPECT_EQ(box.CountPages("page%03d.jpg"), 1);
}

}  // namespace
