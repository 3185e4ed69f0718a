#pragma once
// The standard security handler of PDF (encryption dictionary /Filter
// /Standard): RC4 with 40-bit keys (V 1, R 2) and 128-bit keys (V 2, R 3),
// keys derived with MD5 from an owner and a user password. The handler's
// operations are members of TPDFDocument (declared with the document,
// implemented in uPDFEncrypt.cpp) because they work on the document's table,
// trailer and key state; what does not need a document is declared here.
//
// Handlers other than these (AES, V 4 and 5, R 4 to 6, other filters) are
// recognised as unsupported and never guessed at: no password is accepted for
// them and nothing is deciphered.
#include <cstdint>
#include <string>

// The 32-byte password padding of the standard security handler.
extern const std::string kPDFPasswordPadding;

// The first 32 bytes of the password followed by the padding.
std::string PadPassword(const std::string& password);

// The P bits of the permission switches (bit 1 the least significant).
inline constexpr int32_t kPBitPrint = 4;
inline constexpr int32_t kPBitModify = 8;
inline constexpr int32_t kPBitCopy = 16;
inline constexpr int32_t kPBitAnnotate = 32;
inline constexpr int32_t kPBitFillForms = 256;
inline constexpr int32_t kPBitExtract = 512;
inline constexpr int32_t kPBitAssemble = 1024;
inline constexpr int32_t kPBitPrintHigh = 2048;
