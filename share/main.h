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
// The name of page n in a scan's folder, as the tool names the pages of the
// batch "page.jpg": "page.jpg" for page 1, then "page_02.jpg", "page_03.jpg",
// ... "page_100.jpg"; "" for a number below 1, which names no page.
std::string PageFileName(int32_t page);
// True while some process holds the file open for writing (the tool still
// writes the page); false when nobody does or the file system cannot tell.
bool FileOpenForWriting(const std::string& path);

// One scan's own folder, in the server's folder: made new for the scan under a
// name nobody had, readable and writable by this user alone (mode 0700), handed
// to the tool as the place of its batch, and removed with everything in it when
// the scan ends. Only that scan's tool writes in it, so what lies there under a
// page's name is that scan's page, and the completion file is that run's. The
// folder goes with the object at the latest.
class TScanFolder {
 public:
  TScanFolder() = default;
  ~TScanFolder() { Remove(); }
  TScanFolder(const TScanFolder&) = delete;
  TScanFolder& operator=(const TScanFolder&) = delete;

  // Makes a new folder in `parent` (a folder with a trailing '/'), removing the
  // one made before; raises, with the system's reason, when none can be made.
  void Make(const std::string& parent);
  // Removes the folder and everything in it; nothing when there is none.
  void Remove();
  bool Made() const { return !path_.empty(); }
  // The folder with a trailing '/', "" when none is made.
  const std::string& Path() const { return path_; }
  // The batch name the tool is given: the pages are named from it.
  std::string BatchFileName() const;
  // Page n's file; "" when no folder is made or the number names no page.
  std::string PagePath(int32_t page) const;
  // The tool's completion file for the batch name ("page.dat").
  std::string CompletionFile() const;
  // The page being sent, moved here, and its base64 text.
  std::string SendImage() const;
  std::string SendText() const;

 private:
  std::string path_;
};

// The window "Quillory scanner share 2.0" and everything behind it. Its
// `programPath` is the executable it stands for: its folder is shared with the
// scanning tool, its name (with ".ini") names the settings file, and it is the
// program that starts with the system. The constructor runs the load step of
// `Btns` (source list, settings, server socket) as the window's creation does;
// a failure there goes to `AppException` and leaves the window usable. Every
// handler runs on the GUI thread; exceptions never leave a handler: they end in
// `AppException`, which logs them when logging is on and drops them.
//
// A scan belongs to the connection that asked for it. Its tool writes into a
// folder of the scan's own (TScanFolder), and only what that run wrote there
// is sent: to that connection alone, one page per "GO", each only after the
// one before has left the server's output buffer. Once the tool has ended, a
// page asked for that is not there never comes: the scan ends, its folder goes
// and the connection is closed, whether the tool finished, failed or was
// never started (its failure goes to the trace and the log). A "GO" from a
// connection without a scan of its own reads no file and closes it as such an
// end does. When the scan's connection goes first, its folder goes as soon as
// the tool is done, before anyone else can scan. One tool runs at a time; the
// window's end stops it and removes its folder. Nothing in the server's own
// folder but the tool's settings file is written or deleted.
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
  // Makes the scan's folder, writes the tool's settings and starts it; a
  // failure is reported, and the scan then ends as one whose tool has ended.
  void StartScan(const std::string& resolutionWord, const std::string& feederWord);
  void PageCheckTimer();
  void SendPage(const std::string& sendFile);
  // The scan ends: "Finished", its folder removed, its connection closed.
  void FinishScan();
  // A connection without a scan of its own asked for a page: it ends as a
  // finished scan does, without any file being read.
  void FinishWithoutScan(QTcpSocket* socket);
  // A scan whose client has left ends once the tool is done.
  void EndAbandonedScan();
  // Reports how the scan's tool ended when it failed, removes the scan's
  // folder and forgets the scan.
  void CloseScan();
  // Why the scan's started tool failed, from its completion file or its end;
  // "" when it did not.
  std::string ToolFailure() const;
  // A failure of a scan goes to the trace, and to the log while logging is on.
  void ReportFailure(const std::string& message);
  bool StartTool(const std::string& resolutionWord, const std::string& feederWord);
  bool ToolRunning();
  // Ends the tool of a scan that is cut short by the window's end.
  void StopTool();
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

  // The scan: open from a SCAN until it finishes, or its client has gone and
  // the tool is done. `pageCheckTag_` is the page asked for, valid while
  // `pageAsked_`.
  bool scanOpen_ = false;
  bool pageAsked_ = false;
  QPointer<QTcpSocket> receiver_;
  std::string receiverHost_;
  TScanFolder scanFolder_;
  pid_t toolPid_ = -1;
  bool toolStarted_ = false;
  int toolStatus_ = 0;  // as waitpid gave it, once the tool has ended
  bool toolStatusKnown_ = false;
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
