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
  bool whole = true;    // the object was read to its end
};

class StructureParse : public testing::TestWithParam<TParseCase> {};

TEST_P(StructureParse, GivesTheObjectAndSaysWhetherItWasReadWhole) {
  TPDFStructure arena;
  size_t end = 0;
  // The flag starts as the opposite of the expected value, so a case passes only if ParseObject
  // actually writes the flag; a parser that left it untouched would fail every row.
  bool whole = !GetParam().whole;
  const TPDFObject* object = arena.ParseObject(GetParam().text, end, whole);
  // A null result is shown as "nil", so rows that give no object compare in the same column as
  // rows that give one.
  EXPECT_EQ(object != nullptr ? object->WriteText() : "nil", GetParam().written);
  EXPECT_EQ(whole, GetParam().whole);
}

// This is the layout WriteText gives a dictionary: "<<", one "/Key value" per line, ">>" and a
// closing newline. Both spellings, with and without blanks, must give this same text.
const std::string kPageText = "<<\n/Type /Page\n/Count 3\n>>\n";
// Rows that omit the fourth field keep the default of true, so only rows marked with this constant
// expect a partial read.
constexpr bool kPart = false;  // not read whole

// Each row gives a name, the input, the expected WriteText and the flag. A dictionary or array
// that meets a bad key, a stray delimiter, a structural word or the end of input returns what it
// read so far, with the flag false. A repeated key keeps its first place but takes the later
// value. Unknown words are kept as tokens, but only some count as read whole. "<>" alone gives
// nil, while "<> x" and the first half of "<<>>" give an empty hex string.
INSTANTIATE_TEST_SUITE_P(
    Cases, StructureParse,
    testing::Values(
        TParseCase{"Dictionary", "<< /Type /Page /Count 3 >>", kPageText},
        TParseCase{"DictionaryWithoutBlanks", "<</Type/Page/Count 3>>", kPageText},
        TParseCase{"DictionaryKeyTwice", "<< /Type /A /X 1 /Type /B >>", "<<\n/Type /B\n/X 1\n>>\n",
                   kPart},
        TParseCase{"DictionaryEndsAtStructuralWord", "<< /A 1 /B obj /C 2 >>", "<<\n/A 1\n>>\n",
                   kPart},
        TParseCase{"DictionaryKeyNotAName", "<< /A 1 2 3 >>", "<<\n/A 1\n>>\n", kPart},
        TParseCase{"DictionaryKeyWithoutValue", "<< /A 1 /B >>", "<<\n/A 1\n>>\n", kPart},
        TParseCase{"DictionaryStrayDelimiter", "<< /A 1 ] /B 2 >>", "<<\n/A 1\n>>\n", kPart},
        TParseCase{"DictionaryUnclosed", "<< /A [1 2", "<<\n/A [ 1 2 ]\n>>\n", kPart},
        TParseCase{"DictionaryCutAtTheEnd", "<< /A 1", "<<\n/A 1\n>>\n", kPart},
        TParseCase{"EmptyDictionary", "<< >>", "<<\n>>\n"},
        TParseCase{"ShortDoubleAngleIsHex", "<<>>", "<>", kPart},
        TParseCase{"References", "[1 0 R 2 0 R]", "[ 1 0 R 2 0 R ]"},
        TParseCase{"Numbers", "[1 2 3]", "[ 1 2 3 ]"},
        TParseCase{"WordEndsArray", "[5 0 obj]", "[ 5 0 ]", kPart},
        TParseCase{"ArrayUnclosed", "[1 /A", "[ 1 /A ]", kPart},
        TParseCase{"ArrayEndsAtDictionaryEnd", "[1 2>> 3]", "[ 1 2 ]", kPart},
        TParseCase{"ShortArray", "[]", "nil", kPart},
        // Words the syntax does not know are kept where a value stands.
        TParseCase{"TokenInArray", "[0 0 nan 792]", "[ 0 0 nan 792 ]"},
        TParseCase{"TokenAsValue", "<< /Rotate @x /Type /Page >>",
                   "<<\n/Rotate @x\n/Type /Page\n>>\n"},
        TParseCase{"TokensOfLetters", "[inf true1 nulls]", "[ inf true1 nulls ]"},
        TParseCase{"TokenBetweenReferences", "[3 0 R @x 4 0 R]", "[ 3 0 R @x 4 0 R ]"},
        TParseCase{"BraceAloneIsAToken", "[1 } 2]", "[ 1 } 2 ]"},
        // Words that begin as a number, which some readers read as one ("4-"
        // as 4, "-" as 0) and others split or keep as a word, and words that
        // readers end at a brace: kept, but not read as readers read them.
        TParseCase{"TokensLikeNumbers", "[1.2.3 --5 5- +-1 1e5 12abc]",
                   "[ 1.2.3 --5 5- +-1 1e5 12abc ]", kPart},
        TParseCase{"LoneSignsAreTokens", "[- + .]", "[ - + . ]", kPart},
        TParseCase{"NumberRunOnInADictionary", "<< /Length 4- /Filter /FlateDecode >>",
                   "<<\n/Length 4-\n/Filter /FlateDecode\n>>\n", kPart},
        TParseCase{"GenerationRunOn", "[4 0R]", "[ 4 0R ]", kPart},
        TParseCase{"WordWithABrace", "[abc} 1]", "[ abc} 1 ]", kPart},
        TParseCase{"ReferenceWithABrace", "[1 0 R}]", "[ 1 0 R} ]", kPart},
        TParseCase{"TokenAsKeyIsNoKey", "<< /A 1 nan /B 2 >>", "<<\n/A 1\n>>\n", kPart},
        TParseCase{"TokenAlone", "nan", "nil", kPart}, TParseCase{"LeadingDot", ".5", "0.5"},
        TParseCase{"MinusDot", "-.5", "-0.5"}, TParseCase{"TrailingDot", "5.", "5"},
        TParseCase{"SecondDot", "1.2.3", "nil", kPart}, TParseCase{"Plus", "+5", "5"},
        TParseCase{"PlusZero", "+0", "0"}, TParseCase{"PlusDot", "+.5", "0.5"},
        TParseCase{"SignedInArray", "[+1 2]", "[ 1 2 ]"},
        TParseCase{"LoneMinus", "-", "nil", kPart},
        TParseCase{"IntegerBeyond32Bits", "4294967296", "4294967296"},
        TParseCase{"IntegerAboveRange", "2147483648", "2147483648"},
        TParseCase{"IntegerBeyondADoublesDigits", "9007199254740993", "9007199254740993", kPart},
        TParseCase{"IntegerBeyond64Bits", "9223372036854775808", "9223372036854775808", kPart},
        TParseCase{"IntegerLowest", "-2147483648", "-2147483648"},
        TParseCase{"ManyDigits", std::string(5000, '9'), std::string(5000, '9'), kPart},
        // A number whose own form would differ in value is written as read.
        TParseCase{"FractionDigitsKept", "1.0123456789", "1.0123456789"},
        TParseCase{"SmallFractionKept", "[0.00001 -0.00009]", "[ 0.00001 -0.00009 ]"},
        TParseCase{"FractionZerosGo", "1.50000", "1.5"},
        TParseCase{"PlusFractionKept", "+1.23456", "+1.23456"},
        TParseCase{"RealBeyond32BitsWhole", "3000000000.5", "3000000000.5"},
        TParseCase{"Reference", "12 0 R", "12 0 R"},
        TParseCase{"ReferenceSigned", "+12 +0 R", "12 0 R"},
        TParseCase{"ReferenceRealGeneration", "12 3.7 R", "12 3 R", kPart},
        TParseCase{"ReferenceNegative", "-3 0 R", "-3 0 R", kPart},
        TParseCase{"ReferenceHuge", "99999999999 0 R", "2147483647 0 R", kPart},
        TParseCase{"NumberThenR", "12 R", "12"}, TParseCase{"RealIsNoReference", "1.5 0 R", "1.5"},
        TParseCase{"RWordIsNoReference", "[12 0 Rx]", "[ 12 0 Rx ]"},
        TParseCase{"ReferenceOverComment", "7 % x\n 0 R", "7 0 R"},
        TParseCase{"True", "true", "true"}, TParseCase{"TrueBracket", "true]", "true"},
        TParseCase{"TrueBlank", "true ", "true"}, TParseCase{"Trues", "trues", "nil", kPart},
        TParseCase{"TrueBrace", "true}", "nil", kPart}, TParseCase{"False", "false/", "false"},
        TParseCase{"Null", "null", "null"}, TParseCase{"Nul", "nul", "nil", kPart},
        TParseCase{"Escapes", "(a\\(b\\)c)", "(a\\(b\\)c)"}, TParseCase{"Octal", "(\\101)", "(A)"},
        TParseCase{"OctalThreeDigits", "(\\0053)",
                   "(\x05"
                   "3)"},
        TParseCase{"OctalOneDigit", "(\\1a5)",
                   "(\x01"
                   "a5)"},
        // 8 and 9 are no octal digits: the backslash goes, the digit stays.
        TParseCase{"EightAndNineAreNoOctalDigits", "(\\98\\18)",
                   "(98\x01"
                   "8)"},
        TParseCase{"OctalModulo", "(\\777)", "(\xFF)"},
        TParseCase{"UnknownEscape", "(a\\qb)", "(aqb)"},
        TParseCase{"NamedEscapes", "(\\n\\r\\t\\b\\f)", "(\\n\\r\\t\\b\\f)"},
        TParseCase{"LineEndsBecomeLineFeeds", "(x\r\ny\rz)", "(x\\ny\\nz)"},
        TParseCase{"EscapedLineEnds", "(a\\\nb\\\r\nc\\\rd)", "(abcd)"},
        TParseCase{"NestedParentheses", "(a(b)c)", "(a\\(b\\)c)"},
        TParseCase{"BackslashLast", "(a\\)", "(a\\\\)"},
        TParseCase{"Unterminated", "(abc", "nil", kPart},
        TParseCase{"UnterminatedNested", "(a(b)", "nil", kPart},
        TParseCase{"UnterminatedInDictionary", "<< /A 1 /B (x >>", "<<\n/A 1\n>>\n", kPart},
        TParseCase{"BytesKept", std::string("(a\0b\xFF)", 6), std::string("(a\0b\xFF)", 6)},
        TParseCase{"Hex", "<48 65 6C6C6F>", "<48656C6C6F>"},
        TParseCase{"HexOdd", "<48 65 6C6C6F 2>", "<48656C6C6F20>"},
        TParseCase{"HexWhiteSpace", "<48\r\n\t\f65>", "<4865>"},
        TParseCase{"HexLowerAndJunk", std::string("<4a\0zz6b>", 9), "<4A6B>", kPart},
        TParseCase{"HexEmptyWithMore", "<> x", "<>"},
        TParseCase{"HexEmptyAlone", "<>", "nil", kPart},
        TParseCase{"HexUnterminated", "<414243", "<414240>", kPart},
        TParseCase{"NameEscape", "/A#20B", "/A#20B"},
        TParseCase{"NameShortEscape", "/Name#2", "/Name#232"},
        TParseCase{"NameBadEscape", "/A#G1", "/A#23G1"},
        TParseCase{"NameEndsAtDelimiter", "/Type/Page", "/Type"},
        TParseCase{"NameEmpty", "/ x", "/"},
        // Readers end a name at a brace; written anew, the name would hold it.
        TParseCase{"NameBrace", "/A}", "/A#7D", kPart},
        TParseCase{"KeyWithABrace", "<< /Leng}h 13 0 R >>", "<<\n/Leng#7Dh 13 0 R\n>>\n", kPart},
        TParseCase{"NameEndsAtNul", std::string("/A\0B", 4), "/A"},
        TParseCase{"Comment", "% note\n/Name", "/Name"},
        TParseCase{"CommentCrLf", "% note\r\n/Name", "/Name"},
        TParseCase{"CommentsAndBlanks", "%a\n  %b\r\n\t/N", "/N"},
        TParseCase{"CommentInArray", "[1 % c\n 2]", "[ 1 2 ]"},
        TParseCase{"CommentToTheEnd", "[1 % unterminated", "[ 1 ]", kPart},
        TParseCase{"CommentOnly", "% nothing", "nil", kPart}, TParseCase{"Empty", "", "nil", kPart},
        TParseCase{"Blank", " ", "nil", kPart}, TParseCase{"Brace", "{", "nil", kPart},
        TParseCase{"Closing", "]", "nil", kPart}, TParseCase{"KeywordR", "R", "nil", kPart},
        TParseCase{"Stream", "stream", "nil", kPart}),
    CaseName<TParseCase>);

// Without the flag argument, ParseObject still sets end to just past the object: "[1 nan]" has
// seven characters, so end is 7.
TEST(StructureParser, TheFormsWithoutTheFlagReadAlike) {
  TPDFStructure arena;
  size_t end = 0;
  EXPECT_EQ(arena.ParseObject("[1 nan]", end)->WriteText(), "[ 1 nan ]");
  EXPECT_EQ(end, 7u);
  EXPECT_EQ(arena.ParseObject("+5")->WriteText(), "5");
}

// Words the syntax does not know become tokens holding their raw text. They are never numbers or
// names, even when they look like one, as "1.2.3" does.
TEST(StructureParser, TokensAreNoValueOfTheEngine) {
  TPDFStructure arena;
  auto* array = dynamic_cast<TPDFArray*>(arena.ParseObject("[ nan 1.2.3 ]"));
  ASSERT_NE(array, nullptr);
  // Exactly two items are expected, one token for each unknown word.
  ASSERT_EQ(array->Count(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    const TPDFObject* item = array->Item(i);
    EXPECT_NE(dynamic_cast<const TPDFToken*>(item), nullptr);
    EXPECT_EQ(dynamic_cast<const TPDFNumeric*>(item), nullptr);
    EXPECT_EQ(dynamic_cast<const TPDFName*>(item), nullptr);
  }
  EXPECT_EQ(dynamic_cast<const TPDFToken*>(array->Item(1))->Text, "1.2.3");
}

// "0.123456" has more decimals than the arena writes, so the number keeps its source token to
// write itself as read. SetValue drops that token even when the value is the same, and the number
// is then written in the arena's own form, which here gives "0.1234".
TEST(StructureParser, ANumberKeptAsReadIsWrittenInItsOwnFormOnceChanged) {
  TPDFStructure arena;
  auto* number = dynamic_cast<TPDFNumeric*>(arena.ParseObject("0.123456"));
  ASSERT_NE(number, nullptr);
  EXPECT_DOUBLE_EQ(number->GetValue(), 0.123456);
  ASSERT_NE(number->SourceToken(), nullptr);
  number->SetValue(number->GetValue());
  EXPECT_EQ(number->SourceToken(), nullptr);
  EXPECT_EQ(number->WriteText(), "0.1234");
  // Most numbers keep nothing.
  EXPECT_EQ(dynamic_cast<TPDFNumeric*>(arena.ParseObject("612"))->SourceToken(), nullptr);
  EXPECT_EQ(dynamic_cast<TPDFNumeric*>(arena.ParseObject("-0.25"))->SourceToken(), nullptr);
}

// After the dictionary, end points at the newline before "stream": the blanks after ">>" are not
// consumed. The same end variable is reused, and each call sets it from the start of its own text.
TEST(StructureParser, StopsAfterTheFirstObjectAndSaysWhere) {
  TPDFStructure arena;
  size_t end = 0;
  const std::string text = "<< /Length 5 >>\nstream\r\nHELLO\nendstream";
  auto* dictionary = dynamic_cast<TPDFDictionary*>(arena.ParseObject(text, end));
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(dictionary->GetInteger("Length", 0), 5);
  EXPECT_EQ(text.substr(end, 7), "\nstream");
  arena.ParseObject("/Type/Page", end);
  // The name ends at the second slash, so end is 5.
  EXPECT_EQ(end, 5u);
  arena.ParseObject("1.5]", end);
  // The number ends at "]", so end is 3.
  EXPECT_EQ(end, 3u);
  arena.ParseObject("12 R", end);
  // "R" after a single number is no reference, so end stays just past "12", which is 2.
  EXPECT_EQ(end, 2u);
}

// Every object the parser creates stays in the arena, even when parsing fails and no container
// holds it.
TEST(StructureParser, PartsLeftWithoutAHolderStayRegistered) {
  TPDFStructure arena;
  auto* dictionary = dynamic_cast<TPDFDictionary*>(arena.ParseObject("<< /A 1 /B >>"));
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(dictionary->Count(), 1);
  // The dictionary, /A, 1 and the key /B whose value was unreadable.
  EXPECT_EQ(arena.ObjectCount(), 4);
  // Index 3 is the last object created, the orphaned key, so its Text is "B" without the slash.
  EXPECT_EQ(dynamic_cast<TPDFName*>(arena.ObjectAt(3))->Text, "B");
  EXPECT_FALSE(dictionary->PairAt(0).Key->Kept);  // parsed keys are plain names
}

// Each kind of value exposes decoded fields, not source text. The hex string's Text holds its
// bytes rather than its digits, and the name's "#41" escape is decoded into its letter, giving
// "NAme".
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

// For each opener repeated 100000 times, parsing must still return an object. Levels past
// kPDFMaxNesting are written as null, and no more than kPDFMaxNesting arrays appear in the output.
TEST(StructureParser, DeepNestingReadsAsNullWithoutExhaustingTheStack) {
  // Pure arrays, pure dictionaries and alternating levels each test the depth limit through a
  // different path of nesting.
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
  // The next "[" is one level too deep. Inside it, a string, a hex string and a comment each hold
  // "]". The skip has to honour each of these forms, or those brackets would close the outer
  // arrays too early.
  for (int i = 0; i < kPDFMaxNesting; ++i) text += "[";
  text += "[ (]]]) <5D> % ]]\n ] 7";
  for (int i = 0; i < kPDFMaxNesting; ++i) text += "]";
  TPDFStructure arena;
  const TPDFObject* object = arena.ParseObject(text);
  ASSERT_NE(object, nullptr);
  const std::string written = object->WriteText();
  // The skipped value becomes null, and the innermost kept array goes on to read 7.
  EXPECT_NE(written.find("[ null 7 ]"), std::string::npos);
  // Exactly kPDFMaxNesting '[' remain, which shows no kept level was lost.
  EXPECT_EQ(std::count(written.begin(), written.end(), '['), kPDFMaxNesting);
}

// The dictionary has 200000 distinct keys, then /K5 again. The repeat must replace the value at
// its first index, 5, and the count must not grow. Checking each Put by scanning the existing keys
// would cost about 2·10^10 comparisons here.
TEST(StructureParser, LargeDictionariesParseInLinearTime) {
  std::string text = "<<";
  // No blank separates a value from the next key ("/K0 0/K1 1..."): the slash ends the number.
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
