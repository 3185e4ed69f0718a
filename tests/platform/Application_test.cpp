/*
 * Tests the application object's exception routing and message loop, and the process-ending
 * helpers AddFinalizer, Halt and EndWithin. The exit tests run in gtest death-test children, so
 * their exit codes and stderr can be checked without ending the test runner.
 */
#include "platform/Application.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "platform/Window.h"

namespace {

TEST(Application, ExceptionGoesToHandler) {
  std::string seen;
  // A handler set through one Application() call is seen by the next, so each test clears it at
  // the end to keep it from holding a reference to seen.
  Application().OnException = [&](const std::exception& error) { seen = error.what(); };
  Application().HandleException(std::runtime_error("Invalid crop parameters"));
  EXPECT_EQ(seen, "Invalid crop parameters");
  Application().OnException = nullptr;
}

TEST(Application, RunEndsAtQuitAndRoutesExceptions) {
  HWND window = CreateWindow("STATIC", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  SetWindowProc(window, [](HWND, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
    if (message == WM_USER) throw std::runtime_error("from a handler");
    Application().Terminate();
    return 0;
  });
  std::string seen;
  Application().OnException = [&](const std::exception& error) { seen = error.what(); };
  // The WM_USER message throws and WM_USER+1 terminates, so Run only reaches the second message if
  // the first exception went to OnException instead of leaving Run.
  PostMessage(window, WM_USER, 0, 0);
  PostMessage(window, WM_USER + 1, 0, 0);
  Application().Run();
  EXPECT_EQ(seen, "from a handler");
  Application().OnException = nullptr;
  DestroyWindow(window);
}

TEST(ApplicationDeathTest, HaltRunsFinalizersNewestFirstThenExits) {
  EXPECT_EXIT(
      {
        AddFinalizer([] { std::fputs("first\n", stderr); });
        AddFinalizer([] { std::fputs("second\n", stderr); });
        Halt(3);
      },
      testing::ExitedWithCode(3), "second\nfirst\n");
}

TEST(ApplicationDeathTest, FinalizersRunOnceAtNormalExit) {
  // The anchored pattern fails if the output appears more than once.
  EXPECT_EXIT(
      {
        AddFinalizer([] { std::fputs("once\n", stderr); });
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^once\n$");
}

// A clean-up that never returns (here: an exit handler that waits for good)
// does not keep a bounded end from ending the process with its code.
TEST(ApplicationDeathTest, ABoundedEndEndsAHungCleanUp) {
  EXPECT_EXIT(
      {
        AddFinalizer([] {
          // pause only returns after a signal, so the loop never lets this finalizer finish.
          for (;;) pause();
        });
        EndWithin(1, 5);
        Halt(0);
      },
      testing::ExitedWithCode(5), "");
}

}  // namespace
