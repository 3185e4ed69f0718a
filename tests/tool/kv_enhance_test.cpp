// The darkening pass before black-and-white output, pixel by pixel.
#include <gtest/gtest.h>

#include <cstdint>

#include "tool/kv_main.h"

namespace {

constexpr uint32_t Rgb(uint32_t red, uint32_t green, uint32_t blue) {
  return red << 16 | green << 8 | blue;
}

struct EnhanceRow {
  uint32_t colour;
  uint32_t expected;
};

void PrintTo(const EnhanceRow& r, std::ostream* os) { *os << std::hex << r.colour; }

class EnhanceTest : public testing::TestWithParam<EnhanceRow> {};

TEST_P(EnhanceTest, DarkPixelsBecomeAFifth) {
  EXPECT_EQ(EnhancedColour(GetParam().colour), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, EnhanceTest,
                         testing::Values(EnhanceRow{Rgb(153, 153, 152), Rgb(31, 31, 30)},
                                         EnhanceRow{Rgb(153, 153, 153), Rgb(153, 153, 153)},
                                         EnhanceRow{Rgb(0, 0, 0), Rgb(0, 0, 0)},
                                         EnhanceRow{Rgb(255, 203, 0), Rgb(51, 41, 0)},
                                         EnhanceRow{Rgb(255, 204, 0), Rgb(255, 204, 0)},
                                         EnhanceRow{Rgb(2, 3, 7), Rgb(0, 1, 1)},
                                         EnhanceRow{Rgb(255, 255, 255), Rgb(255, 255, 255)}));

TEST(EnhanceTest, ExactlyTheSumsUpTo458AreDarkened) {
  for (uint32_t red = 0; red < 256; ++red) {
    for (uint32_t green = 0; green < 256; ++green) {
      for (uint32_t blue = 0; blue < 256; blue += 3) {
        const uint32_t colour = Rgb(red, green, blue);
        const bool darkened = EnhancedColour(colour) != colour;
        const bool unchangedAnyway = (red | green | blue) == 0;
        if (!unchangedAnyway) {
          ASSERT_EQ(darkened, red + green + blue <= 458) << std::hex << colour;
        }
      }
    }
  }
}

}  // namespace
