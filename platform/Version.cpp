#include "platform/Version.h"

#include "platform/FileBytes.h"

namespace {

constexpr size_t kMaxScannedBytes = 64u << 20;
constexpr size_t kMaxRecordLength = 64;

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
  std::string content;
  bool truncated = false;
  if (!ReadFileBounded(path, kMaxScannedBytes, content, truncated)) return false;
  const std::string head = kMarkerHead, tail = kMarkerTail, marker = head + tail;
  bool found = false;
  for (size_t at = content.find(marker); at != std::string::npos;
       at = content.find(marker, at + 1)) {
    found = true;
    uint32_t parts[4];
    if (parseNumbers(content.substr(at + marker.size(), kMaxRecordLength), parts)) {
      record.HasFixedBlock = true;
      record.VersionMS = parts[0] << 16 | parts[1];
      record.VersionLS = parts[2] << 16 | parts[3];
      return true;
    }
  }
  if (!found) return false;
  record = TFileVersionRecord{};
  return true;
}
