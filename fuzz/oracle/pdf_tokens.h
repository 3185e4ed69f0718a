#pragma once
// A tokenizer of PDF object text of the fuzz targets' own, which shares no code
// with the engine's parser: oracles read files with it to check what the
// engine wrote against what the file held.
//
// TPdfTokenizer cuts text into the tokens of the PDF syntax: white space (NUL,
// tab, LF, FF, CR, space) and comments (from "%" to the line end) separate
// tokens and are none; the delimiters ( ) < > [ ] { } / % end a run of
// regular characters. Each token carries its value as readers take it:
// - a number (optional sign, digits, at most one point) as its value in a
//   canonical decimal text: no sign on zero, no leading zeros, no trailing
//   zeros after the point, no point without a fraction ("+1", "1.", "01" and
//   "1.0" all give "1");
// - a name as its bytes, each "#" with two hex digits undone ("#" otherwise
//   stays as it stands);
// - a literal string as its bytes: nested parentheses kept, the escapes
//   \n \r \t \b \f \( \) \\ and \ddd (one to three octal digits) undone, a
//   backslash before a line end dropped with the line end, a backslash before
//   any other byte dropped, and an unescaped CR, CR LF or LF read as one LF;
// - a hex string as its bytes: white space and other bytes than hex digits
//   passed over, an odd last digit followed by 0;
// - a run of regular characters that starts as a number (its longest
//   beginning of that form, with at least one digit) as that number, the
//   rest of the run being the next token, as readers lex numbers ("00R" is
//   "00" and "R", "1e5" is "1" and "e5", "1.2.3" is "1.2" and ".3");
// - every other run of regular characters (keywords, "R", "nan", "--5",
//   "+", ".") as its bytes;
// - the delimiters "<<", ">>", "[", "]", "{", "}" as themselves, and a lone
//   ">" or ")" (which no object may hold) as itself.
// A string that does not close runs to the end of the text and says so.
// Stream data is no token: the object reader takes it by position.
#include <cstddef>
#include <string>
#include <string_view>

enum class TPdfTokenKind { End, Number, Name, String, Word, Delimiter };

struct TPdfToken {
  TPdfTokenKind Kind = TPdfTokenKind::End;
  std::string Value;
  size_t Start = 0;       // the first byte of the token in the text
  size_t Stop = 0;        // one past its last byte
  bool Unclosed = false;  // a string whose closing byte the text lacks

  bool Is(TPdfTokenKind kind, std::string_view value) const {
    return Kind == kind && Value == value;
  }
  bool IsWord(std::string_view value) const { return Is(TPdfTokenKind::Word, value); }
  bool IsDelimiter(std::string_view value) const { return Is(TPdfTokenKind::Delimiter, value); }
  // A number written without a point and without a sign: what an object
  // number or a generation in an object's header is.
  bool IsPlainInteger(std::string_view text) const;
  // A number written without a point, a sign allowed: readers read "3 -0 R"
  // as a reference to object 3.
  bool IsInteger(std::string_view text) const;
  // The token as one text that two tokens of equal value share and no token
  // of another value has: kind, then the value with bytes outside the
  // printable range as hex.
  std::string Canonical() const;
};

bool IsPdfWhiteSpace(char c);
bool IsPdfDelimiter(char c);
inline bool IsPdfRegular(char c) { return !IsPdfWhiteSpace(c) && !IsPdfDelimiter(c); }
// Where the white space and comments from `at` end.
size_t SkipPdfFiller(std::string_view text, size_t at);

// The canonical decimal text of a number token's text, or empty when the text
// is no number of the PDF syntax.
std::string CanonicalNumber(std::string_view text);
// How many bytes at the start of a run of regular characters are a number;
// 0 when it does not start as one.
size_t NumberPrefix(std::string_view run);

class TPdfTokenizer {
 public:
  explicit TPdfTokenizer(std::string_view text, size_t at = 0) : text_(text), at_(at) {}

  // The next token; Kind End at the end of the text.
  TPdfToken Next();
  // Where the next token's search starts.
  size_t Position() const { return at_; }
  void SetPosition(size_t at) { at_ = at; }
  std::string_view Text() const { return text_; }

 private:
  void LiteralString(TPdfToken& token);
  void HexString(TPdfToken& token);
  void Name(TPdfToken& token);

  std::string_view text_;
  size_t at_;
};
