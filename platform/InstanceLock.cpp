#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Files.h"

namespace {

// The lock file of a name: in the user's runtime folder when there is one,
// else in the shared temporary folder. Only plain characters of the name make
// it into the file name, so a name cannot point elsewhere.
std::string lockPath(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime != nullptr && *runtime != '\0' && DirectoryExists(runtime)
                           ? std::string(runtime)
                           : std::string("/tmp");
  return IncludeTrailingPathDelimiter(folder) + "mervane-" + PlainFileName(name) + ".lock";
}

}  // namespace

TNamedLock::TNamedLock(std::string name) : name_(std::move(name)) {}

TNamedLock::~TNamedLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool TNamedLock::Acquire() {
  if (fd_ >= 0) return true;
  std::string path = lockPath(name_);
  // A file that another user made can still be locked through a read-only
  // descriptor; a link planted under the name is not followed.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // Without a lock file there is no way to tell; like a failed creation of the
  // named object, that counts as nobody else running.
  if (fd < 0) return true;
  int result;
  while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}
