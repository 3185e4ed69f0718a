#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/Files.h"

namespace {

constexpr std::chrono::milliseconds kPollInterval{50};

}  // namespace

TFileLock::~TFileLock() { Release(); }

std::string TFileLock::LockFileOf(const std::string& path) {
  const std::string target = FinalTarget(path);
  if (target.empty()) return {};
  return ExtractFilePath(target) + "." + ExtractFileName(target) + ".lock";
}

bool TFileLock::Acquire(const std::string& path, std::chrono::milliseconds wait) {
  Release();
  timedOut_ = false;
  error_.clear();
  const std::string lockFile = LockFileOf(path);
  if (lockFile.empty()) {
    error_ = std::strerror(ELOOP);
    return false;
  }
  // Read access is all flock needs, so a lock file that another user left
  // behind still serves. A link planted in its place is not followed, and a
  // named pipe there opens at once instead of waiting for a writer: only a
  // regular file serves as the lock.
  const std::string notRegular = "its lock file " + lockFile + " is not a regular file";
  const int fd =
      ::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    struct stat named;
    const bool other = ::lstat(lockFile.c_str(), &named) == 0 && !S_ISREG(named.st_mode);
    error_ = other ? notRegular
                   : "its lock file " + lockFile + " cannot be opened: " + std::strerror(error);
    return false;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error_ = notRegular;
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error_ = "its lock file " + lockFile + " cannot be locked: " + std::strerror(errno);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut_ = true;
      error_ = "another program kept it locked for " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
               " s (" + lockFile + ")";
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  ::close(fd);
  return false;
}

void TFileLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);  // closing the last descriptor of the open file ends its flock
  fd_ = -1;
}
