/*
 * Starts SANE, lists its local devices and shuts it down, each call bounded by SaneCall::Within,
 * and records for the whole process when a call did not return in time. The abandon flag and the
 * last successful listing are shared by every session. Once the flag is set, a new session makes
 * no SANE call at all, copies that listing and is never Ready.
 */
#include "dsm/SaneSession.h"

#include <sane/sane.h>

#include <atomic>

#include "dsm/SaneCall.h"

namespace {

// Set for good once a SANE call outlived its wait.
std::atomic<bool> gSaneAbandoned{false};
// The devices of the last listing that came back.
std::vector<SaneDeviceInfo> gLastListing;

std::string TextOf(SANE_String_Const text) { return text ? std::string(text) : std::string(); }

}  // namespace

SaneSession::SaneSession(std::chrono::milliseconds listingTimeout,
                         std::chrono::milliseconds teardownLimit)
    : TeardownLimit_(teardownLimit) {
  if (gSaneAbandoned) {
    Devices_ = gLastListing;
    return;
  }
  // Shared with the worker, which outlives the session when it is given up.
  auto found = std::make_shared<std::vector<SaneDeviceInfo>>();
  SANE_Status status = SANE_STATUS_GOOD;
  const bool answered = SaneCall::Within(
      listingTimeout,
      [found] {
        SANE_Int version = 0;
        const SANE_Status started = sane_init(&version, nullptr);
        if (started != SANE_STATUS_GOOD) return started;
        const SANE_Device** list = nullptr;
        if (sane_get_devices(&list, SANE_TRUE) == SANE_STATUS_GOOD && list) {
          for (const SANE_Device** device = list; *device; ++device) {
            // Devices with a null or empty name are skipped, since sane_open needs the name.
            if ((*device)->name && (*device)->name[0])
              found->push_back(
                  {(*device)->name, TextOf((*device)->vendor), TextOf((*device)->model)});
          }
        }
        return SANE_STATUS_GOOD;
      },
      status);
  // The worker may still be inside sane_init or sane_get_devices, so Ready_ stays false and the
  // destructor will not call sane_exit over it.
  if (!answered) {
    Abandon();
    Devices_ = gLastListing;
    return;
  }
  // The lambda answers GOOD even when sane_get_devices fails, so a started library with a failed
  // listing is Ready with no devices and empties gLastListing; a failed sane_init keeps the old
  // listing and leaves Devices_ empty.
  Ready_ = status == SANE_STATUS_GOOD;
  if (Ready_) Devices_ = gLastListing = std::move(*found);
}

SaneSession::~SaneSession() {
  // Only a session whose sane_init succeeded calls sane_exit, and none does once SANE was given
  // up.
  if (!Ready()) return;
  SANE_Status ignored = SANE_STATUS_GOOD;
  if (!SaneCall::Within(
          TeardownLimit_,
          [] {
            sane_exit();
            return SANE_STATUS_GOOD;
          },
          ignored))
    Abandon();
}

void SaneSession::Abandon() { gSaneAbandoned = true; }

bool SaneSession::GivenUp() { return gSaneAbandoned; }
