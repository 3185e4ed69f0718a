// The transforms: error diffusion with its exact values, the copy paths, the
// palettes of the colour targets, progress, resolution, and the crop.
#include "imaging/EnTransf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Packs red into bits 16 to 23, green into 8 to 15 and blue into 0 to 7, so Rgb(255, 0, 0) is
// 0xFF0000; channels above 255 would spill into the next channel.
uint32_t Rgb(uint32_t red, uint32_t green, uint32_t blue) { return red << 16 | green << 8 | blue; }
uint32_t Grey(uint32_t value) { return Rgb(value, value, value); }

using TRows = std::vector<std::vector<uint32_t>>;

// A true-colour image of the given colours, rows top-down.
void Fill(TDibGraphic& image, const TRows& rows, uint16_t dpi = 200) {
  // The width is taken from the first row, so every row must be as long as it; the height is the
  // number of rows.
  image.NewImage(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()),
                 cfTrueColor, nullptr, dpi, dpi);
  for (size_t y = 0; y < rows.size(); ++y) {
    for (size_t x = 0; x < rows[y].size(); ++x) {
      image.SetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), rows[y][x]);
    }
  }
}

// Reads back the palette index of every pixel, one vector per row top-down, so the result compares
// directly with a TRows of expected indices.
TRows Indices(const TDibGraphic& image) {
  TRows rows(static_cast<size_t>(image.GetHeight()));
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    for (int32_t x = 0; x < image.GetWidth(); ++x) rows[y].push_back(image.GetPixelIndex(x, y));
  }
  return rows;
}

// Source holds colours built with Rgb and Grey; Expected holds indices into the target format's
// palette, one row per source row.
struct TDiffusionCase {
  const char* Name;
  TColorFormat Target;
  TRows Source;
  TRows Expected;  // palette indices
};

class ErrorDiffusionTest : public testing::TestWithParam<TDiffusionCase> {};

// Only the target format is set, so dithering and the palette choice keep the transform's
// defaults; the indices pin the default behaviour.
TEST_P(ErrorDiffusionTest, GivesTheExactIndices) {
  const TDiffusionCase& c = GetParam();
  TDibGraphic source;
  Fill(source, c.Source);
  TImageFormatTransform transform;
  transform.TargetFormat = c.Target;
  TDibGraphic dest;
  transform.ApplyOnDest(source, dest);
  EXPECT_EQ(dest.ColorFormat(), c.Target);
  EXPECT_EQ(Indices(dest), c.Expected);
}

// The last argument names each generated test after its case, so every Name must be unique and be
// a valid test name.
INSTANTIATE_TEST_SUITE_P(
    Examples, ErrorDiffusionTest,
    testing::Values(
        // Pixel 1 is black with error 100; column 2 gets 100 + 43 and is white.
        TDiffusionCase{
            "GreyHundred", cfBlackWhite, {{Grey(100), Grey(100), Grey(100)}}, {{0, 0, 1}}},
        // Pixel 1 is white with error -55: the next-row entries clamp at 0, so
        // the second row starts from its own 128 (white), not from 118.
        TDiffusionCase{"NegativeErrorIsLostBelow",
                       cfBlackWhite,
                       {{Grey(200), Grey(200), Grey(200)}, {Grey(128), Grey(128), Grey(128)}},
                       {{1, 1, 1}, {1, 1, 0}}},
        // Two columns: nobody spreads an error.
        TDiffusionCase{"TwoWide",
                       cfBlackWhite,
                       {{Grey(120), Grey(120)}, {Grey(130), Grey(130)}},
                       {{0, 0}, {1, 1}}},
        // Column 0 is black with error 120, which it keeps: column 1 stays
        // black at 100 and passes its own 100 on, making column 2 white.
        TDiffusionCase{"FirstColumnKeepsItsError",
                       cfBlackWhite,
                       {{Grey(120), Grey(100), Grey(100)}},
                       {{0, 0, 1}}},
        // The last column's error of 120 would lift column 1 below to white.
        TDiffusionCase{"LastColumnKeepsItsError",
                       cfBlackWhite,
                       {{Grey(0), Grey(0), Grey(120)}, {Grey(0), Grey(110), Grey(0)}},
                       {{0, 0, 0}, {0, 0, 0}}},
        TDiffusionCase{
            "OneWide", cfBlackWhite, {{Grey(120)}, {Grey(130)}, {Grey(127)}}, {{0}, {1}, {0}}},
        // Pure red is grey 85; its errors 170, -85, -85 reach the row below as
        // red 31, 53 and 10 (green and blue clamp at 0).
        TDiffusionCase{"PureRedToGreys",
                       cf256Grays,
                       {{Rgb(255, 0, 0), Rgb(255, 0, 0), Rgb(255, 0, 0)}, {0, 0, 0}},
                       {{85, 85, 85}, {10, 18, 8}}},
        // Errors carried to the right within one row, green and blue clamped.
        TDiffusionCase{"DarkRedRow",
                       cf256Grays,
                       {{Rgb(90, 0, 0), Rgb(90, 0, 0), Rgb(90, 0, 0), Rgb(90, 0, 0)}},
                       {{30, 30, 39, 41}}},
        // Sixteen greys: grey 40 is index 2 (34), error 6 adds 2 to column 2.
        TDiffusionCase{"SixteenGreys", cf16Grays, {{Grey(40), Grey(40), Grey(40)}}, {{2, 2, 2}}}),
    [](const testing::TestParamInfo<TDiffusionCase>& param) {
      return std::string(param.param.Name);
    });

// The source has 101 rows, and every expected list is a full run of percentages. Optimising the
// palette with dithering puts the per-row reports in 50 to 100 after an initial 0. Without
// optimising, they span 0 to 100. No dithering, or a true-colour target, gives only 0 and 100.
TEST(FormatTransform, ReportsTheRowsAsTheSecondHalfWithOptimizePalette) {
  TDibGraphic source;
  source.NewImage(3, 101, cfTrueColor, nullptr, 0, 0);
  struct TCase {
    bool OptimizePalette;
    bool Dithering;
    TColorFormat Target;
    std::vector<int> Expected;
  };
  // Zero, then 50 through 100: 52 reports in order, with no repeats allowed.
  std::vector<int> secondHalf = {0};
  for (int p = 50; p <= 100; ++p) secondHalf.push_back(p);
  std::vector<int> wholeRange;
  for (int p = 0; p <= 100; ++p) wholeRange.push_back(p);
  // The 256-grey case expects the same split as black and white, so the split is pinned for a grey
  // target as well.
  const TCase cases[] = {{true, true, cfBlackWhite, secondHalf},
                         {false, true, cfBlackWhite, wholeRange},
                         {true, true, cf256Grays, secondHalf},
                         {true, false, cfBlackWhite, {0, 100}},
                         {true, true, cfTrueColor, {0, 100}}};
  for (const TCase& c : cases) {
    TImageFormatTransform transform;
    transform.OptimizePalette = c.OptimizePalette;
    transform.Dithering = c.Dithering;
    transform.TargetFormat = c.Target;
    std::vector<int> reported;
    // The handler also checks that the transform passes itself as the sender; reported is captured
    // by reference and rebuilt for each case.
    transform.OnProgress = [&](TObject* sender, int percent) {
      EXPECT_EQ(sender, &transform);
      reported.push_back(percent);
    };
    TDibGraphic dest;
    transform.ApplyOnDest(source, dest);
    EXPECT_EQ(reported, c.Expected) << c.OptimizePalette << c.Dithering << int{c.Target};
  }
}

// In place, a page already in the target format is left alone: the same buffer address and no
// progress report at all.
TEST(FormatTransform, ApplyOnAnImageInTheTargetFormatChangesNothing) {
  TDibGraphic image;
  image.NewImage(4, 4, cfBlackWhite, nullptr, 0, 0);
  image.SetPixelIndex(1, 1, 1);
  // The buffer address is kept to prove that Apply did not replace the pixel buffer.
  uint8_t* bits = image.GetBits();
  TImageFormatTransform transform;
  transform.TargetFormat = cfBlackWhite;
  int reports = 0;
  transform.OnProgress = [&](TObject*, int) { ++reports; };
  transform.Apply(image);
  EXPECT_EQ(image.GetBits(), bits);
  EXPECT_EQ(reports, 0);
  // ApplyOnDest converts anyway, here a copy.
  TDibGraphic copy;
  // Unlike Apply, ApplyOnDest still writes a new image, and its indices must match the source's.
  transform.ApplyOnDest(image, copy);
  EXPECT_EQ(Indices(copy), Indices(image));
}

// No target format is set, so the default target is pinned as true colour; the palette colours
// must come out unchanged, and so must the resolution.
TEST(FormatTransform, TrueColourTargetExpandsThePaletteColours) {
  TDibGraphic source;
  source.NewImage(3, 2, cf16Colors, nullptr, 150, 150);
  // Only row 1 gets indices 5, 6 and 7; row 0 keeps whatever NewImage gave it, which is fine
  // because pixels are compared by colour.
  for (int32_t x = 0; x < 3; ++x) source.SetPixelIndex(x, 1, static_cast<uint8_t>(x + 5));
  TImageFormatTransform transform;
  TDibGraphic dest;
  transform.ApplyOnDest(source, dest);
  EXPECT_EQ(dest.ColorFormat(), cfTrueColor);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(dest.GetPixelColor(x, y), source.GetPixelColor(x, y));
  }
  EXPECT_EQ(dest.GetXDpi(), 150);
}

// With dithering off, no error is carried between pixels, so each result depends only on its own
// colour and the palette.
TEST(FormatTransform, WithoutDitheringEachPixelTakesItsNearestEntry) {
  TDibGraphic source;
  Fill(source, {{Rgb(160, 10, 10), Rgb(0, 160, 150), Grey(127), Grey(128)}});
  TImageFormatTransform transform;
  transform.TargetFormat = cf16Colors;
  transform.OptimizePalette = false;
  transform.Dithering = false;
  TDibGraphic dest;
  transform.ApplyOnDest(source, dest);
  // The expected indices are those of the format's default palette; OptimizePalette is off, so
  // that palette is used as it is.
  EXPECT_EQ(Indices(dest), (TRows{{4, 3, 8, 7}}));
  // The empty palette was filled with the default one and kept.
  EXPECT_EQ(transform.Palette.palNumEntries, 16);
  EXPECT_EQ(transform.Palette.palPalEntry[9].peBlue, 255);
  // The same transform and destination are reused, so ApplyOnDest must replace an image that
  // already holds a 16-colour result.
  transform.TargetFormat = cfBlackWhite;
  transform.ApplyOnDest(source, dest);
  // Grey 127 is 127 from black and 128 from white, so it is index 0; grey 128 is 127 from white,
  // so it is index 1. The nearest entry decides and no tie occurs.
  EXPECT_EQ(Indices(dest), (TRows{{0, 0, 0, 1}}));
}

// A two-entry palette on a 256-colour target is kept at two entries rather than padded: entry 0 is
// white and entry 1 black.
TEST(FormatTransform, AGivenPaletteIsUsedWhenNotOptimising) {
  TDibGraphic source;
  Fill(source, {{Grey(10), Grey(250), Grey(120)}});
  TImageFormatTransform transform;
  transform.TargetFormat = cf256Colors;
  transform.OptimizePalette = false;
  transform.Dithering = false;
  transform.Palette.palVersion = 0x300;
  transform.Palette.palNumEntries = 2;
  transform.Palette.palPalEntry[0] = {255, 255, 255, 0};
  transform.Palette.palPalEntry[1] = {0, 0, 0, 0};
  TDibGraphic dest;
  transform.ApplyOnDest(source, dest);
  EXPECT_EQ(dest.GetLogPalette()->palNumEntries, 2);
  // Grey 10 is nearest black (1), grey 250 nearest white (0), and grey 120 is 120 from black and
  // 135 from white, so also index 1.
  EXPECT_EQ(Indices(dest), (TRows{{1, 0, 1}}));
}

// OptimizePalette is left at its default, and the palette that the transform builds is written
// back into its Palette field and given to the destination.
TEST(FormatTransform, OptimizedPalettesComeFromTheSourceColours) {
  const TRows rows = {{Rgb(200, 30, 40), Rgb(10, 220, 30), Rgb(20, 40, 230)},
                      {Rgb(250, 250, 10), Rgb(128, 128, 128), Rgb(200, 30, 40)}};
  for (const TColorFormat target : {cf16Colors, cf256Colors}) {
    TDibGraphic source;
    Fill(source, rows);
    TImageFormatTransform transform;
    transform.TargetFormat = target;
    transform.Dithering = false;
    std::vector<int> reported;
    transform.OnProgress = [&](TObject*, int percent) { reported.push_back(percent); };
    TDibGraphic dest;
    transform.ApplyOnDest(source, dest);
    EXPECT_EQ(transform.Palette.palNumEntries, target == cf16Colors ? 16 : 256);
    EXPECT_EQ(dest.GetLogPalette()->palNumEntries, transform.Palette.palNumEntries);
    // Every colour is held to within the histogram's 8-value bins.
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t x = 0; x < 3; ++x) {
        const uint32_t want = source.GetPixelColor(x, y);
        const uint32_t got = dest.GetPixelColor(x, y);
        // Shifts 0, 8 and 16 select blue, green and red in turn; each channel may differ from the
        // source by up to 4.
        for (int shift = 0; shift <= 16; shift += 8) {
          EXPECT_NEAR(static_cast<int>(got >> shift & 0xFF), static_cast<int>(want >> shift & 0xFF),
                      4)
              << x << "," << y;
        }
      }
    }
    // The quantiser reports against 99 without dithering, then 100 at the end.
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.front(), 0);
    EXPECT_EQ(reported.back(), 100);
    // Sorted order allows repeated values but never a step back.
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  }
}

// Both the format transform and the crop are checked, in place and into a new image; a resolution
// of 0 comes out as 96 and any other value is kept, per axis.
TEST(FormatTransform, ResolutionZeroBecomesTheDisplaysAndOthersStay) {
  for (const bool inPlace : {false, true}) {
    TDibGraphic zero;
    zero.NewImage(2, 2, cfTrueColor, nullptr, 0, 0);
    // Zero is set again after NewImage so that the source holds 0 whatever NewImage does with a
    // zero resolution.
    zero.SetXDpi(0);
    zero.SetYDpi(0);
    TDibGraphic kept;
    kept.NewImage(2, 2, cfTrueColor, nullptr, 200, 300);
    TImageFormatTransform transform;
    transform.TargetFormat = cfBlackWhite;
    TCropTransform crop;
    crop.CropRight = 1;
    for (TImageTransform* t :
         {static_cast<TImageTransform*>(&transform), static_cast<TImageTransform*>(&crop)}) {
      TDibGraphic zeroCopy, keptCopy;
      // Each transform works on fresh copies, so an in-place run of the first cannot feed the
      // second an altered image.
      zeroCopy.Assign(&zero);
      keptCopy.Assign(&kept);
      TDibGraphic zeroOut, keptOut;
      if (inPlace) {
        t->Apply(zeroCopy);
        t->Apply(keptCopy);
      } else {
        t->ApplyOnDest(zeroCopy, zeroOut);
        t->ApplyOnDest(keptCopy, keptOut);
      }
      const TDibGraphic& z = inPlace ? zeroCopy : zeroOut;
      const TDibGraphic& k = inPlace ? keptCopy : keptOut;
      // The class name in the message tells which of the two transforms failed.
      EXPECT_EQ(z.GetXDpi(), 96) << t->ClassName() << inPlace;
      EXPECT_EQ(z.GetYDpi(), 96);
      EXPECT_EQ(k.GetXDpi(), 200);
      EXPECT_EQ(k.GetYDpi(), 300);
    }
  }
}

TEST(FormatTransform, AnInvalidTargetIsRefusedByNewImage) {
  TDibGraphic source;
  source.NewImage(2, 2, cfTrueColor, nullptr, 0, 0);
  TImageFormatTransform transform;
  // The test expects NewImage to refuse this value as a colour format and ApplyOnDest to pass its
  // exception on.
  transform.TargetFormat = 6;
  TDibGraphic dest;
  try {
    transform.ApplyOnDest(source, dest);
    ADD_FAILURE();
  } catch (const EZaroraroError& error) {
    EXPECT_EQ(error.Message, "Internal error: Invalid image format");
  }
  // The failed conversion leaves the destination empty.
  EXPECT_TRUE(dest.IsEmpty());
  EXPECT_THROW(transform.Apply(source), EZaroraroError);
  // In place, the throw leaves the page at its old size and format.
  EXPECT_EQ(source.GetWidth(), 2);  // in place: the page stays as it was
  EXPECT_EQ(source.ColorFormat(), cfTrueColor);
}

// An exception from the progress handler leaves the transform unchanged in type; the in-place page
// keeps its format.
TEST(FormatTransform, AHandlerThatRaisesStopsTheConversion) {
  TDibGraphic source;
  source.NewImage(3, 10, cfTrueColor, nullptr, 0, 0);
  TImageFormatTransform transform;
  transform.TargetFormat = cfBlackWhite;
  transform.OnProgress = [](TObject*, int percent) {
    // Reports below 60 pass, so the throw comes partway through the conversion, not before it
    // starts.
    if (percent >= 60) throw Exception("cancelled");
  };
  EXPECT_THROW(transform.Apply(source), Exception);
  EXPECT_EQ(source.ColorFormat(), cfTrueColor);
}

// Only ClassName is overridden, so Apply reaches the base ApplyOnDest, whose error names the
// class.
class TNoTransform : public TImageTransform {
 public:
  std::string ClassName() const override { return "TNoTransform"; }
};

TEST(ImageTransform, ATransformWithoutApplyOnDestSaysSo) {
  TNoTransform transform;
  TDibGraphic image;
  image.NewImage(1, 1, cfTrueColor, nullptr, 0, 0);
  try {
    transform.Apply(image);
    ADD_FAILURE();
  } catch (const EZaroraroError& error) {
    EXPECT_EQ(error.Message, "Method \"ApplyOnDest\" not implemented for TNoTransform class");
  }
  // The image is still 1 pixel wide after the refusal.
  EXPECT_EQ(image.GetWidth(), 1);
}

// A true-colour image whose pixel (x, y) holds x in green and y in blue.
void Numbered(TDibGraphic& image, int32_t width, int32_t height) {
  // Green holds x and blue holds y, so both stay unique only up to 256; the 200 and 300 dpi values
  // differ so that swapped axes would show.
  image.NewImage(width, height, cfTrueColor, nullptr, 200, 300);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) image.SetPixelColor(x, y, Rgb(0, x, y));
  }
}

// A crop of the four values, as edges with absolute set, else as margins.
struct TCropRect {
  // With Absolute set, Right and Bottom are exclusive edges: {3, 4, 13, 9} keeps 10 by 5 pixels
  // from (3, 4). Otherwise the four values are margins: {10, 5, 20, 5} on 100 by 50 keeps 70 by 40
  // from (10, 5).
  bool Absolute;
  int32_t Left, Top, Right, Bottom;
};

void SetCrop(TCropTransform& crop, const TCropRect& rect) {
  crop.AbsoluteRect = rect.Absolute;
  crop.CropLeft = rect.Left;
  crop.CropTop = rect.Top;
  crop.CropRight = rect.Right;
  crop.CropBottom = rect.Bottom;
}

// Width and Height are the expected size, and FromX and FromY the source pixel that lands at (0,
// 0).
struct TCropCase {
  const char* Name;
  TCropRect Rect;
  int32_t Width, Height, FromX, FromY;
};

class CropTest : public testing::TestWithParam<TCropCase> {};

// The page is 100 by 50; each kept pixel must hold the number of the source pixel it came from,
// with the format and both resolutions unchanged.
TEST_P(CropTest, CutsTheRectangleClippedToTheImage) {
  const TCropCase& c = GetParam();
  TDibGraphic page;
  Numbered(page, 100, 50);
  TCropTransform crop;
  SetCrop(crop, c.Rect);
  std::vector<int> reported;
  crop.OnProgress = [&](TObject*, int percent) { reported.push_back(percent); };
  crop.Apply(page);
  ASSERT_EQ(page.GetWidth(), c.Width);
  ASSERT_EQ(page.GetHeight(), c.Height);
  EXPECT_EQ(page.ColorFormat(), cfTrueColor);
  EXPECT_EQ(page.GetXDpi(), 200);
  EXPECT_EQ(page.GetYDpi(), 300);
  for (int32_t y = 0; y < c.Height; ++y) {
    for (int32_t x = 0; x < c.Width; ++x) {
      ASSERT_EQ(page.GetPixelColor(x, y), Rgb(0, c.FromX + x, c.FromY + y)) << x << "," << y;
    }
  }
  EXPECT_EQ(reported.front(), 0);
  EXPECT_EQ(reported.back(), 100);
}

// Negative margins and negative absolute edges are clipped to the image: {true, -5, -3, 10, 8}
// keeps 10 by 8 from (0, 0), and an edge past the image stops at 100 or 50.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, CropTest,
    testing::Values(TCropCase{"Margins", {false, 10, 5, 20, 5}, 70, 40, 10, 5},
                    TCropCase{"AbsoluteBeyondTheImage", {true, 0, 0, 120, 60}, 100, 50, 0, 0},
                    TCropCase{"AbsoluteInside", {true, 3, 4, 13, 9}, 10, 5, 3, 4},
                    TCropCase{"NegativeMargins", {false, 0, 0, -5, -5}, 100, 50, 0, 0},
                    TCropCase{"NegativeLeftAndTopClipped", {true, -5, -3, 10, 8}, 10, 8, 0, 0},
                    TCropCase{"OnePixel", {true, 99, 49, 100, 50}, 1, 1, 99, 49}),
    [](const testing::TestParamInfo<TCropCase>& param) { return std::string(param.param.Name); });

// Empty or inverted as given, or empty once clipped to the 100 x 50 image
// (wholly right of it, below it, above and left of it): nothing to keep.
TEST(Crop, EmptyOrInvertedRectanglesAreRefusedAndThePageKept) {
  // For example, {true, 0, 10, 50, 10} has no height; margins {60, 40} take all 100 columns;
  // {false, 0, 0, 200, 0} puts the right edge at -100, left of the left edge; {true, 100, 0, 200,
  // 10} starts at the image's right edge.
  const TCropRect cases[] = {
      {true, 0, 10, 50, 10},     {true, 20, 0, 10, 40},     {false, 60, 0, 40, 0},
      {false, 0, 30, 0, 30},     {true, 100, 0, 200, 10},   {true, 0, 50, 10, 60},
      {true, 150, 60, 300, 200}, {true, -50, -40, -10, -5}, {true, -50, 0, 0, 10},
      {false, 100, 0, -10, 0},   {false, 0, 0, 200, 0}};
  for (const TCropRect& c : cases) {
    TDibGraphic page;
    Numbered(page, 100, 50);
    TCropTransform crop;
    SetCrop(crop, c);
    int reports = 0;
    crop.OnProgress = [&](TObject*, int) { ++reports; };
    try {
      crop.Apply(page);
      ADD_FAILURE();
    } catch (const EZaroraroError& error) {
      EXPECT_EQ(error.Message, "Invalid crop parameters");
    }
    EXPECT_EQ(page.GetWidth(), 100);
    // The last pixel still holding its own number shows the pixels were not touched.
    EXPECT_EQ(page.GetPixelColor(99, 49), Rgb(0, 99, 49));
    // The refusal comes before any progress report.
    EXPECT_EQ(reports, 0);
  }
}

// Entries 3 and 4 share one colour, so only a crop that copies indices, rather than matching
// colours, keeps them apart.
TEST(Crop, PaletteImagesKeepTheirPaletteAndIndices) {
  LOGPALETTE palette{};
  palette.palVersion = 0x300;
  palette.palNumEntries = 256;
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i);
    palette.palPalEntry[i] = {v, v, v, 0};
  }
  palette.palPalEntry[4] = palette.palPalEntry[3];  // two entries, one colour
  for (const TColorFormat format : {cfBlackWhite, cf16Colors, cf256Colors}) {
    TDibGraphic page;
    // Only the 256-colour page gets this palette; the others keep the palette that NewImage gives
    // them.
    page.NewImage(17, 5, format, format == cf256Colors ? &palette : nullptr, 0, 0);
    // The modulus keeps every index within the format's palette size.
    const int modulo = format == cfBlackWhite ? 2 : (format == cf16Colors ? 16 : 256);
    for (int32_t y = 0; y < 5; ++y) {
      for (int32_t x = 0; x < 17; ++x) {
        page.SetPixelIndex(x, y, static_cast<uint8_t>((x * 7 + y * 3) % modulo));
      }
    }
    if (format == cf256Colors) {
      page.SetPixelIndex(4, 2, 3);
      page.SetPixelIndex(5, 2, 4);
    }
    TCropTransform crop;
    // Columns 3 to 15 and rows 1 to 3 are kept: 13 by 3 pixels.
    SetCrop(crop, {true, 3, 1, 16, 4});
    TDibGraphic out;
    crop.ApplyOnDest(page, out);
    ASSERT_EQ(out.GetWidth(), 13);
    ASSERT_EQ(out.GetHeight(), 3);
    EXPECT_EQ(out.ColorFormat(), format);
    EXPECT_EQ(out.GetLogPalette()->palNumEntries, page.GetLogPalette()->palNumEntries);
    for (int32_t y = 0; y < 3; ++y) {
      for (int32_t x = 0; x < 13; ++x) {
        ASSERT_EQ(out.GetPixelIndex(x, y), page.GetPixelIndex(x + 3, y + 1))
            << int{format} << " " << x << "," << y;
      }
    }
    if (format == cf256Colors) {
      // Source pixels (4, 2) and (5, 2) move to (1, 1) and (2, 1), and must keep indices 3 and 4
      // although both indices show the same grey.
      EXPECT_EQ(out.GetPixelIndex(1, 1), 3);
      EXPECT_EQ(out.GetPixelIndex(2, 1), 4);
    }
  }
}

// An image with no more colours than the target's palette comes out with
// exactly its own colours, dithered or not; the palette holds nothing else.
TEST(FormatTransform, FewColoursComeOutExactlyOnTheColourTargets) {
  // Colours away from any 8-level bin centre, where a palette of bin centres
  // would be several levels off.
  const TRows rows = {{Rgb(1, 2, 3), Rgb(250, 100, 7), Rgb(17, 200, 33)},
                      {Rgb(129, 126, 130), Rgb(255, 255, 255), Rgb(1, 2, 3)}};
  // Five distinct colours, since Rgb(1, 2, 3) appears twice, fit in both palettes with room to
  // spare.
  TDibGraphic source;
  Fill(source, rows);
  for (const TColorFormat target : {cf16Colors, cf256Colors}) {
    for (const bool dithering : {true, false}) {
      TImageFormatTransform transform;
      transform.TargetFormat = target;
      transform.Dithering = dithering;
      TDibGraphic result;
      transform.ApplyOnDest(source, result);
      ASSERT_EQ(result.ColorFormat(), target);
      for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 3; ++x) {
          EXPECT_EQ(result.GetPixelColor(x, y), rows[y][x])
              << int{target} << " dithering " << dithering << " at " << x << "," << y;
        }
      }
      // The palette still has the full 16 or 256 entries, and every one of them must be a colour
      // from the image.
      const LOGPALETTE& palette = *result.GetLogPalette();
      ASSERT_EQ(palette.palNumEntries, target == cf16Colors ? 16 : 256);
      for (int i = 0; i < palette.palNumEntries; ++i) {
        const PALETTEENTRY& entry = palette.palPalEntry[i];
        const uint32_t colour = Rgb(entry.peRed, entry.peGreen, entry.peBlue);
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                                [&](const auto& row) {
                                  return std::find(row.begin(), row.end(), colour) != row.end();
                                }))
            << "entry " << i << " is no colour of the image";
      }
    }
  }
}

// With more colours than entries, each entry is the mean of real pixels: a
// ramp of 64 greys on a 16-colour palette lands within a few levels.
TEST(FormatTransform, ManyColoursGetThePixelsMeans) {
  // Greys 0, 4, 8 up to 252 make 64 levels for 16 entries, and each output must stay within 12
  // levels of its input.
  TRows rows(1);
  for (uint32_t i = 0; i < 64; ++i) rows[0].push_back(Grey(i * 4));
  TDibGraphic source;
  Fill(source, rows);
  TImageFormatTransform transform;
  transform.TargetFormat = cf16Colors;
  transform.Dithering = false;
  TDibGraphic result;
  transform.ApplyOnDest(source, result);
  for (int32_t x = 0; x < 64; ++x) {
    const uint32_t colour = result.GetPixelColor(x, 0);
    // Blue is read as the grey level, and the whole colour is compared with Grey of it, so red and
    // green must equal blue.
    const int got = static_cast<int>(colour & 0xFF);
    EXPECT_LE(std::abs(got - x * 4), 12) << x;
    EXPECT_EQ(colour, Grey(static_cast<uint32_t>(got))) << "a grey stays grey";
  }
}

// The image as the writers see it: header, colour table, palette and every
// byte of the buffer, padding included.
struct TImageBytes {
  // The defaulted comparison compares all three byte vectors.
  std::vector<uint8_t> Info, Palette, Pixels;
  bool operator==(const TImageBytes&) const = default;
};

// The header and palette are copied as whole structures, so bytes past the used palette entries
// count; the pixel bytes run to biSizeImage, so row padding counts too.
TImageBytes BytesOf(const TDibGraphic& image) {
  const auto* info = reinterpret_cast<const uint8_t*>(&image.GetBitmapInfo());
  const auto* palette = reinterpret_cast<const uint8_t*>(image.GetLogPalette());
  const size_t size = image.GetBitmapInfo().bmiHeader.biSizeImage;
  return {{info, info + sizeof(BITMAPINFO)},
          {palette, palette + sizeof(LOGPALETTE)},
          {image.GetBits(), image.GetBits() + size}};
}

// An image of every format with a palette of its own (not the default one:
// two entries of one colour, a reversed black and white), odd widths, and
// every pixel set to a different-looking value.
void Patterned(TDibGraphic& image, TColorFormat format, int32_t width, int32_t height,
               uint16_t dpi) {
  // Entries are red 255 - i, green i * 7 and blue i * 13, wrapped to a byte; for 16 and 256
  // entries, entry 4 repeats entry 3.
  LOGPALETTE palette{};
  palette.palVersion = 0x300;
  palette.palNumEntries = format == cfBlackWhite ? 2 : (format == cf16Colors ? 16 : 256);
  for (int i = 0; i < palette.palNumEntries; ++i) {
    palette.palPalEntry[i] = {static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7),
                              static_cast<uint8_t>(i * 13), 0};
  }
  if (palette.palNumEntries > 4) palette.palPalEntry[4] = palette.palPalEntry[3];
  // The 256-grey image gets no palette here and keeps the one NewImage gives it.
  image.NewImage(width, height, format, format == cf256Grays ? nullptr : &palette, dpi, dpi);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Each pixel gets a value from its x and y; true-colour pixels multiply it by a constant and
      // keep the low 24 bits, spreading the values over all three channels.
      const auto value = static_cast<uint32_t>(x * 31 + y * 17 + x * y);
      if (format == cfTrueColor) {
        image.SetPixelColor(x, y, value * 2654435761u & 0xFFFFFF);
      } else {
        // Indices wrap at the palette size.
        image.SetPixelIndex(x, y, static_cast<uint8_t>(value % palette.palNumEntries));
      }
    }
  }
}

// Every colour format used in these tests, in one list.
const TColorFormat AllFormats[] = {cfBlackWhite, cf16Grays,   cf256Grays,
                                   cf16Colors,   cf256Colors, cfTrueColor};

// Width and Height give the page size; Rect is the crop applied to it.
struct TInPlaceCropCase {
  const char* Name;
  int32_t Width, Height;
  TCropRect Rect;
};

class InPlaceCropTest : public testing::TestWithParam<TInPlaceCropCase> {};

// Apply cuts 8- and 24-bit images down in their own buffer; whatever path it
// takes, the image, its progress and its buffer bytes are those of the crop
// into a new image.
TEST_P(InPlaceCropTest, GivesTheCopyingCropsImageAndProgress) {
  // Each format runs at 0 and 150 dpi; the crop into a new image is made first and is the
  // reference for the in-place crop of the same page.
  const TInPlaceCropCase& c = GetParam();
  for (const TColorFormat format : AllFormats) {
    for (const uint16_t dpi : {uint16_t{0}, uint16_t{150}}) {
      TDibGraphic page;
      Patterned(page, format, c.Width, c.Height, dpi);
      if (dpi == 0) {
        page.SetXDpi(0);
        page.SetYDpi(0);
      }
      TCropTransform crop;
      SetCrop(crop, c.Rect);
      std::vector<int> copied, inPlace;
      crop.OnProgress = [&](TObject*, int percent) { copied.push_back(percent); };
      TDibGraphic expected;
      crop.ApplyOnDest(page, expected);

      // A new handler keeps the in-place reports apart from the reference ones.
      crop.OnProgress = [&](TObject*, int percent) { inPlace.push_back(percent); };
      // The address is taken before Apply, so the 8- and 24-bit checks can prove that the page
      // kept its buffer.
      const uint8_t* buffer = page.GetBits();
      crop.Apply(page);
      const std::string at = std::string(ColorFormatName(format)) + " at " + std::to_string(dpi);
      EXPECT_TRUE(BytesOf(page) == BytesOf(expected)) << at;
      EXPECT_EQ(inPlace, copied) << at;
      if (format == cf256Grays || format == cf256Colors || format == cfTrueColor) {
        EXPECT_EQ(page.GetBits(), buffer) << at << ": the page's own buffer";
      }
      // Filling pixel (0, 0) white through the canvas and reading it back shows the canvas draws
      // on the cut image's rows.
      if (format == cfTrueColor) {
        // The canvas draws on the cut image's rows.
        page.Canvas()->Brush.Color = clWhite;
        page.Canvas()->FillRect(TRect{0, 0, 1, 1});
        EXPECT_EQ(page.GetPixelColor(0, 0), 0xFFFFFFu) << at;
      }
    }
  }
}

// The cases cover an even crop from the corner, odd left and top edges, margins, clipping on every
// side, one column, one row and a whole one-pixel image.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, InPlaceCropTest,
    testing::Values(TInPlaceCropCase{"PaperFromTheTopLeft", 23, 11, {true, 0, 0, 20, 10}},
                    TInPlaceCropCase{"OddLeftAndTop", 23, 11, {true, 3, 1, 16, 9}},
                    TInPlaceCropCase{"Margins", 13, 9, {false, 1, 2, 3, 4}},
                    TInPlaceCropCase{"ClippedAtEveryEdge", 13, 9, {true, -4, -2, 40, 30}},
                    TInPlaceCropCase{"OneColumn", 7, 5, {true, 6, 0, 7, 5}},
                    TInPlaceCropCase{"OneRow", 7, 5, {true, 0, 4, 7, 5}},
                    TInPlaceCropCase{"OnePixelImage", 1, 1, {true, 0, 0, 1, 1}}),
    [](const testing::TestParamInfo<TInPlaceCropCase>& param) {
      return std::string(param.param.Name);
    });

// The handler throws on its third report; for every format, the header, palette and pixel bytes
// must match those taken before the crop.
TEST(Crop, AHandlerThatRaisesLeavesThePageAsItWas) {
  for (const TColorFormat format : AllFormats) {
    TDibGraphic page;
    Patterned(page, format, 9, 7, 200);
    const TImageBytes before = BytesOf(page);
    TCropTransform crop;
    SetCrop(crop, {true, 1, 1, 8, 6});
    int reports = 0;
    crop.OnProgress = [&](TObject*, int) {
      if (++reports == 3) throw Exception("stop");
    };
    EXPECT_THROW(crop.Apply(page), Exception) << int{format};
    EXPECT_TRUE(BytesOf(page) == before) << int{format};
  }
}

// A true-colour target takes each pixel's colour row by row; the result is
// the platform canvas's stretched copy at the same size, byte for byte.
TEST(FormatTransform, TrueColourTargetIsTheCanvasCopy) {
  // Widths 1 to 13 put the row ends at different places within each row's bytes; no target is set,
  // so the default true-colour target is used.
  for (const TColorFormat format : AllFormats) {
    for (const int32_t width : {1, 2, 3, 5, 8, 13}) {
      TDibGraphic source;
      Patterned(source, format, width, 4, 120);
      TDibGraphic canvasCopy;
      canvasCopy.NewImage(width, 4, cfTrueColor, nullptr, 120, 120);
      // Drawing into a rectangle of the image's own size makes the canvas copy at the same size.
      source.Draw(*canvasCopy.Canvas(), TRect{0, 0, width, 4});
      for (const bool dithering : {true, false}) {
        TImageFormatTransform transform;
        transform.Dithering = dithering;
        std::vector<int> reported;
        transform.OnProgress = [&](TObject*, int percent) { reported.push_back(percent); };
        TDibGraphic dest;
        transform.ApplyOnDest(source, dest);
        EXPECT_TRUE(BytesOf(dest) == BytesOf(canvasCopy)) << int{format} << " width " << width;
        // Dithering changes nothing here, and only 0 and 100 are reported.
        EXPECT_EQ(reported, (std::vector<int>{0, 100}));
      }
    }
  }
}

// Apply on a page image converts into a temporary whose buffer the page then
// takes: the page is the converted image.
TEST(FormatTransform, ApplyGivesThePageTheConvertedImage) {
  // The page at 300 dpi is converted in place, and its bytes must equal a conversion into a
  // separate image.
  TDibGraphic source;
  Patterned(source, cf256Colors, 11, 3, 300);
  TImageFormatTransform transform;
  TDibGraphic expected;
  transform.ApplyOnDest(source, expected);
  transform.Apply(source);
  EXPECT_TRUE(BytesOf(source) == BytesOf(expected));
}

}  // namespace
