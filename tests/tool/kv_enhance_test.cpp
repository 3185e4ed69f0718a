// The darkening pass before black-and-white output, pixel by pixel.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/imaging/page_pattern.h"
#include "tool/kv_main.h"

namespace {

// Packs 8-bit channels as 0xRRGGBB, with red in bits 16 to 23. Values above 255 would spill into
// the next channel.
constexpr uint32_t Rgb(uint32_t red, uint32_t green, uint32_t blue) {
  return red << 16 | green << 8 | blue;
}

struct EnhanceRow {
  uint32_t colour;
  uint32_t expected;
};

void PrintTo(const EnhanceRow& r, std::ostream* os) { *os << std::hex << r.colour; }

class EnhanceTest : public testing::TestWithParam<EnhanceRow> {};

// A dark colour has each channel divided by five and rounded to the nearest whole number: 153
// gives 31, 152 gives 30 and 203 gives 41.
TEST_P(EnhanceTest, DarkPixelsBecomeAFifth) {
  EXPECT_EQ(EnhancedColour(GetParam().colour), GetParam().expected);
}

// The rows sit on both sides of the limit. 153+153+152=458 and 255+203+0=458 are darkened, while a
// sum of 459 is left as it is. Black stays black, and (2,3,7) becomes (0,1,1).
INSTANTIATE_TEST_SUITE_P(Rows, EnhanceTest,
                         testing::Values(EnhanceRow{Rgb(153, 153, 152), Rgb(31, 31, 30)},
                                         EnhanceRow{Rgb(153, 153, 153), Rgb(153, 153, 153)},
                                         EnhanceRow{Rgb(0, 0, 0), Rgb(0, 0, 0)},
                                         EnhanceRow{Rgb(255, 203, 0), Rgb(51, 41, 0)},
                                         EnhanceRow{Rgb(255, 204, 0), Rgb(255, 204, 0)},
                                         EnhanceRow{Rgb(2, 3, 7), Rgb(0, 1, 1)},
                                         EnhanceRow{Rgb(255, 255, 255), Rgb(255, 255, 255)}));

// Checks the 458 limit over every red, every green and every third blue, about 5.6 million
// colours, stopping at the first mismatch.
TEST(EnhanceTest, ExactlyTheSumsUpTo458AreDarkened) {
  for (uint32_t red = 0; red < 256; ++red) {
    for (uint32_t green = 0; green < 256; ++green) {
      for (uint32_t blue = 0; blue < 256; blue += 3) {
        const uint32_t colour = Rgb(red, green, blue);
        const bool darkened = EnhancedColour(colour) != colour;
        // Black counts as darkened but comes out unchanged, since a fifth of zero is zero, so it
        // cannot show the answer and is skipped.
        const bool unchangedAnyway = (red | green | blue) == 0;
        if (!unchangedAnyway) {
          ASSERT_EQ(darkened, red + green + blue <= 458) << std::hex << colour;
        }
      }
    }
  }
}

// On a true-colour page of pixels just too bright to darken, the one pixel
// whose sum is 458 is darkened wherever it lies in the row, and nothing else.
TEST(EnhancePage, AOnePointDarkerPixelAmongBrightOnesIsDarkened) {
  const uint32_t bright = Rgb(153, 153, 153);
  const uint32_t dark = Rgb(153, 152, 153);
  // For each width the dark pixel is tried at every position, the last one included. Row 0 stays
  // all bright, so a change that spills across rows is caught.
  for (int32_t width : {1, 15, 16, 17, 33, 50}) {
    for (int32_t at = 0; at < width; ++at) {
      TDibGraphic page;
      page.NewImage(width, 2, cfTrueColor, nullptr, 300, 300);
      for (int32_t x = 0; x < width; ++x) {
        page.SetPixelColor(x, 0, bright);
        page.SetPixelColor(x, 1, x == at ? dark : bright);
      }
      EnhanceForMono(page);
      for (int32_t x = 0; x < width; ++x) {
        ASSERT_EQ(page.GetPixelColor(x, 0), bright) << width << " " << x;
        // (153,152,153) sums to 458 and becomes (31,30,31).
        ASSERT_EQ(page.GetPixelColor(x, 1), x == at ? Rgb(31, 30, 31) : bright)
            << width << " " << at << " " << x;
      }
    }
  }
}

// A default TDibGraphic holds no image, and the pass must leave it that way.
TEST(EnhancePage, AnEmptyImageStaysEmpty) {
  TDibGraphic page;
  EnhanceForMono(page);
  EXPECT_TRUE(page.IsEmpty());
}

// The darkening of whole pages in every colour format, pinned as digests of
// the pixel buffers taken from the pixel-by-pixel pass (every pixel read and
// written back through the image's colour accessors).
struct EnhancePageRow {
  TColorFormat format;
  page_pattern::TColourAt colourAt;
  int32_t width;
  int32_t height;
  bool noisePalette;
  const char* digest;
};

void PrintTo(const EnhancePageRow& r, std::ostream* os) {
  *os << "format " << int{r.format} << " " << r.width << "x" << r.height
      << (r.noisePalette ? " noise palette" : "");
}

class EnhancePageTest : public testing::TestWithParam<EnhancePageRow> {};

TEST_P(EnhancePageTest, GivesTheReferenceBytes) {
  const EnhancePageRow& r = GetParam();
  // The palette has as many entries as the format has colours: 2 for black-and-white, 16 for the
  // 16-grey and 16-colour formats, and 256 for the rest. It is built for every row but passed only
  // where noisePalette is set.
  const uint16_t entries = r.format == cfBlackWhite                          ? 2
                           : r.format == cf16Grays || r.format == cf16Colors ? 16
                                                                             : 256;
  const LOGPALETTE palette = page_pattern::NoisePalette(entries, 5);
  TDibGraphic page;
  page_pattern::FillImage(page, r.width, r.height, r.format, r.colourAt, 3,
                          r.noisePalette ? &palette : nullptr);
  EnhanceForMono(page);
  // The digest covers the whole pixel buffer after the pass, so any change in how a format's
  // pixels are darkened alters it.
  EXPECT_EQ(page_pattern::ImageDigest(page), r.digest);
}

INSTANTIATE_TEST_SUITE_P(
    Reference, EnhancePageTest,
    testing::Values(
        EnhancePageRow{cfTrueColor, page_pattern::PageColour, 621, 420, false, "92e3fb593519e70c"},
        EnhancePageRow{cfTrueColor, page_pattern::NoiseColour, 331, 97, false, "0730ad66ebedd5aa"},
        EnhancePageRow{cfTrueColor, page_pattern::NoiseColour, 1, 5, false, "b7d55dc7edfa83f9"},
        EnhancePageRow{cfBlackWhite, page_pattern::PageColour, 621, 420, false, "9e0277ccdfaf9445"},
        EnhancePageRow{cfBlackWhite, page_pattern::NoiseColour, 17, 13, true, "3ff6f7877a55a5fb"},
        EnhancePageRow{cf16Grays, page_pattern::PageColour, 203, 61, false, "93274cb454c56cc8"},
        EnhancePageRow{cf256Grays, page_pattern::PageColour, 203, 61, false, "17dea02109aa8ac0"},
        EnhancePageRow{cf16Colors, page_pattern::PageColour, 621, 420, false, "f0dd2c385f65a0bc"},
        EnhancePageRow{cf16Colors, page_pattern::NoiseColour, 17, 13, true, "52a696ba6623b58c"},
        EnhancePageRow{cf256Colors, page_pattern::PageColour, 621, 420, false, "3871259c83122a42"},
        EnhancePageRow{cf256Colors, page_pattern::NoiseColour, 331, 97, true, "3f20ca967ebd1e37"}));

}  // namespace
