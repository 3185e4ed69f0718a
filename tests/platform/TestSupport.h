#pragma once
// Helpers of the platform tests: a temporary folder, whole-file reads and
// writes, socket files, environment variables set for one scope, names of
// table cases, a wait for the file clock to move on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// A fresh folder under the temporary path for one test, removed with all it
// holds when the test ends.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mervane-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A UNIX socket bound at the path, left there as a file of its own kind
// once the socket is closed; false when it cannot be made.
inline bool MakeSocketFile(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

inline void WriteTextFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names the cases of a table after their `name` member.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& test) {
  return test.param.name;
}

// Sets (or, for nullptr, unsets) an environment variable until the end of the
// scope, then puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const char* value) : name_(std::move(name)) {
    const char* old = std::getenv(name_.c_str());
    hadValue_ = old != nullptr;
    if (hadValue_) old_ = old;
    Set(value);
  }
  ~ScopedVariable() { Set(hadValue_ ? old_.c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void Set(const char* value) {
    if (value != nullptr)
      setenv(name_.c_str(), value, 1);
    else
      unsetenv(name_.c_str());
  }
  std::string name_;
  std::string old_;
  bool hadValue_ = false;
};

// Returns once the clock the system stamps files with has moved past the
// change time of `path`, so that any change made to that file from then on
// gives it another change time, however coarse that clock is: a probe file
// beside it is written until its change time is later. False when that does
// not come within the bound, which only guards against a hang.
inline bool FileClockPassed(const std::string& path) {
  struct stat target {};
  if (stat(path.c_str(), &target) != 0) return false;
  const std::string probe = path + ".clock";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool passed = false;
  while (!passed && std::chrono::steady_clock::now() < deadline) {
    WriteTextFile(probe, "tick");
    struct stat now {};
    if (stat(probe.c_str(), &now) != 0) break;
    passed = now.st_ctim.tv_sec > target.st_ctim.tv_sec ||
             (now.st_ctim.tv_sec == target.st_ctim.tv_sec &&
              now.st_ctim.tv_nsec > target.st_ctim.tv_nsec);
  }
  unlink(probe.c_str());
  return passed;
}
