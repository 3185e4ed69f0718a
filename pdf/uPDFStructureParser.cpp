// ParseObject: the first PDF object of a text, built in the arena.
//
// A recursive character scanner over the bytes: one step skips white space and
// comments, the other reads one value at the current position. It never reads
// past the text, never raises for malformed input (it returns what it could
// read) and nests containers at most kPDFMaxNesting deep; a container deeper
// than that is stepped over and reads as the null object.
#include <exception>
#include <limits>

#include "pdf/uPDFExtra.h"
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

int HexValue(unsigned char byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

// A token of digits with an optional leading "-" as a signed 64-bit integer,
// held as a double (exact up to 2^53): offsets and lengths of files beyond
// 2 GiB are written this way. Anything else (a lone "-", a value beyond 64
// bits) is 0.
double IntegerTokenValue(std::string_view token) {
  size_t at = 0;
  const bool negative = !token.empty() && token[0] == '-';
  if (negative) at = 1;
  if (at == token.size()) return 0;
  uint64_t value = 0;
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  for (; at < token.size(); ++at) {
    if (!IsDigit(static_cast<unsigned char>(token[at]))) return 0;
    const auto digit = static_cast<uint64_t>(token[at] - '0');
    if (value > (kLimit - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  if (!negative && value == kLimit) return 0;
  return negative ? -static_cast<double>(value) : static_cast<double>(value);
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

class TScanner {
 public:
  TScanner(TPDFStructure& arena, std::string_view text) : arena_(arena), text_(text) {}

  size_t Position() const { return pos_; }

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
    if (IsKeyword("true")) {
      pos_ += 4;
      return arena_.NewBoolean(true);
    }
    if (IsKeyword("false")) {
      pos_ += 5;
      return arena_.NewBoolean(false);
    }
    if (IsKeyword("null")) {
      pos_ += 4;
      return arena_.NewNull();
    }
    if (byte == '-' || byte == '.' || IsDigit(byte)) return ScanNumberOrReference();
    if (byte == '(') return ScanLiteralString();
    if (Remaining() >= 3 && byte == '<') return ScanHexString();
    if (byte == '/') return ScanName();
    return nullptr;
  }

 private:
  size_t Remaining() const { return text_.size() - pos_; }
  unsigned char Current() const { return static_cast<unsigned char>(text_[pos_]); }
  unsigned char At(size_t index) const { return static_cast<unsigned char>(text_[index]); }

  bool IsKeyword(std::string_view keyword) const {
    if (Remaining() < keyword.size() || text_.compare(pos_, keyword.size(), keyword) != 0)
      return false;
    if (Remaining() == keyword.size()) return true;
    const unsigned char next = At(pos_ + keyword.size());
    return IsWhitespace(next) || IsDelimiter(next);
  }

  TPDFObject* ScanDictionary(int depth) {
    pos_ += 2;
    TPDFDictionary* dictionary = arena_.NewDictionary();
    for (;;) {
      SkipWhitespace();
      TPDFObject* key = ScanValue(depth + 1);
      SkipWhitespace();
      TPDFObject* value = ScanValue(depth + 1);
      auto* name = key != nullptr && key->KindCode == 'N' ? static_cast<TPDFName*>(key) : nullptr;
      if (name == nullptr || value == nullptr) break;
      dictionary->PutPair(name, value);
    }
    if (Remaining() >= 2 && Current() == '>' && At(pos_ + 1) == '>') pos_ += 2;
    return dictionary;
  }

  TPDFObject* ScanArray(int depth) {
    ++pos_;
    TPDFArray* array = arena_.NewArray();
    for (;;) {
      SkipWhitespace();
      TPDFObject* item = ScanValue(depth + 1);
      if (item == nullptr) break;
      array->Add(item);
    }
    if (Remaining() >= 1 && Current() == ']') ++pos_;
    return array;
  }

  // The end of a token of digits and at most one ".", starting at `start`.
  size_t NumberTokenEnd(size_t start, bool& hasDot) const {
    hasDot = At(start) == '.';
    size_t end = start + 1;
    while (end < text_.size()) {
      const unsigned char byte = At(end);
      if (IsDigit(byte)) {
        ++end;
      } else if (byte == '.' && !hasDot) {
        hasDot = true;
        ++end;
      } else {
        break;
      }
    }
    return end;
  }

  static double NumberTokenValue(std::string_view token, bool hasDot) {
    if (!hasDot) return IntegerTokenValue(token);
    std::string text;
    text.reserve(token.size() + 2);
    if (token.front() == '.') text += '0';
    text += token;
    if (token.back() == '.') text += '0';
    return PDFStrToFloat(text);
  }

  TPDFObject* ScanNumberOrReference() {
    bool hasDot = false;
    const size_t firstEnd = NumberTokenEnd(pos_, hasDot);
    const double first = NumberTokenValue(text_.substr(pos_, firstEnd - pos_), hasDot);
    if (!hasDot) {
      pos_ = firstEnd;
      SkipWhitespace();
      if (Remaining() >= 1 && IsDigit(Current())) {
        bool secondDot = false;
        const size_t secondEnd = NumberTokenEnd(pos_, secondDot);
        const double second = NumberTokenValue(text_.substr(pos_, secondEnd - pos_), secondDot);
        pos_ = secondEnd;
        SkipWhitespace();
        if (Remaining() >= 1 && Current() == 'R') {
          ++pos_;
          return arena_.NewReference(CutToInteger(first), CutToInteger(second));
        }
      }
    }
    pos_ = firstEnd;
    return arena_.NewNumber(first);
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
      if (IsDigit(static_cast<unsigned char>(next))) {
        unsigned value = 0;
        size_t digit = at + 1;
        for (int taken = 0;
             taken < 3 && digit < raw.size() && IsDigit(static_cast<unsigned char>(raw[digit]));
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
    }
    std::string bytes;
    bytes.reserve(content.size() / 2 + 1);
    int high = -1;
    for (char byte : content) {
      const int value = HexValue(static_cast<unsigned char>(byte));
      if (value < 0) continue;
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

  TPDFObject* ScanName() {
    size_t end = pos_ + 1;
    while (end < text_.size() && !IsWhitespace(At(end)) && !IsDelimiter(At(end))) ++end;
    const std::string_view raw = text_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end;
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
};

}  // namespace

TPDFObject* TPDFStructure::ParseObject(std::string_view text) {
  size_t end = 0;
  return ParseObject(text, end);
}

TPDFObject* TPDFStructure::ParseObject(std::string_view text, size_t& end) {
  end = 0;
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
  return result;
}
