/*
 * Turns each local SANE device into a TWAIN source. AddSaneSources shares one SaneSession among
 * all sources and gives each a product name unique against the list. Capability requests are
 * stored in Wanted_, and after each change Apply replays them on the device in the order source,
 * mode, resolution, so a value a backend reset because of an earlier option is imposed again. Open
 * reads the device's own values into Defaults_ for MSG_RESET. Enable starts the first scan,
 * TransferNative reads and packs a page, EndTransfer starts the next page from a feeder, and
 * EndBatch cancels the device and zeroes Pending_.
 */
#include "dsm/SaneSource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "dsm/SaneCall.h"
#include "dsm/SaneDevice.h"
#include "dsm/SanePage.h"
#include "dsm/ScanSettings.h"
#include "platform/IniFile.h"

namespace dsm {

namespace {

// Long enough for backends that probe their buses, short enough that a
// program start does not seem to hang.
constexpr std::chrono::milliseconds kListingTimeout{10000};
// Longest product name handed out; base names, and names with a " #n" suffix, are cut to it.
constexpr size_t kMaxProductName = 33;

constexpr std::string_view kModeOption = "mode";
constexpr std::string_view kDepthOption = "depth";
constexpr std::string_view kSourceOption = "source";

// Statuses with no closer TWAIN condition, SANE_STATUS_CANCELLED and SANE_STATUS_NO_DOCS among
// them, become TWCC_BUMMER, so callers that treat those two apart test them before mapping.
TW_UINT16 ConditionOf(SANE_Status status) {
  switch (status) {
    case SANE_STATUS_GOOD:
      return TWCC_SUCCESS;
    case SANE_STATUS_NO_MEM:
      return TWCC_LOWMEMORY;
    case SANE_STATUS_JAMMED:
      return TWCC_PAPERJAM;
    case SANE_STATUS_COVER_OPEN:
    case SANE_STATUS_IO_ERROR:
      return TWCC_CHECKDEVICEONLINE;
    case SANE_STATUS_DEVICE_BUSY:
    case SANE_STATUS_ACCESS_DENIED:
      return TWCC_DENIED;
    default:
      return TWCC_BUMMER;
  }
}

// ASCII only and independent of the locale; bytes above 0x7F pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), Lower);
  return lowered;
}

// Lengths must match, so "Grey" does not equal "Greyscale".
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

bool Contains(const std::string& lowered, std::string_view word) {
  return lowered.find(word) != std::string::npos;
}

enum class ScanMode { Lineart, Grey, Colour };

// Mode names as drivers spell them.
std::optional<ScanMode> ModeOf(const std::string& choice) {
  struct Name {
    std::string_view Text;
    ScanMode Mode;
  };
  // Only whole names match, case ignored: a mode such as "Gray16" gives nullopt and is never
  // chosen for a pixel type.
  static constexpr std::array kNames{
      Name{"Lineart", ScanMode::Lineart}, Name{"Binary", ScanMode::Lineart},
      Name{"Gray", ScanMode::Grey},       Name{"Grey", ScanMode::Grey},
      Name{"Color", ScanMode::Colour},    Name{"Colour", ScanMode::Colour},
  };
  for (const Name& name : kNames)
    if (SameText(choice, name.Text)) return name.Mode;
  return std::nullopt;
}

// Source names as drivers spell them: "Flatbed", "ADF", "ADF Front",
// "Automatic Document Feeder", "ADF Duplex", "Duplex", "Transparency
// Adapter", "Film"...
std::optional<SaneSource::PaperPath> PaperPathOf(const std::string& choice) {
  using PaperPath = SaneSource::PaperPath;
  // The order of the tests decides mixed names: "ADF Duplex" is Duplex rather than Feeder, and
  // "Flatbed TMA" is Transparency because "tma" is tested before "flatbed"; "normal" and
  // "reflective" count only as the whole name.
  const std::string text = Lowered(choice);
  if (Contains(text, "duplex")) return PaperPath::Duplex;
  if (Contains(text, "adf") || Contains(text, "feeder")) return PaperPath::Feeder;
  for (std::string_view word : {"transparen", "film", "slide", "negative", "positive", "tma"})
    if (Contains(text, word)) return PaperPath::Transparency;
  if (Contains(text, "flatbed") || text == "normal" || text == "reflective")
    return PaperPath::Flatbed;
  return std::nullopt;
}

// A TW_FIX32 as DAT_IMAGEINFO carries it.
TW_FIX32 Fix32Of(double value) {
  // Fix32Item packs the value into a 32-bit word, and memcpy moves those same bits into the
  // struct.
  const TW_UINT32 item = Fix32Item(value);
  TW_FIX32 fix{};
  std::memcpy(&fix, &item, sizeof fix);
  return fix;
}

// The device's vendor and model as one line of 8-bit text: control
// characters would break the settings files the name is written into.
std::string BaseNameOf(const SaneDeviceInfo& device) {
  std::string name = device.Vendor;
  if (!name.empty() && !device.Model.empty()) name += ' ';
  name += device.Model;
  // When vendor and model are empty or only spaces, the SANE device name, such as "test:0", is
  // used instead.
  if (name.find_first_not_of(' ') == std::string::npos) name = device.Name;
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return name;
}

TW_UINT16 BitDepthOf(TW_UINT16 pixelType) {
  // Follows the bitmap SanePage builds rather than the scan: grey is 8 bits even when the device
  // scans 16.
  return pixelType == TWPT_BW ? 1 : pixelType == TWPT_RGB ? 24 : 8;
}

}  // namespace

std::string UniqueProductName(const std::string& base, const std::vector<std::string>& taken) {
  // Example: base "Acme Scanner" with "acme scanner" taken gives "Acme Scanner #2"; a 33-character
  // base keeps its first 30 characters before " #2". Taken names are compared after their own cut
  // to 33.
  const std::string cut = base.substr(0, kMaxProductName);
  auto isTaken = [&](const std::string& name) {
    return std::any_of(taken.begin(), taken.end(), [&](const std::string& other) {
      return SameText(std::string_view(other).substr(0, kMaxProductName), name);
    });
  };
  std::string name = cut;
  for (size_t number = 2; isTaken(name); ++number) {
    const std::string suffix = " #" + std::to_string(number);
    name = cut.substr(0, kMaxProductName - suffix.size()) + suffix;
  }
  return name;
}

void AddSaneSources(const TIniFile* config, SourceList& sources) {
  // SANE can be switched off from the settings file or, for a whole session
  // (a test run that must not probe the machine's scanners), by MERVANE_SANE=0.
  const char* enabled = std::getenv("MERVANE_SANE");
  // The environment switch is tested first, so it wins over the settings file.
  if (enabled != nullptr && std::string_view(enabled) == "0") return;
  if (config && !config->ReadBool("SANE", "Enabled", true)) return;
  // Zero or negative seconds give the default limit; 7200 is clamped to 3600 seconds.
  const int32_t stallSeconds = config ? config->ReadInteger("SANE", "StallSeconds", 0) : 0;
  const std::chrono::milliseconds stallLimit =
      stallSeconds > 0 ? std::chrono::seconds(std::min(stallSeconds, 3600))
                       : SaneSource::kDefaultStallLimit;
  // One SANE session while any of its sources lives, even when the manager
  // lists again before the old list is gone.
  static std::weak_ptr<SaneSession> liveSession;
  std::shared_ptr<SaneSession> session = liveSession.lock();
  if (!session) {
    session = std::make_shared<SaneSession>(kListingTimeout, TeardownLimit(stallLimit));
    liveSession = session;
  }
  // A session that was given up still names the devices it knew: they are
  // listed, and refuse to open.
  std::vector<std::string> taken;
  // Names of sources already listed count as taken, so a SANE device cannot take another source's
  // product name.
  for (const auto& source : sources) taken.push_back(source->Identity().ProductName);
  for (const SaneDeviceInfo& device : session->Devices()) {
    std::string name = UniqueProductName(BaseNameOf(device), taken);
    taken.push_back(name);
    sources.push_back(std::make_unique<SaneSource>(session, device, std::move(name), stallLimit));
  }
}

SaneSource::SaneSource(std::shared_ptr<SaneSession> session, SaneDeviceInfo device,
                       std::string productName, std::chrono::milliseconds stallLimit)
    : Session_(std::move(session)),
      Info_(std::move(device)),
      ProductName_(std::move(productName)),
      StallLimit_(stallLimit) {}

SaneSource::~SaneSource() = default;

SourceIdentity SaneSource::Identity() const {
  SourceIdentity identity;
  identity.ProductName = ProductName_;
  identity.Manufacturer = Info_.Vendor;
  identity.ProductFamily = Info_.Model;
  identity.VersionInfo = "SANE " + Info_.Name;
  // Marks the sources of a session that is not Ready, which Open refuses.
  if (!Session_->Ready()) identity.VersionInfo += " (unavailable)";
  return identity;
}

Answer SaneSource::Open() {
  // SANE was given up in this process (or never answered): the device cannot
  // be reached through it.
  if (!Session_->Ready()) return Answer::Failure(TWCC_CHECKDEVICEONLINE);
  SANE_Status status = SANE_STATUS_GOOD;
  Device_ = SaneDevice::Open(Info_.Name, status, StallLimit_);
  if (!Device_)
    return Answer::Failure(status == SANE_STATUS_INVAL ? TWCC_NODS : ConditionOf(status));
  // Each open begins with no wishes and TWAIN's defaults, and reads the device's values before
  // anything is set, so MSG_RESET returns to the state at open. A value that could not be read is
  // left untouched on reset.
  Wanted_ = {};
  Indicators_ = true;
  AutoFeed_.reset();
  XferCount_ = -1;
  Defaults_ = {};
  Defaults_.Source = Device_->GetText(Device_->FindOption(kSourceOption));
  Defaults_.Mode = Device_->GetText(Device_->FindOption(kModeOption));
  Defaults_.Depth = Device_->GetNumber(Device_->FindOption(kDepthOption));
  Defaults_.XResolution = Device_->GetNumber(ResolutionOption(false));
  Defaults_.YResolution = Device_->GetNumber(ResolutionOption(true));
  return Answer::Success();
}

void SaneSource::Close() {
  // Cancels any running scan before the device is destroyed.
  EndBatch();
  Device_.reset();
}

// ---- capabilities ----

std::optional<std::string> SaneSource::ChoiceFor(PaperPath path) const {
  // Returns the first choice on this path whose name lacks "back"; a "back" choice is returned
  // only when there is no other. Example: "ADF Back", "ADF Front" gives "ADF Front".
  const std::vector<std::string> choices = Device_->Choices(Device_->FindOption(kSourceOption));
  std::optional<std::string> found;
  for (const std::string& choice : choices) {
    if (PaperPathOf(choice) != path) continue;
    // A feeder's back side alone is the last resort.
    if (!Contains(Lowered(choice), "back")) return choice;
    if (!found) found = choice;
  }
  return found;
}

SaneSource::PaperPath SaneSource::CurrentPath() const {
  const std::optional<std::string> current = Device_->GetText(Device_->FindOption(kSourceOption));
  const std::optional<PaperPath> path = current ? PaperPathOf(*current) : std::nullopt;
  // An unreadable or unrecognised source counts as Flatbed, as does a device without a "source"
  // option.
  return path.value_or(PaperPath::Flatbed);
}

void SaneSource::ApplyPaperPath() {
  std::optional<PaperPath> target;
  // Transparency wins over the feeder, and the feeder over the flatbed.
  if (Wanted_.Transmissive == true) {
    target = PaperPath::Transparency;
  } else if (Wanted_.Feeder == true) {
    // Duplex is chosen only when asked for and offered. If the device has no plain feeder choice,
    // Duplex is tried: with "Flatbed" and "ADF Duplex", a feeder request without duplex still
    // scans through "ADF Duplex".
    target = Wanted_.Duplex == true && ChoiceFor(PaperPath::Duplex) ? PaperPath::Duplex
                                                                    : PaperPath::Feeder;
    if (!ChoiceFor(*target)) target = PaperPath::Duplex;
  } else if (Wanted_.Feeder == false ||
             (Wanted_.Transmissive == false && CurrentPath() == PaperPath::Transparency)) {
    target = PaperPath::Flatbed;
  }
  // With nothing asked for, the device keeps its own source; a target that has no choice leaves it
  // too.
  if (!target) return;
  if (const std::optional<std::string> choice = ChoiceFor(*target))
    Device_->SetText(Device_->FindOption(kSourceOption), *choice);
}

// Sets mode (and depth) for the pixel type; false when the device has no
// such mode. Lineart falls back to 1-bit grey on devices without a lineart
// mode.
bool SaneSource::ApplyPixelType(TW_UINT16 pixelType) {
  const int modeOption = Device_->FindOption(kModeOption);
  // Without a mode option the request succeeds only if the device already gives that pixel type.
  if (modeOption < 0) return CurrentPixelType() == pixelType;
  const std::vector<std::string> choices = Device_->Choices(modeOption);
  auto choiceOf = [&](ScanMode mode) -> std::optional<std::string> {
    for (const std::string& choice : choices)
      if (ModeOf(choice) == mode) return choice;
    return std::nullopt;
  };
  auto setDepth = [&](std::initializer_list<double> depths) {
    const int depthOption = Device_->FindOption(kDepthOption);
    if (depthOption < 0) return false;
    for (double depth : depths)
      if (Device_->Allows(depthOption, depth)) return Device_->SetNumber(depthOption, depth);
    return false;
  };
  switch (pixelType) {
    case TWPT_BW:
      // Lineart mode is preferred; otherwise grey at depth 1. If depth 1 cannot be set, the mode
      // from before is put back so the failure leaves the device as it was.
      if (const auto lineart = choiceOf(ScanMode::Lineart))
        return Device_->SetText(modeOption, *lineart);
      if (const auto grey = choiceOf(ScanMode::Grey)) {
        const std::optional<std::string> before = Device_->GetText(modeOption);
        if (Device_->SetText(modeOption, *grey) && setDepth({1})) return true;
        if (before) Device_->SetText(modeOption, *before);
      }
      return false;
    case TWPT_GRAY:
    case TWPT_RGB: {
      const auto choice = choiceOf(pixelType == TWPT_GRAY ? ScanMode::Grey : ScanMode::Colour);
      if (!choice || !Device_->SetText(modeOption, *choice)) return false;
      // The depth is reset so that 1-bit grey, left from a lineart fallback, is not kept. Its
      // result is ignored, since SanePage turns 8- and 16-bit samples into 8-bit ones.
      setDepth({8, 16});
      return true;
    }
    default:
      return false;
  }
}

std::optional<TW_UINT16> SaneSource::CurrentPixelType() const {
  SANE_Parameters parameters{};
  SanePageShape shape;
  // Taken from the device's current frame parameters through SanePage::Describe, so it names what
  // the bitmap will hold; nullopt when the parameters fail or the frame cannot become a bitmap.
  if (Device_->Parameters(parameters) != SANE_STATUS_GOOD || !SanePage::Describe(parameters, shape))
    return std::nullopt;
  return shape.PixelType;
}

int SaneSource::ResolutionOption(bool vertical) const {
  const int own = Device_->FindOption(vertical ? "y-resolution" : "x-resolution");
  // A per-axis option wins over the shared "resolution"; negative when the device has neither,
  // which SetResolution rejects.
  return own >= 0 ? own : Device_->FindOption("resolution");
}

double SaneSource::CurrentResolution(bool vertical) const {
  // Zero when the option is missing or unreadable.
  return Device_->GetNumber(ResolutionOption(vertical)).value_or(0);
}

// Source first, then mode and depth, then resolution: a backend may change
// the later options' ranges when an earlier one changes.
void SaneSource::Apply() {
  ApplyPaperPath();
  // The result is ignored here: SetPixelType stores only a type that was accepted.
  if (Wanted_.PixelType) ApplyPixelType(*Wanted_.PixelType);
  if (Wanted_.XResolution) Device_->SetNumber(ResolutionOption(false), *Wanted_.XResolution);
  if (Wanted_.YResolution) Device_->SetNumber(ResolutionOption(true), *Wanted_.YResolution);
}

Answer SaneSource::SetResolution(bool vertical, double requested) {
  const int option = ResolutionOption(vertical);
  if (requested <= 0 || option < 0) return Answer::Failure(TWCC_BADVALUE);
  // Example: if the device's nearest value for 250 is 300, then 300 is stored and applied and the
  // answer is TWRC_CHECKSTATUS; the 1e-4 tolerance absorbs small rounding.
  const double nearest = Device_->NearestNumber(option, requested);
  // With one option for both directions, the later request is the device's
  // value for both, so a stale one must not undo it.
  if (ResolutionOption(!vertical) == option) Wanted_.XResolution = Wanted_.YResolution = nearest;
  (vertical ? Wanted_.YResolution : Wanted_.XResolution) = nearest;
  Apply();
  return std::fabs(nearest - requested) < 1e-4 ? Answer::Success() : Answer::CheckStatus();
}

Answer SaneSource::SetPixelType(double number) {
  const auto pixelType = static_cast<TW_UINT16>(number);
  // Fractional numbers such as 1.5 are rejected. Apply after a failure imposes the earlier wishes
  // again, including the previous pixel type.
  if (number != pixelType || !ApplyPixelType(pixelType)) {
    Apply();
    return Answer::Failure(TWCC_BADVALUE);
  }
  Wanted_.PixelType = pixelType;
  Apply();
  return Answer::Success();
}

Answer SaneSource::SetPaperPath(TW_UINT16 capability, bool on) {
  const bool hasSourceOption = Device_->FindOption(kSourceOption) >= 0;
  // Switching the feeder off is possible on a device without a "source" option, or with a flatbed
  // choice. Only Wanted_ changes; Apply then picks the actual choice.
  const bool feeder = ChoiceFor(PaperPath::Feeder) || ChoiceFor(PaperPath::Duplex);
  bool possible = true;
  switch (capability) {
    case CAP_FEEDERENABLED:
      possible = on ? feeder : !hasSourceOption || ChoiceFor(PaperPath::Flatbed);
      if (possible) Wanted_.Feeder = on;
      break;
    case CAP_DUPLEXENABLED:
      possible = !on || ChoiceFor(PaperPath::Duplex);
      if (possible) Wanted_.Duplex = on;
      break;
    // SetCapability sends only the feeder, duplex and light path capabilities here.
    default:  // ICAP_LIGHTPATH
      possible = !on || ChoiceFor(PaperPath::Transparency);
      if (possible) Wanted_.Transmissive = on;
      break;
  }
  if (!possible) return Answer::Failure(TWCC_BADVALUE);
  Apply();
  return Answer::Success();
}

Answer SaneSource::GetCapability(TW_UINT16 capability, TW_ONEVALUE& value) {
  const PaperPath path = CurrentPath();
  switch (capability) {
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION:
      value = OneValue(TWTY_FIX32, Fix32Item(CurrentResolution(capability == ICAP_YRESOLUTION)));
      return Answer::Success();
    case ICAP_PIXELTYPE:
    case ICAP_BITDEPTH: {
      const std::optional<TW_UINT16> pixelType = CurrentPixelType();
      if (!pixelType) return Answer::Failure(TWCC_BUMMER);
      value =
          OneValue(TWTY_UINT16, capability == ICAP_PIXELTYPE ? *pixelType : BitDepthOf(*pixelType));
      return Answer::Success();
    }
    case CAP_FEEDERENABLED:
      value = OneValue(TWTY_BOOL, path == PaperPath::Feeder || path == PaperPath::Duplex);
      return Answer::Success();
    case CAP_DUPLEXENABLED:
      value = OneValue(TWTY_BOOL, path == PaperPath::Duplex);
      return Answer::Success();
    case ICAP_LIGHTPATH:
      value = OneValue(TWTY_UINT16,
                       path == PaperPath::Transparency ? TWLP_TRANSMISSIVE : TWLP_REFLECTIVE);
      return Answer::Success();
    case CAP_AUTOFEED:
      value = OneValue(TWTY_BOOL,
                       AutoFeed_.value_or(path == PaperPath::Feeder || path == PaperPath::Duplex));
      return Answer::Success();
    case CAP_INDICATORS:
      value = OneValue(TWTY_BOOL, Indicators_);
      return Answer::Success();
    case CAP_XFERCOUNT:
      // -1 travels as 0xFFFF in the item word, as a TWTY_INT16 carries it.
      value = OneValue(TWTY_INT16, static_cast<TW_UINT16>(static_cast<TW_INT16>(XferCount_)));
      return Answer::Success();
    case ICAP_XFERMECH:
      value = OneValue(TWTY_UINT16, TWSX_NATIVE);
      return Answer::Success();
    case ICAP_UNITS:
      value = OneValue(TWTY_UINT16, TWUN_INCHES);
      return Answer::Success();
    case CAP_FEEDERORDER:
      value = OneValue(TWTY_UINT16, TWFO_FIRSTPAGEFIRST);
      return Answer::Success();
    default:
      return Answer::Failure(TWCC_CAPUNSUPPORTED);
  }
}

Answer SaneSource::SetCapability(TW_UINT16 capability, const TW_ONEVALUE& value) {
  double number = 0;
  // Any nonzero number counts as on for the boolean capabilities.
  if (!ItemNumber(value, number)) return Answer::Failure(TWCC_BADVALUE);
  const bool on = number != 0;
  switch (capability) {
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION:
      return SetResolution(capability == ICAP_YRESOLUTION, number);
    case ICAP_PIXELTYPE:
      return SetPixelType(number);
    case ICAP_BITDEPTH: {
      // The depth follows from the pixel type: what the bitmap carries.
      const std::optional<TW_UINT16> pixelType = CurrentPixelType();
      if (!pixelType) return Answer::Failure(TWCC_BUMMER);
      // Only the depth implied by the current pixel type is accepted; any other answers
      // TWRC_CHECKSTATUS and changes nothing.
      return number == BitDepthOf(*pixelType) ? Answer::Success() : Answer::CheckStatus();
    }
    case CAP_FEEDERENABLED:
    case CAP_DUPLEXENABLED:
      return SetPaperPath(capability, on);
    case ICAP_LIGHTPATH:
      if (number != TWLP_REFLECTIVE && number != TWLP_TRANSMISSIVE)
        return Answer::Failure(TWCC_BADVALUE);
      return SetPaperPath(capability, number == TWLP_TRANSMISSIVE);
    case CAP_AUTOFEED:
      // Auto-feed needs a feeder or duplex choice; the value is only reported back and never sent
      // to the device.
      if (on && !ChoiceFor(PaperPath::Feeder) && !ChoiceFor(PaperPath::Duplex))
        return Answer::Failure(TWCC_BADVALUE);
      AutoFeed_ = on;
      return Answer::Success();
    case CAP_INDICATORS:
      Indicators_ = on;
      return Answer::Success();
    case CAP_XFERCOUNT:
      // -1 means every page; 0 and counts above 32767 are rejected.
      if (number != -1 && !(number >= 1 && number <= 32767)) return Answer::Failure(TWCC_BADVALUE);
      XferCount_ = static_cast<int>(number);
      return Answer::Success();
    case ICAP_XFERMECH:
    case ICAP_UNITS:
    case CAP_FEEDERORDER:
      // Native transfers, inches and first page first are all this source
      // knows, and they are the values the constants name 0.
      return number == 0 ? Answer::Success() : Answer::Failure(TWCC_BADVALUE);
    default:
      return Answer::Failure(TWCC_CAPUNSUPPORTED);
  }
}

void SaneSource::RestoreDefaults(TW_UINT16 capability) {
  auto restoreNumber = [&](int option, const std::optional<double>& number) {
    if (number) Device_->SetNumber(option, *number);
  };
  switch (capability) {
    case ICAP_XRESOLUTION:
      Wanted_.XResolution.reset();
      restoreNumber(ResolutionOption(false), Defaults_.XResolution);
      break;
    case ICAP_YRESOLUTION:
      Wanted_.YResolution.reset();
      restoreNumber(ResolutionOption(true), Defaults_.YResolution);
      break;
    case ICAP_PIXELTYPE:
    case ICAP_BITDEPTH:
      // Pixel type and bit depth reset together, since the depth follows the mode.
      Wanted_.PixelType.reset();
      if (Defaults_.Mode) Device_->SetText(Device_->FindOption(kModeOption), *Defaults_.Mode);
      restoreNumber(Device_->FindOption(kDepthOption), Defaults_.Depth);
      break;
    case CAP_FEEDERENABLED:
    case CAP_DUPLEXENABLED:
    case ICAP_LIGHTPATH:
      // One "source" option serves all three, so all their wishes are cleared together.
      Wanted_.Feeder.reset();
      Wanted_.Duplex.reset();
      Wanted_.Transmissive.reset();
      if (Defaults_.Source) Device_->SetText(Device_->FindOption(kSourceOption), *Defaults_.Source);
      break;
    case CAP_AUTOFEED:
      AutoFeed_.reset();
      break;
    case CAP_INDICATORS:
      Indicators_ = true;
      break;
    case CAP_XFERCOUNT:
      XferCount_ = -1;
      break;
    default:
      break;
  }
  // Remaining wishes, such as a resolution after the mode was restored, are imposed again on
  // ranges the backend may have changed.
  Apply();
}

Answer SaneSource::ResetCapability(TW_UINT16 capability, TW_ONEVALUE& value) {
  TW_ONEVALUE probe{};
  // An unsupported capability fails here, before the device or Wanted_ is touched.
  const Answer known = GetCapability(capability, probe);
  if (known.ReturnCode != TWRC_SUCCESS) return known;
  RestoreDefaults(capability);
  return GetCapability(capability, value);
}

// ---- the batch ----

Answer SaneSource::Enable(bool /*showUI: no dialog of its own; it scans at once*/,
                          EventPoster post) {
  // The stored wishes are imposed once more before the scan starts.
  Apply();
  FromFeeder_ = CurrentPath() == PaperPath::Feeder || CurrentPath() == PaperPath::Duplex;
  // Backends need not answer option reads while they scan.
  ScanXDpi_ = CurrentResolution(false);
  ScanYDpi_ = CurrentResolution(true);
  Delivered_ = 0;
  PageRead_ = false;
  PageError_ = TWCC_SUCCESS;
  const SANE_Status status = Device_->Start();
  // A start that failed without stalling cancels and fails MSG_ENABLEDS: a busy device gives
  // TWCC_DENIED, an open cover TWCC_CHECKDEVICEONLINE.
  if (status != SANE_STATUS_GOOD && !Device_->Stalled()) {
    Device_->Cancel();
    Pending_ = 0;
    return Answer::Failure(ConditionOf(status));
  }
  // A start that brought nothing for the stall limit fails the transfer of
  // the first page, as a stalled read does, and ends the batch there.
  PageError_ = ConditionOf(status);
  // A feeder batch that may hold more than one page reports an unknown count; a flatbed, a
  // transfer count of 1 or a stalled start reports one page.
  Pending_ = FromFeeder_ && XferCount_ != 1 && status == SANE_STATUS_GOOD ? kPendingUnknown : 1;
  if (post) post(MSG_XFERREADY);
  return Answer::Success();
}

void SaneSource::EndBatch() {
  // Device_ is null before Open and after Close.
  if (Device_) Device_->Cancel();
  Pending_ = 0;
  PageRead_ = false;
}

void SaneSource::Disable() { EndBatch(); }

Answer SaneSource::ImageInfo(TW_IMAGEINFO& info) {
  if (Pending_ == 0) return Answer::Failure(TWCC_SEQERROR);
  // An error kept from starting the page is reported before the device is asked for parameters.
  if (PageError_ != TWCC_SUCCESS) return Answer::Failure(PageError_);
  SANE_Parameters parameters{};
  const SANE_Status status = Device_->Parameters(parameters);
  SanePageShape shape;
  if (status != SANE_STATUS_GOOD) return Answer::Failure(ConditionOf(status));
  if (!SanePage::Describe(parameters, shape)) return Answer::Failure(TWCC_BUMMER);
  info = {};
  // The resolutions read at Enable, not queried during the scan.
  info.XResolution = Fix32Of(ScanXDpi_);
  info.YResolution = Fix32Of(ScanYDpi_);
  info.ImageWidth = shape.Width;
  info.ImageLength = shape.Length;
  info.SamplesPerPixel = shape.SamplesPerPixel;
  // Only as many entries as samples are filled: three of 8 bits for colour, one for grey.
  for (int16_t sample = 0; sample < shape.SamplesPerPixel; ++sample)
    info.BitsPerSample[sample] = shape.BitsPerSample;
  info.BitsPerPixel = shape.BitsPerPixel;
  info.Planar = 0;
  info.PixelType = static_cast<TW_INT16>(shape.PixelType);
  info.Compression = TWCP_NONE;
  return Answer::Success();
}

Answer SaneSource::TransferNative(HGLOBAL& dib) {
  dib = nullptr;
  if (Pending_ == 0 || PageRead_) return Answer::Failure(TWCC_SEQERROR);
  if (PageError_ != TWCC_SUCCESS) return Answer::Failure(PageError_);
  // Set before reading, so a failed read still counts as the page's transfer; EndTransfer then
  // ends the batch because PageError_ is set.
  PageRead_ = true;
  std::vector<SaneFrame> frames;
  SANE_Status status = SanePage::Read(*Device_, frames);
  if (status == SANE_STATUS_GOOD)
    status =
        SanePage::ToPackedBitmap(frames, CurrentResolution(false), CurrentResolution(true), dib);
  if (status == SANE_STATUS_CANCELLED) {
    // A cancelled page clears the error and stops the feeder, so EndTransfer ends the batch with
    // no pages left.
    PageError_ = TWCC_SUCCESS;
    FromFeeder_ = false;
    return Answer::Cancel();
  }
  if (status != SANE_STATUS_GOOD) {
    PageError_ = ConditionOf(status);
    return Answer::Failure(PageError_);
  }
  // Only pages delivered whole count toward the transfer count.
  ++Delivered_;
  return Answer::XferDone();
}

TW_UINT16 SaneSource::EndTransfer() {
  if (Pending_ == 0) return 0;
  // Example: with a transfer count of 2, after the second page Delivered_ is 2, so the batch ends
  // and 0 is returned.
  const bool more = FromFeeder_ && PageRead_ && PageError_ == TWCC_SUCCESS &&
                    (XferCount_ < 0 || Delivered_ < XferCount_);
  if (!more) {
    EndBatch();
    return 0;
  }
  // The next page is started now: only SANE's answer tells whether the feeder
  // holds one. An error is kept for the transfer of that page.
  PageRead_ = false;
  const SANE_Status status = Device_->Start();
  // An empty feeder or a cancel ends the batch normally; any other failure is kept for that page's
  // transfer.
  if (status == SANE_STATUS_NO_DOCS || status == SANE_STATUS_CANCELLED) {
    EndBatch();
    return 0;
  }
  PageError_ = ConditionOf(status);
  Pending_ = kPendingUnknown;
  return Pending_;
}

// Cancels the scan and drops any pages left.
void SaneSource::ResetTransfers() { EndBatch(); }

}  // namespace dsm
