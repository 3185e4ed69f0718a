/*
 * Tests date-time formatting patterns, encoding to and decoding from day-count values, local UTC
 * offsets under chosen TZ rules, the clock readings from Now and NowAndUtcOffset, and RandomBytes.
 * Format, encode and offset cases are table-driven, with TZ set for one test at a time through
 * ScopedTimeZone. Because the exact time cannot be predicted, clock tests bracket the reading
 * under test between two system-clock readings.
 */
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "TestSupport.h"
#include "platform/Random.h"

namespace {

// The process's time zone for one scope; the C library rereads TZ both ways.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) : variable_(std::in_place, "TZ", zone) { tzset(); }
  // variable_ is optional so the destructor can restore TZ before calling tzset; plain member
  // destruction would restore it only after the body ran, leaving the test's zone loaded.
  ~ScopedTimeZone() {
    variable_.reset();
    tzset();
  }

 private:
  std::optional<ScopedVariable> variable_;
};

struct FormatCase {
  std::string pattern;
  int hour;
  std::string expected;
};

class FormatDateTimeTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatDateTimeTest, Formats) {
  const FormatCase& c = GetParam();
  // 2026-03-04 is a Wednesday, and minutes 06, seconds 07 and milliseconds 089 differ from month
  // 03 and day 04, so each field can be told apart.
  TDateTime value = EncodeDateTime(2026, 3, 4, c.hour, 6, 7, 89);
  EXPECT_EQ(FormatDateTime(c.pattern, value), c.expected) << c.pattern;
}

// mm is the month except right after an h field, where it means minutes; quoted text is copied as
// is, and an unclosed quote runs to the end; zzz pads to three digits; hour 0 shows as 12 in
// twelve-hour form.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatDateTimeTest,
    testing::Values(FormatCase{"yyyy:mm:dd", 5, "2026:03:04"},
                    FormatCase{"hh:nn:ss", 5, "05:06:07"}, FormatCase{"hh:nn:ss", 17, "17:06:07"},
                    FormatCase{"d/m/yy", 5, "4/3/26"}, FormatCase{"hh:mm", 5, "05:06"},
                    FormatCase{"h m", 5, "5 6"}, FormatCase{"mm", 5, "03"},
                    FormatCase{"ddd dddd mmm mmmm", 5, "Wed Wednesday Mar March"},
                    FormatCase{"zzz", 5, "089"}, FormatCase{"h am/pm", 5, "5 am"},
                    FormatCase{"h am/pm", 17, "5 pm"}, FormatCase{"hh ampm", 0, "12 AM"},
                    FormatCase{"'yyyy' \"mm\" yyyy", 5, "yyyy mm 2026"},
                    FormatCase{"YYYY-MM-DD", 5, "2026-03-04"},
                    FormatCase{"c", 5, "04/03/2026 05:06:07"}, FormatCase{"ddddd", 5, "04/03/2026"},
                    FormatCase{"tt", 5, "05:06:07"}, FormatCase{"'open", 5, "open"}));

TEST(DateTime, WholeDayAtMidnightShowsNoTime) {
  EXPECT_EQ(FormatDateTime("c", EncodeDateTime(2026, 3, 4, 0, 0, 0, 0)), "04/03/2026");
}

TEST(DateTime, SeparatorsFollowTheProcessSettings) {
  // The separators are process-wide, so they are saved and restored; EXPECT_EQ does not return on
  // failure, so the restore always runs.
  char date = DateSeparator, time = TimeSeparator;
  DateSeparator = '-';
  TimeSeparator = '.';
  EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn", EncodeDateTime(2026, 3, 4, 5, 6, 0, 0)),
            "2026-03-04 05.06");
  DateSeparator = date;
  TimeSeparator = time;
}

struct EncodeCase {
  int year, month, day, hour, minute, second, ms;
  double value;
};

class EncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, EncodesAndDecodes) {
  const EncodeCase& c = GetParam();
  EXPECT_NEAR(EncodeDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second, c.ms), c.value,
              1e-9);
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(c.value, y, mo, d, h, mi, s, ms);
  EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, ms}),
            std::vector<int>({c.year, c.month, c.day, c.hour, c.minute, c.second, c.ms}));
}

// Day 0 is 1899-12-30 and the fraction is the time of day: 2.5 is two days later at noon, and
// -1.25 is day -1 at 06:00, so below zero the fraction still counts forward.
INSTANTIATE_TEST_SUITE_P(Table, EncodeTest,
                         testing::Values(EncodeCase{1899, 12, 30, 0, 0, 0, 0, 0.0},
                                         EncodeCase{1900, 1, 1, 12, 0, 0, 0, 2.5},
                                         EncodeCase{1899, 12, 29, 6, 0, 0, 0, -1.25},
                                         EncodeCase{2000, 2, 29, 0, 0, 0, 0, 36585.0},
                                         EncodeCase{2026, 12, 31, 23, 59, 59, 999,
                                                    46387.0 + 86399999.0 / 86400000.0}));

struct OffsetCase {
  const char* zone;
  int month;
  int minutes;
};

class UtcOffsetTest : public testing::TestWithParam<OffsetCase> {};

TEST_P(UtcOffsetTest, FollowsZoneAndDaylightTime) {
  const OffsetCase& c = GetParam();
  ScopedTimeZone zone(c.zone);
  EXPECT_EQ(LocalUtcOffsetMinutes(EncodeDateTime(2026, c.month, 15, 12, 0, 0, 0)), c.minutes)
      << c.zone;
}

// In POSIX TZ strings a negative offset lies east of UTC and the M rules switch daylight time, so
// CET gives 60 in January and 120 in July, EST -300 and -240, and 5:45 gives 5 × 60 + 45 = 345.
INSTANTIATE_TEST_SUITE_P(Table, UtcOffsetTest,
                         testing::Values(OffsetCase{"UTC0", 1, 0},
                                         OffsetCase{"CET-1CEST,M3.5.0,M10.5.0/3", 1, 60},
                                         OffsetCase{"CET-1CEST,M3.5.0,M10.5.0/3", 7, 120},
                                         OffsetCase{"EST5EDT,M3.2.0,M11.1.0", 1, -300},
                                         OffsetCase{"EST5EDT,M3.2.0,M11.1.0", 7, -240},
                                         OffsetCase{"<+0545>-5:45", 7, 345}));

// The clock read on both sides of the reading under test, in whole seconds
// (the precise clock, as Now takes it), local or UTC: however long a busy
// machine keeps the test between the readings, the one under test falls
// between the second before and the end of the second after.
struct ClockReadings {
  template <typename Reading>
  explicit ClockReadings(tm* (*convert)(const time_t*, tm*), Reading&& read) {
    Before = Seconds(convert);
    read();
    // One second in day units, 1/86400, covers the fraction that the truncated After second
    // dropped.
    After = Seconds(convert) + 1.0 / 86400.0;
  }
  static TDateTime Seconds(tm* (*convert)(const time_t*, tm*)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    convert(&now.tv_sec, &parts);
    return EncodeDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                          parts.tm_min, parts.tm_sec, 0);
  }
  void ExpectBetween(TDateTime reading) const {
    // One millisecond in day units of slack below Before, for rounding in the encoded reading.
    constexpr double kRounding = 0.001 / 86400.0;
    EXPECT_GE(reading, Before - kRounding);
    EXPECT_LT(reading, After);
  }
  TDateTime Before = 0;
  TDateTime After = 0;
};

TEST(DateTime, NowIsTheLocalClock) {
  TDateTime now = 0;
  const ClockReadings local(localtime_r, [&] { now = Now(); });
  local.ExpectBetween(now);
}

TEST(DateTime, NowAndItsOffsetComeFromOneReading) {
  ScopedTimeZone zone("<+0545>-5:45");
  int offset = 0;
  TDateTime now = 0;
  const ClockReadings utc(gmtime_r, [&] { now = NowAndUtcOffset(offset); });
  EXPECT_EQ(offset, 345);
  EXPECT_EQ(LocalUtcOffsetMinutes(now), 345);
  // Subtracting 345 minutes as a day fraction, 345/1440, turns the local reading into UTC to match
  // the gmtime_r readings.
  utc.ExpectBetween(now - 345.0 / 1440.0);
}

TEST(Random, FillsWithKernelRandomness) {
  uint8_t a[32] = {}, b[32] = {};
  RandomBytes(a, sizeof a);
  RandomBytes(b, sizeof b);
  // Two random 32-byte fills are equal only by negligible chance; the null, zero-length call must
  // simply return.
  EXPECT_NE(std::vector<uint8_t>(a, a + 32), std::vector<uint8_t>(b, b + 32));
  RandomBytes(nullptr, 0);
}

}  // namespace
