#include "dsm/SaneCall.h"

#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

// Makes this module resident: a later dlclose leaves it mapped.
void KeepThisModuleLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&KeepThisModuleLoaded), &self) != 0 && self.dli_fname)
      dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  });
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
  KeepThisModuleLoaded();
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
  if (worker_.joinable()) worker_.detach();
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
