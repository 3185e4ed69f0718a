#pragma once
// Numbers and dates as the PDF engine reads and writes them in PDF text.
//
// Number text is always written with "." as the decimal point, never with an
// exponent, and with the fraction cut (never rounded) to the decimals asked
// for; the process locale plays no part. None of these functions raises.
#include <cstdint>
#include <string>

#include "platform/DateTime.h"

// True when the token (trimmed of bytes 0 to 32) is made of digits, at most one
// "." and minus signs, the first of which stands at its start. The empty token
// counts as a number.
bool IsPDFNumber(const std::string& token);

// The value of a number token; 0 for a token that is not one. Integer parts are
// 32-bit; fraction digits after the ninth are ignored.
double PDFStrToFloat(const std::string& token);

// The value with exactly `decimals` fraction digits (none when decimals <= 0),
// cut, not rounded, after at most 15 significant digits; magnitudes below 1e-4
// and values that are not finite are written as zero. Zeros are put in front
// until the text is `minWidth` long.
std::string PDFFloatToStr(int32_t minWidth, int32_t decimals, double value);

// The current local time as a PDF date: D:yyyymmddhhmmss followed by Z or the
// offset from UTC as +hh'mm' / -hh'mm'.
std::string PDFDateNow();

// The PDF date text of a given local time and its offset from UTC in minutes
// (east positive).
std::string PDFDateText(TDateTime localTime, int32_t utcOffsetMinutes);

// The instant of a PDF date ("D:yyyymmddhhmmss" with an optional offset Z,
// +hh'mm' or -hh'mm'; every part after the year may be left off, and the
// prefix "D:" too) in the date form of XMP metadata, "yyyy-mm-ddThh:mm:ss+hh:mm",
// which gives the same parts: a date without its time stays one, a time with
// its hour alone gets minutes 00, and an offset is given only with a time.
// False, with `xmpDate` untouched, for text of any other form or a part out of
// its range.
bool PDFDateToXmpDate(const std::string& pdfDate, std::string& xmpDate);
