#pragma once
// SaneSession: the SANE library for the time the source manager is open.
//
// Creating a session calls sane_init and lists the local devices
// (sane_get_devices with local_only, so no network probing); destroying it
// calls sane_exit. Backends may block while they probe their buses or end, so
// every one of these calls runs bounded (SaneCall): the listing for the
// listing timeout, sane_exit for the teardown limit. When a call does not come
// back in time, SANE is given up for the rest of the process: the thread of
// that call may still be inside the library, and no other SANE call (no
// sane_open, no sane_exit, no later sane_init) may overlap it.
//
// After SANE was given up a session is not Ready. It still names the devices
// of the last listing of this process, so that the source list keeps them as
// unavailable instead of dropping them: a scanner chosen by its name must not
// silently become another one.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct SaneDeviceInfo {
  std::string Name;  // what sane_open takes, such as "test:0"
  std::string Vendor;
  std::string Model;
};

class SaneSession {
 public:
  SaneSession(std::chrono::milliseconds listingTimeout, std::chrono::milliseconds teardownLimit);
  ~SaneSession();
  SaneSession(const SaneSession&) = delete;
  SaneSession& operator=(const SaneSession&) = delete;

  // False when SANE could not be started, did not answer in time, or was
  // given up since; devices must not be opened then.
  bool Ready() const { return Ready_ && !GivenUp(); }
  // Leaves SANE alone for the rest of the process: a call into it never
  // returned, so no other SANE call may follow.
  static void Abandon();
  static bool GivenUp();
  const std::vector<SaneDeviceInfo>& Devices() const { return Devices_; }

 private:
  bool Ready_ = false;
  std::chrono::milliseconds TeardownLimit_;
  std::vector<SaneDeviceInfo> Devices_;
};
