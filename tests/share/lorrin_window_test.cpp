// The share server's window as a user meets it, on Qt's offscreen platform:
// captions and places, the scanner buttons for the installed sources, the
// stored choice, Apply, start with the system, the port dialog, the tray menu,
// closing, the link and the log. Dialogs are answered by a script.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QSystemTrayIcon>
#include <QTcpSocket>
#include <QTest>
#include <QTextBrowser>
#include <memory>

#include "platform/Application.h"
#include "platform/Autostart.h"
#include "platform/Net.h"
#include "share/main.h"
#include "tests/share/lorrin_harness.h"

namespace {

using namespace lorrin_test;

// The scanner opens the source manager once per process and keeps it, so each
// test runs again in a process of its own, where it picks its own sources;
// `launcher` names a program that runs that process (with its arguments before
// the test's), and `environment` adds variables for it. True in the parent,
// which has then checked the child's outcome.
bool RanInOwnProcess(const std::vector<std::string>& launcher = {},
                     const std::map<std::string, std::string>& environment = {}) {
  // In the spawned child the variable is set, so the function returns false and the test body runs
  // there.
  if (Environment("LORRIN_WINDOW_CHILD") == "1") return false;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> words = launcher;
  // /proc/self/exe names this very test binary, so the child runs the same tests.
  words.push_back(fs::read_symlink("/proc/self/exe").string());
  // The filter limits the child to this one test, named by suite and test as gtest reports them.
  words.push_back(std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The variables are set just for the spawn so the child inherits them through `environ`. They
  // are unset right after, so later tests in this parent do not see them.
  setenv("LORRIN_WINDOW_CHILD", "1", 1);
  for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0], which lets a launcher such as xvfb-run be given by
  // bare name.
  const int spawned = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  unsetenv("LORRIN_WINDOW_CHILD");
  for (const auto& entry : environment) unsetenv(entry.first.c_str());
  EXPECT_EQ(spawned, 0) << argv[0];
  // True even when the spawn failed, so the body is not run in the parent, where the source
  // manager would stay loaded.
  if (spawned != 0) return true;
  int status = -1;
  const auto deadline = Clock::now() + 120s;
  // The child is polled with WNOHANG so that it can be given a deadline of 120 seconds.
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() > deadline) {
      // Past the deadline the child is killed and then reaped with a blocking wait, so no zombie
      // is left.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the test did not end in its own process";
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  // Only a normal exit with status 0 counts. Any failed EXPECT in the child makes gtest exit
  // non-zero, as does a crash.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the test failed in its own process (its output is above)";
  return true;
}

// The program's orderly end: the scanner is freed while the source-manager
// module is still there, before the static destructors run.
class OrderlyEnd : public ::testing::EmptyTestEventListener {
  // Halt is handed 0 when every test passed and 1 otherwise.
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override { Halt(unit.Passed() ? 0 : 1); }
};
// Registered during static initialisation, before any test runs; gtest's listener list takes
// ownership of the object.
const bool kOrderlyEndRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new OrderlyEnd);
  return true;
}();

// Creates the one QApplication on first use and hands back the same one afterwards.
QApplication& App() {
  // No display is needed, nor wanted.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Static, because QApplication holds on to argc and argv for as long as it lives.
  static int argc = 1;
  static char name[] = "lorrin_window_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

const std::vector<std::string> kThreeSources{"Alpha Scanner", "Beta Scanner", "Gamma Scanner"};

// Where a group box's frame is, read from the box drawn alone: the outermost
// painted rows and columns, away from its title.
QRect DrawnFrame(QGroupBox* group) {
  // The image starts fully transparent, so any pixel with non-zero alpha was painted by the group
  // box.
  QImage image(group->size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  group->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  // The column 10 pixels in from the right runs clear of a title drawn at the left. It crosses
  // only the top and bottom frame lines, while the middle row crosses the left and right lines.
  const int column = image.width() - 10;
  const int row = image.height() / 2;
  const auto painted = [&](int x, int y) { return qAlpha(image.pixel(x, y)) != 0; };
  // Each edge is the first painted pixel found walking inward from that side of the image.
  int top = 0;
  while (top < image.height() - 1 && !painted(column, top)) ++top;
  int bottom = image.height() - 1;
  while (bottom > top && !painted(column, bottom)) --bottom;
  int left = 0;
  while (left < image.width() - 1 && !painted(left, row)) ++left;
  int right = image.width() - 1;
  while (right > left && !painted(right, row)) --right;
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Why the text of a control does not fit in it; "" when it does.
std::string Clipped(QWidget* widget) {
  const QFontMetrics metrics(widget->font());
  // Gives a readable reason when the text's advance is wider than the room it has, and "" when it
  // fits.
  const auto tooNarrow = [&](const QString& text, int room) -> std::string {
    const int needed = metrics.horizontalAdvance(text);
    if (needed <= room) return "";
    return "\"" + text.toStdString() + "\" needs " + std::to_string(needed) + " pixels, has " +
           std::to_string(room);
  };
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    if (label->text().isEmpty()) return "";
    if (metrics.height() > label->contentsRect().height()) return "text higher than its label";
    return tooNarrow(label->text(), label->contentsRect().width());
  }
  // Push buttons are checked before the QAbstractButton branch, which would also match them. They
  // count as clipped when narrower than their own size hint.
  if (auto* push = qobject_cast<QPushButton*>(widget)) {
    if (push->sizeHint().width() > push->width()) return push->text().toStdString() + " too narrow";
    return "";
  }
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    const auto element = qobject_cast<QRadioButton*>(widget) ? QStyle::SE_RadioButtonContents
                                                             : QStyle::SE_CheckBoxContents;
    // For radio and check boxes, the room is the style's contents rectangle beside the indicator,
    // measured with the button's real text and icon.
    const QRect room = button->style()->subElementRect(element, &option, button);
    if (metrics.height() > room.height()) return "text higher than its button";
    return tooNarrow(button->text(), room.width());
  }
  if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    option.lineWidth = 1;
    option.textAlignment = group->alignment();
    const QRect title = group->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                       QStyle::SC_GroupBoxLabel, group);
    // A group title has from its left edge to the box's right edge to fit in.
    return tooNarrow(group->title(), group->width() - title.left());
  }
  return "";
}

class Window : public ::testing::Test {
 protected:
  // Sets up the program folder, the sources and the dialog answers, then
  // creates the window as the program start does.
  void Open(const std::vector<std::string>& sources, const std::string& iniExtra = "",
            const std::vector<std::string>& answers = {}) {
    // The settings, the environment variables and the dialog script are all in place before
    // TFrmMain is constructed, because the window reads them as it is made.
    App();
    port_ = FreePort();
    WriteLorrinIni(folder_, port_, iniExtra);
    setenv("MERVANE_SYSTEM_DIR", BinDir().c_str(), 1);
    setenv("MERVANE_DSM_CONFIG", WriteDsmConfig(folder_, sources).c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    SetAnswers(answers);
    // Every dialog the program shows is logged to dialogs.log, which Dialogs reads back.
    setenv("MERVANE_DIALOG_LOG", (folder_ / "dialogs.log").c_str(), 1);
    form_ = std::make_unique<TFrmMain>(folder_ / "lorrin");
  }
  void SetAnswers(const std::vector<std::string>& answers) {
    std::string script;
    // One scripted answer per line, used in the order the dialogs come.
    for (const std::string& answer : answers) script += answer + "\n";
    WriteFile(folder_ / "dialogs.txt", script);
    setenv("MERVANE_DIALOG_SCRIPT", (folder_ / "dialogs.txt").c_str(), 1);
  }
  // Every dialog shown so far, one "kind|caption|text|answer" line each.
  std::vector<std::string> Dialogs() const {
    std::vector<std::string> lines;
    std::istringstream log(ReadFile(folder_ / "dialogs.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }
  template <typename T>
  T* Child(const char* name) const {
    T* child = form_->findChild<T*>(name);
    // A missing child fails the test and names the missing control.
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  QRadioButton* Radio(int number) const {
    return Child<QRadioButton>(("RadioButton" + std::to_string(number)).c_str());
  }
  std::string Ini() const { return ReadFile(folder_ / "lorrin.ini"); }
  // True when a connection to the port is accepted right now.
  static bool Accepts(int port) { return Client(port).Connected(); }
  void SaveScreenshot(const std::string& name) const {
    // The picture goes to the current working directory under the given name.
    const std::string path = fs::current_path().string() + "/" + name;
    EXPECT_TRUE(form_->grab().save(QString::fromStdString(path))) << path;
  }

  TempFolder folder_;
  int port_ = 0;
  // form_ is declared after folder_, so the window is destroyed before its folder is removed.
  std::unique_ptr<TFrmMain> form_;
};

TEST_F(Window, ShowsTheCaptionsInTheirPlaces) {
  if (RanInOwnProcess()) return;
  Open(kThreeSources);
  EXPECT_EQ(form_->windowTitle().toStdString(), "Quillory scanner share 2.0");
  // The window has a fixed size, while the groups below may grow within it.
  EXPECT_EQ(form_->size(), QSize(360, 296));

  struct Expected {
    const char* name;
    const char* caption;
    QRect place;
  };
  for (const Expected& e : {Expected{"BtnOK", "OK", {119, 267, 75, 25}},
                            Expected{"BtnCancel", "Cancel", {201, 267, 75, 25}},
                            Expected{"BtnApply", "Apply", {283, 267, 75, 25}}}) {
    auto* button = Child<QPushButton>(e.name);
    EXPECT_EQ(button->text().toStdString(), e.caption);
    EXPECT_EQ(button->geometry(), e.place) << e.name;
    EXPECT_FALSE(button->icon().isNull()) << e.name << " has its glyph";
  }
  // Apply starts disabled and waits for a change.
  EXPECT_FALSE(Child<QPushButton>("BtnApply")->isEnabled());

  // The places are the least ones: rows move down below the style's group
  // titles and frame lines, and controls widen to their texts (see the
  // layout test below).
  for (const Expected& e :
       {Expected{"GroupBox2", "Select which scanner will be shared:", {2, 4, 354, 129}},
        Expected{"GroupBox1", "Settings", {3, 135, 354, 54}},
        Expected{"GroupBox3", "Info", {3, 193, 354, 66}}}) {
    auto* group = Child<QGroupBox>(e.name);
    EXPECT_EQ(group->title().toStdString(), e.caption);
    EXPECT_EQ(group->x(), e.place.x()) << e.name;
    EXPECT_GE(group->y(), e.place.y()) << e.name;
    EXPECT_EQ(group->width(), e.place.width()) << e.name;
    EXPECT_GE(group->height(), e.place.height()) << e.name;
    // The buttons start at y 267, so every group must end at y 264 or above.
    EXPECT_LE(group->geometry().bottom(), 264) << e.name << " ends above the buttons";
  }
  // Only the first group keeps its exact place; the others may move down or grow.
  EXPECT_EQ(Child<QGroupBox>("GroupBox2")->geometry(), QRect(2, 4, 354, 129));
  for (const Expected& e :
       {Expected{"CHBStartup", "Run on Windows startup", {13, 14, 144, 17}},
        Expected{"CHBMin", "Run minimized (in System Tray)", {13, 34, 171, 17}}}) {
    auto* box = Child<QCheckBox>(e.name);
    EXPECT_EQ(box->text().toStdString(), e.caption);
    EXPECT_EQ(box->x(), e.place.x()) << e.name;
    EXPECT_GE(box->y(), e.place.y()) << e.name;
    EXPECT_GE(box->width(), e.place.width()) << e.name;
    EXPECT_EQ(box->height(), e.place.height()) << e.name;
    EXPECT_FALSE(box->isHidden()) << e.name;
  }
  // The two settings rows keep a 20 pixel step even when they move down.
  EXPECT_EQ(Child<QCheckBox>("CHBMin")->y() - Child<QCheckBox>("CHBStartup")->y(), 20);
  auto* log = Child<QCheckBox>("CHBLog");
  // The logging box exists but is never shown, and logging starts off.
  EXPECT_TRUE(log->isHidden());
  EXPECT_FALSE(log->isChecked());
  EXPECT_EQ(log->text().toStdString(), "Logging (" + (folder_ / "tollup.log") + ")");

  for (const auto& [name, caption] :
       std::vector<std::pair<const char*, const char*>>{{"Label8", "Server port:"},
                                                        {"Label4", "Current (remote) user:"},
                                                        {"Label2", "This PC Name:"},
                                                        {"Label6", "This PC IP address:"}}) {
    EXPECT_EQ(Child<QLabel>(name)->text().toStdString(), caption);
  }
  EXPECT_EQ(Child<QLabel>("LblPort")->text().toStdString(), std::to_string(port_));
  EXPECT_GE(Child<QLabel>("LblPort")->x(), 260);
  EXPECT_EQ(Child<QLabel>("LblPCName")->text().toStdString(), ComputerName());
  EXPECT_EQ(Child<QLabel>("LblIPAddress")->text().toStdString(), LocalIPv4Address());
  EXPECT_EQ(Child<QLabel>("LblCurrentIP")->text().toStdString(), "");
  EXPECT_EQ(Child<QLabel>("LblTandrel")->pos(), QPoint(6, 280));
  EXPECT_FALSE(Child<QLabel>("LblTandrel")->text().isEmpty());

  // The trace lives on the page that is never shown.
  auto* notebook = Child<QStackedWidget>("Notebook1");
  // The visible page is "Default", so the trace in "Verbose" is never on screen.
  EXPECT_EQ(notebook->currentWidget()->objectName().toStdString(), "Default");
  EXPECT_EQ(Child<QPlainTextEdit>("Memo1")->parentWidget()->objectName().toStdString(), "Verbose");

  auto* tray = Child<QSystemTrayIcon>("CoolTrayIcon1");
  EXPECT_EQ(tray->toolTip().toStdString(), "Quillory Sellaby");
  std::vector<std::string> items;
  for (QAction* item : tray->contextMenu()->actions()) {
    items.push_back(item->isSeparator() ? "-" : item->text().toStdString());
  }
  EXPECT_EQ(items, (std::vector<std::string>{"Restore", "-", "Exit"}));
  // Restore is disabled while the window is not in the tray.
  EXPECT_FALSE(Child<QAction>("Restore1")->isEnabled());

  form_->show();
  SaveScreenshot("lorrin_window.png");
}

// Every text of the window whole, every control clear of its group's title
// and frame and of its neighbours, in whatever style Qt chooses by default.
void ExpectLayoutWhole(QWidget* form) {
  std::vector<QWidget*> shown;
  for (QWidget* widget : form->findChildren<QWidget*>()) {
    // Only named controls that would be visible with the form are checked; unnamed internal
    // children of Qt widgets are left out.
    if (widget->isVisibleTo(form) && !widget->objectName().isEmpty()) shown.push_back(widget);
  }
  for (QWidget* widget : shown) {
    const std::string why = Clipped(widget);
    EXPECT_EQ(why, "") << widget->objectName().toStdString() << " is clipped";
    // Each control must lie whole inside its parent's area.
    EXPECT_TRUE(widget->parentWidget()->rect().contains(widget->geometry()))
        << widget->objectName().toStdString() << " leaves its parent";
    if (auto* group = qobject_cast<QGroupBox*>(widget->parentWidget())) {
      const QRect frame = DrawnFrame(group);
      const QRect place = widget->geometry();
      // The comparisons are strict, so a control that merely touches a frame line fails too.
      EXPECT_TRUE(place.top() > frame.top() && place.bottom() < frame.bottom() &&
                  place.left() > frame.left() && place.right() < frame.right())
          << widget->objectName().toStdString() << " at y " << place.top() << " to "
          << place.bottom() << " touches the frame of " << group->objectName().toStdString()
          << " (lines at y " << frame.top() << " and " << frame.bottom() << ")";
    }
    for (QWidget* other : shown) {
      // Each pair of siblings is compared once, taking the pair only when `other` sorts above
      // `widget` by address.
      if (other <= widget || other->parentWidget() != widget->parentWidget()) continue;
      EXPECT_FALSE(widget->geometry().intersects(other->geometry()))
          << widget->objectName().toStdString() << " overlaps "
          << other->objectName().toStdString();
    }
  }
}

TEST_F(Window, EveryTextIsWholeAndClearOfFrames) {
  if (RanInOwnProcess()) return;
  Open(kThreeSources);
  form_->show();
  ExpectLayoutWhole(form_.get());
  SaveScreenshot("lorrin_window_layout_offscreen.png");
}

TEST_F(Window, EveryTextIsWholeAndClearOfFramesOnAnXServer) {
  // A display number of this run's own, so that runs side by side do not meet.
  const std::string display = std::to_string(100 + getpid() % 20000);
  std::map<std::string, std::string> environment{{"QT_QPA_PLATFORM", "xcb"}};
#if defined(__SANITIZE_ADDRESS__)
  // The X keyboard library duplicates strings that are not terminated within
  // their buffers, which the strict string check reports as an overflow, and
  // the session bus library keeps a block to the end. The same window is
  // checked for leaks offscreen.
  environment["ASAN_OPTIONS"] =
      Environment("ASAN_OPTIONS") + ":strict_string_checks=0:detect_leaks=0";
#endif
  // The child runs under xvfb-run with one 1280x1024 screen at 24-bit depth.
  if (RanInOwnProcess({"xvfb-run", "-a", "-n", display, "-s", "-screen 0 1280x1024x24"},
                      environment)) {
    return;
  }
  Open(kThreeSources);
  // Checks that App kept the xcb platform the child was given.
  EXPECT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
  form_->show();
  // A hang guard, far above what a loaded machine takes to show it.
  EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get(), 30000));
  ExpectLayoutWhole(form_.get());
  SaveScreenshot("lorrin_window_layout_x11.png");
}

struct SourcesCase {
  int count;
};

class ScannerButtons : public Window, public ::testing::WithParamInterface<SourcesCase> {};

TEST_P(ScannerButtons, ShowOneButtonPerSourceUpToSix) {
  if (RanInOwnProcess()) return;
  std::vector<std::string> names;
  for (int i = 0; i < GetParam().count; ++i) names.push_back("Source number " + std::to_string(i));
  Open(names);

  // At most six buttons exist, so seven sources still show six.
  const int shown = std::min(GetParam().count, 6);
  for (int number = 1; number <= 6; ++number) {
    QRadioButton* radio = Radio(number);
    EXPECT_EQ(radio->isHidden(), number > shown) << number;
    EXPECT_EQ(radio->geometry().topLeft(),
              QPoint(8, std::array<int, 6>{20, 38, 55, 73, 90, 108}[number - 1]));
    EXPECT_EQ(radio->isChecked(), number == 1) << number;
    // Hidden buttons keep their own object names as captions.
    const std::string caption = number <= shown ? names[static_cast<size_t>(number - 1)]
                                                : "RadioButton" + std::to_string(number);
    EXPECT_EQ(radio->text().toStdString(), caption);
  }
  // With no source, the selection is the hidden first button's caption.
  EXPECT_EQ(form_->SelectedScanner(), shown > 0 ? names[0] : "RadioButton1");
  EXPECT_EQ(form_->ServerActive(), shown > 0);
  // The server listens only once there is a source to share.
  EXPECT_EQ(Accepts(port_), shown > 0);
  form_->show();
  SaveScreenshot("lorrin_window_" + std::to_string(GetParam().count) + "_sources.png");
}

// The counts cover no source, one source, some sources and more than six.
INSTANTIATE_TEST_SUITE_P(Counts, ScannerButtons,
                         ::testing::Values(SourcesCase{0}, SourcesCase{1}, SourcesCase{3},
                                           SourcesCase{7}),
                         [](const auto& p) { return "Sources" + std::to_string(p.param.count); });

TEST_F(Window, WithoutSourcesALaterCancelOpensTheServer) {
  if (RanInOwnProcess()) return;
  Open({});
  EXPECT_FALSE(form_->ServerActive());
  // Cancel reloads the settings and starts the server even with no source.
  QTest::mouseClick(Child<QPushButton>("BtnCancel"), Qt::LeftButton);
  EXPECT_TRUE(form_->ServerActive());
  EXPECT_TRUE(Accepts(port_));
  EXPECT_TRUE(Radio(1)->isHidden());
}

struct StoredCase {
  std::string iniLine;  // the stored choice, or none
  int checked;          // the button that must be checked
};

class StoredChoice : public Window, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredChoice, ChecksTheButtonOfTheStoredName) {
  if (RanInOwnProcess()) return;
  Open(kThreeSources, GetParam().iniLine);
  for (int number = 1; number <= 6; ++number) {
    EXPECT_EQ(Radio(number)->isChecked(), number == GetParam().checked) << number;
    EXPECT_EQ(Radio(number)->isHidden(), number > 3) << number;
  }
  EXPECT_EQ(form_->SelectedScanner(), kThreeSources[static_cast<size_t>(GetParam().checked - 1)]);
}

// A name that is missing, absent or differs only in case falls back to the first button.
INSTANTIATE_TEST_SUITE_P(Names, StoredChoice,
                         ::testing::Values(StoredCase{"[Scanners]\nSelected=Beta Scanner\n", 2},
                                           StoredCase{"[Scanners]\nSelected=Gamma Scanner\n", 3},
                                           StoredCase{"", 1},
                                           StoredCase{"[Scanners]\nSelected=No Such Scanner\n", 1},
                                           // The stored name is compared with regard to case.
                                           StoredCase{"[Scanners]\nSelected=beta scanner\n", 1}),
                         [](const auto& p) { return "Case" + std::to_string(p.index); });

TEST_F(Window, RepeatedNamesCheckTheLastButton) {
  if (RanInOwnProcess()) return;
  // When several buttons carry the stored name, the last one found is checked.
  Open({"Twin", "Other", "Twin"}, "[Scanners]\nSelected=Twin\n");
  EXPECT_FALSE(Radio(1)->isChecked());
  EXPECT_FALSE(Radio(2)->isChecked());
  EXPECT_TRUE(Radio(3)->isChecked());
}

TEST_F(Window, CancelRestoresTheStoredChoice) {
  if (RanInOwnProcess()) return;
  Open(kThreeSources, "[Scanners]\nSelected=No Such Scanner\n");
  // The click lands inside the third button, choosing it for now.
  QTest::mouseClick(Radio(3), Qt::LeftButton, {}, QPoint(6, 8));
  EXPECT_TRUE(Radio(3)->isChecked());
  // Cancel goes back to what is stored. The stored name matches no button, so the first is checked
  // again.
  QTest::mouseClick(Child<QPushButton>("BtnCancel"), Qt::LeftButton);
  EXPECT_TRUE(Radio(1)->isChecked());
  EXPECT_FALSE(Radio(3)->isChecked());
}

TEST_F(Window, AnyClickEnablesApplyAndSavingDisablesItAgain) {
  if (RanInOwnProcess()) return;
  Open(kThreeSources);
  auto* apply = Child<QPushButton>("BtnApply");
  form_->show();

  // Any click on a setting enables Apply.
  QTest::mouseClick(Child<QCheckBox>("CHBMin"), Qt::LeftButton);
  EXPECT_TRUE(apply->isEnabled());
  // Apply writes both settings and the current choice, then disables itself.
  QTest::mouseClick(apply, Qt::LeftButton);
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_EQ(IniValue(Ini(), "Settings", "StartMin"), "1");
  EXPECT_EQ(IniValue(Ini(), "Scanners", "Selected"), "Alpha Scanner");
  EXPECT_TRUE(form_->isVisible()) << "Apply leaves the window where it is";

  QTest::mouseClick(Radio(2), Qt::LeftButton, {}, QPoint(6, 8));
  EXPECT_TRUE(apply->isEnabled());
  QTest::mouseClick(Child<QPushButton>("BtnOK"), Qt::LeftButton);
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_EQ(IniValue(Ini(), "Scanners", "Selected"), "Beta Scanner");
  EXPECT_EQ(form_->SelectedScanner(), "Beta Scanner");
  // OK with the server running puts the window away, to be restored from the tray.
  EXPECT_TRUE(!form_->isVisible() || form_->isMinimized());
  EXPECT_TRUE(Child<QAction>("Restore1")->isEnabled());
  // Restore shows the window normally again and disables itself.
  Child<QAction>("Restore1")->trigger();
  EXPECT_TRUE(form_->isVisible());
  EXPECT_FALSE(form_->isMinimized());
  EXPECT_FALSE(Child<QAction>("Restore1")->isEnabled());
  // No dialog at all was needed along the way.
  EXPECT_TRUE(Dialogs().empty());
}

TEST_F(Window, StartMinimisedGoesToTheTrayAtCreation) {
  if (RanInOwnProcess()) return;
  Open(kThreeSources, "StartMin=1\n");
  EXPECT_TRUE(Child<QCheckBox>("CHBMin")->isChecked());
  EXPECT_TRUE(Child<QAction>("Restore1")->isEnabled());
  // The window must not be showing normally.
  EXPECT_FALSE(form_->isVisible() && !form_->isMinimized());
}

// The autostart entries in the test's configuration folder.
std::vector<std::string> AutostartEntries(const TempFolder& folder) {
  std::vector<std::string> entries;
  // The error code turns a missing autostart folder into an empty list instead of an exception.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder / "config/autostart", ignored)) {
    entries.push_back(entry.path().string());
  }
  return entries;
}

TEST_F(Window, OkWritesAndRemovesTheStartWithTheSystemEntry) {
  if (RanInOwnProcess()) return;
  Open(kThreeSources);
  auto* startup = Child<QCheckBox>("CHBStartup");
  EXPECT_FALSE(startup->isChecked());

  QTest::mouseClick(startup, Qt::LeftButton);
  QTest::mouseClick(Child<QPushButton>("BtnOK"), Qt::LeftButton);
  const std::vector<std::string> entries = AutostartEntries(folder_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(fs::path(entries[0]).extension(), ".desktop");
  // The entry must start this program by its full path.
  EXPECT_NE(ReadFile(entries[0]).find(folder_ / "lorrin"), std::string::npos)
      << ReadFile(entries[0]);
  std::string stored;
  EXPECT_TRUE(ReadAutostart(kAutostartValueName, stored));
  EXPECT_EQ(stored, folder_ / "lorrin");
  // Unchecked in code only, without a click. Cancel then reads the stored entry back, which checks
  // the box again.
  startup->setChecked(false);
  QTest::mouseClick(Child<QPushButton>("BtnCancel"), Qt::LeftButton);
  EXPECT_TRUE(startup->isChecked()) << "the load step reads the entry back";

  // The box is checked now, so this click unchecks it and OK removes the entry.
  QTest::mouseClick(startup, Qt::LeftButton);
  QTest::mouseClick(Child<QPushButton>("BtnOK"), Qt::LeftButton);
  EXPECT_TRUE(AutostartEntries(folder_).empty());
  EXPECT_TRUE(Dialogs().empty());
}

TEST_F(Window, AnEntryForAnotherProgramIsNotOurs) {
  if (RanInOwnProcess()) return;
  // Set before Open, so the entry for another path lands in the folder this test's window reads.
  setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
  // Only an entry holding this program's own path counts as its own.
  ASSERT_TRUE(WriteAutostart(kAutostartValueName, "/opt/other/lorrin"));
  Open(kThreeSources);
  EXPECT_FALSE(Child<QCheckBox>("CHBStartup")->isChecked());
}

TEST_F(Window, AnEntryThatCannotBeWrittenIsReported) {
  if (RanInOwnProcess()) return;
  Open(kThreeSources, "", {"OK"});
  // A file where the configuration folder should be: no entry can be made there.
  fs::create_directories(folder_ / "blocked");
  WriteFile(folder_ / "blocked/file", "");
  // With a file where the configuration folder should be, no autostart folder can be made below
  // it.
  setenv("XDG_CONFIG_HOME", (folder_ / "blocked/file").c_str(), 1);

  QTest::mouseClick(Child<QCheckBox>("CHBStartup"), Qt::LeftButton);
  QTest::mouseClick(Child<QPushButton>("BtnApply"), Qt::LeftButton);
  // The scripted answer "OK" is logged by the dialog as "Ok".
  EXPECT_EQ(Dialogs(),
            (std::vector<std::string>{
                "Error|Sellaby|Unable to write Windows startup info to the registry.|Ok"}));
  // After the failure the box shows what is stored, which is nothing.
  EXPECT_FALSE(Child<QCheckBox>("CHBStartup")->isChecked()) << "shows what is stored";
}

struct PortCase {
  std::string name;
  std::string answer;    // the dialog script's line; "<busy>" and "<free>" are filled in
  std::string inEffect;  // "old" or "new"
  bool warned;
  bool written;  // whether the port is written back
};

class PortDialog : public Window, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortDialog, ChangesThePortOnlyToOneThatCanBeOpened) {
  if (RanInOwnProcess()) return;
  const PortCase& c = GetParam();
  Open(kThreeSources);
  const int oldPort = port_;
  const int newPort = FreePort();
  std::unique_ptr<PortBlocker> blocker;
  std::string answer = c.answer;
  // "<busy>" holds the new port with a blocker, so listening on it must fail.
  if (answer == "Input:<busy>") {
    blocker = std::make_unique<PortBlocker>(newPort);
    answer = "Input:" + std::to_string(newPort);
  } else if (answer == "Input:<free>") {
    answer = "Input:" + std::to_string(newPort);
  } else if (answer == "Input:<same>") {
    answer = "Input:" + std::to_string(oldPort);
  }
  // The second answer covers the warning that may follow the input.
  SetAnswers({answer, "OK"});
  const std::string iniBefore = Ini();

  QTest::mousePress(Child<QLabel>("LblPort"), Qt::LeftButton);
  EXPECT_TRUE(Dialogs().empty()) << "only the right button asks";
  // Only a right-button press opens the port input dialog.
  QTest::mousePress(Child<QLabel>("LblPort"), Qt::RightButton);

  const int inEffect = c.inEffect == "new" ? newPort : oldPort;
  // The logged answer is "Ok:" followed by the typed text, with "Input:" (six characters) cut off.
  // For example, "Input:abc" is logged as "Ok:abc".
  std::vector<std::string> expected{
      "Input|Port|Select port (number between 1000 and 32000):|" +
      (answer == "Cancel" ? std::string("Cancel") : "Ok:" + answer.substr(6))};
  if (c.warned) {
    expected.push_back(
        "Warning|Sellaby|There seems to be a TCP/IP server already operating on Port " +
        std::to_string(newPort) + ". Please change the port.|Ok");
  }
  EXPECT_EQ(Dialogs(), expected);
  EXPECT_EQ(form_->ServerPort(), inEffect);
  EXPECT_EQ(Child<QLabel>("LblPort")->text().toStdString(), std::to_string(inEffect));
  EXPECT_TRUE(form_->ServerActive());
  EXPECT_TRUE(Accepts(inEffect));
  if (inEffect != oldPort) {
    EXPECT_FALSE(Accepts(oldPort));
  }
  // Every answer but Cancel writes the port in effect back to the file, even when the old port
  // stays. Cancel leaves the file untouched, byte for byte.
  if (c.written) {
    EXPECT_EQ(IniValue(Ini(), "Settings", "Port"), std::to_string(inEffect));
  } else {
    EXPECT_EQ(Ini(), iniBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PortDialog,
    ::testing::Values(PortCase{"Cancelled", "Cancel", "old", false, false},
                      PortCase{"NoNumber", "Input:abc", "old", false, true},
                      PortCase{"SamePort", "Input:<same>", "old", false, true},
                      PortCase{"BusyPort", "Input:<busy>", "old", true, true},
                      PortCase{"FreePort", "Input:<free>", "new", false, true},
                      // Beyond what TCP can listen on: kept like text that is no number.
                      PortCase{"OutOfRange", "Input:70000", "old", false, true},
                      PortCase{"Zero", "Input:0", "old", false, true}),
    [](const auto& p) { return p.param.name; });

TEST_F(Window, APortInUseAtStartIsReportedAndCancelRetries) {
  if (RanInOwnProcess()) return;
  const int port = FreePort();
  // The blocker holds the port before any window exists.
  auto blocker = std::make_unique<PortBlocker>(port);
  Open(kThreeSources, "", {"OK"});
  // Open wrote its own free port; start again on the busy one.
  form_.reset();
  WriteLorrinIni(folder_, port);
  form_ = std::make_unique<TFrmMain>(folder_ / "lorrin");
  EXPECT_EQ(Dialogs(), (std::vector<std::string>{
                           "Warning|Sellaby|There seems to be a TCP/IP server already operating on "
                           "Port " +
                           std::to_string(port) + ". Please change the port.|Ok"}));
  EXPECT_FALSE(form_->ServerActive());
  EXPECT_EQ(Child<QLabel>("LblPort")->text().toStdString(), std::to_string(port));
  // Once the port is released, Cancel reloads the settings and tries to listen again, this time
  // with success.
  blocker.reset();
  QTest::mouseClick(Child<QPushButton>("BtnCancel"), Qt::LeftButton);
  EXPECT_TRUE(form_->ServerActive());
  EXPECT_TRUE(Accepts(port));
}

struct CloseCase {
  std::string answer;
  bool closes;
};

class Closing : public Window, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(Closing, TheCloseButtonAsksFirst) {
  if (RanInOwnProcess()) return;
  Open(kThreeSources, "", {GetParam().answer});
  form_->show();
  // The spy counts the Closed signal, which is sent only when the window really closes.
  QSignalSpy closed(form_.get(), &TFrmMain::Closed);
  // close() asks for confirmation first. An empty answer is logged as "None" and keeps the window
  // open, like "No".
  form_->close();
  EXPECT_EQ(closed.count(), GetParam().closes ? 1 : 0);
  EXPECT_EQ(form_->isVisible(), !GetParam().closes);
  ASSERT_EQ(Dialogs().size(), 1u);
  EXPECT_EQ(Dialogs()[0],
            "Confirmation|Sellaby|Are you sure you want to close the Quillory server?  Users will "
            "not be able to scan through the network.|" +
                std::string(GetParam().closes           ? "Yes"
                            : GetParam().answer == "No" ? "No"
                                                        : "None"));
}

INSTANTIATE_TEST_SUITE_P(Answers, Closing,
                         ::testing::Values(CloseCase{"Yes", true}, CloseCase{"No", false},
                                           CloseCase{"", false}),
                         [](const auto& p) { return "Answer" + std::to_string(p.index); });

TEST_F(Window, ExitFromTheTrayMenuClosesWithoutAsking) {
  if (RanInOwnProcess()) return;
  Open(kThreeSources, "", {"No"});
  form_->show();
  QSignalSpy closed(form_.get(), &TFrmMain::Closed);
  // The scripted "No" would keep the window open, so the empty dialog log proves Exit did not ask.
  Child<QAction>("Exit1")->trigger();
  EXPECT_EQ(closed.count(), 1);
  EXPECT_TRUE(Dialogs().empty());
}

TEST_F(Window, TheLinkOpensTheMakersPage) {
  if (RanInOwnProcess()) return;
  Open(kThreeSources);
  QTextBrowser opened;
  // Both web schemes go to the browser's setSource slot, so no real browser starts.
  QDesktopServices::setUrlHandler("http", &opened, "setSource");
  QDesktopServices::setUrlHandler("https", &opened, "setSource");
  form_->show();
  QTest::mouseClick(Child<QLabel>("LblTandrel"), Qt::LeftButton);
  // The handlers are removed before `opened` is destroyed at the end of the test.
  QDesktopServices::unsetUrlHandler("http");
  QDesktopServices::unsetUrlHandler("https");
  const QString address = Child<QLabel>("LblTandrel")->text();
  // The label's own text is the address it opens, compared after QUrl::fromUserInput.
  EXPECT_EQ(opened.source(), QUrl::fromUserInput(address))
      << opened.source().toString().toStdString();
}

// A client inside the test's own event loop. Its waits are hang guards, far
// above what a sanitized build takes on a machine whose every core is busy.
class LoopClient {
 public:
  explicit LoopClient(int port) : port_(port) {
    socket_.connectToHost("127.0.0.1", static_cast<quint16>(port));
    // qWaitFor keeps the event loop turning, so the server in this same thread can accept the
    // connection.
    EXPECT_TRUE(QTest::qWaitFor([&] { return socket_.state() == QAbstractSocket::ConnectedState; },
                                kHangGuardMs));
  }
  void Send(const std::string& text) {
    socket_.write(text.data(), static_cast<qint64>(text.size()));
    socket_.flush();
  }
  // Waits until `text` has arrived; what came so far.
  std::string WaitFor(const std::string& text) {
    (void)QTest::qWaitFor(
        [&] {
          // Whatever has arrived is added to received_. The whole is returned even when the wait
          // ran out.
          received_ += socket_.readAll().toStdString();
          return received_.find(text) != std::string::npos;
        },
        kHangGuardMs);
    return received_;
  }
  // Waits until the server has closed the connection.
  bool WaitClosed() {
    return QTest::qWaitFor(
        [&] {
          received_ += socket_.readAll().toStdString();
          return socket_.state() == QAbstractSocket::UnconnectedState;
        },
        kHangGuardMs);
  }
  // Waits until the server has read everything sent so far, so that what is
  // sent next comes to it as a read of its own.
  bool WaitUntilRead() {
    return QTest::qWaitFor(
        [&] { return socket_.bytesToWrite() == 0 && ServerHasReadAll(port_, socket_.localPort()); },
        kHangGuardMs);
  }

 private:
  static constexpr int kHangGuardMs = 30000;
  int port_;
  QTcpSocket socket_;
  std::string received_;
};

TEST_F(Window, TheLogTakesTimedLinesAndTheTraceStaysBounded) {
  if (RanInOwnProcess()) return;
  Open(kThreeSources);
  // Logging is turned on in code, since its box is never shown.
  Child<QCheckBox>("CHBLog")->setChecked(true);
  LoopClient client(port_);
  // The greeting ends with "|;".
  client.WaitFor("|;");
  client.Send("LOCK ON");
  EXPECT_NE(client.WaitFor("<LOCK ON>;").find("<LOCK ON>;"), std::string::npos);

  std::istringstream log(ReadFile(folder_ / "tollup.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  // Exactly two log lines: the command received and the reply sent, each led by the time.
  ASSERT_EQ(lines.size(), 2u) << ReadFile(folder_ / "tollup.log");
  const QRegularExpression received("^\\d\\d:\\d\\d:\\d\\d: <<LOCK ON$");
  const QRegularExpression sent("^\\d\\d:\\d\\d:\\d\\d: >><LOCK ON>;$");
  EXPECT_TRUE(received.match(QString::fromStdString(lines[0])).hasMatch()) << lines[0];
  EXPECT_TRUE(sent.match(QString::fromStdString(lines[1])).hasMatch()) << lines[1];

  auto* memo = Child<QPlainTextEdit>("Memo1");
  EXPECT_NE(memo->toPlainText().toStdString().find("LOCK ON\n>> <LOCK ON>;"), std::string::npos)
      << memo->toPlainText().toStdString();
  // Three times as many lines as the trace may hold. Pausing every 100 sends lets the server read
  // along.
  for (int i = 0; i < 3 * kTraceLines; ++i) {
    client.Send("NOISE " + std::to_string(i) + "\n");
    if (i % 100 == 0) QTest::qWait(5);
  }
  // All the noise has to be read first, so the last LOCK ON arrives alone and is understood as a
  // command.
  EXPECT_TRUE(client.WaitUntilRead());
  client.Send("LOCK ON");
  // Both replies together show that the second LOCK ON was answered.
  client.WaitFor("<LOCK ON>;<LOCK ON>;");
  EXPECT_LE(memo->blockCount(), kTraceLines);
  EXPECT_NE(memo->toPlainText().toStdString().find(">> <LOCK ON>;"), std::string::npos);
}

struct ToolEndCase {
  std::string name;
  bool tool;          // a stand-in for the tool is there
  std::string body;   // what it does once started
  std::string error;  // what the trace and the log say of it ("{dir}": the folder)
};

class ToolEnd : public Window, public ::testing::WithParamInterface<ToolEndCase> {};

// However the scan's tool ends, the scan ends at the page that does not come:
// a failure goes to the trace, and to the log while logging is on, before
// "Finished".
TEST_P(ToolEnd, EndsTheScanAndAFailureIsTracedAndLogged) {
  if (RanInOwnProcess()) return;
  const ToolEndCase& c = GetParam();
  // The tool script must be in place before the window starts the server.
  if (c.tool) WriteStandInTool(folder_, c.body);
  Open(kThreeSources);
  Child<QCheckBox>("CHBLog")->setChecked(true);
  LoopClient client(port_);
  client.WaitFor("|;");
  client.Send("SCAN 200 adf");
  EXPECT_NE(client.WaitFor("<SCANNING>;").find("<SCANNING>;"), std::string::npos);
  // SCAN must be fully read so that GO 1 comes as a read of its own and is not taken as words of
  // SCAN.
  EXPECT_TRUE(client.WaitUntilRead());
  client.Send("GO 1");
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_TRUE(ScanFolders(folder_).empty());

  std::string error = c.error;
  // "{dir}" is five characters long. For example, the missing tool's message becomes "Unable to
  // start " followed by the folder's own path and "kavu".
  if (const size_t at = error.find("{dir}"); at != std::string::npos) {
    error.replace(at, 5, folder_.Dir());
  }
  const std::string trace = Child<QPlainTextEdit>("Memo1")->toPlainText().toStdString();
  // "\nFinished" is nine characters long, so the trace must end with that line.
  EXPECT_EQ(trace.substr(trace.size() - std::min<size_t>(trace.size(), 9)), "\nFinished") << trace;
  const size_t traced = trace.find("\nError: ");
  if (error.empty()) {
    EXPECT_EQ(traced, std::string::npos) << trace;
  } else {
    EXPECT_NE(trace.find("\nError: " + error + "\n"), std::string::npos) << trace;
    // A second "\nError: " after the first would mean the failure was traced twice.
    EXPECT_EQ(trace.find("\nError: ", traced + 1), std::string::npos) << "once: " << trace;
  }
  std::istringstream log(ReadFile(folder_ / "tollup.log"));
  std::vector<std::string> errors;
  for (std::string line; std::getline(log, line);) {
    if (line.find(": Error: ") != std::string::npos) errors.push_back(line);
  }
  if (error.empty()) {
    EXPECT_TRUE(errors.empty()) << errors.front();
  } else {
    ASSERT_EQ(errors.size(), 1u) << ReadFile(folder_ / "tollup.log");
    const QRegularExpression timed("^\\d\\d:\\d\\d:\\d\\d: Error: ");
    EXPECT_TRUE(timed.match(QString::fromStdString(errors[0])).hasMatch()) << errors[0];
    // Nine characters skip ": Error: ", leaving only the message.
    EXPECT_EQ(errors[0].substr(errors[0].find(": Error: ") + 9), error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ToolEnd,
    ::testing::Values(
        ToolEndCase{"Finished", true, "printf '[Scan]\\nPages=0\\n' > \"$dir/page.dat\"", ""},
        ToolEndCase{"Failed", true,
                    "printf '[Scan]\\nPages=0\\n[Error]\\nMessage=Transfer of page 1 failed: "
                    "paper jam\\n' > \"$dir/page.dat\"",
                    "Transfer of page 1 failed: paper jam"},
        ToolEndCase{"NoCompletionFile", true, "", "kavu ended without a completion file"},
        ToolEndCase{"ExitCode", true, "exit 3",
                    "kavu ended without a completion file (exit code 3)"},
        ToolEndCase{"Killed", true, "kill -9 $$",
                    "kavu ended without a completion file (ended by signal 9)"},
        ToolEndCase{"Missing", false, "", "Unable to start {dir}kavu: No such file or directory"}),
    [](const auto& p) { return p.param.name; });

// Exit while a scan goes on: the program's end (the window going after it was
// closed) stops the scan's tool and removes the scan's folder.
TEST_F(Window, ExitInTheMiddleOfAScanStopsItsToolAndRemovesItsFolder) {
  if (RanInOwnProcess()) return;
  // A tool that goes on scanning for minutes unless it is stopped.
  WriteStandInTool(folder_,
                   "echo $$ > tool.pid\n"
                   "i=0; while [ $i -lt 3000 ]; do sleep 0.1; i=$((i + 1)); done");
  Open(kThreeSources);
  LoopClient client(port_);
  client.WaitFor("|;");
  client.Send("SCAN 200 adf");
  EXPECT_NE(client.WaitFor("<SCANNING>;").find("<SCANNING>;"), std::string::npos);
  // The id is read only once its line is complete, so stol does not see a partial write.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return ReadFile(folder_ / "tool.pid").find('\n') != std::string::npos; }, 30000));
  const pid_t tool = static_cast<pid_t>(std::stol(ReadFile(folder_ / "tool.pid")));
  const std::vector<std::string> scans = ScanFolders(folder_);
  ASSERT_EQ(scans.size(), 1u);
  // A page inside the scan folder makes its removal include the folder's contents.
  WriteFile(scans[0] + "page.jpg", "a page");

  Child<QAction>("Exit1")->trigger();
  // Destroying the window is the program's end that stops the tool and removes the scan folder.
  form_.reset();
  EXPECT_FALSE(fs::exists(scans[0]));
  // The tool was this process's child, and has been reaped: it is gone.
  EXPECT_NE(kill(tool, 0), 0);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
