/*
 * Paints a synthetic document page into a 24-bit raster. RenderPage whitens every row, then lays
 * out a title, a subtitle, a rule, a grey ramp, colour patches, a page-number marker, generated
 * body text and a footer, all placed in millimetres. Painter turns millimetres into pixels at the
 * raster's own horizontal and vertical resolution and fills clipped rectangles by writing one row
 * and copying it down. Text is built from the fixed 5 x 7 glyph table, and Words seeds its
 * generator from the page number, so a given page number, page size and resolution draw the same
 * text on every call.
 */
#include "dsm/PageRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace dsm {

namespace {

struct Colour {
  uint8_t R, G, B;
};

constexpr Colour kBlack{0, 0, 0};
constexpr Colour kInk{20, 24, 60};  // a dark blue-black, as printed text often is

// A 5 x 7 font: seven rows per glyph, the leftmost pixel in bit 4.
struct Glyph {
  char Code;
  uint8_t Rows[7];
};

// FindGlyph searches this table linearly. A character missing from it, such as a space, leaves its
// cell blank but still advances the pen.
constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
};

const Glyph* FindGlyph(char c) {
  // Lower-case letters are folded to upper case because the table holds only capitals.
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const Glyph& g : kFont)
    if (g.Code == c) return &g;
  return nullptr;  // drawn as a blank
}

// Draws onto the page in millimetres from its top-left corner.
class Painter {
 public:
  Painter(const RgbRaster& image, int xDpi, int yDpi) : image_(image), xDpi_(xDpi), yDpi_(yDpi) {}

  // Both axes round through PixelsOfMm, so at 300 dpi 12 mm is 141.73, which becomes 142 pixels.
  int32_t X(double mm) const { return PixelsOfMm(mm, xDpi_); }
  int32_t Y(double mm) const { return PixelsOfMm(mm, yDpi_); }
  double WidthMm() const { return image_.Width * 25.4 / xDpi_; }
  double HeightMm() const { return image_.Height * 25.4 / yDpi_; }

  // Fills pixels [x0, x1) x [y0, y1), clipped to the page: the first row pixel
  // by pixel, every further row as a copy of it.
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour c) {
    // Clipping comes first, so coordinates outside the page never index outside the raster. An
    // empty or inverted rectangle then draws nothing.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, image_.Width);
    y1 = std::min(y1, image_.Height);
    if (x0 >= x1 || y0 >= y1) return;
    uint8_t* first = image_.Row(y0) + static_cast<size_t>(x0) * 3;
    for (uint8_t* p = first; p != first + static_cast<size_t>(x1 - x0) * 3; p += 3) {
      // Each pixel is stored as blue, green, red.
      p[0] = c.B;
      p[1] = c.G;
      p[2] = c.R;
    }
    CopyRowDown(first, x1 - x0, y0, y1, x0);
  }

  void FillMm(double left, double top, double right, double bottom, Colour c) {
    Fill(X(left), Y(top), X(right), Y(bottom), c);
  }

  // A horizontal ramp from black at the left to white at the right.
  void GreyRamp(double left, double top, double right, double bottom) {
    const int32_t x0 = std::max(X(left), 0), x1 = std::min(X(right), image_.Width);
    const int32_t y0 = std::max(Y(top), 0), y1 = std::min(Y(bottom), image_.Height);
    if (x0 >= x1 || y0 >= y1) return;
    uint8_t* first = image_.Row(y0) + static_cast<size_t>(x0) * 3;
    // The span is the width less one, so the last column reaches 255. A width of 256 pixels gives
    // span 255 and values 0 to 255. A one-pixel ramp uses span 1 and draws only 0.
    const int32_t span = std::max(x1 - x0 - 1, 1);
    for (int32_t x = 0; x < x1 - x0; ++x) {
      const auto v = static_cast<uint8_t>(x * 255 / span);
      first[x * 3] = first[x * 3 + 1] = first[x * 3 + 2] = v;
    }
    CopyRowDown(first, x1 - x0, y0, y1, x0);
  }

  // Text in the built-in font, glyph cells 6 x 8 font pixels; returns the
  // right edge in millimetres.
  double Text(double leftMm, double topMm, double heightMm, std::string_view text, Colour c) {
    // The size of one font pixel is an eighth of the text height in page pixels, and at least 1.
    // At 300 dpi, 7 mm is 83 pixels, which gives sx 10, so a glyph is 50 x 70 pixels inside a
    // 60-pixel-wide cell.
    const int32_t sx = std::max(1, static_cast<int32_t>(std::lround(X(heightMm) / 8.0)));
    const int32_t sy = std::max(1, static_cast<int32_t>(std::lround(Y(heightMm) / 8.0)));
    int32_t x = X(leftMm);
    const int32_t y = Y(topMm);
    for (char ch : text) {
      if (const Glyph* g = FindGlyph(ch)) {
        for (int32_t row = 0; row < 7; ++row) {
          // Runs of set bits become one rectangle each.
          for (int32_t col = 0; col < 5;) {
            if (!(g->Rows[row] & (0x10 >> col))) {
              ++col;
              continue;
            }
            int32_t end = col;
            while (end < 5 && (g->Rows[row] & (0x10 >> end))) ++end;
            // A run from col to end is end - col font pixels wide and one font row high, so a full
            // row of five set bits becomes a single Fill.
            Fill(x + col * sx, y + row * sy, x + end * sx, y + (row + 1) * sy, c);
            col = end;
          }
        }
      }
      // The pen moves one 6-unit cell whether or not a glyph was found.
      x += 6 * sx;
    }
    // x is in page pixels, so converting it back gives the right edge in millimetres.
    return x * 25.4 / xDpi_;
  }

  double TextWidthMm(double heightMm, size_t characters) const {
    // This uses the same sx as Text, so the result matches the width Text would draw for that many
    // characters. At 300 dpi, 2.5 mm gives sx 4, which is 24 pixels or about 2.03 mm per
    // character.
    const int32_t sx = std::max(1, static_cast<int32_t>(std::lround(X(heightMm) / 8.0)));
    return static_cast<double>(characters) * 6 * sx * 25.4 / xDpi_;
  }

 private:
  // Every row from y0 + 1 to y1 - 1 gets a copy of the already-filled first row at the same x
  // offset.
  void CopyRowDown(const uint8_t* first, int32_t pixels, int32_t y0, int32_t y1, int32_t x0) {
    for (int32_t y = y0 + 1; y < y1; ++y)
      std::memcpy(image_.Row(y) + static_cast<size_t>(x0) * 3, first,
                  static_cast<size_t>(pixels) * 3);
  }

  RgbRaster image_;
  int xDpi_;
  int yDpi_;
};

// A small deterministic generator, so that a page number always gives the
// same words.
class Words {
 public:
  // The seed is multiplied and offset before use, so page number 0 starts from state 12345, not
  // from 0.
  explicit Words(uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
  uint32_t Next(uint32_t bound) {
    state_ = state_ * 1664525u + 1013904223u;
    // Each call advances the state by a multiply and an add, then returns the bits above the
    // lowest eight, reduced modulo bound.
    return (state_ >> 8) % bound;
  }
  std::string Word() {
    // Words have 2 to 9 letters, because Next(8) returns 0 to 7.
    std::string word(2 + Next(8), 'A');
    for (char& c : word) c = static_cast<char>('A' + Next(26));
    return word;
  }

 private:
  uint32_t state_;
};

}  // namespace

int32_t PixelsOfMm(double mm, int dpi) {
  // For example, 25.4 mm gives exactly dpi pixels at any resolution.
  return static_cast<int32_t>(std::lround(mm * dpi / 25.4));
}

void RenderPage(const RgbRaster& page, int xDpi, int yDpi, const PageContent& content) {
  // The page is whitened first because the steps below touch only the shapes they paint.
  for (int32_t y = 0; y < page.Height; ++y)
    std::memset(page.Row(y), 0xFF, static_cast<size_t>(page.Width) * 3);
  Painter paint(page, xDpi, yDpi);
  // right and bottom keep the same 12 mm margin on the right and bottom edges as on the left and
  // top.
  const double margin = 12;
  const double right = paint.WidthMm() - margin;
  const double bottom = paint.HeightMm() - margin;

  paint.Text(margin, margin, 7, "MERVANE TEST PAGE " + std::to_string(content.PageNumber), kBlack);
  std::string subtitle = content.SourceName;
  if (!content.Side.empty()) subtitle += " - " + content.Side;
  subtitle +=
      " - " + std::to_string(xDpi) + " X " + std::to_string(yDpi) + " DPI - " + content.LightPath;
  paint.Text(margin, margin + 10, 3, subtitle, kInk);
  paint.FillMm(margin, margin + 16, right, margin + 16.5, kBlack);

  paint.GreyRamp(margin, 34, right, 48);
  constexpr Colour kPatches[] = {{230, 30, 30}, {30, 170, 60}, {30, 60, 220}, {0, 200, 220},
                                 {220, 0, 160}, {250, 220, 0}, {0, 0, 0},     {128, 128, 128}};
  // The patch row splits the width between the margins into eight equal slots, each inset 1 mm per
  // side, which leaves 2 mm gaps. With right at 198 mm, each slot is 23.25 mm wide.
  const double patch = (right - margin) / 8;
  for (int i = 0; i < 8; ++i)
    paint.FillMm(margin + i * patch + 1, 52, margin + (i + 1) * patch - 1, 68, kPatches[i]);

  // A marker whose height on the page tells the page number at a glance.
  const double markerTop = 78 + ((content.PageNumber - 1) % 20) * 9;
  // Page 1 puts the marker top at 78 mm and page 5 at 114 mm. Because of the modulo, page 21
  // returns to 78 mm.
  paint.FillMm(right - 6, markerTop, right, markerTop + 6, kBlack);

  Words words(static_cast<uint32_t>(content.PageNumber));
  const double textHeight = 2.5, lineStep = 5, textRight = right - 10;
  // A paragraph has 4 to 8 lines. The pre-decrement at the start of each line makes the count
  // reach 0 on its last line.
  int linesLeft = 4 + static_cast<int>(words.Next(5));
  // Body lines start at 78 mm, level with the marker's first position. They stop once a full line
  // step no longer fits above the 12 mm kept clear for the footer.
  for (double y = 78; y + lineStep < bottom - 12; y += lineStep) {
    std::string line;
    const bool lastOfParagraph = --linesLeft == 0;
    const double lineEnd = lastOfParagraph ? margin + (textRight - margin) * 0.6 : textRight;
    // Words are added until the next one would pass lineEnd. The overflowing word is dropped, and
    // a word too wide on its own leaves the line empty.
    for (;;) {
      std::string next = (line.empty() ? "" : line + " ") + words.Word();
      if (margin + paint.TextWidthMm(textHeight, next.size()) > lineEnd) break;
      line = std::move(next);
    }
    paint.Text(margin, y, textHeight, line, kInk);
    if (lastOfParagraph) {
      y += lineStep;  // a blank line between paragraphs
      linesLeft = 4 + static_cast<int>(words.Next(5));
    }
  }

  // The footer rule sits 8 mm above bottom and the page label 6 mm above it, both below the point
  // where body text stops.
  paint.FillMm(margin, bottom - 8, right, bottom - 7.6, kBlack);
  paint.Text(margin, bottom - 6, 3, "PAGE " + std::to_string(content.PageNumber), kInk);
}

}  // namespace dsm
