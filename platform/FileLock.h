#pragma once
// TFileLock: one writer at a time for a file, across processes.
//
// The lock is an exclusive flock on a small hidden file in the folder of the
// path's final target (the file a chain of symbolic links ends at), named "."
// + the target's name + ".lock". The lock file is left in place when the lock
// is released: removing it would let a second writer lock a file that a third
// has just opened under the same name, and both would hold "the" lock. The
// lock belongs to the open lock file, so it ends with Release, with the
// object, or with the process however it ends. Waiting is bounded, and only
// a regular file serves as a lock file: anything else in its place (a named
// pipe, a device, a socket, a folder, a link) is refused at once.
#include <chrono>
#include <string>

class TFileLock {
 public:
  TFileLock() = default;
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  // Takes the lock of `path`, waiting at most `wait` while another holds it.
  // False with the reason in ErrorText when the lock file cannot be opened or
  // the wait ran out (TimedOut).
  bool Acquire(const std::string& path, std::chrono::milliseconds wait);
  void Release();
  bool Held() const { return fd_ >= 0; }
  bool TimedOut() const { return timedOut_; }
  const std::string& ErrorText() const { return error_; }

  // The lock file of a path ("" when its links cannot be followed).
  static std::string LockFileOf(const std::string& path);

 private:
  int fd_ = -1;
  bool timedOut_ = false;
  std::string error_;
};
