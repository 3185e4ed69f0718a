#pragma once
// TReplacementFile: a new version of a file, written beside it and put in its
// place whole.
//
// Open makes a new, empty temporary file in the folder of the target's final
// target (the file a chain of symbolic links ends at), so that a link to the
// target stays a link and the rename never crosses file systems. Commit
// flushes it, gives it the mode, owner and group of the file it replaces
// (owner and group where the process may change them), renames it over the
// final target and flushes the folder: a reader sees the old file or the new
// one, never a part of either. A temporary file that was not committed is
// removed, by Discard or by the destructor. An existing target that is not a
// regular file, or has no write permission, is refused by Open. Every failure
// leaves the system's reason in ErrorText.
#include <string>

class TReplacementFile {
 public:
  explicit TReplacementFile(std::string target);
  ~TReplacementFile();
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  bool Open();
  // The temporary file, open for writing (-1 before Open and after Commit).
  int Fd() const { return fd_; }
  const std::string& TempPath() const { return temp_; }
  // Where the new file goes: the target's final target.
  const std::string& FinalPath() const { return final_; }
  bool Commit();
  void Discard();
  const std::string& ErrorText() const { return error_; }
  // For writers that report through errno: keeps its text as the reason.
  void Fail(int error);

  // Removes the temporary files that replacements of `target` left behind
  // (a process that ended between Open and Commit, killed or cut off): the
  // regular files beside its final target named exactly as Open names them.
  // Only for a caller that holds the target's lock (TFileLock), under which
  // every replacement of the target is made, so that no live one's file is
  // among them. Returns how many were removed.
  static int RemoveLeftovers(const std::string& target);

 private:
  std::string target_;
  std::string final_;
  std::string temp_;
  int fd_ = -1;
  std::string error_;
};
