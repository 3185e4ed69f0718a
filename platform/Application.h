#pragma once
// The application object: title, the application-wide exception handler, the
// main message loop and the orderly end of the process. Halt runs the
// finalisers (in reverse order of registration) and the static destructors,
// then ends the process with the exit code.
#include <exception>
#include <functional>
#include <string>

class TApplication {
 public:
  std::string Title;
  // Receives every exception that reaches the application; unset: it is
  // written to standard error.
  std::function<void(const std::exception&)> OnException;

  // Passes an exception to OnException.
  void HandleException(const std::exception& error);
  // Runs the thread's message loop until the quit message.
  void Run();
  void ProcessMessages();
  void Terminate();
};

TApplication& Application();

// Bounds what is left of the process: unless it has ended `seconds` from now,
// it then ends at once with `exitCode`, without the rest of its clean-up. For
// a program whose outcome is already told, before it closes and unloads
// libraries that can leave its end hung for good (a scanner driver whose
// thread keeps the dynamic loader's lock: every later unload, and exit
// itself, wait on it).
void EndWithin(unsigned seconds, int exitCode);
// Long enough for an orderly end that unloads the scanner libraries.
inline constexpr unsigned kEndOfProcessSeconds = 15;

// Registers a unit finaliser, run by Halt and at normal exit.
void AddFinalizer(std::function<void()> finalizer);
[[noreturn]] void Halt(int exitCode);
