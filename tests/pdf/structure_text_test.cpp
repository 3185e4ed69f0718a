// The PDF text of every object class, byte for byte.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "pdf/uPDFStructure.h"

namespace {

struct TNumberCase {
  double value;
  int32_t decimals;
  const char* text;
};

// Digits past the arena's decimals are cut, not rounded: 2/3 at 4 decimals gives 0.6666 and
// -3.14159 gives -3.1415. Values under the last decimal, such as ±0.00009 and -0.0, come out as a
// bare "0" with no sign. Trailing zeros and a lone point are dropped, so 10 at 2 decimals gives
// "10".
TEST(StructureText, NumbersAreCutToTheArenasDecimalsWithoutTrailingZeros) {
  const TNumberCase cases[] = {
      {100, 4, "100"},
      {0.25, 4, "0.25"},
      {1.0 / 3, 4, "0.3333"},
      {0.00005, 4, "0"},
      {612, 4, "612"},
      {0.5, 4, "0.5"},
      {2.0 / 3, 4, "0.6666"},
      {-3.14159, 4, "-3.1415"},
      {0.00009, 4, "0"},
      {-0.00009, 4, "0"},
      {12345.67891, 4, "12345.6789"},
      {-0.0, 4, "0"},
      {1.0 / 3, 2, "0.33"},
      {1.0 / 3, 8, "0.33333333"},
      {-250, 4, "-250"},
      {1e15, 4, "1000000000000000"},
      {10, 2, "10"},
  };
  for (const TNumberCase& c : cases) {
    // Each case gets a fresh arena, so no case's DecimalPlaces carries over to the next.
    TPDFStructure arena;
    arena.DecimalPlaces = c.decimals;
    EXPECT_EQ(arena.NewNumber(c.value)->WriteText(), c.text) << c.value << " / " << c.decimals;
  }
}

TEST(StructureText, StringsLiteralAndHex) {
  TPDFStructure arena;
  // Literal form escapes both parentheses and the backslash, and writes a carriage return as \r.
  EXPECT_EQ(arena.NewString("a(b)c\\d\r", false)->WriteText(), "(a\\(b\\)c\\\\d\\r)");
  // Hex form writes each byte as two uppercase digits.
  EXPECT_EQ(arena.NewString(std::string("\x00\xAB\xFF", 3), true)->WriteText(), "<00ABFF>");
  EXPECT_EQ(arena.NewString("\b\t\n\f", false)->WriteText(), "(\\b\\t\\n\\f)");
  // The string is built with an explicit length so the NUL byte is kept. Other control bytes and
  // high bytes go into literal form unescaped.
  EXPECT_EQ(arena.NewString(std::string("\x01\x00\xE9", 3), false)->WriteText(),
            std::string("(\x01\x00\xE9)", 5));
  EXPECT_EQ(arena.NewString("", false)->WriteText(), "()");
  EXPECT_EQ(arena.NewString("", true)->WriteText(), "<>");
}

// Space, '#', the delimiters and bytes outside printable ASCII (0x00, 0x7F, 0xE9) become #XX with
// uppercase digits. Other printable bytes, such as ~ and !, stay as they are.
TEST(StructureText, NamesEscapeDelimitersWhiteSpaceAndHighBytes) {
  struct {
    std::string bytes;
    const char* text;
  } cases[] = {{"A B", "/A#20B"},
               {"#", "/#23"},
               {"\xE9", "/#E9"},
               {"", "/"},
               {"Type", "/Type"},
               {"a/b%c", "/a#2Fb#25c"},
               {"()<>[]{}", "/#28#29#3C#3E#5B#5D#7B#7D"},
               {std::string("\0\x7F", 2), "/#00#7F"},
               {"~!", "/~!"}};
  TPDFStructure arena;
  for (const auto& c : cases) EXPECT_EQ(arena.NewName(c.bytes)->WriteText(), c.text);
}

TEST(StructureText, ArraysBreakTheirLineAfterEightyBytes) {
  TPDFStructure arena;
  EXPECT_EQ(arena.NewArray()->WriteText(), "[ ]");
  EXPECT_EQ(arena.NewIntegerArray({0, 0, 612, 792})->WriteText(), "[ 0 0 612 792 ]");
  std::vector<int32_t> hundreds(30, 100);
  // Each item writes as "100 " after the opening "[ ". After 19 items the text is 78 bytes long
  // and after 20 items it is 82, past 80. So the line feed goes right after the twentieth item, at
  // offset 82.
  const std::string text = arena.NewIntegerArray(hundreds)->WriteText();
  std::string expected = "[ ";
  for (int i = 0; i < 30; ++i) {
    expected += "100 ";
    if (i == 19) expected += "\n";
  }
  expected += "]";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(text.find('\n'), 82u);

  // An item that ends with a line feed gets no blank after it.
  TPDFArray* withDictionary = arena.NewArray();
  withDictionary->Add(arena.NewDictionary());
  withDictionary->Add(arena.NewNumber(1));
  // A dictionary's text ends in a line feed, so the next item follows it directly.
  EXPECT_EQ(withDictionary->WriteText(), "[ <<\n>>\n1 ]");
}

TEST(StructureText, DictionariesStreamsAndReferences) {
  TPDFStructure arena;
  EXPECT_EQ(arena.NewDictionary()->WriteText(), "<<\n>>\n");

  TPDFDictionary* page = arena.NewDictionary();
  page->Put("Type", arena.NewName("Page"));
  page->Put("Parent", arena.NewReference(3, 0));
  TPDFDictionary* resources = arena.NewDictionary();
  TPDFArray* procSet = arena.NewArray();
  procSet->Add(arena.NewName("PDF"));
  procSet->Add(arena.NewName("Text"));
  resources->Put("ProcSet", procSet);
  page->Put("Resources", resources);
  // A pair whose value is nullptr writes its key, a blank and nothing else.
  page->Put("Rotate", nullptr);
  EXPECT_EQ(page->WriteText(),
            "<<\n/Type /Page\n/Parent 3 0 R\n/Resources <<\n/ProcSet [ /PDF /Text ]\n>>\n"
            "/Rotate \n>>\n");

  TPDFStream* stream = arena.NewStream("HELLO");
  // NewStream sets /Length to the byte count of the data, here 5.
  EXPECT_EQ(stream->Dictionary->WriteText(), "<<\n/Length 5\n>>\n");
  EXPECT_EQ(stream->WriteText(), "<<\n/Length 5\n>>\nstream\nHELLO\nendstream");
  EXPECT_EQ(arena.NewReference(12, 0)->WriteText(), "12 0 R");
  EXPECT_EQ(arena.NewBoolean(true)->WriteText(), "true");
  EXPECT_EQ(arena.NewBoolean(false)->WriteText(), "false");
  EXPECT_EQ(arena.NewNull()->WriteText(), "null");

  std::string text = "replaced";
  // This overload replaces what the string held before rather than appending to it.
  arena.NewNumber(7)->WriteText(text);
  EXPECT_EQ(text, "7");
}

// An object whose text cannot be written.
class TFailingObject : public TPDFObject {
 public:
  explicit TFailingObject(TPDFStructure* arena) : TPDFObject(arena) {}

 protected:
  // Text is appended before the throw, so the test can check that partial output is dropped.
  void AppendText(std::string& out, TPDFWalk&) const override {
    out += "partial";
    throw std::runtime_error("cannot write");
  }
};

// The dictionary catches the throw from the pair's value. It writes "% bug " in place of the whole
// pair, leaving out both the key and the "partial" text, then goes on with later pairs. The array
// does not catch, so the same error reaches its caller.
TEST(StructureText, APairThatCannotBeWrittenBecomesABugLine) {
  TPDFStructure arena;
  TFailingObject failing(&arena);
  TPDFDictionary* dictionary = arena.NewDictionary();
  dictionary->Put("A", arena.NewNumber(1));
  TPDFArray* holder = arena.NewArray();
  holder->Add(&failing);
  dictionary->Put("Bad", holder);
  dictionary->Put("C", arena.NewNumber(3));
  EXPECT_EQ(dictionary->WriteText(), "<<\n/A 1\n% bug \n/C 3\n>>\n");
  EXPECT_THROW(holder->WriteText(), std::runtime_error);
  // The failing object is a local that the arena did not make, so both containers are emptied
  // before it goes out of scope.
  dictionary->Clear();
  holder->Clear();
}

}  // namespace
