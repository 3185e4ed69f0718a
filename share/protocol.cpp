// The share protocol: the greeting, the scanner lock, the commands GET, GO,
// LOCK and SCAN, the start of the scanning tool and the page sender that
// streams the tool's page files to the lock owner.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QHostAddress>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Net.h"
#include "platform/Streams.h"
#include "share/main.h"

namespace {

constexpr const char* kSendImage = "pagesend.jpg";
constexpr const char* kSendText = "pagesend.dat";
constexpr const char* kToolName = "kavu";
// A scan's folder in the server's folder: "lorrin-scan-" and six random characters.
constexpr const char* kScanFolderPattern = "lorrin-scan-XXXXXX";
// The batch the tool writes in a scan's folder: its pages are named from it,
// and its completion file is "page.dat" beside them.
constexpr const char* kBatchStem = "page";
constexpr const char* kBatchExtension = ".jpg";
// How long the window's end waits for a stopped tool, first after asking it
// to end, then after killing it.
constexpr int kToolStopMilliseconds = 5000;
constexpr const char* kWebBody = "Web page unavailable - feature coming soon...";
// What Qt may hold of one client's unread input; reads never exceed it.
constexpr qint64 kClientReadBuffer = 64 * 1024;

std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The client's feeder word asks for the document feeder.
bool FeederAsked(const std::string& word) { return LowerCase(word) == "adf"; }

// The waits of the page sender block the GUI thread, so that nothing else of
// the protocol runs between the parts of a page.
void Wait(unsigned long milliseconds) { QThread::msleep(milliseconds); }

// Parses [sign] digits into 32 bits; false for anything else or overflow.
bool ParseDecimal(const std::string& text, bool allowSign, int32_t& value) {
  size_t pos = 0;
  bool negative = false;
  if (allowSign && !text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    pos = 1;
  }
  if (pos == text.size()) return false;
  int64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
  }
  const int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(signedValue);
  return true;
}

// Starts `program` the way the shell would open it hidden, with `arguments`:
// in `folder`, in a session of its own, with nothing to read and nowhere to
// write. It stays this process's child so that its end can be seen; -1 (errno
// telling why) when it cannot be started.
pid_t StartHidden(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) errno = failed;
  return failed ? -1 : pid;
}

// Reaps the child within the time; true once it has ended, with its status.
bool ReapWithin(pid_t pid, int milliseconds, int& status) {
  for (int waited = 0;; waited += 10) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return true;
    if (ended < 0 && errno == ECHILD) return true;
    if (waited >= milliseconds) return false;
    Wait(10);
  }
}

}  // namespace

std::string FetchToken(std::string& text) {
  const size_t blank = text.find(' ');
  std::string token;
  if (blank == std::string::npos) {
    token.swap(text);
  } else {
    token = text.substr(0, blank);
    text.erase(0, blank + 1);
  }
  return token;
}

void EncodeFileBase64(const std::string& source, const std::string& dest) {
  if (!FileExists(source)) return;
  TMemoryStream image;
  image.LoadFromFile(source);
  const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(image.Memory()),
                                                  static_cast<qsizetype>(image.Bytes().size()))
                              .toBase64();
  TFileStream out(dest, TFileMode::Create);
  out.WriteBuffer(text.constData(), text.size());
}

void AppendLogLine(const std::string& fileName, const std::string& text) {
  TFileStream log(fileName, FileExists(fileName) ? TFileMode::OpenWrite : TFileMode::Create);
  log.Seek(0, TSeekOrigin::End);
  const std::string line = text + "\n";
  log.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
}

int32_t StrToIntDef(const std::string& text, int32_t defaultValue) {
  int32_t value = 0;
  return ParseDecimal(text, true, value) ? value : defaultValue;
}

int32_t DigitsToIntDef(const std::string& text, int32_t defaultValue) {
  int32_t value = 0;
  return ParseDecimal(text, false, value) ? value : defaultValue;
}

int32_t ResolutionFromWord(const std::string& word) {
  const int32_t resolution = DigitsToIntDef(word, kDefaultResolution);
  return resolution >= kMinResolution && resolution <= kMaxResolution ? resolution
                                                                      : kDefaultResolution;
}

std::string PageFileName(int32_t page) {
  if (page < 1) return {};
  if (page == 1) return std::string(kBatchStem) + kBatchExtension;
  char number[16];
  std::snprintf(number, sizeof number, "_%.2d", page);
  return std::string(kBatchStem) + number + kBatchExtension;
}

bool FileOpenForWriting(const std::string& path) {
  // A read lease is refused exactly while the file is open for writing
  // anywhere; where leases are not supported the file counts as finished.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool writing = ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN;
  if (!writing) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::close(fd);
  return writing;
}

void TScanFolder::Make(const std::string& parent) {
  Remove();
  std::string pattern = parent + kScanFolderPattern;
  // A new name, made with mode 0700 whatever the umask, or nothing at all.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw Exception("Unable to make a folder for the scan in " + parent + ": " +
                    std::strerror(errno));
  }
  path_ = pattern + "/";
}

void TScanFolder::Remove() {
  if (path_.empty()) return;
  // Links in it are removed, never followed.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

std::string TScanFolder::BatchFileName() const { return PagePath(1); }

std::string TScanFolder::PagePath(int32_t page) const {
  const std::string name = PageFileName(page);
  return path_.empty() || name.empty() ? std::string() : path_ + name;
}

std::string TScanFolder::CompletionFile() const {
  return path_.empty() ? std::string() : path_ + kBatchStem + ".dat";
}

std::string TScanFolder::SendImage() const { return path_ + kSendImage; }

std::string TScanFolder::SendText() const { return path_ + kSendText; }

void TFrmMain::AcceptClients() {
  while (QTcpSocket* socket = ServerSocket1->nextPendingConnection()) {
    socket->setReadBufferSize(kClientReadBuffer);
    NoteOutputProgress(socket);
    connect(socket, &QTcpSocket::bytesWritten, this,
            [this, socket] { NoteOutputProgress(socket); });
    connect(socket, &QTcpSocket::readyRead, this,
            [this, socket] { Guarded([&] { ServerSocket1ClientRead(socket); }); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      Guarded([&] { ServerSocket1ClientDisconnect(socket); });
      socket->deleteLater();
    });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this, socket] { Guarded([&] { ServerSocket1ClientError(socket); }); });
    Guarded([&] { ServerSocket1ClientConnect(socket); });
  }
}

std::string TFrmMain::HostName(QTcpSocket* socket) {
  const QVariant known = socket->property("HostName");
  if (known.isValid()) return known.toByteArray().toStdString();
  const std::string name = ReverseLookup(socket->peerAddress().toString().toStdString());
  socket->setProperty("HostName", QByteArray::fromStdString(name));
  return name;
}

void TFrmMain::SetLockOwner(QTcpSocket* socket) {
  LockOwner = socket;
  currentIP_ = socket ? HostName(socket) : std::string();
  LblCurrentIP->setText(
      QString::fromLocal8Bit(currentIP_.data(), static_cast<qsizetype>(currentIP_.size())));
  FitValue(LblCurrentIP);
}

void TFrmMain::SendTo(QTcpSocket* socket, const std::string& text) {
  socket->write(text.data(), static_cast<qint64>(text.size()));
}

void TFrmMain::SendToOwner(const std::string& text) {
  Trace(">> " + text);
  if (CHBLog->isChecked()) Log(": >>" + text);
  if (LockOwner) SendTo(LockOwner, text);
}

void TFrmMain::Trace(const std::string& line) {
  Memo1->appendPlainText(QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())));
}

void TFrmMain::Log(const std::string& text) {
  AppendLogLine(logFileName_, FormatDateTime("hh:nn:ss", Now()) + text);
}

void TFrmMain::AppException(const std::exception& error) {
  try {
    if (CHBLog->isChecked()) Log(": Error: " + std::string(error.what()));
  } catch (const std::exception&) {
    // A log that cannot be written must not take the server down.
  }
}

void TFrmMain::ServerSocket1ClientConnect(QTcpSocket* socket) {
  SendTo(socket, "K4|" + pcName_ + "|" + SelectedScanner() + "|;");
  if (LockOwner) {
    SendTo(socket, "<LOCKED>" + currentIP_ + ";");
  } else {
    SetLockOwner(socket);
  }
}

void TFrmMain::ServerSocket1ClientDisconnect(QTcpSocket* socket) {
  if (socket == LockOwner) SetLockOwner(nullptr);
  if (scanOpen_ && socket == receiver_) {
    receiver_ = nullptr;
    EndAbandonedScan();
  }
}

void TFrmMain::ServerSocket1ClientError(QTcpSocket* socket) {
  // Socket errors are not the server's failures; a connection they ended is
  // gone like any other.
  if (socket->state() == QAbstractSocket::UnconnectedState) {
    ServerSocket1ClientDisconnect(socket);
    socket->deleteLater();
  }
}

void TFrmMain::ServerSocket1ClientRead(QTcpSocket* socket) {
  const QByteArray bytes = socket->readAll();
  if (bytes.size() > kMaxCommandBytes) {
    Trace("<< " + std::to_string(bytes.size()) + " bytes dropped");
    return;
  }
  std::string text(bytes.constData(), static_cast<size_t>(bytes.size()));
  Trace(text);
  if (CHBLog->isChecked()) Log(": <<" + text);

  const std::string command = UpperCase(FetchToken(text));
  if (command == "GET") {
    CommandGet(socket);
  } else if (command == "GO") {
    CommandGo(socket, text);
  } else if (command == "LOCK") {
    CommandLock(socket, text);
  } else if (command == "SCAN") {
    CommandScan(socket, text);
  }
}

void TFrmMain::CommandGet(QTcpSocket* socket) {
  const std::string body = kWebBody;
  SendTo(socket, "HTTP/1.1 200 OK\r\nServer: Tandrel Sellaby\r\nConnection: Close\r\n");
  SendTo(socket,
         "Content-Length: " + std::to_string(body.size()) + "\r\nContent-Type: text/html\r\n\r\n");
  SendTo(socket, body);
  Trace(">> " + body);
}

void TFrmMain::CommandGo(QTcpSocket* socket, std::string& words) {
  EndAbandonedScan();
  // The pages of a scan are its client's alone; a connection without a scan
  // of its own has no page to come, and no file is read for it.
  if (!scanOpen_ || socket != receiver_) {
    FinishWithoutScan(socket);
    return;
  }
  pageCheckTag_ = StrToIntDef(FetchToken(words), 1);
  pageAsked_ = true;
  StartPageCheck();
}

void TFrmMain::CommandLock(QTcpSocket* socket, std::string& words) {
  const std::string state = FetchToken(words);
  if (state == "ON") {
    if (LockOwner && LockOwner != socket) {
      SendTo(socket, "<Error: Unable to lock, scanner in use by " + HostName(LockOwner) + ">;");
      return;
    }
    SetLockOwner(socket);
    SendToOwner("<LOCK ON>;");
  } else if (state == "OFF") {
    if (socket == LockOwner) SetLockOwner(nullptr);
  }
}

void TFrmMain::CommandScan(QTcpSocket* socket, std::string& words) {
  EndAbandonedScan();
  const bool lockedByOther = LockOwner && LockOwner != socket;
  // One tool at a time: a scan whose tool still runs keeps the scanner busy,
  // also when its client has left.
  if (lockedByOther || ToolRunning()) {
    const std::string reply =
        "<Error: scanner in use by " + (lockedByOther ? HostName(LockOwner) : receiverHost_) + ">;";
    SendTo(socket, reply);
    Trace(">> " + reply);
    return;
  }
  const std::string resolution = FetchToken(words);
  const std::string feeder = FetchToken(words);

  // A scan before this one, whose tool has ended, is over: what is left of it
  // goes with it.
  if (scanOpen_) CloseScan();
  scanOpen_ = true;
  pageAsked_ = false;
  receiver_ = socket;
  receiverHost_ = HostName(socket);
  SetLockOwner(socket);
  SendToOwner("<SCANNING>;");
  StartScan(resolution, feeder);
  StartPageCheck();
}

void TFrmMain::StartScan(const std::string& resolutionWord, const std::string& feederWord) {
  toolStarted_ = false;
  toolStatusKnown_ = false;
  try {
    scanFolder_.Make(programDir_);
    WriteKavuSettings(resolutionWord, feederWord);
    if (!StartTool(resolutionWord, feederWord)) {
      throw Exception("Unable to start " + programDir_ + kToolName + ": " + std::strerror(errno));
    }
  } catch (const std::exception& error) {
    // The scan is then one whose tool has ended: it ends at the client's GO.
    ReportFailure(error.what());
  }
}

void TFrmMain::WriteKavuSettings(const std::string& resolutionWord, const std::string& feederWord) {
  // Only numbers and fixed words reach the file: the client's words choose a
  // value, they are never written themselves.
  const std::string fileName = programDir_ + kToolName + ".ini";
  const bool feeder = FeederAsked(feederWord);
  TIniFile ini(fileName);
  const bool written =
      ini.WriteString("Scan", "Scanner", SelectedScanner()) &&
      ini.WriteInteger("Scan", "Resolution", ResolutionFromWord(resolutionWord)) &&
      ini.WriteString("Scan", "JPG", "1") && ini.WriteInteger("Scan", "jpg_quality", 90) &&
      ini.WriteString("Scan", "ShowUI", "0") && ini.WriteString("Scan", "ShowProgress", "0") &&
      ini.WriteString("Scan", "ADF", feeder ? "1" : "0") &&
      ini.WriteString("Scan", "NoADF", feeder ? "0" : "1");
  if (!written) throw Exception("Unable to write to " + fileName);
}

bool TFrmMain::StartTool(const std::string& resolutionWord, const std::string& feederWord) {
  // The settings file is shared with the user's own runs of the tool, which
  // read and write it too. What makes the scan the client's goes on the
  // command line as well, where it beats the file: the batch in the scan's
  // folder with its completion file beside it, JPEG pages, the resolution and
  // quality, the flatbed. (An on/off switch can only turn a setting on, so the
  // file alone turns the feeder, the scanner's dialog and its progress off;
  // the scanner's product name stays in the file alone, as a name that is
  // one of the tool's switch words would turn that switch on.)
  std::vector<std::string> arguments{"filename",
                                     scanFolder_.BatchFileName(),
                                     "Indicator",
                                     "2",
                                     "jpg",
                                     "Resolution",
                                     std::to_string(ResolutionFromWord(resolutionWord)),
                                     "jpg_quality",
                                     "90"};
  if (!FeederAsked(feederWord)) arguments.push_back("NoADF");
  toolPid_ = StartHidden(programDir_ + kToolName, arguments, programDir_);
  toolStarted_ = toolPid_ > 0;
  return toolStarted_;
}

bool TFrmMain::ToolRunning() {
  if (toolPid_ <= 0) return false;
  int status = 0;
  const pid_t ended = ::waitpid(toolPid_, &status, WNOHANG);
  if (ended == toolPid_) {
    toolStatus_ = status;
    toolStatusKnown_ = true;
    toolPid_ = -1;
  } else if (ended < 0 && errno == ECHILD) {
    toolPid_ = -1;
  }
  return toolPid_ > 0;
}

void TFrmMain::StopTool() {
  if (!ToolRunning()) return;
  int status = 0;
  ::kill(toolPid_, SIGTERM);
  if (!ReapWithin(toolPid_, kToolStopMilliseconds, status)) {
    ::kill(toolPid_, SIGKILL);
    // A process that does not end even so is left to the system.
    ReapWithin(toolPid_, kToolStopMilliseconds, status);
  }
  toolPid_ = -1;
}

std::string TFrmMain::ToolFailure() const {
  if (!toolStarted_) return {};  // reported when the start failed
  const std::string done = scanFolder_.CompletionFile();
  if (FileExists(done)) return TIniFile(done).ReadString("Error", "Message", "");
  std::string failure = std::string(kToolName) + " ended without a completion file";
  if (toolStatusKnown_ && WIFSIGNALED(toolStatus_)) {
    failure += " (ended by signal " + std::to_string(WTERMSIG(toolStatus_)) + ")";
  } else if (toolStatusKnown_ && WIFEXITED(toolStatus_) && WEXITSTATUS(toolStatus_) != 0) {
    failure += " (exit code " + std::to_string(WEXITSTATUS(toolStatus_)) + ")";
  }
  return failure;
}

void TFrmMain::ReportFailure(const std::string& message) {
  Trace("Error: " + message);
  // Logged as any failure is, and never raising.
  AppException(Exception(message));
}

void TFrmMain::CloseScan() {
  const std::string failure = ToolFailure();
  if (!failure.empty()) ReportFailure(failure);
  scanFolder_.Remove();
  scanOpen_ = false;
  pageAsked_ = false;
  receiver_ = nullptr;
}

void TFrmMain::EndAbandonedScan() {
  if (!scanOpen_ || receiver_ || ToolRunning()) return;
  CloseScan();
}

void TFrmMain::StartPageCheck() {
  if (!PageCheck->isActive()) PageCheck->start();
}

void TFrmMain::PageCheckTimer() {
  EndAbandonedScan();
  if (!scanOpen_) {
    // Kept on only to see the tool of a scan whose client has left end.
    if (!ToolRunning()) PageCheck->stop();
    return;
  }
  // A client that left waits for its tool to end; one that asked for nothing
  // gets nothing; a page goes out only when the one before has left.
  if (!receiver_ || !pageAsked_ || receiver_->bytesToWrite() > 0) return;

  // Asked first: a tool that had ended by then has written all it ever will.
  const bool toolEnded = !ToolRunning();
  const std::string page = scanFolder_.PagePath(pageCheckTag_);
  if (!page.empty() && FileExists(page)) {
    const std::string sendImage = scanFolder_.SendImage();
    DeleteFile(sendImage);
    // A page the tool still writes is taken at a later tick.
    if (FileOpenForWriting(page) || !RenameFile(page, sendImage)) return;
    pageAsked_ = false;
    Wait(100);
    const std::string sendText = scanFolder_.SendText();
    EncodeFileBase64(sendImage, sendText);
    SendPage(sendText);
  } else if (toolEnded) {
    // The tool is over and the page asked for is not in the scan's folder:
    // it will never come, whether the tool finished, failed or never ran.
    FinishScan();
  }
}

void TFrmMain::SendPage(const std::string& sendFile) {
  TMemoryStream text;
  text.LoadFromFile(sendFile);
  std::vector<uint8_t>& bytes = text.Bytes();
  if (receiver_) {
    SendTo(receiver_, "<FILE> " + std::to_string(bytes.size()) + ";");
    receiver_->flush();
  }
  Wait(100);
  if (receiver_) {
    bytes.push_back('.');
    receiver_->write(reinterpret_cast<const char*>(bytes.data()),
                     static_cast<qint64>(bytes.size()));
    receiver_->flush();
  }
  Wait(100);
}

void TFrmMain::FinishScan() {
  PageCheck->stop();
  QPointer<QTcpSocket> client = receiver_;
  CloseScan();
  Trace("Finished");
  Wait(1000);
  if (client == LockOwner) SetLockOwner(nullptr);
  // Every page has left the output buffer already, so the close loses nothing.
  if (client) client->disconnectFromHost();
}

void TFrmMain::FinishWithoutScan(QTcpSocket* socket) {
  // No page is on its way to a connection without a scan, so the close
  // needs no wait (and what is pending is written before it all the same).
  Trace("Finished");
  if (socket == LockOwner) SetLockOwner(nullptr);
  socket->disconnectFromHost();
}

void TFrmMain::NoteOutputProgress(QTcpSocket* socket) {
  socket->setProperty("OutputProgress", clock_.elapsed());
}

void TFrmMain::WatchOutput() {
  const qint64 now = clock_.elapsed();
  for (QTcpSocket* client : ServerSocket1->findChildren<QTcpSocket*>()) {
    if (client->state() != QAbstractSocket::ConnectedState) continue;
    if (client->bytesToWrite() <= kPendingOutputBound) {
      NoteOutputProgress(client);
    } else if (now - client->property("OutputProgress").toLongLong() >
               int64_t{sendTimeoutSeconds_} * 1000) {
      Trace("<< output not taken for " + std::to_string(sendTimeoutSeconds_) +
            " s: connection dropped");
      client->abort();
    }
  }
}
