/*
 * Wraps the TWAIN source manager in one process-wide TScanner, made on first use by GetScanner and
 * deleted by a finaliser or at normal exit. The manager is loaded from a module, or taken from a
 * given entry point, and opened against a hidden popup window; its sources are then listed and the
 * manager's default becomes SourceIndex. Acquire opens the chosen source, sets the transfer
 * options, negotiates the scan settings unless the source shows its own dialog, enables the source
 * and runs the message loop. Through RunThen, each undo step (disable, close, re-enable the
 * window) runs even when an earlier step raised. Setup failures go to OnError when it is set and
 * raise EScannerError otherwise; acquisition failures raise ETwainError.
 */
#include "imaging/EnScan.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "platform/Application.h"

namespace {

// Set while a scanner exists; cleared by the scanner that set it.
bool ScannerExists = false;
// The scanner handed out by GetScanner; it is owned here.
TScanner* Instance = nullptr;

// Clearing Instance before the delete lets the finaliser and the exit destructor both call this,
// with only the first one deleting.
void FreeScanner() { delete std::exchange(Instance, nullptr); }

// Normal exit frees the scanner even when no finaliser ran.
struct ScannerAtExit {
  ScannerAtExit() = default;
  ScannerAtExit(const ScannerAtExit&) = delete;
  ScannerAtExit& operator=(const ScannerAtExit&) = delete;
  ~ScannerAtExit() { FreeScanner(); }
} scannerAtExit;

std::string ProductNameOf(const TW_IDENTITY& identity) {
  // strnlen stops at the array's end, so a name that fills the whole field is taken whole without
  // reading past it.
  return {identity.ProductName, strnlen(identity.ProductName, sizeof(identity.ProductName))};
}

// A resolution as a TW_FIX32 with fraction 0, read as one 32-bit item.
TW_UINT32 Fix32Item(int16_t whole) { return static_cast<uint16_t>(whole); }

// The TWAIN pixel type and bit depth asked for per image type; for example, type 2 (256 greys)
// asks for TWPT_GRAY at 8 bits.
struct PixelFormat {
  TW_UINT16 PixelType;
  TW_UINT16 BitDepth;
};

// Indexed by image type (colour-format code).
constexpr PixelFormat kPixelFormats[] = {
    {TWPT_BW, 1},      {TWPT_GRAY, 4},    {TWPT_GRAY, 8},
    {TWPT_PALETTE, 4}, {TWPT_PALETTE, 8}, {TWPT_RGB, 24},
};

// Runs `step`, then `after` even when the step raised; an exception from
// `after` replaces the step's.
template <typename Step, typename After>
void RunThen(Step&& step, After&& after) {
  std::exception_ptr failure;
  try {
    step();
  } catch (...) {
    // The exception is held rather than rethrown here, so that `after` runs outside the catch
    // block and the held exception is rethrown only once it returns.
    failure = std::current_exception();
  }
  after();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace

TScanner::TScanner() {
  if (ScannerExists) {
    // No error callback can be set yet, so the report is always raised.
    ScannerError("Only one scanner object is permitted");
  }
  // This is reached only after the single-instance check has passed, so a rejected second scanner
  // leaves the first one's flag untouched.
  ScannerExists = true;
  Owner = true;
  AppIdentity.Version.MajorNum = 1;
  AppIdentity.Version.MinorNum = 0;
  AppIdentity.Version.Language = TWLG_ENGLISH;
  AppIdentity.Version.Country = TWCY_USA;
  // The application announces TWAIN protocol 1.5 and only the control and image groups.
  AppIdentity.ProtocolMajor = 1;
  AppIdentity.ProtocolMinor = 5;
  AppIdentity.SupportedGroups = DG_CONTROL | DG_IMAGE;
}

TScanner::~TScanner() {
  // The manager is closed before the flag is cleared; once the flag is clear, another scanner may
  // be made.
  CloseSourceManager();
  if (Owner) {
    ScannerExists = false;
  }
}

void TScanner::ScannerError(const std::string& msg) {
  // With a handler, the report returns to the caller, so every caller returns right after it
  // instead of going on past a failed step.
  if (OnError) {
    OnError(this, msg);
  } else {
    throw EScannerError(msg);
  }
}

void TScanner::SetProductName(const std::string& name) {
  std::memset(AppIdentity.ProductName, 0, sizeof(AppIdentity.ProductName));
  // Names are cut at 32 bytes, and the memset leaves the remaining bytes zero.
  std::memcpy(AppIdentity.ProductName, name.data(), std::min<size_t>(name.size(), 32));
}

void TScanner::SetShowUI(bool show) { ShowUI = show; }
void TScanner::SetXResolution(int16_t dpi) { XResolution = dpi; }
void TScanner::SetYResolution(int16_t dpi) { YResolution = dpi; }
void TScanner::SetImageType(TColorFormat imageType) { ImageType = imageType; }

// Does nothing once loaded; otherwise it loads the manager module from the Windows directory,
// adding '/' when missing, so "dir" becomes "dir/" plus the module file name.
void TScanner::OpenSourceManager() {
  if (SourceManagerLoaded()) {
    return;
  }
  std::string folder;
  if (!GetWindowsDirectory(folder)) {
    ScannerError("GetWindowsDirectory failed");
    return;
  }
  std::string path = folder;
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  path += kDsmModuleFileName;
  Module = LoadLibrary(path);
  if (Module == nullptr) {
    ScannerError("LoadLibrary(" + path + ") failed");
    return;
  }
  Entry = reinterpret_cast<DSMENTRYPROC>(GetProcAddress(Module, "DSM_Entry"));
  if (Entry == nullptr) {
    ScannerError("GetProcAddress failed: DSM_Entry");
    return;
  }
  StartSourceManager();
}

void TScanner::AttachSourceManager(DSMENTRYPROC entry) {
  if (SourceManagerLoaded()) {
    return;
  }
  // Module stays null here, so CloseSourceManager frees no library for an attached entry point.
  Entry = entry;
  StartSourceManager();
}

void TScanner::StartSourceManager() {
  // This hidden window is the parent the manager is opened against and the handle given to sources
  // through UserInterface.
  Window = CreateWindow("STATIC", "Twain Window", WS_POPUP | WS_BORDER | WS_SYSMENU, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                        GetModuleInstance(), nullptr);
  if (Window == nullptr) {
    ScannerError("CreateWindow failed");
    return;
  }
  if (!DsmEntry(nullptr, &AppIdentity, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &Window, Entry)) {
    ScannerError("Unable to open TWAIN source manager");
    return;
  }
  TW_IDENTITY listed{};
  // GETFIRST and then GETNEXT until the manager reports failure; every source is kept with its
  // product name.
  for (bool found =
           DsmEntry(nullptr, &AppIdentity, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &listed, Entry);
       found; found = DsmEntry(nullptr, &AppIdentity, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT,
                               &listed, Entry)) {
    Sources.push_back({ProductNameOf(listed), listed});
  }
  ReadDefaultSource();
}

void TScanner::CloseSourceManager() {
  // Each handle is checked before it is released, so a repeated call, or a call on a manager that
  // was never opened, only clears Entry.
  if (Window != nullptr) {
    DsmEntry(nullptr, &AppIdentity, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &Window, Entry);
    DestroyWindow(Window);
    Window = nullptr;
  }
  if (Module != nullptr) {
    FreeLibrary(Module);
    Module = nullptr;
  }
  Entry = nullptr;
}

// The default is matched by name, ignoring case; when no listed source matches, SourceIndex keeps
// its previous value.
void TScanner::ReadDefaultSource() {
  TW_IDENTITY standard{};
  if (!DsmEntry(nullptr, &AppIdentity, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &standard,
                Entry)) {
    ScannerError("Unable to get TWAIN default source");
    return;
  }
  const std::string name = ProductNameOf(standard);
  const auto match =
      std::find_if(Sources.begin(), Sources.end(), [&](const TScannerSource& source) {
        return strcasecmp(source.Name.c_str(), name.c_str()) == 0;
      });
  if (match != Sources.end()) {
    SourceIndex = static_cast<int32_t>(match - Sources.begin());
  }
}

bool TScanner::SelectSource() {
  OpenSourceManager();
  // Zeroed so that the dialog fills it in; the result is what DsmEntry reported for the dialog
  // call.
  SourceIdentity = {};
  const bool selected = DsmEntry(nullptr, &AppIdentity, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT,
                                 &SourceIdentity, Entry);
  // The dialog's choice, if any, is now the manager's default.
  ReadDefaultSource();
  return selected;
}

void TScanner::SetSourceIndex(int32_t index) {
  // An out-of-range index is ignored.
  if (index >= 0 && static_cast<size_t>(index) < Sources.size()) {
    SourceIndex = index;
  }
}

void TScanner::NegotiateCapabilities() {
  // Each setting may raise; only a duplex refusal is swallowed. Feeder and auto-feed both follow
  // FeederEnabled.
  const auto set = [this](TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 value) {
    SetCapability(capability, itemType, value, Entry, &AppIdentity, &SourceIdentity);
  };
  set(ICAP_XRESOLUTION, TWTY_FIX32, Fix32Item(XResolution));
  set(ICAP_YRESOLUTION, TWTY_FIX32, Fix32Item(YResolution));
  // Checked only after both resolutions have been sent, so an image type of 6 or above raises with
  // those settings already made.
  if (ImageType >= std::size(kPixelFormats)) {
    throw ETwainError("Invalid image type");
  }
  const PixelFormat format = kPixelFormats[ImageType];
  set(ICAP_PIXELTYPE, TWTY_UINT16, format.PixelType);
  set(ICAP_BITDEPTH, TWTY_UINT16, format.BitDepth);
  set(CAP_INDICATORS, TWTY_BOOL, Indicators ? 1 : 0);
  set(CAP_FEEDERENABLED, TWTY_BOOL, FeederEnabled ? 1 : 0);
  set(CAP_AUTOFEED, TWTY_BOOL, FeederEnabled ? 1 : 0);
  try {
    set(CAP_DUPLEXENABLED, TWTY_BOOL, DuplexEnabled ? 1 : 0);
  } catch (const std::exception&) {
    // A source without duplex scans simplex.
  }
  set(CAP_FEEDERORDER, TWTY_UINT16, TWFO_FIRSTPAGEFIRST);
  if (Transmissive) {
    set(ICAP_LIGHTPATH, TWTY_UINT16, TWLP_TRANSMISSIVE);
  }
}

TW_USERINTERFACE TScanner::UserInterface(TW_BOOL modalUI) const {
  // Sources test ShowUI for all bits set, not for 1.
  return {static_cast<TW_BOOL>(ShowUI ? 0xFFFF : 0), modalUI, reinterpret_cast<TW_HANDLE>(Window)};
}

void TScanner::CloseOpenSource() {
  // Id 0 means no source is open; the identity is zeroed after closing, so a second call returns
  // at once.
  if (SourceIdentity.Id == 0) {
    return;
  }
  if (!DsmEntry(nullptr, &AppIdentity, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &SourceIdentity,
                Entry)) {
    throw ETwainError("Unable to close TWAIN data source");
  }
  SourceIdentity = {};
}

void TScanner::Acquire(int32_t userArg, const TAcquireImageEvent& onImage) {
  // Reset for each acquisition; the message loop fills it during the batch.
  LastBatch = {};
  LastBatch.MostPages = MostPages;
  OpenSourceManager();
  if (SourceIndex < 0 || static_cast<size_t>(SourceIndex) >= Sources.size()) {
    throw EListError("List index out of bounds (" + std::to_string(SourceIndex) + ")");
  }
  // Only the product name of the listed source is copied into SourceIdentity before MSG_OPENDS.
  std::memcpy(SourceIdentity.ProductName,
              Sources[static_cast<size_t>(SourceIndex)].Identity.ProductName,
              sizeof(SourceIdentity.ProductName));
  if (!DsmEntry(nullptr, &AppIdentity, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &SourceIdentity,
                Entry)) {
    throw ETwainError("Unable to open TWAIN source");
  }
  // The source is closed even when the batch raises; OnAcquireDone is called only when nothing was
  // raised.
  RunThen([&] { RunBatch(userArg, onImage); }, [&] { CloseOpenSource(); });
  if (OnAcquireDone) {
    OnAcquireDone(this);
  }
}

void TScanner::RunBatch(int32_t userArg, const TAcquireImageEvent& onImage) {
  // EnableWindow reports whether the window was disabled before, so the negation records that it
  // was enabled; only then is it enabled again afterwards.
  const bool windowWasEnabled = !EnableWindow(Window, false);
  RunThen(
      [&] {
        SetCapability(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE, Entry, &AppIdentity,
                      &SourceIdentity);
        // All bits set, which is -1 as a 16-bit integer, asks for as many pages as the source
        // delivers.
        SetCapability(CAP_XFERCOUNT, TWTY_INT16, 0xFFFFFFFFu, Entry, &AppIdentity, &SourceIdentity);
        SetCapability(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES, Entry, &AppIdentity, &SourceIdentity);
        // When the source's own dialog is shown, the user's choices there stand and nothing more
        // is negotiated.
        if (!ShowUI) {
          NegotiateCapabilities();
        }
        TW_USERINTERFACE ui = UserInterface(0xFFFF);
        if (!DsmEntry(&SourceIdentity, &AppIdentity, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS,
                      &ui, Entry)) {
          throw ETwainError("Unable to enable twain source.");
        }
        RunThen(
            [&] {
              TwainMessageLoop(&SourceIdentity, &AppIdentity, Entry, userArg, onImage, &LastBatch);
            },
            [&] {
              // The source is disabled even when the loop raised; the result of the disable call
              // is ignored.
              DsmEntry(&SourceIdentity, &AppIdentity, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS,
                       &ui, Entry);
            });
      },
      [&] {
        if (windowWasEnabled) {
          EnableWindow(Window, true);
        }
      });
}

void TScanner::CloseSource(bool noDisable) {
  if (SourceIdentity.Id == 0) {
    return;
  }
  RunThen(
      [&] {
        // noDisable skips MSG_DISABLEDS and goes straight to closing the source.
        if (!noDisable) {
          TW_USERINTERFACE ui = UserInterface(0);
          DsmEntry(&SourceIdentity, &AppIdentity, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui,
                   Entry);
        }
      },
      [&] { CloseOpenSource(); });
}

bool TScanner::EnableFeeder() {
  OpenSourceManager();
  if (Entry == nullptr) {
    return false;
  }
  // Asked directly: a refusal here needs no status query.
  TW_CAPABILITY capability{CAP_FEEDERENABLED, TWON_ONEVALUE, nullptr};
  bool enabled = false;
  // Entry is called directly; the container is read only when it holds at least a TW_ONEVALUE. A
  // low byte of 1 means the feeder is already on; otherwise the container is rewritten in place as
  // boolean 1 and sent back with MSG_SET.
  if (Entry(&AppIdentity, &SourceIdentity, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability) ==
          TWRC_SUCCESS &&
      GlobalSize(capability.hContainer) >= sizeof(TW_ONEVALUE)) {
    if (auto* oneValue = static_cast<TW_ONEVALUE*>(GlobalLock(capability.hContainer))) {
      if ((oneValue->Item & 0xFF) == 1) {
        enabled = true;
        GlobalUnlock(capability.hContainer);
      } else {
        oneValue->ItemType = TWTY_BOOL;
        oneValue->Item = 1;
        GlobalUnlock(capability.hContainer);
        enabled = Entry(&AppIdentity, &SourceIdentity, DG_CONTROL, DAT_CAPABILITY, MSG_SET,
                        &capability) == TWRC_SUCCESS;
      }
    }
  }
  // Any container the source returned is freed, whatever the outcome.
  if (capability.hContainer != nullptr) {
    GlobalFree(capability.hContainer);
  }
  return enabled;
}

TScanner* GetScanner() {
  // Created on first use; the finaliser and the exit destructor both go through FreeScanner, which
  // deletes the scanner only once.
  if (Instance == nullptr) {
    Instance = new TScanner;
    AddFinalizer(FreeScanner);
  }
  return Instance;
}
