// Progress notification, the clamp, the date and time texts and the trailing
// path delimiter.
#include "imaging/EnMisc.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// One call's inputs and outcome: Position within Min..Max, the percent last reported, the expected
// return, and whether the handler must be called, once, with that return.
struct TProgressCase {
  int32_t Position, Min, Max;
  uint8_t LastPercent;
  uint8_t Result;
  bool Reports;
};

// Percents are truncated, not rounded: 1 of 0..3 gives 33 and 2 gives 66, not 67. Positions
// outside the range clamp to 0 or 100, and an empty or reversed range gives 0. 0 in the full int32
// range gives 50, since 2147483648 * 100 / 4294967295 is just over 50.
TEST(NotifyProgress, ReportsTruncatedClampedPercentsOnlyWhenTheyChange) {
  const TProgressCase cases[] = {
      {5, 0, 10, 255, 50, true},
      {5, 0, 10, 50, 50, false},
      {1, 0, 3, 255, 33, true},
      {2, 0, 3, 33, 66, true},
      {12, 0, 10, 255, 100, true},
      {-3, 0, 10, 255, 0, true},
      {-3, 0, 10, 0, 0, false},
      {0, 0, 0, 255, 0, true},
      {0, 0, 0, 0, 0, false},
      {7, 5, 4, 255, 0, true},
      {150, 100, 200, 255, 50, true},
      {2147483647, -2147483647 - 1, 2147483647, 255, 100, true},  // no overflow
      {0, -2147483647 - 1, 2147483647, 255, 50, true},
      {5, 0, 10, 200, 50, true},  // any value above 100 never equals a percent
  };
  for (const TProgressCase& c : cases) {
    std::vector<int> reported;
    TObject sender;
    // Checks that the sender is passed through unchanged and records every percent reported.
    const TProgressHandler handler = [&](TObject* from, int percent) {
      EXPECT_EQ(from, &sender);
      reported.push_back(percent);
    };
    const uint8_t result =
        NotifyProgress(&sender, c.Position, c.Min, handler, c.Max, c.LastPercent);
    EXPECT_EQ(result, c.Result) << c.Position << " of " << c.Min << ".." << c.Max;
    EXPECT_EQ(reported, c.Reports ? std::vector<int>{c.Result} : std::vector<int>{});
  }
}

// An empty TProgressHandler and nullptr both count as no handler; the position and last percent
// are then ignored.
TEST(NotifyProgress, WithoutAHandlerReturnsZero) {
  EXPECT_EQ(NotifyProgress(nullptr, 5, 0, TProgressHandler(), 10, 255), 0);
  EXPECT_EQ(NotifyProgress(nullptr, 100, 0, nullptr, 100, 7), 0);
}

TEST(NotifyProgress, WhatTheHandlerRaisesPassesOn) {
  const TProgressHandler handler = [](TObject*, int) { throw std::runtime_error("stop"); };
  EXPECT_THROW(NotifyProgress(nullptr, 1, 0, handler, 2, 255), std::runtime_error);
}

// ClampInt raises to the low bound before lowering to the high one, so a reversed range yields the
// high bound: 5 with 10..0 becomes 10, then 0.
TEST(ClampInt, RaisesThenLowers) {
  EXPECT_EQ(ClampInt(300, 0, 255), 255);
  EXPECT_EQ(ClampInt(-7, 0, 255), 0);
  EXPECT_EQ(ClampInt(5, 10, 0), 0);
  EXPECT_EQ(ClampInt(128, 0, 255), 128);
  EXPECT_EQ(ClampInt(-2147483647 - 1, -5, 5), -5);
}

// A path ending in the delimiter or in a drive colon is returned as is; any other path, the empty
// one included, gets one slash appended.
TEST(AddBackslash, AppendsTheDelimiterOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},          {"C:", "C:"},        {"C:/WINDOWS", "C:/WINDOWS/"},
      {"/tmp/", "/tmp/"}, {"pages", "pages/"}, {"/", "/"}};
  for (const auto& [path, expected] : cases) EXPECT_EQ(AddBackslash(path), expected) << path;
}

TEST(FormatDateAndTime, GiveTheTiffDateTimeAndPutTheFormatsBack) {
  // The global formats are saved first, so the end can check that formatting left them untouched.
  const std::string shortDate = ShortDateFormat;
  const std::string longTime = LongTimeFormat;
  const char separator = TimeSeparator;
  const TDateTime moment = EncodeDateTime(2005, 1, 2, 9, 5, 7, 0);
  // Whatever the user's TimeSeparator, explicit patterns give the colon-separated TIFF DateTime
  // text and leave the separator as it was.
  for (const char userSeparator : {':', '.'}) {
    TimeSeparator = userSeparator;
    EXPECT_EQ(FormatDateWith("yyyy:mm:dd", moment) + " " + FormatTimeWith("hh:nn:ss", moment),
              "2005:01:02 09:05:07");
    EXPECT_EQ(TimeSeparator, userSeparator);
  }
  TimeSeparator = separator;
  // Only the year is compared, as substr(6) skips whatever date separator the pattern produces.
  EXPECT_EQ(FormatDateWith("dd/mm/yyyy", EncodeDateTime(2026, 12, 31, 23, 59, 59, 0)).substr(6),
            "2026");
  EXPECT_EQ(FormatTimeWith("hh:nn", EncodeDateTime(2026, 12, 31, 23, 59, 59, 0)), "23:59");
  EXPECT_EQ(ShortDateFormat, shortDate);
  EXPECT_EQ(LongTimeFormat, longTime);
}

}  // namespace
