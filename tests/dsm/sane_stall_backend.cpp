// A SANE backend ("stall", loaded by SANE's dll backend as
// libsane-stall.so.1) whose devices stop answering, as a scanner that went
// off line does. Its devices give 8 x 8 grey frames:
// - "feeder": a flatbed and a feeder ("source" option "Flatbed" or "ADF")
//   that scan at once; the feeder holds `pages` sheets (stall.conf, 2 by
//   default), and the read of sheet `jam` (0, the default: none) fails with
//   SANE_STATUS_JAMMED;
// - "start": sane_start brings nothing until sane_cancel, then returns
//   SANE_STATUS_CANCELLED;
// - "read": sane_start returns at once, sane_read brings nothing until
//   sane_cancel, then returns SANE_STATUS_CANCELLED;
// - "deaf": sane_start never returns, whatever is cancelled.
// With `block <call>` in stall.conf (in SANE_CONFIG_DIR) one call never
// returns, for every device: init, get_devices, open, option (every
// sane_control_option), parameters, close or exit; with
// `block load` or `block unload` the backend does not finish being loaded
// (sane_init never returns) or unloaded (sane_exit never returns), and the
// dynamic loader's lock stays held for good.
#include <sane/sane.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace {

constexpr SANE_Int kSide = 8;
constexpr SANE_Int kSourceSize = 16;

struct Settings {
  std::string Block;
  int Pages = 2;
  int Jam = 0;
};

const Settings& TheSettings() {
  static const Settings settings = [] {
    Settings read;
    const char* folder = std::getenv("SANE_CONFIG_DIR");
    std::ifstream in(std::string(folder ? folder : ".") + "/stall.conf");
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string key;
      words >> key;
      if (key == "block") words >> read.Block;
      if (key == "pages") words >> read.Pages;
      if (key == "jam") words >> read.Jam;
    }
    return read;
  }();
  return settings;
}

// Never returns when stall.conf blocks `call`.
void BlockIfAsked(const char* call) {
  if (TheSettings().Block == call) {
    for (;;) pause();
  }
}

struct Device {
  std::mutex Lock;
  std::condition_variable Cancelled;
  bool CancelAsked = false;
  std::string Kind;
  char Source[kSourceSize] = "Flatbed";
  int Sheet = 0;        // of the scan going on, counted from 1
  bool Jammed = false;  // this sheet's read fails
  SANE_Int Sent = 0;    // bytes of this frame
};

const SANE_Device kFeeder{"feeder", "Mervane", "Feeder", "flatbed scanner"};
const SANE_Device kStart{"start", "Mervane", "Stall at start", "flatbed scanner"};
const SANE_Device kRead{"read", "Mervane", "Stall at read", "flatbed scanner"};
const SANE_Device kDeaf{"deaf", "Mervane", "Stall for good", "flatbed scanner"};
const SANE_Device* const kDevices[] = {&kFeeder, &kStart, &kRead, &kDeaf, nullptr};

SANE_String_Const kSources[] = {"Flatbed", "ADF", nullptr};

// Option 0, the number of options; the feeder also has option 1, "source".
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
SANE_Option_Descriptor kSourceOption{"source",
                                     "Scan source",
                                     "Where the paper comes from.",
                                     SANE_TYPE_STRING,
                                     SANE_UNIT_NONE,
                                     kSourceSize,
                                     SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT,
                                     SANE_CONSTRAINT_STRING_LIST,
                                     {reinterpret_cast<const SANE_String_Const*>(kSources)}};

bool IsFeeder(const Device& device) { return device.Kind == "feeder"; }

// Waits until the device is cancelled.
SANE_Status WaitForCancel(Device& device) {
  std::unique_lock guard(device.Lock);
  device.Cancelled.wait(guard, [&] { return device.CancelAsked; });
  return SANE_STATUS_CANCELLED;
}

// The feeder's scan of its next sheet, or of the flatbed.
SANE_Status StartSheet(Device& device) {
  const bool fromFeeder = std::strcmp(device.Source, "ADF") == 0;
  if (fromFeeder && device.Sheet >= TheSettings().Pages) return SANE_STATUS_NO_DOCS;
  device.Sheet = fromFeeder ? device.Sheet + 1 : 1;
  device.Jammed = device.Sheet == TheSettings().Jam;
  device.Sent = 0;
  return SANE_STATUS_GOOD;
}

__attribute__((constructor)) void Load() { BlockIfAsked("load"); }
__attribute__((destructor)) void Unload() { BlockIfAsked("unload"); }

}  // namespace

extern "C" {

SANE_Status sane_stall_init(SANE_Int* version, SANE_Auth_Callback) {
  BlockIfAsked("init");
  if (version) *version = SANE_VERSION_CODE(1, 0, 0);
  return SANE_STATUS_GOOD;
}

void sane_stall_exit() { BlockIfAsked("exit"); }

SANE_Status sane_stall_get_devices(const SANE_Device*** list, SANE_Bool) {
  BlockIfAsked("get_devices");
  *list = const_cast<const SANE_Device**>(kDevices);
  return SANE_STATUS_GOOD;
}

SANE_Status sane_stall_open(SANE_String_Const name, SANE_Handle* handle) {
  BlockIfAsked("open");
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

void sane_stall_close(SANE_Handle handle) {
  BlockIfAsked("close");
  delete static_cast<Device*>(handle);
}

const SANE_Option_Descriptor* sane_stall_get_option_descriptor(SANE_Handle handle,
                                                               SANE_Int option) {
  if (option == 0) return &kCountOption;
  return option == 1 && IsFeeder(*static_cast<Device*>(handle)) ? &kSourceOption : nullptr;
}

SANE_Status sane_stall_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action,
                                      void* value, SANE_Int* info) {
  BlockIfAsked("option");
  Device& device = *static_cast<Device*>(handle);
  if (info) *info = 0;
  if (option == 0 && action == SANE_ACTION_GET_VALUE) {
    *static_cast<SANE_Word*>(value) = IsFeeder(device) ? 2 : 1;
    return SANE_STATUS_GOOD;
  }
  if (option != 1 || !IsFeeder(device)) return SANE_STATUS_INVAL;
  if (action == SANE_ACTION_GET_VALUE) {
    std::memcpy(value, device.Source, kSourceSize);
    return SANE_STATUS_GOOD;
  }
  if (action != SANE_ACTION_SET_VALUE) return SANE_STATUS_INVAL;
  const auto* wanted = static_cast<const char*>(value);
  for (const SANE_String_Const* source = kSources; *source; ++source) {
    if (std::strcmp(wanted, *source) == 0) {
      std::strncpy(device.Source, *source, kSourceSize - 1);
      device.Sheet = 0;
      return SANE_STATUS_GOOD;
    }
  }
  return SANE_STATUS_INVAL;
}

SANE_Status sane_stall_get_parameters(SANE_Handle, SANE_Parameters* parameters) {
  BlockIfAsked("parameters");
  *parameters = {SANE_FRAME_GRAY, SANE_TRUE, kSide, kSide, kSide, 8};
  return SANE_STATUS_GOOD;
}

SANE_Status sane_stall_start(SANE_Handle handle) {
  Device& device = *static_cast<Device*>(handle);
  {
    std::lock_guard guard(device.Lock);
    device.CancelAsked = false;
  }
  if (IsFeeder(device)) return StartSheet(device);
  if (device.Kind == "deaf") {
    for (;;) pause();
  }
  return device.Kind == "start" ? WaitForCancel(device) : SANE_STATUS_GOOD;
}

SANE_Status sane_stall_read(SANE_Handle handle, SANE_Byte* data, SANE_Int maxLength,
                            SANE_Int* length) {
  Device& device = *static_cast<Device*>(handle);
  *length = 0;
  if (!IsFeeder(device)) return WaitForCancel(device);
  if (device.Jammed) return SANE_STATUS_JAMMED;
  const SANE_Int left = kSide * kSide - device.Sent;
  if (left == 0) return SANE_STATUS_EOF;
  *length = std::min(left, maxLength);
  // A grey ramp, so that a page is no plain one.
  for (SANE_Int i = 0; i < *length; ++i) data[i] = static_cast<SANE_Byte>((device.Sent + i) * 4);
  device.Sent += *length;
  return SANE_STATUS_GOOD;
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
