// A SANE backend ("stall", loaded by SANE's dll backend as
// libsane-stall.so.1) whose devices stop sending, as a scanner that went off
// line does. Each device offers no options and one 8 x 8 grey frame:
// - "start": sane_start brings nothing until sane_cancel, then returns
//   SANE_STATUS_CANCELLED;
// - "read": sane_start returns at once, sane_read brings nothing until
//   sane_cancel, then returns SANE_STATUS_CANCELLED;
// - "deaf": sane_start never returns, whatever is cancelled.
#include <sane/sane.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr SANE_Int kSide = 8;

struct Device {
  std::mutex Lock;
  std::condition_variable Cancelled;
  bool CancelAsked = false;
  std::string Kind;
};

const SANE_Device kStart{"start", "Mervane", "Stall at start", "flatbed scanner"};
const SANE_Device kRead{"read", "Mervane", "Stall at read", "flatbed scanner"};
const SANE_Device kDeaf{"deaf", "Mervane", "Stall for good", "flatbed scanner"};
const SANE_Device* const kDevices[] = {&kStart, &kRead, &kDeaf, nullptr};

// Option 0, the number of options, is the only one.
SANE_Option_Descriptor kCountOption{"",
                                    "Number of options",
                                    "Read-only option that specifies how many options a device "
                                    "supports.",
                                    SANE_TYPE_INT,
                                    SANE_UNIT_NONE,
                                    sizeof(SANE_Word),
                                    SANE_CAP_SOFT_DETECT,
                                    SANE_CONSTRAINT_NONE,
                                    {nullptr}};

// Waits until the device is cancelled.
SANE_Status WaitForCancel(Device& device) {
  std::unique_lock guard(device.Lock);
  device.Cancelled.wait(guard, [&] { return device.CancelAsked; });
  return SANE_STATUS_CANCELLED;
}

}  // namespace

extern "C" {

SANE_Status sane_stall_init(SANE_Int* version, SANE_Auth_Callback) {
  if (version) *version = SANE_VERSION_CODE(1, 0, 0);
  return SANE_STATUS_GOOD;
}

void sane_stall_exit() {}

SANE_Status sane_stall_get_devices(const SANE_Device*** list, SANE_Bool) {
  *list = const_cast<const SANE_Device**>(kDevices);
  return SANE_STATUS_GOOD;
}

SANE_Status sane_stall_open(SANE_String_Const name, SANE_Handle* handle) {
  for (const SANE_Device* const* known = kDevices; *known; ++known) {
    if (std::strcmp(name, (*known)->name) == 0) {
      auto* device = new Device;
      device->Kind = name;
      *handle = device;
      return SANE_STATUS_GOOD;
    }
  }
  return SANE_STATUS_INVAL;
}

void sane_stall_close(SANE_Handle handle) { delete static_cast<Device*>(handle); }

const SANE_Option_Descriptor* sane_stall_get_option_descriptor(SANE_Handle, SANE_Int option) {
  return option == 0 ? &kCountOption : nullptr;
}

SANE_Status sane_stall_control_option(SANE_Handle, SANE_Int option, SANE_Action action, void* value,
                                      SANE_Int* info) {
  if (info) *info = 0;
  if (option != 0 || action != SANE_ACTION_GET_VALUE) return SANE_STATUS_INVAL;
  *static_cast<SANE_Word*>(value) = 1;
  return SANE_STATUS_GOOD;
}

SANE_Status sane_stall_get_parameters(SANE_Handle, SANE_Parameters* parameters) {
  *parameters = {SANE_FRAME_GRAY, SANE_TRUE, kSide, kSide, kSide, 8};
  return SANE_STATUS_GOOD;
}

SANE_Status sane_stall_start(SANE_Handle handle) {
  Device& device = *static_cast<Device*>(handle);
  {
    std::lock_guard guard(device.Lock);
    device.CancelAsked = false;
  }
  if (device.Kind == "deaf") {
    for (;;) pause();
  }
  return device.Kind == "start" ? WaitForCancel(device) : SANE_STATUS_GOOD;
}

SANE_Status sane_stall_read(SANE_Handle handle, SANE_Byte*, SANE_Int, SANE_Int* length) {
  *length = 0;
  return WaitForCancel(*static_cast<Device*>(handle));
}

void sane_stall_cancel(SANE_Handle handle) {
  Device& device = *static_cast<Device*>(handle);
  std::lock_guard guard(device.Lock);
  device.CancelAsked = true;
  device.Cancelled.notify_all();
}

SANE_Status sane_stall_set_io_mode(SANE_Handle, SANE_Bool blocking) {
  return blocking ? SANE_STATUS_GOOD : SANE_STATUS_UNSUPPORTED;
}

SANE_Status sane_stall_get_select_fd(SANE_Handle, SANE_Int*) { return SANE_STATUS_UNSUPPORTED; }

}  // extern "C"
