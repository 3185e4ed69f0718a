/*
 * Keeps one scanner's negotiated settings and converts them to and from TWAIN one-value items. Get
 * packs each field in its capability's item type, building FIX32 resolutions with Fix32Item. Set
 * first widens any numeric item to a double through ItemNumber, then checks it per capability
 * before storing it. Reset copies from a default-constructed ScanSettings and then reports through
 * Get. The bit depth depends on the pixel type: setting or resetting the type recomputes the
 * depth, and a set depth is checked against the current type.
 */
#include "dsm/ScanSettings.h"

#include <cmath>

namespace dsm {

TW_ONEVALUE OneValue(TW_UINT16 itemType, TW_UINT32 item) {
  TW_ONEVALUE value{};
  value.ItemType = itemType;
  value.Item = item;
  return value;
}

// Example: 200.5 scales to 13139968, which gives Whole 200 and Frac 32768. -1.25 scales to -81920,
// whose bits give Whole 0xFFFE (-2) and Frac 49152 (0.75), and -2 + 0.75 is -1.25. Whole goes to
// the low half, matching ItemNumber.
TW_UINT32 Fix32Item(double value) {
  // TWAIN's own rounding to the nearest 1/65536, the fraction always positive.
  const auto scaled = static_cast<int32_t>(std::floor(value * 65536.0 + 0.5));
  const auto whole = static_cast<uint16_t>(static_cast<uint32_t>(scaled) >> 16);
  const auto frac = static_cast<uint16_t>(static_cast<uint32_t>(scaled) & 0xFFFFu);
  return static_cast<TW_UINT32>(whole) | (static_cast<TW_UINT32>(frac) << 16);
}

// Masks the item to its declared width and sign-extends signed types, so Set can treat every
// integer and fixed-point item alike. Example: item 0xFFFF reads as -1 when typed INT16 and as
// 65535 when typed UINT16.
bool ItemNumber(const TW_ONEVALUE& value, double& number) {
  const TW_UINT32 item = value.Item;
  switch (value.ItemType) {
    case TWTY_INT8:
      number = static_cast<int8_t>(item & 0xFFu);
      return true;
    case TWTY_UINT8:
      number = item & 0xFFu;
      return true;
    case TWTY_INT16:
      number = static_cast<int16_t>(item & 0xFFFFu);
      return true;
    case TWTY_UINT16:
    case TWTY_BOOL:
      number = item & 0xFFFFu;
      return true;
    case TWTY_INT32:
      number = static_cast<int32_t>(item);
      return true;
    case TWTY_UINT32:
      number = item;
      return true;
    case TWTY_FIX32:
      // Whole is the signed low half and Frac is the high half over 65536, the inverse of
      // Fix32Item: item 0x80000000 | 200 reads as 200.5.
      number = static_cast<int16_t>(item & 0xFFFFu) + static_cast<double>(item >> 16) / 65536.0;
      return true;
    default:
      return false;
  }
}

TW_UINT16 NaturalBitDepth(TW_UINT16 pixelType) {
  switch (pixelType) {
    case TWPT_BW:
      return 1;
    case TWPT_RGB:
      return 24;
    default:
      return 8;
  }
}

bool IsBitDepthOf(TW_UINT16 pixelType, TW_UINT16 bitDepth) {
  switch (pixelType) {
    case TWPT_BW:
      return bitDepth == 1;
    case TWPT_GRAY:
    case TWPT_PALETTE:
      return bitDepth == 4 || bitDepth == 8;
    case TWPT_RGB:
      return bitDepth == 24;
    default:
      return false;
  }
}

namespace {

TW_ONEVALUE BoolValue(bool on) { return OneValue(TWTY_BOOL, on ? 1u : 0u); }
TW_ONEVALUE UInt16Value(TW_UINT16 v) { return OneValue(TWTY_UINT16, v); }

// True only for an integral value inside the closed range, so 2.5 fails, and so does 0 against
// 1..32767.
bool IsWhole(double number, double low, double high) {
  return number >= low && number <= high && number == std::floor(number);
}

}  // namespace

Answer ScanSettings::Get(TW_UINT16 capability, TW_ONEVALUE& value) const {
  switch (capability) {
    case CAP_XFERCOUNT:
      // The cast keeps the two's-complement bits, so -1 travels as 0xFFFF and ItemNumber's INT16
      // case reads it back as -1.
      value = OneValue(TWTY_INT16, static_cast<uint16_t>(XferCount));
      break;
    case ICAP_XFERMECH:
      value = UInt16Value(TWSX_NATIVE);
      break;
    case ICAP_UNITS:
      value = UInt16Value(TWUN_INCHES);
      break;
    case ICAP_XRESOLUTION:
      value = OneValue(TWTY_FIX32, Fix32Item(XDpi));
      break;
    case ICAP_YRESOLUTION:
      value = OneValue(TWTY_FIX32, Fix32Item(YDpi));
      break;
    case ICAP_PIXELTYPE:
      value = UInt16Value(PixelType);
      break;
    case ICAP_BITDEPTH:
      value = UInt16Value(BitDepth);
      break;
    case CAP_INDICATORS:
      value = BoolValue(Indicators);
      break;
    case CAP_FEEDERENABLED:
      value = BoolValue(FeederEnabled);
      break;
    case CAP_AUTOFEED:
      value = BoolValue(AutoFeed);
      break;
    case CAP_DUPLEXENABLED:
      value = BoolValue(DuplexEnabled);
      break;
    case CAP_FEEDERORDER:
      value = UInt16Value(FeederOrder);
      break;
    case ICAP_LIGHTPATH:
      value = UInt16Value(LightPath);
      break;
    default:
      return Answer::Failure(TWCC_CAPUNSUPPORTED);
  }
  return Answer::Success();
}

Answer ScanSettings::Set(TW_UINT16 capability, const TW_ONEVALUE& value) {
  double number = 0;
  // Non-numeric item types are refused before the capability is looked at, so even an unknown
  // capability answers TWCC_BADVALUE here rather than TWCC_CAPUNSUPPORTED.
  if (!ItemNumber(value, number)) return Answer::Failure(TWCC_BADVALUE);
  // Any nonzero number counts as on, whatever the item type; a FIX32 of 0.5 is on.
  const bool on = number != 0;
  switch (capability) {
    case CAP_XFERCOUNT:
      // 0 is refused, and -1 is the only negative count accepted.
      if (!(number == -1 || IsWhole(number, 1, 32767))) return Answer::Failure(TWCC_BADVALUE);
      XferCount = static_cast<TW_INT16>(number);
      break;
    case ICAP_XFERMECH:
      // Native transfers only.
      if (number != TWSX_NATIVE) return Answer::Failure(TWCC_BADVALUE);
      break;
    case ICAP_UNITS:
      if (number != TWUN_INCHES) return Answer::Failure(TWCC_BADVALUE);
      break;
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: {
      // Rounding comes before the range check under the current rounding mode, so 24.6 becomes 25
      // and passes, while 1200.6 becomes 1201 and fails.
      const double dpi = std::nearbyint(number);
      if (dpi < kMinDpi || dpi > kMaxDpi) return Answer::Failure(TWCC_BADVALUE);
      (capability == ICAP_XRESOLUTION ? XDpi : YDpi) = static_cast<int>(dpi);
      break;
    }
    case ICAP_PIXELTYPE:
      if (!IsWhole(number, TWPT_BW, TWPT_PALETTE)) return Answer::Failure(TWCC_BADVALUE);
      PixelType = static_cast<TW_UINT16>(number);
      // A new pixel type replaces any depth set earlier with its natural one, so an application
      // must set the depth after the type.
      BitDepth = NaturalBitDepth(PixelType);
      break;
    // Checked against the pixel type held now: under gray, 4 and 8 pass and 24 fails.
    case ICAP_BITDEPTH:
      if (!IsWhole(number, 1, 32) || !IsBitDepthOf(PixelType, static_cast<TW_UINT16>(number)))
        return Answer::Failure(TWCC_BADVALUE);
      BitDepth = static_cast<TW_UINT16>(number);
      break;
    case CAP_INDICATORS:
      Indicators = on;
      break;
    case CAP_FEEDERENABLED:
      FeederEnabled = on;
      break;
    case CAP_AUTOFEED:
      AutoFeed = on;
      break;
    case CAP_DUPLEXENABLED:
      DuplexEnabled = on;
      break;
    case CAP_FEEDERORDER:
      if (!IsWhole(number, TWFO_FIRSTPAGEFIRST, TWFO_LASTPAGEFIRST))
        return Answer::Failure(TWCC_BADVALUE);
      FeederOrder = static_cast<TW_UINT16>(number);
      break;
    case ICAP_LIGHTPATH:
      if (!IsWhole(number, TWLP_REFLECTIVE, TWLP_TRANSMISSIVE))
        return Answer::Failure(TWCC_BADVALUE);
      LightPath = static_cast<TW_UINT16>(number);
      break;
    default:
      return Answer::Failure(TWCC_CAPUNSUPPORTED);
  }
  return Answer::Success();
}

Answer ScanSettings::Reset(TW_UINT16 capability, TW_ONEVALUE& value) {
  const ScanSettings defaults;
  switch (capability) {
    case CAP_XFERCOUNT:
      XferCount = defaults.XferCount;
      break;
    case ICAP_XRESOLUTION:
      XDpi = defaults.XDpi;
      break;
    case ICAP_YRESOLUTION:
      YDpi = defaults.YDpi;
      break;
    case ICAP_PIXELTYPE:
      PixelType = defaults.PixelType;
      BitDepth = NaturalBitDepth(PixelType);
      break;
    case ICAP_BITDEPTH:
      // The depth returns to the current type's natural depth, not the default 24, so it stays
      // valid for that type.
      BitDepth = NaturalBitDepth(PixelType);
      break;
    case CAP_INDICATORS:
      Indicators = defaults.Indicators;
      break;
    case CAP_FEEDERENABLED:
      FeederEnabled = defaults.FeederEnabled;
      break;
    case CAP_AUTOFEED:
      AutoFeed = defaults.AutoFeed;
      break;
    case CAP_DUPLEXENABLED:
      DuplexEnabled = defaults.DuplexEnabled;
      break;
    case CAP_FEEDERORDER:
      FeederOrder = defaults.FeederOrder;
      break;
    case ICAP_LIGHTPATH:
      LightPath = defaults.LightPath;
      break;
    default:
      break;  // fixed values (ICAP_XFERMECH, ICAP_UNITS) and unknown ones
  }
  // Reporting through Get makes unknown capabilities answer TWCC_CAPUNSUPPORTED here as well,
  // while the fixed ones just report their value.
  return Get(capability, value);
}

}  // namespace dsm
