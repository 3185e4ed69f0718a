// The crop rectangle of a page: the paper sizes in extended precision with
// half-to-even rounding, the ScanArea text, and the bank-statement margin.
#include <gtest/gtest.h>

#include <string>

#include "tool/kv_main.h"
#include "tool/kv_split.h"

namespace {

// Sets the two globals PageCropRect reads and starts every field of rect at -1, so a field it
// leaves unset shows up. It passes the bank-statement offset computed from the vertical resolution
// y, and the crop must succeed.
TRect Crop(int32_t pageSize, const std::string& area, uint16_t x, uint16_t y) {
  PageSizeCode = pageSize;
  ScanArea = area;
  TRect rect{-1, -1, -1, -1};
  EXPECT_TRUE(PageCropRect(x, y, StatementTopOffset(y), rect));
  return rect;
}

// Expected pixels at one resolution: the A4 and Letter page sizes, the bank-statement top margin,
// and the rectangle from the ScanArea text "0,0,210,297".
struct PaperRow {
  uint16_t dpi;
  int32_t a4Width, a4Height, letterWidth, letterHeight, bankTop, areaWidth, areaHeight;
};

void PrintTo(const PaperRow& r, std::ostream* os) { *os << r.dpi << " dpi"; }

class PaperTest : public testing::TestWithParam<PaperRow> {};

TEST_P(PaperTest, EveryTellingRowComesOutExactly) {
  const PaperRow& r = GetParam();
  // With an empty ScanArea, a page size crops from the origin to the paper's size: at 100 dpi A4
  // is 827 by 1169.
  const TRect a4 = Crop(psA4, "", r.dpi, r.dpi);
  EXPECT_EQ(a4.Left, 0);
  EXPECT_EQ(a4.Top, 0);
  EXPECT_EQ(a4.Right, r.a4Width);
  EXPECT_EQ(a4.Bottom, r.a4Height);

  // Letter gives whole pixels at every row, e.g. 850 by 1100 at 100 dpi.
  const TRect letter = Crop(psLetter, "", r.dpi, r.dpi);
  EXPECT_EQ(letter.Right, r.letterWidth);
  EXPECT_EQ(letter.Bottom, r.letterHeight);

  // The bank statement overrides ScanArea.
  const TRect bank = Crop(psBankStatement, "1,2,3,4", r.dpi, r.dpi);
  EXPECT_EQ(bank.Left, 0);
  // Only the top moves down by StatementTopOffset; the other three edges are those of the A4
  // rectangle.
  EXPECT_EQ(bank.Top, r.bankTop);
  EXPECT_EQ(bank.Right, r.a4Width);
  EXPECT_EQ(bank.Bottom, r.a4Height);
  EXPECT_EQ(StatementTopOffset(r.dpi), r.bankTop);

  // The area text replaces the page size, so A4 and Letter give the same rectangle. The
  // whole-millimetre area can differ from the A4 size by one pixel, e.g. 1240 against 1241 wide at
  // 150 dpi.
  for (int32_t size : {psA4, psLetter}) {
    const TRect area = Crop(size, "0,0,210,297", r.dpi, r.dpi);
    EXPECT_EQ(area.Left, 0);
    EXPECT_EQ(area.Top, 0);
    EXPECT_EQ(area.Right, r.areaWidth);
    EXPECT_EQ(area.Bottom, r.areaHeight);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PaperTest,
                         testing::Values(PaperRow{50, 414, 584, 425, 550, 20, 413, 585},
                                         PaperRow{75, 620, 877, 638, 825, 30, 620, 877},
                                         PaperRow{100, 827, 1169, 850, 1100, 39, 827, 1169},
                                         PaperRow{150, 1241, 1753, 1275, 1650, 59, 1240, 1754},
                                         PaperRow{200, 1654, 2338, 1700, 2200, 79, 1654, 2339},
                                         PaperRow{300, 2481, 3507, 2550, 3300, 118, 2480, 3508},
                                         PaperRow{600, 4962, 7014, 5100, 6600, 236, 4961, 7016}));

// rect holds the expected Left, Top, Right and Bottom in pixels at 200 dpi.
struct AreaRow {
  std::string area;
  TRect rect;
};

void PrintTo(const AreaRow& r, std::ostream* os) { *os << testing::PrintToString(r.area); }

class ScanAreaTest : public testing::TestWithParam<AreaRow> {};

TEST_P(ScanAreaTest, ItemsAreWholeMillimetresWithDefaults) {
  const AreaRow& r = GetParam();
  const TRect rect = Crop(psA4, r.area, 200, 200);
  EXPECT_EQ(rect.Left, r.rect.Left) << r.area;
  EXPECT_EQ(rect.Top, r.rect.Top) << r.area;
  EXPECT_EQ(rect.Right, r.rect.Right) << r.area;
  EXPECT_EQ(rect.Bottom, r.rect.Bottom) << r.area;
}

// Items are left, top, right and bottom in millimetres: at 200 dpi, 10 mm is 78.7 pixels, rounded
// to 79, and 280 mm is 2204.7, rounded to 2205. An item that is missing, empty or not a plain
// decimal integer keeps its default: 0 for left and top, 1654 and 2339 for right and bottom.
// Blanks around items are ignored, and items after the fourth are dropped.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScanAreaTest,
    testing::Values(AreaRow{"10,20,200,280", {79, 157, 1575, 2205}},
                    AreaRow{"10.5,20,200,280", {0, 157, 1575, 2205}},  // not a whole number
                    AreaRow{" 10 , 20 ,\t200 , 280 ", {79, 157, 1575, 2205}},
                    AreaRow{"10,20", {79, 157, 1654, 2339}},              // missing items
                    AreaRow{"10,,x,280", {79, 0, 1654, 2205}},            // empty and not numbers
                    AreaRow{"10,20,200,280,5,6", {79, 157, 1575, 2205}},  // extra items
                    AreaRow{"-10,0,0x10,297", {-79, 0, 1654, 2339}},      // hex is not decimal
                    // The product wraps in 32 bits instead of overflowing.
                    AreaRow{"2147483647,0,210,297", {-8, 0, 1654, 2339}}));

// Without a page size the ScanArea text alone gives no crop.
TEST(CropTest, ScanAreaWithoutPageSizeMeansNoCrop) {
  PageSizeCode = psNone;
  ScanArea = "10,20,200,280";
  TRect rect;
  EXPECT_FALSE(PageCropRect(200, 200, 79, rect));
}

// A zero in either resolution refuses the crop, whatever offset is passed.
TEST(CropTest, AZeroResolutionMeansNoCrop) {
  PageSizeCode = psA4;
  ScanArea = "";
  TRect rect;
  EXPECT_FALSE(PageCropRect(0, 200, 79, rect));
  EXPECT_FALSE(PageCropRect(200, 0, 0, rect));
}

// The resolution is 300 dpi across and 150 down. A4 is then 2481 wide, as in the 300 dpi row, and
// 1753 tall, as in the 150 dpi row. For the area, left 10 mm at 300 dpi and top 20 mm at 150 dpi
// both round to 118, and bottom 280 mm at 150 dpi is 1653.54, which gives 1654.
TEST(CropTest, WidthsUseXAndHeightsUseY) {
  const TRect rect = Crop(psA4, "", 300, 150);
  EXPECT_EQ(rect.Right, 2481);
  EXPECT_EQ(rect.Bottom, 1753);
  const TRect area = Crop(psLetter, "10,20,200,280", 300, 150);
  EXPECT_EQ(area.Left, 118);
  EXPECT_EQ(area.Top, 118);
  EXPECT_EQ(area.Right, 2362);
  EXPECT_EQ(area.Bottom, 1654);
}

// The offset is rounded to whole pixels: 1 dpi gives 0, 2 gives 1, and the highest 16-bit
// resolution, 65535, gives 25801.
TEST(StatementTopOffsetTest, EdgesOfTheSixteenBitRange) {
  EXPECT_EQ(StatementTopOffset(uint16_t{0}), 0);
  EXPECT_EQ(StatementTopOffset(uint16_t{1}), 0);
  EXPECT_EQ(StatementTopOffset(uint16_t{2}), 1);
  EXPECT_EQ(StatementTopOffset(uint16_t{65535}), 25801);
}

struct TokenRow {
  std::string source;
  char delimiter;
  std::string token;
  std::string rest;
};

void PrintTo(const TokenRow& r, std::ostream* os) {
  *os << testing::PrintToString(r.source) << " at " << testing::PrintToString(r.delimiter);
}

class FetchTokenTest : public testing::TestWithParam<TokenRow> {};

// FetchToken returns the text before the first delimiter and leaves in source what follows it.
// Without a delimiter the whole text is taken and source becomes empty.
TEST_P(FetchTokenTest, TakesTheTextBeforeTheFirstDelimiter) {
  const TokenRow& r = GetParam();
  std::string source = r.source;
  EXPECT_EQ(FetchToken(source, r.delimiter), r.token);
  EXPECT_EQ(source, r.rest);
}

// Only the given delimiter splits the text (';' leaves the comma in the rest), and an embedded NUL
// character stays part of the token.
INSTANTIATE_TEST_SUITE_P(
    Rows, FetchTokenTest,
    testing::Values(TokenRow{"a,b,c", ',', "a", "b,c"}, TokenRow{"abc", ',', "abc", ""},
                    TokenRow{"", ',', "", ""}, TokenRow{",b", ',', "", "b"},
                    TokenRow{"a,", ',', "a", ""}, TokenRow{"a;b,c", ';', "a", "b,c"},
                    TokenRow{std::string("a\0b,c", 5), ',', std::string("a\0b", 3), "c"}));

}  // namespace
