#pragma once
// TIFF files written entry by entry for the reader tests: either byte order,
// any tags and field types, strips placed before each directory, and raw
// chains of directories for hostile files.
#include <cstdint>
#include <string>
#include <vector>

namespace tiff_builder {

constexpr uint16_t tByte = 1, tShort = 3, tLong = 4, tRational = 5;

// One directory entry; RATIONAL values come as numerator, denominator pairs.
struct TEntry {
  uint16_t Tag = 0;
  uint16_t Type = tLong;
  std::vector<uint32_t> Values;
};

// One page: its entries and its strips. Unless the entries hold tag 273 or
// 279 themselves, StripOffsets and StripByteCounts (LONG) are added for the
// strips.
struct TPage {
  std::vector<TEntry> Entries;
  std::vector<std::string> Strips;
  uint16_t StripType = tLong;  // of the added offset and count arrays
};

class TTiffWriter {
 public:
  explicit TTiffWriter(bool bigEndian) : big_(bigEndian) {}

  void U16(std::string& out, uint32_t value) const {
    const char b[2] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
    out += big_ ? std::string{b[1], b[0]} : std::string{b[0], b[1]};
  }
  void U32(std::string& out, uint32_t value) const {
    if (big_) {
      U16(out, value >> 16);
      U16(out, value & 0xFFFF);
    } else {
      U16(out, value & 0xFFFF);
      U16(out, value >> 16);
    }
  }
  static size_t TypeSize(uint16_t type) {
    return type == tByte ? 1 : type == tShort ? 2 : type == tRational ? 8 : 4;
  }

  // The whole file, pages chained in order.
  std::string File(const std::vector<TPage>& pages) const {
    std::string out = big_ ? "MM" : "II";
    U16(out, 42);
    const size_t firstOffset = out.size();
    U32(out, 0);
    size_t link = firstOffset;
    for (const TPage& page : pages) {
      std::vector<TEntry> entries = page.Entries;
      bool hasOffsets = false;
      for (const TEntry& e : entries) hasOffsets = hasOffsets || e.Tag == 273 || e.Tag == 279;
      std::vector<uint32_t> offsets, counts;
      for (const std::string& strip : page.Strips) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        counts.push_back(static_cast<uint32_t>(strip.size()));
        out += strip;
      }
      if (!hasOffsets && !page.Strips.empty()) {
        entries.push_back({273, page.StripType, offsets});
        entries.push_back({279, page.StripType, counts});
      }
      // Values that do not fit in an entry go before the directory.
      std::vector<uint32_t> valueOffsets;
      for (const TEntry& e : entries) {
        const size_t count = e.Type == tRational ? e.Values.size() / 2 : e.Values.size();
        if (count * TypeSize(e.Type) <= 4) {
          valueOffsets.push_back(0);
          continue;
        }
        if (out.size() % 2 != 0) out += '\0';
        valueOffsets.push_back(static_cast<uint32_t>(out.size()));
        for (uint32_t v : e.Values) Value(out, e.Type == tRational ? tLong : e.Type, v);
      }
      if (out.size() % 2 != 0) out += '\0';
      Patch(out, link, static_cast<uint32_t>(out.size()));
      U16(out, static_cast<uint32_t>(entries.size()));
      for (size_t i = 0; i < entries.size(); ++i) {
        const TEntry& e = entries[i];
        U16(out, e.Tag);
        U16(out, e.Type);
        U32(out,
            static_cast<uint32_t>(e.Type == tRational ? e.Values.size() / 2 : e.Values.size()));
        if (valueOffsets[i] != 0) {
          U32(out, valueOffsets[i]);
          continue;
        }
        std::string inlineValue;
        for (uint32_t v : e.Values) Value(inlineValue, e.Type, v);
        inlineValue.resize(4, '\0');
        out += inlineValue;
      }
      link = out.size();
      U32(out, 0);
    }
    return out;
  }

  // Rewrites the 32-bit value at `offset`.
  void Patch(std::string& out, size_t offset, uint32_t value) const {
    std::string word;
    U32(word, value);
    out.replace(offset, 4, word);
  }

 private:
  void Value(std::string& out, uint16_t type, uint32_t value) const {
    if (type == tByte)
      out += static_cast<char>(value);
    else if (type == tShort)
      U16(out, value);
    else
      U32(out, value);
  }
  bool big_;
};

// The entries of a bilevel CCITT page of the given size; one value of 259.
inline std::vector<TEntry> CcittEntries(uint32_t width, uint32_t height, uint32_t compression,
                                        uint32_t photometric) {
  return {{256, tShort, {width}},       {257, tShort, {height}},
          {258, tShort, {1}},           {259, tShort, {compression}},
          {262, tShort, {photometric}}, {277, tShort, {1}},
          {278, tLong, {height}},       {282, tRational, {200, 1}},
          {283, tRational, {200, 1}},   {296, tShort, {2}}};
}

}  // namespace tiff_builder
