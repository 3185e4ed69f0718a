#pragma once
// MD5 (RFC 1321) and the RC4 stream cipher, for the security handler, document
// identifiers and image resource names. Neither fails on any input.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The 16 MD5 output bytes in the order of RFC 1321.
using TMD5Digest = std::array<uint8_t, 16>;

// An MD5 computation fed in chunks: Add any number of times, then Finish. The
// running state is wiped when the digest is finished.
class TMD5Context {
 public:
  TMD5Context();
  void Add(const void* data, size_t count);
  void Add(const std::string& bytes) { Add(bytes.data(), bytes.size()); }
  TMD5Digest Finish();

 private:
  void Start();
  void ProcessBlock(const uint8_t* block);
  uint32_t State[4];
  uint32_t BitCount[2];  // low word first
  uint8_t Buffer[64];
};

TMD5Digest MD5OfString(const std::string& bytes);
// 32 lower-case hexadecimal digits, high nibble first.
std::string DigestToHex(const TMD5Digest& digest);
// The 16 digest bytes as a byte string.
std::string DigestToBytes(const TMD5Digest& digest);

// The RC4 key stream applied in chunks: each Crypt continues the stream where
// the last one stopped. A key without bytes gives a cipher that passes nothing
// (Crypt writes no bytes).
class TRC4Cipher {
 public:
  explicit TRC4Cipher(const std::string& key);
  // out[0..count) := in[0..count) XOR the next `count` key-stream bytes; in and
  // out may be the same buffer.
  void Crypt(const void* in, void* out, size_t count);
  bool HasKey() const { return HasKey_; }

 private:
  uint8_t Table[256];
  uint8_t I = 0;
  uint8_t J = 0;
  bool HasKey_ = false;
};

// The data XOR the RC4 key stream of the key; its own inverse. An empty key
// gives an empty result.
std::string RC4Crypt(const std::string& key, const std::string& data);
