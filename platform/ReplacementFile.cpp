#include "platform/ReplacementFile.h"

#include <fcntl.h>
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

bool TReplacementFile::Commit() {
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
  if (::fsync(fd_) != 0) {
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
  if (::rename(temp_.c_str(), final_.c_str()) != 0) {
    Fail(errno);
    Discard();
    return false;
  }
  temp_.clear();
  // The new directory entry is made durable too (best effort).
  const std::string folder = ExtractFilePath(final_);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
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
