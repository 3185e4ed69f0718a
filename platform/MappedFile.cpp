#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

TMappedFile::~TMappedFile() {
  if (address_ != nullptr) ::munmap(address_, size_);
}

bool TMappedFile::Open(const std::string& path) {
  if (address_ != nullptr) return false;
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a named pipe must not block
  if (fd < 0) return false;
  struct stat info {};
  bool opened = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0;
  if (opened && info.st_size > 0) {
    // The file is flushed and its cached pages dropped, so the bytes looked
    // at come from the disk and the pages around them are not mapped in with
    // them (only clean pages can be dropped).
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    void* address =
        ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    opened = address != MAP_FAILED;
    if (opened) {
      // The kernel's usual read-ahead stays on: a reader of a file's
      // cross-reference table and of every object's first bytes goes through
      // most of it in order, and without read-ahead each page of it would be
      // a read of its own from the disk.
      address_ = address;
      size_ = static_cast<size_t>(info.st_size);
    }
  }
  ::close(fd);
  return opened;
}
