#include "platform/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool ReadFileBounded(const std::string& path, size_t limit, std::string& content, bool& truncated) {
  content.clear();
  truncated = false;
  // Opened without waiting: opening a named pipe or a device would otherwise
  // block until some other process answers, before it is known to be no file.
  int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  // One byte more than the limit tells a file of exactly `limit` bytes from a
  // longer one. The buffer starts at the file's size and grows only when the
  // file grows while it is read.
  const size_t wanted = limit + 1;
  size_t size = static_cast<size_t>(info.st_size) + 1;
  content.resize(size < wanted ? size : wanted);
  size_t used = 0;
  for (;;) {
    if (used == content.size()) {
      if (content.size() == wanted) break;
      content.resize(content.size() * 2 < wanted ? content.size() * 2 : wanted);
    }
    ssize_t got = ::read(fd, content.data() + used, content.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<size_t>(got);
  }
  ::close(fd);
  truncated = used > limit;
  content.resize(truncated ? limit : used);
  return true;
}
