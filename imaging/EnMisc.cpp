#include "imaging/EnMisc.h"

#include <cmath>

#include "platform/Files.h"

uint8_t NotifyProgress(TObject* sender, int32_t position, int32_t min,
                       const TProgressHandler& handler, int32_t max, uint8_t lastPercent) {
  if (!handler) return 0;
  // 64 bits: (position - min) * 100 overflows 32 bits for large ranges.
  const int64_t range = static_cast<int64_t>(max) - min;
  int64_t percent = 0;
  if (range > 0) {
    percent = (static_cast<int64_t>(position) - min) * 100 / range;
    percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
  }
  const auto result = static_cast<uint8_t>(percent);
  if (result != lastPercent) handler(sender, result);
  return result;
}

namespace {

// Swaps a process-wide format in for one call and puts the old one back on
// every path. The colon of a pattern is always written as a colon: the TIFF
// DateTime tag needs colons whatever the user's time separator is.
class TFormatOverride {
 public:
  TFormatOverride(std::string& format, const std::string& pattern)
      : format_(format), savedFormat_(format), savedSeparator_(TimeSeparator) {
    format_ = pattern;
    TimeSeparator = ':';
  }
  ~TFormatOverride() {
    format_ = savedFormat_;
    TimeSeparator = savedSeparator_;
  }
  TFormatOverride(const TFormatOverride&) = delete;
  TFormatOverride& operator=(const TFormatOverride&) = delete;

 private:
  std::string& format_;
  std::string savedFormat_;
  char savedSeparator_;
};

}  // namespace

std::string FormatDateWith(const std::string& pattern, TDateTime value) {
  TFormatOverride override(ShortDateFormat, pattern);
  return FormatDateTime(ShortDateFormat, std::trunc(value));
}

std::string FormatTimeWith(const std::string& pattern, TDateTime value) {
  TFormatOverride override(LongTimeFormat, pattern);
  return FormatDateTime(LongTimeFormat, std::fabs(value - std::trunc(value)));
}

std::string AddBackslash(const std::string& path) {
  if (path.empty()) return std::string(1, PathDelim);
  if (path.back() == PathDelim || path.back() == ':') return path;
  return path + PathDelim;
}
