#include "platform/Window.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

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
  bool fedByOtherThread = false;
  int feeders = 0;
  std::thread::id owner = std::this_thread::get_id();
};

std::shared_ptr<MessageQueue>& currentQueue() {
  thread_local std::shared_ptr<MessageQueue> queue = std::make_shared<MessageQueue>();
  return queue;
}

struct WindowRecord {
  std::shared_ptr<MessageQueue> queue;
  WindowProc proc;
  HWND parent = nullptr;
  bool enabled = true;
};

// Every live window by handle. Handles are counter values, never reused and
// never dereferenced, so a stale handle is simply unknown; they are 8 off the
// 16-byte steps of global memory handles, so that one is never taken for the
// other where both travel in the same field.
struct WindowRegistry {
  std::mutex mutex;
  std::unordered_map<HWND, WindowRecord> windows;
  uintptr_t nextHandle = 0x20008;
};

WindowRegistry& windows() {
  static WindowRegistry* instance = new WindowRegistry;
  return *instance;
}

std::shared_ptr<MessageQueue> queueOf(HWND window) {
  if (window == nullptr) return currentQueue();
  WindowRegistry& r = windows();
  std::lock_guard lock(r.mutex);
  auto found = r.windows.find(window);
  return found == r.windows.end() ? nullptr : found->second.queue;
}

bool equalsIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

bool matches(const MSG& message, HWND window, uint32_t filterMin, uint32_t filterMax) {
  if (window != nullptr && message.hwnd != window) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return message.message >= filterMin && message.message <= filterMax;
}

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
  for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
    if (!matches(*it, window, filterMin, filterMax)) continue;
    *message = *it;
    if (remove) queue.messages.erase(it);
    return true;
  }
  if (!queue.quitPending) return false;
  *message = MSG{nullptr, WM_QUIT, static_cast<uintptr_t>(queue.quitCode), 0};
  if (remove) queue.quitPending = false;
  return true;
}

void forgetWindow(WindowRegistry& r, HWND window) {
  r.windows.erase(window);
  std::vector<HWND> children;
  for (const auto& [handle, record] : r.windows)
    if (record.parent == window) children.push_back(handle);
  for (HWND child : children) forgetWindow(r, child);
}

}  // namespace

HWND CreateWindow(const std::string& className, const std::string& /*title*/, uint32_t /*style*/,
                  int /*x*/, int /*y*/, int /*width*/, int /*height*/, HWND parent, void* /*menu*/,
                  HINSTANCE /*instance*/, void* /*param*/) {
  if (!equalsIgnoringCase(className, "STATIC")) return nullptr;
  WindowRegistry& r = windows();
  std::lock_guard lock(r.mutex);
  if (parent != nullptr && r.windows.find(parent) == r.windows.end()) return nullptr;
  HWND handle = reinterpret_cast<HWND>(r.nextHandle);
  r.nextHandle += 16;
  r.windows.emplace(handle, WindowRecord{currentQueue(), nullptr, parent, true});
  return handle;
}

bool DestroyWindow(HWND window) {
  WindowRegistry& r = windows();
  std::lock_guard lock(r.mutex);
  if (r.windows.find(window) == r.windows.end()) return false;
  forgetWindow(r, window);
  return true;
}

bool IsWindow(HWND window) {
  WindowRegistry& r = windows();
  std::lock_guard lock(r.mutex);
  return r.windows.find(window) != r.windows.end();
}

bool EnableWindow(HWND window, bool enable) {
  WindowRegistry& r = windows();
  std::lock_guard lock(r.mutex);
  auto found = r.windows.find(window);
  if (found == r.windows.end()) return false;
  bool wasDisabled = !found->second.enabled;
  found->second.enabled = enable;
  return wasDisabled;
}

bool IsWindowEnabled(HWND window) {
  WindowRegistry& r = windows();
  std::lock_guard lock(r.mutex);
  auto found = r.windows.find(window);
  return found != r.windows.end() && found->second.enabled;
}

void SetWindowProc(HWND window, WindowProc proc) {
  WindowRegistry& r = windows();
  std::lock_guard lock(r.mutex);
  auto found = r.windows.find(window);
  if (found != r.windows.end()) found->second.proc = std::move(proc);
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

bool PostThreadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  post(*currentQueue(), MSG{nullptr, message, wParam, lParam});
  return true;
}

void PostQuitMessage(int exitCode) {
  MessageQueue& queue = *currentQueue();
  std::lock_guard lock(queue.mutex);
  queue.quitPending = true;
  queue.quitCode = exitCode;
}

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

bool PeekMessage(MSG* message, HWND window, uint32_t filterMin, uint32_t filterMax, bool remove) {
  MessageQueue& queue = *currentQueue();
  std::lock_guard lock(queue.mutex);
  return take(queue, message, window, filterMin, filterMax, remove);
}

bool TranslateMessage(const MSG* /*message*/) {
  // No keyboard input reaches these windows, so there is nothing to translate.
  return false;
}

intptr_t DispatchMessage(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr) return 0;
  WindowProc proc;
  {
    WindowRegistry& r = windows();
    std::lock_guard lock(r.mutex);
    auto found = r.windows.find(message->hwnd);
    if (found == r.windows.end()) return 0;
    proc = found->second.proc;
  }
  // Called without the registry lock: the procedure may create, destroy or
  // post to windows itself.
  return proc ? proc(message->hwnd, message->message, message->wParam, message->lParam) : 0;
}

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

void RemoveMessageFeeder(HWND window) {
  std::shared_ptr<MessageQueue> queue = queueOf(window);
  if (queue == nullptr) return;
  {
    std::lock_guard lock(queue->mutex);
    if (queue->feeders > 0) --queue->feeders;
  }
  queue->arrived.notify_all();
}
