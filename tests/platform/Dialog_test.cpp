/*
 * Tests ShowDialog, which takes its answers from the file named by MERVANE_DIALOG_SCRIPT when that
 * variable is set, else from the backend given to SetDialogBackend. Every dialog, whoever answers
 * it, is appended to the file named by MERVANE_DIALOG_LOG as one line of kind, caption, text and
 * result. The fixture writes the script before each test and points both variables into its
 * temporary folder.
 */
#include "platform/Dialog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "TestSupport.h"

namespace {

// Every request carries the same caption and Yes/No buttons, so only kind and text differ between
// log lines.
TDialogRequest Request(TDialogKind kind, const std::string& text) {
  TDialogRequest request;
  request.Kind = kind;
  request.Caption = "Sellaby";
  request.Text = text;
  request.Buttons = {TModalResult::Yes, TModalResult::No};
  return request;
}

class DialogTest : public testing::Test {
 protected:
  void SetUp() override {
    // In order, the test expects these lines to give Yes (the CR is dropped), No (lower case still
    // matches), Ok with input 8355, Ok with empty input, Close, and None for the unknown word;
    // once the lines run out, None again.
    WriteTextFile(folder_ / "script", "Yes\r\nno\nInput:8355\nInput:\nclose\nmaybe\n");
  }
  // Each test's backend lambda captures that test's locals by reference, so it must not stay
  // installed after the test.
  void TearDown() override { SetDialogBackend(nullptr); }
  TempFolder folder_;
  // Members are initialised in declaration order, so folder_ exists before its paths are taken
  // here.
  ScopedVariable script_{"MERVANE_DIALOG_SCRIPT", (folder_ / "script").c_str()};
  ScopedVariable log_{"MERVANE_DIALOG_LOG", (folder_ / "log").c_str()};
};

// The whole script in one test: its answers are used in order within the
// process, so the cases depend on each other.
TEST_F(DialogTest, ScriptAnswersInOrderAndEveryDialogIsLogged) {
  bool backendAsked = false;
  SetDialogBackend([&](const TDialogRequest&) {
    backendAsked = true;
    return TDialogAnswer{TModalResult::Ok, ""};
  });
  struct Step {
    TDialogKind kind;
    std::string text;
    TModalResult result;
    std::string input;
  };
  const Step steps[] = {
      {TDialogKind::Confirmation, "Are you sure?\nReally", TModalResult::Yes, ""},
      {TDialogKind::Confirmation, "Again?", TModalResult::No, ""},
      {TDialogKind::Input, "Select port", TModalResult::Ok, "8355"},
      {TDialogKind::Input, "Select port", TModalResult::Ok, ""},
      {TDialogKind::Error, "Failed", TModalResult::Close, ""},
      {TDialogKind::Warning, "Unknown answer", TModalResult::None, ""},
      {TDialogKind::Information, "Script used up", TModalResult::None, ""},
  };
  for (const Step& step : steps) {
    TDialogAnswer answer = ShowDialog(Request(step.kind, step.text));
    EXPECT_EQ(answer.Result, step.result) << step.text;
    EXPECT_EQ(answer.Input, step.input) << step.text;
  }
  EXPECT_FALSE(backendAsked) << "a script keeps the GUI away";
  // A newline inside the text is logged as backslash and n, keeping one dialog per line; an Input
  // answer adds a colon and the typed text.
  EXPECT_EQ(ReadTextFile(folder_ / "log"),
            "Confirmation|Sellaby|Are you sure?\\nReally|Yes\n"
            "Confirmation|Sellaby|Again?|No\n"
            "Input|Sellaby|Select port|Ok:8355\n"
            "Input|Sellaby|Select port|Ok:\n"
            "Error|Sellaby|Failed|Close\n"
            "Warning|Sellaby|Unknown answer|None\n"
            "Information|Sellaby|Script used up|None\n");
}

TEST_F(DialogTest, BackendAnswersWithoutScriptAndIsLogged) {
  // Only the script goes; the log variable stays, so backend answers are logged too.
  unsetenv("MERVANE_DIALOG_SCRIPT");
  std::string seen;
  SetDialogBackend([&](const TDialogRequest& request) {
    seen = request.Text;
    return TDialogAnswer{TModalResult::Cancel, ""};
  });
  EXPECT_EQ(ShowDialog(Request(TDialogKind::Form, "About")).Result, TModalResult::Cancel);
  EXPECT_EQ(seen, "About");
  EXPECT_EQ(ReadTextFile(folder_ / "log"), "Form|Sellaby|About|Cancel\n");
}

TEST_F(DialogTest, NobodyToAskMeansNoAnswer) {
  unsetenv("MERVANE_DIALOG_SCRIPT");
  // Standard input is no terminal in the child, so no prompt waits for a person.
  EXPECT_EXIT(
      {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        TDialogAnswer answer = ShowDialog(Request(TDialogKind::Error, "x"));
        std::exit(answer.Result == TModalResult::None ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DialogTest, MissingScriptAnswersNone) {
  // A script path that does not exist gives None rather than falling back to the backend.
  setenv("MERVANE_DIALOG_SCRIPT", (folder_ / "missing").c_str(), 1);
  EXPECT_EQ(ShowDialog(Request(TDialogKind::Error, "x")).Result, TModalResult::None);
}

}  // namespace
