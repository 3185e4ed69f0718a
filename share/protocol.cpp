// The share protocol: the greeting, the scanner lock, the commands GET, GO,
// LOCK and SCAN, the start of the scanning tool and the page sender that
// streams the tool's page files to the lock owner.
#include <fcntl.h>
#include <unistd.h>

#include <QCheckBox>
#include <QHostAddress>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Net.h"
#include "platform/Process.h"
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

std::string PageFileName(int32_t page) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%.3d", page);
  return std::string("page") + digits + ".jpg";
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
  // Only the lock owner decides which page is sent next.
  if (socket != LockOwner) return;
  pageCheckTag_ = StrToIntDef(FetchToken(words), 1);
  if (!PageCheck->isActive()) PageCheck->start();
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
  if (LockOwner && LockOwner != socket) {
    const std::string reply = "<Error: scanner in use by " + HostName(LockOwner) + ">;";
    SendTo(socket, reply);
    Trace(">> " + reply);
    return;
  }
  const std::string resolution = FetchToken(words);
  const std::string feeder = FetchToken(words);

  DeleteFile(programDir_ + kCompletionFile);
  for (int32_t page = 0; page <= 100; ++page) DeleteFile(programDir_ + PageFileName(page));
  SetLockOwner(socket);
  SendToOwner("<SCANNING>;");
  WriteKavuSettings(resolution, feeder);
  ShellOpenHidden(programDir_ + kToolName, {}, programDir_);
  if (!PageCheck->isActive()) PageCheck->start();
}

void TFrmMain::WriteKavuSettings(const std::string& resolutionWord, const std::string& feederWord) {
  // Only numbers and fixed words reach the file: the client's words choose a
  // value, they are never written themselves.
  const std::string fileName = programDir_ + kToolName + ".ini";
  const bool feeder = LowerCase(feederWord) == "adf";
  TIniFile ini(fileName);
  const bool written =
      ini.WriteString("Scan", "Scanner", SelectedScanner()) &&
      ini.WriteInteger("Scan", "Resolution", DigitsToIntDef(resolutionWord, 200)) &&
      ini.WriteString("Scan", "JPG", "1") && ini.WriteInteger("Scan", "jpg_quality", 90) &&
      ini.WriteString("Scan", "ShowUI", "0") && ini.WriteString("Scan", "ShowProgress", "0") &&
      ini.WriteString("Scan", "ADF", feeder ? "1" : "0") &&
      ini.WriteString("Scan", "NoADF", feeder ? "0" : "1");
  if (!written) throw Exception("Unable to write to " + fileName);
}

void TFrmMain::PageCheckTimer() {
  const std::string page = programDir_ + PageFileName(pageCheckTag_);
  if (FileExists(page)) {
    const std::string sendImage = programDir_ + kSendImage;
    DeleteFile(sendImage);
    // A page the tool still writes is taken at a later tick.
    if (FileOpenForWriting(page) || !RenameFile(page, sendImage)) return;
    PageCheck->stop();
    Wait(100);
    const std::string sendText = programDir_ + kSendText;
    EncodeFileBase64(sendImage, sendText);
    SendPage(sendText);
  } else if (FileExists(programDir_ + kCompletionFile)) {
    FinishScan();
  }
}

void TFrmMain::SendPage(const std::string& sendFile) {
  TMemoryStream text;
  text.LoadFromFile(sendFile);
  std::vector<uint8_t>& bytes = text.Bytes();
  if (LockOwner) {
    SendTo(LockOwner, "<FILE> " + std::to_string(bytes.size()) + ";");
    LockOwner->flush();
  }
  Wait(100);
  if (LockOwner) {
    bytes.push_back('.');
    LockOwner->write(reinterpret_cast<const char*>(bytes.data()),
                     static_cast<qint64>(bytes.size()));
    LockOwner->flush();
  }
  Wait(100);
}

void TFrmMain::FinishScan() {
  PageCheck->stop();
  Trace("Finished");
  Wait(1000);
  if (LockOwner) LockOwner->disconnectFromHost();
  SetLockOwner(nullptr);
}
