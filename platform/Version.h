#pragma once
// The version record embedded in an executable at build time.
#include <cstdint>
#include <string>

struct TFileVersionRecord {
  bool HasFixedBlock = false;  // false: the record exists but holds no numbers
  uint32_t VersionMS = 0;      // major << 16 | minor
  uint32_t VersionLS = 0;      // release << 16 | build
};

// Reads the record from the file; false when the file has none or cannot be read.
bool ReadVersionRecord(const std::string& path, TFileVersionRecord& record);
