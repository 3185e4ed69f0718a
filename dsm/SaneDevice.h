#pragma once
// SaneDevice: one open SANE device, the only place that calls SANE's handle
// functions.
//
// Options are found by their well-known names and offered only while they
// are active and settable by software; a number option is one word (integer
// or fixed point) and is read and written as a double, a text option as a
// string. Setting a value returns whether the device took it; the value it
// actually holds is read back, since a backend may round it. Scanning is
// Start, Parameters and ReadFrame per frame; Cancel ends a scan (and must
// follow every one, even one that reached its end). Closing cancels first.
//
// A backend may never come back from any call (a device that stopped
// delivering, a reader thread of the backend's that hung when it was
// cancelled). Every call runs bounded (SaneCall): opening, reading and
// writing options, the frame's parameters, and a start or a read that brings
// no data, get the stall limit; a stalled start or read is then cancelled
// and fails with SANE_STATUS_IO_ERROR (Stalled() tells it from the backend's
// own I/O error), and a call that does not return within a second of that
// cancel leaves the device stuck. Closing gets the teardown limit. A call that does not come
// back gives SANE up for the rest of the process (SaneSession::Abandon): an
// opening fails with SANE_STATUS_IO_ERROR, and a stuck device, like every
// device once SANE was given up, answers every later call with
// SANE_STATUS_IO_ERROR (or as having no such option) and is never closed.
#include <sane/sane.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SaneCall;

class SaneDevice {
 public:
  // The device, or null with the status that refused it.
  static std::unique_ptr<SaneDevice> Open(const std::string& name, SANE_Status& status,
                                          std::chrono::milliseconds stallLimit);
  ~SaneDevice();
  SaneDevice(const SaneDevice&) = delete;
  SaneDevice& operator=(const SaneDevice&) = delete;

  // The option's number, or -1 when the device has none by that name that is
  // active and settable.
  int FindOption(std::string_view name) const;
  // The choices of a text option with a list constraint (empty otherwise).
  std::vector<std::string> Choices(int option) const;
  std::optional<std::string> GetText(int option) const;
  bool SetText(int option, const std::string& value);
  std::optional<double> GetNumber(int option) const;
  bool SetNumber(int option, double value);
  // The allowed value of a number option nearest to `value` (the value itself
  // when the option has no constraint).
  double NearestNumber(int option, double value) const;
  // Whether the option's constraint allows exactly this value.
  bool Allows(int option, double value) const;

  SANE_Status Start();
  SANE_Status Parameters(SANE_Parameters& parameters) const;
  // Reads the frame just started until its end: `bytes` receives at most
  // `maxBytes` bytes; more than that gives SANE_STATUS_NO_MEM.
  SANE_Status ReadFrame(std::vector<uint8_t>& bytes, uint64_t maxBytes);
  void Cancel();
  bool Stuck() const { return !Usable(); }
  // Whether the last Start or ReadFrame was cancelled for bringing no data.
  bool Stalled() const { return Stalled_; }

 private:
  SaneDevice(SANE_Handle handle, std::chrono::milliseconds stallLimit)
      : Handle_(handle), StallLimit_(stallLimit) {}
  // Runs `work`, calls on the handle, bounded by the stall limit: its result,
  // or nothing when the device is unusable or the work did not come back,
  // which gives SANE up. `work` owns all it touches, as it may outlive this.
  template <typename Result>
  std::optional<Result> Bounded(std::function<Result(SANE_Handle)> work) const;
  const SANE_Option_Descriptor* NumberOption(int option) const;
  // Whether SANE calls may still be made for this device.
  bool Usable() const;
  void GiveUp();
  void CancelWithin(std::chrono::milliseconds limit);
  void EndStalledCall(SaneCall& call);

  SANE_Handle Handle_;
  std::chrono::milliseconds StallLimit_;
  bool Scanning_ = false;
  bool Stuck_ = false;
  bool Stalled_ = false;
};
