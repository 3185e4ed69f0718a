/*
 * Supplies a Qt backend for dialog requests: ShowQtDialog makes sure a QApplication exists, then
 * builds a message box, an input dialog or a small form by request kind and returns the chosen
 * result. Texts cross between std::string and QString as Latin-1 in both directions. Whether a
 * display exists is decided from the environment by QtDisplayConfigured and, when no GUI
 * application runs yet, by QtDisplayAvailable starting a QGuiApplication in a forked child within
 * five seconds. InstallQtDialogBackend installs the backend only when that check succeeds.
 */
#include "platform/gui/QtDialogs.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

QString text(const std::string& bytes) {
  // Texts are 8-bit throughout; Latin-1 maps every byte to one character.
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string bytes(const QString& value) { return value.toLatin1().toStdString(); }

// A variable set to the empty string counts as unset.
bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// How long the check of a display may take before it counts as unreachable.
constexpr int kProbeMilliseconds = 5000;

// A prefix match, so platform names followed by options, such as "offscreen:…", also count as
// headless.
bool headless(const QString& platform) {
  return platform.startsWith("offscreen") || platform.startsWith("minimal");
}

// argc and argv are static because QApplication keeps references to them for its whole lifetime.
void ensureApplication() {
  if (QApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "mervane";
  static char* argv[] = {name, nullptr};
  // Lives until the process ends, like the application object of a GUI program.
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
}

// Serves both directions of the mapping; results not listed become NoButton on the way in and None
// on the way back.
constexpr std::pair<TModalResult, QMessageBox::StandardButton> kStandardButtons[] = {
    {TModalResult::Ok, QMessageBox::Ok},         {TModalResult::Cancel, QMessageBox::Cancel},
    {TModalResult::Yes, QMessageBox::Yes},       {TModalResult::No, QMessageBox::No},
    {TModalResult::Abort, QMessageBox::Abort},   {TModalResult::Retry, QMessageBox::Retry},
    {TModalResult::Ignore, QMessageBox::Ignore}, {TModalResult::Close, QMessageBox::Close}};

QMessageBox::StandardButton standardButton(TModalResult result) {
  for (const auto& [modal, standard] : kStandardButtons)
    if (modal == result) return standard;
  return QMessageBox::NoButton;
}

TModalResult modalResult(int standard) {
  for (const auto& [modal, button] : kStandardButtons)
    if (button == standard) return modal;
  return TModalResult::None;
}

QString buttonText(TModalResult result) {
  return result == TModalResult::Ok ? QString("OK") : QString(ModalResultName(result));
}

QMessageBox::Icon iconOf(TDialogKind kind) {
  switch (kind) {
    case TDialogKind::Warning:
      return QMessageBox::Warning;
    case TDialogKind::Error:
      return QMessageBox::Critical;
    case TDialogKind::Confirmation:
      return QMessageBox::Question;
    default:
      return QMessageBox::Information;
  }
}

// Without buttons the box shows a single OK. The first button is the default, and when no button
// was clicked the answer is Cancel.
TDialogAnswer showMessage(const TDialogRequest& request) {
  std::vector<TModalResult> buttons = request.Buttons;
  if (buttons.empty()) buttons.push_back(TModalResult::Ok);
  QMessageBox box(iconOf(request.Kind), text(request.Caption), text(request.Text));
  for (TModalResult result : buttons) box.addButton(standardButton(result));
  box.setDefaultButton(standardButton(buttons.front()));
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  return TDialogAnswer{
      clicked != nullptr ? modalResult(box.standardButton(clicked)) : TModalResult::Cancel, ""};
}

// Only the first field's value is used, as the initial text; its label is ignored. Accepting
// returns Ok together with the edited text.
TDialogAnswer showInput(const TDialogRequest& request) {
  QInputDialog dialog;
  dialog.setWindowTitle(text(request.Caption));
  dialog.setLabelText(text(request.Text));
  dialog.setTextValue(request.Fields.empty() ? QString() : text(request.Fields.front().second));
  if (dialog.exec() != QDialog::Accepted) return TDialogAnswer{TModalResult::Cancel, ""};
  return TDialogAnswer{TModalResult::Ok, bytes(dialog.textValue())};
}

// A small form: one read-only line per field and a row of buttons. OK is the
// default button when offered, the first button otherwise; Esc and closing
// the window answer Cancel.
TDialogAnswer showForm(const TDialogRequest& request) {
  QDialog dialog;
  dialog.setObjectName(text(request.Form));
  dialog.setWindowTitle(text(request.Caption));
  auto* layout = new QVBoxLayout(&dialog);
  auto* fields = new QFormLayout;
  layout->addLayout(fields);
  for (const auto& [label, value] : request.Fields) {
    auto* edit = new QLineEdit(text(value));
    edit->setReadOnly(true);
    fields->addRow(text(label), edit);
  }
  auto* row = new QHBoxLayout;
  layout->addLayout(row);
  std::vector<TModalResult> buttons = request.Buttons;
  if (buttons.empty()) buttons.push_back(TModalResult::Ok);
  TModalResult defaultResult = buttons.front();
  for (TModalResult result : buttons)
    if (result == TModalResult::Ok) defaultResult = result;
  TModalResult answer = TModalResult::Cancel;
  for (TModalResult result : buttons) {
    auto* button = new QPushButton(buttonText(result));
    button->setObjectName(QString("Button") + ModalResultName(result));
    button->setAutoDefault(false);
    button->setDefault(result == defaultResult);
    // Capturing dialog and answer by reference works because exec runs its loop inside this
    // function.
    QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &answer, result] {
      answer = result;
      dialog.done(QDialog::Accepted);
    });
    row->addWidget(button);
  }
  // Esc and closing the window reject the dialog, which overrides any earlier answer with Cancel.
  if (dialog.exec() != QDialog::Accepted) answer = TModalResult::Cancel;
  return TDialogAnswer{answer, ""};
}

}  // namespace

// Example: QT_QPA_PLATFORM unset needs DISPLAY or WAYLAND_DISPLAY to be non-empty; "xcb" needs
// DISPLAY; "offscreen" is false whatever else is set; any other named platform is taken as
// visible.
bool QtDisplayConfigured() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform == nullptr || *platform == '\0') return set("DISPLAY") || set("WAYLAND_DISPLAY");
  QString name = QString::fromLatin1(platform);
  if (headless(name)) return false;
  if (name.startsWith("xcb")) return set("DISPLAY");
  if (name.startsWith("wayland")) return set("WAYLAND_DISPLAY");
  return true;
}

// Once a GUI application exists, its actual platform decides, and no probe is made.
bool QtDisplayAvailable() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    return !headless(QGuiApplication::platformName());
  if (!QtDisplayConfigured()) return false;
  // A display that is named but cannot be reached (a stale DISPLAY) would end
  // the process inside Qt; a child tries it first.
  pid_t child = ::fork();
  // When fork fails, the display counts as unavailable.
  if (child < 0) return false;
  // The child silences its stderr and only constructs a QGuiApplication. _exit skips the exit
  // handlers and static destructors it inherited from this process.
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    static int argc = 1;
    static char name[] = "probe";
    static char* argv[] = {name, nullptr};
    QGuiApplication probe(argc, argv);
    ::_exit(0);
  }
  int status = 0;
  // Polls every 10 ms for up to 5000 ms, about 500 checks; EINTR is retried, and only a clean exit
  // with status 0 counts as success. A child still running afterwards is killed and reaped.
  for (int waited = 0; waited < kProbeMilliseconds; waited += 10) {
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    ::usleep(10000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return false;
}

void InstallQtDialogBackend() {
  if (QtDisplayAvailable()) SetDialogBackend(ShowQtDialog);
}

// Kinds other than Input and Form, including Warning, Error and Confirmation, become message
// boxes.
TDialogAnswer ShowQtDialog(const TDialogRequest& request) {
  ensureApplication();
  switch (request.Kind) {
    case TDialogKind::Input:
      return showInput(request);
    case TDialogKind::Form:
      return showForm(request);
    default:
      return showMessage(request);
  }
}
