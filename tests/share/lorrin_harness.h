#pragma once
// What the share server's tests need to treat lorrin as a user and a client
// would: a program folder of its own, the built programs copied into it, the
// server started as a process, and TCP clients whose every wait is bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lorrin_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

inline std::string BinDir() { return Environment("MERVANE_BIN_DIR"); }
inline std::string TestData() { return Environment("MERVANE_TEST_DATA"); }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A folder of its own for one test, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "lorrin-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // The folder with a trailing '/'.
  std::string Dir() const { return path_ + "/"; }
  std::string operator/(const std::string& name) const { return Dir() + name; }

 private:
  std::string path_;
};

// A TCP port that nobody listens on right now.
inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// A listening socket that keeps a port busy for the life of the object.
class PortBlocker {
 public:
  explicit PortBlocker(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
  }
  ~PortBlocker() { close(fd_); }
  PortBlocker(const PortBlocker&) = delete;
  PortBlocker& operator=(const PortBlocker&) = delete;

 private:
  int fd_;
};

// One end of a TCP connection as the kernel lists it in /proc/net/tcp and
// /proc/net/tcp6: bytes sent that the peer has not acknowledged yet, and bytes
// received that the program holding this end has not read yet.
struct TcpEnd {
  uint64_t Unacknowledged = 0;
  uint64_t Unread = 0;
};

// The ends whose local port is `local` and remote port `remote`, any address.
inline std::vector<TcpEnd> TcpEnds(int local, int remote) {
  std::vector<TcpEnd> ends;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column heads
    while (std::getline(in, line)) {
      // "sl: local:port remote:port state unacknowledged:unread ...", in hex.
      std::istringstream fields(line);
      std::string slot, from, to, state, queues;
      fields >> slot >> from >> to >> state >> queues;
      const auto port = [](const std::string& address) {
        const size_t colon = address.rfind(':');
        return colon == std::string::npos ? -1 : std::stoi(address.substr(colon + 1), nullptr, 16);
      };
      const size_t colon = queues.find(':');
      if (colon == std::string::npos || port(from) != local || port(to) != remote) continue;
      ends.push_back({std::stoull(queues.substr(0, colon), nullptr, 16),
                      std::stoull(queues.substr(colon + 1), nullptr, 16)});
    }
  }
  return ends;
}

// True once the program at `serverPort` has read everything that the client
// at `clientPort` sent: first every byte has reached the server's end (the
// client's end holds nothing unacknowledged), then, looked at afterwards, the
// server has taken it all from its end. What the client sends next comes to
// the server as a read of its own.
inline bool ServerHasReadAll(int serverPort, int clientPort) {
  const std::vector<TcpEnd> client = TcpEnds(clientPort, serverPort);
  if (client.empty()) return false;
  for (const TcpEnd& end : client) {
    if (end.Unacknowledged != 0) return false;
  }
  for (const TcpEnd& server : TcpEnds(serverPort, clientPort)) {
    if (server.Unread != 0) return false;
  }
  return true;
}

// A client connection to the server on the loopback address. Every read waits
// at most the time it is given; nothing here can hang a test. The waits for
// something that must come are hang guards, far above what a sanitized server
// takes on a machine whose every core is busy.
class Client {
 public:
  // A `receiveBuffer` above 0 makes the kernel hold little for a client that
  // does not read.
  explicit Client(int port, int receiveBuffer = 0) : serverPort_(port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    socklen_t length = sizeof address;
    if (connected_ && getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      localPort_ = ntohs(address.sin_port);
    }
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return connected_; }
  void Send(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
  // Waits until the server has read everything sent so far, so that what is
  // sent next is a read of its own (see ServerHasReadAll); false when that
  // did not happen in the time, which only a hang takes.
  bool WaitUntilRead(std::chrono::milliseconds timeout = 30s) const {
    const auto deadline = Clock::now() + timeout;
    while (!ServerHasReadAll(serverPort_, localPort_)) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Reads until `done` holds for what came so far, the peer closes or the
  // time is up; returns everything received by then.
  std::string ReadUntil(const std::function<bool(const std::string&)>& done,
                        std::chrono::milliseconds timeout = 30s) {
    const auto deadline = Clock::now() + timeout;
    while (!done(received_) && !closed_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd waiting{fd_, POLLIN, 0};
      if (poll(&waiting, 1, static_cast<int>(left)) <= 0) break;
      char buffer[65536];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      received_.append(buffer, static_cast<size_t>(n));
    }
    return received_;
  }
  // Reads until `text` has arrived (true) or the wait is over (false).
  bool ReadUntilContains(const std::string& text, std::chrono::milliseconds timeout = 30s) {
    ReadUntil([&](const std::string& got) { return got.find(text) != std::string::npos; }, timeout);
    return received_.find(text) != std::string::npos;
  }
  // Whatever arrives within `quiet`.
  std::string ReadFor(std::chrono::milliseconds quiet) {
    return ReadUntil([](const std::string&) { return false; }, quiet);
  }
  // True once the server has closed the connection (within the timeout).
  bool WaitClosed(std::chrono::milliseconds timeout = 30s) {
    ReadUntil([](const std::string&) { return false; }, timeout);
    return closed_;
  }
  // Removes and returns what was received so far.
  std::string Take() {
    std::string all;
    all.swap(received_);
    return all;
  }
  const std::string& Received() const { return received_; }
  // Ends the connection with a reset instead of an orderly close.
  void Reset() {
    linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int serverPort_ = 0;
  int localPort_ = 0;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// A new client that was greeted with `greeting` alone, which makes it the one
// that holds the scanner; `got` is what it was told. A connection that has
// just ended holds the scanner until the server has seen it go, so a client
// told that the scanner is locked leaves and another one comes, until a hang
// guard is over (then the last one is returned with what it got).
inline std::unique_ptr<Client> ConnectToTheFreeScanner(int port, const std::string& greeting,
                                                       std::string& got, int receiveBuffer = 0) {
  const auto deadline = Clock::now() + 30s;
  for (;;) {
    auto client = std::make_unique<Client>(port, receiveBuffer);
    client->ReadUntil([&](const std::string& text) { return text.size() >= greeting.size(); });
    got = client->ReadFor(300ms);
    client->Take();
    if (got == greeting || Clock::now() > deadline) return client;
    std::this_thread::sleep_for(100ms);
  }
}

// Copies a built program (or library) from the output folder into `folder`.
inline void CopyFromBin(const std::string& name, const TempFolder& folder) {
  fs::copy_file(BinDir() + "/" + name, folder / name, fs::copy_options::overwrite_existing);
}

// Starts `words` (the program and its arguments) as a process with this
// process's environment, to which `environment` adds (or in which it
// replaces), in `folder` when one is given; -1 (and a test failure) when it
// cannot be started.
inline pid_t Spawn(const std::vector<std::string>& words,
                   const std::map<std::string, std::string>& environment,
                   const std::string& folder = "") {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) merged[name] = value;
  std::vector<std::string> texts;
  for (const auto& [name, value] : merged) texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  for (std::string& word : copies) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    ADD_FAILURE() << "cannot start " << words[0];
    return -1;
  }
  return pid;
}

// Waits for a started process to end; its exit code (128 + the signal that
// ended it), or -1 when it did not end in time.
inline int WaitForExit(pid_t pid, std::chrono::milliseconds timeout = 60s) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

// The built lorrin in a program folder of its own, with its own settings,
// lock folder and autostart folder, started as a process.
class LorrinProcess {
 public:
  // `environment` adds to (or replaces in) this process's environment.
  explicit LorrinProcess(const TempFolder& folder,
                         std::map<std::string, std::string> environment = {})
      : folder_(folder) {
    CopyFromBin("lorrin", folder);
    CopyFromBin("libplatform.so", folder);
    environment_ = std::move(environment);
    environment_.try_emplace("MERVANE_SYSTEM_DIR", BinDir());
    environment_.try_emplace("QT_QPA_PLATFORM", "offscreen");
#if defined(__SANITIZE_ADDRESS__)
    // Freed memory held back for checking would hide how much the server keeps.
    environment_.try_emplace(
        "ASAN_OPTIONS",
        Environment("ASAN_OPTIONS") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
#endif
    environment_.try_emplace("XDG_RUNTIME_DIR", folder.Dir() + "run");
    environment_.try_emplace("XDG_CONFIG_HOME", folder.Dir() + "config");
    // No person answers: dialogs get no answer instead of a terminal prompt.
    environment_.try_emplace("MERVANE_DIALOG_SCRIPT", folder.Dir() + "no-answers.txt");
    WriteFile(environment_["MERVANE_DIALOG_SCRIPT"], "");
    fs::create_directories(environment_["XDG_RUNTIME_DIR"]);
    fs::permissions(environment_["XDG_RUNTIME_DIR"], fs::perms::owner_all);
  }
  ~LorrinProcess() { Stop(); }
  LorrinProcess(const LorrinProcess&) = delete;
  LorrinProcess& operator=(const LorrinProcess&) = delete;

  pid_t Start() {
    const pid_t pid = Spawn({folder_ / "lorrin"}, environment_);
    if (pid > 0) pids_.push_back(pid);
    return pid;
  }

  // Starts the server and waits until it accepts connections on `port` and
  // nobody holds the scanner.
  bool StartListening(int port, std::chrono::milliseconds timeout = 60s) {
    pid_ = Start();
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (!Running()) return false;
      Client probe(port);
      if (probe.Connected() && probe.ReadUntilContains("|;") && ReleaseLock(probe)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Lets go of the scanner that `client` holds, and returns once the server
  // has done so: the GET answer after it shows that the release was read.
  static bool ReleaseLock(Client& client) {
    client.Send("LOCK OFF");
    if (!client.WaitUntilRead()) return false;
    client.Send("GET");
    return client.ReadUntilContains("coming soon...");
  }

  bool Running() const { return pid_ > 0 && kill(pid_, 0) == 0 && !Exited(pid_); }

  // Waits for a started process to end; its exit code, or -1 when it did not
  // end in time.
  int WaitExit(pid_t pid, std::chrono::milliseconds timeout = 60s) {
    const int code = WaitForExit(pid, timeout);
    if (code >= 0) std::erase(pids_, pid);
    return code;
  }

  // Resident memory of the server in KiB.
  long ResidentKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }

  void Stop() {
    for (pid_t pid : pids_) kill(pid, SIGTERM);
    for (pid_t pid : std::vector<pid_t>(pids_)) {
      if (WaitExit(pid, 5000ms) < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    pids_.clear();
  }

 private:
  bool Exited(pid_t pid) const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  }

  const TempFolder& folder_;
  std::map<std::string, std::string> environment_;
  std::vector<pid_t> pids_;
  pid_t pid_ = -1;
};

// Writes lorrin.ini into the program folder.
inline void WriteLorrinIni(const TempFolder& folder, int port, const std::string& extra = "") {
  WriteFile(folder / "lorrin.ini", "[Settings]\nPort=" + std::to_string(port) + "\n" + extra);
}

// The value of one key of an INI text (first section/key match, exact case).
inline std::string IniValue(const std::string& text, const std::string& section,
                            const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  bool inSection = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inSection = line == "[" + section + "]";
    } else if (inSection && line.rfind(key + "=", 0) == 0) {
      return line.substr(key.size() + 1);
    }
  }
  return "";
}

// A source-manager settings file offering virtual sources with these product
// names (none: no source installed); `perSource` is added to every source.
inline std::string WriteDsmConfig(const TempFolder& folder, const std::vector<std::string>& names,
                                  const std::string& perSource = "") {
  std::string text = "[DSM]\nSources=" + std::to_string(names.size()) + "\n";
  for (size_t i = 0; i < names.size(); ++i) {
    text += "[Source" + std::to_string(i) + "]\nProductName=" + names[i] + "\n" + perSource;
  }
  const std::string path = folder / "dsm.ini";
  WriteFile(path, text);
  return path;
}

// One page as the server sends it: "<FILE> " length ";" text ".".
struct Page {
  bool complete = false;
  size_t announced = 0;
  std::string text;
};

// Reads one page; what came of it is taken from the client when it is whole.
inline Page ReadPage(Client& client, std::chrono::milliseconds timeout = 30s) {
  Page page;
  const std::string all = client.ReadUntil(
      [](const std::string& got) {
        const size_t semicolon = got.find(';');
        if (got.rfind("<FILE> ", 0) != 0 || semicolon == std::string::npos) return false;
        const size_t length = std::stoul(got.substr(7, semicolon - 7));
        return got.size() >= semicolon + 1 + length + 1;
      },
      timeout);
  const size_t semicolon = all.find(';');
  if (all.rfind("<FILE> ", 0) != 0 || semicolon == std::string::npos) return page;
  page.announced = std::stoul(all.substr(7, semicolon - 7));
  if (all.size() != semicolon + 1 + page.announced + 1 || all.back() != '.') return page;
  page.text = all.substr(semicolon + 1, page.announced);
  page.complete = true;
  client.Take();
  return page;
}

// The bytes of standard base64 text; "" (and a test failure) for anything else.
inline std::string Decode(const std::string& base64) {
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(base64),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  EXPECT_TRUE(decoded) << "not base64";
  return decoded ? decoded.decoded.toStdString() : std::string();
}

// What djpeg (libjpeg's own decoder) makes of the JPEG bytes: "width height",
// or "" when it cannot decode them.
inline std::string JpegSize(const std::string& jpeg) {
  char pattern[] = "/tmp/lorrin-jpeg-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) return "";
  close(fd);
  WriteFile(pattern, jpeg);
  const std::string command = std::string("djpeg -pnm '") + pattern + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string image;
  if (pipe != nullptr) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) image.append(buffer, n);
    if (pclose(pipe) != 0) image.clear();
  }
  unlink(pattern);
  std::istringstream header(image);
  std::string magic;
  int width = 0;
  int height = 0;
  header >> magic >> width >> height;
  return (magic == "P6" || magic == "P5") ? std::to_string(width) + " " + std::to_string(height)
                                          : "";
}

// The processes that run `program` (its full path) right now. A process that
// one of them made of itself (as the leak checker of a sanitized build does at
// the end) is that one's, not another run of the program.
inline std::vector<pid_t> ProcessesOf(const std::string& program) {
  std::map<pid_t, pid_t> parents;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    if (fs::read_symlink(entry.path() / "exe", gone) != program) continue;
    std::istringstream status(ReadFile(entry.path().string() + "/status"));
    pid_t parent = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0) parent = static_cast<pid_t>(std::stol(line.substr(5)));
    }
    parents[static_cast<pid_t>(std::stol(name))] = parent;
  }
  std::vector<pid_t> pids;
  for (const auto& [pid, parent] : parents) {
    if (parents.count(parent) == 0) pids.push_back(pid);
  }
  return pids;
}

// The folders that the server made for its scans in its program folder.
inline std::vector<std::string> ScanFolders(const TempFolder& folder) {
  std::vector<std::string> folders;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder.Dir(), ignored)) {
    std::error_code gone;
    if (entry.path().filename().string().rfind("lorrin-scan-", 0) == 0 &&
        entry.is_directory(gone)) {
      folders.push_back(entry.path().string() + "/");
    }
  }
  return folders;
}

// A stand-in for the scanning tool in the program folder: a shell script that
// notes its working folder and arguments in "kavu-started.txt" there, sets
// $out to the value of its "filename" switch and $dir to that file's folder,
// and then runs `body`. While a file "hold" lies in the program folder it
// waits before `body` (removing the file lets it go on): a hang guard ends
// the wait after five minutes, so that no stand-in outlives its test for long.
inline void WriteStandInTool(const TempFolder& folder, const std::string& body = "") {
  WriteFile(folder / "kavu",
            "#!/bin/sh\n"
            "out=; previous=\n"
            "for word in \"$@\"; do\n"
            "  [ \"$previous\" = filename ] && out=$word\n"
            "  previous=$word\n"
            "done\n"
            "dir=${out%/*}\n"
            "echo \"$PWD|$#|$*\" >> kavu-started.txt\n"
            "tries=0\n"
            "while [ -e hold ] && [ $tries -lt 3000 ]; do sleep 0.1; tries=$((tries + 1)); done\n" +
                body + "\n");
  fs::permissions(folder / "kavu", fs::perms::owner_all);
}

// Polls until `condition` holds or the time is up (by default a hang guard).
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = 30s) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

}  // namespace lorrin_test
