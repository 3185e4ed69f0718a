// The share server lorrin: one instance per machine, started minimised to the
// tray or with its window shown, until the window is closed.
#include <QApplication>

#include "platform/Application.h"
#include "platform/Dialog.h"
#include "platform/Files.h"
#include "platform/InstanceLock.h"
#include "platform/gui/QtDialogs.h"
#include "share/main.h"

namespace {

int Run(int argc, char** argv) {
  QApplication app(argc, argv);
  InstallQtDialogBackend();

  TNamedLock instanceLock(kInstanceLockName);
  if (!instanceLock.Acquire()) {
    TDialogRequest request;
    request.Kind = TDialogKind::Error;
    request.Caption = kApplicationTitle;
    request.Text = kAlreadyRunningMessage;
    request.Buttons = {TModalResult::Ok};
    ShowDialog(request);
    return 0;
  }

  const std::string programPath = ProgramPath();
  const bool startMinimised = LoadStartMin(programPath);
  Application().Title = kApplicationTitle;
  // The window may be hidden in the tray while a message box closes; only
  // closing the window itself ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  TFrmMain form(programPath);
  QObject::connect(&form, &TFrmMain::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  if (!startMinimised) form.show();
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  const int exitCode = Run(argc, argv);
  // The orderly end frees the scanner, and with it the source manager, before
  // the static objects of the loaded modules go. Closing the manager and
  // unloading it and the scanner libraries may not keep the window's end from
  // ending the program.
  EndWithin(kEndOfProcessSeconds, exitCode);
  Halt(exitCode);
}
