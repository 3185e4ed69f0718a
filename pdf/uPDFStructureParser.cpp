// ParseObject: the first PDF object of a text, built in the arena.
//
// A recursive character scanner over the bytes: one step skips white space and
// comments, the other reads one value at the current position. It never reads
// past the text, never raises for malformed input (it returns what it could
// read, and says whether that was all of the object) and nests containers at
// most kPDFMaxNesting deep; a container deeper than that is stepped over and
// reads as the null object. Tokens are runs of bytes up to white space or a
// delimiter: a number is such a run as a whole. Where readers split a run
// otherwise (at "}", which the engine does not take as a delimiter, or after
// a number it begins with), the object counts as not read whole.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>

#include "pdf/uPDFStructure.h"

namespace {

bool IsWhitespace(unsigned char byte) {
  return byte == 0 || byte == 9 || byte == 10 || byte == 12 || byte == 13 || byte == 32;
}

bool IsDelimiter(unsigned char byte) {
  switch (byte) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '/':
    case '%':
    case '{':
      return true;
    default:
      return false;
  }
}

bool IsDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

bool IsOctalDigit(char byte) { return byte >= '0' && byte <= '7'; }

int HexValue(unsigned char byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

bool IsRegular(unsigned char byte) { return !IsWhitespace(byte) && !IsDelimiter(byte); }

// Words of the file's structure, never part of a value: met where a value
// should stand, they end the object there.
bool IsStructuralWord(std::string_view word) {
  for (std::string_view structural :
       {"obj", "endobj", "stream", "endstream", "R", "xref", "trailer", "startxref"}) {
    if (word == structural) return true;
  }
  return false;
}

// Whether readers take a word that is no number of the syntax otherwise than
// as one unknown token: a word that begins as a number ("4-", "1e5", "-")
// some read as a number, and some split into a number and more; at "}"
// readers end the word, as at any delimiter (a lone "}" is one token to them
// as to the engine). The engine keeps the word whole.
bool ReadersSplitOrRead(std::string_view word) {
  if (word.empty()) return false;
  const char first = word.front();
  return first == '+' || first == '-' || first == '.' ||
         IsDigit(static_cast<unsigned char>(first)) ||
         (word != "}" && word.find('}') != std::string_view::npos);
}

// Integers up to this magnitude are held exactly by a double.
constexpr uint64_t kExactIntegerLimit = uint64_t{1} << 53;

// What a word says as a number. The syntax's numbers are an optional sign,
// then digits with at most one "." among them, at least one digit; anything
// else is no number.
struct TNumberWord {
  bool Valid = false;
  bool HasDot = false;
  // The value is the number the word writes (but for fraction digits beyond
  // the ninth, which the engine leaves out).
  bool Exact = true;
  size_t Digits = 0;          // digits of the word
  size_t FractionDigits = 0;  // digits after the "."
  double Value = 0;
};

// A run of digits as a number; false beyond 64 bits.
bool DigitsValue(std::string_view digits, uint64_t& value) {
  value = 0;
  for (char c : digits) {
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// Integers are read in 64 bits (offsets and lengths of files beyond 2 GiB);
// reals as whole part and at most nine fraction digits, as the engine's number
// helpers read them. A value beyond 64 bits reads as 0.
TNumberWord ReadNumberWord(std::string_view word) {
  TNumberWord number;
  size_t at = 0;
  const bool negative = !word.empty() && word[0] == '-';
  if (!word.empty() && (word[0] == '-' || word[0] == '+')) at = 1;
  size_t dot = std::string_view::npos;
  for (size_t i = at; i < word.size(); ++i) {
    if (word[i] == '.' && dot == std::string_view::npos) {
      dot = i;
    } else if (!IsDigit(static_cast<unsigned char>(word[i]))) {
      return number;
    }
  }
  number.HasDot = dot != std::string_view::npos;
  const std::string_view whole = word.substr(at, number.HasDot ? dot - at : std::string_view::npos);
  const std::string_view fraction = number.HasDot ? word.substr(dot + 1) : std::string_view();
  number.Digits = whole.size() + fraction.size();
  number.FractionDigits = fraction.size();
  if (number.Digits == 0) return number;
  number.Valid = true;
  uint64_t wholeValue = 0;
  // A signed 64-bit integer at most: -2^63 is the lowest, 2^63 - 1 the highest.
  const uint64_t highest = (uint64_t{1} << 63) - (negative ? 0 : 1);
  if (!DigitsValue(whole, wholeValue) || wholeValue > highest) {
    number.Exact = false;
    return number;
  }
  if (wholeValue > kExactIntegerLimit) number.Exact = false;
  double value = static_cast<double>(wholeValue);
  if (!fraction.empty()) {
    const std::string_view kept = fraction.substr(0, 9);
    uint64_t fractionValue = 0;
    DigitsValue(kept, fractionValue);
    value += static_cast<double>(fractionValue) / std::pow(10.0, static_cast<double>(kept.size()));
  }
  number.Value = negative ? -value : value;
  return number;
}

// Whether the engine's own text of the number gives its value back, so that
// the word it was read from need not be kept. Integers of up to 15 digits
// and reals with no more digits than that, of which no more than `decimals`
// follow the ".", are written exactly; the rest are tried.
bool OwnTextKeepsValue(const TNumberWord& number, int32_t decimals) {
  if (number.Digits <= 15 && number.FractionDigits <= static_cast<size_t>(std::max(decimals, 0)))
    return true;
  const TNumberWord written = ReadNumberWord(PDFNumberText(number.Value, decimals));
  return written.Valid && written.Value == number.Value;
}

// A number cut toward zero to a 32-bit integer, saturating.
int32_t CutToInteger(double value) {
  if (!(value == value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

// Whether the number is an object or generation number: an exact integer
// from 0 to the 32-bit maximum.
bool IsObjectNumber(const TNumberWord& number) {
  return number.Valid && !number.HasDot && number.Exact && number.Value >= 0 &&
         number.Value <= static_cast<double>(std::numeric_limits<int32_t>::max());
}

class TScanner {
 public:
  TScanner(TPDFStructure& arena, std::string_view text) : arena_(arena), text_(text) {}

  size_t Position() const { return pos_; }
  bool Whole() const { return whole_; }

  void SkipWhitespace() {
    for (;;) {
      while (Remaining() >= 2 && IsWhitespace(Current())) ++pos_;
      if (Remaining() < 2 || Current() != '%') return;
      while (Remaining() > 1 && Current() != '\n' && Current() != '\r') ++pos_;
      if (Remaining() >= 2 && Current() == '\r' && At(pos_ + 1) == '\n')
        pos_ += 2;
      else
        ++pos_;
    }
  }

  // The value at the current position, or nullptr (the position unchanged)
  // when none stands there. `depth` counts the containers around it: inside
  // one, a word the syntax does not know is a token.
  TPDFObject* ScanValue(int depth) {
    if (Remaining() == 0) return nullptr;
    const unsigned char byte = Current();
    if (Remaining() >= 5 && byte == '<' && At(pos_ + 1) == '<') {
      if (depth >= kPDFMaxNesting) return SkipTooDeep();
      return ScanDictionary(depth);
    }
    if (Remaining() >= 3 && byte == '[') {
      if (depth >= kPDFMaxNesting) return SkipTooDeep();
      return ScanArray(depth);
    }
    if (byte == '(') return ScanLiteralString();
    if (Remaining() >= 3 && byte == '<') return ScanHexString();
    if (byte == '/') return ScanName();
    if (!IsRegular(byte)) return nullptr;
    return ScanWord(depth);
  }

 private:
  size_t Remaining() const { return text_.size() - pos_; }
  unsigned char Current() const { return static_cast<unsigned char>(text_[pos_]); }
  unsigned char At(size_t index) const { return static_cast<unsigned char>(text_[index]); }

  // The end of the run of regular bytes from `start`.
  size_t WordEnd(size_t start) const {
    size_t end = start;
    while (end < text_.size() && IsRegular(At(end))) ++end;
    return end;
  }

  TPDFObject* ScanDictionary(int depth) {
    pos_ += 2;
    TPDFDictionary* dictionary = arena_.NewDictionary();
    for (;;) {
      SkipWhitespace();
      if (Remaining() >= 2 && Current() == '>' && At(pos_ + 1) == '>') {
        pos_ += 2;
        return dictionary;
      }
      if (Remaining() == 0 || Current() != '/') break;
      TPDFName* key = ScanName();
      SkipWhitespace();
      TPDFObject* value = ScanValue(depth + 1);
      if (value == nullptr) break;
      const int32_t pairs = dictionary->Count();
      dictionary->PutPair(key, value);
      // Readers differ in which of two values they take.
      if (dictionary->Count() == pairs) whole_ = false;
    }
    whole_ = false;
    if (Remaining() >= 2 && Current() == '>' && At(pos_ + 1) == '>') pos_ += 2;
    return dictionary;
  }

  TPDFObject* ScanArray(int depth) {
    ++pos_;
    TPDFArray* array = arena_.NewArray();
    for (;;) {
      SkipWhitespace();
      if (Remaining() >= 1 && Current() == ']') {
        ++pos_;
        return array;
      }
      TPDFObject* item = ScanValue(depth + 1);
      if (item == nullptr) break;
      array->Add(item);
    }
    whole_ = false;
    return array;
  }

  // A run of regular bytes: a keyword, a number or reference, a structural
  // word (nullptr) or, inside a container, a token.
  TPDFObject* ScanWord(int depth) {
    const size_t end = WordEnd(pos_);
    const std::string_view word = text_.substr(pos_, end - pos_);
    if (word == "true" || word == "false") {
      pos_ = end;
      return arena_.NewBoolean(word == "true");
    }
    if (word == "null") {
      pos_ = end;
      return arena_.NewNull();
    }
    const TNumberWord number = ReadNumberWord(word);
    if (number.Valid) return ScanNumberOrReference(word, number);
    if (depth == 0 || IsStructuralWord(word)) return nullptr;
    if (ReadersSplitOrRead(word)) whole_ = false;
    pos_ = end;
    return arena_.NewToken(std::string(word));
  }

  // The number `word` at the current position, or the reference it begins:
  // an integer, another number and the word R.
  TPDFObject* ScanNumberOrReference(std::string_view word, const TNumberWord& first) {
    const size_t firstEnd = pos_ + word.size();
    if (!first.HasDot) {
      pos_ = firstEnd;
      SkipWhitespace();
      const size_t secondStart = pos_;
      const size_t secondEnd = Remaining() >= 1 ? WordEnd(pos_) : pos_;
      const TNumberWord second = ReadNumberWord(text_.substr(secondStart, secondEnd - secondStart));
      if (second.Valid) {
        pos_ = secondEnd;
        SkipWhitespace();
        if (Remaining() >= 1 && text_.substr(pos_, WordEnd(pos_) - pos_) == "R") {
          ++pos_;
          if (!IsObjectNumber(first) || !IsObjectNumber(second)) whole_ = false;
          return arena_.NewReference(CutToInteger(first.Value), CutToInteger(second.Value));
        }
      }
    }
    pos_ = firstEnd;
    if (!first.Exact) whole_ = false;
    if (first.Exact && OwnTextKeepsValue(first, arena_.DecimalPlaces))
      return arena_.NewNumber(first.Value);
    return arena_.NewNumber(first.Value, std::string(word));
  }

  // The index of the ")" that closes the literal string opening at `open`, or
  // npos when the text ends first.
  size_t LiteralStringEnd(size_t open) const {
    size_t depth = 1;
    const size_t last = text_.size() - 1;
    for (size_t at = open + 1; at < text_.size(); ++at) {
      const unsigned char byte = At(at);
      if (byte == '\\') {
        if (at + 1 < last) {
          const unsigned char next = At(at + 1);
          if (next == '(' || next == ')' || next == '\\') ++at;
        }
      } else if (byte == '(') {
        ++depth;
      } else if (byte == ')') {
        if (--depth == 0) return at;
      }
    }
    return std::string_view::npos;
  }

  TPDFObject* ScanLiteralString() {
    const size_t close = LiteralStringEnd(pos_);
    if (close == std::string_view::npos) return nullptr;
    const std::string_view raw = text_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    std::string bytes;
    bytes.reserve(raw.size());
    for (size_t at = 0; at < raw.size();) {
      const char byte = raw[at];
      if (byte == '\r') {
        bytes += '\n';
        at += at + 1 < raw.size() && raw[at + 1] == '\n' ? 2 : 1;
        continue;
      }
      if (byte != '\\') {
        bytes += byte;
        ++at;
        continue;
      }
      if (at + 1 == raw.size()) {
        bytes += '\\';
        break;
      }
      const char next = raw[at + 1];
      // An octal escape is one to three octal digits; after a backslash, 8
      // and 9 are digits as any other byte is itself.
      if (IsOctalDigit(next)) {
        unsigned value = 0;
        size_t digit = at + 1;
        for (int taken = 0; taken < 3 && digit < raw.size() && IsOctalDigit(raw[digit]);
             ++taken, ++digit)
          value = value * 8 + static_cast<unsigned>(raw[digit] - '0');
        bytes += static_cast<char>(value & 255);
        at = digit;
        continue;
      }
      at += 2;
      switch (next) {
        case 'n':
          bytes += '\n';
          break;
        case 'r':
          bytes += '\r';
          break;
        case 't':
          bytes += '\t';
          break;
        case 'b':
          bytes += '\b';
          break;
        case 'f':
          bytes += '\f';
          break;
        case '\n':
          break;
        case '\r':
          if (at < raw.size() && raw[at] == '\n') ++at;
          break;
        default:
          bytes += next;
      }
    }
    return arena_.NewString(std::move(bytes), false);
  }

  TPDFObject* ScanHexString() {
    const size_t close = text_.find('>', pos_ + 1);
    std::string_view content;
    if (close != std::string_view::npos) {
      content = text_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close + 1;
    } else {
      content = text_.substr(pos_ + 1, text_.size() - pos_ - 2);
      pos_ = text_.size();
      whole_ = false;
    }
    std::string bytes;
    bytes.reserve(content.size() / 2 + 1);
    int high = -1;
    for (char byte : content) {
      const int value = HexValue(static_cast<unsigned char>(byte));
      if (value < 0) {
        if (!IsWhitespace(static_cast<unsigned char>(byte))) whole_ = false;
        continue;
      }
      if (high < 0) {
        high = value;
      } else {
        bytes += static_cast<char>(high * 16 + value);
        high = -1;
      }
    }
    if (high >= 0) bytes += static_cast<char>(high * 16);
    return arena_.NewString(std::move(bytes), true);
  }

  TPDFName* ScanName() {
    size_t end = pos_ + 1;
    while (end < text_.size() && !IsWhitespace(At(end)) && !IsDelimiter(At(end))) ++end;
    const std::string_view raw = text_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end;
    // Readers end a name at "}", where the engine's name goes on; written
    // anew it would hold the brace escaped, and name what readers never saw.
    if (raw.find('}') != std::string_view::npos) whole_ = false;
    std::string bytes;
    bytes.reserve(raw.size());
    for (size_t at = 0; at < raw.size(); ++at) {
      if (raw[at] == '#' && at + 2 < raw.size()) {
        const int high = HexValue(static_cast<unsigned char>(raw[at + 1]));
        const int low = HexValue(static_cast<unsigned char>(raw[at + 2]));
        if (high >= 0 && low >= 0) {
          bytes += static_cast<char>(high * 16 + low);
          at += 2;
          continue;
        }
      }
      bytes += raw[at];
    }
    return arena_.NewName(std::move(bytes));
  }

  // Steps over a dictionary or array nested too deep, without recursion,
  // keeping strings and comments intact, and gives the null object.
  TPDFObject* SkipTooDeep() {
    whole_ = false;
    size_t level = 0;
    while (pos_ < text_.size()) {
      const unsigned char byte = Current();
      const bool pair = pos_ + 1 < text_.size() && At(pos_ + 1) == byte;
      if (byte == '[' || (byte == '<' && pair)) {
        ++level;
        pos_ += byte == '[' ? 1 : 2;
      } else if (byte == ']' || (byte == '>' && pair)) {
        pos_ += byte == ']' ? 1 : 2;
        if (--level == 0) break;
      } else if (byte == '(') {
        const size_t close = LiteralStringEnd(pos_);
        pos_ = close == std::string_view::npos ? text_.size() : close + 1;
      } else if (byte == '<') {
        const size_t close = text_.find('>', pos_ + 1);
        pos_ = close == std::string_view::npos ? text_.size() : close + 1;
      } else if (byte == '%') {
        while (pos_ < text_.size() && Current() != '\n' && Current() != '\r') ++pos_;
      } else {
        ++pos_;
      }
    }
    return arena_.NewNull();
  }

  TPDFStructure& arena_;
  std::string_view text_;
  size_t pos_ = 0;
  bool whole_ = true;
};

}  // namespace

TPDFObject* TPDFStructure::ParseObject(std::string_view text) {
  size_t end = 0;
  return ParseObject(text, end);
}

TPDFObject* TPDFStructure::ParseObject(std::string_view text, size_t& end) {
  bool whole = false;
  return ParseObject(text, end, whole);
}

TPDFObject* TPDFStructure::ParseObject(std::string_view text, size_t& end, bool& whole) {
  end = 0;
  whole = false;
  if (text.empty()) return nullptr;
  TScanner scanner(*this, text);
  TPDFObject* result = nullptr;
  try {
    scanner.SkipWhitespace();
    result = scanner.ScanValue(0);
  } catch (const std::exception&) {
    result = nullptr;
  }
  end = scanner.Position();
  whole = result != nullptr && scanner.Whole();
  return result;
}
