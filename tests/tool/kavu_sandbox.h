#pragma once
// A fresh program folder for one run of the built kavu, as a user would have
// it: the executable and the platform library copied in (kavu's folder is the
// one of its own file), a system folder of its own holding the source-manager
// module, and the environment a run needs. The run is bounded in time; what it
// leaves behind is read back from the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/IniFile.h"

namespace kavu_test {

namespace fs = std::filesystem;

inline std::string BinDir() {
  const char* dir = std::getenv("MERVANE_BIN_DIR");
  return dir ? dir : "";
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Waits until `condition` holds, at most `seconds` (a hang guard).
inline bool Within(int seconds, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class KavuSandbox {
 public:
  KavuSandbox() {
    char pattern[] = "/tmp/kavu-run-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    dir_ = root_ + "/prog/";
    systemDir_ = root_ + "/system";
    fs::create_directories(dir_);
    fs::create_directories(systemDir_);
    fs::create_directories(root_ + "/cwd");
    for (const char* file : {"kavu", "libplatform.so"}) {
      fs::copy_file(BinDir() + "/" + file, dir_ + file);
    }
    fs::permissions(dir_ + "kavu", fs::perms::owner_all);
    const std::string module = fs::exists(BinDir() + "/TWAIN_32.so") ? BinDir() + "/TWAIN_32.so"
                                                                     : BinDir() + "/twain_32.so";
    fs::create_symlink(module, systemDir_ + "/TWAIN_32.so");
  }
  ~KavuSandbox() {
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }
  KavuSandbox(const KavuSandbox&) = delete;
  KavuSandbox& operator=(const KavuSandbox&) = delete;

  // The program folder, with a trailing delimiter.
  const std::string& Dir() const { return dir_; }
  const std::string& Root() const { return root_; }
  const std::string& SystemDir() const { return systemDir_; }
  std::string Path(const std::string& name) const { return dir_ + name; }
  bool Exists(const std::string& name) const { return fs::exists(dir_ + name); }

  void Write(const std::string& name, const std::string& content) const {
    WriteWholeFile(dir_ + name, content);
  }
  void WriteSettings(const std::string& content) const { Write("kavu.ini", content); }
  std::string Settings() const { return ReadWholeFile(dir_ + "kavu.ini"); }

  // A source-manager configuration for the run (none: the built-in source).
  void UseDsmConfig(const std::string& content) {
    dsmConfig_ = root_ + "/dsm.ini";
    WriteWholeFile(dsmConfig_, content);
  }
  // An empty system folder: the source-manager module is missing.
  void RemoveDsm() { fs::remove(systemDir_ + "/TWAIN_32.so"); }
  // Answers for the dialogs, one a line, and a log of the dialogs shown.
  void AnswerDialogs(const std::string& answers) {
    dialogScript_ = root_ + "/dialogs.txt";
    WriteWholeFile(dialogScript_, answers);
  }
  std::string DialogLog() const { return ReadWholeFile(root_ + "/dialogs.log"); }

  // Later runs are made by an unprivileged user (nobody), so that folders
  // without write permission hold for kavu also when the tests run as root;
  // the program folder stays writable for it.
  void RunUnprivileged() {
    unprivileged_ = true;
    for (const std::string& dir : {root_, systemDir_, root_ + "/cwd"}) {
      fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    }
    fs::permissions(dir_, fs::perms::all);
    fs::permissions(dir_ + "kavu", fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
  }

  // Later runs may not write files beyond `bytes` (RLIMIT_FSIZE).
  void LimitFileSize(uint64_t bytes) { fileSizeLimit_ = bytes; }

  // Later runs start with at most `soft` descriptors open (RLIMIT_NOFILE),
  // and may raise that to `hard` (0: the hard limit stays as it is).
  void LimitOpenFiles(uint64_t soft, uint64_t hard = 0) {
    openFileLimit_ = soft;
    openFileHardLimit_ = hard;
  }

  // Runs kavu with the arguments and returns its exit status (-1 when it did
  // not end normally within the time).
  int Run(const std::vector<std::string>& arguments, int timeoutSeconds = 120) {
    return Finish(Start(arguments), timeoutSeconds);
  }

  // Starts kavu and returns at once, for runs at the same time; Finish waits
  // for it as Run does.
  pid_t Start(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {dir_ + "kavu"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t pid = fork();
    if (pid == 0) RunChild(argv);
    return pid;
  }

  // The time is a bound against a hang, far above what a run takes.
  static int Finish(pid_t pid, int timeoutSeconds = 120) {
    if (pid < 0) {
      ADD_FAILURE() << "kavu could not be started";
      return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "kavu did not end within " << timeoutSeconds << " s";
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status)) {
      ADD_FAILURE() << "kavu ended by signal " << WTERMSIG(status);
      return -1;
    }
    return WEXITSTATUS(status);
  }

  // A value of the completion file (or of any INI file in the folder).
  std::string IniValue(const std::string& file, const std::string& section,
                       const std::string& key) const {
    return TIniFile(file.find('/') == std::string::npos ? dir_ + file : file)
        .ReadString(section, key, "<none>");
  }
  std::string DonePages() const { return IniValue("vx_done.dat", "Scan", "Pages"); }
  std::string DoneMessage() const { return IniValue("vx_done.dat", "Error", "Message"); }

  // Page files named by the pattern ("page%03d.jpg"), counted from 1 up to the
  // first that is missing, in the program folder or in a folder of it.
  int CountPages(const char* pattern, const std::string& folder = "") const {
    int count = 0;
    char name[64];
    for (;;) {
      std::snprintf(name, sizeof name, pattern, count + 1);
      if (!fs::exists((folder.empty() ? dir_ : folder) + name)) return count;
      ++count;
    }
  }

  // The folder beside kavu in which a PDF run whose document (named by a
  // path or a bare name) could not be saved keeps its page files.
  std::string UnsavedPages(const std::string& document, int number = 1) const {
    return dir_ + fs::path(document).filename().string() + " unsaved pages " +
           std::to_string(number) + "/";
  }
  // What the completion file's message then ends with.
  std::string KeptNote(const std::string& document, int number = 1) const {
    return "; the scanned pages are kept in " + UnsavedPages(document, number);
  }
  int CountKeptPages(const std::string& document, const char* pattern = "page%03d.jpg") const {
    return CountPages(pattern, UnsavedPages(document));
  }

 private:
  [[noreturn]] void RunChild(const std::vector<std::string>& argv) const {
    chdir((root_ + "/cwd").c_str());
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    setenv("MERVANE_SYSTEM_DIR", systemDir_.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (dsmConfig_.empty()) {
      unsetenv("MERVANE_DSM_CONFIG");
    } else {
      setenv("MERVANE_DSM_CONFIG", dsmConfig_.c_str(), 1);
    }
    if (dialogScript_.empty()) {
      unsetenv("MERVANE_DIALOG_SCRIPT");
    } else {
      setenv("MERVANE_DIALOG_SCRIPT", dialogScript_.c_str(), 1);
    }
    setenv("MERVANE_DIALOG_LOG", (root_ + "/dialogs.log").c_str(), 1);
    std::vector<char*> pointers;
    for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    if (fileSizeLimit_ > 0) {
      const rlimit limit{fileSizeLimit_, fileSizeLimit_};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    if (openFileLimit_ > 0) {
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = openFileLimit_;
      if (openFileHardLimit_ > 0) limit.rlim_max = openFileHardLimit_;
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
    }
    if (unprivileged_ && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    execv(pointers[0], pointers.data());
    _exit(127);
  }

  std::string root_;
  std::string dir_;
  std::string systemDir_;
  std::string dsmConfig_;
  std::string dialogScript_;
  bool unprivileged_ = false;
  uint64_t fileSizeLimit_ = 0;
  uint64_t openFileLimit_ = 0;
  uint64_t openFileHardLimit_ = 0;
};

}  // namespace kavu_test
