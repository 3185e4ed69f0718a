#pragma once
// The scan settings that a TWAIN application negotiates, as one-value
// capabilities, shared by every source that scans pages.
//
// Get answers the current value in the capability's own item type; Set takes
// any integer or fixed-point item, checks it against what a source of this kind
// can do and keeps it, or refuses it with TWCC_BADVALUE and keeps the old
// value; Reset restores the power-on value. Setting the pixel type also sets
// the bit depth to that type's natural depth, so an application that sends
// the pixel type and then the depth (as TWAIN asks) always ends consistent.
// Capabilities outside the table answer TWCC_CAPUNSUPPORTED.
#include "dsm/Source.h"

namespace dsm {

struct ScanSettings {
  int XDpi = 200;
  int YDpi = 200;
  TW_UINT16 PixelType = TWPT_RGB;
  TW_UINT16 BitDepth = 24;
  bool FeederEnabled = false;
  bool AutoFeed = false;
  bool DuplexEnabled = false;
  bool Indicators = true;
  TW_INT16 XferCount = -1;  // -1: every page the source has
  TW_UINT16 FeederOrder = TWFO_FIRSTPAGEFIRST;
  TW_UINT16 LightPath = TWLP_REFLECTIVE;

  // Range of resolutions accepted (dots per inch, both directions).
  static constexpr int kMinDpi = 25;
  static constexpr int kMaxDpi = 1200;

  Answer Get(TW_UINT16 capability, TW_ONEVALUE& value) const;
  Answer Set(TW_UINT16 capability, const TW_ONEVALUE& value);
  Answer Reset(TW_UINT16 capability, TW_ONEVALUE& value);
};

// The bit depth a pixel type is scanned at unless the application asks for
// another one it allows.
TW_UINT16 NaturalBitDepth(TW_UINT16 pixelType);
bool IsBitDepthOf(TW_UINT16 pixelType, TW_UINT16 bitDepth);

// One-value items: a TW_FIX32 travels in the 32-bit item as Whole in the low
// and Frac in the high 16 bits, as its bytes lie in memory.
TW_ONEVALUE OneValue(TW_UINT16 itemType, TW_UINT32 item);
TW_UINT32 Fix32Item(double value);
// The item as a number; false for an item type that is not a number.
bool ItemNumber(const TW_ONEVALUE& value, double& number);

}  // namespace dsm
