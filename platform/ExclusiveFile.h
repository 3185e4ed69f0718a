#pragma once
// TExclusiveFile: a new file that this process made and holds, so that no
// other run of the program writes, replaces or removes it.
//
// Create makes the file held from the instant it has its name: first without
// a name (O_TMPFILE in the path's folder), then it takes an exclusive flock
// on it through a read-only descriptor, and only then links it under its
// name, which fails when anything has the name already (a file, a folder, a
// link, which is never followed). So a regular file that nobody holds is
// never one that a run is making or writing: its run is over, whatever the
// file's size. Where the file system makes no unnamed files (or /proc, the
// way to link one, is missing), the file is made under a fresh hidden name
// beside it (".<name>.<8 hex digits>.tmp"), held, and then moved to its name
// in one step that never replaces anything; only a process killed between
// the two leaves the hidden file behind.
//
// The hold lasts until Release, Remove, the object's end or the process's
// end. Runs honour it through LookAtName and RemoveUnheldFile, which leave a
// held file alone. The descriptor for writing goes to the writer (TakeWriteFd), which
// closes it once the file is complete: the hold itself is read-only, so a
// reader that waits while anybody has a file open for writing (a read lease)
// sees a finished file as finished.
#include <cstdint>
#include <string>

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
  // Gives the held file the name `newPath` (on the same file system) when its
  // path still names it, never in the place of anything that has the new
  // name; the hold stays. False otherwise, with ErrorCode (ENOENT when the
  // path no longer names the file).
  bool MoveTo(const std::string& newPath);
  // Gives the hold up; the file stays.
  void Release();
  bool Held() const { return holdFd_ >= 0; }
  const std::string& Path() const { return path_; }
  int ErrorCode() const { return error_; }

  // Off: every file is made the way of file systems without unnamed files
  // (under a hidden name first). For the tests of that way.
  static void UseUnnamedFiles(bool use);

 private:
  void CloseAll();
  // Made held without a name and then linked; false when this file system
  // (or this system) makes no unnamed files.
  bool TryCreateUnnamed(TResult& result);
  TResult CreateUnderHiddenName();
  // The descriptors of a file made and held under `path_`.
  TResult Keep(int holdFd, int writeFd);

  std::string path_;
  int holdFd_ = -1;
  int writeFd_ = -1;
  int error_ = 0;
};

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

// What a run found under a name (LookAtName), and what it did there
// (RemoveUnheldFile).
struct TFoundFile {
  enum class TKind {
    Nothing,     // nothing, or no longer what was looked at (replaced meanwhile)
    NotRegular,  // a folder, a link, a pipe, a device, a socket: never removed
    Held,        // a regular file that a process holds
    Unheld,      // a regular file that nobody holds (not removed: not the one expected)
    Removed,
    Refused,  // the system would not open or remove it; Error says why
  };
  TKind Kind = TKind::Nothing;
  uint32_t FileType = 0;   // with NotRegular: the type bits (S_IFMT) of what is there
  int Error = 0;           // with Refused: the system's reason
  TFileIdentity Identity;  // with Unheld: the file as it is
  bool Removed() const { return Kind == TKind::Removed; }
};

// What is under `path` (a link is not followed). A regular file is opened to
// tell whether a process holds it.
TFoundFile LookAtName(const std::string& path);

// Removes the regular file at `path` when no process holds it and, when
// `expected` is given, it is still that file. The file is held while it is
// checked and removed, so that no other run takes it meanwhile, and only the
// file that was opened is removed.
TFoundFile RemoveUnheldFile(const std::string& path, const TFileIdentity* expected = nullptr);

// Raises the soft limit of open descriptors to at least `count` as far as the
// hard limit lets it. False when the limit stays below `count`.
bool RaiseOpenFileLimit(uint64_t count);
