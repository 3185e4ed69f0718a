#pragma once
// Small routines shared by the image layer: progress reporting, the integer
// clamp, date and time texts in a given pattern and the trailing path delimiter.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Graphic.h"

// The failure of the page image, the transforms and the writers' checks; the
// message is one of the layer's fixed English texts.
class EZaroraroError : public Exception {
  using Exception::Exception;
};

// Called as handler(sender, percent) with percent 0 to 100; empty means unset.
using TProgressHandler = std::function<void(TObject* sender, int percent)>;

// The last percent a reporting object holds when it has reported nothing yet.
inline constexpr uint8_t NoPercentYet = 255;

// Reports (position - min) * 100 / (max - min), truncated and clamped to
// 0..100, when it differs from lastPercent, and returns it for the caller to
// keep. Without a handler nothing is called and 0 is returned. What the
// handler raises passes on.
uint8_t NotifyProgress(TObject* sender, int32_t position, int32_t min,
                       const TProgressHandler& handler, int32_t max, uint8_t lastPercent);

// Raises value to lo, then lowers it to hi (hi wins when lo > hi).
constexpr int32_t ClampInt(int32_t value, int32_t lo, int32_t hi) {
  if (value < lo) value = lo;
  if (value > hi) value = hi;
  return value;
}

// The date (time) part of value in the pattern, through the process-wide short
// date (long time) format, which is put back afterwards on every path.
std::string FormatDateWith(const std::string& pattern, TDateTime value);
std::string FormatTimeWith(const std::string& pattern, TDateTime value);

// The path with the platform's delimiter at its end (the delimiter alone for an
// empty path); a path ending in the delimiter or ':' is returned as it is.
std::string AddBackslash(const std::string& path);
