/*
 * Holds the application singleton with its message loop, a process-wide stack of finalisers, and
 * two ways to end the process. AddFinalizer pushes onto a mutex-guarded list and hooks
 * runFinalizers into atexit once. Halt drains the list before exit, so the atexit pass then finds
 * it empty. EndWithin arms SIGALRM so that the process ends by _exit with the stored code.
 */
#include "platform/Application.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/Window.h"

namespace {

struct Finalizers {
  std::mutex mutex;
  std::vector<std::function<void()>> list;
  bool hooked = false;
};

Finalizers& finalizers() {
  static Finalizers* instance = new Finalizers;
  return *instance;
}

// Runs each finaliser once, newest first; one that is added while they run
// is run as well.
void runFinalizers() {
  Finalizers& f = finalizers();
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(f.mutex);
      if (f.list.empty()) return;
      // Popped under the lock and run outside it, so a finaliser may call AddFinalizer without
      // deadlock.
      next = std::move(f.list.back());
      f.list.pop_back();
    }
    try {
      next();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
    } catch (...) {
    }
  }
}

volatile std::sig_atomic_t gBoundedExitCode = 0;

// _exit skips atexit handlers, finalisers and static destructors.
extern "C" void EndWithoutCleanUp(int) { _exit(gBoundedExitCode); }

}  // namespace

void TApplication::HandleException(const std::exception& error) {
  if (OnException) {
    OnException(error);
    return;
  }
  std::fprintf(stderr, "%s\n", error.what());
}

void TApplication::Run() {
  MSG message;
  // GetMessage returns zero on the quit message that Terminate posts, which ends the loop.
  while (GetMessage(&message, nullptr, 0, 0)) {
    try {
      TranslateMessage(&message);
      DispatchMessage(&message);
    } catch (const std::exception& error) {
      HandleException(error);
    }
  }
}

void TApplication::ProcessMessages() { ::ProcessMessages(); }

void TApplication::Terminate() { PostQuitMessage(0); }

TApplication& Application() {
  static TApplication* instance = new TApplication;
  return *instance;
}

void AddFinalizer(std::function<void()> finalizer) {
  Finalizers& f = finalizers();
  std::lock_guard lock(f.mutex);
  f.list.push_back(std::move(finalizer));
  if (!f.hooked) {
    f.hooked = true;
    std::atexit(runFinalizers);
  }
}

void EndWithin(unsigned seconds, int exitCode) {
  gBoundedExitCode = exitCode;
  std::signal(SIGALRM, EndWithoutCleanUp);
  alarm(seconds);
}

void Halt(int exitCode) {
  runFinalizers();
  std::exit(exitCode);
}
