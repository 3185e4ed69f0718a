#pragma once
// A regular file's bytes mapped read-only into memory, so that a reader that
// looks at a few parts of a large file makes only those parts resident.
//
// Another program may cut the file short while it is mapped; touching a page
// past the new end would then end the process (SIGBUS). Every mapping is
// guarded against that: from the first such touch on, the rest of the mapping
// reads as zeros and the mapping is no longer intact. So a reader takes what
// it read as the file's bytes only when Intact() holds after it has read them;
// Intact() also fails once the file's size, modification time or change time
// differs from what they were at opening (another program wrote it
// meanwhile; the change time tells it also when that program set the
// modification time back, as `rsync --inplace -t` or `touch -d` do, and it
// moves as well when the file is renamed, linked or given another mode or
// owner). Large parts
// are copied with CopyRange, which reads the file itself and makes nothing
// resident.
//
// With TMapReading::FromDisk the file is flushed and its cached pages dropped
// on opening and read ahead is off, so what is read comes from the disk and
// the pages next to a part read are neither read nor mapped in with it, unless
// the reader asks for read-ahead where it reads most of the bytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Files.h"

// How the pages of a mapping are read.
enum class TMapReading {
  // As cached, with the system's read-ahead: a document opened to be changed.
  Cached,
  // From the disk, each page alone: a file this process has just written and
  // reads back to see what the disk holds. It is flushed and its cached pages
  // dropped on opening, and read-ahead is off, so that the pages around a
  // part looked at are not read in with it.
  FromDisk,
};

class TMappedFile {
 public:
  TMappedFile() = default;
  ~TMappedFile();
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;

  // False when the file cannot be opened or mapped or is no regular file, or
  // when too many mappings are open at once to guard another one; an empty
  // file maps as no bytes.
  bool Open(const std::string& path, TMapReading reading = TMapReading::FromDisk);
  std::string_view Bytes() const { return {static_cast<const char*>(address_), size_}; }
  // Whether every byte read from the mapping so far was the file's, and the
  // file is still the size and age it was at opening.
  bool Intact() const;
  // The file as it was at opening: which one it is, its size and times.
  const TFileStamp& Opened() const { return opened_; }
  // For a process that has just renamed or removed the file itself (saved
  // a new version over it): the change time that gave the file is taken as
  // the one it was read with, so that Intact() still tells a write by
  // another program from then on.
  void AcceptOwnChange();
  // The path it was opened by, as given.
  const std::string& Path() const { return path_; }
  // Gives the `count` bytes from `offset` to `take` in blocks read from the
  // file (not through the mapping). Raises EReadError when they are not all
  // within Bytes() or the file no longer holds them.
  void CopyRange(int64_t offset, int64_t count,
                 const std::function<void(const char* bytes, size_t count)>& take) const;
  // The bytes from `offset` on (at most `length`, within the file) are read
  // ahead of their use, in large reads, for a reader that goes through them
  // in order: without it each page would be a read of its own.
  void ReadAhead(size_t offset, size_t length) const;

 private:
  void Close();

  void* address_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;
  int guard_ = -1;  // the slot of the mapping's guard, -1 for none
  TFileStamp opened_;
  std::string path_;
};
