#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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
      // Readers jump from part to part: read ahead nothing, so that the pages
      // next to a part read are neither read nor mapped in with it.
      ::madvise(address, static_cast<size_t>(info.st_size), MADV_RANDOM);
      address_ = address;
      size_ = static_cast<size_t>(info.st_size);
    }
  }
  ::close(fd);
  return opened;
}

void TMappedFile::ReadAhead(size_t offset, size_t length) const {
  if (address_ == nullptr || offset >= size_) return;
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t start = offset / page * page;
  const size_t end = offset + std::min(length, size_ - offset);
  ::madvise(static_cast<char*>(address_) + start, end - start, MADV_NORMAL);
}
