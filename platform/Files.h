#pragma once
// File and folder services and the program's own path and arguments. Paths are
// byte strings; '/' is the delimiter.
#include <cstdint>
#include <string>
#include <vector>

inline constexpr char PathDelim = '/';

bool FileExists(const std::string& path);  // a regular file
bool DirectoryExists(const std::string& path);
// True when anything has the name: a file of any kind, a folder, a link
// (dangling or not).
bool NameTaken(const std::string& path);
bool DeleteFile(const std::string& path);  // false when missing or not removable
bool RenameFile(const std::string& from, const std::string& to);
// True when the file has no write permission bits (also when running as root).
bool FileIsReadOnly(const std::string& path);
bool SetFileReadOnly(const std::string& path, bool readOnly);
// Creates the folder with every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& path);
int64_t FileSizeOf(const std::string& path);  // -1 when missing

// What tells a file apart from every other one (its device and inode) and
// what a write to it changes: its size, its modification time, and its
// change time, which the system sets on every write and no program can set
// back (a modification time can be).
struct TFileStamp {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool Regular = false;
  int64_t Size = -1;
  int64_t ModifiedNs = 0;
  int64_t ChangedNs = 0;

  bool SameFile(const TFileStamp& other) const {
    return Device == other.Device && Inode == other.Inode;
  }
};
// The stamp of an open file; false when it cannot be had.
bool StampOfOpenFile(int fd, TFileStamp& stamp);
// The stamp of what has the name itself (a link is not followed); false when
// nothing has it.
bool StampOfName(const std::string& path, TFileStamp& stamp);
// Whether two paths name the same place: the same once made absolute and
// plain ("a/./b", "a/c/../b" and "a/b" are one), without following links.
bool SamePathName(const std::string& first, const std::string& second);
// The path a chain of symbolic links starting at `path` ends at, which need
// not exist (a dangling link gives its target); the path itself when it is no
// link. "" when the chain is longer than the system allows (a loop).
std::string FinalTarget(const std::string& path);
// A fresh hidden name beside the file: "." + name + ".<random>.tmp".
std::string TempNameBeside(const std::string& path);
// True when `name` (a bare file name) is one that TempNameBeside gives `path`.
bool IsTempNameBeside(const std::string& path, const std::string& name);
// The names in a folder ("." and ".." left out); empty when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);

// Folder part with its trailing delimiter ("" when none).
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileName(const std::string& path);
// Extension from the last dot after the last delimiter, dot included ("" when none).
std::string ExtractFileExt(const std::string& path);
std::string ChangeFileExt(const std::string& path, const std::string& extension);
std::string IncludeTrailingPathDelimiter(const std::string& path);
// The text with every character but A-Z, a-z, 0-9, "-" and "_" replaced by "_",
// for file names made from names that must not lead out of their folder.
std::string PlainFileName(const std::string& text);

// The running executable's full path (from /proc/self/exe).
std::string ProgramPath();
// The folder for temporary files, with a trailing delimiter.
std::string GetTempPath();

// The command line: argument 0 is the program, 1..ParamCount() its arguments.
void SetCommandLine(int argc, char** argv);
int ParamCount();
std::string ParamStr(int index);  // "" outside 0..ParamCount()
