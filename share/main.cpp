// The settings window of the share server: scanner choice, port, start with the
// system, start minimised, the information labels and the tray icon.
#include "share/main.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHostAddress>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cctype>

#include "imaging/EnScan.h"
#include "platform/Application.h"
#include "platform/Autostart.h"
#include "platform/Dialog.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Net.h"

#ifndef LORRIN_MAKER_ADDRESS
// The address shown by the link label and opened when it is clicked, unless the build defines its
// own.
#define LORRIN_MAKER_ADDRESS "www.tandrel.example"
#endif

namespace {

constexpr const char* kPortBusyText =
    "There seems to be a TCP/IP server already operating on Port ";
constexpr const char* kPortPrompt = "Select port (number between 1000 and 32000):";
constexpr const char* kRegistryFailure = "Unable to write Windows startup info to the registry.";
constexpr const char* kCloseQuestion =
    "Are you sure you want to close the Quillory server?  Users will not be able to scan through "
    "the network.";
constexpr const char* kMakerAddress = LORRIN_MAKER_ADDRESS;

// Uses the local 8-bit encoding for captions, source names and the log path.
QString Text(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The four-iterator std::equal also compares lengths, so strings of different lengths are never
// equal.
bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Every message carries the application title as its caption and offers a single OK unless told
// otherwise.
TModalResult Message(TDialogKind kind, const std::string& text,
                     std::vector<TModalResult> buttons = {TModalResult::Ok}) {
  TDialogRequest request;
  request.Kind = kind;
  request.Caption = kApplicationTitle;
  request.Text = text;
  request.Buttons = std::move(buttons);
  return ShowDialog(request).Result;
}

// A label whose left edge and text come from the layout and whose width follows
// its text, as auto-sized labels do.
QLabel* AutoLabel(QWidget* parent, const char* name, const QString& caption, int x, int y) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(name);
  label->move(x, y);
  label->adjustSize();
  return label;
}

// A right-aligned caption whose right edge lines up with the values beside it.
QLabel* RightLabel(QWidget* parent, const char* name, const QString& caption, int x, int y) {
  // Example: at x 14 the width is 103 and the label spans 14..116; a caption needing 120 pixels
  // widens it leftwards to start at -3.
  constexpr int kRightEdge = 117;
  auto* label = new QLabel(caption, parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  const int width = std::max(kRightEdge - x, label->sizeHint().width());
  label->setGeometry(kRightEdge - width, y, width, 13);
  return label;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const QString& caption) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(name);
  return box;
}

// A group box that tells where its title and frame leave room for controls.
class TGroupBox final : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;
  // Inside the frame and below the title, in the box's own coordinates. Some
  // styles start their contents on the frame line itself: the area starts a
  // little below it.
  QRect ControlArea() const {
    constexpr int kClearance = 2;
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    QRect area =
        style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, this);
    const QRect title =
        style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
    // Example: contents starting at 5 with a title ending at 12 give a top of 13 + 2 = 15.
    area.setTop(std::max(area.top(), title.bottom() + 1) + kClearance);
    return area;
  }
};

// This cast holds only for boxes made by GroupBox, which always creates a TGroupBox.
QRect ControlArea(const QGroupBox* group) {
  return static_cast<const TGroupBox*>(group)->ControlArea();
}

// The space a group box keeps between its control area and its bottom edge.
int BottomMargin(const QGroupBox* group) {
  const QRect area = ControlArea(group);
  return group->height() - (area.y() + area.height());
}

// A check box or radio button at its place, at least as wide as its text needs.
void PlaceWide(QWidget* control, int x, int y, int width, int height) {
  control->setGeometry(x, y, std::max(width, control->sizeHint().width()), height);
}

QGroupBox* GroupBox(QWidget* parent, const char* name, const QString& caption, QRect place) {
  auto* group = new TGroupBox(caption, parent);
  group->setObjectName(name);
  group->setGeometry(place);
  return group;
}

// The push buttons: a grey gradient frame of four pixels, blue when hovered,
// rectangular, with one glyph on the left.
QPushButton* FancyButton(QWidget* parent, const char* name, const QString& caption,
                         QStyle::StandardPixmap glyph, int x) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  // All three buttons share one row at y 267 with a size of 75×25; only x differs.
  button->setGeometry(x, 267, 75, 25);
  button->setIcon(parent->style()->standardIcon(glyph));
  button->setStyleSheet(
      "QPushButton { border: 4px solid qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f4f4f4, "
      "stop:1 #9a9a9a); background: #e8e8e8; border-radius: 0px; text-align: center; }"
      "QPushButton:hover { background: #cfe0ff; color: #0033cc; }"
      "QPushButton:disabled { color: #8c8c8c; }");
  return button;
}

}  // namespace

// Reads the ini file beside the program, with the same base name, so main can learn the setting
// before the window exists.
bool LoadStartMin(const std::string& programPath) {
  return TIniFile(ChangeFileExt(programPath, ".ini")).ReadBool("Settings", "StartMin", false);
}

// Controls and tray must exist before Btns(this), which loads the settings and, when StartMin is
// set, hides the window to the tray. A SendTimeout below 1 falls back to the default.
TFrmMain::TFrmMain(std::string programPath, QWidget* parent)
    : QWidget(parent), programPath_(std::move(programPath)) {
  programDir_ = ExtractFilePath(programPath_);
  const TIniFile ini(IniFileName());
  logFileName_ = ini.ReadString("Settings", "LogFile", programDir_ + "tollup.log");
  sendTimeoutSeconds_ = ini.ReadInteger("Settings", "SendTimeout", kDefaultSendTimeout);
  if (sendTimeoutSeconds_ < 1) sendTimeoutSeconds_ = kDefaultSendTimeout;
  clock_.start();
  BuildControls();
  BuildTray();
  Btns(this);
}

TFrmMain::~TFrmMain() {
  // The server goes, and with it a scan still going on: its tool is stopped
  // before the scan's folder is removed, so that nothing writes there again.
  StopTool();
  // The tool is stopped before the scan folder is removed.
  scanFolder_.Remove();
  // The application-wide handler points at this window; it must not outlive it.
  Application().OnException = nullptr;
  // Connections that end while the window's children go must not reach its
  // handlers any more.
  for (QTcpSocket* client : ServerSocket1->findChildren<QTcpSocket*>()) client->disconnect(this);
  ServerSocket1->disconnect(this);
}

std::string TFrmMain::IniFileName() const { return ChangeFileExt(programPath_, ".ini"); }

// Only std::exception reaches the application's handler; anything else propagates to the caller.
void TFrmMain::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    Application().HandleException(error);
  }
}

void TFrmMain::BuildControls() {
  setObjectName("FrmMain");
  setWindowTitle(kWindowCaption);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(360, 296);
  // MS Sans Serif 8 point is 11 pixels high; where it is missing, a font of
  // Arial's metrics keeps the captions within their places.
  QFont font;
  font.setFamilies({"MS Sans Serif", "Arial", "Liberation Sans"});
  font.setPixelSize(11);
  setFont(font);
  // Centres the fixed-size window on the primary screen's free area.
  if (const QScreen* screen = QApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }

  LblTandrel = AutoLabel(this, "LblTandrel", kMakerAddress, 6, 280);
  LblTandrel->setStyleSheet("color: blue; text-decoration: underline;");
  LblTandrel->setCursor(Qt::PointingHandCursor);
  LblTandrel->installEventFilter(this);

  BtnOK = FancyButton(this, "BtnOK", "OK", QStyle::SP_DialogOkButton, 119);
  BtnCancel = FancyButton(this, "BtnCancel", "Cancel", QStyle::SP_DialogCancelButton, 201);
  BtnApply = FancyButton(this, "BtnApply", "Apply", QStyle::SP_DialogApplyButton, 283);
  BtnApply->setEnabled(false);
  // Each button passes itself, so Btns can tell OK, Cancel and Apply apart.
  for (QPushButton* button : {BtnOK, BtnCancel, BtnApply}) {
    connect(button, &QPushButton::clicked, this, [this, button] { Btns(button); });
  }

  Notebook1 = new QStackedWidget(this);
  Notebook1->setObjectName("Notebook1");
  Notebook1->setGeometry(0, 0, 360, 265);
  auto* pageDefault = new QWidget;
  pageDefault->setObjectName("Default");
  auto* pageVerbose = new QWidget;
  pageVerbose->setObjectName("Verbose");
  Notebook1->addWidget(pageDefault);
  Notebook1->addWidget(pageVerbose);
  Notebook1->setCurrentWidget(pageDefault);

  GroupBox2 = GroupBox(pageDefault, "GroupBox2",
                       "Select which scanner will be shared:", QRect(2, 4, 354, 129));
  // Radio buttons start hidden, with placeholder captions, until SetRadio fills them from the
  // scanner's sources. The layout has six row positions, so there must be at most six buttons.
  for (size_t i = 0; i < RadioButtons.size(); ++i) {
    const std::string name = "RadioButton" + std::to_string(i + 1);
    auto* radio = new QRadioButton(Text(name), GroupBox2);
    radio->setObjectName(Text(name));
    radio->hide();
    // Clicking a radio button or a check box only enables Apply, through Menu.
    connect(radio, &QRadioButton::clicked, this, [this, radio] { Menu(radio); });
    RadioButtons[i] = radio;
    radioCaptions_[i] = name;
  }
  RadioButtons[0]->setChecked(true);

  GroupBox1 = GroupBox(pageDefault, "GroupBox1", "Settings", QRect(3, 135, 354, 54));
  CHBStartup = CheckBox(GroupBox1, "CHBStartup", "Run on Windows startup");
  CHBMin = CheckBox(GroupBox1, "CHBMin", "Run minimized (in System Tray)");
  CHBLog = CheckBox(GroupBox1, "CHBLog", "Logging (" + Text(logFileName_) + ")");
  CHBLog->hide();
  for (QCheckBox* box : {CHBStartup, CHBMin, CHBLog}) {
    connect(box, &QCheckBox::clicked, this, [this, box] { Menu(box); });
  }
  Label8 = AutoLabel(GroupBox1, "Label8", "Server port:", 203, 14);
  LblPort = AutoLabel(GroupBox1, "LblPort", "", 260, 14);
  LblPort->installEventFilter(this);

  GroupBox3 = GroupBox(pageDefault, "GroupBox3", "Info", QRect(3, 193, 354, 66));
  Label4 = RightLabel(GroupBox3, "Label4", "Current (remote) user:", 14, 14);
  LblCurrentIP = AutoLabel(GroupBox3, "LblCurrentIP", "", 120, 14);
  Label2 = RightLabel(GroupBox3, "Label2", "This PC Name:", 44, 32);
  LblPCName = AutoLabel(GroupBox3, "LblPCName", "", 120, 32);
  Label6 = RightLabel(GroupBox3, "Label6", "This PC IP address:", 22, 49);
  LblIPAddress = AutoLabel(GroupBox3, "LblIPAddress", "", 120, 49);
  LayOutDefaultPage();

  Memo1 = new QPlainTextEdit(pageVerbose);
  Memo1->setObjectName("Memo1");
  Memo1->setGeometry(7, 8, 346, 253);
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Only the newest kTraceLines lines are kept; older blocks are dropped as new ones arrive.
  Memo1->setMaximumBlockCount(kTraceLines);

  ServerSocket1 = new QTcpServer(this);
  ServerSocket1->setObjectName("ServerSocket1");
  connect(ServerSocket1, &QTcpServer::newConnection, this, [this] { AcceptClients(); });

  PageCheck = new QTimer(this);
  PageCheck->setObjectName("PageCheck");
  PageCheck->setInterval(500);
  // PageCheck is created stopped, while OutputWatch starts at once. Both run their handlers
  // through Guarded.
  connect(PageCheck, &QTimer::timeout, this, [this] { Guarded([this] { PageCheckTimer(); }); });

  OutputWatch = new QTimer(this);
  OutputWatch->setObjectName("OutputWatch");
  OutputWatch->setInterval(1000);
  connect(OutputWatch, &QTimer::timeout, this, [this] { Guarded([this] { WatchOutput(); }); });
  OutputWatch->start();
}

void TFrmMain::LayOutDefaultPage() {
  // The places given for the controls are those of a style whose group titles
  // sit on the frame line. Here each group's rows start where its style's
  // title and frame leave room, each control is as wide as its text, and the
  // groups follow one another down to the buttons.
  constexpr int kPageBottom = 265;
  constexpr int kGroupGap = 2;
  constexpr int kRowHeight = 17;
  constexpr int kLabelHeight = 13;

  constexpr std::array<int, 6> kRadioTops{20, 38, 55, 73, 90, 108};
  // Example: a control area starting at 26 shifts all radio rows down by 6, to 26, 44, 61 and so
  // on; a control area above 20 shifts nothing.
  const int radioShift = std::max(0, ControlArea(GroupBox2).top() - kRadioTops[0]);
  const int radioWidth = ControlArea(GroupBox2).right() - 8;
  for (size_t i = 0; i < RadioButtons.size(); ++i) {
    RadioButtons[i]->setGeometry(8, kRadioTops[i] + radioShift, std::min(329, radioWidth),
                                 kRowHeight);
  }
  // The group grows to fit its last row plus its bottom margin, but never becomes shorter than the
  // designed 129.
  GroupBox2->resize(GroupBox2->width(), std::max(129, kRadioTops[5] + radioShift + kRowHeight +
                                                          BottomMargin(GroupBox2)));

  // Each group sits two pixels below the one above it, but never higher than its designed top.
  GroupBox1->move(3, std::max(135, GroupBox2->geometry().bottom() + 1 + kGroupGap));
  const int settingsMargin = BottomMargin(GroupBox1);
  const int firstRow = std::max(14, ControlArea(GroupBox1).top());
  PlaceWide(CHBStartup, 13, firstRow, 144, kRowHeight);
  PlaceWide(CHBMin, 13, firstRow + 20, 171, kRowHeight);
  PlaceWide(CHBLog, 203, firstRow + 20, 142, kRowHeight);
  // The port caption and value share the first row's text line.
  const int portTop = firstRow + (kRowHeight - kLabelHeight) / 2;
  Label8->move(203, portTop);
  LblPort->move(std::max(260, Label8->geometry().right() + 5), portTop);
  GroupBox1->resize(GroupBox1->width(),
                    std::max(54, CHBMin->geometry().bottom() + 1 + settingsMargin));

  GroupBox3->move(3, std::max(193, GroupBox1->geometry().bottom() + 1 + kGroupGap));
  const int infoMargin = BottomMargin(GroupBox3);
  const int infoTop = std::max(14, ControlArea(GroupBox3).top());
  // Three text lines, as far apart as the layout has them when the page
  // leaves room, closer otherwise.
  const int room = kPageBottom - GroupBox3->y() - infoMargin - infoTop - kLabelHeight;
  // Example: GroupBox3 at 193 with margin 6 and infoTop 15 leaves room 265 - 193 - 6 - 15 - 13 =
  // 38, so the pitch is 19, clamped to 17. A room of 20 gives 10, which is raised to 14.
  const int pitch = std::clamp(room / 2, kLabelHeight + 1, 17);
  const std::array<std::pair<QLabel*, QLabel*>, 3> lines{
      {{Label4, LblCurrentIP}, {Label2, LblPCName}, {Label6, LblIPAddress}}};
  for (size_t i = 0; i < lines.size(); ++i) {
    const int top = infoTop + static_cast<int>(i) * pitch;
    lines[i].first->move(lines[i].first->x(), top);
    lines[i].second->move(120, top);
  }
  GroupBox3->resize(GroupBox3->width(),
                    std::max(66, infoTop + 2 * pitch + kLabelHeight + infoMargin));
  FitValue(LblCurrentIP);
}

// The value's parent must be one of the group boxes. Example: at x 120 in an area ending at 345,
// the label is at most 226 wide.
void TFrmMain::FitValue(QLabel* value) {
  // As wide as its text, within its group; the current user's place is never
  // narrower than the layout's.
  value->adjustSize();
  const int right = ControlArea(static_cast<QGroupBox*>(value->parentWidget())).right();
  int width = std::min(value->width(), right + 1 - value->x());
  if (value == LblCurrentIP) width = std::max(width, 123);
  value->resize(width, value->height());
}

// Restore stays disabled until the window goes to the tray. Double-clicking the icon restores it
// through Menu.
void TFrmMain::BuildTray() {
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  Restore1 = PopupMenu1->addAction("Restore");
  Restore1->setObjectName("Restore1");
  Restore1->setEnabled(false);
  N1 = PopupMenu1->addSeparator();
  N1->setObjectName("N1");
  Exit1 = PopupMenu1->addAction("Exit");
  Exit1->setObjectName("Exit1");
  for (QAction* item : {Restore1, Exit1}) {
    connect(item, &QAction::triggered, this, [this, item] { Menu(item); });
  }

  CoolTrayIcon1 = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_DriveNetIcon), this);
  CoolTrayIcon1->setObjectName("CoolTrayIcon1");
  CoolTrayIcon1->setToolTip("Quillory Sellaby");
  CoolTrayIcon1->setContextMenu(PopupMenu1);
  connect(CoolTrayIcon1, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick) Menu(CoolTrayIcon1);
          });
  CoolTrayIcon1->show();
}

bool TFrmMain::ServerActive() const { return ServerSocket1->isListening(); }

// Called with `this` at start-up and with a button afterwards. OK and Apply save; Cancel and
// start-up reload. At start-up the StartMin setting decides about hiding; after OK or Cancel the
// window hides only while the server listens. Each call also points the application's exception
// handler at this window.
void TFrmMain::Btns(QObject* sender) {
  Guarded([&] {
    programDir_ = ExtractFilePath(programPath_);
    Application().OnException = [this](const std::exception& error) { AppException(error); };
    if (sender == BtnOK || sender == BtnApply) {
      SaveSettings();
    } else {
      LoadSettings();
    }
    if (sender == this) {
      if (LoadStartMin(programPath_)) CoolTrayIcon1MinimizeToTray();
    } else if ((sender == BtnOK || sender == BtnCancel) && ServerActive()) {
      CoolTrayIcon1MinimizeToTray();
    }
    BtnApply->setEnabled(false);
  });
}

void TFrmMain::SaveSettings() {
  TIniFile ini(IniFileName());
  for (size_t i = 0; i < RadioButtons.size(); ++i) {
    // When no radio button is checked, the stored selection stays as it was.
    if (RadioButtons[i]->isChecked()) ini.WriteString("Scanners", "Selected", radioCaptions_[i]);
  }
  ini.WriteBool("Settings", "StartMin", CHBMin->isChecked());

  bool written;
  // Turning autostart off counts as written only when the entry can no longer be read back. On
  // failure the check box is reset to the actual entry.
  if (CHBStartup->isChecked()) {
    written = WriteAutostart(kAutostartValueName, programPath_);
  } else {
    // A missing entry is no failure to delete; one that stays is.
    DeleteAutostart(kAutostartValueName);
    std::string stored;
    written = !ReadAutostart(kAutostartValueName, stored);
  }
  if (!written) {
    Message(TDialogKind::Error, kRegistryFailure);
    CHBStartup->setChecked(StartupEntryIsOurs());
  }
}

bool TFrmMain::StartupEntryIsOurs() const {
  std::string stored;
  // Compares the stored path with this program's path, ignoring case.
  return ReadAutostart(kAutostartValueName, stored) && SameTextIgnoringCase(stored, programPath_);
}

void TFrmMain::LoadSettings() {
  pcName_ = ComputerName();
  LblPCName->setText(Text(pcName_));
  FitValue(LblPCName);
  std::string address;
  try {
    address = LocalIPv4Address();
  } catch (const std::exception&) {
    address = "IP error";
  }
  LblIPAddress->setText(Text(address));
  FitValue(LblIPAddress);

  TScanner* scanner = GetScanner();
  // The scanner's source index is kept here and restored at the end, so filling the list does not
  // change the scanner's current choice.
  const int32_t rememberedIndex = scanner->SourceIndex;
  scanner->EnableFeeder();  // raises when the source manager is missing or has no source

  TIniFile ini(IniFileName());
  bool anyChecked = false;
  const size_t count = std::min(scanner->Sources.size(), RadioButtons.size());
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = scanner->Sources[i].Name;
    // A missing key defaults to the first source's name only at index 0. Example: sources A and B
    // with no key check A; a stored "B" checks B. Sources beyond the radio count are ignored.
    const std::string stored = ini.ReadString("Scanners", "Selected", i == 0 ? name : "");
    if (SetRadio(static_cast<int>(i), name, stored == name)) anyChecked = true;
  }
  if (!anyChecked) RadioButtons[0]->setChecked(true);

  CHBMin->setChecked(ini.ReadBool("Settings", "StartMin", false));
  CHBStartup->setChecked(StartupEntryIsOurs());

  // The server is opened only when it is not already listening, so Cancel and OK do not rebind the
  // port.
  if (!ServerActive()) {
    const int port = ini.ReadInteger("Settings", "Port", kDefaultPort);
    ShowPort(port);
    if (!OpenServer(port)) WarnPortBusy(port);
  }
  scanner->SetSourceIndex(rememberedIndex);
}

bool TFrmMain::SetRadio(int index, const std::string& caption, bool checked) {
  QRadioButton* radio = RadioButtons[static_cast<size_t>(index)];
  // The caption is recorded for SaveSettings and SelectedScanner.
  radioCaptions_[static_cast<size_t>(index)] = caption;
  radio->setText(Text(caption));
  if (checked) {
    radio->setChecked(true);
  } else {
    // An exclusive radio button refuses to be unchecked directly.
    radio->setAutoExclusive(false);
    radio->setChecked(false);
    radio->setAutoExclusive(true);
  }
  radio->show();
  return checked;
}

// Falls back to the first caption when neither the first button nor any other is checked.
std::string TFrmMain::SelectedScanner() const {
  for (size_t i = 1; i < RadioButtons.size(); ++i) {
    if (RadioButtons[i]->isChecked()) return radioCaptions_[i];
  }
  return radioCaptions_[0];
}

void TFrmMain::ShowPort(int port) {
  serverPort_ = port;
  LblPort->setText(QString::number(port));
  FitValue(LblPort);
}

bool TFrmMain::OpenServer(int port) {
  // Port numbers outside 1..65535 cannot be listened on; they count as busy.
  if (port < 1 || port > 65535) return false;
  // Listens on every IPv4 interface.
  return ServerSocket1->listen(QHostAddress::AnyIPv4, static_cast<quint16>(port));
}

void TFrmMain::CloseServer() {
  ServerSocket1->close();
  // Pending connections are children of the server, so aborting them drops every client at once.
  for (QTcpSocket* client : ServerSocket1->findChildren<QTcpSocket*>()) client->abort();
}

void TFrmMain::WarnPortBusy(int port) {
  Message(TDialogKind::Warning, kPortBusyText + std::to_string(port) + ". Please change the port.");
}

void TFrmMain::LblPortMouseDown(Qt::MouseButton button) {
  if (button != Qt::RightButton) return;
  Guarded([&] {
    const int current = serverPort_;
    TDialogRequest request;
    request.Kind = TDialogKind::Input;
    request.Caption = "Port";
    request.Text = kPortPrompt;
    request.Fields = {{"", std::to_string(current)}};
    request.Buttons = {TModalResult::Ok, TModalResult::Cancel};
    const TDialogAnswer answer = ShowDialog(request);
    if (answer.Result != TModalResult::Ok) return;

    // Text that is not a number, and numbers outside 1..65535, keep the current port. A busy new
    // port triggers a warning and a reopening of the old one; if that also fails, the socket's
    // error is raised through Guarded. The resulting port is saved after every confirmed dialog.
    int port = StrToIntDef(answer.Input, current);
    if (port < 1 || port > 65535) port = current;
    if (port != current) {
      CloseServer();
      if (OpenServer(port)) {
        ShowPort(port);
      } else {
        WarnPortBusy(port);
        CloseServer();
        ShowPort(current);
        if (!OpenServer(current)) throw Exception(ServerSocket1->errorString().toStdString());
      }
    }
    TIniFile(IniFileName()).WriteInteger("Settings", "Port", serverPort_);
  });
}

void TFrmMain::Menu(QObject* sender) {
  if (sender == Exit1) {
    // Tag 99 lets closeEvent skip the confirmation question.
    exitTag_ = 99;
    close();
  } else if (sender == CoolTrayIcon1 || sender == Restore1) {
    RestoreFromTray();
  } else {
    // Any other sender, such as a radio button or a check box, only marks the settings as changed.
    BtnApply->setEnabled(true);
  }
}

void TFrmMain::RestoreFromTray() {
  showNormal();
  raise();
  activateWindow();
  Restore1->setEnabled(false);
}

void TFrmMain::CoolTrayIcon1MinimizeToTray() {
  // Without a tray to return from, the window stays reachable on the task bar.
  Restore1->setEnabled(true);
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    hide();
  } else {
    showMinimized();
  }
}

void TFrmMain::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() && !Restore1->isEnabled()) {
    CoolTrayIcon1MinimizeToTray();
  }
}

void TFrmMain::FollowLink(QObject* sender) {
  if (sender != LblTandrel) return;
  QDesktopServices::openUrl(QUrl::fromUserInput(kMakerAddress));
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (watched == LblPort) LblPortMouseDown(mouse->button());
  } else if (event->type() == QEvent::MouseButtonRelease && watched == LblTandrel) {
    FollowLink(watched);
  }
  // Events are always passed on, never consumed.
  return QWidget::eventFilter(watched, event);
}

void TFrmMain::closeEvent(QCloseEvent* event) {
  if (exitTag_ != 99 && Message(TDialogKind::Confirmation, kCloseQuestion,
                                {TModalResult::Yes, TModalResult::No}) != TModalResult::Yes) {
    event->ignore();
    return;
  }
  event->accept();
  // main connects Closed, queued, to the application's quit; only a confirmed close or Exit
  // reaches this line.
  emit Closed();
}
