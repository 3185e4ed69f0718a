// The program entry of the scanning tool: everything happens while the form is
// created, which ends the process itself; the message loop is never reached.
#include "platform/Application.h"
#include "platform/Files.h"
#include "platform/gui/QtDialogs.h"
#include "tool/kv_main.h"

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  Application().Title = "Mervane command line";
  // Without a display the about page is answered by the dialog script, or not
  // at all, instead of waiting for a window nobody can see.
  InstallQtDialogBackend();
  TFrmScan form;
  Application().Run();
  return 0;
}
