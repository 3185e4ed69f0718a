#include "pdf/uPDFAscii85.h"

#include <cstdint>
#include <cstring>

namespace {

// Digits are the bytes "!" to "u"; "~" is kept as a digit too (it only ends the
// data as the last but one byte); every other byte but "z" is dropped.
inline bool isKept(uint8_t c) { return (c >= '!' && c <= 'u') || c == '~'; }

// Four bytes of a group value, big-endian; a value beyond 32 bits gives zeros.
inline void storeGroup(uint8_t* out, uint64_t value) {
  if (value > 0xFFFFFFFFu) value = 0;
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

}  // namespace

std::string Ascii85Decode(const std::string& data) {
  const uint8_t* in = reinterpret_cast<const uint8_t*>(data.data());
  size_t size = data.size();

  // The data must end with "~>", whatever is dropped around and between them.
  size_t end = size;
  auto previousKept = [&](size_t from) -> size_t {  // index of the kept byte before `from`, or size
    while (from > 0) {
      --from;
      if (isKept(in[from]) || in[from] == 'z') return from;
    }
    return size;
  };
  size_t closer = previousKept(end);
  if (closer == size || in[closer] != '>') return {};
  size_t tilde = previousKept(closer);
  if (tilde == size || in[tilde] != '~') return {};

  // A leading "<~" (the Adobe framing) opens the data instead of being read as
  // two digits.
  size_t start = 0;
  while (start < tilde && !isKept(in[start]) && in[start] != 'z') ++start;
  if (start < tilde && in[start] == '<') {
    size_t next = start + 1;
    while (next < tilde && !isKept(in[next]) && in[next] != 'z') ++next;
    if (next < tilde && in[next] == '~') start = next + 1;
  }

  // Every kept byte gives at most 4/5 of a group, every "z" four bytes.
  std::string out;
  out.resize((tilde - start) / 5 * 4 + 4);
  uint8_t* base = reinterpret_cast<uint8_t*>(out.data());
  size_t used = 0;
  auto room = [&](size_t needed) {
    if (used + needed > out.size()) {
      out.resize(out.size() + out.size() / 2 + needed);
      base = reinterpret_cast<uint8_t*>(out.data());
    }
  };

  uint64_t value = 0;
  int digits = 0;
  for (size_t k = start; k < tilde; ++k) {
    uint8_t c = in[k];
    if (c == 'z') {
      if (digits == 0) {
        room(4);
        std::memset(base + used, 0, 4);
        used += 4;
        continue;
      }
      // Inside a group "z" stands for five "!" digits that run on into the
      // next group.
      for (int n = 0; n < 5; ++n) {
        value *= 85;
        if (++digits == 5) {
          room(4);
          storeGroup(base + used, value);
          used += 4;
          value = 0;
          digits = 0;
        }
      }
      continue;
    }
    if (!isKept(c)) continue;
    value = value * 85 + (c - '!');
    if (++digits == 5) {
      room(4);
      storeGroup(base + used, value);
      used += 4;
      value = 0;
      digits = 0;
    }
  }
  if (digits >= 2) {
    for (int n = digits; n < 5; ++n) value = value * 85 + ('u' - '!');
    uint8_t group[4];
    storeGroup(group, value);
    room(4);
    std::memcpy(base + used, group, static_cast<size_t>(digits - 1));
    used += static_cast<size_t>(digits - 1);
  }
  out.resize(used);
  return out;
}
