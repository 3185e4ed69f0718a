#pragma once
// A regular file's bytes mapped read-only into memory, so that a reader that
// looks at a few parts of a large file makes only those parts resident: read
// ahead is off unless the reader asks for it where it reads most of the
// bytes, and the file is flushed and its cached pages dropped on opening, so
// what is read comes from the disk. Only for files this process alone writes
// (a saved temporary file read back): a file that another process cuts short
// while it is mapped would fault on access.
#include <cstddef>
#include <string>
#include <string_view>

class TMappedFile {
 public:
  TMappedFile() = default;
  ~TMappedFile();
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;

  // False when the file cannot be opened or mapped or is no regular file; an
  // empty file maps as no bytes.
  bool Open(const std::string& path);
  std::string_view Bytes() const { return {static_cast<const char*>(address_), size_}; }
  // The bytes from `offset` on (at most `length`, within the file) are read
  // ahead of their use, in large reads, for a reader that goes through them
  // in order: without it each page would be a read of its own.
  void ReadAhead(size_t offset, size_t length) const;

 private:
  void* address_ = nullptr;
  size_t size_ = 0;
};
