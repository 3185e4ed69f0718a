// Members of an object stream that nothing edits are saved as plain objects
// from their own text, or parsed and written anew where their text is not one
// value by itself. Either way readers must read each of them as before: each
// case puts one member of a given text in a hand-made object stream (or lists
// the members in a list of another form), appends a page through the façade,
// and has qpdf and mutool show the objects in the input and in the saved
// document.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pdf/uPDFFacade.h"
#include "platform/Files.h"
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

// Appends a page to `file` and checks that readers read objects 10 and 11 of
// the saved document as those of the file.
void ExpectMembersReadAlike(const std::string& file) {
  TempFolder folder;
  const std::string in = folder / "in.pdf";
  const std::string out = folder / "out.pdf";
  WriteTextFile(in, file);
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

TEST_P(SaveMembers, ReadersReadTheMemberAsBefore) {
  ExpectMembersReadAlike(MemberFile(GetParam().text));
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

// A member whose text reads as a reference or a stream is read by readers
// as the number or the dictionary it begins with (qpdf and mutool show so):
// no form of it is read alike, and the document is not saved.
class SaveMembersReadApart : public testing::TestWithParam<TMemberCase> {};

TEST_P(SaveMembersReadApart, AreRefusedAndNothingIsWritten) {
  TempFolder folder;
  const std::string in = folder / "in.pdf";
  const std::string out = folder / "out.pdf";
  const std::string file = MemberFile(GetParam().text);
  WriteTextFile(in, file);
  const std::string shown = ShownByReaders(in, 10);
  EXPECT_EQ(shown.find(" R\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("stream"), std::string::npos) << shown;
  TPDFFacade facade;
  ASSERT_NE(facade.LoadFromFile(in), 0);
  ASSERT_NE(facade.NewPages(1), 0);
  EXPECT_EQ(facade.SaveToFile(out), 0);
  EXPECT_FALSE(FileExists(out));
  EXPECT_EQ(ReadTextFile(in), file);
}

INSTANTIATE_TEST_SUITE_P(Texts, SaveMembersReadApart,
                         testing::Values(TMemberCase{"AReference", "11 0 R"},
                                         TMemberCase{"ADictionaryThenStreamData",
                                                     "<< /Length 3 >>\nstream\nabc\nendstream"}),
                         CaseName<TMemberCase>);

struct TListCase {
  std::string name;
  // Changes the list of the object stream's members in place, its length
  // kept, so that the offsets of the file stay as they are.
  std::function<void(std::string& list)> change;
};

class SaveMemberLists : public testing::TestWithParam<TListCase> {};

TEST_P(SaveMemberLists, ReadersReadTheMembersAsBefore) {
  std::string file = MemberFile("[(ten) 10]");
  const size_t list = file.find("stream\n", file.find("/Type /ObjStm")) + 7;
  const size_t end = file.find('\n', list);
  ASSERT_NE(end, std::string::npos);
  std::string text = file.substr(list, end - list);
  GetParam().change(text);
  file.replace(list, end - list, text);
  ExpectMembersReadAlike(file);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SaveMemberLists,
    testing::Values(TListCase{"TabsAndLineEnds",
                              [](std::string& list) {
                                const char separators[] = {'\t', '\r', '\n', ' '};
                                size_t n = 0;
                                for (char& c : list)
                                  if (c == ' ') c = separators[n++ % 4];
                              }},
                    TListCase{"ACommentAtTheEnd", [](std::string& list) { list.back() = '%'; }},
                    TListCase{"AnOffsetWithALeadingZero",
                              [](std::string& list) {
                                // "1 0 2 ..." as "1 00 2 ...", its last
                                // space given up for the zero.
                                ASSERT_EQ(list.substr(0, 4), "1 0 ");
                                list.insert(2, "0");
                                list.erase(list.size() - 1);
                              }}),
    CaseName<TListCase>);

}  // namespace
