/*
 * Chooses where each dialog's answer comes from and records it. ShowDialog reads the environment
 * on every call, so a script or log named after startup takes effect for the next dialog. It falls
 * through script, installed backend and terminal, leaving None when none applies. The backend and
 * the count of script answers used live in one process-wide DialogState behind a mutex. The log
 * line is written whichever source answered, using the same names that parseAnswer accepts.
 */
#include "platform/Dialog.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>

namespace {

constexpr size_t kMaxScriptLines = 100000;
constexpr size_t kMaxLineLength = 64 * 1024;

struct DialogState {
  std::mutex mutex;
  TDialogBackend backend;
  size_t scriptLine = 0;  // answers of the script used so far in this process
};

DialogState& state() {
  // Allocated and never deleted, so it still exists while other static objects are destroyed at
  // exit.
  static DialogState* instance = new DialogState;
  return *instance;
}

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset.
  return value != nullptr && *value != '\0' ? value : nullptr;
}

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool sameWord(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i)
    if (lowered(a[i]) != lowered(b[i])) return false;
  return i == a.size() && b[i] == '\0';
}

constexpr TModalResult kAllResults[] = {
    TModalResult::None,  TModalResult::Ok,     TModalResult::Cancel,
    TModalResult::Yes,   TModalResult::No,     TModalResult::Abort,
    TModalResult::Retry, TModalResult::Ignore, TModalResult::Close};

TDialogAnswer parseAnswer(std::string line) {
  // Strips the carriage return of a CRLF script line. "Input:" is matched case-sensitively and
  // gives Ok with the rest of the line; any other line is compared whole and case-insensitively
  // with every result name, so "OK" or "yes" work and an unknown word gives None.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  TDialogAnswer answer;
  const std::string input = "Input:";
  if (line.compare(0, input.size(), input) == 0) {
    answer.Result = TModalResult::Ok;
    answer.Input = line.substr(input.size());
    return answer;
  }
  for (TModalResult result : kAllResults)
    if (sameWord(line, ModalResultName(result))) answer.Result = result;
  return answer;
}

// The script's next unused line; None when it is missing or used up.
TDialogAnswer scriptAnswer(const char* script) {
  // The file is reopened and read from its start on every call, taking line number scriptLine; the
  // count advances only when that line exists, so after the last answer every call gives None.
  DialogState& s = state();
  std::lock_guard lock(s.mutex);
  std::ifstream in(script, std::ios::binary);
  std::string line;
  for (size_t i = 0; i <= s.scriptLine && i < kMaxScriptLines; ++i) {
    if (!std::getline(in, line)) return {};
    if (line.size() > kMaxLineLength) line.resize(kMaxLineLength);
  }
  ++s.scriptLine;
  return parseAnswer(line);
}

std::string escaped(const std::string& text) {
  // Keeps a log entry on one line: a line break becomes a backslash and n, and a carriage return
  // is dropped.
  std::string result;
  for (char c : text) {
    if (c == '\n')
      result += "\\n";
    else if (c != '\r')
      result += c;
  }
  return result;
}

void logDialog(const char* log, const TDialogRequest& request, const TDialogAnswer& answer) {
  std::string line = std::string(DialogKindName(request.Kind)) + "|" + escaped(request.Caption) +
                     "|" + escaped(request.Text) + "|" + ModalResultName(answer.Result);
  if (request.Kind == TDialogKind::Input && answer.Result == TModalResult::Ok) {
    line += ':';  // apart: GCC 12 warns falsely (-Wrestrict) on ":" + string
    line += escaped(answer.Input);
  }
  // Opened in append mode and closed for each dialog, so earlier lines are kept and each line is
  // written out before ShowDialog returns.
  std::ofstream out(log, std::ios::binary | std::ios::app);
  out << line << '\n';
}

// A person at the terminal answers by typing the answer's name (or, for an
// input dialog, the text; an empty line cancels).
TDialogAnswer terminalAnswer(const TDialogRequest& request) {
  // Prompts go to standard error and answers are read from standard input, one line each.
  std::cerr << "[" << request.Caption << "] " << request.Text << '\n';
  for (const auto& [label, value] : request.Fields)
    std::cerr << "  " << label << ' ' << value << '\n';
  TDialogAnswer answer;
  std::string line;
  if (request.Kind == TDialogKind::Input) {
    std::cerr << "> " << std::flush;
    // End of input and an empty line both cancel.
    if (std::getline(std::cin, line) && !line.empty()) {
      answer.Result = TModalResult::Ok;
      answer.Input = line;
    } else {
      answer.Result = TModalResult::Cancel;
    }
    return answer;
  }
  std::vector<TModalResult> buttons = request.Buttons;
  // A request without buttons offers Ok alone.
  if (buttons.empty()) buttons.push_back(TModalResult::Ok);
  for (;;) {
    std::cerr << '(';
    for (size_t i = 0; i < buttons.size(); ++i)
      std::cerr << (i > 0 ? "/" : "") << ModalResultName(buttons[i]);
    std::cerr << ")? " << std::flush;
    // End of input leaves None; an empty line takes the default, the first button; a word matching
    // no offered button asks again.
    if (!std::getline(std::cin, line)) return answer;
    if (line.empty()) return TDialogAnswer{buttons.front(), ""};
    for (TModalResult result : buttons)
      if (sameWord(line, ModalResultName(result))) return TDialogAnswer{result, ""};
  }
}

}  // namespace

const char* ModalResultName(TModalResult result) {
  switch (result) {
    case TModalResult::None:
      return "None";
    case TModalResult::Ok:
      return "Ok";
    case TModalResult::Cancel:
      return "Cancel";
    case TModalResult::Yes:
      return "Yes";
    case TModalResult::No:
      return "No";
    case TModalResult::Abort:
      return "Abort";
    case TModalResult::Retry:
      return "Retry";
    case TModalResult::Ignore:
      return "Ignore";
    case TModalResult::Close:
      return "Close";
  }
  // Reached only for a value outside the enumerators.
  return "None";
}

const char* DialogKindName(TDialogKind kind) {
  switch (kind) {
    case TDialogKind::Information:
      return "Information";
    case TDialogKind::Warning:
      return "Warning";
    case TDialogKind::Error:
      return "Error";
    case TDialogKind::Confirmation:
      return "Confirmation";
    case TDialogKind::Input:
      return "Input";
    case TDialogKind::Form:
      return "Form";
  }
  return "Information";
}

TDialogAnswer ShowDialog(const TDialogRequest& request) {
  TDialogAnswer answer;
  TDialogBackend backend;
  {
    DialogState& s = state();
    std::lock_guard lock(s.mutex);
    // The backend is copied under the lock and called outside it, so a backend that itself shows a
    // dialog or installs a backend does not wait on the non-recursive mutex.
    backend = s.backend;
  }
  if (const char* script = environment("MERVANE_DIALOG_SCRIPT"))
    answer = scriptAnswer(script);
  else if (backend)
    answer = backend(request);
  else if (isatty(STDIN_FILENO))
    answer = terminalAnswer(request);
  if (const char* log = environment("MERVANE_DIALOG_LOG")) logDialog(log, request, answer);
  return answer;
}

void SetDialogBackend(TDialogBackend backend) {
  DialogState& s = state();
  std::lock_guard lock(s.mutex);
  s.backend = std::move(backend);
}
