#pragma once
// The share server's window, its settings, the tray icon, the TCP protocol with
// the scanner lock, and the page sender.
#include <sys/types.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QSystemTrayIcon;
class QTcpServer;
class QTcpSocket;
class QTimer;

// Names the share server uses by name in its folder and in the system.
inline constexpr const char* kInstanceLockName = "Tollup";
inline constexpr const char* kAutostartValueName = "Quillory sellaby";
inline constexpr const char* kWindowCaption = "Quillory scanner share 2.0";
inline constexpr const char* kApplicationTitle = "Sellaby";
inline constexpr const char* kAlreadyRunningMessage =
    "Quillory network share system is already running.";
inline constexpr int kDefaultPort = 8354;

// A client's read longer than this is no command; it is dropped unread.
inline constexpr int64_t kMaxCommandBytes = 8192;
// The traffic trace keeps this many lines, the oldest going first.
inline constexpr int kTraceLines = 1000;
// The resolutions a client may ask for; any other word gives the default.
inline constexpr int32_t kMinResolution = 25;
inline constexpr int32_t kMaxResolution = 2400;
inline constexpr int32_t kDefaultResolution = 200;
// A connection whose unsent output stays above this many bytes, with nothing of
// it taken by the client for the send timeout, is dropped.
inline constexpr int64_t kPendingOutputBound = 64 * 1024;
// The send timeout in seconds unless "Settings" / "SendTimeout" says otherwise.
inline constexpr int kDefaultSendTimeout = 60;

// Removes the first word and its blank from `text` and returns the word; the
// whole text (leaving it empty) when it holds no blank.
std::string FetchToken(std::string& text);
// Writes the standard, padded base64 text of `source` into `dest` (created or
// emptied), as one line without breaks; nothing when `source` does not exist.
void EncodeFileBase64(const std::string& source, const std::string& dest);
// Appends `text` and a line break to the file, creating it when missing.
void AppendLogLine(const std::string& fileName, const std::string& text);
// A decimal number with an optional sign that fits 32 bits; the default otherwise.
int32_t StrToIntDef(const std::string& text, int32_t defaultValue);
// Digits only, fitting 32 bits; the default otherwise. The resolution a client
// asks for goes through this before it reaches the tool's settings.
int32_t DigitsToIntDef(const std::string& text, int32_t defaultValue);
// The resolution the tool is given for a client's word: the number when it is
// one a scanner can take, the default otherwise.
int32_t ResolutionFromWord(const std::string& word);
// The tool's page file name for page n: "page", at least three digits, ".jpg".
std::string PageFileName(int32_t page);
// The numbers of the page files in `folder` (names as PageFileName makes them
// for pages 0 and up), in no particular order.
std::vector<int32_t> PageFilesIn(const std::string& folder);
// True while some process holds the file open for writing (the tool still
// writes the page); false when nobody does or the file system cannot tell.
bool FileOpenForWriting(const std::string& path);

// The window "Quillory scanner share 2.0" and everything behind it. Its
// `programPath` is the executable it stands for: its folder is shared with the
// scanning tool, its name (with ".ini") names the settings file, and it is the
// program that starts with the system. The constructor runs the load step of
// `Btns` (source list, settings, server socket) as the window's creation does;
// a failure there goes to `AppException` and leaves the window usable. Every
// handler runs on the GUI thread; exceptions never leave a handler: they end in
// `AppException`, which logs them when logging is on and drops them.
//
// A scan belongs to the connection that asked for it: its pages go to that
// connection alone, one page per "GO", each only after the one before has left
// the server's output buffer; the scan ends by closing that connection once the
// tool has finished and every page it wrote was asked for and sent. When that
// connection goes first, what is left of its scan is removed, as soon as the
// tool is done, before anyone else can scan or fetch. One tool runs at a time.
class TFrmMain : public QWidget {
  Q_OBJECT

 public:
  explicit TFrmMain(std::string programPath, QWidget* parent = nullptr);
  ~TFrmMain() override;

  // Window creation (the form itself), OK, Cancel and Apply.
  void Btns(QObject* sender);
  // The tray icon's double click, the tray menu, the check boxes, the radio buttons.
  void Menu(QObject* sender);
  void CoolTrayIcon1MinimizeToTray();
  void LblPortMouseDown(Qt::MouseButton button);
  void FollowLink(QObject* sender);
  std::string SelectedScanner() const;

  const std::string& ProgramDir() const { return programDir_; }
  const std::string& LogFileName() const { return logFileName_; }
  bool ServerActive() const;
  int ServerPort() const { return serverPort_; }
  int32_t PageCheckTag() const { return pageCheckTag_; }

 signals:
  // The window was closed for good: the program should end.
  void Closed();

 protected:
  // FormClose: asks before the server goes away, unless Exit was chosen.
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void LayOutDefaultPage();
  void FitValue(QLabel* value);
  void BuildTray();
  void SaveSettings();
  void LoadSettings();
  bool SetRadio(int index, const std::string& caption, bool checked);
  void ShowPort(int port);
  bool OpenServer(int port);  // false when the port cannot be listened on
  void CloseServer();
  void WarnPortBusy(int port);
  void RestoreFromTray();
  bool StartupEntryIsOurs() const;
  std::string IniFileName() const;
  // Runs a handler; an exception it raises ends in AppException.
  void Guarded(const std::function<void()>& handler);

  // Protocol and page sender.
  void ServerSocket1ClientConnect(QTcpSocket* socket);
  void ServerSocket1ClientRead(QTcpSocket* socket);
  void ServerSocket1ClientDisconnect(QTcpSocket* socket);
  void ServerSocket1ClientError(QTcpSocket* socket);
  void AcceptClients();
  void CommandGet(QTcpSocket* socket);
  void CommandGo(QTcpSocket* socket, std::string& words);
  void CommandLock(QTcpSocket* socket, std::string& words);
  void CommandScan(QTcpSocket* socket, std::string& words);
  void WriteKavuSettings(const std::string& resolutionWord, const std::string& feederWord);
  void PageCheckTimer();
  void SendPage(const std::string& sendFile);
  void FinishScan();
  // Pages go to `client` from now on; nothing is asked yet.
  void OpenDelivery(QTcpSocket* client, bool fromScan);
  // A delivery whose client has left ends once the tool is done; its page
  // files go with it.
  void EndAbandonedDelivery();
  void RemovePageFiles();
  // Whether a page file numbered above `page` lies in the folder.
  bool PagesLeftAfter(int32_t page) const;
  bool StartTool();
  bool ToolRunning();
  void StartPageCheck();
  // Drops the connections whose output nobody takes.
  void WatchOutput();
  void NoteOutputProgress(QTcpSocket* socket);
  void AppException(const std::exception& error);
  void SendToOwner(const std::string& text);
  void SendTo(QTcpSocket* socket, const std::string& text);
  void SetLockOwner(QTcpSocket* socket);
  std::string HostName(QTcpSocket* socket);
  void Trace(const std::string& line);
  void Log(const std::string& text);

  std::string programPath_;
  std::string programDir_;
  std::string logFileName_;
  std::string pcName_;
  std::string currentIP_;
  std::array<std::string, 6> radioCaptions_;
  int serverPort_ = kDefaultPort;
  int32_t pageCheckTag_ = 0;
  int exitTag_ = 0;
  int sendTimeoutSeconds_ = kDefaultSendTimeout;
  QPointer<QTcpSocket> LockOwner;

  // The page delivery: open from a SCAN (or a GO of the lock owner when no
  // scan is open) until the scan finishes or its client has gone and the tool
  // is done. `pageCheckTag_` is the page asked for, valid while `pageAsked_`.
  bool delivering_ = false;
  bool fromScan_ = false;  // opened by a SCAN, not by the lock owner's GO
  bool pageAsked_ = false;
  QPointer<QTcpSocket> receiver_;
  std::string receiverHost_;
  pid_t toolPid_ = -1;
  QElapsedTimer clock_;

  QLabel* LblTandrel = nullptr;
  QPushButton* BtnOK = nullptr;
  QPushButton* BtnCancel = nullptr;
  QPushButton* BtnApply = nullptr;
  QStackedWidget* Notebook1 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  std::array<QRadioButton*, 6> RadioButtons{};
  QGroupBox* GroupBox1 = nullptr;
  QCheckBox* CHBStartup = nullptr;
  QCheckBox* CHBMin = nullptr;
  QCheckBox* CHBLog = nullptr;
  QLabel* Label8 = nullptr;
  QLabel* LblPort = nullptr;
  QGroupBox* GroupBox3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* LblCurrentIP = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* LblPCName = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* LblIPAddress = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QTcpServer* ServerSocket1 = nullptr;
  QSystemTrayIcon* CoolTrayIcon1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* Restore1 = nullptr;
  QAction* N1 = nullptr;
  QAction* Exit1 = nullptr;
  QTimer* PageCheck = nullptr;
  QTimer* OutputWatch = nullptr;
};

// "Settings" / "StartMin" of the settings file beside `programPath`.
bool LoadStartMin(const std::string& programPath);
