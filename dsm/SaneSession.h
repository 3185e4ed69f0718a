#pragma once
// SaneSession: the SANE library for the time the source manager is open.
//
// Creating a session calls sane_init and lists the local devices
// (sane_get_devices with local_only, so no network probing); destroying it
// calls sane_exit. Backends may block while they probe their buses, so both
// calls run on a worker thread and the session waits for them only a bounded
// time. When that time runs out the session offers no devices, and SANE is left
// alone for the rest of the process: the worker may still be inside the
// library, and neither a sane_exit nor a later sane_init may overlap it.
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
  explicit SaneSession(std::chrono::milliseconds listingTimeout);
  ~SaneSession();
  SaneSession(const SaneSession&) = delete;
  SaneSession& operator=(const SaneSession&) = delete;

  // False when SANE could not be started or did not answer in time; devices
  // must not be opened then.
  bool Ready() const { return Ready_; }
  // Leaves SANE alone for the rest of the process: a call into it never
  // returned, so neither sane_exit nor a later sane_init may follow.
  static void Abandon();
  const std::vector<SaneDeviceInfo>& Devices() const { return Devices_; }

 private:
  struct Listing;
  bool Ready_ = false;
  std::vector<SaneDeviceInfo> Devices_;
};
