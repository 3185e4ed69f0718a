// Number, date and text-string helpers of the PDF engine.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>

#include "../platform/TestSupport.h"
#include "pdf/uPDFExtra.h"
#include "pdf/uPDFFontConst.h"
#include "tests/pdf/codec_test_support.h"

namespace {

// Each row gives a token, whether IsPDFNumber accepts it and the value PDFStrToFloat reads from
// it. The two are checked separately, so a refused token still has an expected value, and that
// value is 0 in every refused row.
struct NumberTokenCase {
  std::string name;
  std::string token;
  bool isNumber;
  double value;
};

class NumberTokenTest : public testing::TestWithParam<NumberTokenCase> {};

// Both helpers run on the same token, so a row fails if either one disagrees. The token is
// streamed into the failure message so the row can be found.
TEST_P(NumberTokenTest, ReadsToken) {
  const NumberTokenCase& c = GetParam();
  EXPECT_EQ(IsPDFNumber(c.token), c.isNumber) << c.token;
  EXPECT_DOUBLE_EQ(PDFStrToFloat(c.token), c.value) << c.token;
}

// The rows fix the accepted form: an optional minus, digits and at most one point, with whitespace
// around them allowed. An exponent, a plus sign, a second point or a trailing minus is refused. An
// empty token, a lone '-' or a lone '.' counts as a number that reads 0. Two leading minus signs
// are accepted: "--5" reads 0 and "--5.5" reads -0.5. Fractions are cut after nine digits, so
// 1.0123456789 reads 1.012345678. 4294967296 reads 0, while 2147483647 and -2147483648 read
// exactly.
INSTANTIATE_TEST_SUITE_P(
    Tokens, NumberTokenTest,
    testing::Values(
        NumberTokenCase{"Decimal", "12.5", true, 12.5},
        NumberTokenCase{"NegativeInteger", "-3", true, -3},
        NumberTokenCase{"TwoPoints", "1.2.3", false, 0},
        NumberTokenCase{"TrailingMinus", "5-", false, 0},
        NumberTokenCase{"Exponent", "1e5", false, 0}, NumberTokenCase{"Letters", "abc", false, 0},
        NumberTokenCase{"Empty", "", true, 0}, NumberTokenCase{"LoneMinus", "-", true, 0},
        NumberTokenCase{"LonePoint", ".", true, 0}, NumberTokenCase{"MinusPoint", "-.", true, 0},
        NumberTokenCase{"SeveralMinusInteger", "--5", true, 0},
        NumberTokenCase{"SeveralMinusDecimal", "--5.5", true, -0.5},
        NumberTokenCase{"NegativeFraction", "-0.25", true, -0.25},
        NumberTokenCase{"NegativeHalf", "-0.5", true, -0.5},
        NumberTokenCase{"LeadingPoint", ".5", true, 0.5},
        NumberTokenCase{"TrailingPoint", "5.", true, 5},
        NumberTokenCase{"NineFractionDigits", "1.0123456789", true, 1.012345678},
        NumberTokenCase{"PiCut", "3.14159265358979", true, 3.141592653},
        NumberTokenCase{"Beyond32Bits", "4294967296", true, 0},
        NumberTokenCase{"Largest32Bit", "2147483647", true, 2147483647},
        NumberTokenCase{"Smallest32Bit", "-2147483648", true, -2147483648.0},
        NumberTokenCase{"SpacesAround", " \t\r\n7.25\n", true, 7.25},
        NumberTokenCase{"PlusSign", "+1", false, 0}),
    CaseName<NumberTokenCase>);

// minWidth pads the integer part with leading zeros, so 1234 at width 10 gives 0000001234.
// decimals counts the digits after the point, and 0 drops the point.
struct FloatTextCase {
  std::string name;
  int32_t minWidth;
  int32_t decimals;
  double value;
  std::string expected;
};

class FloatTextTest : public testing::TestWithParam<FloatTextCase> {};

TEST_P(FloatTextTest, WritesNumber) {
  const FloatTextCase& c = GetParam();
  EXPECT_EQ(PDFFloatToStr(c.minWidth, c.decimals, c.value), c.expected);
}

// Non-finite values have no digits to write, and the rows below expect them written as zero in the
// requested format.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

// The rows show that digits are cut, not rounded: 2/3 at four decimals is 0.6666, 0.99999 is
// 0.9999 and -1.005 at two is -1.00. A value cut to zero loses its sign, so -0.00005 and -0.0 give
// 0.0000. The value is first taken at fifteen significant digits. So 0.29*100, stored just under
// 29, writes 29.0000, and 1.2345678901234567e20 ends in zeros after fifteen digits. Magnitudes
// below 1e-4 write as zero even at eight decimals. Asking for twelve decimals gives eleven. Width
// never truncates, so 65535 at width 5 stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Values, FloatTextTest,
    testing::Values(FloatTextCase{"Whole", 0, 4, 612, "612.0000"},
                    FloatTextCase{"TwoThirdsCut", 0, 4, 2.0 / 3.0, "0.6666"},
                    FloatTextCase{"NegativeCut", 0, 2, -1.005, "-1.00"},
                    FloatTextCase{"NoDecimals", 0, 0, 2.9, "2"},
                    FloatTextCase{"Padded", 10, 0, 1234, "0000001234"},
                    FloatTextCase{"PaddedZero", 5, 0, 0, "00000"},
                    FloatTextCase{"TinyPositive", 0, 6, 0.00001, "0.000000"},
                    FloatTextCase{"NinesCut", 0, 4, 0.99999, "0.9999"},
                    FloatTextCase{"TinyNegative", 0, 4, -0.00005, "0.0000"},
                    FloatTextCase{"ThreeE15", 0, 4, 3e15, "3000000000000000.0000"},
                    FloatTextCase{"TwoPointFiveE15", 0, 0, 2.5e15, "2500000000000000"},
                    FloatTextCase{"FifteenDigitsRounded", 0, 4, 0.29 * 100, "29.0000"},
                    FloatTextCase{"OneMinusNineTenths", 0, 4, 1 - 0.9, "0.1000"},
                    FloatTextCase{"BelowOneTenThousandth", 0, 8, 9.9e-5, "0.00000000"},
                    FloatTextCase{"OneTenThousandth", 0, 8, 1e-4, "0.00010000"},
                    FloatTextCase{"NegativeZero", 0, 4, -0.0, "0.0000"},
                    FloatTextCase{"NegativeZeroNoDecimals", 0, 0, -0.0, "0"},
                    FloatTextCase{"A4Width", 0, 4, 595.2755, "595.2755"},
                    FloatTextCase{"A4Height", 0, 4, 841.8897, "841.8897"},
                    FloatTextCase{"A4WidthTwoDecimals", 0, 2, 595.2755, "595.27"},
                    FloatTextCase{"A4HeightNoDecimals", 0, 0, 841.8897, "841"},
                    FloatTextCase{"Millimetre", 0, 4, 72 / 25.4, "2.8346"},
                    FloatTextCase{"TwelveDecimalsAsked", 0, 12, 0.5, "0.50000000000"},
                    FloatTextCase{"LargeValue", 0, 2, 1.2345678901234567e20,
                                  "123456789012346000000.00"},
                    FloatTextCase{"NotANumber", 0, 4, kNaN, "0.0000"},
                    FloatTextCase{"NotANumberNoDecimals", 0, 0, kNaN, "0"},
                    FloatTextCase{"Infinity", 0, 4, kInfinity, "0.0000"},
                    FloatTextCase{"MinusInfinity", 0, 0, -kInfinity, "0"},
                    FloatTextCase{"CrossReferenceOffset", 10, 0, 1234567, "0001234567"},
                    FloatTextCase{"GenerationPadded", 5, 0, 65535, "65535"}),
    CaseName<FloatTextCase>);

// The integer part is written out in full with no exponent form. The largest double, about
// 1.8e308, has 309 digits: its first fifteen significant digits and then zeros, the same
// fifteen-digit limit the LargeValue row shows.
TEST(FloatText, LargestDoubleIsWrittenInFull) {
  std::string text = PDFFloatToStr(0, 0, std::numeric_limits<double>::max());
  EXPECT_EQ(text.size(), 309u);
  EXPECT_EQ(text.substr(0, 15), "179769313486232");
  EXPECT_EQ(text.find_first_not_of('0', 15), std::string::npos);
}

// Every number written reads back as the value cut to its decimals.
TEST(FloatText, ReadsBackThroughTheParser) {
  // Cutting at four decimals moves each value by less than 1e-4, so that is the tolerance. The
  // -0.001 case fails unless the written text keeps its minus sign.
  for (double value : {0.5, -12.25, 595.2755, 841.8897, 1e-4, 123456.789, -0.001}) {
    std::string text = PDFFloatToStr(0, 4, value);
    EXPECT_TRUE(IsPDFNumber(text)) << text;
    EXPECT_NEAR(PDFStrToFloat(text), value, 1e-4) << text;
  }
}

// A locale whose decimal separator is "," built in a temporary folder with
// localedef, for this process only.
class CommaLocale {
 public:
  // The locale is compiled into the temporary folder, and LOCPATH is pointed there so setlocale
  // can find it. If localedef fails, the constructor returns with built_ false and leaves the
  // process locale as it was.
  CommaLocale() : path_(folder_.Path()) {
    std::string command = "localedef -i de_DE -f UTF-8 '" + path_ + "/de_DE.UTF-8' >/dev/null 2>&1";
    // Only the shell's exit status counts. Output is discarded, so a missing localedef shows only
    // as a false Built().
    built_ = std::system(command.c_str()) == 0;
    if (!built_) return;
    setenv("LOCPATH", path_.c_str(), 1);
    // LOCPATH must be set before this call for setlocale to look in the folder. A null result
    // means the compiled locale could not be loaded.
    built_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  // Restores the C locale and then drops LOCPATH, so later tests in the same process format
  // numbers with a point again. This also runs when building failed.
  ~CommaLocale() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }
  bool Built() const { return built_; }

 private:
  // Declared before path_, so it is built first and path_ can be taken from it in the initializer
  // list.
  TempFolder folder_;
  std::string path_;
  bool built_ = false;
};

TEST(FloatText, PointWhateverTheLocale) {
  CommaLocale locale;
  ASSERT_TRUE(locale.Built()) << "localedef could not build de_DE.UTF-8";
  char text[32];
  // snprintf follows LC_NUMERIC, so a comma here proves the locale is in effect. Without this
  // check the expectations below would also pass under the C locale.
  std::snprintf(text, sizeof text, "%.2f", 3.5);
  ASSERT_STREQ(text, "3,50") << "the locale is not in effect";
  // The engine's writer and parser must use a point whatever the locale, and a comma is never
  // taken as the decimal separator.
  EXPECT_EQ(PDFFloatToStr(0, 4, 3.5), "3.5000");
  EXPECT_EQ(PDFFloatToStr(0, 4, -1234.5678), "-1234.5678");
  EXPECT_DOUBLE_EQ(PDFStrToFloat("3.5"), 3.5);
  EXPECT_FALSE(IsPDFNumber("3,5"));
}

// offsetMinutes is the local zone's distance from UTC, positive to the east. One fixed instant is
// written with each offset.
struct DateCase {
  std::string name;
  int32_t offsetMinutes;
  std::string expected;
};

class DateTextTest : public testing::TestWithParam<DateCase> {};

TEST_P(DateTextTest, WritesDate) {
  const DateCase& c = GetParam();
  // EncodeDateTime is given year, month, day, hour, minute and second, with zero as the last
  // argument. Only the suffix differs between rows.
  EXPECT_EQ(PDFDateText(EncodeDateTime(2006, 12, 31, 23, 59, 59, 0), c.offsetMinutes), c.expected);
}

// A zero offset is written as Z. Any other offset is the sign, two-digit hours, an apostrophe,
// two-digit minutes and an apostrophe, so 345 gives +05'45' and -210 gives -03'30'. The date
// digits are not shifted by the offset.
INSTANTIATE_TEST_SUITE_P(
    Offsets, DateTextTest,
    testing::Values(DateCase{"Utc", 0, "D:20061231235959Z"},
                    DateCase{"PlusOne", 60, "D:20061231235959+01'00'"},
                    DateCase{"MinusFive", -300, "D:20061231235959-05'00'"},
                    DateCase{"PlusFiveFortyFive", 345, "D:20061231235959+05'45'"},
                    DateCase{"MinusThreeThirty", -210, "D:20061231235959-03'30'"},
                    DateCase{"PlusFourteen", 840, "D:20061231235959+14'00'"}),
    CaseName<DateCase>);

// Month, day, hour, minute and second are each padded to two digits, so 4 July at 08:15:00 is
// written 20060704081500.
TEST(DateText, EarlyMorningAndSingleDigitFields) {
  EXPECT_EQ(PDFDateText(EncodeDateTime(2006, 7, 4, 8, 15, 0, 0), -300), "D:20060704081500-05'00'");
  EXPECT_EQ(PDFDateText(EncodeDateTime(2006, 1, 1, 0, 0, 0, 0), 0), "D:20060101000000Z");
}

// The process's time zone for one scope, as a POSIX rule (no zone files needed).
class ScopedTimeZone {
 public:
  // tzset makes localtime_r, and the engine's date code, see the new TZ at once. In POSIX rules
  // the sign is the reverse of the written offset, so CET-1 is one hour east of UTC.
  explicit ScopedTimeZone(const char* zone) : variable_(std::in_place, "TZ", zone) { tzset(); }
  // The variable is reset before tzset so that the zone in force before construction is loaded
  // again. The other order would leave the test zone in effect.
  ~ScopedTimeZone() {
    variable_.reset();
    tzset();
  }

 private:
  // Held in an optional so the destructor can end the variable's scope before it calls tzset.
  std::optional<ScopedVariable> variable_;
};

struct ZoneCase {
  std::string name;
  // A POSIX TZ rule. suffix is the offset text PDFDateNow must append in that zone.
  const char* zone;
  std::string suffix;
};

class DateNowTest : public testing::TestWithParam<ZoneCase> {};

TEST_P(DateNowTest, LocalTimeAndOffset) {
  const ZoneCase& c = GetParam();
  ScopedTimeZone zone(c.zone);
  std::string text;
  char expected[32] = {};
  // Read the clock on both sides until both readings fall in one second. The
  // precise clock, as the date takes it: time() may still show the second before.
  const auto seconds = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
  };
  // There are five tries at most. If every try crosses a second boundary, expected stays empty and
  // the comparison fails; the loop does not retry forever.
  for (int attempt = 0; attempt < 5; ++attempt) {
    time_t before = seconds();
    text = PDFDateNow();
    time_t after = seconds();
    // The second changed during the call, so the engine may have read either second; try again.
    if (before != after) continue;
    struct tm local {};
    // Formats the shared second in the zone set above, without the offset, which the row's suffix
    // supplies.
    localtime_r(&before, &local);
    strftime(expected, sizeof expected, "D:%Y%m%d%H%M%S", &local);
    break;
  }
  EXPECT_EQ(text, std::string(expected) + c.suffix);
}

// NPT-5:45 covers an offset that is not a whole number of hours.
INSTANTIATE_TEST_SUITE_P(Zones, DateNowTest,
                         testing::Values(ZoneCase{"Utc", "UTC0", "Z"},
                                         ZoneCase{"PlusOne", "CET-1", "+01'00'"},
                                         ZoneCase{"MinusFive", "EST5", "-05'00'"},
                                         ZoneCase{"PlusFiveFortyFive", "NPT-5:45", "+05'45'"}),
                         CaseName<ZoneCase>);

// pdfText holds the raw bytes of a PDF text string, and ansi the Windows-1252 bytes expected from
// it.
struct TextStringCase {
  std::string name;
  std::string pdfText;
  std::string ansi;
};

class PDFTextTest : public testing::TestWithParam<TextStringCase> {};

TEST_P(PDFTextTest, ToAnsi) {
  const TextStringCase& c = GetParam();
  EXPECT_EQ(PDFTextToAnsi(c.pdfText), c.ansi);
}

// Text that starts with FE FF is read as big-endian UTF-16. A character with a Windows-1252 byte
// becomes that byte. Any other character, or a surrogate pair, becomes a single '?', and an odd
// last byte is dropped. All other text is PDFDocEncoding and is mapped byte by byte. So the
// reversed mark FF FE stays as it is, and zero bytes are kept.
INSTANTIATE_TEST_SUITE_P(
    Strings, PDFTextTest,
    testing::Values(
        TextStringCase{"Utf16Latin", std::string("\xFE\xFF\x00\x41\x00\xE9", 6), "A\xE9"},
        TextStringCase{"Utf16OddLength", std::string("\xFE\xFF\x00", 3), ""},
        TextStringCase{"Utf16LastByteIgnored", std::string("\xFE\xFF\x00\x42\x00", 5), "B"},
        TextStringCase{"Utf16Euro", std::string("\xFE\xFF\x20\xAC", 4), "\x80"},
        TextStringCase{"Utf16Cp1252Specials", std::string("\xFE\xFF\x20\x1C\x01\x78\x21\x22", 8),
                       "\x93\x9F\x99"},
        TextStringCase{"Utf16NotInPage", std::string("\xFE\xFF\x04\x16\x00\x21", 6), "?!"},
        TextStringCase{"Utf16SurrogatePair", std::string("\xFE\xFF\xD8\x3D\xDE\x00\x00\x41", 8),
                       "?A"},
        TextStringCase{"Utf16LoneSurrogate", std::string("\xFE\xFF\xDC\x00", 4), "?"},
        TextStringCase{"Utf16Zero", std::string("\xFE\xFF\x00\x00", 4), std::string(1, '\0')},
        TextStringCase{"Utf16MarkOnly", "\xFE\xFF", ""}, TextStringCase{"Bullet", "\x80", "\x95"},
        TextStringCase{"EuroSign", "\xA0", "\x80"},
        TextStringCase{"PlainAscii", "Scan 2026", "Scan 2026"},
        TextStringCase{"ZeroKept", std::string("a\0b", 3), std::string("a\0b", 3)},
        TextStringCase{"MarkReversedIsPDFDoc", "\xFF\xFE", "\xFF\xFE"}),
    CaseName<TextStringCase>);

// The reverse mapping. Text already starting with the UTF-16 mark is returned unchanged, and zero
// bytes pass through.
TEST(PDFText, AnsiToPDFDocEncoding) {
  EXPECT_EQ(AnsiToPDFText("\x80"), "\xA0");
  EXPECT_EQ(AnsiToPDFText(std::string("\xFE\xFF\x00\x41", 4)), std::string("\xFE\xFF\x00\x41", 4));
  EXPECT_EQ(AnsiToPDFText("Hello"), "Hello");
  EXPECT_EQ(AnsiToPDFText(std::string("\x95\x00", 2)), std::string("\x80\x00", 2));
}

// The table pairs all 256 byte values: both ways round trip and are one to one.
TEST(PDFText, TableIsOneToOne) {
  // seen records each code-page byte produced. A repeat would mean two PDFDocEncoding bytes map to
  // the same one.
  bool seen[256] = {};
  int differing = 0;
  for (int b = 0; b < 256; ++b) {
    uint8_t ansi = PDFDocToAnsiByte(static_cast<uint8_t>(b));
    EXPECT_FALSE(seen[ansi]) << b;
    seen[ansi] = true;
    EXPECT_EQ(AnsiToPDFDocByte(ansi), b);
    differing += ansi != b;
  }
  // 34 byte values differ between the two encodings, and the other 222 map to themselves.
  EXPECT_EQ(differing, 34);
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // A whole string converts the same as its bytes one by one: every byte value from 2 up round
  // trips in a single call each way.
  EXPECT_EQ(PDFTextToAnsi(AnsiToPDFText(all.substr(2))), all.substr(2));
}

// UTF-16 text converts as Python's Windows-1252 codec has it, for each of the
// 123 bytes from 80 to FF that the code page defines.
TEST(PDFText, Utf16AgreesWithPythonsCodePage) {
  // For each byte from 80 to FF that cp1252 decodes, the script prints the byte and its code point
  // in hex. Bytes the codec leaves undefined raise an error and are skipped.
  std::string script =
      "import sys\n"
      "out = []\n"
      "for b in range(0x80, 0x100):\n"
      "    try:\n"
      "        out.append('%02x %04x' % (b, ord(bytes([b]).decode('cp1252'))))\n"
      "    except UnicodeDecodeError:\n"
      "        pass\n"
      "print('\\n'.join(out))\n";
  TempFolder folder;
  WriteTextFile(folder / "cp1252.py", script);
  std::string command = "python3 '" + (folder / "cp1252.py") + "' > '" + (folder / "out") + "'";
  // The test needs python3. Without it the test stops here.
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string listing = ReadTextFile(folder / "out");
  // Windows-1252 bytes and the Unicode character each stands for.
  int checked = 0;
  // Each line is at least seven characters: two hex digits, a space and four hex digits. The step
  // moves past the next newline. When there is none, find returns npos and npos+1 wraps to 0,
  // which the check at the end of the body prevents.
  for (size_t at = 0; at + 7 <= listing.size(); at = listing.find('\n', at) + 1) {
    unsigned byte = 0, character = 0;
    if (std::sscanf(listing.c_str() + at, "%x %x", &byte, &character) != 2) break;
    // The mark comes first so PDFTextToAnsi takes its UTF-16 path for this one character.
    std::string utf16 = "\xFE\xFF";
    utf16 += static_cast<char>(character >> 8);
    utf16 += static_cast<char>(character & 0xFF);
    EXPECT_EQ(PDFTextToAnsi(utf16), std::string(1, static_cast<char>(byte)))
        << std::hex << character;
    ++checked;
    if (listing.find('\n', at) == std::string::npos) break;
  }
  // The count keeps an empty or short listing from passing unnoticed.
  EXPECT_EQ(checked, 123);
}

// converted tells whether UTF8ToPDFDocEncoding succeeds. When it does not, the out argument must
// be left as it was.
struct PasswordCase {
  std::string name;
  std::string utf8;
  bool converted;
  std::string pdfDoc;  // the result when converted
};

void PrintTo(const PasswordCase& row, std::ostream* os) { *os << row.name; }

class PasswordEncodingTest : public testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordEncodingTest, UTF8ToPDFDocEncoding) {
  const PasswordCase& c = GetParam();
  // Starts as a marker so a refusal that leaves out unchanged can be told apart from a write.
  std::string out = "untouched";
  EXPECT_EQ(UTF8ToPDFDocEncoding(c.utf8, out), c.converted);
  EXPECT_EQ(out, c.converted ? c.pdfDoc : "untouched");
}

// Valid UTF-8 is mapped character by character into PDFDocEncoding. It is refused as a whole if
// any character has no byte there, including no-break space, soft hyphen and C1 controls. Text
// that is not valid UTF-8 is copied as it is: Latin-1 bytes, overlong forms, encoded surrogates, a
// cut sequence, or code points past the Unicode range.
INSTANTIATE_TEST_SUITE_P(
    Passwords, PasswordEncodingTest,
    testing::Values(
        PasswordCase{"Ascii", "secret 42", true, "secret 42"}, PasswordCase{"Empty", "", true, ""},
        PasswordCase{"AsciiControlsKept", std::string("a\0\t\x7F", 4), true,
                     std::string("a\0\t\x7F", 4)},
        PasswordCase{"Umlauts", "p\xC3\xA4ssw\xC3\xB6rd", true, "p\xE4ssw\xF6rd"},
        PasswordCase{"EuroAndLigature", "\xE2\x82\xAC\xEF\xAC\x81", true, "\xA0\x93"},
        PasswordCase{"LslashMinusBreve", "\xC5\x81\xE2\x88\x92\xCB\x98", true, "\x95\x8A\x18"},
        PasswordCase{"LastLatin1", "\xC3\xBF", true, "\xFF"},
        PasswordCase{"CjkRefused", "pass\xE5\xAF\x86", false, ""},
        PasswordCase{"NoBreakSpaceRefused",
                     "a\xC2\xA0"
                     "b",
                     false, ""},
        PasswordCase{"SoftHyphenRefused", "\xC2\xAD", false, ""},
        PasswordCase{"C1ControlRefused", "\xC2\x80", false, ""},
        PasswordCase{"EmojiRefused", "\xF0\x9F\x98\x80", false, ""},
        PasswordCase{"ReplacementCharacterRefused", "\xEF\xBF\xBD", false, ""},
        PasswordCase{"Latin1BytesKept", "p\xE4ssw\xF6rd", true, "p\xE4ssw\xF6rd"},
        PasswordCase{"OverlongKept", "\xC0\xAF", true, "\xC0\xAF"},
        PasswordCase{"SurrogateKept", "\xED\xA0\x80", true, "\xED\xA0\x80"},
        PasswordCase{"CutSequenceKept", "ab\xC3", true, "ab\xC3"},
        PasswordCase{"BeyondUnicodeKept", "\xF4\x90\x80\x80", true, "\xF4\x90\x80\x80"}),
    CaseName<PasswordCase>);

TEST(PasswordEncoding, OutMayBeTheText) {
  std::string text = "\xC3\xA4";
  // The same string serves as both input and output, so the conversion must finish reading the
  // text before it writes out.
  EXPECT_TRUE(UTF8ToPDFDocEncoding(text, text));
  EXPECT_EQ(text, "\xE4");
}

// Every character beyond ASCII converts as pikepdf's PDFDocEncoding codec has
// it, and the characters the codec cannot encode are refused. (The codec also
// writes U+FFFD as the undefined byte 9F, a replacement of its own: a password
// holding it is refused, see the table above.)
TEST(PasswordEncoding, AgreesWithPikepdfsCodec) {
  // For each code point from 80 to 2FFF, plus two ligatures and an emoji, the script prints the
  // byte from the pdfdoc codec, or '-' when the codec refuses. Importing pikepdf registers that
  // codec name.
  std::string script =
      "import pikepdf\n"
      "out = []\n"
      "for c in list(range(0x80, 0x3000)) + [0xFB01, 0xFB02, 0x1F600]:\n"
      "    try:\n"
      "        out.append('%x %02x' % (c, chr(c).encode('pdfdoc')[0]))\n"
      "    except (UnicodeEncodeError, ValueError):\n"
      "        out.append('%x -' % c)\n"
      "print('\\n'.join(out))\n";
  TempFolder folder;
  WriteTextFile(folder / "pdfdoc.py", script);
  std::string command =
      "/usr/bin/python3 '" + (folder / "pdfdoc.py") + "' > '" + (folder / "out") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::istringstream listing(ReadTextFile(folder / "out"));
  int encodable = 0;
  int lines = 0;
  for (std::string line; std::getline(listing, line); ++lines) {
    std::istringstream fields(line);
    unsigned character = 0;
    std::string code;
    // std::hex stays in effect on the stream, and the code field is read as text so '-' can be
    // told apart. stoi parses it later.
    fields >> std::hex >> character >> code;
    // The character as UTF-8.
    std::string utf8;
    // A code point below 800 takes two bytes, below 10000 three, and above that four. The last six
    // bits go in the final byte, which is added after the branch: E9 gives C3 A9.
    if (character < 0x800) {
      utf8 += static_cast<char>(0xC0 | character >> 6);
    } else if (character < 0x10000) {
      utf8 += static_cast<char>(0xE0 | character >> 12);
      utf8 += static_cast<char>(0x80 | (character >> 6 & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | character >> 18);
      utf8 += static_cast<char>(0x80 | (character >> 12 & 0x3F));
      utf8 += static_cast<char>(0x80 | (character >> 6 & 0x3F));
    }
    utf8 += static_cast<char>(0x80 | (character & 0x3F));
    std::string out;
    const bool converted = UTF8ToPDFDocEncoding(utf8, out);
    if (code == "-") {
      EXPECT_FALSE(converted) << std::hex << character;
    } else {
      ++encodable;
      // An assertion, since out means nothing if the conversion was refused.
      ASSERT_TRUE(converted) << std::hex << character;
      EXPECT_EQ(out, std::string(1, static_cast<char>(std::stoi(code, nullptr, 16))))
          << std::hex << character;
    }
  }
  // 0x3000 - 0x80 lines for the range plus the three extra characters, so a script that stopped
  // early shows here.
  EXPECT_EQ(lines, 0x3000 - 0x80 + 3);
  // 94 of Latin-1 (A1 to FF but AD), 8 accents, 32 of 80 to A0.
  EXPECT_EQ(encodable, 134);
}

// Text strings in UTF-8 against pikepdf's pdfdoc codec and Python's UTF-16
// decoder, both replacing what has no character with U+FFFD.
TEST(PDFText, ToUtf8AsPythonDecodesIt) {
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  const std::string utf16(
      "\xFE\xFF\x00\x41\x00\xE9\x20\xAC\xD8\x3D\xDE\x00\xDC\x00\x00\x00\x04\x16\xDB\xFF", 20);
  const std::pair<std::string, std::string> cases[] = {{everyByte, "pdfdoc"},
                                                       {utf16.substr(2), "utf-16-be"}};
  for (const auto& [bytes, codec] : cases) {
    // The bytes reach Python as hex on the command line, because raw bytes such as zero or a quote
    // cannot be passed as an argument.
    std::string hex;
    for (const char c : bytes) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
      hex += pair;
    }
    const std::string expected = CommandOutput(
        "/usr/bin/python3 -c 'import sys, pikepdf; sys.stdout.buffer.write(bytes.fromhex(sys."
        "argv[1]).decode(sys.argv[2], errors=\"replace\").encode())' " +
        hex + " " + codec);
    // The byte string starts 00 01, not the UTF-16 mark, so the engine must take it as
    // PDFDocEncoding. The UTF-16 case must be recognised from its mark.
    EXPECT_EQ(PDFTextToUTF8(codec == "pdfdoc" ? bytes : utf16), expected) << codec;
  }
}

// Each row pairs a PDF date string with the XMP date for the same instant.
struct XmpDateCase {
  std::string name;
  std::string pdfDate;
  std::string xmpDate;  // "" when the text is no date
};

class XmpDateTest : public testing::TestWithParam<XmpDateCase> {};

TEST_P(XmpDateTest, SameInstantInXmpForm) {
  const XmpDateCase& c = GetParam();
  std::string xmp = "untouched";
  EXPECT_EQ(PDFDateToXmpDate(c.pdfDate, xmp), !c.xmpDate.empty());
  EXPECT_EQ(xmp, c.xmpDate.empty() ? "untouched" : c.xmpDate);
}

// The D: prefix is optional. Fields may stop after the year, the day, the hour or the minutes, and
// the XMP form stops at the same place, except that an hour alone gains :00. After Z any offset is
// dropped. An offset with hours only gains :00, and a missing closing apostrophe is accepted.
// These are refused: month 13, hour 24, an odd number of digits, trailing text, and an offset of
// 24 hours.
INSTANTIATE_TEST_SUITE_P(
    Dates, XmpDateTest,
    testing::Values(
        XmpDateCase{"Full", "D:20240203040506+01'00'", "2024-02-03T04:05:06+01:00"},
        XmpDateCase{"Utc", "D:20240203040506Z", "2024-02-03T04:05:06Z"},
        XmpDateCase{"UtcWithZeroOffset", "D:20240203040506Z00'00'", "2024-02-03T04:05:06Z"},
        XmpDateCase{"West", "D:20241231235959-05'30'", "2024-12-31T23:59:59-05:30"},
        XmpDateCase{"NoClosingQuote", "D:20240203040506+01'00", "2024-02-03T04:05:06+01:00"},
        XmpDateCase{"HoursOffsetOnly", "D:20240203040506+02", "2024-02-03T04:05:06+02:00"},
        XmpDateCase{"NoZone", "D:20240203040506", "2024-02-03T04:05:06"},
        XmpDateCase{"NoPrefix", "20240203040506Z", "2024-02-03T04:05:06Z"},
        XmpDateCase{"YearOnly", "D:2024", "2024"},
        XmpDateCase{"DayOnly", "D:20240203", "2024-02-03"},
        XmpDateCase{"HourOnly", "D:2024020304Z", "2024-02-03T04:00Z"},
        XmpDateCase{"Minutes", "D:202402030405+01'00'", "2024-02-03T04:05+01:00"},
        XmpDateCase{"Empty", "", ""}, XmpDateCase{"PrefixOnly", "D:", ""},
        XmpDateCase{"MonthThirteen", "D:20241303", ""},
        XmpDateCase{"HourTwentyFour", "D:20240203240000Z", ""},
        XmpDateCase{"OddDigits", "D:2024020", ""}, XmpDateCase{"Words", "yesterday", ""},
        XmpDateCase{"TrailingText", "D:20240203040506Z then", ""},
        XmpDateCase{"OffsetTooLarge", "D:20240203040506+24'00'", ""}),
    CaseName<XmpDateCase>);

}  // namespace
