#pragma once
// Text strings of PDF documents (document information entries) to and from the
// 8-bit ANSI text (Windows-1252) that the rest of the programs use.
//
// A text string is either UTF-16BE behind the byte-order mark FE FF, or
// PDFDocEncoding bytes; ANSI text maps one to one onto PDFDocEncoding through a
// table that pairs all 256 byte values. None of these functions raises.
#include <cstdint>
#include <string>

// UTF-16BE text (with its mark) converted to Windows-1252, "?" for characters
// it cannot hold; any other bytes mapped from PDFDocEncoding byte by byte.
std::string PDFTextToAnsi(const std::string& bytes);

// The text string's characters as UTF-8: UTF-16BE behind its mark (a lone
// surrogate becoming U+FFFD), or PDFDocEncoding bytes, those without a
// character becoming U+FFFD too.
std::string PDFTextToUTF8(const std::string& bytes);

// ANSI text mapped to PDFDocEncoding byte by byte; text starting with FE FF is
// taken to be UTF-16BE already and returned unchanged.
std::string AnsiToPDFText(const std::string& text);

// UTF-8 text (a password as typed on a command line or in a settings file) in
// PDFDocEncoding, the encoding of RC4 passwords, into `out`: false, with `out`
// untouched, when a character has no PDFDocEncoding code. ASCII stays as it
// is; text that is not valid UTF-8 is taken to be 8-bit already and kept byte
// for byte. `out` may be `text` itself.
bool UTF8ToPDFDocEncoding(const std::string& text, std::string& out);

// The single-byte mappings behind the two conversions.
uint8_t PDFDocToAnsiByte(uint8_t pdfDocByte);
uint8_t AnsiToPDFDocByte(uint8_t ansiByte);
