#include "platform/ExclusiveFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace {

// A name that is taken again each time it is made (another run's clean-up
// removing it before it could be held) is given up after this many tries.
constexpr int kCreateAttempts = 8;
// Another run holds a new file only for as long as it takes to look at it or
// to remove it; a hold kept longer is not another run's.
constexpr std::chrono::milliseconds kHoldWait{2000};
constexpr std::chrono::milliseconds kHoldPoll{1};

TFileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
          static_cast<int64_t>(info.st_size), static_cast<int64_t>(info.st_ctim.tv_sec),
          static_cast<int64_t>(info.st_ctim.tv_nsec)};
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens what the path names for looking at it, never blocking (a named pipe
// opens at once) and never through a link.
int OpenToLook(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

bool TryHold(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// Waits, bounded, for a flock that another run keeps for a moment.
bool HoldWithin(int fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (TryHold(fd)) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kHoldPoll);
  }
}

// Removes the path when it still names the file that `heldFd` holds (its
// flock taken): a run that honours holds cannot put another file there
// meanwhile, so nothing but that file is removed.
bool UnlinkHeld(const std::string& path, int heldFd) {
  struct stat held;
  struct stat named;
  if (::fstat(heldFd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  if (!SameFile(held, named)) return false;
  return ::unlink(path.c_str()) == 0;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(std::exchange(fd, -1));
}

}  // namespace

TExclusiveFile::~TExclusiveFile() { CloseAll(); }

void TExclusiveFile::CloseAll() {
  CloseFd(writeFd_);
  CloseFd(holdFd_);
}

void TExclusiveFile::Release() { CloseAll(); }

int TExclusiveFile::TakeWriteFd() { return std::exchange(writeFd_, -1); }

bool TExclusiveFile::Remove() {
  if (holdFd_ < 0) return false;
  const bool removed = UnlinkHeld(path_, holdFd_);
  CloseAll();
  return removed;
}

TExclusiveFile::TResult TExclusiveFile::Create(const std::string& path) {
  CloseAll();
  path_ = path;
  error_ = 0;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    int writeFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (writeFd < 0) {
      if (errno == EEXIST) return TResult::Exists;
      error_ = errno;
      return TResult::Failed;
    }
    struct stat made;
    if (::fstat(writeFd, &made) != 0) {
      error_ = errno;
      CloseFd(writeFd);
      return TResult::Failed;
    }
    int holdFd = OpenToLook(path);
    if (holdFd < 0) {
      const int error = errno;
      // Gone already: another run's clean-up removed it. Make it again.
      if (error == ENOENT || error == ELOOP) {
        CloseFd(writeFd);
        continue;
      }
      // Out of descriptors, say: the empty file goes again, held through the
      // descriptor that made it, so that nothing else is removed.
      if (TryHold(writeFd)) UnlinkHeld(path, writeFd);
      CloseFd(writeFd);
      error_ = error;
      return TResult::Failed;
    }
    struct stat opened;
    struct stat named;
    const bool held = ::fstat(holdFd, &opened) == 0 && SameFile(opened, made) &&
                      HoldWithin(holdFd, kHoldWait) && ::lstat(path.c_str(), &named) == 0 &&
                      SameFile(named, made);
    if (held) {
      holdFd_ = holdFd;
      writeFd_ = writeFd;
      return TResult::Made;
    }
    // Removed (and perhaps made again by another run) before it could be
    // held, or held by something that is no run: this name is tried again.
    CloseFd(holdFd);
    CloseFd(writeFd);
  }
  return TResult::Exists;
}

bool UnheldFileAt(const std::string& path, TFileIdentity& identity) {
  struct stat named;
  if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
  int fd = OpenToLook(path);
  if (fd < 0) return false;
  struct stat info;
  const bool unheld = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && TryHold(fd);
  if (unheld) identity = IdentityOf(info);
  CloseFd(fd);  // which also gives the flock up
  return unheld;
}

bool RemoveUnheldFile(const std::string& path, const TFileIdentity* expected) {
  struct stat named;
  if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
  int fd = OpenToLook(path);
  if (fd < 0) return false;
  struct stat info;
  bool removed = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                 (expected == nullptr || IdentityOf(info) == *expected) && TryHold(fd);
  if (removed) removed = UnlinkHeld(path, fd);
  CloseFd(fd);
  return removed;
}

bool RaiseOpenFileLimit(uint64_t count) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < count) {
    const rlim_t wanted = static_cast<rlim_t>(count);
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return false;
    limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= count;
}
