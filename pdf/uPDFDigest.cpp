/*
 * Computes MD5 digests and applies the RC4 key stream. TMD5Context gathers input into 64-byte
 * blocks and runs each full block through ProcessBlock. Finish pads with 0x80, zeros and the bit
 * count before reading out the state. MD5OfString wraps one Add and one Finish, and DigestToHex
 * and DigestToBytes render the result. TRC4Cipher builds its permutation once from the key, and
 * Crypt carries the two stream indices across calls so that chunks continue one stream.
 */
#include "pdf/uPDFDigest.h"

#include <cstring>

namespace {

// Callers only pass shifts from 4 to 23, so neither shift count reaches 32.
inline uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The lowest-addressed byte is least significant, which is how MD5 reads message words.
inline uint32_t littleEndianWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Writes the low byte first; this is used for the length field and for the digest output.
inline void storeLittleEndian(uint8_t* p, uint32_t word) {
  p[0] = static_cast<uint8_t>(word);
  p[1] = static_cast<uint8_t>(word >> 8);
  p[2] = static_cast<uint8_t>(word >> 16);
  p[3] = static_cast<uint8_t>(word >> 24);
}

// The four round functions of RFC 1321 and one step of each.
inline uint32_t f(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t g(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t i(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Callers rotate which of a, b, c, d is passed first, so each word is updated in turn across the
// 16 steps of a round.
template <uint32_t (*Round)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t constant,
                 int shift) {
  a = b + rotateLeft(a + Round(b, c, d) + word + constant, shift);
}

// Indexed by nibble value, giving lower-case digits.
constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

// The members are zeroed first, and then Start loads the starting state.
TMD5Context::TMD5Context() : State{}, BitCount{}, Buffer{} { Start(); }

// These state words are the initial values of RFC 1321; clearing the counter and buffer leaves no
// input pending.
void TMD5Context::Start() {
  State[0] = 0x67452301;
  State[1] = 0xEFCDAB89;
  State[2] = 0x98BADCFE;
  State[3] = 0x10325476;
  BitCount[0] = 0;
  BitCount[1] = 0;
  std::memset(Buffer, 0, sizeof Buffer);
}

// Works on a copy of the state, then adds the result back, so each block's output depends on every
// earlier block.
void TMD5Context::ProcessBlock(const uint8_t* block) {
  uint32_t x[16];
  for (int k = 0; k < 16; ++k) x[k] = littleEndianWord(block + 4 * k);
  uint32_t a = State[0], b = State[1], c = State[2], d = State[3];

  step<f>(a, b, c, d, x[0], 0xd76aa478, 7);
  step<f>(d, a, b, c, x[1], 0xe8c7b756, 12);
  step<f>(c, d, a, b, x[2], 0x242070db, 17);
  step<f>(b, c, d, a, x[3], 0xc1bdceee, 22);
  step<f>(a, b, c, d, x[4], 0xf57c0faf, 7);
  step<f>(d, a, b, c, x[5], 0x4787c62a, 12);
  step<f>(c, d, a, b, x[6], 0xa8304613, 17);
  step<f>(b, c, d, a, x[7], 0xfd469501, 22);
  step<f>(a, b, c, d, x[8], 0x698098d8, 7);
  step<f>(d, a, b, c, x[9], 0x8b44f7af, 12);
  step<f>(c, d, a, b, x[10], 0xffff5bb1, 17);
  step<f>(b, c, d, a, x[11], 0x895cd7be, 22);
  step<f>(a, b, c, d, x[12], 0x6b901122, 7);
  step<f>(d, a, b, c, x[13], 0xfd987193, 12);
  step<f>(c, d, a, b, x[14], 0xa679438e, 17);
  step<f>(b, c, d, a, x[15], 0x49b40821, 22);

  // Round two takes the message words from 1, stepping by 5 modulo 16.
  step<g>(a, b, c, d, x[1], 0xf61e2562, 5);
  step<g>(d, a, b, c, x[6], 0xc040b340, 9);
  step<g>(c, d, a, b, x[11], 0x265e5a51, 14);
  step<g>(b, c, d, a, x[0], 0xe9b6c7aa, 20);
  step<g>(a, b, c, d, x[5], 0xd62f105d, 5);
  step<g>(d, a, b, c, x[10], 0x02441453, 9);
  step<g>(c, d, a, b, x[15], 0xd8a1e681, 14);
  step<g>(b, c, d, a, x[4], 0xe7d3fbc8, 20);
  step<g>(a, b, c, d, x[9], 0x21e1cde6, 5);
  step<g>(d, a, b, c, x[14], 0xc33707d6, 9);
  step<g>(c, d, a, b, x[3], 0xf4d50d87, 14);
  step<g>(b, c, d, a, x[8], 0x455a14ed, 20);
  step<g>(a, b, c, d, x[13], 0xa9e3e905, 5);
  step<g>(d, a, b, c, x[2], 0xfcefa3f8, 9);
  step<g>(c, d, a, b, x[7], 0x676f02d9, 14);
  step<g>(b, c, d, a, x[12], 0x8d2a4c8a, 20);

  // Round three takes the message words from 5, stepping by 3 modulo 16.
  step<h>(a, b, c, d, x[5], 0xfffa3942, 4);
  step<h>(d, a, b, c, x[8], 0x8771f681, 11);
  step<h>(c, d, a, b, x[11], 0x6d9d6122, 16);
  step<h>(b, c, d, a, x[14], 0xfde5380c, 23);
  step<h>(a, b, c, d, x[1], 0xa4beea44, 4);
  step<h>(d, a, b, c, x[4], 0x4bdecfa9, 11);
  step<h>(c, d, a, b, x[7], 0xf6bb4b60, 16);
  step<h>(b, c, d, a, x[10], 0xbebfbc70, 23);
  step<h>(a, b, c, d, x[13], 0x289b7ec6, 4);
  step<h>(d, a, b, c, x[0], 0xeaa127fa, 11);
  step<h>(c, d, a, b, x[3], 0xd4ef3085, 16);
  step<h>(b, c, d, a, x[6], 0x04881d05, 23);
  step<h>(a, b, c, d, x[9], 0xd9d4d039, 4);
  step<h>(d, a, b, c, x[12], 0xe6db99e5, 11);
  step<h>(c, d, a, b, x[15], 0x1fa27cf8, 16);
  step<h>(b, c, d, a, x[2], 0xc4ac5665, 23);

  // Round four takes the message words from 0, stepping by 7 modulo 16.
  step<i>(a, b, c, d, x[0], 0xf4292244, 6);
  step<i>(d, a, b, c, x[7], 0x432aff97, 10);
  step<i>(c, d, a, b, x[14], 0xab9423a7, 15);
  step<i>(b, c, d, a, x[5], 0xfc93a039, 21);
  step<i>(a, b, c, d, x[12], 0x655b59c3, 6);
  step<i>(d, a, b, c, x[3], 0x8f0ccc92, 10);
  step<i>(c, d, a, b, x[10], 0xffeff47d, 15);
  step<i>(b, c, d, a, x[1], 0x85845dd1, 21);
  step<i>(a, b, c, d, x[8], 0x6fa87e4f, 6);
  step<i>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
  step<i>(c, d, a, b, x[6], 0xa3014314, 15);
  step<i>(b, c, d, a, x[13], 0x4e0811a1, 21);
  step<i>(a, b, c, d, x[4], 0xf7537e82, 6);
  step<i>(d, a, b, c, x[11], 0xbd3af235, 10);
  step<i>(c, d, a, b, x[2], 0x2ad7d2bb, 15);
  step<i>(b, c, d, a, x[9], 0xeb86d391, 21);

  State[0] += a;
  State[1] += b;
  State[2] += c;
  State[3] += d;
}

// The buffered byte count is the bit count divided by 8, modulo 64. The count is raised as one
// 64-bit value so that a carry reaches the high word. Example: with 60 bytes buffered and 10
// added, 4 bytes complete the buffer, which is processed, and the other 6 start a new buffer.
void TMD5Context::Add(const void* data, size_t count) {
  const uint8_t* input = static_cast<const uint8_t*>(data);
  size_t buffered = (BitCount[0] >> 3) & 63;
  uint64_t bits = (static_cast<uint64_t>(BitCount[1]) << 32 | BitCount[0]) +
                  (static_cast<uint64_t>(count) << 3);
  BitCount[0] = static_cast<uint32_t>(bits);
  BitCount[1] = static_cast<uint32_t>(bits >> 32);

  size_t room = 64 - buffered;
  // A count exactly equal to the room left falls through, so a buffer that becomes full is
  // processed at once.
  if (count < room) {
    std::memcpy(Buffer + buffered, input, count);
    return;
  }
  std::memcpy(Buffer + buffered, input, room);
  ProcessBlock(Buffer);
  size_t done = room;
  // Whole blocks are compressed straight from the caller's bytes, without being copied first.
  for (; done + 64 <= count; done += 64) ProcessBlock(input + done);
  // The tail, always under 64 bytes, waits for the next Add or for Finish.
  std::memcpy(Buffer, input + done, count - done);
}

// The length is captured before padding, because the padding Adds raise the bit count. Padding
// brings the buffered bytes to 56 modulo 64. For example, 10 buffered bytes get 46 padding bytes,
// while 60 buffered bytes get 60, spilling into a second block before the 8 length bytes.
TMD5Digest TMD5Context::Finish() {
  uint8_t length[8];
  storeLittleEndian(length, BitCount[0]);
  storeLittleEndian(length + 4, BitCount[1]);
  size_t buffered = (BitCount[0] >> 3) & 63;
  // The longest padding is 64 bytes (when 56 are buffered), so this table covers every case; only
  // its first byte is nonzero.
  static const uint8_t kPadding[64] = {0x80};
  Add(kPadding, buffered < 56 ? 56 - buffered : 120 - buffered);
  Add(length, 8);
  TMD5Digest digest;
  for (int k = 0; k < 4; ++k) storeLittleEndian(digest.data() + 4 * k, State[k]);
  // The running state says something about the input: it goes.
  std::memset(State, 0, sizeof State);
  std::memset(BitCount, 0, sizeof BitCount);
  std::memset(Buffer, 0, sizeof Buffer);
  return digest;
}

TMD5Digest MD5OfString(const std::string& bytes) {
  TMD5Context context;
  context.Add(bytes);
  return context.Finish();
}

// Each byte gives two characters, high nibble first; for example, 0x3A becomes "3a".
std::string DigestToHex(const TMD5Digest& digest) {
  std::string text(32, '0');
  for (size_t k = 0; k < digest.size(); ++k) {
    text[2 * k] = kHexDigits[digest[k] >> 4];
    text[2 * k + 1] = kHexDigits[digest[k] & 15];
  }
  return text;
}

// The length is given explicitly, so zero bytes inside the digest are kept.
std::string DigestToBytes(const TMD5Digest& digest) {
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The table starts as the identity permutation. Each position is swapped with one chosen by a
// running sum of table and key bytes, and the key repeats as needed: with a 5-byte key, position 7
// uses key byte 2.
TRC4Cipher::TRC4Cipher(const std::string& key) : Table{} {
  // Without key bytes there is no key schedule (and nothing to take modulo).
  HasKey_ = !key.empty();
  if (!HasKey_) return;
  for (int k = 0; k < 256; ++k) Table[k] = static_cast<uint8_t>(k);
  const uint8_t* keyBytes = reinterpret_cast<const uint8_t*>(key.data());
  size_t keyLength = key.size();
  // uint8_t arithmetic wraps modulo 256, which keeps j a valid table index.
  uint8_t j = 0;
  for (size_t k = 0, keyIndex = 0; k < 256; ++k) {
    j = static_cast<uint8_t>(j + Table[k] + keyBytes[keyIndex]);
    if (++keyIndex == keyLength) keyIndex = 0;
    uint8_t swapped = Table[k];
    Table[k] = Table[j];
    Table[j] = swapped;
  }
}

// Each byte advances x by one and y by the entry at x, swaps the two entries, and XORs the input
// with the entry at their sum modulo 256.
void TRC4Cipher::Crypt(const void* in, void* out, size_t count) {
  if (!HasKey_) return;
  const uint8_t* source = static_cast<const uint8_t*>(in);
  uint8_t* target = static_cast<uint8_t*>(out);
  uint8_t x = I, y = J;
  for (size_t n = 0; n < count; ++n) {
    x = static_cast<uint8_t>(x + 1);
    uint8_t tx = Table[x];
    y = static_cast<uint8_t>(y + tx);
    uint8_t ty = Table[y];
    Table[x] = ty;
    Table[y] = tx;
    // source[n] is read before target[n] is written, which is what allows in and out to be the
    // same buffer.
    target[n] = static_cast<uint8_t>(source[n] ^ Table[static_cast<uint8_t>(tx + ty)]);
  }
  // Storing the indices, together with the already-swapped table, lets the next Crypt continue the
  // same key stream.
  I = x;
  J = y;
}

// A fresh cipher starts the stream at its beginning, so applying this twice with the same key
// restores the data.
std::string RC4Crypt(const std::string& key, const std::string& data) {
  TRC4Cipher cipher(key);
  // An empty key gives an empty result, even when the data is not empty.
  if (!cipher.HasKey()) return {};
  std::string result(data.size(), '\0');
  cipher.Crypt(data.data(), result.data(), data.size());
  return result;
}
