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
//
// A new version of a file that was read (a document changed and saved over
// itself) is put in place by CommitOver instead, which takes the old file's
// place only while the name still leads to the file read, unchanged: a file
// that another program saved there meanwhile (a new file renamed over it),
// the name deleted or renamed away, or the file read written in place, is
// left as it is, and the new file goes.
#include <functional>
#include <string>

#include "platform/Files.h"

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
  // Commit in place of the file `current` stamps (the one read), refused
  // (TargetChanged) unless the final target is still that file, unchanged
  // (size, modification and change time), when the new file takes its
  // place; on refusal the temporary file goes and what has the name stays as
  // it is. The new file and the old one are exchanged in one step and the
  // one that came out is checked again: when it is not the file read, the
  // two are exchanged back. Where the file system cannot exchange two names,
  // the check is made just before a plain rename.
  bool CommitOver(const TFileStamp& current);
  // Whether the last commit was refused because the target was no longer
  // the file read, unchanged.
  bool TargetChanged() const { return targetChanged_; }
  // The new file as it lies under the name after a commit: what a later
  // CommitOver of the same name expects there.
  const TFileStamp& Placed() const { return placed_; }
  // Run by CommitOver between its check and the exchange: where a test acts
  // as another program at the last moment.
  void BeforeExchange(std::function<void()> act) { beforeExchange_ = std::move(act); }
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
  // Gives the new file the old one's owner and mode, flushes and closes it;
  // on failure discards it.
  bool FinishFile();
  // Puts the finished file under the final target's name, over whatever is
  // there.
  bool RenameIntoPlace();
  bool RefuseChanged();
  // CommitOver where the file system cannot exchange two names.
  bool CheckAndRenameOver(const TFileStamp& current);
  void FlushFolder() const;

  std::string target_;
  std::string final_;
  std::string temp_;
  int fd_ = -1;
  TFileStamp written_;  // the new file, as FinishFile left it
  TFileStamp placed_;
  std::function<void()> beforeExchange_;
  bool targetChanged_ = false;
  std::string error_;
};
