#pragma once
// Every message box, input dialog and modal form of the programs goes through
// ShowDialog, so that tests can answer it without a person.
//
// Answers come, in this order, from: a script named by MERVANE_DIALOG_SCRIPT
// (one answer per line, used in order: "OK", "Cancel", "Yes", "No", "Close", or
// "Input:<text>"), with every dialog shown appended as one line to the file
// named by MERVANE_DIALOG_LOG; the GUI backend when one is installed and a
// display is available; a prompt on the terminal when standard input is one;
// otherwise the dialog counts as closed without an answer (TModalResult::None).
// A script that has run out of answers answers None.
//
// A log line reads "<kind>|<caption>|<text>|<answer>", kind and answer by
// their names ("Error", "Confirmation", "Ok", "Cancel", "None", ...), an input
// answer as "Ok:<text>"; a line break inside a text is logged as "\n".
#include <functional>
#include <string>
#include <vector>

enum class TModalResult { None, Ok, Cancel, Yes, No, Abort, Retry, Ignore, Close };
enum class TDialogKind { Information, Warning, Error, Confirmation, Input, Form };

struct TDialogRequest {
  TDialogKind Kind = TDialogKind::Information;
  std::string Caption;
  std::string Text;                   // message, or the prompt of an input dialog
  std::string Form;                   // name of the form for TDialogKind::Form (e.g. "About")
  std::vector<TModalResult> Buttons;  // offered answers; the first is the default
  // Form fields shown (label, value); for an input dialog the first value is
  // the initial text.
  std::vector<std::pair<std::string, std::string>> Fields;
};

struct TDialogAnswer {
  TModalResult Result = TModalResult::None;
  std::string Input;  // the text of an input dialog
};

using TDialogBackend = std::function<TDialogAnswer(const TDialogRequest&)>;

TDialogAnswer ShowDialog(const TDialogRequest& request);
// Installs the GUI backend (Qt); an empty function removes it.
void SetDialogBackend(TDialogBackend backend);
// The names used by the script and the log.
const char* ModalResultName(TModalResult result);
const char* DialogKindName(TDialogKind kind);
