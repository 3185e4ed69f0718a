/*
 * Thin wrappers over POSIX calls that answer questions about names, files and folders, plus the
 * program's path and arguments. Calls built on stat follow links, while those built on lstat look
 * at the name itself. TempNameBeside and IsTempNameBeside share the digit count and suffix below,
 * so every name the first makes passes the second. The arguments live in one mutex-guarded record:
 * SetCommandLine fills it, and otherwise the first read loads the kernel's copy, which is kept
 * after that.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/Random.h"

namespace {

// An empty path gives false without a system call; links are followed.
bool statOf(const std::string& path, struct stat& info) {
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// `set` is true once `arguments` has been filled, even when the list came out empty, so the
// kernel's copy is read at most once.
struct CommandLine {
  std::mutex mutex;
  std::vector<std::string> arguments;
  bool set = false;
};

// A function-local static is built on first use, and C++ makes that first build thread-safe.
CommandLine& commandLine() {
  static CommandLine instance;
  return instance;
}

// Without SetCommandLine the arguments come from the kernel's copy, so that
// the library answers correctly in any program.
std::vector<std::string> kernelCommandLine() {
  std::vector<std::string> arguments;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string argument;
  while (std::getline(in, argument, '\0')) arguments.push_back(argument);
  return arguments;
}

// Returns a copy taken under the lock, so callers never share the vector with a later
// SetCommandLine.
std::vector<std::string> arguments() {
  CommandLine& c = commandLine();
  std::lock_guard lock(c.mutex);
  if (!c.set) {
    c.arguments = kernelCommandLine();
    c.set = true;
  }
  return c.arguments;
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat info;
  return statOf(path, info) && S_ISREG(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat info;
  return statOf(path, info) && S_ISDIR(info.st_mode);
}

bool NameTaken(const std::string& path) {
  struct stat info;
  // lstat finds a dangling link too, which stat would report as missing.
  return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

bool DeleteFile(const std::string& path) {
  struct stat info;
  // lstat makes a link itself be removed and never its target; an empty path fails here.
  if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  // Like a move on the original platform: an existing target is not replaced.
  return !from.empty() && !to.empty() &&
         ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool FileIsReadOnly(const std::string& path) {
  struct stat info;
  // 0222 holds the write bits of owner, group and others; any one of them set means not read-only.
  return statOf(path, info) && (info.st_mode & 0222) == 0;
}

bool SetFileReadOnly(const std::string& path, bool readOnly) {
  struct stat info;
  if (!statOf(path, info)) return false;
  // 07777 keeps the setuid, setgid and sticky bits. Clearing removes all three write bits, while
  // setting adds only the owner's: 0444 becomes 0644.
  mode_t mode = info.st_mode & 07777;
  mode = readOnly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  return ::chmod(path.c_str(), mode) == 0;
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == PathDelim) folder.pop_back();
  if (DirectoryExists(folder)) return true;
  std::string parent = ExtractFilePath(folder);
  if (!parent.empty() && parent != folder && !ForceDirectories(parent)) return false;
  // EEXIST is accepted only when a folder now has the name, for instance one that another process
  // made after the check above.
  return ::mkdir(folder.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(folder));
}

int64_t FileSizeOf(const std::string& path) {
  struct stat info;
  return statOf(path, info) ? static_cast<int64_t>(info.st_size) : -1;
}

namespace {

int64_t Nanoseconds(const timespec& time) {
  // 1 s and 5 ns give 1000000005.
  return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

void FillStamp(const struct stat& info, TFileStamp& stamp) {
  stamp.Device = static_cast<uint64_t>(info.st_dev);
  stamp.Inode = static_cast<uint64_t>(info.st_ino);
  stamp.Regular = S_ISREG(info.st_mode);
  stamp.Size = static_cast<int64_t>(info.st_size);
  stamp.ModifiedNs = Nanoseconds(info.st_mtim);
  stamp.ChangedNs = Nanoseconds(info.st_ctim);
}

}  // namespace

bool StampOfOpenFile(int fd, TFileStamp& stamp) {
  struct stat info {};
  // fstat describes the open file even if its name has since been moved or removed.
  if (::fstat(fd, &info) != 0) return false;
  FillStamp(info, stamp);
  return true;
}

bool StampOfName(const std::string& path, TFileStamp& stamp) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  FillStamp(info, stamp);
  return true;
}

bool SamePathName(const std::string& first, const std::string& second) {
  std::error_code failed;
  // absolute() counts from the current directory, and no link is resolved, so two different links
  // to one file compare unequal.
  const std::filesystem::path one = std::filesystem::absolute(first, failed);
  if (failed) return false;
  const std::filesystem::path other = std::filesystem::absolute(second, failed);
  if (failed) return false;
  return one.lexically_normal() == other.lexically_normal();
}

std::string FinalTarget(const std::string& path) {
  // The kernel's own bound on links followed in one lookup.
  constexpr int kMaxLinks = 40;
  std::string current = path;
  // At most 41 names are examined. A name that is missing or is no link ends the chain and is
  // returned as it stands.
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    // A length equal to the buffer may mean a cut-off target, so it counts as failure.
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) return {};
    target.resize(static_cast<size_t>(length));
    // A relative target counts from the folder of the link that names it.
    current = target.front() == PathDelim ? target : ExtractFilePath(current) + target;
  }
  return {};
}

namespace {

constexpr size_t kTempRandomDigits = 8;
constexpr const char* kTempSuffix = ".tmp";

}  // namespace

std::string TempNameBeside(const std::string& path) {
  uint32_t random = 0;
  RandomBytes(&random, sizeof random);
  char suffix[32];
  // "%0*x" pads to 8 lowercase hex digits, which hold any uint32_t. "dir/page" with 0x1a2b gives
  // "dir/.page.00001a2b.tmp".
  std::snprintf(suffix, sizeof suffix, ".%0*x%s", static_cast<int>(kTempRandomDigits), random,
                kTempSuffix);
  return ExtractFilePath(path) + "." + ExtractFileName(path) + suffix;
}

bool IsTempNameBeside(const std::string& path, const std::string& name) {
  std::string prefix(1, '.');
  prefix += ExtractFileName(path);
  prefix += '.';
  const std::string suffix = kTempSuffix;
  // ".page." (6) + 8 + ".tmp" (4) needs exactly 18 characters.
  if (name.size() != prefix.size() + kTempRandomDigits + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  for (size_t i = prefix.size(); i < prefix.size() + kTempRandomDigits; ++i) {
    const char c = name[i];
    // Only lowercase hex is accepted, which is what "%x" writes.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  // An empty folder means the current directory.
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::string ExtractFilePath(const std::string& path) {
  size_t slash = path.rfind(PathDelim);
  // "a/b" gives "a/", and "b" gives "".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
  size_t slash = path.rfind(PathDelim);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind(PathDelim);
  // A dot inside a folder name is ignored: "a.d/b" has no extension, while "dir/.page" gives
  // ".page".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
  std::string ext = ExtractFileExt(path);
  // "a/b.txt" with ".log" gives "a/b.log"; with no extension the new one is simply appended.
  return path.substr(0, path.size() - ext.size()) + extension;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == PathDelim) return path;
  return path + PathDelim;
}

std::string PlainFileName(const std::string& text) {
  std::string plain;
  // Each byte maps to one byte, so "../x" becomes "___x", and every byte of a non-ASCII character
  // becomes its own "_".
  for (char c : text) {
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
    plain += kept ? c : '_';
  }
  return plain;
}

std::string ProgramPath() {
  std::string buffer(4096, '\0');
  // readlink writes no terminating NUL and cuts long targets short, so a result filling the whole
  // buffer is refused.
  ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return "";
  buffer.resize(static_cast<size_t>(length));
  return buffer;
}

std::string GetTempPath() {
  const char* configured = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string folder = configured != nullptr && *configured != '\0' ? configured : "/tmp";
  return IncludeTrailingPathDelimiter(folder);
}

void SetCommandLine(int argc, char** argv) {
  CommandLine& c = commandLine();
  std::lock_guard lock(c.mutex);
  c.arguments.clear();
  // Copying stops at the first null entry even when argc claims more.
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) c.arguments.emplace_back(argv[i]);
  c.set = true;
}

int ParamCount() {
  size_t count = arguments().size();
  // Argument 0 is not counted, and an empty list gives 0, not -1.
  return count == 0 ? 0 : static_cast<int>(count - 1);
}

std::string ParamStr(int index) {
  // Argument 0 is the program's full path, whatever name it was started by.
  if (index == 0) {
    std::string program = ProgramPath();
    if (!program.empty()) return program;
  }
  std::vector<std::string> all = arguments();
  // A negative or too large index gives "".
  if (index < 0 || static_cast<size_t>(index) >= all.size()) return "";
  return all[static_cast<size_t>(index)];
}
