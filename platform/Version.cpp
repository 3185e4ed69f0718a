#include "platform/Version.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr size_t kMaxScannedBytes = 64u << 20;
constexpr size_t kMaxRecordLength = 64;
constexpr size_t kBlockBytes = 1u << 20;

// The marker is split in two so that this library does not carry a
// record of its own by containing the marker text.
constexpr char kMarkerHead[] = "MERVANE-VERSION-";
constexpr char kMarkerTail[] = "RECORD:";

// "a.b.c.d;" with four numbers of 0 to 65535.
bool parseNumbers(const std::string& text, uint32_t (&parts)[4]) {
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    size_t start = i;
    uint32_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 5)
      value = value * 10 + static_cast<uint32_t>(text[i++] - '0');
    if (i == start || value > 0xFFFF) return false;
    if (i >= text.size() || text[i] != (part < 3 ? '.' : ';')) return false;
    ++i;
    parts[part] = value;
  }
  return true;
}

}  // namespace

bool ReadVersionRecord(const std::string& path, TFileVersionRecord& record) {
  // Read a block at a time rather than whole: the record sits early in an
  // executable, which can be tens of megabytes with its debugging data, and
  // every run of the tool reads it.
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (file == nullptr) return false;
  const std::string marker = std::string(kMarkerHead) + kMarkerTail;
  // What a record starting near the end of the window may still need.
  const size_t keep = marker.size() + kMaxRecordLength;
  std::vector<char> block(kBlockBytes);
  std::string window;
  size_t scanned = 0;
  bool found = false;
  bool atEnd = false;
  while (!atEnd) {
    const size_t wanted = std::min(block.size(), kMaxScannedBytes - scanned);
    const size_t got = wanted > 0 ? std::fread(block.data(), 1, wanted, file.get()) : 0;
    if (std::ferror(file.get())) return false;
    scanned += got;
    window.append(block.data(), got);
    atEnd = got < wanted || wanted == 0;
    // Markers before `limit` have all their record's bytes in the window.
    const size_t limit = atEnd ? window.size() : window.size() - std::min(window.size(), keep);
    for (size_t at = window.find(marker); at != std::string::npos && at < limit;
         at = window.find(marker, at + 1)) {
      found = true;
      uint32_t parts[4];
      if (parseNumbers(window.substr(at + marker.size(), kMaxRecordLength), parts)) {
        record.HasFixedBlock = true;
        record.VersionMS = parts[0] << 16 | parts[1];
        record.VersionLS = parts[2] << 16 | parts[3];
        return true;
      }
    }
    window.erase(0, limit);
  }
  if (!found) return false;
  record = TFileVersionRecord{};
  return true;
}
