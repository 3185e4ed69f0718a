/*
 * Checks the Qt dialog backend from two sides: whether `QtDisplayConfigured` follows the platform
 * and display variables, and what `ShowQtDialog` returns when a helper drives the dialog it opens.
 * The dialog tests share one offscreen `QApplication`, made once per suite. `WhenShown` arms a
 * timer before the blocking `ShowQtDialog` call, and the timer acts on the modal widget from
 * inside that call's event loop. Cases that need a process with no application object, or one that
 * exits, run as death tests in a child.
 */
#include "platform/gui/QtDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>

namespace {

// One row of the environment table; a null field unsets its variable, and `available` is what
// `QtDisplayConfigured` must return.
struct DisplayCase {
  const char* name;
  const char* platform;  // nullptr: unset
  const char* display;
  const char* wayland;
  bool available;
};

void SetOrUnset(const char* variable, const char* value) {
  if (value != nullptr)
    setenv(variable, value, 1);
  else
    unsetenv(variable);
}

class DisplayTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTest, FollowsEnvironment) {
  const DisplayCase& c = GetParam();
  SetOrUnset("QT_QPA_PLATFORM", c.platform);
  SetOrUnset("DISPLAY", c.display);
  SetOrUnset("WAYLAND_DISPLAY", c.wayland);
  EXPECT_EQ(QtDisplayConfigured(), c.available);
  // Puts back the offscreen platform and clears both displays, so whatever a case set does not
  // reach later tests in this process.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
}

// Runs in a fresh process: once an application object exists, it decides
// instead of the environment.
TEST(Display, NamedDisplayThatCannotBeReachedIsNone) {
  // The threadsafe style runs the child from a fresh start of the binary, so it has no
  // `QApplication` left over from tests that ran before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exits 0 only when the variables name a display that cannot be reached; the child also calls
  // `InstallQtDialogBackend` there, which must return.
  EXPECT_EXIT(
      {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("DISPLAY", "127.0.0.1:97", 1);
        unsetenv("WAYLAND_DISPLAY");
        bool configured = QtDisplayConfigured();
        bool available = QtDisplayAvailable();
        InstallQtDialogBackend();
        std::exit(configured && !available ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// For example, "XcbWithoutDisplay" asks for xcb with only a Wayland socket set, and expects false;
// "Offscreen" expects false even though `DISPLAY` is ":0".
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayTest,
    testing::Values(DisplayCase{"Offscreen", "offscreen", ":0", nullptr, false},
                    DisplayCase{"Minimal", "minimal", ":0", nullptr, false},
                    DisplayCase{"NothingSet", nullptr, nullptr, nullptr, false},
                    DisplayCase{"X11", nullptr, ":0", nullptr, true},
                    DisplayCase{"Wayland", nullptr, nullptr, "wayland-0", true},
                    DisplayCase{"XcbWithoutDisplay", "xcb", nullptr, "wayland-0", false},
                    DisplayCase{"XcbWithDisplay", "xcb", ":1", nullptr, true},
                    DisplayCase{"WaylandPlatform", "wayland", ":0", "wayland-1", true}),
    [](const testing::TestParamInfo<DisplayCase>& test) { return std::string(test.param.name); });

class QtDialogTest : public testing::Test {
 protected:
  // `argc` and `argv` are static because `QApplication` keeps references to them for as long as it
  // lives; it is made only when none exists and is never deleted.
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "QtDialogs_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  }

  // Acts on the modal dialog once it is up; fails (and closes it) when none
  // comes within thirty seconds, a hang guard far above what a busy machine
  // takes to show one, so a test never hangs.
  static void WhenShown(std::function<void(QWidget*)> act) {
    // The timer is made on the heap and frees itself with `deleteLater` once it acts or gives up;
    // the shared counter lets every copy of the lambda count the same tries.
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
      // The timer only fires while the dialog's own loop runs, so a widget found here is the
      // dialog that `ShowQtDialog` opened.
      if (QWidget* dialog = QApplication::activeModalWidget()) {
        timer->stop();
        timer->deleteLater();
        act(dialog);
      } else if (++*tries > 1500) {
        timer->stop();
        timer->deleteLater();
        ADD_FAILURE() << "no dialog was shown";
      }
    });
    // Armed before the blocking call, it first fires inside that call's event loop.
    timer->start(20);
  }
};

TDialogRequest Message(TDialogKind kind, std::vector<TModalResult> buttons) {
  TDialogRequest request;
  request.Kind = kind;
  request.Caption = "Sellaby";
  request.Text = "Are you sure you want to close the Quillory server?";
  request.Buttons = std::move(buttons);
  return request;
}

TEST_F(QtDialogTest, MessageBoxShowsTextIconAndButtons) {
  WhenShown([](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Sellaby");
    EXPECT_EQ(box->text(), "Are you sure you want to close the Quillory server?");
    EXPECT_EQ(box->icon(), QMessageBox::Question);
    // The default button is Yes, the first of the requested buttons.
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
    ASSERT_NE(box->button(QMessageBox::No), nullptr);
    box->button(QMessageBox::No)->click();
  });
  EXPECT_EQ(ShowQtDialog(Message(TDialogKind::Confirmation, {TModalResult::Yes, TModalResult::No}))
                .Result,
            TModalResult::No);
}

TEST_F(QtDialogTest, MessageBoxDefaultAnswersEnter) {
  WhenShown([](QWidget* widget) { QTest::keyClick(widget, Qt::Key_Return); });
  // An Error request with no buttons still ends with Ok on Enter.
  EXPECT_EQ(ShowQtDialog(Message(TDialogKind::Error, {})).Result, TModalResult::Ok);
}

TEST_F(QtDialogTest, InputDialogStartsWithInitialText) {
  WhenShown([](QWidget* widget) {
    auto* dialog = qobject_cast<QInputDialog*>(widget);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->labelText(), "Select port (number between 1000 and 32000):");
    EXPECT_EQ(dialog->textValue(), "8354");
    dialog->setTextValue("9000");
    dialog->accept();
  });
  TDialogRequest request;
  request.Kind = TDialogKind::Input;
  request.Caption = "Port";
  request.Text = "Select port (number between 1000 and 32000):";
  // A single field with an empty label; its value becomes the dialog's starting text.
  request.Fields = {{"", "8354"}};
  TDialogAnswer answer = ShowQtDialog(request);
  EXPECT_EQ(answer.Result, TModalResult::Ok);
  EXPECT_EQ(answer.Input, "9000");
}

TEST_F(QtDialogTest, InputDialogCancelled) {
  WhenShown([](QWidget* widget) { QTest::keyClick(widget, Qt::Key_Escape); });
  TDialogRequest request;
  request.Kind = TDialogKind::Input;
  EXPECT_EQ(ShowQtDialog(request).Result, TModalResult::Cancel);
}

TDialogRequest About() {
  TDialogRequest request;
  request.Kind = TDialogKind::Form;
  request.Form = "About";
  request.Caption = "Tandrel Mervane";
  request.Fields = {{"File version:", "1.0.0"}};
  request.Buttons = {TModalResult::Cancel, TModalResult::Ok};
  return request;
}

// One way of closing the About form and the result it must give.
struct FormCase {
  const char* name;
  int key;            // key pressed on the form, 0: click
  const char* click;  // object name of the button clicked
  TModalResult expected;
};

class AboutFormTest : public QtDialogTest, public testing::WithParamInterface<FormCase> {};

TEST_P(AboutFormTest, Answers) {
  const FormCase& c = GetParam();
  // Capturing `c` by reference is sound because the timer acts before `ShowQtDialog` returns,
  // while `c` is still alive.
  WhenShown([&c](QWidget* form) {
    auto* label = form->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "File version:");
    auto* edit = form->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_EQ(edit->text(), "1.0.0");
    auto* ok = form->findChild<QPushButton*>("ButtonOk");
    auto* cancel = form->findChild<QPushButton*>("ButtonCancel");
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_TRUE(ok->isDefault());
    // A nonzero key is pressed; otherwise "close" closes the window and any other text names the
    // button to click.
    if (c.key != 0)
      QTest::keyClick(form, static_cast<Qt::Key>(c.key));
    else if (std::string(c.click) == "close")
      form->close();
    else
      form->findChild<QPushButton*>(c.click)->click();
  });
  EXPECT_EQ(ShowQtDialog(About()).Result, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AboutFormTest,
    testing::Values(FormCase{"ClickOk", 0, "ButtonOk", TModalResult::Ok},
                    FormCase{"ClickCancel", 0, "ButtonCancel", TModalResult::Cancel},
                    FormCase{"Escape", Qt::Key_Escape, "", TModalResult::Cancel},
                    FormCase{"Enter", Qt::Key_Return, "", TModalResult::Ok},
                    FormCase{"CloseWindow", 0, "close", TModalResult::Cancel}),
    [](const testing::TestParamInfo<FormCase>& test) { return std::string(test.param.name); });

TEST_F(QtDialogTest, OffscreenInstallsNoBackend) {
  // The fixture set the offscreen platform, so no display is available.
  EXPECT_FALSE(QtDisplayAvailable());
  InstallQtDialogBackend();
  // Without a backend, a script-less dialog in a process without a terminal
  // gets no answer at once instead of a window nobody sees.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child drops the dialog script and reads stdin from /dev/null, so it has neither a script
  // nor a terminal; it exits 0 only when the answer is `None`.
  EXPECT_EXIT(
      {
        unsetenv("MERVANE_DIALOG_SCRIPT");
        freopen("/dev/null", "r", stdin);
        std::exit(ShowDialog(Message(TDialogKind::Error, {})).Result == TModalResult::None ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
