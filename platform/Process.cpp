#include "platform/Process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// In the forked children only async-signal-safe calls are made: the program
// may have other threads (the GUI toolkit's) whose locks a fork copies.
[[noreturn]] void failChild(int reportFd) {
  int error = errno;
  ssize_t ignored = ::write(reportFd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

bool ShellOpenHidden(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& workingFolder) {
  if (program.empty()) return false;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // The started program reports a failed start through this pipe; a
  // successful exec closes it without a word.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    // The middle process starts a new session and leaves at once, so the
    // program is nobody's child: detached, never a zombie of ours.
    ::close(report[0]);
    if (::setsid() < 0) failChild(report[1]);
    pid_t grandchild = ::fork();
    if (grandchild < 0) failChild(report[1]);
    if (grandchild > 0) ::_exit(0);
    if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0) failChild(report[1]);
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0) failChild(report[1]);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) ::close(null);
    ::execv(program.c_str(), argv.data());
    failChild(report[1]);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  return got == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
