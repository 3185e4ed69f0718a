// The page image: format codes, buffer layout, resolution, creation and
// release, assignment, pixel routines, the palette converter, the default
// palettes and the packed-bitmap import and export.
#include "imaging/EnDiGrph.h"

#include <gtest/gtest.h>

#include "image_test_support.h"

using namespace image_test;

namespace {

// A class the image does not know, for the refused assignments.
class TStringList : public TPersistent {
 public:
  // Assign and AssignTo put this name into their refusal messages.
  std::string ClassName() const override { return "TStringList"; }
};

// A writer-like subclass: its own class name, nothing else.
class TJpegGraphic : public TDibGraphic {
 public:
  // AppendToStream's refusal uses this name. The AssignTo refusal below still says TDibGraphic for
  // an object of this class.
  std::string ClassName() const override { return "TJpegGraphic"; }
};

// Packs the channels as 0x00RRGGBB, the layout GetPixelColor and SetPixelColor use; Rgb(170, 85,
// 0) is 0xAA5500.
uint32_t Rgb(uint32_t red, uint32_t green, uint32_t blue) { return red << 16 | green << 8 | blue; }
uint32_t Grey(uint32_t value) { return Rgb(value, value, value); }

TEST(ColorFormat, NamesAndBitsPerPixel) {
  struct TCase {
    TColorFormat Code;
    const char* Name;
    uint16_t Bits;
  };
  // Codes 0 to 5 with their display names and bit depths; the 16-grey and 16-colour formats both
  // store 4 bits.
  const TCase cases[] = {{0, "Black and white", 1},    {1, "16 shades of gray", 4},
                         {2, "256 shades of gray", 8}, {3, "16 color", 4},
                         {4, "256 color", 8},          {5, "True color", 24}};
  for (const TCase& c : cases) {
    EXPECT_EQ(ColorFormatName(c.Code), c.Name);
    EXPECT_EQ(ColorFormatBitsPerPixel(c.Code), c.Bits);
  }
  // For codes past 5 the name lookup gives no text, but the bit-count lookup throws, so no caller
  // gets a bogus depth.
  for (const int invalid : {6, 7, 255}) {
    EXPECT_EQ(ColorFormatName(static_cast<TColorFormat>(invalid)), "");
    try {
      ColorFormatBitsPerPixel(static_cast<TColorFormat>(invalid));
      ADD_FAILURE() << "no error for " << invalid;
    } catch (const EZaroraroError& error) {
      EXPECT_EQ(error.Message, "Internal error: Invalid image format");
    }
  }
}

// Only 1, 4, 8 and 24 map back, to the codes 0, 3, 4 and 5. So 4 and 8 bits always give the colour
// formats, never the grey ones.
TEST(ColorFormat, BitCountsMapToTheColourCodesOnly) {
  EXPECT_EQ(BitCountToColorFormat(1), 0);
  EXPECT_EQ(BitCountToColorFormat(4), 3);
  EXPECT_EQ(BitCountToColorFormat(8), 4);
  EXPECT_EQ(BitCountToColorFormat(24), 5);
  // Every other count throws, including 16 and 32, which packed bitmaps can hold.
  for (const uint32_t bits : {0u, 2u, 16u, 32u, 48u}) {
    try {
      BitCountToColorFormat(bits);
      ADD_FAILURE() << "no error for " << bits;
    } catch (const EZaroraroError& error) {
      EXPECT_EQ(error.Message, "Unsupported bit count");
    }
  }
}

// Each case sets the dpi both in NewImage and through the setters, then checks the stored pels per
// metre and the dpi read back. 200 dpi is 200 / 0.0254 = 7874.02, stored as 7874, and 65535 dpi
// gives 2580118.
TEST(Resolution, DotsPerInchAndPixelsPerMetreRoundHalvesToEven) {
  struct TCase {
    uint16_t Dpi;
    int32_t PelsPerMeter;
  };
  const TCase cases[] = {{200, 7874}, {300, 11811}, {72, 2835},      {600, 23622},
                         {0, 0},      {96, 3780},   {65535, 2580118}};
  for (const TCase& c : cases) {
    TDibGraphic image;
    image.NewImage(1, 1, cfTrueColor, nullptr, c.Dpi, c.Dpi);
    image.SetXDpi(c.Dpi);
    image.SetYDpi(c.Dpi);
    EXPECT_EQ(image.GetBitmapInfo().bmiHeader.biXPelsPerMeter, c.PelsPerMeter) << c.Dpi;
    EXPECT_EQ(image.GetXDpi(), c.Dpi);
    EXPECT_EQ(image.GetYDpi(), c.Dpi);
  }
  // 59 and 60 pels per metre are 1.499 and 1.524 dpi.
  EXPECT_EQ(PelsPerMeterToDpi(59), 1);
  EXPECT_EQ(PelsPerMeterToDpi(60), 2);
  // The conversion keeps the sign, so -7874 pels per metre reads as -200 dpi.
  EXPECT_EQ(PelsPerMeterToDpi(-7874), -200);
}

// A default-constructed image has no buffer, no canvas, no palette handle and a resolution of 0.
// SaveToDib gives a null handle for it rather than a block holding only a header.
TEST(PageImage, ANewImageIsEmpty) {
  TDibGraphic image;
  EXPECT_TRUE(image.GetEmpty());
  EXPECT_TRUE(image.IsEmpty());
  EXPECT_EQ(image.GetWidth(), 0);
  EXPECT_EQ(image.GetHeight(), 0);
  EXPECT_EQ(image.GetXDpi(), 0);
  EXPECT_EQ(image.GetYDpi(), 0);
  EXPECT_EQ(image.Canvas(), nullptr);
  EXPECT_EQ(image.GetPaletteHandle(), nullptr);
  EXPECT_EQ(image.SaveToDib(), nullptr);
}

// The stride is the row's bits rounded up to a multiple of 4 bytes. 33 one-bit pixels need 5 bytes
// and pad to 8; 9 four-bit pixels need 5 bytes and pad to 8; 5 true-colour pixels need 15 bytes
// and pad to 16; 32 one-bit pixels fill exactly 4. ClrUsed is the default palette's size, and 0
// for true colour.
TEST(PageImage, NewImageLaysOutTheBuffer) {
  struct TCase {
    int32_t Width, Height;
    TColorFormat Format;
    int32_t Stride;
    uint32_t ClrUsed;
  };
  const TCase cases[] = {{1, 1, 0, 4, 2},   {5, 2, 5, 16, 0}, {33, 1, 0, 8, 2},
                         {8, 3, 1, 4, 16},  {9, 3, 3, 8, 16}, {3, 2, 2, 4, 256},
                         {5, 1, 4, 8, 256}, {4, 1, 5, 12, 0}, {32, 1, 0, 4, 2}};
  for (const TCase& c : cases) {
    TDibGraphic image;
    // A resolution of 0 passed here reads back as 96 below.
    image.NewImage(c.Width, c.Height, c.Format, nullptr, 0, 0);
    const BITMAPINFOHEADER& header = image.GetBitmapInfo().bmiHeader;
    EXPECT_EQ(image.GetRowStride(), c.Stride) << c.Width << " " << int{c.Format};
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, c.Width);
    EXPECT_EQ(header.biHeight, c.Height);
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, ColorFormatBitsPerPixel(c.Format));
    EXPECT_EQ(header.biCompression, 0u);
    EXPECT_EQ(header.biSizeImage, static_cast<uint32_t>(c.Stride * c.Height));
    EXPECT_EQ(header.biClrUsed, c.ClrUsed);
    EXPECT_EQ(header.biClrImportant, 0u);
    EXPECT_EQ(image.GetXDpi(), 96);  // the display's
    EXPECT_EQ(image.GetYDpi(), 96);
    EXPECT_EQ(image.ColorFormat(), c.Format);
    EXPECT_NE(image.Canvas(), nullptr);
    // Every byte of a new buffer starts at zero, padding included, so every pixel is index 0 or
    // black.
    for (int32_t i = 0; i < c.Stride * c.Height; ++i) ASSERT_EQ(image.GetBits()[i], 0);
  }
}

// With no palette given, NewImage takes the format's default palette and copies it into the colour
// table. The given dpi are stored as 7874 and 11811 pels per metre.
TEST(PageImage, NewImageTakesTheDefaultPaletteAndFillsTheColourTable) {
  TDibGraphic image;
  image.NewImage(1, 1, cfBlackWhite, nullptr, 200, 300);
  const LOGPALETTE* palette = image.GetLogPalette();
  EXPECT_EQ(palette->palVersion, 0x300);
  ASSERT_EQ(palette->palNumEntries, 2);
  EXPECT_EQ(image.PaletteColour(0), Grey(0));
  EXPECT_EQ(image.PaletteColour(1), Grey(255));
  EXPECT_EQ(image.GetBitmapInfo().bmiHeader.biXPelsPerMeter, 7874);
  EXPECT_EQ(image.GetBitmapInfo().bmiHeader.biYPelsPerMeter, 11811);
  EXPECT_EQ(image.GetXDpi(), 200);
  EXPECT_EQ(image.GetYDpi(), 300);

  // A given palette is used with its own count, 3 here, not padded to 256. Each PALETTEENTRY's
  // red, green, blue is stored as an RGBQUAD in blue, green, red order.
  LOGPALETTE given{};
  given.palVersion = 0x300;
  given.palNumEntries = 3;
  given.palPalEntry[2] = {10, 20, 30, 0};
  image.NewImage(2, 2, cf256Colors, &given, 0, 0);
  EXPECT_EQ(image.GetLogPalette()->palNumEntries, 3);
  const RGBQUAD& entry = image.GetBitmapInfo().bmiColors[2];
  EXPECT_EQ(entry.rgbBlue, 30);
  EXPECT_EQ(entry.rgbGreen, 20);
  EXPECT_EQ(entry.rgbRed, 10);
  EXPECT_EQ(image.GetBitmapInfo().bmiHeader.biClrUsed, 3u);

  // Made again from its own palette.
  image.NewImage(3, 3, cf256Colors, image.GetLogPalette(), 0, 0);
  // The palette passed belongs to the image being rebuilt, and its three entries must come
  // through.
  EXPECT_EQ(image.GetLogPalette()->palNumEntries, 3);
  EXPECT_EQ(image.PaletteColour(2), Rgb(10, 20, 30));
}

// Each case starts from a valid 4 x 4 image, and the checks after the throw show that a refused
// NewImage still leaves the image empty. The 0 x 0 case with code 9 reports the format, not the
// size, so the format is checked first.
TEST(PageImage, RefusedSizesAndFormatsLeaveTheImageEmpty) {
  struct TCase {
    int32_t Width, Height;
    TColorFormat Format;
    const char* Message;
  };
  const TCase cases[] = {{0, 1, 5, "Out of resources"},
                         {1, 0, 0, "Out of resources"},
                         {-3, 2, 5, "Out of resources"},
                         {2, -3, 2, "Out of resources"},
                         {40000, 40000, 5, "Out of resources"},  // 4.8 GB: over the limit
                         {2147483647, 2147483647, 5, "Out of resources"},
                         {2, 2, 6, "Internal error: Invalid image format"},
                         {0, 0, 9, "Internal error: Invalid image format"}};
  for (const TCase& c : cases) {
    TDibGraphic image;
    image.NewImage(4, 4, cfTrueColor, nullptr, 0, 0);
    try {
      image.NewImage(c.Width, c.Height, c.Format, nullptr, 200, 200);
      ADD_FAILURE() << "no error for " << c.Width << " x " << c.Height;
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message, c.Message);
      // Only the size refusals are EOutOfResources; the format refusal is another kind of
      // Exception.
      EXPECT_EQ(dynamic_cast<const EOutOfResources*>(&error) != nullptr,
                std::string(c.Message) == "Out of resources");
    }
    EXPECT_TRUE(image.IsEmpty());
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetXDpi(), 0);
    EXPECT_EQ(image.Canvas(), nullptr);
  }
}

// FreeImage drops the pixels and the resolution but keeps the 16-grey format and the palette's 16
// entries. Colour-table entry 15, white in that palette, reads red 0 afterwards.
TEST(PageImage, FreeImageEmptiesButKeepsPaletteAndFormat) {
  TDibGraphic image;
  image.NewImage(3, 3, cf16Grays, nullptr, 150, 150);
  image.FreeImage();
  EXPECT_TRUE(image.IsEmpty());
  EXPECT_EQ(image.GetWidth(), 0);
  EXPECT_EQ(image.GetXDpi(), 0);
  EXPECT_EQ(image.GetBitmapInfo().bmiColors[15].rgbRed, 0);
  EXPECT_EQ(image.ColorFormat(), cf16Grays);
  EXPECT_EQ(image.GetLogPalette()->palNumEntries, 16);
}

// Both setters throw the same message and leave the 7 x 5 size untouched. The pointer-to-member
// loop runs the one check on each.
TEST(PageImage, DimensionsChangeOnlyThroughNewImage) {
  TDibGraphic image;
  image.NewImage(7, 5, cfTrueColor, nullptr, 0, 0);
  for (auto set : {&TDibGraphic::SetWidth, &TDibGraphic::SetHeight}) {
    try {
      (image.*set)(100);
      ADD_FAILURE();
    } catch (const EZaroraroError& error) {
      EXPECT_EQ(error.Message, "Dimensions must be change with the NewImage method");
    }
  }
  EXPECT_EQ(image.GetWidth(), 7);
  EXPECT_EQ(image.GetHeight(), 5);
}

// AppendToStream throws before writing anything, so the stream stays empty. AssignTo towards an
// unknown class raises the general error, and Assign from one raises EConvertError, with the two
// class names in the opposite order.
TEST(PageImage, AppendingAndAssigningToStrangersAreRefusedByName) {
  TDibGraphic base;
  TJpegGraphic jpeg;
  TMemoryStream stream;
  try {
    jpeg.AppendToStream(stream);
    ADD_FAILURE();
  } catch (const EZaroraroError& error) {
    EXPECT_EQ(error.Message, "The TJpegGraphic format does not support multiple images");
  }
  EXPECT_EQ(stream.Size(), 0);
  TStringList list;
  for (TDibGraphic* image : {&base, static_cast<TDibGraphic*>(&jpeg)}) {
    try {
      image->AssignTo(&list);
      ADD_FAILURE();
    } catch (const EZaroraroError& error) {
      EXPECT_EQ(error.Message, "Cannot assign a TDibGraphic to a TStringList");
    }
  }
  try {
    base.Assign(&list);
    ADD_FAILURE();
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message, "Cannot assign a TStringList to a TDibGraphic");
  }
}

// Assign copies size, format, palette, pixels and each dpi as it stands. So an X resolution of 0
// stays 0 instead of becoming 96 as it would through NewImage. The copied pixel is index 1 and
// reads (4, 5, 6).
TEST(PageImage, AssignCopiesEverythingAndKeepsAResolutionOfZero) {
  LOGPALETTE palette{};
  palette.palVersion = 0x300;
  palette.palNumEntries = 2;
  palette.palPalEntry[0] = {1, 2, 3, 0};
  palette.palPalEntry[1] = {4, 5, 6, 0};
  TDibGraphic source;
  source.NewImage(9, 2, cf256Colors, &palette, 0, 0);
  source.SetXDpi(0);
  source.SetYDpi(300);
  source.SetPixelIndex(8, 1, 1);
  TJpegGraphic dest;
  dest.Assign(&source);
  EXPECT_EQ(dest.GetWidth(), 9);
  EXPECT_EQ(dest.GetHeight(), 2);
  EXPECT_EQ(dest.ColorFormat(), cf256Colors);
  EXPECT_EQ(dest.GetXDpi(), 0);
  EXPECT_EQ(dest.GetYDpi(), 300);
  EXPECT_EQ(dest.GetLogPalette()->palNumEntries, 2);
  EXPECT_EQ(dest.GetPixelColor(8, 1), Rgb(4, 5, 6));
  EXPECT_EQ(dest.GetPixelIndex(7, 1), 0);

  TDibGraphic viaAssignTo;
  source.AssignTo(&viaAssignTo);
  EXPECT_EQ(viaAssignTo.GetPixelIndex(8, 1), 1);

  dest.Assign(&dest);  // itself: nothing lost
  EXPECT_EQ(dest.GetPixelIndex(8, 1), 1);

  // Assigning an empty image or null empties the destination rather than throwing.
  TDibGraphic empty;
  dest.Assign(&empty);
  EXPECT_TRUE(dest.IsEmpty());
  source.Assign(nullptr);
  EXPECT_TRUE(source.IsEmpty());
}

// TakeImage hands the buffer itself over: the taker is what Assign would
// make of the image (a resolution of 0 included), the giver is left empty.
TEST(PageImage, TakeImageMovesTheBufferAndEmptiesTheSource) {
  LOGPALETTE palette{};
  palette.palVersion = 0x300;
  palette.palNumEntries = 3;
  palette.palPalEntry[2] = {7, 8, 9, 0};
  // A palette format and true colour are both moved. The dpi pair of 0 and 300 checks that
  // TakeImage keeps the 0, as Assign does.
  for (const TColorFormat format : {cf256Colors, cfTrueColor}) {
    TDibGraphic source;
    source.NewImage(7, 3, format, &palette, 0, 0);
    source.SetXDpi(0);
    source.SetYDpi(300);
    source.SetPixelColor(6, 2, Rgb(7, 8, 9));
    TJpegGraphic assigned;
    assigned.Assign(&source);
    TJpegGraphic taker;
    taker.NewImage(2, 2, cfTrueColor, nullptr, 50, 50);
    // The address is taken before the move: the taker must end up holding this same block, not a
    // copy of it.
    const uint8_t* buffer = source.GetBits();
    taker.TakeImage(source);
    EXPECT_TRUE(source.IsEmpty());
    EXPECT_EQ(taker.GetBits(), buffer);
    // Header, whole palette structure and the three rows, padding included, must match byte for
    // byte what Assign produced from the same source.
    EXPECT_EQ(std::memcmp(&taker.GetBitmapInfo(), &assigned.GetBitmapInfo(), sizeof(BITMAPINFO)),
              0);
    EXPECT_EQ(std::memcmp(taker.GetLogPalette(), assigned.GetLogPalette(), sizeof(LOGPALETTE)), 0);
    EXPECT_EQ(std::memcmp(taker.GetBits(), assigned.GetBits(), 3 * taker.GetRowStride()), 0);
    EXPECT_EQ(taker.GetPixelColor(6, 2), Rgb(7, 8, 9));
    // The canvas and the converter work on the taker's rows.
    taker.Canvas()->Brush.Color = clWhite;
    taker.Canvas()->FillRect(TRect{0, 0, 1, 1});
    // On 256 colours the white fill is stored as the nearest entry of the 3-entry palette. (7, 8,
    // 9) is nearer to white than the black entries 0 and 1, so the pixel reads (7, 8, 9).
    EXPECT_EQ(taker.GetPixelColor(0, 0), format == cfTrueColor ? Rgb(255, 255, 255) : Rgb(7, 8, 9));

    taker.TakeImage(taker);  // itself: nothing lost
    EXPECT_EQ(taker.GetPixelColor(6, 2), Rgb(7, 8, 9));
    TDibGraphic empty;
    // Taking from an empty image empties the taker.
    taker.TakeImage(empty);
    EXPECT_TRUE(taker.IsEmpty());
  }
}

// True colour gets no palette handle. A palette format makes one on the first call and returns the
// same handle afterwards. That handle holds all 16 entries, with entry 6 at (170, 85, 0).
TEST(PageImage, PaletteHandleIsMadeOnceAndNoneForTrueColour) {
  TDibGraphic image;
  image.NewImage(2, 2, cfTrueColor, nullptr, 0, 0);
  EXPECT_EQ(image.GetPaletteHandle(), nullptr);
  image.NewImage(2, 2, cf16Colors, nullptr, 0, 0);
  const HPALETTE handle = image.GetPaletteHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(image.GetPaletteHandle(), handle);
  PALETTEENTRY entries[256];
  EXPECT_EQ(GetPaletteEntries(handle, 0, 256, entries), 16u);
  EXPECT_EQ(entries[6].peRed, 170);
  EXPECT_EQ(entries[6].peGreen, 85);
  EXPECT_EQ(entries[6].peBlue, 0);
}

// Each case sets one pixel of a 16 x 3 image and checks the first two bytes of row 0. One-bit
// pixels fill each byte from its top bit, so x 9 is 0x40 in byte 1. Four-bit pixels put an even x
// in the high nibble: x 0 with 12 is 0xC0, and x 3 with 15 is 0x0F in byte 1.
TEST(PixelAccess, RoutinesPerFormatTouchOnlyTheirBits) {
  struct TCase {
    TColorFormat Format;
    int32_t X;
    uint8_t Index;
    Bytes RowBytes;  // the first bytes of row 0 afterwards
  };
  const TCase cases[] = {
      {cfBlackWhite, 0, 1, {0x80, 0}},   {cfBlackWhite, 9, 1, {0x00, 0x40}},
      {cf16Grays, 1, 5, {0x05, 0}},      {cf16Colors, 0, 12, {0xC0, 0}},
      {cf16Colors, 3, 15, {0x00, 0x0F}}, {cf256Grays, 1, 200, {0, 200}},
      {cf256Colors, 0, 7, {7, 0}},
  };
  for (const TCase& c : cases) {
    TDibGraphic image;
    image.NewImage(16, 3, c.Format, nullptr, 0, 0);
    image.SetPixelIndex(c.X, 0, c.Index);
    EXPECT_EQ(Bytes(image.ScanLine(0), image.ScanLine(0) + 2), c.RowBytes)
        << int{c.Format} << " x " << c.X;
    EXPECT_EQ(image.GetPixelIndex(c.X, 0), c.Index);
    EXPECT_EQ(image.GetPixelColor(c.X, 0), image.PaletteColour(c.Index));
    // The other rows stay as they were.
    for (int32_t y = 1; y < 3; ++y) EXPECT_EQ(image.ScanLine(y)[0], 0);
  }
}

// Writing a nibble or a bit keeps the rest of its byte. 12 then 5 give 0xC5, and rewriting x 0
// with 3 gives 0x35. Clearing x 3 in an all-ones byte clears its fourth bit from the top, giving
// 0xEF.
TEST(PixelAccess, NibblesAndBitsKeepTheirNeighbours) {
  TDibGraphic image;
  image.NewImage(4, 1, cf16Grays, nullptr, 0, 0);
  image.SetPixelIndex(0, 0, 12);
  image.SetPixelIndex(1, 0, 5);
  EXPECT_EQ(image.ScanLine(0)[0], 0xC5);
  image.SetPixelIndex(0, 0, 3);
  EXPECT_EQ(image.ScanLine(0)[0], 0x35);

  image.NewImage(8, 1, cfBlackWhite, nullptr, 0, 0);
  for (int32_t x = 0; x < 8; ++x) image.SetPixelIndex(x, 0, 1);
  image.SetPixelIndex(3, 0, 0);
  EXPECT_EQ(image.ScanLine(0)[0], 0xEF);
  image.SetPixelIndex(3, 0, 200);  // any value above 0 sets the bit
  EXPECT_EQ(image.ScanLine(0)[0], 0xFF);
}

// Memory holds blue, green, red, so 0x112233 is stored as 33 22 11. The index routines throw on
// true colour and leave the pixels as they were.
TEST(PixelAccess, TrueColourPixelsAreBlueGreenRedBytes) {
  TDibGraphic image;
  image.NewImage(3, 2, cfTrueColor, nullptr, 0, 0);
  image.SetPixelColor(0, 0, 0xFF112233);  // the top byte is ignored
  const uint8_t* row = image.ScanLine(0);
  EXPECT_EQ(Bytes(row, row + 3), (Bytes{0x33, 0x22, 0x11}));
  EXPECT_EQ(image.GetPixelColor(0, 0), 0x112233u);
  image.SetPixelColor(2, 1, 0xABCDEF);
  EXPECT_EQ(image.GetPixelColor(2, 1), 0xABCDEFu);
  for (auto access : {0, 1}) {
    try {
      if (access == 0) image.GetPixelIndex(0, 0);
      if (access == 1) image.SetPixelIndex(0, 0, 1);
      ADD_FAILURE();
    } catch (const EZaroraroError& error) {
      EXPECT_EQ(error.Message, "The image does not have a palette");
    }
  }
  EXPECT_EQ(image.GetPixelColor(0, 0), 0x112233u);
}

// Row 0 is the top of the image and lies at the end of the buffer, 9 strides in for 10 rows. The
// bottom row, 9, lies at the buffer's start.
TEST(PixelAccess, RowsAreStoredBottomUp) {
  TDibGraphic image;
  image.NewImage(2, 10, cf256Grays, nullptr, 0, 0);
  EXPECT_EQ(image.ScanLine(0), image.GetBits() + 9 * image.GetRowStride());
  EXPECT_EQ(image.ScanLine(9), image.GetBits());
}

// The expected indices are those with the least sum of squared channel differences. Pure red
// against the 256 greys is nearest grey 85, a third of 255. (100, 101, 103) is nearest 101, the
// rounded mean. Grey 25 and grey 26 fall on either side of the midpoint between the 16-grey steps
// 17 and 34.
TEST(PixelAccess, SetPixelColorStoresTheNearestPaletteEntry) {
  struct TCase {
    TColorFormat Format;
    uint32_t Colour;
    uint8_t Index;
  };
  const TCase cases[] = {
      {cfBlackWhite, Grey(127), 0},      {cfBlackWhite, Grey(128), 1},
      {cfBlackWhite, Rgb(255, 0, 0), 0}, {cfBlackWhite, Rgb(255, 128, 0), 1},
      {cf256Grays, Rgb(255, 0, 0), 85},  {cf256Grays, Rgb(100, 101, 103), 101},
      {cf16Grays, Grey(25), 1},          {cf16Grays, Grey(26), 2},
      {cf16Colors, Rgb(170, 85, 0), 6},  {cf256Colors, Rgb(255, 0, 0), 40},
  };
  for (const TCase& c : cases) {
    TDibGraphic image;
    image.NewImage(1, 1, c.Format, nullptr, 0, 0);
    image.SetPixelColor(0, 0, c.Colour);
    EXPECT_EQ(image.GetPixelIndex(0, 0), c.Index) << int{c.Format} << " " << std::hex << c.Colour;
  }
}

// The converter caches results in slots chosen by the colour modulo 1020. A first lookup is a miss
// and counts as such; a repeat that finds its colour in the slot is a hit.
TEST(Converter, CountsHitsAndMissesAndSharesSlotsSafely) {
  const LOGPALETTE& greys = DefaultPalette(cf256Grays);
  TRgbToPaletteConverter converter(&greys);
  EXPECT_EQ(converter.NearestIndex(Grey(10)), 10);
  EXPECT_EQ(converter.Misses, 1u);
  EXPECT_EQ(converter.Hits, 0u);
  EXPECT_EQ(converter.NearestIndex(Grey(10)), 10);
  EXPECT_EQ(converter.Misses, 1u);
  EXPECT_EQ(converter.Hits, 1u);
  // Two colours 1020 apart share a slot and replace each other there.
  const uint32_t first = Rgb(0, 0, 30);
  const uint32_t second = first + 100 * 1020;  // (1, 142, 142)
  ASSERT_EQ(first % 1020, second % 1020);
  // Both colours land in slot 30, so each lookup evicts the other. All three lookups miss,
  // bringing the total to 4, and the slot ends up holding first.
  EXPECT_EQ(converter.NearestIndex(first), 10);
  EXPECT_EQ(converter.NearestIndex(second), 95);
  EXPECT_EQ(converter.NearestIndex(first), 10);
  EXPECT_EQ(converter.Misses, 4u);
  EXPECT_EQ(converter.Cache[first % 1020].Colour, first);
  // The top byte takes part in the comparison.
  EXPECT_EQ(converter.NearestIndex(first | 0x01000000), 10);
  // The changed top byte makes a different key for the same slot, so this is a miss even though
  // the red, green and blue are unchanged.
  EXPECT_EQ(converter.Misses, 5u);
}

// On equal distances the lower index wins. Entries 1 and 2 are the same grey, and grey 150 is as
// near to 100 as to 200, so index 1 is chosen. Grey 151 is nearer to 200. A palette with no
// entries gives index 0.
TEST(Converter, AnEarlierEntryWinsATieAndAnEmptyPaletteGivesZero) {
  LOGPALETTE palette{};
  palette.palNumEntries = 4;
  palette.palPalEntry[0] = {0, 0, 0, 0};
  palette.palPalEntry[1] = {100, 100, 100, 0};
  palette.palPalEntry[2] = {100, 100, 100, 0};
  palette.palPalEntry[3] = {200, 200, 200, 0};
  TRgbToPaletteConverter converter(&palette);
  EXPECT_EQ(converter.NearestIndex(Grey(100)), 1);
  EXPECT_EQ(converter.NearestIndex(Grey(150)), 1);  // 50 from both 1 and 3
  EXPECT_EQ(converter.NearestIndex(Grey(151)), 3);
  LOGPALETTE none{};
  TRgbToPaletteConverter empty(&none);
  EXPECT_EQ(empty.NearestIndex(Grey(77)), 0);
}

// Checks each palette format's entry count and version, then sample entries with zero flags. Index
// 6 of the 16-colour and 256-colour palettes is the same colour, and entries 248 and 255 are
// black. True colour has no default palette and throws.
TEST(DefaultPalettes, HoldTheirEntries) {
  struct TCase {
    TColorFormat Format;
    int Index;
    uint32_t Colour;
  };
  const TCase cases[] = {{0, 0, Grey(0)},
                         {0, 1, Grey(255)},
                         {1, 1, Grey(17)},
                         {1, 15, Grey(255)},
                         {2, 128, Grey(128)},
                         {3, 1, Rgb(0, 0, 170)},
                         {3, 6, Rgb(170, 85, 0)},
                         {3, 9, Rgb(85, 85, 255)},
                         {4, 6, Rgb(170, 85, 0)},
                         {4, 16, Grey(0)},
                         {4, 21, Grey(69)},
                         {4, 31, Grey(255)},
                         {4, 32, Rgb(0, 0, 255)},
                         {4, 33, Rgb(65, 0, 255)},
                         {4, 36, Rgb(255, 0, 255)},
                         {4, 40, Rgb(255, 0, 0)},
                         {4, 48, Rgb(0, 255, 0)},
                         {4, 55, Rgb(0, 65, 255)},
                         {4, 56, Rgb(125, 125, 255)},
                         {4, 152, Rgb(81, 81, 113)},
                         {4, 176, Rgb(0, 0, 65)},
                         {4, 247, Rgb(44, 48, 65)},
                         {4, 248, Grey(0)},
                         {4, 255, Grey(0)}};
  const uint16_t counts[] = {2, 16, 256, 16, 256};
  for (TColorFormat format = 0; format < 5; ++format) {
    EXPECT_EQ(DefaultPalette(format).palNumEntries, counts[format]);
    EXPECT_EQ(DefaultPalette(format).palVersion, 0x300);
  }
  for (const TCase& c : cases) {
    const PALETTEENTRY& entry = DefaultPalette(c.Format).palPalEntry[c.Index];
    EXPECT_EQ(Rgb(entry.peRed, entry.peGreen, entry.peBlue), c.Colour)
        << int{c.Format} << "[" << c.Index << "]";
    EXPECT_EQ(entry.peFlags, 0);
  }
  EXPECT_THROW(DefaultPalette(cfTrueColor), EZaroraroError);
}

// Swaps bytes 0 and 2 of each whole group of three within the given count. The seventh byte is
// outside any whole group and stays, and a count of 2 holds no group, so nothing changes.
TEST(SwapRedBlue, SwapsWholeGroupsOnly) {
  Bytes row = {1, 2, 3, 4, 5, 6, 7};
  SwapRedBlue(row.data(), 7);
  EXPECT_EQ(row, (Bytes{3, 2, 1, 6, 5, 4, 7}));
  SwapRedBlue(row.data(), 2);
  EXPECT_EQ(row, (Bytes{3, 2, 1, 6, 5, 4, 7}));
}

// Packed bitmaps of every bit count, read by LoadFromDib.
struct TDibCase {
  // PackedBitmap builds the block from Fields. Format and PaletteEntries are what the loaded image
  // must report.
  const char* Name;
  TPackedBitmapFields Fields;
  TColorFormat Format;
  uint16_t PaletteEntries;
  // Top row's first pixels as colour values.
  std::vector<uint32_t> TopRow;
};

class LoadFromDibTest : public testing::TestWithParam<TDibCase> {};

TEST_P(LoadFromDibTest, GivesTheFormatPaletteAndPixels) {
  const TDibCase& c = GetParam();
  const TGlobalBlock block(PackedBitmap(c.Fields));
  // The count is taken after the caller's block exists. Any block LoadFromDib allocated and kept,
  // or the caller's block freed by it, would change the count.
  const size_t blocksBefore = GlobalBlockCount();
  TJpegGraphic image;
  image.LoadFromDib(block.Handle());
  EXPECT_EQ(GlobalBlockCount(), blocksBefore);
  EXPECT_EQ(image.GetWidth(), c.Fields.Width);
  EXPECT_EQ(image.GetHeight(), c.Fields.Height);
  EXPECT_EQ(image.ColorFormat(), c.Format);
  EXPECT_EQ(image.GetLogPalette()->palNumEntries, c.PaletteEntries);
  for (size_t x = 0; x < c.TopRow.size(); ++x) {
    EXPECT_EQ(image.GetPixelColor(static_cast<int32_t>(x), 0), c.TopRow[x]) << "x " << x;
  }
  // The handle stays the caller's and can be read again.
  TDibGraphic again;
  again.LoadFromDib(block.Handle());
  EXPECT_EQ(again.GetWidth(), c.Fields.Width);
}

// Each 0x00RRGGBB is written with PutU32, then zeros pad the table to the given number of entries;
// Table({}, 4) is 16 zero bytes.
Bytes Table(std::initializer_list<uint32_t> rgbs, size_t entries) {
  Bytes table;
  for (const uint32_t rgb : rgbs) PutU32(table, rgb);  // 0x00RRGGBB is B, G, R, 0 in memory
  table.resize(4 * entries, 0);
  return table;
}

// The three 32-bit channel masks, red first, that follow the header of a BI_BITFIELDS bitmap.
Bytes Masks(uint32_t red, uint32_t green, uint32_t blue) {
  Bytes masks;
  PutU32(masks, red);
  PutU32(masks, green);
  PutU32(masks, blue);
  return masks;
}

// The one-bit top row is the second 4-byte row, 0xA0 0x40, whose set bits are x 0, 2 and 9. In the
// four-bit case the byte 0x12 gives entries 1 then 2. With no masks, sixteen bits read as 5-5-5,
// so 0x7C00 is full red and 0x001F is full blue. In the RLE8 case, 3, 1 is three pixels of index
// 1, and 0, 1 ends the bitmap, leaving x 3 at index 0.
INSTANTIATE_TEST_SUITE_P(
    BitCounts, LoadFromDibTest,
    testing::Values(
        // Bottom row first in every pixel list.
        TDibCase{"OneBit",
                 Dib(10, 2, 1, Table({0x000000, 0xFFFFFF}, 2), {0, 0, 0, 0, 0xA0, 0x40, 0, 0}),
                 0,
                 2,
                 {0xFFFFFF, 0, 0xFFFFFF, 0, 0, 0, 0, 0, 0, 0xFFFFFF}},
        TDibCase{"FourBits",
                 Dib(3, 1, 4, Table({0, 0x1E140A, 0xFF0000}, 3), {0x12, 0x00, 0, 0}, 0, 3),
                 3,
                 3,
                 {0x1E140A, 0xFF0000, 0}},
        TDibCase{"EightBitsFullTable",
                 Dib(2, 1, 8, Table({0x010203, 0x040506}, 256), {1, 0, 0, 0}),
                 4,
                 256,
                 {0x040506, 0x010203}},
        TDibCase{"TwentyFourBits",
                 Dib(2, 2, 24, {}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}),
                 5,
                 0,
                 {0x090807, 0x0C0B0A}},
        TDibCase{"ThirtyTwoBits",
                 Dib(2, 1, 32, {}, {1, 2, 3, 99, 4, 5, 6, 99}),
                 5,
                 0,
                 {0x030201, 0x060504}},
        TDibCase{
            "SixteenBits", Dib(2, 1, 16, {}, {0x00, 0x7C, 0x1F, 0x00}), 5, 0, {0xFF0000, 0x0000FF}},
        TDibCase{"SixteenBitFields",
                 Dib(1, 1, 16, Masks(0xF800, 0x07E0, 0x001F), {0xE0, 0x07, 0, 0}, BI_BITFIELDS),
                 5,
                 0,
                 {0x00FF00}},
        TDibCase{
            "ThirtyTwoBitFields",
            Dib(2, 1, 32, Masks(0xFF, 0xFF00, 0xFF0000), {1, 2, 3, 0, 4, 5, 6, 0}, BI_BITFIELDS),
            5,
            0,
            {0x010203, 0x040506}},
        TDibCase{"Rle8",
                 Dib(4, 1, 8, Table({0, 0x00FF00}, 2), {3, 1, 0, 1}, BI_RLE8, 2),
                 4,
                 2,
                 {0x00FF00, 0x00FF00, 0x00FF00, 0}},
        TDibCase{"Rle4",
                 Dib(3, 1, 4, Table({0, 0x0000FF}, 2), {3, 0x10, 0, 1}, BI_RLE4, 2),
                 3,
                 2,
                 {0x0000FF, 0, 0x0000FF}}),
    CaseName<TDibCase>);

// An X of 7874 pels per metre gives 200 dpi, while a Y of 0 reads as 96, as a resolution of 0 does
// in NewImage.
TEST(LoadFromDib, TakesTheResolutionFromTheHeader) {
  TPackedBitmapFields fields = Dib(1, 1, 24, {}, {0, 0, 0, 0});
  fields.XPelsPerMeter = 7874;
  fields.YPelsPerMeter = 0;
  const TGlobalBlock block(PackedBitmap(fields));
  TDibGraphic image;
  image.LoadFromDib(block.Handle());
  EXPECT_EQ(image.GetXDpi(), 200);
  EXPECT_EQ(image.GetYDpi(), 96);
}

// Each case loads into a 3 x 3 grey image with pixel (1, 1) at 77, so the checks after the throw
// show the old image kept whole. Four 24-bit rows of 4 pixels need 4 x 12 = 48 bytes, so 47 is
// short. A 256-entry table needs 40 + 1024 bytes, more than a block cut to 300. A cut at 20 leaves
// half a header.
TEST(LoadFromDib, RefusesBadBitmapsAndLeavesTheImageAsItWas) {
  struct TCase {
    const char* Name;
    TPackedBitmapFields Fields;
    size_t CutTo;
    const char* Message;
  };
  const TCase cases[] = {
      {"TwoBits", Dib(1, 1, 2, Table({}, 4), {0, 0, 0, 0}), 0, "Unsupported bit count"},
      {"FortyEightBits", Dib(1, 1, 48, {}, Bytes(8, 0)), 0, "Unsupported bit count"},
      {"RowsBeyondTheBlock", Dib(4, 4, 24, {}, Bytes(47, 0)), 0, "Invalid HDIB"},
      {"TableBeyondTheBlock", Dib(1, 1, 8, Table({}, 256), {0, 0, 0, 0}), 300, "Invalid HDIB"},
      {"HeaderCut", Dib(1, 1, 24, {}, {0, 0, 0, 0}), 20, "Invalid HDIB"},
      {"TooManyColours", Dib(1, 1, 8, Table({}, 300), {0, 0, 0, 0}, 0, 300), 0, "Invalid HDIB"},
      {"HugeRows", Dib(2000000000, 1, 24, {}, {0, 0, 0, 0}), 0, "Invalid HDIB"},
  };
  for (const TCase& c : cases) {
    Bytes packed = PackedBitmap(c.Fields);
    if (c.CutTo > 0) packed.resize(c.CutTo);
    const TGlobalBlock block(packed);
    TDibGraphic image;
    image.NewImage(3, 3, cf256Grays, nullptr, 100, 100);
    image.SetPixelIndex(1, 1, 77);
    try {
      image.LoadFromDib(block.Handle());
      ADD_FAILURE() << c.Name;
    } catch (const EZaroraroError& error) {
      EXPECT_EQ(error.Message, c.Message) << c.Name;
    }
    EXPECT_EQ(image.GetWidth(), 3) << c.Name;
    EXPECT_EQ(image.GetPixelIndex(1, 1), 77) << c.Name;
  }
}

// This refusal comes after the image has already been made at the bitmap's 2 x 1 size, so the
// width reads 2 rather than 0.
TEST(LoadFromDib, ACompressedBitmapWithoutImageSizeIsInvalid) {
  TPackedBitmapFields fields = Dib(2, 1, 8, Table({}, 2), {2, 1, 0, 1}, BI_RLE8, 2);
  fields.SizeImage = 0;
  const TGlobalBlock block(PackedBitmap(fields));
  TDibGraphic image;
  try {
    image.LoadFromDib(block.Handle());
    ADD_FAILURE();
  } catch (const EZaroraroError& error) {
    EXPECT_EQ(error.Message, "Invalid HDIB");
  }
  EXPECT_EQ(image.GetWidth(), 2);  // as NewImage left it
}

// Widths and heights of zero or below reach the image's own size check and come out as
// EOutOfResources, leaving it empty. A null handle raises the general error.
TEST(LoadFromDib, NonPositiveSizesAreRefusedByTheImage) {
  for (const auto& [width, height] : {std::pair{0, 1}, {1, 0}, {-2, 2}, {2, -2}}) {
    const TGlobalBlock block(PackedBitmap(Dib(width, height, 24, {}, Bytes(16, 0))));
    TDibGraphic image;
    EXPECT_THROW(image.LoadFromDib(block.Handle()), EOutOfResources) << width << "x" << height;
    EXPECT_TRUE(image.IsEmpty());
  }
  TDibGraphic image;
  EXPECT_THROW(image.LoadFromDib(nullptr), EZaroraroError);
}

// Files that ImageMagick writes, minus their file header, as a scanner's
// packed bitmaps: the image must show ImageMagick's pixels.
TEST(LoadFromDib, ReadsImageMagickBitmapsAsImageMagickDoes) {
  // Each option set has ImageMagick write the built-in rose image at 11 x 6 as another kind of
  // bitmap. The kinds are: 24 bits, uncompressed palettes of 40 and 9 colours, monochrome, a
  // run-length palette, RGB565, and 32 bits with alpha.
  const char* const kinds[] = {"BMP3:",
                               "-colors 40 -type Palette -compress None BMP3:",
                               "-colors 9 -type Palette BMP3:",
                               "-monochrome BMP3:",
                               "-colors 40 -type Palette -compress RLE BMP3:",
                               "-define bmp:subtype=RGB565 BMP:",
                               "-alpha set BMP:"};
  for (const char* kind : kinds) {
    TTempDir folder;
    const std::string path = folder.File("page.bmp");
    ASSERT_TRUE(RunTool("convert rose: -resize 11x6! " + std::string(kind) + "'" + path + "'"))
        << kind;
    const Bytes file = ReadFileBytes(path);
    // Dropping the 14-byte file header leaves header, colour table and rows in one block, the form
    // LoadFromDib reads.
    const TGlobalBlock block(Bytes(file.begin() + 14, file.end()));
    TDibGraphic image;
    // ImageMagick's later headers (biSize 108 or 124) and its colour tables
    // count in the layout; the file's own offset must agree with ours.
    image.LoadFromDib(block.Handle());
    const Bytes reference = ImageMagickRgb(path, folder.File(""));
    ASSERT_EQ(reference.size(), 11u * 6 * 3) << kind;
    for (int32_t y = 0; y < 6; ++y) {
      for (int32_t x = 0; x < 11; ++x) {
        // The reference holds three RGB bytes per pixel, top row first, so pixel (x, y) starts at
        // (y x 11 + x) x 3.
        const uint8_t* want = reference.data() + (y * 11 + x) * 3;
        ASSERT_EQ(image.GetPixelColor(x, y), Rgb(want[0], want[1], want[2]))
            << kind << " pixel " << x << "," << y;
      }
    }
  }
}

// The 2 x 2 true-colour block is the 40-byte header plus two 8-byte rows, with no table. Loading
// it back restores the pixel and both resolutions.
TEST(SaveToDib, WritesHeaderTableAndRows) {
  TDibGraphic image;
  image.NewImage(2, 2, cfTrueColor, nullptr, 200, 300);
  image.SetPixelColor(1, 0, 0x123456);
  const HGLOBAL handle = image.SaveToDib();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(GlobalSize(handle), 40u + 16u);
  TDibGraphic back;
  back.LoadFromDib(handle);
  EXPECT_EQ(back.GetPixelColor(1, 0), 0x123456u);
  EXPECT_EQ(back.GetXDpi(), 200);
  EXPECT_EQ(back.GetYDpi(), 300);
  // The handle SaveToDib returns is the caller's to free.
  GlobalFree(handle);

  image.NewImage(17, 3, cf16Colors, nullptr, 0, 0);
  image.SetPixelIndex(16, 2, 9);
  const HGLOBAL palette = image.SaveToDib();
  // 17 pixels of 4 bits need 9 bytes, padded to 12 per row, after a 16-entry table of 64 bytes.
  EXPECT_EQ(GlobalSize(palette), 40u + 16u * 4 + 12u * 3);
  back.LoadFromDib(palette);
  EXPECT_EQ(back.ColorFormat(), cf16Colors);
  EXPECT_EQ(back.GetPixelIndex(16, 2), 9);
  EXPECT_EQ(back.GetPixelColor(16, 2), Rgb(85, 85, 255));
  GlobalFree(palette);
}

// WriteBmpStream puts a 14-byte file header in front of the packed bitmap. Five 8-bit pixels pad
// to 8-byte rows, so the file is 14 + 40 + 1024 + 24 = 1102 bytes, and the pixels start at 1078.
TEST(WriteBmpStream, GivesAFileThatImageMagickReads) {
  TDibGraphic image;
  image.NewImage(5, 3, cf256Colors, nullptr, 300, 300);
  for (int32_t x = 0; x < 5; ++x) image.SetPixelIndex(x, 1, static_cast<uint8_t>(32 + x));
  const HGLOBAL handle = image.SaveToDib();
  TMemoryStream stream;
  WriteBmpStream(handle, stream);
  GlobalFree(handle);
  const Bytes& file = stream.Bytes();
  ASSERT_EQ(file.size(), 14u + 40 + 1024 + 8 * 3);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  // Only three bytes of the size field are read, which is enough for a 1102-byte file.
  EXPECT_EQ(file[2] | file[3] << 8 | file[4] << 16, static_cast<int>(file.size()));
  EXPECT_EQ(file[10] | file[11] << 8, 14 + 40 + 1024);
  TTempDir folder;
  const std::string path = folder.File("out.bmp");
  stream.SaveToFile(path);
  const Bytes reference = ImageMagickRgb(path, folder.File(""));
  ASSERT_EQ(reference.size(), 5u * 3 * 3);
  for (int32_t x = 0; x < 5; ++x) {
    // Row 1 of the reference starts after the 5 pixels of row 0.
    const uint8_t* want = reference.data() + (5 + x) * 3;
    EXPECT_EQ(image.GetPixelColor(x, 1), Rgb(want[0], want[1], want[2])) << x;
  }
}

// A null bitmap raises EInvalidGraphic. A decoded one is copied with its format and palette, and
// its pixel, index 1, reads the table's second colour 0x010203.
TEST(AssignBitmapHandle, RefusesNoBitmapAndCopiesADecodedOne) {
  TDibGraphic image;
  try {
    image.AssignBitmapHandle(nullptr);
    ADD_FAILURE();
  } catch (const EInvalidGraphic& error) {
    EXPECT_EQ(error.Message, "Invalid bitmap");
  }
  const Bytes packed =
      PackedBitmap(Dib(2, 1, 8, Table({0x0A0B0C, 0x010203}, 2), {1, 0, 0, 0}, 0, 2));
  TDecodedBitmap bitmap = DecodePackedBitmap(packed.data(), packed.size());
  bitmap.Header.biXPelsPerMeter = 3000000;  // over 65535 dpi: taken as 0, the display's
  image.AssignBitmapHandle(&bitmap);
  EXPECT_EQ(image.ColorFormat(), cf256Colors);
  EXPECT_EQ(image.GetPixelColor(0, 0), 0x010203u);
  EXPECT_EQ(image.GetXDpi(), 96);
  // The copy with too few row bytes throws, and the earlier image stays as it was.
  bitmap.Bits.resize(2);  // fewer rows than the header claims
  EXPECT_THROW(image.AssignBitmapHandle(&bitmap), EZaroraroError);
  EXPECT_EQ(image.GetPixelColor(0, 0), 0x010203u);
}

// A class registered under "TIF" is found by "tif", so the lookup ignores case. The factory makes
// a TJpegGraphic, and an unregistered extension gives null.
TEST(FileFormats, RegisteredClassesAreFoundByExtension) {
  TDibGraphic::RegisterFileFormat("TIF", "TIFF file", &CreateGraphic<TJpegGraphic>);
  const TDibGraphicClass found = TDibGraphic::FileFormatClass("tif");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found()->ClassName(), "TJpegGraphic");
  EXPECT_EQ(TDibGraphic::FileFormatClass("XYZ"), nullptr);
}

}  // namespace

// Packed bitmaps whose header promises more than their block holds are
// refused before the image takes a page's memory, and a run-length page is
// held once, in the image, however little its codes are.
TEST(LoadFromDib, BitmapsThatClaimMoreThanTheyHoldCostNoSecondPage) {
  // The little-endian masks 0x7C00, 0x03E0 and 0x001F, for the 16-bit bit-fields header.
  const Bytes masks = {0, 0x7C, 0, 0, 0xE0, 0x03, 0, 0, 0x1F, 0, 0, 0};
  // The peak of a lambda that does nothing is the baseline for the other peaks.
  const long idle = PeakMegabytesOf([] { return true; });
  // A compressed bitmap that states no image size gets its image before it
  // fails (see above); one that states its size is refused at once.
  TPackedBitmapFields bitFields = Dib(16384, 21845, 16, masks, {}, BI_BITFIELDS);
  // 16384 x 21845 pixels are about 683 MiB of rows at 2 bytes, about 1 GiB at 3 bytes and about
  // 1365 MiB at 4. None of these blocks holds rows, so each must be refused before that much
  // memory is taken.
  bitFields.SizeImage = 16384 * 2 * 21845;
  const TPackedBitmapFields refused[] = {
      Dib(16384, 21845, 16, {}, {}),
      bitFields,
      Dib(16384, 21845, 32, {}, {}),
      Dib(16384, 21845, 24, {}, {}),
  };
  for (const TPackedBitmapFields& fields : refused) {
    bool invalid = false;
    const long peak = PeakMegabytesOf(
        [&] {
          const TGlobalBlock block(PackedBitmap(fields));
          TDibGraphic image;
          try {
            image.LoadFromDib(block.Handle());
          } catch (const EZaroraroError& error) {
            // Only the invalid-block error with the image still empty counts as success. Any other
            // error, or a load that succeeds, returns false.
            return error.Message == "Invalid HDIB" && image.IsEmpty();
          }
          return false;
        },
        &invalid);
    EXPECT_TRUE(invalid) << fields.BitCount << " bits";
    // Staying under 64 MiB above the baseline shows the refusal came before the page's buffer was
    // taken.
    EXPECT_LT(peak, idle + 64) << fields.BitCount << " bits: MiB held before the refusal";
  }

  // 46 bytes: header, one colour, and the end-of-bitmap code, for a page of
  // 256 MiB that is all colour 0.
  const TPackedBitmapFields runs = Dib(16384, 16384, 8, {10, 20, 30, 0}, {0, 1}, BI_RLE8, 1);
  ASSERT_EQ(PackedBitmap(runs).size(), 46u);
  bool loaded = false;
  const long peak = PeakMegabytesOf(
      [&] {
        const TGlobalBlock block(PackedBitmap(runs));
        TDibGraphic image;
        image.LoadFromDib(block.Handle());
        // The table bytes 10, 20, 30 are blue, green, red, so colour 0 reads 0x1E140A at every
        // pixel, including the top row's last one.
        return image.GetWidth() == 16384 && image.GetHeight() == 16384 &&
               image.GetPixelColor(16383, 0) == 0x1E140A;
      },
      &loaded);
  EXPECT_TRUE(loaded);
  // The limit allows the 256 MiB page once plus less than 128 MiB more, so there is no room for a
  // second copy of the rows.
  EXPECT_LT(peak, idle + 256 + 128) << "MiB held for a 256 MiB page";
}
