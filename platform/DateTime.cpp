/*
 * Converts between TDateTime values and civil dates through a day count from 1970-01-01, reads the
 * local clock and its UTC offset, and renders dates by pattern. partsOf is the common way out:
 * split separates whole days from milliseconds of the day, civilFromDays turns the days, shifted
 * by kEpochOffset, into a date, and format walks a pattern over the resulting Parts.
 * EncodeDateTime goes the other way through daysFromCivil. The format and separator globals are
 * read afresh on every format call, nested ones included.
 */
#include "platform/DateTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

std::string ShortDateFormat = "dd/mm/yyyy";
std::string LongTimeFormat = "hh:nn:ss";
char DateSeparator = '/';
char TimeSeparator = ':';
char DecimalSeparator = '.';

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Years are counted from March so that a leap day ends the year, in 400-year eras of 146097
  // days, and the era division rounds negative years down. Worked: 1970-01-01 gives year 1969, era
  // 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(int64_t days, int& year, int& month, int& day) {
  // Inverts daysFromCivil: mp counts months from March, so mp 10 and 11 are January and February
  // of the next year, hence the extra one on the year. Worked: days 0 gives dayOfEra 135080,
  // yearOfEra 369, dayOfYear 306, mp 10, so 1970-01-01.
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
}

// Days from 1970-01-01 to the TDateTime epoch, -25569; partsOf adds it to a TDateTime day number
// and EncodeDateTime subtracts it.
const int64_t kEpochOffset = daysFromCivil(1899, 12, 30);

// A TDateTime as whole days and milliseconds of the day. Before the epoch
// the fraction still counts forward from midnight, as the type defines it.
void split(TDateTime value, int64_t& days, int64_t& msOfDay) {
  // trunc goes towards zero, so a negative value's fraction is taken by magnitude: -1.25 gives
  // days -1 and 21600000 ms, which is 06:00.
  double whole = std::trunc(value);
  days = static_cast<int64_t>(whole);
  msOfDay = std::llround(std::fabs(value - whole) * static_cast<double>(kMsPerDay));
  // Rounding to whole milliseconds can reach a full day, which carries over: 2.9999999999 gives
  // days 3 and 0 ms.
  if (msOfDay >= kMsPerDay) {
    msOfDay -= kMsPerDay;
    days += value >= 0 ? 1 : -1;
  }
}

struct Parts {
  int year, month, day, hour, minute, second, millisecond, weekDay;  // weekDay 0 = Sunday
};

Parts partsOf(TDateTime value) {
  Parts p{};
  int64_t days = 0, ms = 0;
  split(value, days, ms);
  civilFromDays(days + kEpochOffset, p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.millisecond = static_cast<int>(ms % 1000);
  int64_t weekDay = (days + kEpochOffset + 4) % 7;  // 1970-01-01 was a Thursday
  // The % operator keeps the dividend's sign, so days before 1970 give -6..-1, which are moved
  // here into 0..6.
  p.weekDay = static_cast<int>(weekDay < 0 ? weekDay + 7 : weekDay);
  return p;
}

constexpr const char* kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongMonths[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool startsWithIgnoringCase(const std::string& text, size_t at, const char* word) {
  for (size_t i = 0; word[i] != '\0'; ++i)
    if (at + i >= text.size() || lowered(text[at + i]) != word[i]) return false;
  return true;
}

// Zero-pads to at least `digits` digits: number(7, 2) is "07", number(7, 1) is "7", and
// number(2024, 2) stays "2024".
std::string number(int value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", digits, value);
  return buffer;
}

// Formats are nested at most this deep ("c" and "ddddd" refer to the
// process-wide formats, which might refer to themselves).
constexpr int kMaxNesting = 3;

// Reads the pattern in runs of one case-folded letter, each run one token; a case may shorten the
// run so that the rest is read again, e.g. "ddddddd" is a short date followed by a day number.
// Past kMaxNesting it gives an empty string, which ends a format that expands itself.
std::string format(const std::string& pattern, const Parts& p, int depth) {
  if (depth > kMaxNesting) return "";
  // A pattern with an am/pm marker shows the hour on the 12-hour clock.
  bool twelveHour = false;
  // Scanned before any output because the marker may follow the hour: "h:nn am/pm" shows 13:05 as
  // "1:05 pm".
  for (size_t i = 0; i < pattern.size(); ++i)
    if (startsWithIgnoringCase(pattern, i, "am/pm") || startsWithIgnoringCase(pattern, i, "a/p") ||
        startsWithIgnoringCase(pattern, i, "ampm"))
      twelveHour = true;
  std::string out;
  bool afterHour = false;  // "m" right after an hour means minutes
  for (size_t i = 0; i < pattern.size();) {
    char c = lowered(pattern[i]);
    size_t run = 1;
    while (i + run < pattern.size() && lowered(pattern[i + run]) == c) ++run;
    if (pattern[i] == '"' || pattern[i] == '\'') {
      size_t close = pattern.find(pattern[i], i + 1);
      if (close == std::string::npos) close = pattern.size();
      out += pattern.substr(i + 1, close - i - 1);
      i = close + 1;
      continue;
    }
    // Markers are tried before the letter switch so that their letters are not read as months or
    // literals; am/pm and a/p print lowercase, ampm uppercase.
    if (startsWithIgnoringCase(pattern, i, "am/pm")) {
      out += p.hour < 12 ? "am" : "pm";
      i += 5;
      continue;
    }
    if (startsWithIgnoringCase(pattern, i, "a/p")) {
      out += p.hour < 12 ? "a" : "p";
      i += 3;
      continue;
    }
    if (startsWithIgnoringCase(pattern, i, "ampm")) {
      out += p.hour < 12 ? "AM" : "PM";
      i += 4;
      continue;
    }
    bool hour = false;
    switch (c) {
      case 'd':
        if (run >= 6) run = 6;
        out += run == 1   ? number(p.day, 1)
               : run == 2 ? number(p.day, 2)
               : run == 3 ? kShortDays[p.weekDay]
               : run == 4 ? kLongDays[p.weekDay]
                          : format(ShortDateFormat, p, depth + 1);
        break;
      case 'm':
        // After an hour, m is minutes of at most two digits; otherwise mmm and mmmm are month
        // names, and runs longer than four split.
        if (afterHour) {
          run = std::min<size_t>(run, 2);
          out += number(p.minute, static_cast<int>(run));
        } else {
          run = std::min<size_t>(run, 4);
          out += run <= 2   ? number(p.month, static_cast<int>(run))
                 : run == 3 ? kShortMonths[p.month - 1]
                            : kLongMonths[p.month - 1];
        }
        break;
      case 'y':
        // yy prints the last two digits (2024 gives "24"); any longer run, yyy included, prints
        // the four-digit year.
        out += run <= 2 ? number(p.year % 100, 2) : number(p.year, 4);
        break;
      case 'h': {
        run = std::min<size_t>(run, 2);
        // With twelveHour set, hour 0 shows as 12 and hour 13 as 1.
        int shown = twelveHour ? (p.hour % 12 == 0 ? 12 : p.hour % 12) : p.hour;
        out += number(shown, static_cast<int>(run));
        hour = true;
        break;
      }
      case 'n':
        run = std::min<size_t>(run, 2);
        out += number(p.minute, static_cast<int>(run));
        break;
      case 's':
        run = std::min<size_t>(run, 2);
        out += number(p.second, static_cast<int>(run));
        break;
      case 'z':
        // zz is read as two single z, each printing the unpadded milliseconds.
        run = run >= 3 ? 3 : 1;
        out += number(p.millisecond, static_cast<int>(run));
        break;
      case 't':
        run = std::min<size_t>(run, 2);
        out += format(run == 1 ? "hh:nn" : LongTimeFormat, p, depth + 1);
        break;
      case 'c':
        run = 1;
        out += format(ShortDateFormat, p, depth + 1);
        // A value at exactly midnight prints the short date alone.
        if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.millisecond != 0) {
          // Appended apart: GCC 12 warns falsely (-Wrestrict) on " " + string.
          out += ' ';
          out += format(LongTimeFormat, p, depth + 1);
        }
        break;
      case '/':
        run = 1;
        out += DateSeparator;
        break;
      case ':':
        run = 1;
        out += TimeSeparator;
        break;
      default:
        run = 1;
        out += pattern[i];
        // Blanks and separators keep an hour's claim on a following "m".
        if (pattern[i] == ' ') hour = afterHour;
        break;
    }
    // An hour, or a ':' or blank right after one, makes the next m minutes; any other token ends
    // that, so "hh:mm" gives minutes and "hh x mm" the month.
    afterHour = hour || ((c == ':' || c == ' ') && afterHour);
    i += run;
  }
  return out;
}

}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  // Days count from 1899-12-30; below it the fraction is subtracted, as split expects: 1899-12-29
  // 06:00 is -1 - 0.25 = -1.25.
  double days = static_cast<double>(daysFromCivil(year, month, day) - kEpochOffset);
  double time = ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond;
  double fraction = time / static_cast<double>(kMsPerDay);
  return days >= 0 ? days + fraction : days - fraction;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond) {
  Parts p = partsOf(value);
  year = p.year;
  month = p.month;
  day = p.day;
  hour = p.hour;
  minute = p.minute;
  second = p.second;
  millisecond = p.millisecond;
}

TDateTime NowAndUtcOffset(int& offsetMinutes) {
  // One clock reading gives both the local fields and tm_gmtoff, in seconds east of UTC (3600
  // becomes 60); the nanoseconds supply the milliseconds.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  offsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
}

TDateTime Now() {
  int offsetMinutes = 0;
  return NowAndUtcOffset(offsetMinutes);
}

int LocalUtcOffsetMinutes(TDateTime localTime) {
  // Milliseconds are dropped; mktime resolves daylight time for that moment and fills tm_gmtoff,
  // and a time it cannot represent gives 0.
  Parts p = partsOf(localTime);
  tm local{};
  local.tm_year = p.year - 1900;
  local.tm_mon = p.month - 1;
  local.tm_mday = p.day;
  local.tm_hour = p.hour;
  local.tm_min = p.minute;
  local.tm_sec = p.second;
  local.tm_isdst = -1;  // let the time zone rules say whether daylight time applies
  if (mktime(&local) == static_cast<time_t>(-1)) return 0;
  return static_cast<int>(local.tm_gmtoff / 60);
}

std::string FormatDateTime(const std::string& pattern, TDateTime value) {
  return format(pattern, partsOf(value), 0);
}
