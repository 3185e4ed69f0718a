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

constexpr const char* kCompletionFile = "vx_done.dat";
constexpr const char* kSendImage = "pagesend.jpg";
constexpr const char* kSendText = "pagesend.dat";
constexpr const char* kToolName = "kavu";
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

// Starts `program` the way the shell would open it hidden: no arguments, in
// `folder`, in a session of its own, with nothing to read and nowhere to
// write. It stays this process's child so that its end can be seen; -1 when it
// cannot be started.
pid_t StartHidden(const std::string& program, const std::string& folder) {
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
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  const int failed =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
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
  char digits[16];
  std::snprintf(digits, sizeof digits, "%.3d", page);
  return std::string("page") + digits + ".jpg";
}

std::vector<int32_t> PageFilesIn(const std::string& folder) {
  std::vector<int32_t> pages;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    std::error_code notRegular;
    if (!entry.is_regular_file(notRegular) || name.size() < 11 || name.compare(0, 4, "page") != 0 ||
        name.compare(name.size() - 4, 4, ".jpg") != 0) {
      continue;
    }
    const int32_t page = DigitsToIntDef(name.substr(4, name.size() - 8), -1);
    if (page >= 0 && PageFileName(page) == name) pages.push_back(page);
  }
  return pages;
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
  if (delivering_ && socket == receiver_) {
    receiver_ = nullptr;
    EndAbandonedDelivery();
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
  EndAbandonedDelivery();
  if (delivering_) {
    // The pages of an open scan are its client's alone.
    if (socket != receiver_) return;
  } else {
    // Without a scan, the lock owner may still fetch what lies in the folder.
    if (socket != LockOwner) return;
    OpenDelivery(socket, false);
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
  EndAbandonedDelivery();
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

  DeleteFile(programDir_ + kCompletionFile);
  RemovePageFiles();
  OpenDelivery(socket, true);
  SetLockOwner(socket);
  SendToOwner("<SCANNING>;");
  WriteKavuSettings(resolution, feeder);
  StartTool();
  StartPageCheck();
}

void TFrmMain::WriteKavuSettings(const std::string& resolutionWord, const std::string& feederWord) {
  // Only numbers and fixed words reach the file: the client's words choose a
  // value, they are never written themselves.
  const std::string fileName = programDir_ + kToolName + ".ini";
  const bool feeder = LowerCase(feederWord) == "adf";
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

void TFrmMain::OpenDelivery(QTcpSocket* client, bool fromScan) {
  delivering_ = true;
  fromScan_ = fromScan;
  pageAsked_ = false;
  receiver_ = client;
  receiverHost_ = HostName(client);
}

void TFrmMain::EndAbandonedDelivery() {
  if (!delivering_ || receiver_ || ToolRunning()) return;
  RemovePageFiles();
  delivering_ = false;
  pageAsked_ = false;
}

void TFrmMain::RemovePageFiles() {
  for (const int32_t page : PageFilesIn(programDir_)) DeleteFile(programDir_ + PageFileName(page));
}

bool TFrmMain::PagesLeftAfter(int32_t page) const {
  const std::vector<int32_t> pages = PageFilesIn(programDir_);
  return std::any_of(pages.begin(), pages.end(), [page](int32_t left) { return left > page; });
}

bool TFrmMain::StartTool() {
  toolPid_ = StartHidden(programDir_ + kToolName, programDir_);
  return toolPid_ > 0;
}

bool TFrmMain::ToolRunning() {
  if (toolPid_ <= 0) return false;
  int status = 0;
  const pid_t ended = ::waitpid(toolPid_, &status, WNOHANG);
  if (ended == toolPid_ || (ended < 0 && errno == ECHILD)) toolPid_ = -1;
  return toolPid_ > 0;
}

void TFrmMain::StartPageCheck() {
  if (!PageCheck->isActive()) PageCheck->start();
}

void TFrmMain::PageCheckTimer() {
  EndAbandonedDelivery();
  if (!delivering_) {
    // Kept on only to see the tool of a finished scan end.
    if (!ToolRunning()) PageCheck->stop();
    return;
  }
  // A client that left waits for its tool to end; one that asked for nothing
  // gets nothing; a page goes out only when the one before has left.
  if (!receiver_ || !pageAsked_ || receiver_->bytesToWrite() > 0) return;

  const std::string page = programDir_ + PageFileName(pageCheckTag_);
  if (FileExists(page)) {
    const std::string sendImage = programDir_ + kSendImage;
    DeleteFile(sendImage);
    // A page the tool still writes is taken at a later tick.
    if (FileOpenForWriting(page) || !RenameFile(page, sendImage)) return;
    pageAsked_ = false;
    Wait(100);
    const std::string sendText = programDir_ + kSendText;
    EncodeFileBase64(sendImage, sendText);
    SendPage(sendText);
  } else if (FileExists(programDir_ + kCompletionFile) && !ToolRunning() &&
             !PagesLeftAfter(pageCheckTag_)) {
    // The tool has ended and the page asked for is past every page that lies
    // in the folder: it will never come. Pages the client passed over do not
    // hold the connection, nor do page files of another run.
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
  Trace("Finished");
  Wait(1000);
  QPointer<QTcpSocket> client = receiver_;
  // Pages of the scan that its client passed over are its alone.
  if (fromScan_) RemovePageFiles();
  delivering_ = false;
  pageAsked_ = false;
  receiver_ = nullptr;
  if (client == LockOwner) SetLockOwner(nullptr);
  // Every page has left the output buffer already, so the close loses nothing.
  if (client) client->disconnectFromHost();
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
