/*
 * Cuts PDF object text into tokens on a cursor `at_` that Next and its three helpers share. Next
 * skips white space and comments, then chooses a branch by the first byte. LiteralString,
 * HexString and Name expect `at_` just past the opening byte and leave it just past the token. A
 * run of regular bytes is cut at its longest number prefix (NumberPrefix) and normalised by
 * CanonicalNumber, so numbers compare by value. Canonical renders a token's value with unprintable
 * bytes as \xHH, so equal values give equal texts.
 */
#include "fuzz/oracle/pdf_tokens.h"

#include <cstdio>

namespace {

// Returns -1 for a byte that is no hex digit; callers test the sign.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes with those that would make two values alike, or that a message
// could not show, written as \xHH.
std::string Escaped(std::string_view bytes, std::string_view special) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash itself is escaped so that real bytes cannot imitate an escape: "A" stays "A",
    // while the four bytes \x41 become "\x5Cx41". Space (0x20) falls below 0x21 and is escaped
    // too.
    if (byte < 0x21 || byte > 0x7E || c == '\\' || special.find(c) != std::string_view::npos) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool IsPdfWhiteSpace(char c) {
  return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool IsPdfDelimiter(char c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
      return true;
    default:
      return false;
  }
}

// Worked example: "-00.50" gives negative, whole "00" and fraction "50", then "0" and "5", so
// "-0.5". An empty text, "+", "." or a second point gives an empty result.
std::string CanonicalNumber(std::string_view text) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::string whole;
  std::string fraction;
  bool point = false;
  bool digits = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (IsDigit(c)) {
      (point ? fraction : whole) += c;
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return {};
    }
  }
  if (!digits) return {};
  const size_t firstDigit = whole.find_first_not_of('0');
  // An empty or all-zero whole part becomes "0", so ".5" gives "0.5".
  whole = firstDigit == std::string::npos ? "0" : whole.substr(firstDigit);
  const size_t lastDigit = fraction.find_last_not_of('0');
  fraction = lastDigit == std::string::npos ? "" : fraction.substr(0, lastDigit + 1);
  std::string value = whole;
  if (!fraction.empty()) value += "." + fraction;
  // A zero drops its sign: "-0.00" gives "0".
  if (negative && value != "0") value = "-" + value;
  return value;
}

// Uses the same grammar as CanonicalNumber, so the prefix it finds always canonicalises to a
// non-empty value. For "1.2.3" it stops at the second point and returns 3; for "+.e" and "-" it
// returns 0, since neither has a digit.
size_t NumberPrefix(std::string_view run) {
  size_t at = 0;
  if (at < run.size() && (run[at] == '+' || run[at] == '-')) ++at;
  const size_t whole = at;
  while (at < run.size() && IsDigit(run[at])) ++at;
  bool digits = at > whole;
  if (at < run.size() && run[at] == '.') {
    const size_t fraction = ++at;
    while (at < run.size() && IsDigit(run[at])) ++at;
    digits = digits || at > fraction;
  }
  return digits ? at : 0;
}

bool TPdfToken::IsPlainInteger(std::string_view text) const {
  // Start and Stop index the text the token was read from. An empty or out-of-range span is
  // refused rather than read.
  if (Kind != TPdfTokenKind::Number || Stop <= Start || Stop > text.size()) return false;
  for (size_t at = Start; at < Stop; ++at)
    if (!IsDigit(text[at])) return false;
  return true;
}

bool TPdfToken::IsInteger(std::string_view text) const {
  if (Kind != TPdfTokenKind::Number || Stop <= Start || Stop > text.size()) return false;
  // A sign alone is refused: for "+", `digits` equals Stop. "-0" is accepted.
  const size_t digits = text[Start] == '+' || text[Start] == '-' ? Start + 1 : Start;
  if (digits == Stop) return false;
  for (size_t at = digits; at < Stop; ++at)
    if (!IsDigit(text[at])) return false;
  return true;
}

std::string TPdfToken::Canonical() const {
  switch (Kind) {
    case TPdfTokenKind::End:
      return "(end)";
    case TPdfTokenKind::Name:
      return "/" + Escaped(Value, "");
    case TPdfTokenKind::String:
      return "(" + Escaped(Value, "()") + ")";
    case TPdfTokenKind::Number:
    case TPdfTokenKind::Word:
    case TPdfTokenKind::Delimiter:
      break;
  }
  // Numbers, words and delimiters carry no kind mark and reach this line.
  return Escaped(Value, "");
}

size_t SkipPdfFiller(std::string_view text, size_t at) {
  while (at < text.size()) {
    if (IsPdfWhiteSpace(text[at])) {
      ++at;
    } else if (text[at] == '%') {
      while (at < text.size() && text[at] != '\n' && text[at] != '\r') ++at;
    } else {
      break;
    }
  }
  return at;
}

TPdfToken TPdfTokenizer::Next() {
  // Filler is skipped first, so Start is the token's own first byte. At the end of the text, Start
  // == Stop == size, and every later call again gives End.
  at_ = SkipPdfFiller(text_, at_);
  TPdfToken token;
  token.Start = at_;
  if (at_ >= text_.size()) {
    token.Stop = at_;
    return token;
  }
  const char c = text_[at_];
  if (c == '(') {
    token.Kind = TPdfTokenKind::String;
    ++at_;
    LiteralString(token);
  } else if (c == '<' && at_ + 1 < text_.size() && text_[at_ + 1] == '<') {
    token.Kind = TPdfTokenKind::Delimiter;
    token.Value = "<<";
    at_ += 2;
  } else if (c == '<') {
    token.Kind = TPdfTokenKind::String;
    ++at_;
    HexString(token);
  } else if (c == '>' && at_ + 1 < text_.size() && text_[at_ + 1] == '>') {
    token.Kind = TPdfTokenKind::Delimiter;
    token.Value = ">>";
    at_ += 2;
  } else if (c == '/') {
    token.Kind = TPdfTokenKind::Name;
    ++at_;
    Name(token);
  } else if (IsPdfDelimiter(c)) {
    // [ ] { } and the stray closers > and ); % never gets here.
    token.Kind = TPdfTokenKind::Delimiter;
    token.Value = std::string(1, c);
    ++at_;
  } else {
    const size_t start = at_;
    while (at_ < text_.size() && IsPdfRegular(text_[at_])) ++at_;
    // For "00R": the run is "00R" and the prefix is 2, so `at_` moves back to start+2. The token
    // is Number "0", and the next call reads "R" as a Word.
    const size_t number = NumberPrefix(text_.substr(start, at_ - start));
    // A run that starts as a number is that number and then a new token, as
    // readers lex it ("00R" is "00" and "R").
    if (number > 0) at_ = start + number;
    const std::string_view run = text_.substr(start, at_ - start);
    token.Kind = number > 0 ? TPdfTokenKind::Number : TPdfTokenKind::Word;
    token.Value = number > 0 ? CanonicalNumber(run) : std::string(run);
  }
  token.Stop = at_;
  return token;
}

void TPdfTokenizer::LiteralString(TPdfToken& token) {
  // The opening parenthesis is already counted. The matching ")" brings `depth` to 0 and is not
  // stored.
  int depth = 1;
  while (at_ < text_.size()) {
    const char c = text_[at_++];
    if (c == '\\') {
      // A backslash as the last byte ends the loop, and the string is marked Unclosed.
      if (at_ >= text_.size()) break;
      const char e = text_[at_++];
      switch (e) {
        case 'n':
          token.Value += '\n';
          break;
        case 'r':
          token.Value += '\r';
          break;
        case 't':
          token.Value += '\t';
          break;
        case 'b':
          token.Value += '\b';
          break;
        case 'f':
          token.Value += '\f';
          break;
        case '\r':
          // A line continuation: the backslash and the line end are no data.
          if (at_ < text_.size() && text_[at_] == '\n') ++at_;
          break;
        case '\n':
          break;
        default:
          // Up to three octal digits: "\101" gives 65. "\777" is 511, and `& 0xFF` keeps 255.
          // "\18" gives byte 1 followed by a literal '8'.
          if (e >= '0' && e <= '7') {
            int value = e - '0';
            for (int more = 0;
                 more < 2 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7'; ++more)
              value = value * 8 + (text_[at_++] - '0');
            token.Value += static_cast<char>(value & 0xFF);
          } else {
            // \( \) \\ and an unknown escape alike: the byte itself.
            token.Value += e;
          }
      }
    } else if (c == '(') {
      ++depth;
      token.Value += c;
    } else if (c == ')') {
      if (--depth == 0) return;
      token.Value += c;
    } else if (c == '\r') {
      if (at_ < text_.size() && text_[at_] == '\n') ++at_;
      token.Value += '\n';
    } else {
      token.Value += c;
    }
  }
  token.Unclosed = true;
}

void TPdfTokenizer::HexString(TPdfToken& token) {
  // `high` holds a pending first digit, or -1 when none is pending.
  int high = -1;
  while (at_ < text_.size()) {
    const char c = text_[at_++];
    if (c == '>') {
      // For "<ABC>": the byte 0xAB, then C completed with 0 as 0xC0.
      if (high >= 0) token.Value += static_cast<char>(high << 4);
      return;
    }
    const int value = HexValue(c);
    // White space and any other non-hex byte are skipped without a break in the digit pairing.
    if (value < 0) continue;
    if (high < 0) {
      high = value;
    } else {
      token.Value += static_cast<char>((high << 4) | value);
      high = -1;
    }
  }
  if (high >= 0) token.Value += static_cast<char>(high << 4);
  token.Unclosed = true;
}

void TPdfTokenizer::Name(TPdfToken& token) {
  while (at_ < text_.size() && IsPdfRegular(text_[at_])) {
    const char c = text_[at_];
    // Both hex digits must be present and valid. Otherwise "#" is kept as it stands: "/A#4" gives
    // "A#4", and "/A#20B" gives "A B".
    if (c == '#' && at_ + 2 < text_.size() && HexValue(text_[at_ + 1]) >= 0 &&
        HexValue(text_[at_ + 2]) >= 0) {
      token.Value += static_cast<char>(HexValue(text_[at_ + 1]) * 16 + HexValue(text_[at_ + 2]));
      at_ += 3;
    } else {
      token.Value += c;
      ++at_;
    }
  }
}
