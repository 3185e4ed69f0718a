#include "dsm/SaneSession.h"

#include <sane/sane.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Set for good once a listing outlived its wait: the worker still owns SANE.
std::atomic<bool> gSaneAbandoned{false};

std::string TextOf(SANE_String_Const text) { return text ? std::string(text) : std::string(); }

}  // namespace

// What the worker thread hands back; shared, because an abandoned worker
// outlives the session that started it.
struct SaneSession::Listing {
  std::mutex Lock;
  std::condition_variable Finished;
  bool Done = false;
  bool Started = false;
  std::vector<SaneDeviceInfo> Devices;

  void Run() {
    SANE_Int version = 0;
    std::vector<SaneDeviceInfo> found;
    const bool started = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
    if (started) {
      const SANE_Device** list = nullptr;
      if (sane_get_devices(&list, SANE_TRUE) == SANE_STATUS_GOOD && list) {
        for (const SANE_Device** device = list; *device; ++device) {
          if ((*device)->name && (*device)->name[0])
            found.push_back({(*device)->name, TextOf((*device)->vendor), TextOf((*device)->model)});
        }
      }
    }
    std::lock_guard guard(Lock);
    Started = started;
    Devices = std::move(found);
    Done = true;
    Finished.notify_all();
  }
};

SaneSession::SaneSession(std::chrono::milliseconds listingTimeout) {
  if (gSaneAbandoned) return;
  auto listing = std::make_shared<Listing>();
  std::thread worker([listing] { listing->Run(); });
  std::unique_lock guard(listing->Lock);
  if (!listing->Finished.wait_for(guard, listingTimeout, [&] { return listing->Done; })) {
    gSaneAbandoned = true;
    guard.unlock();
    worker.detach();
    return;
  }
  Ready_ = listing->Started;
  Devices_ = std::move(listing->Devices);
  guard.unlock();
  worker.join();
}

SaneSession::~SaneSession() {
  if (Ready_ && !gSaneAbandoned) sane_exit();
}

void SaneSession::Abandon() { gSaneAbandoned = true; }
