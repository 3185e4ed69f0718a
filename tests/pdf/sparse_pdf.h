#pragma once
// PDF files of several gigabytes that cost next to nothing: the parts a test
// writes stand at their positions, and what lies between them is a hole of
// the file system (zeros that take no disk). Saving such a file is cheap too:
// TSparseOutput writes a saved document the same way, TDiscard only counts
// its bytes, and ReadAt reads a few bytes at a position.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/Streams.h"

class TSparsePdf {
 public:
  TSparsePdf() { Add("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n"); }

  TSparsePdf& Add(const std::string& bytes) {
    parts_.emplace_back(size_, bytes);
    size_ += static_cast<int64_t>(bytes.size());
    return *this;
  }
  // `count` zero bytes that the file system keeps as a hole.
  TSparsePdf& Skip(int64_t count) {
    size_ += count;
    return *this;
  }
  TSparsePdf& SkipTo(int64_t position) { return Skip(std::max<int64_t>(0, position - size_)); }
  TSparsePdf& Mark(const std::string& name) {
    marks_[name] = size_;
    return *this;
  }
  int64_t At(const std::string& name) const { return marks_.at(name); }
  int64_t Size() const { return size_; }

  // "n 0 obj", the body and "endobj", marked as "n".
  TSparsePdf& Object(int32_t number, const std::string& body) {
    Mark(std::to_string(number));
    return Add(std::to_string(number) + " 0 obj\n" + body + "\nendobj\n");
  }
  // A stream object whose `length` data bytes are a hole.
  TSparsePdf& ZeroStream(int32_t number, const std::string& dictionaryKeys, int64_t length) {
    Mark(std::to_string(number));
    Add(std::to_string(number) + " 0 obj\n<< " + dictionaryKeys + " /Length " +
        std::to_string(length) + " >>\nstream\n");
    Skip(length);
    return Add("\nendstream\nendobj\n");
  }
  // A classic table of one subsection from `first`, an entry for each of
  // `numbers` (in use at the number's mark; free without one), and its
  // trailer, marked as `mark`.
  TSparsePdf& Table(int32_t first, const std::vector<int32_t>& numbers, const std::string& trailer,
                    const std::string& mark = "xref") {
    Mark(mark);
    std::string text =
        "xref\n" + std::to_string(first) + " " + std::to_string(numbers.size()) + "\n";
    for (int32_t number : numbers) text += TableEntry(number);
    return Add(text + "trailer\n<< " + trailer + " >>\n");
  }
  std::string TableEntry(int32_t number) const {
    char line[32];
    const auto mark = marks_.find(std::to_string(number));
    if (number == 0 || mark == marks_.end())
      std::snprintf(line, sizeof line, "%010d %05d f \n", 0, number == 0 ? 65535 : 0);
    else
      std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(mark->second));
    return line;
  }
  // An uncompressed cross-reference stream object `number` with fields of
  // `width` bytes for the offsets: one row for each number from `first` in
  // `numbers` (type 1 at the number's mark, type 0 for none), marked as
  // "xrefstm". Its own row may be among them.
  TSparsePdf& XRefStream(int32_t number, int32_t first, const std::vector<int32_t>& numbers,
                         int width, const std::string& keys) {
    Mark(std::to_string(number));
    Mark("xrefstm");
    std::string rows;
    for (int32_t n : numbers) {
      const auto mark = marks_.find(std::to_string(n));
      const bool used = n != 0 && mark != marks_.end();
      const int64_t offset = used ? mark->second : 0;
      rows += static_cast<char>(used ? 1 : 0);
      for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        rows += static_cast<char>((static_cast<uint64_t>(offset) >> shift) & 0xFF);
      rows += '\0';  // generation
    }
    return Add(std::to_string(number) + " 0 obj\n<< /Type /XRef /W [1 " + std::to_string(width) +
               " 1] /Index [" + std::to_string(first) + " " + std::to_string(numbers.size()) +
               "] " + keys + " /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
               "\nendstream\nendobj\n");
  }
  TSparsePdf& StartXRef(const std::string& section) {
    return Add("startxref\n" + std::to_string(At(section)) + "\n%%EOF\n");
  }

  bool Write(const std::string& path) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool written = ::ftruncate(fd, static_cast<off_t>(size_)) == 0;
    for (const auto& [position, bytes] : parts_) {
      written = written && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(position)) ==
                               static_cast<ssize_t>(bytes.size());
    }
    return ::close(fd) == 0 && written;
  }

 private:
  std::vector<std::pair<int64_t, std::string>> parts_;
  std::map<std::string, int64_t> marks_;
  int64_t size_ = 0;
};

// The text page 1 of SparseOnePageDocument writes.
inline constexpr const char* kSparsePageText = "Past the gigabytes";

// The objects of a one-page document after a grey image of 65536 x `rows`
// zero pixels (object 5), so that every other object lies beyond the image's
// data: the content (4) writes kSparsePageText in Helvetica (6, left out
// without `withFont`) and draws the image; page 3, page tree 2, catalog 1.
inline void SparseOnePageDocument(TSparsePdf& pdf, int64_t rows, bool withFont = true) {
  pdf.ZeroStream(5,
                 "/Type /XObject /Subtype /Image /Width 65536 /Height " + std::to_string(rows) +
                     " /ColorSpace /DeviceGray /BitsPerComponent 8",
                 65536 * rows);
  const std::string content = "BT /F1 24 Tf 72 700 Td (" + std::string(kSparsePageText) +
                              ") Tj ET q 100 0 0 100 72 500 cm /Im1 Do Q";
  pdf.Object(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                    "\nendstream");
  if (withFont) pdf.Object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.Object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources "
             "<< /Font << /F1 6 0 R >> /XObject << /Im1 5 0 R >> >> >>");
  pdf.Object(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
  pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
}

// A stream into a new file that leaves a hole where it is given only zeros,
// so that saving a sparse document makes a sparse file again.
class TSparseOutput : public TStream {
 public:
  explicit TSparseOutput(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  ~TSparseOutput() override { Close(); }
  TSparseOutput(const TSparseOutput&) = delete;
  TSparseOutput& operator=(const TSparseOutput&) = delete;

  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    if (fd_ < 0 || count <= 0) return 0;
    const char* bytes = static_cast<const char*>(buffer);
    static const char zeros[4096] = {};
    bool zero = true;
    for (int64_t at = 0; zero && at < count; at += sizeof zeros)
      zero = std::memcmp(bytes + at, zeros,
                         static_cast<size_t>(std::min<int64_t>(sizeof zeros, count - at))) == 0;
    if (!zero && ::pwrite(fd_, bytes, static_cast<size_t>(count), static_cast<off_t>(position_)) !=
                     static_cast<ssize_t>(count))
      return 0;
    position_ += count;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    return offset == 0 && origin != TSeekOrigin::Beginning ? position_ : -1;
  }
  void SetSize(int64_t) override {}
  // Gives the file its whole length, the hole at its end included.
  bool Close() {
    if (fd_ < 0) return true;
    const bool sized = ::ftruncate(fd_, static_cast<off_t>(position_)) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return sized && closed;
  }

 private:
  int fd_;
  int64_t position_ = 0;
};

// Counts what is written and keeps nothing.
class TDiscard : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    position_ += count;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    return offset == 0 && origin != TSeekOrigin::Beginning ? position_ : -1;
  }
  void SetSize(int64_t) override {}

 private:
  int64_t position_ = 0;
};

// `count` bytes of the file at `offset` (fewer at its end).
inline std::string ReadAt(const std::string& path, int64_t offset, size_t count) {
  std::string bytes(count, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t got = fd < 0 ? -1 : ::pread(fd, bytes.data(), count, static_cast<off_t>(offset));
  if (fd >= 0) ::close(fd);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}
