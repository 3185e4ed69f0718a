/*
 * Builds the content text of a page's drawing stream. Operators are appended with a line feed, and
 * numbers are written as trimmed decimals followed by a space. Each drawing call ends by raising
 * OnContentChanged so that the owner can store the whole text. Dirty marks record the
 * graphics-state operators that are to be written again: Reset and SetFont set them, and the fill
 * colour is written before a stencil image while its mark is set. PlaceImage turns a box in user
 * units into points, fits and aligns the image in it, adds the image to the page resources and
 * draws it upright or turned.
 */
#include "pdf/uPDFPainter.h"

#include <cmath>

#include "pdf/uPDFExtra.h"
#include "pdf/uPDFImage.h"
#include "pdf/uPDFPageTree.h"

TPDFPainter::TPDFPainter() {
  // Reset runs before any handler can be bound, so constructing a painter raises nothing.
  Reset();
  LineWidth = 1.0;
}

TPDFPainter::~TPDFPainter() = default;

void TPDFPainter::AddOperator(const std::string& text) {
  Content += text;
  Content += '\n';
}

void TPDFPainter::AddNumber(double value) { Content += NumberText(value); }

std::string TPDFPainter::NumberText(double value) const {
  std::string text = PDFFloatToStr(0, DecimalPlaces, value);
  const size_t comma = text.find(',');
  // A decimal comma from the conversion becomes a point, as content syntax needs. Example: if the
  // conversion gives 12.5000 the operand is "12.5 ", and 3.0000 gives "3 ".
  if (comma != std::string::npos) text[comma] = '.';
  // The text always holds a point (at least two decimals are written), so
  // cutting zeros never reaches the integer part.
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  text += ' ';
  return text;
}

void TPDFPainter::SetDefaultState() {
  TextColor = "0 0 0 rg";
  FillColor = "1 1 1 rg";
  LineColor = "0 0 0 RG";
  LineStyle = "1 w";
  DashPattern = "[] 0 d";
  ScalingOperator = "100 Tz";
  RiseOperator = "0 Ts";
  SpacingOperator = "0 Tw 0 Tc";
  HighlightColor = "0.5 0.5 0.5 rg";
  UnderlineColor = "0 0 0 RG";
  WordSpacing = 0;
  CharSpacing = 0;
  HorizontalScaling = 100;
  TextRise = 0;
  RenderMode = 0;
}

void TPDFPainter::MarkAllDirty() {
  RenderModeDirty = true;
  FontDirty = true;
  TextColorDirty = true;
  FillColorDirty = true;
  LineColorDirty = true;
  LineStyleDirty = true;
  DashPatternDirty = true;
  ScalingDirty = true;
  RiseDirty = true;
  SpacingDirty = true;
}

void TPDFPainter::Reset() {
  SetDefaultState();
  Font = nullptr;
  FontSize = 0;
  Content.clear();
  MarkAllDirty();
  if (OnContentChanged) OnContentChanged(this);
}

void TPDFPainter::LoadContent(const std::string& data) {
  Content = data;
  // The space keeps the next appended operator or number from running into the last loaded token.
  if (!Content.empty() && Content.back() != ' ') Content += ' ';
}

std::string TPDFPainter::ContentText() const {
  if (!Content.empty() && Content.back() == '\n') return Content;
  return Content + '\n';
}

void TPDFPainter::SetFont(TPDFFont* font, double size) {
  // Zero, negative and NaN sizes all become 1. Example: a font named F1 at size 12 gives "/F1 12
  // Tf".
  if (!(size > 0)) size = 1;
  Font = font;
  FontSize = size;
  FontOperator.assign(1, '/');
  if (font != nullptr) FontOperator += font->Name;
  FontOperator += ' ';
  FontOperator += NumberText(size);
  FontOperator += "Tf";
  FontDirty = true;
  TextColorDirty = true;
  FillColorDirty = true;
}

void TPDFPainter::PutStencilFillColor(TPDFImage& image) {
  // The fill colour paints a stencil mask; the mark stays, as later text
  // still needs the colour set.
  if (ClassifyImage(image) == 1 && FillColorDirty) AddOperator(FillColor);
}

void TPDFPainter::DrawImage(TPDFImage& image, double x, double y, double width, double height) {
  AddOperator("q");
  PutStencilFillColor(image);
  // The matrix maps the unit image square to width x height with its lower-left corner at (x, y -
  // height), since y is the top edge.
  AddNumber(width);
  AddNumber(0);
  AddNumber(0);
  AddNumber(height);
  AddNumber(x);
  AddNumber(y - height);
  AddOperator("cm");
  AddOperator("/" + image.Name + " Do");
  AddOperator("Q");
  if (OnContentChanged) OnContentChanged(this);
}

void TPDFPainter::DrawRotatedImage(TPDFImage& image, double x, double y, double width,
                                   double height, double angle) {
  // Degrees become radians through pi/180, computed in long double.
  const long double radians = static_cast<long double>(angle) * 0.017453292519943295769L;
  const double c = static_cast<double>(std::cos(radians));
  const double s = static_cast<double>(std::sin(radians));
  const std::string cosText = NumberText(c);
  AddOperator("q");
  PutStencilFillColor(image);
  // The first matrix turns and moves the origin to (x, y), and the second scales the unit square,
  // so the turn is about the image's lower-left corner.
  AddOperator(cosText + NumberText(s) + NumberText(-s) + cosText + " " + NumberText(x) +
              NumberText(y) + "cm");
  AddNumber(width);
  AddNumber(0);
  AddNumber(0);
  AddNumber(height);
  AddNumber(0);
  AddNumber(0);
  AddOperator("cm");
  AddOperator("/" + image.Name + " Do");
  AddOperator("Q");
  if (OnContentChanged) OnContentChanged(this);
}

void PlaceImage(TPDFPageTree& tree, TPDFImage& image, double unitsPerPoint, int32_t origin,
                double left, double top, double width, double height, int32_t hAlign,
                int32_t vAlign, int32_t rotate) {
  double w = image.Width;
  const double h = image.Height;
  // Example: 200 pixels wide at 300 x 150 dpi counts as 100 pixels.
  if (image.XResolution != image.YResolution && image.XResolution != 0 && image.YResolution != 0) {
    // Counted in pixels of the vertical resolution, so that the image keeps
    // its physical proportions.
    w = std::nearbyint(w * image.YResolution / image.XResolution);
  }
  const bool quarterTurn = rotate == 1 || rotate == 2;
  const double a = quarterTurn ? h : w;
  const double b = quarterTurn ? w : h;
  // Quarter turns swap the sides. The scale, in user units per pixel, is the smaller ratio so that
  // the image fits. Example: a 100 x 50 box and a 200 x 200 image give 0.25 and a 50 x 50 image;
  // centred, it moves right by 25 units.
  const double scale = (width / a < height / b) ? width / a : height / b;
  double x = XToPoints(tree, unitsPerPoint, origin, left);
  double y = YToPoints(tree, unitsPerPoint, origin, top);
  if (hAlign == 1) x += UnitsToPoints(unitsPerPoint, (width - a * scale) / 2);
  if (hAlign == 2) x += UnitsToPoints(unitsPerPoint, width - a * scale);
  // The y value is the top edge and page space grows upwards, so vertical alignment subtracts.
  if (vAlign == 1) y -= UnitsToPoints(unitsPerPoint, (height - b * scale) / 2);
  if (vAlign == 2) y -= UnitsToPoints(unitsPerPoint, height - b * scale);
  // The image enters the page resources before the Do operator that names it is written.
  tree.AddPageXObject(image);
  const double drawnWidth = UnitsToPoints(unitsPerPoint, w * scale);
  const double drawnHeight = UnitsToPoints(unitsPerPoint, h * scale);
  TPDFPainter& painter = *tree.Painter;
  switch (rotate) {
    // Each case places the lower-left corner so that the turned image's bounding box has its
    // top-left corner at (x, y). A quarter turn spans drawnHeight across and drawnWidth down.
    case 1:
      painter.DrawRotatedImage(image, x + drawnHeight, y - drawnWidth, drawnWidth, drawnHeight, 90);
      break;
    case 2:
      painter.DrawRotatedImage(image, x, y, drawnWidth, drawnHeight, -90);
      break;
    case 3:
      painter.DrawRotatedImage(image, x + drawnWidth, y, drawnWidth, drawnHeight, 180);
      break;
    default:
      painter.DrawImage(image, x, y, drawnWidth, drawnHeight);
      break;
  }
}
