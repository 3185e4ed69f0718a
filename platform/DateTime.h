#pragma once
// Local date and time, the offset of local time from UTC and the process-wide
// date, time and number formats.
#include <cstdint>
#include <string>

// Days since 1899-12-30 00:00, the fraction being the time of day.
using TDateTime = double;

TDateTime Now();
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond);
// Minutes to add to UTC to get local time at the given local moment (daylight
// saving included).
int LocalUtcOffsetMinutes(TDateTime localTime);
// The local time now and its offset from UTC, both from one reading of the
// clock (so that they agree also in the hour a daylight-saving change repeats).
TDateTime NowAndUtcOffset(int& offsetMinutes);

// Process-wide formats (as the user's locale gives them).
extern std::string ShortDateFormat;  // e.g. "dd/mm/yyyy"
extern std::string LongTimeFormat;   // e.g. "hh:nn:ss"
extern char DateSeparator;
extern char TimeSeparator;
extern char DecimalSeparator;

// Formats with the pattern letters d dd ddd dddd m mm mmm mmmm yy yyyy h hh n nn
// s ss z zzz am/pm "/" ":" and quoted literals; "c" gives the short date and
// long time.
std::string FormatDateTime(const std::string& pattern, TDateTime value);
