#include "pdf/uPDFLZW.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pdf/uPDFFlate.h"

namespace {

constexpr int kMaxCodeWidth = 12;
constexpr uint32_t kTableSize = 4096;
constexpr uint16_t kNoPrefix = 0xFFFF;

// A table entry is its prefix entry plus one byte. A prefix always has a lower
// number than the entry built on it, so chains end and nothing is copied.
struct Entry {
  uint16_t prefix;
  uint16_t length;  // 0: empty
  uint8_t last;
  uint8_t first;
};

// Codes of `width` bits, MSB-first or LSB-first, from the input followed by
// zero bytes. Reading past the data yields the end code, as the decoder expects
// of data without one.
class CodeReader {
 public:
  CodeReader(const uint8_t* data, size_t size, bool msbFirst)
      : data_(data), size_(size), stop_(msbFirst ? size + 1 : size + 2), msbFirst_(msbFirst) {}

  // The next code, or `endCode` when the data is used up.
  uint32_t Read(int width, uint32_t mask, uint32_t endCode) {
    if (index_ >= stop_) return endCode;
    uint32_t b0, b1, b2;
    if (index_ + 3 <= size_) {
      b0 = data_[index_];
      b1 = data_[index_ + 1];
      b2 = data_[index_ + 2];
    } else {
      b0 = byteAt(index_);
      b1 = byteAt(index_ + 1);
      b2 = byteAt(index_ + 2);
    }
    uint32_t code = msbFirst_ ? ((b0 << 16 | b1 << 8 | b2) >> (24 - bit_ - width)) & mask
                              : ((b0 | b1 << 8 | b2 << 16) >> bit_) & mask;
    bit_ += width;
    index_ += static_cast<size_t>(bit_ >> 3);
    bit_ &= 7;
    return code;
  }

 private:
  uint32_t byteAt(size_t at) const { return at < size_ ? data_[at] : 0; }

  const uint8_t* data_;
  size_t size_;
  size_t stop_;
  bool msbFirst_;
  size_t index_ = 0;
  int bit_ = 0;
};

}  // namespace

TPDFLZWDecompressor::TPDFLZWDecompressor() : OutputLimit(kMaxDecodedBytes) {}

std::string TPDFLZWDecompressor::Decompress(const std::string& data) {
  return Decompress(data.data(), data.size());
}

std::string TPDFLZWDecompressor::Decompress(const char* data, size_t size) {
  LimitReached = false;
  // Wider codes would address entries beyond the table.
  if (InitialCodeWidth < 2 || InitialCodeWidth > kMaxCodeWidth) return {};
  const int initialWidth = InitialCodeWidth;
  const uint32_t clearCode = 1u << (initialWidth - 1);
  const uint32_t endCode = clearCode + 1;
  const size_t limit = static_cast<size_t>(std::min<uint64_t>(OutputLimit, SIZE_MAX / 4));

  int width = 0;
  uint32_t mask = 0, changeCode = 0;
  auto setWidth = [&](int newWidth) {
    width = newWidth;
    mask = (1u << width) - 1;
    changeCode = EarlyChange ? (1u << width) - 2 : (1u << width) - 1;
  };
  setWidth(initialWidth);

  std::vector<Entry> table(kTableSize, Entry{kNoPrefix, 0, 0, 0});
  for (uint32_t code = 0; code <= endCode; ++code) {
    uint8_t byte = static_cast<uint8_t>(code);
    table[code] = Entry{kNoPrefix, 1, byte, byte};
  }
  uint32_t nextCode = endCode + 1;
  // Entries above the end code written since the last clear: a clear empties
  // them, so that no entry outlives the prefixes it was built on.
  uint32_t writtenEnd = endCode + 1;

  // Room for the expected bytes and one more entry, or a guess from the input.
  // A hint is taken only as far as the input could plausibly reach, so that a
  // size claimed by a file does not allocate by itself.
  size_t plausible = std::max<size_t>(size_t{1} << 20, size < (SIZE_MAX >> 9) ? size << 8 : size);
  size_t first =
      SizeHint != 0
          ? static_cast<size_t>(std::min<uint64_t>({SizeHint, limit, plausible})) + kTableSize
          : std::max<size_t>(4096, size / 2 * 5);
  std::string out(std::min(limit + kTableSize, first), '\0');
  size_t used = 0;
  // Appends an entry's bytes, last byte first along its chain; false once the
  // output has reached its limit.
  auto append = [&](uint32_t code) -> bool {
    size_t length = table[code].length;
    if (used + length > out.size()) {
      size_t grown = std::max(used + length, out.size() * 2);
      out.resize(std::min(grown, limit + kTableSize));
    }
    uint8_t* p = reinterpret_cast<uint8_t*>(out.data()) + used + length;
    for (uint32_t c = code; length-- > 0; c = table[c].prefix) *--p = table[c].last;
    used += table[code].length;
    if (used > limit) {
      used = limit;
      LimitReached = true;
      return false;
    }
    return true;
  };
  auto appendByte = [&](uint8_t byte) -> bool {
    if (used + 1 > out.size()) out.resize(std::min(out.size() * 2 + 1, limit + kTableSize));
    out[used++] = static_cast<char>(byte);
    if (used > limit) {
      used = limit;
      LimitReached = true;
      return false;
    }
    return true;
  };
  // Stores prefix + byte at the next code; the entries up to the end code's
  // number are never read, so they keep their single bytes.
  auto store = [&](uint32_t prefix, uint8_t byte) {
    if (nextCode >= kTableSize || nextCode <= endCode) return;
    const Entry& base = table[prefix];
    if (prefix >= nextCode || base.length == 0) {
      table[nextCode] = Entry{kNoPrefix, 1, byte, byte};
    } else {
      table[nextCode] = Entry{static_cast<uint16_t>(prefix), static_cast<uint16_t>(base.length + 1),
                              byte, base.first};
    }
  };

  CodeReader reader(reinterpret_cast<const uint8_t*>(data), size, MSBFirst);
  uint32_t code = reader.Read(width, mask, endCode);
  if (code == clearCode) code = reader.Read(width, mask, endCode);
  if (code != endCode && !append(code)) {
    out.resize(used);
    return out;
  }
  uint32_t previous = code;

  for (;;) {
    code = reader.Read(width, mask, endCode);
    if (code == endCode) break;
    if (code == clearCode) {
      setWidth(initialWidth);
      std::fill(table.begin() + endCode + 1, table.begin() + writtenEnd, Entry{kNoPrefix, 0, 0, 0});
      writtenEnd = endCode + 1;
      nextCode = endCode;
      continue;
    }
    if (code < nextCode) {
      if (table[code].length != 0) store(previous, table[code].first);
      if (!append(code)) break;
    } else {
      // The code being defined (or an undefined one): the previous entry and
      // its own first byte, stored at the next code, which then stands for it.
      const Entry base = table[previous];
      if (nextCode > endCode && nextCode < kTableSize && previous < nextCode) {
        if (base.length == 0) {
          table[nextCode] = Entry{kNoPrefix, 0, 0, 0};
        } else {
          store(previous, base.first);
        }
        code = nextCode;
        if (!append(code)) break;
      } else if (base.length != 0) {
        // Right after a clear nothing is stored: the bytes go out directly.
        if (!append(previous) || !appendByte(base.first)) break;
      }
    }
    if (nextCode < kTableSize) writtenEnd = std::max(writtenEnd, nextCode + 1);
    if (nextCode == changeCode && width < kMaxCodeWidth) setWidth(width + 1);
    if (nextCode < kTableSize) ++nextCode;
    previous = code;
  }
  out.resize(used);
  return out;
}
