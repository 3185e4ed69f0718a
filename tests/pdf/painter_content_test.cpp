// The content painter: operand texts, the content text it keeps and hands
// on, image drawing upright and turned, and image placement in a box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFPainter.h"
#include "pdf/uPDFStructure.h"
#include "tests/platform/TestSupport.h"

namespace {

// A row of the number table: the value and its expected text, without the one space that every
// number gets after it.
struct TNumberCase {
  std::string name;
  double value;
  std::string text;
};

class PainterNumbers : public testing::TestWithParam<TNumberCase> {};

// With the default four places, extra digits are cut, not rounded: 841.8897637795276 gives
// 841.8897, not 841.8898, and 12.34567 gives 12.3456. A value cut to zero loses its sign too, so
// -0.00001 prints as 0.
TEST_P(PainterNumbers, AreCutAndLoseTrailingZeros) {
  TPDFPainter painter;
  EXPECT_EQ(painter.NumberText(GetParam().value), GetParam().text + " ");
  painter.AddNumber(GetParam().value);
  EXPECT_EQ(painter.Content, GetParam().text + " ");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PainterNumbers,
    testing::Values(TNumberCase{"Whole", 612, "612"}, TNumberCase{"Hundred", 100, "100"},
                    TNumberCase{"Zero", 0, "0"}, TNumberCase{"Half", 0.5, "0.5"},
                    TNumberCase{"Cut", 841.8897637795276, "841.8897"},
                    TNumberCase{"CutFifth", 12.34567, "12.3456"},
                    TNumberCase{"Negative", -0.5, "-0.5"}, TNumberCase{"Tiny", 0.00001, "0"},
                    TNumberCase{"TinyNegative", -0.00001, "0"}),
    CaseName<TNumberCase>);

// Digits are still cut, not rounded: 2/3 gives 0.66 at two places and 0.66666666 at eight.
TEST(PainterNumbers, FollowTheDecimalPlaces) {
  TPDFPainter painter;
  painter.DecimalPlaces = 2;
  EXPECT_EQ(painter.NumberText(2.0 / 3), "0.66 ");
  painter.DecimalPlaces = 8;
  EXPECT_EQ(painter.NumberText(2.0 / 3), "0.66666666 ");
}

// An image that the painter can draw: a name and a dictionary.
struct TDrawnImage {
  // Declared before Image, which is built with its address; members are constructed in declaration
  // order.
  TPDFStructure Arena;
  TPDFImage Image{&Arena, "vUDUIm0123abcd"};
  // A text that does not parse to a dictionary, such as the NoDictionary case's array, leaves
  // Image.Dictionary null through the dynamic_cast.
  explicit TDrawnImage(const std::string& dictionary = "<< /ColorSpace /DeviceRGB >>") {
    Image.Dictionary = dynamic_cast<TPDFDictionary*>(Arena.ParseObject(dictionary));
  }
};

// LoadContent adds one space only to a text that lacks it, and the drawing follows on that same
// line. The y given is the image's top, so 20 - 5 = 15 is the lower edge in the matrix.
TEST(PainterContent, LoadedTextGetsOneSpaceAndDrawingFollowsOnItsLine) {
  TPDFPainter painter;
  painter.LoadContent("BT /F1 12 Tf (x) Tj ET");
  EXPECT_EQ(painter.Content, "BT /F1 12 Tf (x) Tj ET ");
  painter.LoadContent("q Q ");
  EXPECT_EQ(painter.Content, "q Q ");
  painter.LoadContent("BT ET");
  TDrawnImage drawn;
  painter.DrawImage(drawn.Image, 10, 20, 30, 5);
  EXPECT_EQ(painter.Content, "BT ET q\n30 0 0 5 10 15 cm\n/vUDUIm0123abcd Do\nQ\n");
  EXPECT_EQ(painter.ContentText(), painter.Content);
}

// Content stays empty, but ContentText returns the text ending in a line feed: the empty text
// becomes one line feed, and an added q comes back as q and a line feed.
TEST(PainterContent, EmptyContentIsOneLineFeed) {
  TPDFPainter painter;
  painter.LoadContent("");
  EXPECT_EQ(painter.Content, "");
  EXPECT_EQ(painter.ContentText(), "\n");
  painter.AddOperator("q");
  EXPECT_EQ(painter.ContentText(), "q\n");
}

// The handler is called after each drawing and reads the whole text so far, so the second drawing
// is checked past the length of the first. Reset calls the handler once more with the emptied
// text.
TEST(PainterContent, EveryDrawingIsHandedOnAndResetHandsOnTheEmptyText) {
  TPDFPainter painter;
  std::vector<std::string> handed;
  painter.OnContentChanged = [&handed](TPDFPainter* sender) {
    handed.push_back(sender->ContentText());
  };
  TDrawnImage drawn;
  painter.DrawImage(drawn.Image, 0, 100, 100, 100);
  // A turn of 0 degrees still writes its own matrix, 1 0 0 1 with the position, before the scale.
  painter.DrawRotatedImage(drawn.Image, 0, 0, 10, 10, 0);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0], "q\n100 0 0 100 0 0 cm\n/vUDUIm0123abcd Do\nQ\n");
  EXPECT_EQ(handed[1].substr(handed[0].size()),
            "q\n1 0 0 1  0 0 cm\n10 0 0 10 0 0 cm\n/vUDUIm0123abcd Do\nQ\n");
  painter.Reset();
  ASSERT_EQ(handed.size(), 3u);
  EXPECT_EQ(handed[2], "\n");
}

// Sizes of 0 and below become 1 in both FontSize and the Tf operator. Reset clears Font but leaves
// FontOperator as the last SetFont wrote it.
TEST(PainterContent, FontSizeBelowOneBecomesOne) {
  TPDFPainter painter;
  TPDFFont font;
  font.Name = "F1";
  painter.SetFont(&font, 12);
  EXPECT_EQ(painter.FontOperator, "/F1 12 Tf");
  for (double size : {0.0, -3.0}) {
    painter.SetFont(&font, size);
    EXPECT_EQ(painter.FontSize, 1);
    EXPECT_EQ(painter.FontOperator, "/F1 1 Tf");
  }
  painter.Reset();
  EXPECT_EQ(painter.Font, nullptr);
  EXPECT_EQ(painter.FontOperator, "/F1 1 Tf");
}

struct TTurnCase {
  std::string name;
  double angle;
  std::string line;
};

class PainterTurns : public testing::TestWithParam<TTurnCase> {};

// The turn, cos sin -sin cos followed by the position 150 0 as given, comes before the scale from
// the origin. cos 90 degrees is not exactly zero in floating point, yet it prints as 0 because
// tiny values are cut to 0.
TEST_P(PainterTurns, WriteTheTurnMatrixBeforeTheScale) {
  TPDFPainter painter;
  TDrawnImage drawn;
  painter.DrawRotatedImage(drawn.Image, 150, 0, 200, 100, GetParam().angle);
  EXPECT_EQ(painter.Content,
            "q\n" + GetParam().line + "\n200 0 0 100 0 0 cm\n/vUDUIm0123abcd Do\nQ\n");
}

INSTANTIATE_TEST_SUITE_P(Table, PainterTurns,
                         testing::Values(TTurnCase{"Quarter", 90, "0 1 -1 0  150 0 cm"},
                                         TTurnCase{"Half", 180, "-1 0 0 -1  150 0 cm"},
                                         TTurnCase{"Clockwise", -90, "0 -1 1 0  150 0 cm"}),
                         CaseName<TTurnCase>);

// The rg with 1 1 1 comes before a stencil mask while FillColorDirty is set, as it is on a new
// painter. A grey image, and the mask once the flag is cleared, start straight with the matrix.
TEST(PainterStencil, FillColourPrecedesAStencilMaskOnly) {
  TPDFPainter painter;
  TDrawnImage mask("<< /ImageMask true /Decode [ 1 0 ] >>");
  TDrawnImage grey("<< /ColorSpace /DeviceGray >>");
  painter.DrawImage(mask.Image, 0, 1, 1, 1);
  EXPECT_EQ(painter.Content.substr(0, 11), "q\n1 1 1 rg\n");
  painter.Content.clear();
  painter.DrawImage(grey.Image, 0, 1, 1, 1);
  EXPECT_EQ(painter.Content.substr(0, 4), "q\n1 ");
  painter.Content.clear();
  painter.FillColorDirty = false;
  painter.DrawImage(mask.Image, 0, 1, 1, 1);
  EXPECT_EQ(painter.Content.substr(0, 4), "q\n1 ");
}

struct TClassifyCase {
  std::string name;
  std::string dictionary;
  int32_t expected;
};

class ImageClasses : public testing::TestWithParam<TClassifyCase> {};

// The result is 1 for a stencil mask, 2 for a grey image and 0 for anything else. A mask stops
// counting once it has a colour space, a soft mask, a depth other than 1 or the Decode [ 0 2 ].
TEST_P(ImageClasses, TellStencilMasksAndGreyImages) {
  TDrawnImage drawn(GetParam().dictionary);
  EXPECT_EQ(ClassifyImage(drawn.Image), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImageClasses,
    testing::Values(TClassifyCase{"Mask", "<< /ImageMask true >>", 1},
                    TClassifyCase{"MaskOneBit", "<< /ImageMask true /BitsPerComponent 1 >>", 1},
                    TClassifyCase{"MaskEightBits", "<< /ImageMask true /BitsPerComponent 8 >>", 0},
                    TClassifyCase{"MaskOddDecode", "<< /ImageMask true /Decode [ 0 2 ] >>", 0},
                    TClassifyCase{"MaskWithMask", "<< /ImageMask true /SMask 3 0 R >>", 0},
                    TClassifyCase{"MaskWithName", "<< /ImageMask true /ColorSpace /DeviceGray >>",
                                  0},
                    TClassifyCase{"Grey", "<< /ColorSpace /DeviceGray /BitsPerComponent 1 >>", 2},
                    TClassifyCase{"GreySoftMask", "<< /ColorSpace /DeviceGray /SMask 3 0 R >>", 0},
                    TClassifyCase{"Colour", "<< /ColorSpace /DeviceRGB >>", 0},
                    TClassifyCase{"NoDictionary", "[ ]", 0}),
    CaseName<TClassifyCase>);

// Image placement on the selected page of a new document.
struct TPlacement {
  TPDFDocument Document;
  TPDFImage Image{nullptr, "vUDUImfeedf00d"};
  // Sizes are in pixels. With both resolutions left at 0, placement keeps the pixel proportions,
  // so 1000 by 500 fits as 2 to 1.
  TPlacement(int32_t width, int32_t height, int32_t xDpi = 0, int32_t yDpi = 0) {
    Document.NewBlankDocument();
    Image.Owner = Document.Structure.get();
    Image.Width = width;
    Image.Height = height;
    Image.XResolution = xDpi;
    Image.YResolution = yDpi;
    Image.Ref = Document.Structure->NewReference(99, 0);
    Image.Dictionary = Document.Structure->NewDictionary();
  }
  std::string Place(double units, int32_t origin, double left, double top, double width,
                    double height, int32_t hAlign, int32_t vAlign, int32_t rotate) {
    PlaceImage(*Document.PageTree, Image, units, origin, left, top, width, height, hAlign, vAlign,
               rotate);
    return Document.PageTree->Painter->Content;
  }
};

struct TPlaceCase {
  std::string name;
  int32_t rotate;
  std::string content;
};

class Placement : public testing::TestWithParam<TPlaceCase> {};

// The box runs from y 0 up to the top 200. Centred, the image fits as 200 by 100, so upright its
// lower edge is 50. Turned, it stands 100 wide and 200 tall at x 50 to 150. The position in the
// turn matrix is where its corner lands: 150 0 for a quarter turn.
TEST_P(Placement, FitsTheBoxAndCentresTheImage) {
  TPlacement placement(1000, 500);
  EXPECT_EQ(placement.Place(1.0, 0, 0, 200, 200, 200, 1, 1, GetParam().rotate), GetParam().content);
  TPDFDictionary* resources = placement.Document.PageTree->PageResources();
  auto* xobjects = dynamic_cast<TPDFDictionary*>(resources->Get("XObject", true));
  ASSERT_NE(xobjects, nullptr);
  EXPECT_EQ(xobjects->Get("vUDUImfeedf00d", false)->WriteText(), "99 0 R");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Placement,
    testing::Values(
        TPlaceCase{"Upright", 0, "q\n200 0 0 100 0 50 cm\n/vUDUImfeedf00d Do\nQ\n"},
        TPlaceCase{"Quarter", 1,
                   "q\n0 1 -1 0  150 0 cm\n200 0 0 100 0 0 cm\n/vUDUImfeedf00d Do\nQ\n"},
        TPlaceCase{"Clockwise", 2,
                   "q\n0 -1 1 0  50 200 cm\n200 0 0 100 0 0 cm\n/vUDUImfeedf00d Do\nQ\n"},
        TPlaceCase{"Half", 3,
                   "q\n-1 0 0 -1  200 150 cm\n200 0 0 100 0 0 cm\n/vUDUImfeedf00d Do\nQ\n"}),
    CaseName<TPlaceCase>);

// At 200 by 100 dots per inch, 1000 by 500 pixels measure 5 by 5 inches, so the image fills the
// square box.
TEST(Placement, UnequalResolutionsKeepThePhysicalProportions) {
  TPlacement placement(1000, 500, 200, 100);
  EXPECT_EQ(placement.Place(1.0, 0, 0, 200, 200, 200, 0, 0, 0),
            "q\n200 0 0 200 0 0 cm\n/vUDUImfeedf00d Do\nQ\n");
}

// Sizes are divided by units, so 210 millimetres give 595.2756 points, and origin 1 measures top
// from the page's top. The 1 to 2 image fits the height, 841.8897, and is 420.9448 wide. Centring
// gives (595.27559 - 420.94488) / 2 = 87.16535, cut to 87.1653.
TEST(Placement, MillimetresFromTheTopLeftCorner) {
  TPlacement placement(1000, 2000);
  placement.Document.PageTree->SetPageWidth(595.2755905511812);
  placement.Document.PageTree->SetPageHeight(841.8897637795276);
  EXPECT_EQ(placement.Place(25.4 / 72, 1, 0, 0, 210, 297, 1, 1, 0),
            "q\n420.9448 0 0 841.8897 87.1653 0 cm\n/vUDUImfeedf00d Do\nQ\n");
}

// Placing the same image again, at another top, still leaves one XObject entry.
TEST(Placement, SecondPlacementKeepsOneResourceEntry) {
  TPlacement placement(10, 10);
  placement.Place(1.0, 0, 0, 10, 10, 10, 0, 0, 0);
  placement.Place(1.0, 0, 0, 20, 10, 10, 0, 0, 0);
  auto* xobjects = dynamic_cast<TPDFDictionary*>(
      placement.Document.PageTree->PageResources()->Get("XObject", true));
  ASSERT_NE(xobjects, nullptr);
  EXPECT_EQ(xobjects->Count(), 1);
}

}  // namespace
