#include "platform/ExclusiveFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "platform/Files.h"

namespace {

std::atomic<bool> unnamedFiles{true};

// Hidden names that are taken already are tried again this often.
constexpr int kHiddenNameAttempts = 16;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens what the path names for looking at it, never blocking (a named pipe
// opens at once) and never through a link.
int OpenToLook(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

bool TryHold(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// A run's hold is exclusive and lasts; a run that only looks at a file
// takes a shared flock for a moment, so that lookers never get in each
// other's way, and one that removes a file needs the exclusive flock only
// past those moments.
constexpr std::chrono::milliseconds kLookWait{500};
constexpr std::chrono::milliseconds kLookPoll{1};

bool TryLook(int fd) { return ::flock(fd, LOCK_SH | LOCK_NB) == 0; }

// The exclusive flock of a file that nobody holds (its shared flock had),
// waiting out other runs that look at it; false (errno EWOULDBLOCK) when
// that takes longer than a look does.
bool HoldPastLooks(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kLookWait;
  for (;;) {
    if (TryHold(fd)) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = EWOULDBLOCK;
      return false;
    }
    std::this_thread::sleep_for(kLookPoll);
  }
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(std::exchange(fd, -1));
}

// The path through which the process reaches the file of a descriptor, also
// one without a name.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string FolderOf(const std::string& path) {
  const std::string folder = ExtractFilePath(path);
  return folder.empty() ? "." : folder;
}

// Whether the path still names the file that `fd` has open.
bool NamesFileOf(const std::string& path, int fd) {
  struct stat open;
  struct stat named;
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && SameFile(open, named);
}

// Removes the path when it still names the file that `heldFd` holds (its
// flock taken): a run that honours holds cannot put another file there
// meanwhile, so nothing but that file is removed.
bool UnlinkHeld(const std::string& path, int heldFd) {
  return NamesFileOf(path, heldFd) && ::unlink(path.c_str()) == 0;
}

// Gives the file at `from` the name `to` in one step that fails (EEXIST)
// when anything has that name; 0 on success, else the system's reason.
int MoveWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system that cannot rename without replacing (NFS) still makes a
  // second link only where the name is free.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

TFileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
          static_cast<int64_t>(info.st_size), static_cast<int64_t>(info.st_ctim.tv_sec),
          static_cast<int64_t>(info.st_ctim.tv_nsec)};
}

// Opens the regular file at the path when nobody holds it, with a shared
// flock on it (to look) or the exclusive one (to remove it), and returns its
// descriptor, `found` saying Unheld; -1 otherwise, `found` saying what is
// there.
int OpenUnheldFile(const std::string& path, bool toRemove, TFoundFile& found) {
  using TKind = TFoundFile::TKind;
  found = {};
  const auto failedWith = [&found](int error) {
    found.Kind = error == ENOENT ? TKind::Nothing : TKind::Refused;
    found.Error = found.Kind == TKind::Refused ? error : 0;
    return -1;
  };
  const auto notRegular = [&found](const struct stat& info) {
    found.Kind = TKind::NotRegular;
    found.FileType = static_cast<uint32_t>(info.st_mode & S_IFMT);
    return -1;
  };
  struct stat named;
  if (::lstat(path.c_str(), &named) != 0) return failedWith(errno);
  if (!S_ISREG(named.st_mode)) return notRegular(named);
  int fd = OpenToLook(path);
  // A link put there since is no longer what was looked at.
  if (fd < 0) return failedWith(errno == ELOOP ? ENOENT : errno);
  struct stat info;
  int result = -1;
  if (::fstat(fd, &info) != 0) {
    result = failedWith(errno);
  } else if (!S_ISREG(info.st_mode)) {
    result = notRegular(info);
  } else if (!TryLook(fd) || (toRemove && !HoldPastLooks(fd))) {
    if (errno == EWOULDBLOCK) {
      found.Kind = TKind::Held;
    } else {
      result = failedWith(errno);
    }
  } else {
    found.Kind = TKind::Unheld;
    found.Identity = IdentityOf(info);
    return fd;
  }
  CloseFd(fd);
  return result;
}

}  // namespace

TExclusiveFile::~TExclusiveFile() { CloseAll(); }

void TExclusiveFile::UseUnnamedFiles(bool use) { unnamedFiles = use; }

void TExclusiveFile::CloseAll() {
  // A file that never got its name goes: a hidden name is this object's
  // alone, so what it leads to is the file made under it.
  if (!named_ && !hidden_.empty() && holdFd_ >= 0 && NamesFileOf(hidden_, holdFd_)) {
    ::unlink(hidden_.c_str());
  }
  hidden_.clear();
  named_ = false;
  CloseFd(writeFd_);
  CloseFd(holdFd_);
}

void TExclusiveFile::Release() { CloseAll(); }

int TExclusiveFile::TakeWriteFd() { return std::exchange(writeFd_, -1); }

bool TExclusiveFile::Remove() {
  const bool removed = named_ && UnlinkHeld(path_, holdFd_);
  CloseAll();
  return removed;
}

bool TExclusiveFile::MoveTo(const std::string& newPath) {
  error_ = 0;
  if (!named_) {
    error_ = EBADF;
    return false;
  }
  if (!NamesFileOf(path_, holdFd_)) {
    error_ = ENOENT;
    return false;
  }
  error_ = MoveWithoutReplacing(path_, newPath);
  if (error_ != 0) return false;
  path_ = newPath;
  return true;
}

TExclusiveFile::TResult TExclusiveFile::Create(const std::string& path) {
  if (!Prepare(path)) return TResult::Failed;
  const TResult result = Publish(path);
  if (result != TResult::Made) {
    const int error = error_;
    CloseAll();
    error_ = error;
  }
  return result;
}

bool TExclusiveFile::Prepare(const std::string& path) {
  CloseAll();
  path_ = path;
  error_ = 0;
  if (unnamedFiles) {
    const TPrepared prepared = PrepareUnnamed();
    if (prepared != TPrepared::NotHere) return prepared == TPrepared::Done;
  }
  return PrepareUnderHiddenName();
}

TExclusiveFile::TPrepared TExclusiveFile::PrepareUnnamed() {
  int writeFd = ::open(FolderOf(path_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (writeFd < 0) {
    // Not on this file system; a kernel without O_TMPFILE opens the folder.
    if (errno == EOPNOTSUPP || errno == EISDIR) return TPrepared::NotHere;
    error_ = errno;
    return TPrepared::Failed;
  }
  int holdFd = ::open(DescriptorPath(writeFd).c_str(), O_RDONLY | O_CLOEXEC);
  if (holdFd < 0) {
    const int error = errno;
    CloseFd(writeFd);
    // Without /proc the file cannot be linked either.
    if (error == ENOENT) return TPrepared::NotHere;
    error_ = error;
    return TPrepared::Failed;
  }
  // Nobody else can reach a file without a name: the flock is granted unless
  // the file system has none.
  if (!TryHold(holdFd)) {
    error_ = errno;
    CloseFd(holdFd);
    CloseFd(writeFd);
    return TPrepared::Failed;
  }
  holdFd_ = holdFd;
  writeFd_ = writeFd;
  return TPrepared::Done;
}

bool TExclusiveFile::PrepareUnderHiddenName() {
  for (int attempt = 0; attempt < kHiddenNameAttempts; ++attempt) {
    const std::string hidden = TempNameBeside(path_);
    int writeFd = ::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (writeFd < 0) {
      if (errno == EEXIST) continue;
      error_ = errno;
      return false;
    }
    int holdFd = OpenToLook(hidden);
    int failure = 0;
    if (holdFd < 0) {
      failure = errno;
    } else if (!NamesFileOf(hidden, writeFd) || !NamesFileOf(hidden, holdFd)) {
      failure = ENOENT;  // the hidden file was taken away meanwhile
    } else if (!TryHold(holdFd)) {
      failure = errno;
    } else {
      holdFd_ = holdFd;
      writeFd_ = writeFd;
      hidden_ = hidden;
      return true;
    }
    if (NamesFileOf(hidden, writeFd)) ::unlink(hidden.c_str());
    CloseFd(holdFd);
    CloseFd(writeFd);
    error_ = failure;
    return false;
  }
  error_ = EEXIST;
  return false;
}

TExclusiveFile::TResult TExclusiveFile::Publish(const std::string& path) {
  error_ = 0;
  if (holdFd_ < 0 || named_) {
    error_ = EBADF;
    return TResult::Failed;
  }
  int failure = 0;
  if (hidden_.empty()) {
    // Linked through the hold, which stays open once the writer has closed
    // its descriptor; a link never replaces nor follows what has the name.
    if (::linkat(AT_FDCWD, DescriptorPath(holdFd_).c_str(), AT_FDCWD, path.c_str(),
                 AT_SYMLINK_FOLLOW) != 0) {
      failure = errno;
    }
  } else {
    failure = NamesFileOf(hidden_, holdFd_) ? MoveWithoutReplacing(hidden_, path) : ENOENT;
  }
  if (failure == EEXIST) return TResult::Exists;
  if (failure != 0) {
    error_ = failure;
    return TResult::Failed;
  }
  path_ = path;
  hidden_.clear();
  named_ = true;
  return TResult::Made;
}

TFoundFile LookAtName(const std::string& path) {
  TFoundFile found;
  int fd = OpenUnheldFile(path, false, found);
  CloseFd(fd);  // which also gives the flock up
  return found;
}

TFoundFile RemoveUnheldFile(const std::string& path, const TFileIdentity* expected) {
  TFoundFile found;
  int fd = OpenUnheldFile(path, true, found);
  if (fd < 0) return found;
  if (expected != nullptr && found.Identity != *expected) {
    // Another file, or the file written since: left alone.
  } else if (!NamesFileOf(path, fd)) {
    found = {};
  } else if (::unlink(path.c_str()) != 0) {
    found = {TFoundFile::TKind::Refused, 0, errno, {}};
  } else {
    found.Kind = TFoundFile::TKind::Removed;
  }
  CloseFd(fd);
  return found;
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
