// MD5 and RC4 of the PDF engine, against their published test suites and
// against md5sum and openssl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "../platform/TestSupport.h"
#include "codec_test_support.h"
#include "pdf/uPDFDigest.h"

namespace {

// Reads each pair of hex digits as one byte, so "0a1f" gives the two bytes 0x0a and 0x1f; a
// trailing odd digit is dropped because the loop needs both characters of a pair.
std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t k = 0; k + 1 < hex.size(); k += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
  }
  return bytes;
}

// Writes each byte as two lower-case digits, high nibble first, so 0x5A becomes "5a"; the result
// is twice the input's length.
std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// One test-suite entry: the name CaseName gives the test, the message, and its expected digest in
// lower-case hex.
struct DigestCase {
  std::string name;
  std::string input;
  std::string hex;
};

class RfcSuiteTest : public testing::TestWithParam<DigestCase> {};

TEST_P(RfcSuiteTest, Digest) {
  const DigestCase& c = GetParam();
  EXPECT_EQ(DigestToHex(MD5OfString(c.input)), c.hex);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc1321, RfcSuiteTest,
    testing::Values(
        DigestCase{"Empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        DigestCase{"A", "a", "0cc175b9c0f1b6a831c399e269772661"},
        DigestCase{"Abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        DigestCase{"MessageDigest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        DigestCase{"Alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        DigestCase{"AlphaNumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                   "d174ab98d277d9f5a5611c2c9f419d9f"},
        DigestCase{"Digits",
                   "1234567890123456789012345678901234567890123456789012345678901234567890"
                   "1234567890",
                   "57edf4a22be3c955ac49da2e2107b67a"}),
    CaseName<DigestCase>);

// md5sum agrees on lengths around the block edges, where the padding takes one
// or two final blocks.
class Md5sumTest : public testing::TestWithParam<size_t> {};

// md5sum prints the 32-digit digest and then the file name, so only the first 32 characters are
// compared; the path is single-quoted so the shell keeps it as one word.
TEST_P(Md5sumTest, AgreesWithMd5sum) {
  TempFolder folder;
  std::string input = PatternBytes(GetParam());
  WriteTextFile(folder / "input", input);
  std::string output = CommandOutput("md5sum '" + (folder / "input") + "'");
  ASSERT_GE(output.size(), 32u);
  EXPECT_EQ(DigestToHex(MD5OfString(input)), output.substr(0, 32));
}

// A 64-byte block holds at most 55 message bytes plus the 0x80 marker and the 8-byte length (55 +
// 1 + 8 = 64), so 55 pads within one block and 56 needs another; 119 and 120 are the same edge one
// block later, and 1 MiB and 1 MiB + 7 cover long input.
INSTANTIATE_TEST_SUITE_P(Lengths, Md5sumTest,
                         testing::Values(0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129,
                                         1000, size_t{1} << 20, (size_t{1} << 20) + 7),
                         [](const testing::TestParamInfo<size_t>& length) {
                           // Gives each test the name "Bytes" followed by its length, such as
                           // Bytes1048576.
                           return "Bytes" + std::to_string(length.param);
                         });

// Feeding the input in chunks of any size gives the digest of the whole.
TEST(MD5, ChunksGiveTheDigestOfTheWhole) {
  std::string input = PatternBytes(3000);
  TMD5Digest whole = MD5OfString(input);
  // Sizes on both sides of the 64-byte block; substr clips the last piece, so chunk 1000 feeds
  // three whole pieces and chunk 64 ends with 3000 − 46 × 64 = 56 bytes.
  for (size_t chunk : {1, 3, 55, 63, 64, 65, 128, 1000}) {
    TMD5Context context;
    for (size_t at = 0; at < input.size(); at += chunk) context.Add(input.substr(at, chunk));
    EXPECT_EQ(context.Finish(), whole) << chunk;
  }
}

TEST(MD5, HexIsLowerCaseAndBytesKeepZeros) {
  // MD5("jk8ssl") = 0000000018e6137ac2caab16074784a6 (leading zero bytes).
  TMD5Digest digest = MD5OfString("jk8ssl");
  EXPECT_EQ(DigestToHex(digest), "0000000018e6137ac2caab16074784a6");
  // The raw form keeps the four leading zero bytes as '\0' characters instead of trimming them, so
  // the length stays 16.
  std::string bytes = DigestToBytes(digest);
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(bytes, fromHex("0000000018e6137ac2caab16074784a6"));
  // Any upper-case digit would be found by find_first_not_of and fail the check.
  std::string hex = DigestToHex(MD5OfString("The quick brown fox"));
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

struct CipherCase {
  std::string name;
  std::string key;
  std::string plain;
  std::string cipherHex;
};

class Rc4VectorTest : public testing::TestWithParam<CipherCase> {};

// RC4 only XORs a key stream into the data, so enciphering the cipher text with the same key must
// give back the plain text.
TEST_P(Rc4VectorTest, Encrypts) {
  const CipherCase& c = GetParam();
  std::string cipher = RC4Crypt(c.key, c.plain);
  EXPECT_EQ(toHex(cipher), c.cipherHex);
  EXPECT_EQ(RC4Crypt(c.key, cipher), c.plain);
}

INSTANTIATE_TEST_SUITE_P(
    Published, Rc4VectorTest,
    testing::Values(CipherCase{"Key", "Key", "Plaintext", "bbf316e8d940af0ad3"},
                    CipherCase{"Wiki", "Wiki", "pedia", "1021bf0420"},
                    CipherCase{"Secret", "Secret", "Attack at dawn",
                               "45a01f645fc35b383552544b9bf5"},
                    // RFC 6229, key stream (zero plain text) at offset 0 for 40- and 128-bit keys.
                    CipherCase{"Rfc6229Key40", fromHex("0102030405"), std::string(16, '\0'),
                               "b2396305f03dc027ccc3524a0a1118a8"},
                    CipherCase{"Rfc6229Key128", fromHex("0102030405060708090a0b0c0d0e0f10"),
                               std::string(16, '\0'), "9ac7cc9a609d1ef7b2932899cde41b97"},
                    CipherCase{"EmptyData", "Key", "", ""}),
    CaseName<CipherCase>);

// These checks hold RC4Crypt to returning nothing for an empty key, whatever the data.
TEST(RC4, EmptyKeyGivesNoBytes) {
  EXPECT_EQ(RC4Crypt("", "data"), "");
  EXPECT_EQ(RC4Crypt("", ""), "");
}

// A one-byte key is that byte repeated over the key schedule.
TEST(RC4, OneByteKeyRepeats) {
  std::string data = PatternBytes(300);
  // 256 copies of the byte fill the key schedule exactly as the one byte does when it wraps
  // around.
  EXPECT_EQ(RC4Crypt("\x5A", data), RC4Crypt(std::string(256, '\x5A'), data));
}

// Only the first 256 key bytes take part in the key schedule.
TEST(RC4, KeyBytesAfterTheFirst256DoNotMatter) {
  std::string key = PatternBytes(256);
  std::string data = PatternBytes(100);
  // The key is 260 bytes, and the 4 bytes after the first 256 must leave the output unchanged.
  EXPECT_EQ(RC4Crypt(key + "tail", data), RC4Crypt(key, data));
}

// The incremental cipher continues the key stream across chunks, in place too.
TEST(RC4, ChunksContinueTheKeyStream) {
  std::string key = "\x01\x02\x03\x04\x05";
  std::string data = PatternBytes(5000);
  std::string whole = RC4Crypt(key, data);
  for (size_t chunk : {1, 7, 256, 1000}) {
    TRC4Cipher cipher(key);
    std::string chunks = data;
    for (size_t at = 0; at < chunks.size(); at += chunk) {
      // Source and destination are the same pointer, so this checks in-place work; min trims the
      // last chunk, so with 7 the 5000 bytes end in a chunk of 2 (714 × 7 = 4998).
      cipher.Crypt(chunks.data() + at, chunks.data() + at, std::min(chunk, chunks.size() - at));
    }
    EXPECT_EQ(chunks, whole) << chunk;
  }
  TRC4Cipher keyless("");
  EXPECT_FALSE(keyless.HasKey());
}

struct OpensslCase {
  std::string name;
  std::string cipher;
  std::string keyHex;
  size_t length;
};

class Rc4OpensslTest : public testing::TestWithParam<OpensslCase> {};

TEST_P(Rc4OpensslTest, AgreesWithOpenssl) {
  const OpensslCase& c = GetParam();
  TempFolder folder;
  std::string data = PatternBytes(c.length);
  WriteTextFile(folder / "plain", data);
  // With -K the key is given directly and no salt or header is written, so standard output is the
  // bare cipher text; RC4 sits in openssl's legacy provider, so it is loaded alongside the default
  // one.
  std::string command = "openssl enc -" + c.cipher + " -K " + c.keyHex +
                        " -provider legacy -provider default -in '" + (folder / "plain") + "'";
  std::string expected = CommandOutput(command);
  EXPECT_EQ(RC4Crypt(fromHex(c.keyHex), data), expected);
}

// rc4-40 takes a 5-byte key and rc4 a 16-byte key, which the hex keys match.
INSTANTIATE_TEST_SUITE_P(
    Keys, Rc4OpensslTest,
    testing::Values(OpensslCase{"Key5Short", "rc4-40", "3a1f09c2e5", 37},
                    OpensslCase{"Key5Long", "rc4-40", "ffee000102", 100000},
                    OpensslCase{"Key16Short", "rc4", "00112233445566778899aabbccddeeff", 1},
                    OpensslCase{"Key16Long", "rc4", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", 100000}),
    CaseName<OpensslCase>);

}  // namespace
