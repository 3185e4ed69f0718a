#include "pdf/uPDFLZW.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pdf/uPDFFlate.h"

namespace {

constexpr int kMaxCodeWidth = 12;
constexpr uint32_t kTableSize = 4096;
// Bytes kept free after the output for the eight-byte copies.
constexpr size_t kSlack = 8;

// Every entry above the end code is a run of bytes already written to the
// output (an entry is always the bytes just written plus the next one), so an
// entry is its place there; entries up to the end code are single bytes.
struct Entry {
  size_t offset;
  size_t length;  // 0: empty
};

// Copies `length` bytes that end at or before `to` in the same buffer, eight at
// a time; up to seven bytes after the copy are overwritten (the caller keeps
// that much room).
inline void copyRun(uint8_t* base, size_t from, size_t to, size_t length) {
  const uint8_t* source = base + from;
  uint8_t* target = base + to;
  for (size_t done = 0; done < length; done += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, source + done, 8);
    std::memcpy(target + done, &chunk, 8);
  }
}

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

  std::vector<Entry> table(kTableSize, Entry{0, 0});
  uint32_t nextCode = endCode + 1;

  // Room for the expected bytes and one more entry, or a guess from the input.
  // A hint is taken only as far as the input could plausibly reach, so that a
  // size claimed by a file does not allocate by itself.
  size_t plausible = std::max<size_t>(size_t{1} << 20, size < (SIZE_MAX >> 9) ? size << 8 : size);
  size_t first =
      SizeHint != 0
          ? static_cast<size_t>(std::min<uint64_t>({SizeHint, limit, plausible})) + kTableSize
          : std::max<size_t>(4096, size / 2 * 5);
  // Output stops one byte past the limit (which tells that it was reached),
  // with room after it for the copies' overrun.
  const size_t most = limit + 1 + kSlack;
  std::string out(std::min(most, first + kSlack), '\0');
  size_t used = 0;
  // How many of `length` bytes can be written (all, or up to one past the
  // limit), with room made for them.
  auto room = [&](size_t length) -> size_t {
    size_t count = std::min(length, limit + 1 - used);
    if (used + count + kSlack > out.size()) {
      out.resize(std::min(most, std::max(used + count + kSlack, out.size() * 2)));
    }
    return count;
  };

  // The previous code's bytes in the output: where they start and how many.
  size_t previousAt = 0, previousLength = 0;
  // Writes a code's entry; false once the output has passed its limit.
  auto emit = [&](uint32_t code) -> bool {
    previousAt = used;
    if (code <= endCode) {
      room(1);
      out[used++] = static_cast<char>(code);
      previousLength = 1;
    } else {
      const Entry& entry = table[code];
      size_t count = room(entry.length);
      copyRun(reinterpret_cast<uint8_t*>(out.data()), entry.offset, used, count);
      used += count;
      previousLength = entry.length;
    }
    return used <= limit;
  };
  auto canStore = [&] { return nextCode > endCode && nextCode < kTableSize; };

  CodeReader reader(reinterpret_cast<const uint8_t*>(data), size, MSBFirst);
  uint32_t code = reader.Read(width, mask, endCode);
  if (code == clearCode) code = reader.Read(width, mask, endCode);
  bool within = code == endCode || emit(code);

  while (within) {
    code = reader.Read(width, mask, endCode);
    if (code == endCode) break;
    if (code == clearCode) {
      setWidth(initialWidth);
      nextCode = endCode;
      continue;
    }
    if (code < nextCode) {
      size_t length = code <= endCode ? 1 : table[code].length;
      // The previous bytes and this entry's first byte, which lands right
      // after them.
      if (length != 0 && canStore()) table[nextCode] = Entry{previousAt, previousLength + 1};
      within = emit(code);
    } else {
      // The code being defined (or an undefined one): the previous bytes and
      // their own first byte, which then stand for this code.
      size_t start = used;
      size_t length = previousLength == 0 ? 0 : previousLength + 1;
      size_t count = room(length);
      uint8_t* base = reinterpret_cast<uint8_t*>(out.data());
      copyRun(base, previousAt, start, std::min(count, previousLength));
      if (length != 0 && count == length) base[start + previousLength] = base[previousAt];
      used += count;
      if (canStore()) table[nextCode] = Entry{start, length};
      previousAt = start;
      previousLength = length;
      within = used <= limit;
    }
    if (nextCode == changeCode && width < kMaxCodeWidth) setWidth(width + 1);
    if (nextCode < kTableSize) ++nextCode;
  }
  if (used > limit) {
    used = limit;
    LimitReached = true;
  }
  out.resize(used);
  return out;
}
