#pragma once
// Helpers of the image-model tests: packed bitmaps built byte by byte, BMP files
// made by ImageMagick, and ImageMagick's own reading of a file to compare with.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/GlobalMemory.h"
#include "platform/Graphic.h"

namespace image_test {

using Bytes = std::vector<uint8_t>;

inline void PutU16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
inline void PutU32(Bytes& out, uint32_t value) {
  PutU16(out, value & 0xFFFF);
  PutU16(out, value >> 16);
}

// A packed bitmap: 40-byte header, then `table` (colours or masks), then pixels.
struct TPackedBitmapFields {
  int32_t Width = 1;
  int32_t Height = 1;
  uint16_t BitCount = 24;
  uint32_t Compression = 0;
  uint32_t SizeImage = 0;
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;
  uint32_t ClrUsed = 0;
  Bytes Table;
  Bytes Pixels;
};

inline Bytes PackedBitmap(const TPackedBitmapFields& fields) {
  Bytes out;
  PutU32(out, 40);
  PutU32(out, static_cast<uint32_t>(fields.Width));
  PutU32(out, static_cast<uint32_t>(fields.Height));
  PutU16(out, 1);
  PutU16(out, fields.BitCount);
  PutU32(out, fields.Compression);
  PutU32(out, fields.SizeImage);
  PutU32(out, static_cast<uint32_t>(fields.XPelsPerMeter));
  PutU32(out, static_cast<uint32_t>(fields.YPelsPerMeter));
  PutU32(out, fields.ClrUsed);
  PutU32(out, 0);
  out.insert(out.end(), fields.Table.begin(), fields.Table.end());
  out.insert(out.end(), fields.Pixels.begin(), fields.Pixels.end());
  return out;
}

inline TPackedBitmapFields Dib(int32_t width, int32_t height, uint16_t bits, Bytes table,
                               Bytes pixels, uint32_t compression = 0, uint32_t clrUsed = 0) {
  TPackedBitmapFields fields;
  fields.Width = width;
  fields.Height = height;
  fields.BitCount = bits;
  fields.Compression = compression;
  fields.ClrUsed = clrUsed;
  fields.Table = std::move(table);
  fields.Pixels = std::move(pixels);
  if (compression != 0) fields.SizeImage = static_cast<uint32_t>(fields.Pixels.size());
  return fields;
}

// A movable global block holding the bytes; freed by the guard.
class TGlobalBlock {
 public:
  explicit TGlobalBlock(const Bytes& bytes) : handle_(GlobalAlloc(GMEM_MOVEABLE, bytes.size())) {
    void* data = GlobalLock(handle_);
    std::memcpy(data, bytes.data(), bytes.size());
    GlobalUnlock(handle_);
  }
  ~TGlobalBlock() { GlobalFree(handle_); }
  TGlobalBlock(const TGlobalBlock&) = delete;
  TGlobalBlock& operator=(const TGlobalBlock&) = delete;
  HGLOBAL Handle() const { return handle_; }

 private:
  HGLOBAL handle_;
};

inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder under the temporary path, removed by the guard.
class TTempDir {
 public:
  TTempDir() {
    char pattern[] = "/tmp/mervane-image-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TTempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline bool RunTool(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// ImageMagick's reading of an image file: rows top-down, red, green, blue.
inline Bytes ImageMagickRgb(const std::string& path, const std::string& folder) {
  const std::string raw = folder + "/reading.rgb";
  if (!RunTool("convert '" + path + "' -depth 8 rgb:'" + raw + "'")) return {};
  return ReadFileBytes(raw);
}

// The peak resident memory, in MiB, of a child process that runs `work` and
// ends with its result (true: exit status 0); -1 when the child did not end
// normally. What the test process held before comes along in the child, so
// callers compare with a child that does nothing.
inline long PeakMegabytesOf(const std::function<bool()>& work, bool* succeeded = nullptr) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) return -1;
  if (succeeded != nullptr) *succeeded = WEXITSTATUS(status) == 0;
  return usage.ru_maxrss / 1024;
}

// The name of a parameterised case: its Name field.
template <class T>
std::string CaseName(const testing::TestParamInfo<T>& param) {
  return param.param.Name;
}

}  // namespace image_test
