#pragma once
// SaneCall: one call into a SANE backend on a thread of its own, waited for a
// bounded time.
//
// A backend is outside code that may never come back (a device that stopped
// answering, a lock left held by a thread of its own). Every SANE call that
// can block runs through here: the caller waits until the call returns or
// until it has brought nothing for the limit, and may then give the call up.
// What the two threads share is kept alive by either, as a call that never
// returns outlives its caller; a given-up call's thread is left where it is.
//
// Such a thread runs code of this module, so once a call has been given up
// the module stays loaded for the rest of the process: unloading it under a
// thread that later returns would run unmapped code. Before the first call,
// glibc's unwinder is loaded, so that the backends' own threads never need
// the loader to end (SaneCall.cpp).
#include <sane/sane.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// How long closing a device or ending SANE may take: a device may park its
// head first. A user who gives a device less time to bring data (the stall
// limit) gives it no more for this either.
inline constexpr std::chrono::milliseconds kMaxTeardownLimit{10000};
inline std::chrono::milliseconds TeardownLimit(std::chrono::milliseconds stallLimit) {
  return std::min(stallLimit, kMaxTeardownLimit);
}

class SaneCall {
 public:
  using Clock = std::chrono::steady_clock;
  // Tells the waiting caller that data has come, which starts its limit anew.
  using Progress = std::function<void()>;

  explicit SaneCall(std::function<SANE_Status(const Progress& progress)> call);
  ~SaneCall();
  SaneCall(const SaneCall&) = delete;
  SaneCall& operator=(const SaneCall&) = delete;

  // True with the call's status when it returned before it had brought
  // nothing for `limit`, counted from its last data or from this wait.
  bool Wait(std::chrono::milliseconds limit, SANE_Status& status);

  // Runs `call` and waits for it at most `limit`: its status, or false when
  // it did not return in time.
  static bool Within(std::chrono::milliseconds limit, std::function<SANE_Status()> call,
                     SANE_Status& status);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread worker_;
};
