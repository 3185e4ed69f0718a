// Error diffusion pinned pixel for pixel: every target format, true-colour,
// grey and palette sources, widths at which the first and last column matter,
// and a document-like page large enough for the nearest-colour cache to be
// full of collisions. The digests were taken from the straightforward
// per-pixel diffusion (every pixel written and read back through the image's
// accessors), so that a faster path must give the very same bytes.
#include <gtest/gtest.h>

#include <string>

#include "imaging/EnTransf.h"
#include "tests/imaging/page_pattern.h"

namespace {

using page_pattern::TColourAt;

enum class TPaletteKind { Default, Noise };

struct TSourceKind {
  const char* Name;
  TColorFormat Format;
  TColourAt ColourAt;
  TPaletteKind Palette;
};

const TSourceKind TrueColourPage{"TrueColourPage", cfTrueColor, page_pattern::PageColour,
                                 TPaletteKind::Default};
const TSourceKind TrueColourNoise{"TrueColourNoise", cfTrueColor, page_pattern::NoiseColour,
                                  TPaletteKind::Default};
const TSourceKind BlackWhitePage{"BlackWhitePage", cfBlackWhite, page_pattern::PageColour,
                                 TPaletteKind::Default};
const TSourceKind Grey16Page{"Grey16Page", cf16Grays, page_pattern::PageColour,
                             TPaletteKind::Default};
const TSourceKind Grey256Page{"Grey256Page", cf256Grays, page_pattern::PageColour,
                              TPaletteKind::Default};
const TSourceKind Colour16Page{"Colour16Page", cf16Colors, page_pattern::PageColour,
                               TPaletteKind::Default};
const TSourceKind Colour256Noise{"Colour256Noise", cf256Colors, page_pattern::NoiseColour,
                                 TPaletteKind::Noise};

struct TPinnedCase {
  const TSourceKind* Source;
  int32_t Width;
  int32_t Height;
  TColorFormat Target;
  TPaletteKind TargetPalette;  // for the 16- and 256-colour targets
  const char* Digest;
};

void PrintTo(const TPinnedCase& c, std::ostream* os) {
  *os << c.Source->Name << " " << c.Width << "x" << c.Height << " to " << int{c.Target}
      << (c.TargetPalette == TPaletteKind::Noise ? " noise palette" : "");
}

// A noise palette of the size of a palette format.
LOGPALETTE NoisePaletteOf(TColorFormat format) {
  const uint16_t entries = format == cf16Colors || format == cf16Grays ? 16 : 256;
  return page_pattern::NoisePalette(entries, format);
}

class PinnedDiffusionTest : public testing::TestWithParam<TPinnedCase> {};

TEST_P(PinnedDiffusionTest, GivesTheReferenceBytes) {
  const TPinnedCase& c = GetParam();
  TDibGraphic source;
  const LOGPALETTE sourcePalette = NoisePaletteOf(c.Source->Format);
  page_pattern::FillImage(source, c.Width, c.Height, c.Source->Format, c.Source->ColourAt, 11,
                          c.Source->Palette == TPaletteKind::Noise ? &sourcePalette : nullptr);
  const std::string sourceDigest = page_pattern::ImageDigest(source);

  TImageFormatTransform transform;
  transform.TargetFormat = c.Target;
  transform.OptimizePalette = false;
  if (c.TargetPalette == TPaletteKind::Noise) {
    transform.Palette = NoisePaletteOf(c.Target);
  }
  TDibGraphic dest;
  transform.ApplyOnDest(source, dest);

  EXPECT_EQ(page_pattern::ImageDigest(dest), c.Digest);
  EXPECT_EQ(page_pattern::ImageDigest(source), sourceDigest) << "the source was changed";
}

constexpr TPaletteKind Def = TPaletteKind::Default;
constexpr TPaletteKind Noise = TPaletteKind::Noise;

INSTANTIATE_TEST_SUITE_P(
    Reference, PinnedDiffusionTest,
    testing::Values(
        // Narrow images: no error spread (widths 1 and 2), one column spreading (3).
        TPinnedCase{&TrueColourNoise, 1, 9, cfBlackWhite, Def, "6d48d8041b3f70be"},
        TPinnedCase{&TrueColourNoise, 2, 9, cfBlackWhite, Def, "39f61b6713480bbe"},
        TPinnedCase{&TrueColourNoise, 3, 9, cfBlackWhite, Def, "3b29c657da57eefe"},
        TPinnedCase{&TrueColourNoise, 1, 9, cf256Grays, Def, "8b9396920d5cb31b"},
        TPinnedCase{&TrueColourNoise, 2, 9, cf16Grays, Def, "4d2df37d70bd0610"},
        TPinnedCase{&TrueColourNoise, 3, 9, cf256Grays, Def, "4c0cc3de89022833"},
        TPinnedCase{&TrueColourNoise, 3, 9, cf16Colors, Def, "9488a98ac9d43479"},
        TPinnedCase{&TrueColourNoise, 3, 9, cf256Colors, Noise, "9010619c41785941"},
        // Odd widths that end inside a byte of every packed format.
        TPinnedCase{&TrueColourNoise, 17, 13, cfBlackWhite, Def, "f5826853542e2d2c"},
        TPinnedCase{&TrueColourNoise, 17, 13, cf16Grays, Def, "84c6822ca70122c7"},
        TPinnedCase{&TrueColourNoise, 17, 13, cf256Grays, Def, "05f5149b1d3f92d3"},
        TPinnedCase{&TrueColourNoise, 17, 13, cf16Colors, Def, "c5ef822e5a88756c"},
        TPinnedCase{&TrueColourNoise, 17, 13, cf16Colors, Noise, "ab5cc24149f5b702"},
        TPinnedCase{&TrueColourNoise, 17, 13, cf256Colors, Def, "95fb5d1e843c43ab"},
        TPinnedCase{&TrueColourNoise, 17, 13, cf256Colors, Noise, "bf101cc7809318d3"},
        // A strip of a 300 dpi page: paper grain, ramps, patches, text, photo.
        TPinnedCase{&TrueColourPage, 621, 420, cfBlackWhite, Def, "061698ba8ba83ff2"},
        TPinnedCase{&TrueColourPage, 621, 420, cf16Grays, Def, "f91257b355e8373c"},
        TPinnedCase{&TrueColourPage, 621, 420, cf256Grays, Def, "e1bab643dc5bb471"},
        TPinnedCase{&TrueColourPage, 621, 420, cf16Colors, Def, "e5a91179556ea726"},
        TPinnedCase{&TrueColourPage, 621, 420, cf16Colors, Noise, "66b9e08d43cc47b7"},
        TPinnedCase{&TrueColourPage, 621, 420, cf256Colors, Def, "18c7aac34aeb8d07"},
        TPinnedCase{&TrueColourPage, 621, 420, cf256Colors, Noise, "554ccc727e13a914"},
        TPinnedCase{&TrueColourNoise, 331, 97, cfBlackWhite, Def, "6f62ea09f2da4104"},
        // Grey and palette sources: their colours come from their palettes.
        TPinnedCase{&BlackWhitePage, 621, 420, cfBlackWhite, Def, "89aa2e27b6067202"},
        TPinnedCase{&BlackWhitePage, 203, 61, cf256Grays, Def, "d8051daa8cb59af6"},
        TPinnedCase{&Grey16Page, 621, 420, cfBlackWhite, Def, "d38e23e22cdd3d72"},
        TPinnedCase{&Grey256Page, 621, 420, cfBlackWhite, Def, "d323df5c3928ad8d"},
        TPinnedCase{&Grey256Page, 203, 61, cf16Grays, Def, "f7afaf5483c6277a"},
        TPinnedCase{&Colour16Page, 621, 420, cfBlackWhite, Def, "17762cd65656cc01"},
        TPinnedCase{&Colour16Page, 203, 61, cf256Grays, Def, "a909477696afe1db"},
        TPinnedCase{&Colour256Noise, 331, 97, cfBlackWhite, Def, "e8606e8f276a9086"},
        TPinnedCase{&Colour256Noise, 331, 97, cf16Colors, Noise, "a8200af14a2cf567"},
        TPinnedCase{&Colour256Noise, 331, 97, cf256Colors, Noise, "03e887357f1be7d4"}));

// A destination whose new images take the format's default palette in
// reverse order, as a writer class with palette defaults of its own might.
class TReversedPaletteImage : public TDibGraphic {
 public:
  void NewImage(int32_t width, int32_t height, TColorFormat colorFormat, const LOGPALETTE* palette,
                uint16_t xDpi, uint16_t yDpi) override {
    LOGPALETTE reversed = DefaultPalette(colorFormat);
    const uint16_t count = reversed.palNumEntries;
    for (uint16_t i = 0; i < count; ++i) {
      reversed.palPalEntry[i] = DefaultPalette(colorFormat).palPalEntry[count - 1 - i];
    }
    (void)palette;
    TDibGraphic::NewImage(width, height, colorFormat, &reversed, xDpi, yDpi);
  }
};

// The same diffusion into a palette in reverse order stores the same colours
// (the grey palettes have no ties), so every index is mirrored.
TEST(Diffusion, APaletteInReverseOrderStoresTheSameColours) {
  for (const TColorFormat target : {cfBlackWhite, cf16Grays, cf256Grays}) {
    TDibGraphic source;
    page_pattern::FillImage(source, 203, 61, cfTrueColor, page_pattern::PageColour, 4);
    TImageFormatTransform transform;
    transform.TargetFormat = target;
    TDibGraphic plain;
    transform.ApplyOnDest(source, plain);
    TReversedPaletteImage reversed;
    transform.ApplyOnDest(source, reversed);
    const uint32_t last = DefaultPalette(target).palNumEntries - 1u;
    for (int32_t y = 0; y < source.GetHeight(); ++y) {
      for (int32_t x = 0; x < source.GetWidth(); ++x) {
        ASSERT_EQ(reversed.GetPixelIndex(x, y), last - plain.GetPixelIndex(x, y))
            << int{target} << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
