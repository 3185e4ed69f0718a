/*
 * Emulates a small window-and-message API: a registry of hidden windows, each tied to the message
 * queue of the thread that created it, plus one queue per thread. Posting appends to the target
 * queue under its mutex and wakes waiters. GetMessage and PeekMessage pull the first matching
 * message through take, falling back to a pending quit flag. DispatchMessage copies the window's
 * procedure under the registry lock and calls it after releasing that lock. GetMessage stops
 * waiting when no other thread has posted and no feeder is registered, so a background poster must
 * call AddMessageFeeder before the loop relies on it.
 */
#include "platform/Window.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/HandleTable.h"

namespace {

// One thread's message queue. Posted messages come out first, in order; the
// quit request is a flag that is delivered once the queue holds nothing else.
// A queue that no other thread can feed never blocks (see GetMessage).
struct MessageQueue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<MSG> messages;
  bool quitPending = false;
  int quitCode = 0;
  // Set by the first post from a thread other than the owner and never cleared, so from then on
  // GetMessage always waits instead of ending.
  bool fedByOtherThread = false;
  // Count kept by AddMessageFeeder and RemoveMessageFeeder; it never drops below zero.
  int feeders = 0;
  // The thread that first called currentQueue, which is the only thread that reads this queue.
  std::thread::id owner = std::this_thread::get_id();
};

// Built on a thread's first call. It is held by shared_ptr so that windows and posting threads
// keep the queue alive after its thread has ended.
std::shared_ptr<MessageQueue>& currentQueue() {
  thread_local std::shared_ptr<MessageQueue> queue = std::make_shared<MessageQueue>();
  return queue;
}

// queue is the creating thread's queue; parent lets forgetWindow remove child windows along with
// their parent.
struct WindowRecord {
  std::shared_ptr<MessageQueue> queue;
  WindowProc proc;
  HWND parent = nullptr;
  bool enabled = true;
};

// Window handles sit 8 off the 16-byte steps of global memory handles, so
// that one is never taken for the other where both travel in the same field.
THandleTable<WindowRecord>& windows() {
  // Allocated once and not freed, so the table stays usable while the process ends.
  static auto* table = new THandleTable<WindowRecord>(0x20008);
  return *table;
}

uintptr_t key(HWND window) { return reinterpret_cast<uintptr_t>(window); }

// A null window means the caller's own queue. An unknown window gives null, which PostMessage
// reports as false and the feeder calls ignore. The queue is copied out under the lock, so it
// outlives a window that is destroyed at the same moment.
std::shared_ptr<MessageQueue> queueOf(HWND window) {
  if (window == nullptr) return currentQueue();
  THandleTable<WindowRecord>& table = windows();
  std::lock_guard lock(table.Mutex);
  WindowRecord* record = table.Find(key(window));
  return record == nullptr ? nullptr : record->queue;
}

// Folds only ASCII capitals, by adding 32. It is true only when both strings end together:
// "static" matches "STATIC", but "STAT" does not, because b[4] is not '\0'.
bool equalsIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// A null window matches every message. The filter pair 0,0 admits all messages; any other pair is
// an inclusive range, so WM_USER..WM_USER+5 takes six codes.
bool matches(const MSG& message, HWND window, uint32_t filterMin, uint32_t filterMax) {
  if (window != nullptr && message.hwnd != window) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return message.message >= filterMin && message.message <= filterMax;
}

// The owner check records cross-thread feeding. The notify comes after the lock is released.
void post(MessageQueue& queue, const MSG& message) {
  {
    std::lock_guard lock(queue.mutex);
    queue.messages.push_back(message);
    if (std::this_thread::get_id() != queue.owner) queue.fedByOtherThread = true;
  }
  queue.arrived.notify_all();
}

// Takes the first matching message, or the quit request when nothing matches;
// false when there is neither. Called with the queue's mutex held.
bool take(MessageQueue& queue, MSG* message, HWND window, uint32_t filterMin, uint32_t filterMax,
          bool remove) {
  // Scans from the front, so the oldest matching message wins; messages that do not match stay
  // where they are.
  for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
    if (!matches(*it, window, filterMin, filterMax)) continue;
    *message = *it;
    if (remove) queue.messages.erase(it);
    return true;
  }
  // Quit is reported only when no queued message matches, and it carries the exit code in wParam.
  if (!queue.quitPending) return false;
  *message = MSG{nullptr, WM_QUIT, static_cast<uintptr_t>(queue.quitCode), 0};
  // A peek without removal leaves the flag set for the next take.
  if (remove) queue.quitPending = false;
  return true;
}

// Runs with the table lock held. Child handles are collected first and removed afterwards, so the
// table is not changed during ForEach; the recursion then removes grandchildren too.
void forgetWindow(THandleTable<WindowRecord>& table, HWND window) {
  table.Remove(key(window));
  std::vector<HWND> children;
  table.ForEach([&](uintptr_t handle, const WindowRecord& record) {
    if (record.parent == window) children.push_back(reinterpret_cast<HWND>(handle));
  });
  for (HWND child : children) forgetWindow(table, child);
}

}  // namespace

// Accepts only the STATIC class, in any case, and ignores title, style, position and size. A
// parent, when given, must already exist. The new window posts to the calling thread's queue.
HWND CreateWindow(const std::string& className, const std::string& /*title*/, uint32_t /*style*/,
                  int /*x*/, int /*y*/, int /*width*/, int /*height*/, HWND parent, void* /*menu*/,
                  HINSTANCE /*instance*/, void* /*param*/) {
  if (!equalsIgnoringCase(className, "STATIC")) return nullptr;
  THandleTable<WindowRecord>& table = windows();
  std::lock_guard lock(table.Mutex);
  if (parent != nullptr && table.Find(key(parent)) == nullptr) return nullptr;
  return reinterpret_cast<HWND>(table.Add(WindowRecord{currentQueue(), nullptr, parent, true}));
}

bool DestroyWindow(HWND window) {
  THandleTable<WindowRecord>& table = windows();
  std::lock_guard lock(table.Mutex);
  if (table.Find(key(window)) == nullptr) return false;
  forgetWindow(table, window);
  return true;
}

bool IsWindow(HWND window) {
  THandleTable<WindowRecord>& table = windows();
  std::lock_guard lock(table.Mutex);
  return table.Find(key(window)) != nullptr;
}

// Returns the earlier disabled state: disabling an enabled window returns false, and re-enabling
// it afterwards returns true.
bool EnableWindow(HWND window, bool enable) {
  THandleTable<WindowRecord>& table = windows();
  std::lock_guard lock(table.Mutex);
  WindowRecord* record = table.Find(key(window));
  if (record == nullptr) return false;
  bool wasDisabled = !record->enabled;
  record->enabled = enable;
  return wasDisabled;
}

bool IsWindowEnabled(HWND window) {
  THandleTable<WindowRecord>& table = windows();
  std::lock_guard lock(table.Mutex);
  WindowRecord* record = table.Find(key(window));
  return record != nullptr && record->enabled;
}

void SetWindowProc(HWND window, WindowProc proc) {
  THandleTable<WindowRecord>& table = windows();
  std::lock_guard lock(table.Mutex);
  if (WindowRecord* record = table.Find(key(window))) record->proc = std::move(proc);
}

HINSTANCE GetModuleInstance() {
  static char instance;
  return &instance;
}

bool PostMessage(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::shared_ptr<MessageQueue> queue = queueOf(window);
  if (queue == nullptr) return false;
  post(*queue, MSG{window, message, wParam, lParam});
  return true;
}

// Always targets the caller's own queue with a null hwnd, so it never marks the queue as fed by
// another thread.
bool PostThreadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  post(*currentQueue(), MSG{nullptr, message, wParam, lParam});
  return true;
}

// Sets no wake-up, because only the calling thread reads its own queue. A second call before
// delivery replaces the exit code.
void PostQuitMessage(int exitCode) {
  MessageQueue& queue = *currentQueue();
  std::lock_guard lock(queue.mutex);
  queue.quitPending = true;
  queue.quitCode = exitCode;
}

// Example: with an empty queue, no feeder and no foreign post, the first pass fails and the call
// returns false with WM_QUIT and code 0. A queue once fed from another thread waits on `arrived`
// instead.
bool GetMessage(MSG* message, HWND window, uint32_t filterMin, uint32_t filterMax) {
  MessageQueue& queue = *currentQueue();
  std::unique_lock lock(queue.mutex);
  while (!take(queue, message, window, filterMin, filterMax, true)) {
    if (!queue.fedByOtherThread && queue.feeders == 0) {
      // Nothing can ever arrive: end the caller's loop instead of hanging.
      *message = MSG{nullptr, WM_QUIT, 0, 0};
      return false;
    }
    queue.arrived.wait(lock);
  }
  return message->message != WM_QUIT;
}

// Never blocks; it returns false when neither a matching message nor a pending quit exists.
bool PeekMessage(MSG* message, HWND window, uint32_t filterMin, uint32_t filterMax, bool remove) {
  MessageQueue& queue = *currentQueue();
  std::lock_guard lock(queue.mutex);
  return take(queue, message, window, filterMin, filterMax, remove);
}

bool TranslateMessage(const MSG* /*message*/) {
  // No keyboard input reaches these windows, so there is nothing to translate.
  return false;
}

// Messages posted with a null hwnd, and messages to windows destroyed since posting, return 0
// without a call.
intptr_t DispatchMessage(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr) return 0;
  WindowProc proc;
  {
    THandleTable<WindowRecord>& table = windows();
    std::lock_guard lock(table.Mutex);
    WindowRecord* record = table.Find(key(message->hwnd));
    if (record == nullptr) return 0;
    proc = record->proc;
  }
  // Called without the registry lock: the procedure may create, destroy or
  // post to windows itself.
  return proc ? proc(message->hwnd, message->message, message->wParam, message->lParam) : 0;
}

// Stops at a quit request and sets it again with the same code, so the caller's later GetMessage
// still sees it.
void ProcessMessages() {
  MSG message;
  while (PeekMessage(&message, nullptr, 0, 0, true)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    TranslateMessage(&message);
    DispatchMessage(&message);
  }
}

void AddMessageFeeder(HWND window) {
  std::shared_ptr<MessageQueue> queue = queueOf(window);
  if (queue == nullptr) return;
  std::lock_guard lock(queue->mutex);
  ++queue->feeders;
}

// The wake-up lets a waiting GetMessage re-check, and end its loop once no feeder is left and the
// queue holds nothing.
void RemoveMessageFeeder(HWND window) {
  std::shared_ptr<MessageQueue> queue = queueOf(window);
  if (queue == nullptr) return;
  {
    std::lock_guard lock(queue->mutex);
    if (queue->feeders > 0) --queue->feeders;
  }
  queue->arrived.notify_all();
}
