/*
 * Reads and writes PDF number tokens and PDF dates as text, keeping no state between calls.
 * Parsing trims the token, checks it with IsPDFNumber and reads integer pieces with
 * std::from_chars. Formatting takes fifteen significant digits from std::to_chars in scientific
 * form, lays them out as plain decimal text, then cuts or pads the fraction. PDF dates are built
 * from a decoded local time and an offset, and they are parsed back part by part into the XMP
 * form.
 */
#include "pdf/uPDFExtra.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

// Drops bytes 0 to 32 from both ends; the two loops meet on all-blank text, which gives an empty
// view.
std::string_view trimmed(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
  return text.substr(first, last - first);
}

// A 32-bit signed decimal integer, or nothing (empty, a lone "-", several
// minus signs, out of range).
std::optional<int32_t> int32Of(std::string_view text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes one leading '-' but no '+' or blanks, and the stop check refuses trailing
  // text, so "12a" and "1-2" give nothing.
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Fifteen significant digits of a finite, nonzero magnitude: `digits` without
// trailing zeros, and the decimal exponent of the first one.
void significantDigits(double magnitude, std::string& digits, int& exponent) {
  char buffer[64];
  // Precision 14 in scientific form gives one digit, a point, fourteen more digits and then the
  // exponent: 1234.5 becomes 1.23450000000000e+03, which is read as digits "12345" and exponent 3.
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 14);
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  size_t e = text.find('e');
  digits.assign(1, text[0]);
  digits.append(text.substr(2, e - 2));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
}

// The general decimal form: no exponent, no trailing fraction zeros, "." only
// when there is a fraction.
std::string generalForm(double value) {
  if (value == 0) return "0";
  double magnitude = std::fabs(value);
  // Values this small come out as "0.00", which PDFFloatToStr then cuts or pads to the decimals
  // asked for.
  if (magnitude < 0.0001) return "0.00";
  std::string digits;
  int exponent = 0;
  significantDigits(magnitude, digits, exponent);
  std::string text = value < 0 ? "-" : "";
  // A negative exponent gives "0." and then (-exponent - 1) zeros: 0.05 has digits "5" and
  // exponent -2, so it is written "0.05".
  if (exponent < 0) {
    text += "0.";
    text.append(static_cast<size_t>(-exponent - 1), '0');
    text += digits;
  } else {
    size_t whole = static_cast<size_t>(exponent) + 1;
    // With exponent 3 the whole part takes four digits: "12" is padded to "1200", while "12345"
    // splits into "1234.5".
    if (digits.size() <= whole) {
      text += digits;
      text.append(whole - digits.size(), '0');
    } else {
      text.append(digits, 0, whole);
      text += '.';
      text.append(digits, whole);
    }
  }
  return text;
}

void appendTwoDigits(std::string& text, int value) {
  if (value < 10) text += '0';
  text += std::to_string(value);
}

}  // namespace

bool IsPDFNumber(const std::string& token) {
  std::string_view text = trimmed(token);
  size_t minus = text.find('-');
  if (minus != std::string_view::npos && minus != 0) return false;
  bool point = false;
  for (char c : text) {
    if (c == '.') {
      if (point) return false;
      point = true;
    } else if (c != '-' && (c < '0' || c > '9')) {
      return false;
    }
  }
  return true;
}

double PDFStrToFloat(const std::string& token) {
  if (!IsPDFNumber(token)) return 0;
  std::string_view text = trimmed(token);
  size_t point = text.find('.');
  // Without a point the whole token is read as one 32-bit integer, so "-7" gives -7 and text out
  // of range gives 0.
  if (point == std::string_view::npos) return int32Of(text).value_or(0);
  // The integer part loses its own sign, and any '-' in the token puts a sign back at the end; in
  // "-.5" the integer part is a lone "-", read as 0, so the result is -0.5.
  double whole = std::fabs(static_cast<double>(int32Of(text.substr(0, point)).value_or(0)));
  // At most nine fraction digits are read so that they fit a 32-bit integer: "0.125" gives 125 /
  // 10^3.
  std::string_view fractionText = text.substr(point + 1, 9);
  double fraction = 0;
  if (!fractionText.empty()) {
    fraction = static_cast<double>(int32Of(fractionText).value_or(0)) /
               std::pow(10.0, static_cast<double>(fractionText.size()));
  }
  double sum = whole + fraction;
  return text.find('-') != std::string_view::npos ? -sum : sum;
}

std::string PDFFloatToStr(int32_t minWidth, int32_t decimals, double value) {
  // Not-a-number and infinities have no PDF form; they are written as zero.
  if (!std::isfinite(value)) value = 0;
  std::string text = generalForm(value);
  size_t point = text.find('.');
  // When decimals is 0 or less, the point and the fraction are dropped, so 2.9 becomes "2".
  if (decimals <= 0) {
    if (point != std::string::npos) text.erase(point);
  } else {
    if (point == std::string::npos) {
      point = text.size();
      text += '.';
    }
    // Ten zeros are added and the text is cut after `decimals` fraction digits: "1234.5" with 2
    // becomes "1234.50", and "0.00" with 3 becomes "0.000".
    text.append(10, '0');
    size_t keep = point + 1 + static_cast<size_t>(decimals);
    if (text.size() > keep) text.erase(keep);
  }
  // The zeros go in front of the whole text: "12.5" with minWidth 6 becomes "0012.5".
  if (minWidth > 0 && text.size() < static_cast<size_t>(minWidth)) {
    text.insert(0, static_cast<size_t>(minWidth) - text.size(), '0');
  }
  return text;
}

std::string PDFDateText(TDateTime localTime, int32_t utcOffsetMinutes) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  DecodeDateTime(localTime, year, month, day, hour, minute, second, millisecond);
  std::string text = "D:";
  std::string yearText = std::to_string(year);
  if (yearText.size() < 4) text.append(4 - yearText.size(), '0');
  text += yearText;
  appendTwoDigits(text, month);
  appendTwoDigits(text, day);
  appendTwoDigits(text, hour);
  appendTwoDigits(text, minute);
  appendTwoDigits(text, second);
  if (utcOffsetMinutes == 0) return text + "Z";
  text += utcOffsetMinutes > 0 ? '+' : '-';
  // The magnitude is taken in 64 bits so that the smallest int32 offset cannot overflow; an offset
  // of -330 minutes is written -05'30'.
  int64_t magnitude = std::llabs(static_cast<int64_t>(utcOffsetMinutes));
  appendTwoDigits(text, static_cast<int>(magnitude / 60));
  text += '\'';
  appendTwoDigits(text, static_cast<int>(magnitude % 60));
  text += '\'';
  return text;
}

std::string PDFDateNow() {
  int offsetMinutes = 0;
  TDateTime now = NowAndUtcOffset(offsetMinutes);
  return PDFDateText(now, offsetMinutes);
}

bool PDFDateToXmpDate(const std::string& pdfDate, std::string& xmpDate) {
  std::string_view text = pdfDate;
  if (text.substr(0, 2) == "D:") text.remove_prefix(2);
  size_t at = 0;
  // Reads exactly `count` digits at `at` and moves past them; when the text is too short or holds
  // a non-digit, it fails and `at` stays where it was.
  const auto digits = [&](size_t count, int& value) {
    if (text.size() - at < count) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    at += count;
    return true;
  };
  // Year, month, day, hour, minute, second, each present only after the one
  // before it.
  int parts[6] = {0, 1, 1, 0, 0, 0};
  constexpr int kLowest[6] = {0, 1, 1, 0, 0, 0};
  constexpr int kHighest[6] = {9999, 12, 31, 23, 59, 59};
  int given = 0;
  // The year takes four digits and every later part two; the loop stops at the first part that is
  // absent, so `given` counts the parts read.
  while (given < 6 && digits(given == 0 ? 4 : 2, parts[given])) {
    if (parts[given] < kLowest[given] || parts[given] > kHighest[given]) return false;
    ++given;
  }
  if (given == 0) return false;
  std::string offset;
  // Whatever is left must be an offset: a part of the wrong length, such as a one-digit month,
  // ends the loop and then fails here as an unknown sign.
  if (at < text.size()) {
    const char sign = text[at++];
    if (sign == 'Z') {
      offset = "Z";
      // Some writers put a zero offset after the Z as well.
      if (text.substr(at) == "00'00'" || text.substr(at) == "00'00") at = text.size();
    } else if (sign == '+' || sign == '-') {
      int hours = 0;
      int minutes = 0;
      if (!digits(2, hours) || hours > 23) return false;
      if (at < text.size() && text[at] == '\'') ++at;
      // The minutes and both apostrophes may be left off: "+05" becomes "+05:00", and both "-0530"
      // and "-05'30'" become "-05:30".
      if (at < text.size() && (!digits(2, minutes) || minutes > 59)) return false;
      if (at < text.size() && text[at] == '\'') ++at;
      std::string hoursText;
      appendTwoDigits(hoursText, hours);
      std::string minutesText;
      appendTwoDigits(minutesText, minutes);
      offset = std::string(1, sign) + hoursText + ":" + minutesText;
    } else {
      return false;
    }
    if (at != text.size()) return false;
  }
  std::string out;
  std::string year = std::to_string(parts[0]);
  out.append(4 - year.size(), '0');
  out += year;
  const char* separators[6] = {"", "-", "-", "T", ":", ":"};
  for (int part = 1; part < given; ++part) {
    out += separators[part];
    appendTwoDigits(out, parts[part]);
  }
  // An hour given alone gains ":00", and the offset is written only once a time is present, so
  // yyyymmddhh+05 gives yyyy-mm-ddThh:00+05:00.
  if (given == 4) out += ":00";
  if (given >= 4) out += offset;
  xmpDate = std::move(out);
  return true;
}
