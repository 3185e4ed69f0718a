#pragma once
// TExclusiveFile: a new file that this process made and holds, so that no
// other run of the program writes, replaces or removes it.
//
// Create makes the file with O_CREAT | O_EXCL | O_NOFOLLOW: it never opens a
// file that exists already, nor follows a link planted in its place. It then
// holds the file: a read-only descriptor keeping an exclusive flock on it
// until Release, Remove, the object's end or the process's end. Runs honour
// the hold through UnheldFileAt and RemoveUnheldFile, which leave a held file
// alone. The descriptor for writing goes to the writer (TakeWriteFd), which
// closes it once the file is complete: the hold itself is read-only, so a
// reader that waits while anybody has a file open for writing (a read lease)
// sees a finished file as finished.
//
// Between the create and the flock another run may find the new file unheld
// and remove it. Create therefore checks, holding the flock, that the path
// still names the file it made, and makes it again when it does not: a file
// reported as made is this object's own, and held.
#include <cstdint>
#include <string>

// Which file a path named when it was looked at, and how it was then: the
// same file unchanged has the same device, inode, size and change time (an
// inode number freed and given to a newer file has a later change time).
struct TFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ChangeSeconds = 0;
  int64_t ChangeNanoseconds = 0;
  bool operator==(const TFileIdentity&) const = default;
};

class TExclusiveFile {
 public:
  enum class TResult {
    Made,    // the file is new, this object's, and held
    Exists,  // something has the name already (a file, a folder, a link, ...)
    Failed,  // the system refused; ErrorCode says why
  };

  TExclusiveFile() = default;
  ~TExclusiveFile();
  TExclusiveFile(const TExclusiveFile&) = delete;
  TExclusiveFile& operator=(const TExclusiveFile&) = delete;

  // Makes `path` as a new, empty file open for reading and writing. A held
  // file is released first.
  TResult Create(const std::string& path);
  // The descriptor for writing the file just made; the caller closes it. -1
  // when there is none (taken already, or nothing made).
  int TakeWriteFd();
  // Removes the file while still holding it, when the path still names it
  // (something else now under its name stays); then releases it. False when
  // nothing was removed.
  bool Remove();
  // Gives the hold up; the file stays.
  void Release();
  bool Held() const { return holdFd_ >= 0; }
  const std::string& Path() const { return path_; }
  int ErrorCode() const { return error_; }

 private:
  void CloseAll();

  std::string path_;
  int holdFd_ = -1;
  int writeFd_ = -1;
  int error_ = 0;
};

// The regular file at `path` (a link is not followed) as it is now, when no
// process holds it. False when the path names nothing, something other than
// a regular file, a file held, or a file that cannot be opened to tell.
bool UnheldFileAt(const std::string& path, TFileIdentity& identity);

// Removes the regular file at `path` when no process holds it and, when
// `expected` is given, it is still that file. The file is held while it is
// checked and removed, so that no other run takes it meanwhile. False when it
// is missing, no regular file, held, another file, or cannot be removed.
bool RemoveUnheldFile(const std::string& path, const TFileIdentity* expected = nullptr);

// Raises the soft limit of open descriptors to at least `count` as far as the
// hard limit lets it. False when the limit stays below `count`.
bool RaiseOpenFileLimit(uint64_t count);
