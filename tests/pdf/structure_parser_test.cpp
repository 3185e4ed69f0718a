// The parser over byte strings: each case is a text and the PDF text of what
// it parses into ("nil" when it gives no object).
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "../platform/TestSupport.h"
#include "pdf/uPDFStructure.h"

namespace {

struct TParseCase {
  std::string name;
  std::string text;
  std::string written;  // WriteText of the result, or "nil"
};

std::string ParsedText(const std::string& text) {
  TPDFStructure arena;
  const TPDFObject* object = arena.ParseObject(text);
  return object != nullptr ? object->WriteText() : "nil";
}

class StructureParse : public testing::TestWithParam<TParseCase> {};

TEST_P(StructureParse, GivesTheObject) {
  EXPECT_EQ(ParsedText(GetParam().text), GetParam().written);
}

const std::string kPageText = "<<\n/Type /Page\n/Count 3\n>>\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, StructureParse,
    testing::Values(
        TParseCase{"Dictionary", "<< /Type /Page /Count 3 >>", kPageText},
        TParseCase{"DictionaryWithoutBlanks", "<</Type/Page/Count 3>>", kPageText},
        TParseCase{"DictionaryKeyTwice", "<< /Type /A /X 1 /Type /B >>",
                   "<<\n/Type /B\n/X 1\n>>\n"},
        TParseCase{"DictionaryEndsAtBadValue", "<< /A 1 /B obj /C 2 >>", "<<\n/A 1\n>>\n"},
        TParseCase{"DictionaryKeyNotAName", "<< /A 1 2 3 >>", "<<\n/A 1\n>>\n"},
        TParseCase{"DictionaryUnclosed", "<< /A [1 2", "<<\n/A [ 1 2 ]\n>>\n"},
        TParseCase{"EmptyDictionary", "<< >>", "<<\n>>\n"},
        TParseCase{"ShortDoubleAngleIsHex", "<<>>", "<>"},
        TParseCase{"References", "[1 0 R 2 0 R]", "[ 1 0 R 2 0 R ]"},
        TParseCase{"Numbers", "[1 2 3]", "[ 1 2 3 ]"},
        TParseCase{"WordEndsArray", "[5 0 obj]", "[ 5 0 ]"},
        TParseCase{"ArrayUnclosed", "[1 /A", "[ 1 /A ]"}, TParseCase{"ShortArray", "[]", "nil"},
        TParseCase{"LeadingDot", ".5", "0.5"}, TParseCase{"MinusDot", "-.5", "-0.5"},
        TParseCase{"TrailingDot", "5.", "5"}, TParseCase{"SecondDotEnds", "1.2.3", "1.2"},
        TParseCase{"Plus", "+5", "nil"}, TParseCase{"LoneMinus", "-", "0"},
        TParseCase{"IntegerBeyond32Bits", "4294967296", "4294967296"},
        TParseCase{"IntegerAboveRange", "2147483648", "2147483648"},
        TParseCase{"IntegerBeyond64Bits", "9223372036854775808", "0"},
        TParseCase{"IntegerLowest", "-2147483648", "-2147483648"},
        TParseCase{"ManyDigits", std::string(5000, '9'), "0"},
        TParseCase{"FractionDigitsCut", "1.0123456789", "1.0123"},
        TParseCase{"Reference", "12 0 R", "12 0 R"},
        TParseCase{"ReferenceRealGeneration", "12 3.7 R", "12 3 R"},
        TParseCase{"ReferenceNegative", "-3 0 R", "-3 0 R"},
        TParseCase{"ReferenceHuge", "99999999999 0 R", "2147483647 0 R"},
        TParseCase{"NumberThenR", "12 R", "12"}, TParseCase{"RealIsNoReference", "1.5 0 R", "1.5"},
        TParseCase{"ReferenceOverComment", "7 % x\n 0 R", "7 0 R"},
        TParseCase{"True", "true", "true"}, TParseCase{"TrueBracket", "true]", "true"},
        TParseCase{"TrueBlank", "true ", "true"}, TParseCase{"Trues", "trues", "nil"},
        TParseCase{"TrueBrace", "true}", "nil"}, TParseCase{"False", "false/", "false"},
        TParseCase{"Null", "null", "null"}, TParseCase{"Nul", "nul", "nil"},
        TParseCase{"Escapes", "(a\\(b\\)c)", "(a\\(b\\)c)"}, TParseCase{"Octal", "(\\101)", "(A)"},
        TParseCase{"OctalThreeDigits", "(\\0053)",
                   "(\x05"
                   "3)"},
        TParseCase{"OctalOneDigit", "(\\1a5)",
                   "(\x01"
                   "a5)"},
        TParseCase{"OctalEightAndNine", "(\\98)", "(P)"},
        TParseCase{"OctalModulo", "(\\777)", "(\xFF)"},
        TParseCase{"UnknownEscape", "(a\\qb)", "(aqb)"},
        TParseCase{"NamedEscapes", "(\\n\\r\\t\\b\\f)", "(\\n\\r\\t\\b\\f)"},
        TParseCase{"LineEndsBecomeLineFeeds", "(x\r\ny\rz)", "(x\\ny\\nz)"},
        TParseCase{"EscapedLineEnds", "(a\\\nb\\\r\nc\\\rd)", "(abcd)"},
        TParseCase{"NestedParentheses", "(a(b)c)", "(a\\(b\\)c)"},
        TParseCase{"BackslashLast", "(a\\)", "(a\\\\)"}, TParseCase{"Unterminated", "(abc", "nil"},
        TParseCase{"UnterminatedNested", "(a(b)", "nil"},
        TParseCase{"BytesKept", std::string("(a\0b\xFF)", 6), std::string("(a\0b\xFF)", 6)},
        TParseCase{"Hex", "<48 65 6C6C6F>", "<48656C6C6F>"},
        TParseCase{"HexOdd", "<48 65 6C6C6F 2>", "<48656C6C6F20>"},
        TParseCase{"HexLowerAndJunk", std::string("<4a\0zz6b>", 9), "<4A6B>"},
        TParseCase{"HexEmptyWithMore", "<> x", "<>"}, TParseCase{"HexEmptyAlone", "<>", "nil"},
        TParseCase{"HexUnterminated", "<414243", "<414240>"},
        TParseCase{"NameEscape", "/A#20B", "/A#20B"},
        TParseCase{"NameShortEscape", "/Name#2", "/Name#232"},
        TParseCase{"NameBadEscape", "/A#G1", "/A#23G1"},
        TParseCase{"NameEndsAtDelimiter", "/Type/Page", "/Type"},
        TParseCase{"NameEmpty", "/ x", "/"}, TParseCase{"NameBrace", "/A}", "/A#7D"},
        TParseCase{"NameEndsAtNul", std::string("/A\0B", 4), "/A"},
        TParseCase{"Comment", "% note\n/Name", "/Name"},
        TParseCase{"CommentCrLf", "% note\r\n/Name", "/Name"},
        TParseCase{"CommentsAndBlanks", "%a\n  %b\r\n\t/N", "/N"},
        TParseCase{"CommentInArray", "[1 % c\n 2]", "[ 1 2 ]"},
        TParseCase{"CommentToTheEnd", "[1 % unterminated", "[ 1 ]"},
        TParseCase{"CommentOnly", "% nothing", "nil"}, TParseCase{"Empty", "", "nil"},
        TParseCase{"Blank", " ", "nil"}, TParseCase{"Brace", "{", "nil"},
        TParseCase{"Closing", "]", "nil"}, TParseCase{"KeywordR", "R", "nil"},
        TParseCase{"Stream", "stream", "nil"}),
    CaseName<TParseCase>);

TEST(StructureParser, StopsAfterTheFirstObjectAndSaysWhere) {
  TPDFStructure arena;
  size_t end = 0;
  const std::string text = "<< /Length 5 >>\nstream\r\nHELLO\nendstream";
  auto* dictionary = dynamic_cast<TPDFDictionary*>(arena.ParseObject(text, end));
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(dictionary->GetInteger("Length", 0), 5);
  EXPECT_EQ(text.substr(end, 7), "\nstream");
  arena.ParseObject("/Type/Page", end);
  EXPECT_EQ(end, 5u);
  arena.ParseObject("1.2.3", end);
  EXPECT_EQ(end, 3u);
  arena.ParseObject("12 R", end);
  EXPECT_EQ(end, 2u);
}

TEST(StructureParser, PartsLeftWithoutAHolderStayRegistered) {
  TPDFStructure arena;
  auto* dictionary = dynamic_cast<TPDFDictionary*>(arena.ParseObject("<< /A 1 /B >>"));
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(dictionary->Count(), 1);
  // The dictionary, /A, 1 and the key /B whose value was unreadable.
  EXPECT_EQ(arena.ObjectCount(), 4);
  EXPECT_EQ(dynamic_cast<TPDFName*>(arena.ObjectAt(3))->Text, "B");
  EXPECT_FALSE(dictionary->PairAt(0).Key->Kept);  // parsed keys are plain names
}

TEST(StructureParser, ParsedValuesHaveTheirFields) {
  TPDFStructure arena;
  auto* array =
      dynamic_cast<TPDFArray*>(arena.ParseObject("[ -7 0.25 (lit) <6869> /N#41me true 4 1 R ]"));
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->Count(), 7);
  EXPECT_EQ(dynamic_cast<TPDFNumeric*>(array->Item(0))->Number, -7);
  EXPECT_EQ(dynamic_cast<TPDFNumeric*>(array->Item(1))->Number, 0.25);
  EXPECT_FALSE(dynamic_cast<TPDFString*>(array->Item(2))->Hex);
  EXPECT_EQ(dynamic_cast<TPDFString*>(array->Item(3))->Text, "hi");
  EXPECT_TRUE(dynamic_cast<TPDFString*>(array->Item(3))->Hex);
  EXPECT_EQ(dynamic_cast<TPDFName*>(array->Item(4))->Text, "NAme");
  EXPECT_TRUE(dynamic_cast<TPDFBoolean*>(array->Item(5))->Truth);
  auto* reference = dynamic_cast<TPDFIndRef*>(array->Item(6));
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(reference->ObjectNumber, 4);
  EXPECT_EQ(reference->Generation, 1);
}

TEST(StructureParser, DeepNestingReadsAsNullWithoutExhaustingTheStack) {
  for (const std::string opener : {"[", "<</A ", "[<</K "}) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += opener;
    TPDFStructure arena;
    const TPDFObject* object = arena.ParseObject(text);
    ASSERT_NE(object, nullptr) << opener;
    const std::string written = object->WriteText();
    EXPECT_NE(written.find("null"), std::string::npos);
    EXPECT_LE(std::count(written.begin(), written.end(), '['), kPDFMaxNesting);
  }
  // A value nested one level too deep is stepped over whole, strings and all,
  // and the containers around it go on.
  std::string text;
  for (int i = 0; i < kPDFMaxNesting; ++i) text += "[";
  text += "[ (]]]) <5D> % ]]\n ] 7";
  for (int i = 0; i < kPDFMaxNesting; ++i) text += "]";
  TPDFStructure arena;
  const TPDFObject* object = arena.ParseObject(text);
  ASSERT_NE(object, nullptr);
  const std::string written = object->WriteText();
  EXPECT_NE(written.find("[ null 7 ]"), std::string::npos);
  EXPECT_EQ(std::count(written.begin(), written.end(), '['), kPDFMaxNesting);
}

TEST(StructureParser, LargeDictionariesParseInLinearTime) {
  std::string text = "<<";
  for (int i = 0; i < 200000; ++i) text += "/K" + std::to_string(i) + " " + std::to_string(i);
  text += " /K5 -1 >>";
  TPDFStructure arena;
  auto* dictionary = dynamic_cast<TPDFDictionary*>(arena.ParseObject(text));
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(dictionary->Count(), 200000);
  EXPECT_EQ(dictionary->IndexOfKey("K5"), 5);
  EXPECT_EQ(dictionary->GetInteger("K5", 0), -1);
  EXPECT_EQ(dictionary->GetInteger("K199999", 0), 199999);
}

}  // namespace
