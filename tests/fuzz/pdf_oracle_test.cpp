// The fuzz oracles' own PDF reader (fuzz/oracle): the tokens of tricky texts,
// each given as the canonical texts of its tokens, and objects of small files
// as the reader takes them (their value, and a stream's data).
#include <gtest/gtest.h>

#include <string>

#include "fuzz/oracle/pdf_file_view.h"
#include "fuzz/oracle/pdf_tokens.h"

namespace {

using namespace std::string_literals;

// One parameter of OracleTokens: a case name, the raw input text, and the string that Tokens is
// expected to give for it.
struct TTokenCase {
  std::string name;
  std::string text;
  std::string tokens;  // canonical texts, one space between
};

// Runs the tokenizer over text up to its End token and joins each token's canonical text with
// single spaces. An empty or all-whitespace text gives an empty string, and "5 0 R" gives "5 0 R"
// as three tokens.
std::string Tokens(const std::string& text) {
  TPdfTokenizer tokenizer(text);
  std::string out;
  // The End token stops the loop and is never appended. The separator is added only once out
  // already holds something, so no leading space appears.
  for (TPdfToken token = tokenizer.Next(); token.Kind != TPdfTokenKind::End;
       token = tokenizer.Next())
    out += (out.empty() ? "" : " ") + token.Canonical();
  return out;
}

class OracleTokens : public testing::TestWithParam<TTokenCase> {};

// Each case is compared as one whole string, so a wrong token boundary shows up as changed
// spacing, as when "1.2.3" is expected to give "1.2 0.3".
TEST_P(OracleTokens, GivesTheValues) { EXPECT_EQ(Tokens(GetParam().text), GetParam().tokens); }

// The first case's text uses the s suffix so that its embedded NUL byte stays inside the
// std::string instead of ending it. The expected texts are canonical forms: "-007.100" becomes
// "-7.1" and the hex string "<4G1>" becomes "(A)".
INSTANTIATE_TEST_SUITE_P(
    Cases, OracleTokens,
    testing::Values(TTokenCase{"WhiteSpaceAndComments", "1%a comment ]\r2\t3\f4\0005"s,
                               "1 2 3 4 5"},
                    TTokenCase{"NumbersByValue", "+1 -0 +.5 0.50 -.0 1. 007 -007.100 -3.25",
                               "1 0 0.5 0.5 0 1 7 -7.1 -3.25"},
                    TTokenCase{"NoNumbers", "--5 + - . -. nan @x", "--5 + - . -. nan @x"},
                    TTokenCase{"NumbersEndWhereReadersEndThem", "1e5 1.2.3 00R 4Count 5.x",
                               "1 e5 1.2 0.3 0 R 4 Count 5 x"},
                    TTokenCase{"DelimitersEndWords", "abc(def)ghi/jkl[mno]pqr<<s>>",
                               "abc (def) ghi /jkl [ mno ] pqr << s >>"},
                    TTokenCase{"StrayClosers", "] > ) } {", "] > ) } {"},
                    TTokenCase{"NestedParentheses", "(a(b)c)", "(a\\x28b\\x29c)"},
                    TTokenCase{"Escapes", "(\\n\\r\\t\\b\\f\\(\\)\\\\\\q)",
                               "(\\x0A\\x0D\\x09\\x08\\x0C\\x28\\x29\\x5Cq)"},
                    TTokenCase{"OctalEscapes", "(\\101\\0611\\7\\400)", "(A11\\x07\\x00)"},
                    TTokenCase{"LineContinuations", "(a\\\r\nb\\\rc\\\nd)", "(abcd)"},
                    TTokenCase{"LineEndsAreLineFeeds", "(a\r\nb\rc\nd)", "(a\\x0Ab\\x0Ac\\x0Ad)"},
                    TTokenCase{"HexStrings", "<41 42\n4> <4G1> <> <6>", "(AB@) (A) () (`)"},
                    TTokenCase{"LiteralAndHexAlike", "(AB) <4142>", "(AB) (AB)"},
                    TTokenCase{"Names", "/ /#41#4 /a#zz /A#20B", "/ /A#4 /a#zz /A\\x20B"},
                    TTokenCase{"Reference", "5 0 R", "5 0 R"},
                    TTokenCase{"Unclosed", "(abc", "(abc)"}));

// A file without a table: every object comes from its header.
struct TObjectCase {
  std::string name;
  std::string file;
  // Find is given only this number.
  int64_t number;
  std::string value;  // the object's tokens; "none" when not found
  std::string data;   // a stream's data
};

class OracleObjects : public testing::TestWithParam<TObjectCase> {};

// Builds a file view over the whole text and looks up the object. It then compares the object's
// complete token list, in canonical form, against value, or "none" when Find gives null.
TEST_P(OracleObjects, ReadAsReadersDo) {
  TPdfFileView view(GetParam().file);
  // Null when the number has no header and, as TwoHeadersOfANumber expects, also when two headers
  // claim the same number.
  const TPdfFileObject* object = view.Find(GetParam().number);
  EXPECT_EQ(object != nullptr ? object->CanonicalText(0, object->Tokens.size()) : "none",
            GetParam().value);
  // Data is compared only for a found object, so cases that expect "none" leave data unchecked.
  if (object != nullptr) {
    EXPECT_EQ(object->Data, GetParam().data);
  }
}

// The cases fix where an value ends: after its first complete value, at the next header, or at the
// text's end when a bracket stays open. They also fix a stream's data by /Length, including a
// /Length given by reference to another object, and LengthShortOfTheData, where /Length 2 still
// yields all of "abcdef" up to endstream.
INSTANTIATE_TEST_SUITE_P(
    Cases, OracleObjects,
    testing::Values(
        TObjectCase{"FirstValueOnly", "1 0 obj << /A 1 >> junk ] endobj", 1, "<< /A 1 >>", ""},
        TObjectCase{"UnclosedTakesAll", "1 0 obj << /A [1 2 >> endobj", 1, "<< /A [ 1 2 >>", ""},
        TObjectCase{"OtherCloserInside", "1 0 obj << /A 1 ]bad /B 2 >> x endobj", 1,
                    "<< /A 1 ] bad /B 2 >>", ""},
        TObjectCase{"Reference", "1 0 obj 5 0 R endobj", 1, "5 0 R", ""},
        TObjectCase{"NextHeaderEndsIt", "1 0 obj << /A 1\n2 0 obj (x) endobj", 1, "<< /A 1", ""},
        TObjectCase{"ObjAloneIsAWord", "1 0 obj << /A obj /B 2 >> endobj", 1, "<< /A obj /B 2 >>",
                    ""},
        TObjectCase{"AfterAnObjectWithoutEnd", "1 0 obj << /A 1\n2 0 obj (x) endobj", 2, "(x)", ""},
        TObjectCase{"TwoHeadersOfANumber", "1 0 obj (a) endobj\n1 0 obj (b) endobj", 1, "none", ""},
        TObjectCase{"StreamByLength", "1 0 obj << /Length 6 >>\nstream\nab\ncd\nendstream endobj",
                    1, "<< /Length 6 >>", "ab\ncd\n"},
        TObjectCase{"StreamCrLf", "1 0 obj << /Length 2 >>\nstream\r\nab\r\nendstream endobj", 1,
                    "<< /Length 2 >>", "ab"},
        TObjectCase{"LengthShortOfTheData",
                    "1 0 obj << /Length 2 >>\nstream\nabcdef\nendstream endobj", 1,
                    "<< /Length 2 >>", "abcdef"},
        TObjectCase{"LengthByReference",
                    "1 0 obj << /Length 2 0 R >>\nstream\nabc\nendstream endobj 2 0 obj 3 endobj",
                    1, "<< /Length 2 0 R >>", "abc"},
        TObjectCase{"CommentIsNoStream", "1 0 obj << /Length 3 >>\n%tream\nabc\nendstream endobj",
                    1, "<< /Length 3 >>", ""},
        TObjectCase{"HeaderWithoutSpaceBeforeObj", "1 00obj (a) endobj", 1, "(a)", ""}));

}  // namespace
