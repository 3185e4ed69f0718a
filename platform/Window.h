#pragma once
// Hidden windows and the thread message queue: enough for the TWAIN modal loop
// and for sources that post to their parent window. One queue per thread; a
// message may be posted from any thread. Windows are never shown.
#include <cstdint>
#include <functional>
#include <string>

using HWND = struct WindowHandle*;
using HINSTANCE = void*;

struct MSG {
  HWND hwnd = nullptr;
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_USER = 0x0400;

constexpr uint32_t WS_POPUP = 0x80000000u;
constexpr uint32_t WS_VISIBLE = 0x10000000u;
constexpr uint32_t WS_BORDER = 0x00800000u;
constexpr uint32_t WS_SYSMENU = 0x00080000u;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Called by DispatchMessage for the window's messages.
using WindowProc = std::function<intptr_t(HWND, uint32_t, uintptr_t, intptr_t)>;

// A window of a known class ("STATIC" is the only one); null on failure.
HWND CreateWindow(const std::string& className, const std::string& title, uint32_t style, int x,
                  int y, int width, int height, HWND parent, void* menu, HINSTANCE instance,
                  void* param);
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
// Enables or disables the window; returns true when it was disabled before.
bool EnableWindow(HWND window, bool enable);
bool IsWindowEnabled(HWND window);
void SetWindowProc(HWND window, WindowProc proc);
HINSTANCE GetModuleInstance();

// Queues a message for the thread that created the window (the calling
// thread's queue for a null window); false for an unknown window.
bool PostMessage(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);
bool PostThreadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
void PostQuitMessage(int exitCode);
// Waits for the next message of the calling thread's queue; false when it is
// the quit message. Never waits when the queue is empty and no other thread
// has ever posted to it: it then delivers the quit message, so a loop that
// nobody can feed ends instead of hanging.
bool GetMessage(MSG* message, HWND window, uint32_t filterMin, uint32_t filterMax);
// Takes the next message when there is one (removing it when `remove`).
bool PeekMessage(MSG* message, HWND window, uint32_t filterMin, uint32_t filterMax, bool remove);
bool TranslateMessage(const MSG* message);
intptr_t DispatchMessage(const MSG* message);
// Dispatches every message already queued (the application's "process pending
// messages"); a quit message found is put back for the next GetMessage.
void ProcessMessages();

// A thread that will post to the window's queue later (a source that scans in
// the background) announces itself first, so that GetMessage waits for it
// instead of ending the loop; it withdraws before the window is destroyed.
void AddMessageFeeder(HWND window);
void RemoveMessageFeeder(HWND window);
