#pragma once
// TExclusiveFile: a new file that this process made and holds, so that no
// other run of the program writes, replaces or removes it.
//
// A file is made held before it has a name: without one (O_TMPFILE in the
// path's folder), with an exclusive flock through a read-only descriptor.
// Where the file system makes no unnamed files (or /proc, the way to link
// one, is missing), it is made under a fresh hidden name beside its own
// (".<name>.<8 hex digits>.tmp") and held there. Create gives it its name at
// once; Prepare and Publish let the writer fill it first, so that it gets its
// name only when complete and nothing under a page's name is ever a part of
// a file. The name is given in one step (a link, or a move that never
// replaces) that fails when anything has the name already (a file, a folder,
// a link, which is never followed). So a regular file that nobody holds is
// never one that a run is making or writing: its run is over, whatever the
// file's size. Only a process killed while a file had a hidden name leaves
// that file behind; an unnamed one vanishes with its process.
//
// The hold lasts until Release, Remove, the object's end or the process's
// end (a file not yet given its name goes then). Runs honour it through
// LookAtName and RemoveUnheldFile, which leave a held file alone. The
// descriptor for writing goes to the writer (TakeWriteFd), which closes it
// once the file is complete: the hold itself is read-only, so a reader that
// waits while anybody has a file open for writing (a read lease) sees a
// finished file as finished.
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
  // Makes a new, empty file without its name yet, in the folder of `path`,
  // open for reading and writing and held. A held file is released first.
  // False when the system refuses; ErrorCode says why.
  bool Prepare(const std::string& path);
  // Gives the prepared file the name `path` (in the folder it was prepared
  // for). Exists, and the file stays prepared for another name, when anything
  // has that name.
  TResult Publish(const std::string& path);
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
  // Held and given its name.
  bool Named() const { return named_; }
  const std::string& Path() const { return path_; }
  int ErrorCode() const { return error_; }

  // Off: every file is made the way of file systems without unnamed files
  // (under a hidden name first). For the tests of that way.
  static void UseUnnamedFiles(bool use);

 private:
  void CloseAll();
  enum class TPrepared { Done, Failed, NotHere };
  // NotHere when this file system (or this system) makes no unnamed files.
  TPrepared PrepareUnnamed();
  bool PrepareUnderHiddenName();

  std::string path_;
  int holdFd_ = -1;
  int writeFd_ = -1;
  int error_ = 0;
  std::string hidden_;  // the hidden name of a file made under one, until it has its own
  bool named_ = false;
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
