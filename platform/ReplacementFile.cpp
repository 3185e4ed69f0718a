#include "platform/ReplacementFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Files.h"

namespace {

// Random names that are taken already are tried again this often.
constexpr int kNameAttempts = 16;

}  // namespace

TReplacementFile::TReplacementFile(std::string target) : target_(std::move(target)) {}

TReplacementFile::~TReplacementFile() { Discard(); }

void TReplacementFile::Fail(int error) { error_ = std::strerror(error); }

bool TReplacementFile::Open() {
  Discard();
  error_.clear();
  final_ = FinalTarget(target_);
  if (final_.empty()) {
    Fail(ELOOP);
    return false;
  }
  struct stat existing;
  if (::stat(final_.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      Fail(EISDIR);
      return false;
    }
    if (!S_ISREG(existing.st_mode)) {
      error_ = "it is not a regular file";
      return false;
    }
    // A read-only file stays as it is, as it would for a writer replacing it.
    if ((existing.st_mode & 0222) == 0) {
      error_ = "the file is read-only";
      return false;
    }
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = TempNameBeside(final_);
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temp_ = name;
      return true;
    }
    if (errno != EEXIST) break;
  }
  Fail(errno);
  return false;
}

bool TReplacementFile::FinishFile() {
  targetChanged_ = false;
  placed_ = {};
  if (fd_ < 0) {
    if (error_.empty()) Fail(EBADF);
    return false;
  }
  struct stat existing;
  if (::stat(final_.c_str(), &existing) == 0) {
    // Owner first: a change of owner clears the set-id bits the mode then
    // gives back. A user may only give the file a group of their own, and
    // no other owner; what cannot be kept is not a failure.
    if (::fchown(fd_, existing.st_uid, existing.st_gid) != 0)
      (void)::fchown(fd_, static_cast<uid_t>(-1), existing.st_gid);
    if (::fchmod(fd_, existing.st_mode & 07777) != 0) {
      Fail(errno);
      Discard();
      return false;
    }
  }
  if (::fsync(fd_) != 0 || !StampOfOpenFile(fd_, written_)) {
    Fail(errno);
    Discard();
    return false;
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    Fail(errno);
    Discard();
    return false;
  }
  return true;
}

bool TReplacementFile::Commit() {
  if (!FinishFile() || !RenameIntoPlace()) return false;
  StampOfName(final_, placed_);
  return true;
}

bool TReplacementFile::RenameIntoPlace() {
  if (::rename(temp_.c_str(), final_.c_str()) != 0) {
    Fail(errno);
    Discard();
    return false;
  }
  temp_.clear();
  FlushFolder();
  return true;
}

void TReplacementFile::FlushFolder() const {
  // The new directory entry is made durable too (best effort).
  const std::string folder = ExtractFilePath(final_);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

bool TReplacementFile::RefuseChanged() {
  targetChanged_ = true;
  error_ = "the file was changed by another program";
  Discard();
  return false;
}

namespace {

// Everything a write changes, the change time included.
bool Unchanged(const TFileStamp& now, const TFileStamp& then) {
  return now.Regular && now.SameFile(then) && now.Size == then.Size &&
         now.ModifiedNs == then.ModifiedNs && now.ChangedNs == then.ChangedNs;
}

}  // namespace

// The order of the checks follows from what the exchange does to the files:
// it sets the change time of both (ext4, XFS, Btrfs and tmpfs mark every
// renamed inode changed). So what has the name is checked whole, change time
// included, just before the exchange; what comes out of it under the
// temporary name is checked for being that file (device and inode) with the
// size and modification time it had, not the change time, which the exchange
// has just set. A write that lands between that check and the exchange, and
// sets the modification time back, is the one change not seen: a window of
// two system calls, against the whole save without it.
bool TReplacementFile::CommitOver(const TFileStamp& current) {
  if (!FinishFile()) return false;
  // A link on the way that leads elsewhere now: the name is no longer the
  // file read's.
  TFileStamp there;
  if (FinalTarget(target_) != final_ || !StampOfName(final_, there) || !Unchanged(there, current))
    return RefuseChanged();
  if (beforeExchange_) beforeExchange_();
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, final_.c_str(), RENAME_EXCHANGE) != 0) {
    // Nothing has the name (deleted, or renamed away).
    if (errno == ENOENT) return RefuseChanged();
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
      return CheckAndRenameOver(current);
    Fail(errno);
    Discard();
    return false;
  }
  TFileStamp out;
  if (StampOfName(temp_, out) && out.Regular && out.SameFile(current) && out.Size == current.Size &&
      out.ModifiedNs == current.ModifiedNs) {
    // The old file now has the temporary name.
    ::unlink(temp_.c_str());
    temp_.clear();
    FlushFolder();
    StampOfName(final_, placed_);
    return true;
  }
  // What another program put there goes back under the name. Should that
  // fail, a plain rename puts it back all the same, over the new file.
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, final_.c_str(), RENAME_EXCHANGE) != 0) {
    (void)::rename(temp_.c_str(), final_.c_str());
    temp_.clear();
    return RefuseChanged();
  }
  // Only the new file is removed: should a third program have put another
  // file there in between, that one stays where it came out.
  TFileStamp back;
  if (!(StampOfName(temp_, back) && back.SameFile(written_))) temp_.clear();
  return RefuseChanged();
}

bool TReplacementFile::CheckAndRenameOver(const TFileStamp& current) {
  TFileStamp there;
  if (!StampOfName(final_, there) || !Unchanged(there, current)) return RefuseChanged();
  if (!RenameIntoPlace()) return false;
  StampOfName(final_, placed_);
  return true;
}

void TReplacementFile::Discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) ::unlink(std::exchange(temp_, std::string()).c_str());
}

int TReplacementFile::RemoveLeftovers(const std::string& target) {
  const std::string final = FinalTarget(target);
  if (final.empty()) return 0;
  const std::string folder = ExtractFilePath(final);
  int removed = 0;
  for (const std::string& name : FolderEntries(folder)) {
    if (!IsTempNameBeside(final, name)) continue;
    const std::string path = folder + name;
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::unlink(path.c_str()) == 0)
      ++removed;
  }
  return removed;
}
