#pragma once
// A raster canvas over pixels that someone else owns (a page image's buffer):
// the font, brush and pen settings of a drawing surface, text measured and drawn
// with real glyphs, filled rectangles and a stretched copy of another surface.
// Fonts are found by name through fontconfig and rendered by FreeType.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Graphic.h"

// A canvas colour: red in the low byte, then green, then blue (0x00BBGGRR).
using TColor = uint32_t;
constexpr TColor RGB(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<TColor>(red) | static_cast<TColor>(green) << 8 |
         static_cast<TColor>(blue) << 16;
}
inline constexpr TColor clBlack = RGB(0, 0, 0);
inline constexpr TColor clWhite = RGB(255, 255, 255);
inline constexpr TColor clRed = RGB(255, 0, 0);

// The font of a canvas. Height in pixels: positive is the cell height (ascent
// plus descent), negative the character height (the em size) without the
// internal leading. A name that is not installed falls back to fontconfig's
// nearest match ("Arial" resolves to a metric-compatible face).
struct TFont {
  std::string Name = "MS Sans Serif";
  TColor Color = clBlack;
  int32_t Height = -11;
};

enum class TBrushStyle { Solid, Clear };

// The brush fills the character cells behind text (when solid) and FillRect.
struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = TBrushStyle::Solid;
};

struct TPen {
  TColor Color = clBlack;
  int32_t Width = 1;
};

// The pixels a canvas draws on, as their owner reads and stores them: colours
// 0x00RRGGBB at (x, y), y = 0 the top row, 0 <= x < Width, 0 <= y < Height. A
// palette surface stores a colour as its nearest entry.
struct TRasterSurface {
  int32_t Width = 0;
  int32_t Height = 0;
  std::function<uint32_t(int32_t x, int32_t y)> ColourAt;
  std::function<void(int32_t x, int32_t y, uint32_t colour)> SetColourAt;
};

// Drawing operations clip to the surface; nothing outside it is touched. Text
// is drawn anti-aliased: each glyph pixel is the brush colour blended towards
// the font colour by the glyph's coverage (opaque text on a solid brush), then
// stored as the surface stores colours.
class TCanvas {
 public:
  explicit TCanvas(TRasterSurface surface);
  ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TFont Font;
  TBrush Brush;
  TPen Pen;

  // Advance width of the text in pixels with the current font.
  int32_t TextWidth(const std::string& text);
  // Cell height of the current font in pixels.
  int32_t TextHeight(const std::string& text);
  // Draws the text with its cells' top-left corner at (x, y): the cells
  // (TextWidth x TextHeight) are filled with the solid brush, then the glyphs
  // are drawn in the font colour. Text is 8-bit (Windows ANSI).
  void TextOut(int32_t x, int32_t y, const std::string& text);
  void FillRect(const TRect& rect);
  // Copies all of source onto dest, stretched, each target pixel taking the
  // colour of the source pixel it falls on (colour-on-colour stretching).
  void StretchDraw(const TRect& dest, const TRasterSurface& source);

  const TRasterSurface& Surface() const { return surface_; }

 private:
  struct TFace;
  TFace& Face();

  TRasterSurface surface_;
  std::unique_ptr<TFace> face_;
};
