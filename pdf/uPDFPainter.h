#pragma once
// The content painter of the selected page and the placement of images in a
// box of the user's units.
#include <cstdint>
#include <functional>
#include <string>

class TPDFImage;
class TPDFIndRef;
class TPDFPageTree;

// A font of a document. The engine adds none itself; a font is known by the
// resource name under which pages select it and by the reference to its
// font dictionary.
class TPDFFont {
 public:
  std::string Name;
  TPDFIndRef* Ref = nullptr;
};

// Holds the whole content text of one page's drawing stream and appends
// operators to it. Every operator ends with one line feed, every numeric
// operand is followed by one space, and numbers carry at most DecimalPlaces
// decimals, cut and without trailing zeros. After each drawing operation the
// painter raises OnContentChanged, through which the page tree stores the
// whole text in the stream. The painter raises nothing of its own.
class TPDFPainter {
 public:
  TPDFPainter();
  ~TPDFPainter();
  TPDFPainter(const TPDFPainter&) = delete;
  TPDFPainter& operator=(const TPDFPainter&) = delete;

  void AddOperator(const std::string& text);
  void AddNumber(double value);
  // The operand text of value followed by one space.
  std::string NumberText(double value) const;
  // Default graphics state, no font, empty content, every mark set; then
  // OnContentChanged when it is bound.
  void Reset();
  void SetDefaultState();
  void MarkAllDirty();
  // Content := data, with one space appended unless it ends with one; empty
  // data leaves the content empty.
  void LoadContent(const std::string& data);
  // The content with one line feed at its end.
  std::string ContentText() const;
  void SetFont(TPDFFont* font, double size);
  // The image upright with its top-left corner at (x, y), in points.
  void DrawImage(TPDFImage& image, double x, double y, double width, double height);
  // The image scaled to width x height and turned by angle degrees
  // counter-clockwise about its lower-left corner, which is put at (x, y).
  void DrawRotatedImage(TPDFImage& image, double x, double y, double width, double height,
                        double angle);

  std::string Content;
  std::function<void(TPDFPainter* sender)> OnContentChanged;
  TPDFFont* Font = nullptr;
  double FontSize = 0;
  double WordSpacing = 0;
  double CharSpacing = 0;
  double HorizontalScaling = 100;
  double TextRise = 0;
  double LineWidth = 1.0;
  std::string FontOperator;
  std::string TextColor;
  std::string FillColor;
  std::string LineColor;
  std::string LineStyle;
  std::string DashPattern;
  std::string ScalingOperator;
  std::string RiseOperator;
  std::string SpacingOperator;
  std::string HighlightColor;
  std::string UnderlineColor;
  int32_t RenderMode = 0;
  bool RenderModeDirty = true;
  bool FontDirty = true;
  bool TextColorDirty = true;
  bool FillColorDirty = true;
  bool LineColorDirty = true;
  bool LineStyleDirty = true;
  bool DashPatternDirty = true;
  bool ScalingDirty = true;
  bool RiseDirty = true;
  bool SpacingDirty = true;
  int32_t DecimalPlaces = 4;

 private:
  void PutStencilFillColor(TPDFImage& image);
};

// Image placement in a box given in the user's units and origin (the page's
// own size and the document's UnitsPerPoint and Origin, see TPDFPageTree):
// the image is scaled to the largest size that fits the box, aligned in it
// (hAlign 0 left, 1 centre, 2 right; vAlign 0 top, 1 middle, 2 bottom), turned
// (rotate 0 none, 1 90 degrees counter-clockwise, 2 90 degrees clockwise,
// 3 180 degrees), put into the selected page's resources and drawn with the
// tree's painter. The caller has checked the codes and the image's size.
void PlaceImage(TPDFPageTree& tree, TPDFImage& image, double unitsPerPoint, int32_t origin,
                double left, double top, double width, double height, int32_t hAlign,
                int32_t vAlign, int32_t rotate);
