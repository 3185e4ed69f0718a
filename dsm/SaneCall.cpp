#include "dsm/SaneCall.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

namespace {

// How long a caller that gave a call up waits for this module to be made
// resident: that call may hold the loader's lock for good.
constexpr std::chrono::milliseconds kResidencyWait{1000};

// Makes this module resident, once: a later dlclose leaves it mapped. It
// runs on a thread of its own that is waited for a short time only, as the
// call that was given up may hold the loader's lock; an unload then waits on
// that lock as well.
void KeepThisModuleLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> resident = done->get_future();
    std::thread([done] {
      Dl_info self{};
      if (dladdr(reinterpret_cast<void*>(&KeepThisModuleLoaded), &self) != 0 && self.dli_fname)
        dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
      done->set_value();
    }).detach();
    resident.wait_for(kResidencyWait);
  });
}

// glibc loads the unwinder (libgcc_s) with dlopen the first time a thread
// of the process ends through pthread_exit or is cancelled. Backends end
// their reader threads that way, and cancel them asynchronously: a reader
// that ends on its own just as sane_cancel cancels it (a read that failed,
// then the cancel SANE asks for) can be cancelled inside that dlopen, or
// the dlclose of the copy it loaded second, and then holds the loader's lock
// for good; every later dlopen, dlclose and exit waits on it. Loading the
// unwinder here, before any backend thread exists, takes the loader out of
// those threads' ends (backtrace loads it as they do).
void LoadTheUnwinder() {
  void* frame = nullptr;
  backtrace(&frame, 1);
}

}  // namespace

struct SaneCall::State {
  std::mutex Lock;
  std::condition_variable Finished;
  bool Done = false;
  SANE_Status Status = SANE_STATUS_GOOD;
  Clock::time_point LastProgress;
};

SaneCall::SaneCall(std::function<SANE_Status(const Progress& progress)> call)
    : state_(std::make_shared<State>()) {
  static std::once_flag unwinderLoaded;
  std::call_once(unwinderLoaded, LoadTheUnwinder);
  state_->LastProgress = Clock::now();
  worker_ = std::thread([state = state_, call = std::move(call)] {
    const SANE_Status status = call([&state] {
      std::lock_guard guard(state->Lock);
      state->LastProgress = Clock::now();
    });
    std::lock_guard guard(state->Lock);
    state->Status = status;
    state->Done = true;
    state->Finished.notify_all();
  });
}

SaneCall::~SaneCall() {
  if (!worker_.joinable()) return;
  // Given up: the call's thread may still come back into this module.
  worker_.detach();
  KeepThisModuleLoaded();
}

bool SaneCall::Wait(std::chrono::milliseconds limit, SANE_Status& status) {
  const Clock::time_point begun = Clock::now();
  std::unique_lock guard(state_->Lock);
  for (;;) {
    const Clock::time_point deadline = std::max(state_->LastProgress, begun) + limit;
    if (state_->Finished.wait_until(guard, deadline, [this] { return state_->Done; })) break;
    if (Clock::now() >= std::max(state_->LastProgress, begun) + limit) return false;
  }
  status = state_->Status;
  guard.unlock();
  worker_.join();
  return true;
}

bool SaneCall::Within(std::chrono::milliseconds limit, std::function<SANE_Status()> call,
                      SANE_Status& status) {
  SaneCall bounded([call = std::move(call)](const Progress&) { return call(); });
  return bounded.Wait(limit, status);
}
