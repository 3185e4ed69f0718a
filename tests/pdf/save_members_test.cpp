// Members of an object stream that nothing edits are saved as plain objects
// from their own text, or parsed and written anew where their text is not one
// value by itself. Either way readers must read each of them as before: each
// case puts one member of a given text in a hand-made object stream, appends
// a page through the façade, and has qpdf and mutool show that object in the
// input and in the saved document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/uPDFFacade.h"
#include "tests/pdf/handmade_pdf.h"
#include "tests/pdf/load_fixtures.h"
#include "tests/platform/TestSupport.h"

namespace {

struct TMemberCase {
  std::string name;
  std::string text;  // of member 10; member 11 is the string (eleven)
};

class SaveMembers : public testing::TestWithParam<TMemberCase> {};

std::string MemberFile(const std::string& memberText) {
  return MakePdfWithObjectStream(
      {},
      {{1, "<< /Type /Catalog /Pages 2 0 R /Extra [10 0 R 11 0 R] >>", ""},
       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", ""},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>", ""},
       {10, memberText, ""},
       {11, "(eleven)", ""}},
      7, "/Root 1 0 R");
}

// How each reader shows object `number` of the file.
std::string ShownByReaders(const std::string& file, int number) {
  const std::string n = std::to_string(number);
  return "qpdf: " + ToolOutput("qpdf --show-object=" + n + " " + Quoted(file) + " 2>&1") +
         "\nmutool: " + ToolOutput("mutool show " + Quoted(file) + " " + n + " 2>&1");
}

TEST_P(SaveMembers, ReadersReadTheMemberAsBefore) {
  TempFolder folder;
  const std::string in = folder / "in.pdf";
  const std::string out = folder / "out.pdf";
  WriteTextFile(in, MemberFile(GetParam().text));
  {
    TPDFFacade facade;
    ASSERT_NE(facade.LoadFromFile(in), 0);
    ASSERT_NE(facade.NewPages(1), 0);
    facade.CompressContent();
    ASSERT_NE(facade.SaveToFile(out), 0);
  }
  const TCommandResult check = RunCommand("qpdf --check " + Quoted(out) + " 2>&1");
  EXPECT_EQ(check.Status, 0) << check.Output;
  EXPECT_EQ(ShownByReaders(out, 10), ShownByReaders(in, 10));
  EXPECT_EQ(ShownByReaders(out, 11), ShownByReaders(in, 11));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SaveMembers,
    testing::Values(TMemberCase{"AString", "(abc)"},
                    TMemberCase{"AStringWithAnEscapedParenthesis", "(a\\) endobj b)"},
                    TMemberCase{"AStringHoldingKeywords", "(endobj stream)"},
                    TMemberCase{"ARealOfTrailingZeros", "1.500"}, TMemberCase{"AnInteger", "7"},
                    TMemberCase{"TwoIntegers", "7 0"}, TMemberCase{"AnArrayThenMore", "[1] /After"},
                    TMemberCase{"NestedContainers",
                                "<< /A [1 (x) <414243> << /B /C >>] /D true >>"},
                    TMemberCase{"ACommentHidingACloser", "<< /A 1 % not the end >>\n/B 2 >>"},
                    TMemberCase{"ACommentAfterTheValue", "[1 2] % after"},
                    TMemberCase{"AHexString", "<48 65 6C>"},
                    TMemberCase{"ANameAndMore", "/Name /Other"}),
    CaseName<TMemberCase>);

}  // namespace
