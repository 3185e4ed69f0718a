#include "pdf/uPDFFontConst.h"

#include <array>
#include <utility>

namespace {

// The bytes where PDFDocEncoding and Windows-1252 differ: characters both have
// are paired, and the codes left over on either side are paired with each other
// so that the mapping stays one to one.
struct BytePair {
  uint8_t pdfDoc;
  uint8_t ansi;
};
constexpr BytePair kDifferingBytes[] = {
    {0x1A, 0x88}, {0x1F, 0x98}, {0x80, 0x95}, {0x81, 0x86}, {0x82, 0x87}, {0x83, 0x85},
    {0x84, 0x97}, {0x85, 0x96}, {0x86, 0x83}, {0x87, 0x1F}, {0x88, 0x8B}, {0x89, 0x9B},
    {0x8A, 0x81}, {0x8B, 0x89}, {0x8C, 0x84}, {0x8D, 0x93}, {0x8E, 0x94}, {0x8F, 0x91},
    {0x90, 0x92}, {0x91, 0x82}, {0x92, 0x99}, {0x93, 0x8D}, {0x94, 0x8F}, {0x95, 0x90},
    {0x96, 0x8C}, {0x97, 0x8A}, {0x98, 0x9F}, {0x99, 0x8E}, {0x9A, 0xA0}, {0x9B, 0xAD},
    {0x9D, 0x9A}, {0x9F, 0x1A}, {0xA0, 0x80}, {0xAD, 0x9D},
};

struct ByteTables {
  std::array<uint8_t, 256> toAnsi;
  std::array<uint8_t, 256> toPDFDoc;
};

constexpr ByteTables makeTables() {
  ByteTables tables{};
  for (int i = 0; i < 256; ++i) {
    tables.toAnsi[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    tables.toPDFDoc[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  }
  for (const BytePair& pair : kDifferingBytes) {
    tables.toAnsi[pair.pdfDoc] = pair.ansi;
    tables.toPDFDoc[pair.ansi] = pair.pdfDoc;
  }
  return tables;
}

constexpr ByteTables kTables = makeTables();

// The characters of Windows-1252's bytes 80 to 9F; 0 marks the five bytes the
// code page leaves undefined, which stand for the same-numbered C1 controls.
constexpr uint16_t kAnsiHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The Windows-1252 byte of a character, "?" for one it cannot hold.
char ansiOf(uint32_t character) {
  if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) {
    return static_cast<char>(character);
  }
  for (uint32_t i = 0; i < 32; ++i) {
    uint32_t held = kAnsiHighControls[i] != 0 ? kAnsiHighControls[i] : 0x80 + i;
    if (held == character) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// The characters of PDFDocEncoding's bytes 18 to 1F and 80 to A0 (the bytes
// from A1 up, but for the undefined AD, are those of Latin-1); 0 marks a byte
// without a character.
constexpr uint16_t kPDFDocAccents[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9,
                                        0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr uint16_t kPDFDocHigh[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0,      0x20AC,
};

// The PDFDocEncoding byte of a character beyond ASCII, -1 when it has none.
int pdfDocByteOf(uint32_t character) {
  if (character >= 0xA1 && character <= 0xFF && character != 0xAD) {
    return static_cast<int>(character);
  }
  for (int i = 0; i < 8; ++i) {
    if (uint32_t{kPDFDocAccents[i]} == character) return 0x18 + i;
  }
  for (int i = 0; i < 33; ++i) {
    if (kPDFDocHigh[i] != 0 && uint32_t{kPDFDocHigh[i]} == character) return 0x80 + i;
  }
  return -1;
}

// The characters of UTF-8 text; false when the bytes are not UTF-8 (bad or
// overlong sequences, surrogates, beyond U+10FFFF).
bool decodeUTF8(const std::string& text, std::u32string& characters) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t length = 0;
    uint32_t character = 0;
    if (lead < 0x80) {
      length = 1;
      character = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      character = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      character = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      character = lead & 0x07u;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      character = character << 6 | (next & 0x3Fu);
    }
    constexpr uint32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (character < kShortest[length] || character > 0x10FFFF ||
        (character >= 0xD800 && character <= 0xDFFF)) {
      return false;
    }
    characters += static_cast<char32_t>(character);
    i += length;
  }
  return true;
}

void appendUTF8(uint32_t character, std::string& out) {
  if (character < 0x80) {
    out += static_cast<char>(character);
  } else if (character < 0x800) {
    out += static_cast<char>(0xC0 | character >> 6);
    out += static_cast<char>(0x80 | (character & 0x3F));
  } else if (character < 0x10000) {
    out += static_cast<char>(0xE0 | character >> 12);
    out += static_cast<char>(0x80 | (character >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (character & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | character >> 18);
    out += static_cast<char>(0x80 | (character >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (character >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (character & 0x3F));
  }
}

constexpr uint32_t kReplacementCharacter = 0xFFFD;

// The character of a PDFDocEncoding byte; U+FFFD for the bytes without one.
uint32_t pdfDocCharacter(uint8_t byte) {
  if (byte >= 0x18 && byte <= 0x1F) return kPDFDocAccents[byte - 0x18];
  if (byte >= 0x80 && byte <= 0xA0) {
    const uint32_t character = kPDFDocHigh[byte - 0x80];
    return character != 0 ? character : kReplacementCharacter;
  }
  return byte == 0xAD || byte == 0x7F ? kReplacementCharacter : byte;
}

bool isUTF16Text(const std::string& bytes) {
  return bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFE &&
         static_cast<uint8_t>(bytes[1]) == 0xFF;
}

// Calls `visit` with each character of UTF-16BE text behind its mark: a
// surrogate pair as the one character it stands for, a lone surrogate as
// itself; a last odd byte is no character.
template <class Visit>
void forEachUTF16Character(const std::string& bytes, Visit visit) {
  const size_t units = (bytes.size() - 2) / 2;
  const auto unitAt = [&](size_t i) -> uint32_t {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[2 + 2 * i]) << 8 |
                                 static_cast<uint8_t>(bytes[3 + 2 * i]));
  };
  for (size_t i = 0; i < units; ++i) {
    uint32_t character = unitAt(i);
    if (character >= 0xD800 && character <= 0xDBFF && i + 1 < units && unitAt(i + 1) >= 0xDC00 &&
        unitAt(i + 1) <= 0xDFFF) {
      character = 0x10000 + ((character - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00);
      ++i;
    }
    visit(character);
  }
}

}  // namespace

std::string PDFTextToUTF8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  if (!isUTF16Text(bytes)) {
    for (const char byte : bytes) appendUTF8(pdfDocCharacter(static_cast<uint8_t>(byte)), text);
    return text;
  }
  forEachUTF16Character(bytes, [&](uint32_t character) {
    const bool loneSurrogate = character >= 0xD800 && character <= 0xDFFF;
    appendUTF8(loneSurrogate ? kReplacementCharacter : character, text);
  });
  return text;
}

bool UTF8ToPDFDocEncoding(const std::string& text, std::string& out) {
  std::u32string characters;
  if (!decodeUTF8(text, characters)) {
    out = text;
    return true;
  }
  std::string bytes;
  bytes.reserve(characters.size());
  for (const char32_t character : characters) {
    const int byte = character < 0x80 ? static_cast<int>(character) : pdfDocByteOf(character);
    if (byte < 0) return false;
    bytes += static_cast<char>(byte);
  }
  out = std::move(bytes);
  return true;
}

uint8_t PDFDocToAnsiByte(uint8_t pdfDocByte) { return kTables.toAnsi[pdfDocByte]; }
uint8_t AnsiToPDFDocByte(uint8_t ansiByte) { return kTables.toPDFDoc[ansiByte]; }

std::string PDFTextToAnsi(const std::string& bytes) {
  std::string text;
  if (isUTF16Text(bytes)) {
    text.reserve((bytes.size() - 2) / 2);
    // A character beyond the first plane is one that no single-byte page
    // holds; ansiOf gives "?" for a lone surrogate.
    forEachUTF16Character(
        bytes, [&](uint32_t character) { text += character > 0xFFFF ? '?' : ansiOf(character); });
    return text;
  }
  text.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    text[i] = static_cast<char>(PDFDocToAnsiByte(static_cast<uint8_t>(bytes[i])));
  }
  return text;
}

std::string AnsiToPDFText(const std::string& text) {
  if (isUTF16Text(text)) return text;
  std::string bytes(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[i] = static_cast<char>(AnsiToPDFDocByte(static_cast<uint8_t>(text[i])));
  }
  return bytes;
}
