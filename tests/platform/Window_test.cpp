/*
 * Tests a window and message-queue layer with Win32-style calls. Windows are made only of the
 * STATIC class and can own child windows. Messages posted to a window or thread are taken in order
 * by GetMessage and PeekMessage, which can filter by window and by message range. GetMessage
 * returns false with WM_QUIT once a quit is posted, or when the queue is empty and no thread is
 * known to feed it, instead of blocking forever. The queue tests each run through OnFreshThread.
 */
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A bordered popup STATIC window with default place and size, owned by the given parent if any.
HWND NewWindow(HWND parent = nullptr) {
  return CreateWindow("STATIC", "Twain Window", WS_POPUP | WS_BORDER | WS_SYSMENU, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, parent, nullptr,
                      GetModuleInstance(), nullptr);
}

// Runs the body on a fresh thread, whose queue nobody else has touched, and
// fails instead of hanging when it does not finish in time.
void OnFreshThread(std::function<void()> body) {
  // A packaged task, so that done.get() below rethrows whatever the body threw.
  std::packaged_task<void()> task(std::move(body));
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  if (done.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the thread hangs";
    // Joining would hang too, so the thread is left running.
    thread.detach();
    return;
  }
  thread.join();
  done.get();
}

TEST(Window, OnlyStaticClassIsKnown) {
  // The class name matches without regard to case.
  HWND window = CreateWindow("static", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_EQ(CreateWindow("BUTTON", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  // A handle no window was created under; given as the parent, it makes creation fail.
  HWND stale = reinterpret_cast<HWND>(uintptr_t{0x99});
  EXPECT_EQ(CreateWindow("STATIC", "", 0, 0, 0, 0, 0, stale, nullptr, nullptr, nullptr), nullptr);
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(DestroyWindow(window));
}

TEST(Window, DestroyingParentDestroysChildren) {
  HWND parent = NewWindow();
  HWND child = NewWindow(parent);
  ASSERT_TRUE(IsWindow(child));
  DestroyWindow(parent);
  EXPECT_FALSE(IsWindow(child));
}

TEST(Window, EnableWindowReturnsWhetherItWasDisabled) {
  HWND window = NewWindow();
  EXPECT_TRUE(IsWindowEnabled(window));
  // Returns false at first because the window was enabled; the second disable returns true because
  // it was already disabled.
  EXPECT_FALSE(EnableWindow(window, false));
  EXPECT_FALSE(IsWindowEnabled(window));
  EXPECT_TRUE(EnableWindow(window, false));
  EXPECT_TRUE(EnableWindow(window, true));
  EXPECT_FALSE(EnableWindow(window, true));
  DestroyWindow(window);
  // After destruction it returns false and the window reads as not enabled.
  EXPECT_FALSE(EnableWindow(window, false));
  EXPECT_FALSE(IsWindowEnabled(window));
}

TEST(Window, PostGetAndDispatchInOrder) {
  OnFreshThread([] {
    HWND window = NewWindow();
    std::vector<uint32_t> seen;
    SetWindowProc(window, [&](HWND w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
      EXPECT_EQ(w, window);
      seen.push_back(message);
      return static_cast<intptr_t>(wParam) + lParam;
    });
    EXPECT_TRUE(PostMessage(window, WM_USER + 1, 2, 3));
    EXPECT_TRUE(PostMessage(window, WM_USER + 2, 0, 0));
    MSG message;
    ASSERT_TRUE(GetMessage(&message, nullptr, 0, 0));
    EXPECT_EQ(message.hwnd, window);
    EXPECT_EQ(message.message, WM_USER + 1);
    EXPECT_FALSE(TranslateMessage(&message));
    // The proc's result comes back: wParam 2 plus lParam 3 gives 5.
    EXPECT_EQ(DispatchMessage(&message), 5);
    ASSERT_TRUE(GetMessage(&message, nullptr, 0, 0));
    DispatchMessage(&message);
    EXPECT_EQ(seen, (std::vector<uint32_t>{WM_USER + 1, WM_USER + 2}));
    DestroyWindow(window);
    EXPECT_FALSE(PostMessage(window, WM_USER, 0, 0));
    EXPECT_EQ(DispatchMessage(&message), 0) << "a destroyed window's message goes nowhere";
  });
}

TEST(Window, QuitComesAfterQueuedMessages) {
  OnFreshThread([] {
    // The quit is posted before the user message yet is taken only after it, carrying exit code 7
    // in wParam.
    PostQuitMessage(7);
    PostThreadMessage(WM_USER, 0, 0);
    MSG message;
    ASSERT_TRUE(GetMessage(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, WM_USER);
    EXPECT_FALSE(GetMessage(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, 7u);
  });
}

TEST(Window, FilterPicksMatchingMessage) {
  OnFreshThread([] {
    HWND a = NewWindow(), b = NewWindow();
    PostMessage(a, WM_USER + 1, 0, 0);
    PostMessage(b, WM_USER + 2, 0, 0);
    PostMessage(a, WM_USER + 3, 0, 0);
    MSG message;
    // Filtered on b, GetMessage skips a's older message and takes b's.
    ASSERT_TRUE(GetMessage(&message, b, 0, 0));
    EXPECT_EQ(message.message, WM_USER + 2);
    // This peek does not remove; the unfiltered removing peek after it then takes the oldest
    // message left, WM_USER + 1.
    ASSERT_TRUE(PeekMessage(&message, nullptr, WM_USER + 3, WM_USER + 3, false));
    EXPECT_EQ(message.message, WM_USER + 3);
    ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, true));
    EXPECT_EQ(message.message, WM_USER + 1);
    DestroyWindow(a);
    DestroyWindow(b);
  });
}

TEST(Window, EmptyQueueNobodyFeedsEndsInsteadOfHanging) {
  OnFreshThread([] {
    MSG message;
    // Nothing is queued and no thread feeds the queue, so the call ends at once with WM_QUIT.
    EXPECT_FALSE(GetMessage(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_FALSE(PeekMessage(&message, nullptr, 0, 0, true));
  });
}

TEST(Window, WaitsForAnotherThreadThatPosted) {
  OnFreshThread([] {
    HWND window = NewWindow();
    std::promise<void> firstPosted;
    std::thread poster([window, &firstPosted] {
      PostMessage(window, WM_USER + 1, 0, 0);
      firstPosted.set_value();
      std::this_thread::sleep_for(100ms);
      PostMessage(window, WM_USER + 2, 0, 0);
    });
    // The first post is in the queue before the loop reads; the second GetMessage must then wait
    // 100 ms for the poster.
    firstPosted.get_future().wait();
    MSG message;
    ASSERT_TRUE(GetMessage(&message, nullptr, 0, 0));
    ASSERT_TRUE(GetMessage(&message, nullptr, 0, 0)) << "waited for the second message";
    EXPECT_EQ(message.message, WM_USER + 2);
    poster.join();
    DestroyWindow(window);
  });
}

TEST(Window, AnnouncedFeederIsWaitedFor) {
  OnFreshThread([] {
    HWND window = NewWindow();
    // The feeder is announced before any post, so GetMessage waits for the message that comes 100
    // ms later.
    AddMessageFeeder(window);
    std::thread poster([window] {
      std::this_thread::sleep_for(100ms);
      PostMessage(window, WM_USER + 5, 0, 0);
    });
    MSG message;
    ASSERT_TRUE(GetMessage(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, WM_USER + 5);
    poster.join();
    RemoveMessageFeeder(window);
    DestroyWindow(window);
  });
}

TEST(Window, FeederLeavingWakesTheLoop) {
  OnFreshThread([] {
    HWND window = NewWindow();
    AddMessageFeeder(window);
    std::thread leaver([window] {
      std::this_thread::sleep_for(100ms);
      RemoveMessageFeeder(window);
    });
    MSG message;
    // Waits while the feeder is announced, then returns false once the other thread removes it.
    EXPECT_FALSE(GetMessage(&message, nullptr, 0, 0));
    leaver.join();
    DestroyWindow(window);
  });
}

TEST(Window, ProcessMessagesDispatchesAllAndKeepsQuit) {
  OnFreshThread([] {
    HWND window = NewWindow();
    int calls = 0;
    SetWindowProc(window, [&](HWND, uint32_t message, uintptr_t, intptr_t) {
      ++calls;
      // A message posted while dispatching is handled in the same pass.
      if (message == WM_USER) PostMessage(window, WM_USER + 1, 0, 0);
      return intptr_t{0};
    });
    PostMessage(window, WM_USER, 0, 0);
    PostQuitMessage(3);
    ProcessMessages();
    // Two calls: the posted WM_USER and the WM_USER + 1 it posted during dispatch; the quit stays
    // queued for the GetMessage below.
    EXPECT_EQ(calls, 2);
    MSG message;
    EXPECT_FALSE(GetMessage(&message, nullptr, 0, 0));
    EXPECT_EQ(message.wParam, 3u);
    DestroyWindow(window);
  });
}

TEST(Window, ProcDestroyingItsWindowIsSafe) {
  OnFreshThread([] {
    HWND window = NewWindow();
    SetWindowProc(window, [](HWND w, uint32_t, uintptr_t, intptr_t) {
      DestroyWindow(w);
      return intptr_t{1};
    });
    PostMessage(window, WM_CLOSE, 0, 0);
    MSG message;
    ASSERT_TRUE(GetMessage(&message, nullptr, 0, 0));
    // The proc's result still comes back, though the proc destroyed its window during dispatch.
    EXPECT_EQ(DispatchMessage(&message), 1);
    EXPECT_FALSE(IsWindow(window));
  });
}

}  // namespace
