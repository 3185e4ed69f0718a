// The canvas of a page image with real glyphs: "Arial" resolves to a face with
// Arial's metrics, text fills its cells with the white brush and draws the
// glyphs in the font colour on true-colour and palette images, clipped to the
// image.
#include "platform/Canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "imaging/EnDiGrph.h"

namespace {

constexpr uint32_t Green = 0x00FF00;
constexpr uint32_t White = 0xFFFFFF;
constexpr uint32_t Red = 0xFF0000;

void FillImage(TDibGraphic& image, uint32_t colour) {
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    for (int32_t x = 0; x < image.GetWidth(); ++x) image.SetPixelColor(x, y, colour);
  }
}

// Arial's advance widths in font units (2048 per em) and its Windows cell
// (ascent 1854 + descent 434): a metric-compatible face must match them.
constexpr double ArialUnitsPerEm = 2048;
constexpr double ArialCellUnits = 1854 + 434;
constexpr double MervaneUnits = 1706 + 1139 + 682 + 1024 + 1139 + 1139 + 1139;

struct TBanner {
  int32_t X, Y, Width, Height;
};

// Draws the banner as the scanning tool does: red Arial, cell height
// page height div 20, centred, at y = page height div 20.
TBanner DrawBanner(TDibGraphic& page, const std::string& text) {
  TCanvas& canvas = *page.Canvas();
  canvas.Font.Name = "Arial";
  canvas.Font.Color = clRed;
  canvas.Font.Height = page.GetHeight() / 20;
  const int32_t width = canvas.TextWidth(text);
  const TBanner banner{(page.GetWidth() - width) / 2, page.GetHeight() / 20, width,
                       canvas.TextHeight(text)};
  canvas.TextOut(banner.X, banner.Y, text);
  return banner;
}

bool Inside(const TBanner& banner, int32_t x, int32_t y) {
  return x >= banner.X && x < banner.X + banner.Width && y >= banner.Y &&
         y < banner.Y + banner.Height;
}

TEST(Canvas, ArialHasArialsMetrics) {
  TDibGraphic page;
  page.NewImage(800, 2320, cfTrueColor, nullptr, 200, 200);
  TCanvas& canvas = *page.Canvas();
  canvas.Font.Name = "Arial";
  canvas.Font.Height = 116;
  const double pixelsPerEm = 116 * ArialUnitsPerEm / ArialCellUnits;
  const double expected = MervaneUnits * pixelsPerEm / ArialUnitsPerEm;
  // Each glyph's advance is rounded to whole pixels on its own.
  EXPECT_NEAR(canvas.TextWidth("Mervane"), expected, 7.0);
  EXPECT_EQ(canvas.TextHeight("Mervane"), 116);
  EXPECT_NEAR(canvas.TextWidth("\x80"), 1139 * pixelsPerEm / ArialUnitsPerEm, 1.0);  // the euro
  EXPECT_EQ(canvas.TextWidth(""), 0);

  // A negative height is the em: the cell is larger by the internal leading.
  canvas.Font.Height = -100;
  EXPECT_EQ(canvas.TextHeight("x"), std::lround(ArialCellUnits * 100 / ArialUnitsPerEm));
  EXPECT_NEAR(canvas.TextWidth("Mervane"), MervaneUnits * 100 / ArialUnitsPerEm, 7.0);
}

TEST(Canvas, AnUnknownFontFallsBackToAnInstalledFace) {
  TDibGraphic page;
  page.NewImage(10, 10, cfTrueColor, nullptr, 0, 0);
  page.Canvas()->Font.Name = "No Such Font At All";
  page.Canvas()->Font.Height = 20;
  EXPECT_GT(page.Canvas()->TextWidth("abc"), 0);
}

TEST(Canvas, TheBannerCoversOnlyItsCellsWithWhiteAndRedInk) {
  TDibGraphic page;
  page.NewImage(700, 2338, cfTrueColor, nullptr, 200, 200);
  FillImage(page, Green);
  const TBanner banner = DrawBanner(page, "Mervane");
  EXPECT_EQ(banner.Height, 116);
  EXPECT_EQ(banner.Y, 116);

  std::set<int32_t> inkColumns;
  int32_t inkTop = page.GetHeight(), inkBottom = -1;
  int redPixels = 0, whitePixels = 0;
  for (int32_t y = 0; y < 400; ++y) {
    for (int32_t x = 0; x < page.GetWidth(); ++x) {
      const uint32_t colour = page.GetPixelColor(x, y);
      if (!Inside(banner, x, y)) {
        ASSERT_EQ(colour, Green) << "outside the cells at " << x << "," << y;
        continue;
      }
      // White blended towards red: red full, green and blue equal.
      ASSERT_EQ(colour >> 16, 0xFFu) << x << "," << y;
      ASSERT_EQ(colour >> 8 & 0xFF, colour & 0xFF) << x << "," << y;
      if (colour == White) {
        ++whitePixels;
        continue;
      }
      if (colour == Red) ++redPixels;
      inkColumns.insert(x);
      inkTop = std::min(inkTop, y - banner.Y);
      inkBottom = std::max(inkBottom, y - banner.Y);
    }
  }
  EXPECT_GT(redPixels, 1000);
  EXPECT_GT(whitePixels, redPixels);
  // Seven separate letters, standing on the baseline (ascent 1854 of 2288 of
  // the cell) with the capital's height (1466 units) above it.
  int runs = 0;
  for (auto it = inkColumns.begin(); it != inkColumns.end(); ++it) {
    if (it == inkColumns.begin() || *std::prev(it) + 1 != *it) ++runs;
  }
  EXPECT_EQ(runs, 7);
  const double pixelsPerUnit = 116 / ArialCellUnits;
  EXPECT_NEAR(inkBottom + 1, 1854 * pixelsPerUnit, 2.0);
  EXPECT_NEAR(inkBottom + 1 - inkTop, 1466 * pixelsPerUnit, 2.0);
}

TEST(Canvas, PaletteImagesStoreTheNearestEntries) {
  TDibGraphic truecolour;
  truecolour.NewImage(400, 600, cfTrueColor, nullptr, 0, 0);
  const TBanner reference = DrawBanner(truecolour, "Mervane");
  for (const TColorFormat format : {cfBlackWhite, cf256Colors, cf256Grays}) {
    TDibGraphic page;
    page.NewImage(400, 600, format, nullptr, 0, 0);  // all index 0: black
    const TBanner banner = DrawBanner(page, "Mervane");
    ASSERT_EQ(banner.Width, reference.Width);
    TRgbToPaletteConverter nearest(page.GetLogPalette());
    int ink = 0;
    for (int32_t y = 0; y < 100; ++y) {
      for (int32_t x = 0; x < 400; ++x) {
        const uint8_t index = page.GetPixelIndex(x, y);
        if (!Inside(banner, x, y)) {
          ASSERT_EQ(index, 0) << int{format} << " outside at " << x << "," << y;
          continue;
        }
        // The same blend as on true colour, stored as its nearest entry.
        ASSERT_EQ(index, nearest.NearestIndex(truecolour.GetPixelColor(x, y)))
            << int{format} << " at " << x << "," << y;
        if (truecolour.GetPixelColor(x, y) == Red) ++ink;
      }
    }
    EXPECT_GT(ink, 100);
  }
  TDibGraphic colours;
  colours.NewImage(400, 600, cf256Colors, nullptr, 0, 0);
  DrawBanner(colours, "I");
  std::set<uint8_t> used;
  for (int32_t x = 0; x < 400; ++x) used.insert(colours.GetPixelIndex(x, 45));
  EXPECT_TRUE(used.count(40)) << "pure red is entry 40 of the 256-colour palette";
}

TEST(Canvas, TextIsClippedToTheImage) {
  // Width 5 in true colour leaves one padding byte per row, which drawing
  // must never touch.
  TDibGraphic page;
  page.NewImage(5, 12, cfTrueColor, nullptr, 0, 0);
  FillImage(page, Green);
  for (int32_t y = 0; y < 12; ++y) page.ScanLine(y)[15] = 0xAB;
  TCanvas& canvas = *page.Canvas();
  canvas.Font.Name = "Arial";
  canvas.Font.Height = 30;
  canvas.Font.Color = clRed;
  for (const auto& [x, y] : {std::pair{-40, -10}, {3, 5}, {-200, 8}, {4, -29}, {100, 100}}) {
    canvas.TextOut(x, y, "WWW");
  }
  for (int32_t y = 0; y < 12; ++y) EXPECT_EQ(page.ScanLine(y)[15], 0xAB) << y;
  EXPECT_EQ(page.GetPixelColor(0, 0) >> 16, 0xFFu);  // covered by a cell
}

TEST(Canvas, FillRectAndAClearBrush) {
  TDibGraphic page;
  page.NewImage(6, 4, cfTrueColor, nullptr, 0, 0);
  FillImage(page, Green);
  TCanvas& canvas = *page.Canvas();
  canvas.Brush.Color = RGB(0, 0, 255);
  canvas.FillRect(TRect{-3, 1, 2, 10});
  EXPECT_EQ(page.GetPixelColor(0, 1), 0x0000FFu);
  EXPECT_EQ(page.GetPixelColor(1, 3), 0x0000FFu);
  EXPECT_EQ(page.GetPixelColor(2, 1), Green);
  EXPECT_EQ(page.GetPixelColor(0, 0), Green);

  // With a clear brush only the glyphs are drawn.
  TDibGraphic text;
  text.NewImage(200, 60, cfTrueColor, nullptr, 0, 0);
  FillImage(text, Green);
  text.Canvas()->Brush.Style = TBrushStyle::Clear;
  text.Canvas()->Font.Name = "Arial";
  text.Canvas()->Font.Height = 40;
  text.Canvas()->TextOut(2, 2, "H");
  EXPECT_EQ(text.GetPixelColor(3, 3), Green);
  bool black = false;
  for (int32_t x = 0; x < 40; ++x) black = black || text.GetPixelColor(x, 25) == 0;
  EXPECT_TRUE(black);
}

TEST(Canvas, DrawStretchesAnImageOntoAnother) {
  TDibGraphic small;
  small.NewImage(2, 2, cf16Colors, nullptr, 0, 0);
  small.SetPixelIndex(0, 0, 1);
  small.SetPixelIndex(1, 0, 2);
  small.SetPixelIndex(0, 1, 4);
  small.SetPixelIndex(1, 1, 15);
  TDibGraphic big;
  big.NewImage(5, 5, cfTrueColor, nullptr, 0, 0);
  FillImage(big, Green);
  small.Draw(*big.Canvas(), TRect{1, 1, 5, 5});
  EXPECT_EQ(big.GetPixelColor(0, 0), Green);
  EXPECT_EQ(big.GetPixelColor(1, 1), 0x0000AAu);
  EXPECT_EQ(big.GetPixelColor(2, 2), 0x0000AAu);
  EXPECT_EQ(big.GetPixelColor(3, 1), 0x00AA00u);
  EXPECT_EQ(big.GetPixelColor(1, 4), 0xAA0000u);
  EXPECT_EQ(big.GetPixelColor(4, 4), 0xFFFFFFu);
}

// A graphic of another kind: a blue rectangle of 3 x 2.
class TBlueGraphic : public TGraphic {
 public:
  std::string ClassName() const override { return "TBlueGraphic"; }
  void Draw(TCanvas& canvas, const TRect& rect) const override {
    canvas.Brush.Color = RGB(0, 0, 255);
    canvas.FillRect(rect);
  }
  bool GetEmpty() const override { return false; }
  int32_t GetHeight() const override { return 2; }
  int32_t GetWidth() const override { return 3; }
  void SetHeight(int32_t) override {}
  void SetWidth(int32_t) override {}
  void LoadFromStream(TStream&) override {}
  void SaveToStream(TStream&) override {}
};

TEST(Canvas, AnotherGraphicIsAssignedByDrawingItOnTrueColour) {
  TBlueGraphic blue;
  TDibGraphic copy;
  copy.Assign(&blue);
  EXPECT_EQ(copy.ColorFormat(), cfTrueColor);
  EXPECT_EQ(copy.GetWidth(), 3);
  EXPECT_EQ(copy.GetHeight(), 2);
  EXPECT_EQ(copy.GetXDpi(), 96);
  EXPECT_EQ(copy.GetPixelColor(2, 1), 0x0000FFu);
}

}  // namespace
