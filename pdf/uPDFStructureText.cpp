// The PDF text of every object class, byte for byte: LF line ends, numbers cut
// to the arena's decimals, literal strings and names escaped.
#include <cstdio>
#include <exception>

#include "pdf/uPDFExtra.h"
#include "pdf/uPDFStructure.h"

namespace {

// Each object class appends its own PDF text to one shared output string, and containers recurse
// into their items with the same TPDFWalk. TWalkScope pairs the walk's Enter with a Leave, so a
// container nested too deep, or reached again while it is still being written, comes out as null.
// A number keeps the token it was parsed from when it has one. A stream writes its dictionary,
// then its bytes from a file or from memory.
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Enters a container for the length of one scope; a container that cannot be
// entered (too deep, or already being written) is written as null.
class TWalkScope {
 public:
  TWalkScope(TPDFWalk& walk, const TPDFObject* container)
      : walk_(walk), entered_(walk.Enter(container)) {}
  // Leave runs only after a successful Enter, so a refused container leaves the walk's depth as it
  // was.
  ~TWalkScope() {
    if (entered_) walk_.Leave();
  }
  TWalkScope(const TWalkScope&) = delete;
  TWalkScope& operator=(const TWalkScope&) = delete;
  bool Entered() const { return entered_; }

 private:
  TPDFWalk& walk_;
  bool entered_;
};

bool EndsWithLineFeed(const std::string& text) { return !text.empty() && text.back() == '\n'; }

bool NameByteNeedsEscape(unsigned char byte) {
  // Every byte from 0 to space and from 127 up is written as #XX. '#' is escaped too, so a decoded
  // name reads back the same, and '}' is escaped because readers end a name at the brace.
  if (byte <= 32 || byte >= 127) return true;
  switch (byte) {
    case '#':
    case '%':
    case '(':
    case ')':
    case '/':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

void AppendDecimal(std::string& out, int32_t value) {
  // 16 bytes hold any int32 in "%d": at most 11 characters plus the terminator.
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "%d", value);
  out.append(digits, static_cast<size_t>(length));
}

}  // namespace

void TPDFBoolean::AppendText(std::string& out, TPDFWalk&) const { out += Truth ? "true" : "false"; }

void TPDFNull::AppendText(std::string& out, TPDFWalk&) const { out += "null"; }

std::string PDFNumberText(double value, int32_t decimals) {
  std::string text = PDFFloatToStr(0, decimals, value);
  // Only fraction zeros go: a whole number written without decimals keeps its
  // zeros.
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

void TPDFNumeric::AppendText(std::string& out, TPDFWalk&) const {
  // The parser keeps the source token only when the engine's own text would not give the value
  // back, so writing it unchanged preserves the number.
  if (sourceToken_ != nullptr)
    out += *sourceToken_;
  else
    out += PDFNumberText(Number, Structure->DecimalPlaces);
}

void TPDFToken::AppendText(std::string& out, TPDFWalk&) const { out += Text; }

void TPDFString::AppendText(std::string& out, TPDFWalk&) const {
  if (Hex) {
    out += '<';
    for (unsigned char byte : Text) {
      // Two upper-case hex digits per byte, high nibble first: byte 0x3C becomes "3C".
      out += kUpperHex[byte >> 4];
      out += kUpperHex[byte & 15];
    }
    out += '>';
    return;
  }
  out += '(';
  // Only these bytes are escaped; every other byte, control bytes included, goes out raw.
  // Parentheses are always escaped, so the string need not balance them.
  for (char byte : Text) {
    switch (byte) {
      case 8:
        out += "\\b";
        break;
      case 9:
        out += "\\t";
        break;
      case 10:
        out += "\\n";
        break;
      case 12:
        out += "\\f";
        break;
      case 13:
        out += "\\r";
        break;
      case '(':
        out += "\\(";
        break;
      case ')':
        out += "\\)";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += byte;
    }
  }
  out += ')';
}

void TPDFName::AppendText(std::string& out, TPDFWalk&) const {
  out += '/';
  for (unsigned char byte : Text) {
    if (NameByteNeedsEscape(byte)) {
      out += '#';
      out += kUpperHex[byte >> 4];
      out += kUpperHex[byte & 15];
    } else {
      out += static_cast<char>(byte);
    }
  }
}

void TPDFArray::AppendText(std::string& out, TPDFWalk& walk) const {
  TWalkScope scope(walk, this);
  if (!scope.Entered()) {
    out += "null";
    return;
  }
  // breakMark is measured from this array's start; once the text has grown 80 bytes past the last
  // break, a line feed follows the item.
  const size_t start = out.size();
  size_t breakMark = 0;
  out += "[ ";
  for (const TPDFObject* item : Slots()) {
    // A null slot writes nothing but still gets its separating space.
    if (item != nullptr) item->AppendText(out, walk);
    if (!EndsWithLineFeed(out)) out += ' ';
    if (out.size() - start > breakMark + 80) {
      out += '\n';
      breakMark = out.size() - start;
    }
  }
  out += ']';
}

void TPDFDictionary::AppendText(std::string& out, TPDFWalk& walk) const {
  TWalkScope scope(walk, this);
  if (!scope.Entered()) {
    out += "null";
    return;
  }
  out += "<<\n";
  for (const TPDFPair& pair : Pairs()) {
    const size_t pairStart = out.size();
    // When a pair throws, its partial text is cut back and a comment line stands in its place, so
    // the dictionary still closes with ">>".
    try {
      if (const TPDFObject* key = pair.Key) key->AppendText(out, walk);
      out += ' ';
      if (pair.Value != nullptr) pair.Value->AppendText(out, walk);
      if (!EndsWithLineFeed(out)) out += '\n';
    } catch (const std::exception&) {
      out.resize(pairStart);
      out += "% bug \n";
    }
  }
  out += ">>\n";
}

void TPDFStream::AppendHead(std::string& out, TPDFWalk& walk) const {
  // Without a live dictionary an empty one is written, so "stream" always follows a dictionary.
  if (const TPDFDictionary* dictionary = LiveDictionary())
    dictionary->AppendText(out, walk);
  else
    out += "<<\n>>\n";
  out += "stream\n";
}

void TPDFStream::AppendText(std::string& out, TPDFWalk& walk) const {
  AppendHead(out, walk);
  if (file_ != nullptr)
    ReadFileData(*file_, [&out](const char* bytes, size_t count) { out.append(bytes, count); });
  else
    out += Content;
  out += "\nendstream";
}

std::string TPDFStream::HeadText() const {
  std::string out;
  // A fresh walk starts empty, so only containers within this stream's own dictionary count as
  // already entered.
  TPDFWalk walk;
  AppendHead(out, walk);
  return out;
}

void TPDFIndRef::AppendText(std::string& out, TPDFWalk&) const {
  // For example, object 12, generation 0 is written as "12 0 R".
  AppendDecimal(out, ObjectNumber);
  out += ' ';
  AppendDecimal(out, Generation);
  out += " R";
}
