// The TIFF writer, read back by libtiff and tiffdump: the tags of every page,
// the pixels of every page, pages appended to a multi-page file, the private
// ASCII tags, and what happens with bad streams.
#include "imaging/EnTifGr.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>

#include "tests/imaging/writers_test_support.h"

using namespace writers_test;

namespace {

// One page as libtiff reads it back.
struct TTiffPage {
  // Each field keeps zero when libtiff reports no such tag, because ReadTiff ignores the result of
  // TIFFGetField for every field except the Group 3 options.
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint16_t Compression = 0;
  uint16_t Photometric = 0;
  uint16_t BitsPerSample = 0;
  uint16_t SamplesPerPixel = 0;
  uint16_t PlanarConfiguration = 0;
  uint16_t ResolutionUnit = 0;
  uint32_t RowsPerStrip = 0;
  // Set from what TIFFGetField returns, so an absent Group 3 options tag can be told apart from
  // one stored as 0.
  bool HasT4Options = false;
  uint32_t T4Options = 0;
  float XResolution = 0;
  float YResolution = 0;
  std::map<uint32_t, std::string> Texts;   // the ASCII tags present
  std::vector<uint16_t> Red, Green, Blue;  // the colour map, when present
  std::vector<std::vector<uint8_t>> Rows;  // decoded
  // The undecoded bytes of each strip, so that tests can count strips, compare their total size,
  // or check that earlier pages stayed byte for byte the same.
  std::vector<std::vector<uint8_t>> RawStrips;
};

// Returns nonzero so that libtiff treats the message as handled and does not pass it on to its
// global handlers; this keeps refused files from printing during tests.
int Silent(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Writes the bytes to a file, opens it with libtiff and walks every directory, so each element of
// the result is one page in file order.
std::vector<TTiffPage> ReadTiff(const std::vector<uint8_t>& bytes) {
  // A fixed name in the test folder, so each call overwrites the file that the previous call read.
  const auto path = TestFolder() / "read.tif";
  WriteFile(path, bytes);
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, Silent, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Silent, nullptr);
  // The options hold only the handlers, so they are freed right after the open that uses them.
  TIFF* tiff = TIFFOpenExt(path.c_str(), "r", options);
  TIFFOpenOptionsFree(options);
  std::vector<TTiffPage> pages;
  // ADD_FAILURE is used instead of an ASSERT because ASSERT macros can only return from functions
  // that return void; the caller gets an empty list.
  if (tiff == nullptr) {
    ADD_FAILURE() << "libtiff does not open the file";
    return pages;
  }
  // A do-while loop reads the directory that is current after opening before TIFFReadDirectory
  // advances, so a one-page file yields exactly one page.
  do {
    TTiffPage page;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.Width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.Height);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &page.Compression);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &page.Photometric);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &page.BitsPerSample);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &page.SamplesPerPixel);
    TIFFGetField(tiff, TIFFTAG_PLANARCONFIG, &page.PlanarConfiguration);
    TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &page.ResolutionUnit);
    TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &page.RowsPerStrip);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &page.XResolution);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &page.YResolution);
    page.HasT4Options = TIFFGetField(tiff, TIFFTAG_GROUP3OPTIONS, &page.T4Options) != 0;
    // The standard ASCII tags: DocumentName, ImageDescription, Make, Model, PageName, Software,
    // DateTime, Artist and HostComputer.
    std::vector<uint32_t> textTags = {269, 270, 271, 272, 285, 305, 306, 315, 316};
    // The private tags are added so the same loop collects them; a tag is kept only when libtiff
    // reports it and returns text.
    for (uint16_t tag : PrivateTiffTags) textTags.push_back(tag);
    for (uint32_t tag : textTags) {
      char* text = nullptr;
      if (TIFFGetField(tiff, tag, &text) != 0 && text != nullptr) page.Texts[tag] = text;
    }
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 0) {
      // A colour map has one entry per possible sample value, e.g. 4 bits gives 16 entries and 8
      // bits gives 256, each channel in its own array.
      const size_t entries = size_t{1} << page.BitsPerSample;
      page.Red.assign(red, red + entries);
      page.Green.assign(green, green + entries);
      page.Blue.assign(blue, blue + entries);
    }
    // One buffer of libtiff's scanline size is reused; push_back copies it, so each row in Rows
    // stays separate.
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)));
    for (uint32_t y = 0; y < page.Height; ++y) {
      EXPECT_EQ(TIFFReadScanline(tiff, row.data(), y, 0), 1) << "row " << y;
      page.Rows.push_back(row);
    }
    // Raw strips are read after the scanlines and for every strip, which includes pages with
    // several strips such as JPEG pages with 8 rows per strip.
    for (uint32_t strip = 0; strip < TIFFNumberOfStrips(tiff); ++strip) {
      std::vector<uint8_t> raw(static_cast<size_t>(TIFFRawStripSize(tiff, strip)));
      TIFFReadRawStrip(tiff, strip, raw.data(), static_cast<tmsize_t>(raw.size()));
      page.RawStrips.push_back(raw);
    }
    pages.push_back(page);
  } while (TIFFReadDirectory(tiff) != 0);
  TIFFClose(tiff);
  return pages;
}

// Formats only the date part of a moment the way the TIFF DateTime tag begins, e.g. "2005:01:02",
// for comparison with the first 10 characters of tag 306.
std::string TiffDay(TDateTime moment) {
  int year, month, day, hour, minute, second, millisecond;
  DecodeDateTime(moment, year, month, day, hour, minute, second, millisecond);
  char text[16];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d", year, month, day);
  return text;
}

// Saves into a fresh memory stream, so the TIFF starts at offset 0 of the returned bytes.
std::vector<uint8_t> Save(TTiffGraphic& image) {
  TMemoryStream stream;
  image.SaveToStream(stream);
  return Bytes(stream);
}

// The rows a correct page decodes to: the image's rows as held, with the
// bytes inverted on fax pages and red and blue exchanged in true colour, up
// to the scanline's length with the unused low bits of its last byte cleared.
std::vector<std::vector<uint8_t>> ExpectedRows(const TTiffGraphic& image) {
  // Width times bits per pixel, in 64 bits; e.g. 37 pixels at 24 bits is 888 bits, and 37 at 1 bit
  // is 37 bits.
  const int64_t bits = int64_t{image.GetWidth()} * ColorFormatBitsPerPixel(image.ColorFormat());
  // Rounded up to whole bytes: 37 bits gives 5 bytes, 888 bits gives 111.
  const size_t length = static_cast<size_t>((bits + 7) / 8);
  // The fax codes are the range from Group 3 1D to Group 4; the table of TiffPage expects
  // photometric 0 on those pages and 1 on other black and white pages, so the held bytes read back
  // inverted.
  const bool fax = image.ColorFormat() == cfBlackWhite && image.Compression() >= tcGroup3_1D &&
                   image.Compression() <= tcGroup4;
  std::vector<std::vector<uint8_t>> rows;
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    std::vector<uint8_t> row(image.ScanLine(y), image.ScanLine(y) + length);
    if (fax) {
      for (uint8_t& byte : row) byte = static_cast<uint8_t>(~byte);
    }
    // The held true colour order and the RGB order of the file differ in red and blue, so each
    // 3-byte pixel of the expected row is swapped before comparing.
    if (image.ColorFormat() == cfTrueColor) SwapRedBlue(row.data(), static_cast<int64_t>(length));
    rows.push_back(row);
  }
  return rows;
}

// Masks the bits beyond the last pixel in each row's final byte, since neither the writer nor the
// reader guarantees their value.
void ClearUnusedBits(std::vector<std::vector<uint8_t>>& rows, int64_t bitsPerRow) {
  // The number of unused low bits: 37 bits leaves 37 % 8 = 5 used, so 3 unused and the mask is
  // 0xF8; 888 bits leaves 0 unused and the mask keeps the whole byte.
  const int unused = static_cast<int>((8 - bitsPerRow % 8) % 8);
  // Needs each row to be non-empty; back() on an empty row is undefined, which cannot happen for a
  // page of positive width.
  for (auto& row : rows) row.back() = static_cast<uint8_t>(row.back() & (0xFF << unused));
}

// Both sides are masked the same way before comparing, so only the bits that stand for pixels
// decide; the row count is checked first so the loop cannot index past either list.
void ExpectSamePixels(const TTiffPage& page, const TTiffGraphic& image) {
  auto expected = ExpectedRows(image);
  auto read = page.Rows;
  const int64_t bits = int64_t{image.GetWidth()} * ColorFormatBitsPerPixel(image.ColorFormat());
  ClearUnusedBits(expected, bits);
  ClearUnusedBits(read, bits);
  ASSERT_EQ(read.size(), expected.size());
  for (size_t y = 0; y < read.size(); ++y) ASSERT_EQ(read[y], expected[y]) << "row " << y;
}

// One line of the page table: the image's colour format and compression code, and the tag values
// libtiff must read back for it.
struct TPageCase {
  TColorFormat Format;
  TTiffCompression Code;
  uint16_t Compression;
  uint16_t Photometric;
  uint16_t BitsPerSample;
  uint16_t SamplesPerPixel;
  int T4Options;  // -1: tag absent
  bool Lossless;
};

class TiffPage : public ::testing::TestWithParam<TPageCase> {};

TEST_P(TiffPage, TagsAndPixelsReadBack) {
  const TPageCase& c = GetParam();
  // 37 pixels is not a multiple of 8, so the 1-bit and 4-bit rows end in a partly used byte, and
  // 23 rows is odd.
  auto image = MakeImage<TTiffGraphic>(37, 23, c.Format);
  image->SetCompression(c.Code);
  const std::vector<TTiffPage> pages = ReadTiff(Save(*image));
  ASSERT_EQ(pages.size(), 1u);
  const TTiffPage& page = pages[0];
  EXPECT_EQ(page.Width, 37u);
  EXPECT_EQ(page.Height, 23u);
  EXPECT_EQ(page.Compression, c.Compression);
  EXPECT_EQ(page.Photometric, c.Photometric);
  EXPECT_EQ(page.BitsPerSample, c.BitsPerSample);
  EXPECT_EQ(page.SamplesPerPixel, c.SamplesPerPixel);
  EXPECT_EQ(page.PlanarConfiguration, 1);
  // The Group 3 options tag must be present exactly when the case gives a value of 0 or more.
  EXPECT_EQ(page.HasT4Options, c.T4Options >= 0);
  if (c.T4Options >= 0) {
    EXPECT_EQ(page.T4Options, static_cast<uint32_t>(c.T4Options));
  }
  // JPEG is lossy, so its pages are checked only for the number of rows that decode, not their
  // values.
  if (c.Lossless) {
    ExpectSamePixels(page, *image);
  } else {
    EXPECT_EQ(page.Rows.size(), 23u);
  }
}

// Compression values follow the TIFF standard (1 none, 3 Group 3, 4 Group 4, 7 JPEG, 32773
// PackBits, 32946 Deflate), as do photometric values (0 WhiteIsZero, 1 BlackIsZero, 2 RGB, 3
// palette); T4 options 1 marks 2D coding.
INSTANTIATE_TEST_SUITE_P(
    EveryFormatAndCode, TiffPage,
    ::testing::Values(TPageCase{cfBlackWhite, tcGroup4, 4, 0, 1, 1, -1, true},
                      TPageCase{cfBlackWhite, tcGroup3_1D, 3, 0, 1, 1, 0, true},
                      TPageCase{cfBlackWhite, tcGroup3_2D, 3, 0, 1, 1, 1, true},
                      TPageCase{cfBlackWhite, tcNone, 1, 1, 1, 1, -1, true},
                      TPageCase{cfBlackWhite, tcPackbits, 32773, 1, 1, 1, -1, true},
                      TPageCase{cfBlackWhite, tcZLib, 32946, 1, 1, 1, -1, true},
                      TPageCase{cf16Grays, tcPackbits, 32773, 1, 4, 1, -1, true},
                      TPageCase{cf256Grays, tcPackbits, 32773, 1, 8, 1, -1, true},
                      TPageCase{cf256Grays, tcJpeg, 7, 1, 8, 1, -1, false},
                      TPageCase{cf16Colors, tcNone, 1, 3, 4, 1, -1, true},
                      TPageCase{cf256Colors, tcZLib, 32946, 3, 8, 1, -1, true},
                      TPageCase{cfTrueColor, tcPackbits, 32773, 2, 8, 3, -1, true},
                      TPageCase{cfTrueColor, tcNone, 1, 2, 8, 3, -1, true},
                      TPageCase{cfTrueColor, tcJpeg, 7, 2, 8, 3, -1, false}));

// Checks a page saved with no fields set: the writer still adds tag 40000, the Software and
// DateTime tags, the resolution, and one strip.
TEST(TiffWriter, DefaultPageCarriesTheFixedTags) {
  auto image = MakeImage<TTiffGraphic>(16, 4, cfTrueColor, 200, 300);
  const TDateTime before = Now();
  const std::vector<TTiffPage> pages = ReadTiff(Save(*image));
  ASSERT_EQ(pages.size(), 1u);
  const TTiffPage& page = pages[0];
  // The first private tag is written by default with empty text, while the second is absent until
  // enabled.
  EXPECT_EQ(page.Texts.at(40000), "");
  EXPECT_EQ(page.Texts.count(40001), 0u);
  EXPECT_EQ(page.Texts.at(305), "Zadevazo Dezor Avazoda");
  const std::string dateTime = page.Texts.at(306);
  EXPECT_TRUE(std::regex_match(dateTime, std::regex(R"(\d{4}:\d\d:\d\d \d\d:\d\d:\d\d)")))
      << dateTime;
  const TDateTime after = Now();
  const std::string day = dateTime.substr(0, 10);
  // The clock is read before and after saving, so a save that crosses midnight still matches one
  // of the two days.
  EXPECT_TRUE(day == TiffDay(before) || day == TiffDay(after)) << dateTime;
  EXPECT_EQ(page.ResolutionUnit, 2);
  EXPECT_EQ(page.XResolution, 200.0f);
  EXPECT_EQ(page.YResolution, 300.0f);
  // The test expects this value in the RowsPerStrip tag and, below, the whole page in a single
  // strip.
  EXPECT_EQ(page.RowsPerStrip, 2147483647u);
  EXPECT_EQ(page.RawStrips.size(), 1u);
  // No other text tag unless set.
  for (uint32_t tag : {269u, 270u, 271u, 272u, 285u, 315u, 316u}) {
    EXPECT_EQ(page.Texts.count(tag), 0u) << tag;
  }
}

// Every standard text field and two private tags are set; the result must equal the expected map
// exactly, so no other ASCII tag may appear.
TEST(TiffWriter, TextFieldsAndCustomTagsAreWritten) {
  auto image = MakeImage<TTiffGraphic>(8, 2, cf256Grays);
  image->DocumentName = "doc";
  image->ImageDescription = "description";
  image->Make = "make";
  image->Model = "model";
  image->PageName = "page";
  image->Software = "kavu";
  image->DateTime = "2005:01:02 09:05:07";
  image->Artist = "artist";
  image->HostComputer = "host";
  // Disabling custom tag 0 removes tag 40000, which the expected map leaves out; index 5 becomes
  // tag 40005 and index 19 becomes tag 40019.
  image->CustomTags[0].WriteEnabled = false;
  image->CustomTags[5].WriteEnabled = true;
  image->CustomTags[5].Value = "five";
  image->CustomTags[19].WriteEnabled = true;
  image->CustomTags[19].Value = "last";
  const std::vector<TTiffPage> pages = ReadTiff(Save(*image));
  ASSERT_EQ(pages.size(), 1u);
  const std::map<uint32_t, std::string> expected = {{269, "doc"},
                                                    {270, "description"},
                                                    {271, "make"},
                                                    {272, "model"},
                                                    {285, "page"},
                                                    {305, "kavu"},
                                                    {306, "2005:01:02 09:05:07"},
                                                    {315, "artist"},
                                                    {316, "host"},
                                                    {40005, "five"},
                                                    {40019, "last"}};
  // The map comparison also fails on any extra tag, such as a leftover tag 40000.
  EXPECT_EQ(pages[0].Texts, expected);
}

// tiffdump knows nothing of our tags, so it shows the entry as stored.
TEST(TiffWriter, TiffdumpShowsTag40000AsAnEmptyAsciiText) {
  // Saved to a real file because tiffdump reads files; the page itself only needs to be valid.
  auto image = MakeImage<TTiffGraphic>(8, 2, cfBlackWhite);
  image->CustomTags[1].WriteEnabled = true;
  image->CustomTags[1].Value = "abc";
  const auto path = TestFolder() / "page.tif";
  image->SaveToFile(path.string());
  const std::string dump = RunTool("/usr/bin/tiffdump " + path.string());
  // Type 2 is ASCII in TIFF; the empty text is stored as a count of 1 (just its terminating zero),
  // and "abc" as a count of 4.
  EXPECT_NE(dump.find("40000 (0x9c40) ASCII (2) 1<\\0>"), std::string::npos) << dump;
  EXPECT_NE(dump.find("40001 (0x9c41) ASCII (2) 4<abc\\0>"), std::string::npos) << dump;
}

struct TCompressionCase {
  TColorFormat Format;
  TTiffCompression Code;
  bool Valid;
};

class TiffCompressionCheck : public ::testing::TestWithParam<TCompressionCase> {};

// A code the format accepts must be set; a refused one must raise the error, with the exact
// message, and leave the previous compression in place.
TEST_P(TiffCompressionCheck, AcceptsOnlyTheFormatsCodes) {
  const TCompressionCase& c = GetParam();
  auto image = MakeImage<TTiffGraphic>(4, 4, c.Format);
  const TTiffCompression before = image->Compression();
  if (c.Valid) {
    image->SetCompression(c.Code);
    EXPECT_EQ(image->Compression(), c.Code);
  } else {
    try {
      image->SetCompression(c.Code);
      ADD_FAILURE() << "code " << int{c.Code} << " accepted";
    } catch (const EZaroraroError& error) {
      // The message is built from the code's name and the format's name; code 7 has an empty name
      // (see CompressionNames), so its message starts with the space before "compression".
      EXPECT_EQ(error.Message, TiffCompressionName(c.Code) + " compression not supported with " +
                                   ColorFormatName(c.Format) + " images");
    }
    // The format's default compression, read before the attempt, must survive the refused call.
    EXPECT_EQ(image->Compression(), before);
  }
}

// Per format, at least one accepted and one refused code; the last case passes 7, a value beyond
// the named codes, which must be refused.
INSTANTIATE_TEST_SUITE_P(
    Table, TiffCompressionCheck,
    ::testing::Values(
        TCompressionCase{cfBlackWhite, tcGroup3_1D, true},
        TCompressionCase{cfBlackWhite, tcZLib, true}, TCompressionCase{cfBlackWhite, tcJpeg, false},
        TCompressionCase{cf16Grays, tcPackbits, true}, TCompressionCase{cf16Grays, tcGroup4, false},
        TCompressionCase{cf16Grays, tcJpeg, false}, TCompressionCase{cf256Grays, tcJpeg, true},
        TCompressionCase{cf256Grays, tcGroup3_2D, false},
        TCompressionCase{cf16Colors, tcZLib, true}, TCompressionCase{cf16Colors, tcJpeg, false},
        TCompressionCase{cf256Colors, tcNone, true}, TCompressionCase{cf256Colors, tcGroup4, false},
        TCompressionCase{cfTrueColor, tcJpeg, true}, TCompressionCase{cfTrueColor, tcGroup4, false},
        TCompressionCase{cfTrueColor, 7, false}));

// The exact message names both JPEG and the black and white format, and the compression stays at
// Group 4, the default for black and white.
TEST(TiffWriter, JpegOnBlackAndWhiteNamesBoth) {
  auto image = MakeImage<TTiffGraphic>(4, 4, cfBlackWhite);
  try {
    image->SetCompression(tcJpeg);
    FAIL();
  } catch (const EZaroraroError& error) {
    EXPECT_EQ(error.Message, "JPEG compression not supported with Black and white images");
  }
  // Group 4 is what MakeImage left on the image, so the refusal changed nothing.
  EXPECT_EQ(image->Compression(), tcGroup4);
}

// NewImage resets the compression to the new format's default even after SetCompression: Group 4
// for black and white and PackBits for true colour.
TEST(TiffWriter, NewImageBringsBackTheFormatsDefault) {
  TTiffGraphic image;
  image.NewImage(4, 4, cfBlackWhite, nullptr, 0, 0);
  EXPECT_EQ(image.Compression(), tcGroup4);
  image.SetCompression(tcZLib);
  image.NewImage(4, 4, cfBlackWhite, nullptr, 0, 0);
  EXPECT_EQ(image.Compression(), tcGroup4);
  image.SetCompression(tcZLib);
  image.NewImage(4, 4, cfTrueColor, nullptr, 0, 0);
  EXPECT_EQ(image.Compression(), tcPackbits);
}

// The same image is saved at two qualities; only the compressed size may change, not the strip
// layout.
TEST(TiffWriter, JpegPagesHaveEightRowsPerStripAndTheirQuality) {
  auto image = MakeImage<TTiffGraphic>(16, 20, cfTrueColor);
  image->SetCompression(tcJpeg);
  std::vector<size_t> sizes;
  for (const uint8_t quality : {uint8_t{20}, uint8_t{95}}) {
    image->JpegQuality = quality;
    const std::vector<TTiffPage> pages = ReadTiff(Save(*image));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].RowsPerStrip, 8u);
    // 20 rows at 8 per strip give three strips: 8, 8 and 4 rows.
    EXPECT_EQ(pages[0].RawStrips.size(), 3u);
    size_t size = 0;
    for (const auto& strip : pages[0].RawStrips) size += strip.size();
    sizes.push_back(size);
  }
  // The total raw size at quality 20 must be below that at quality 95.
  EXPECT_LT(sizes[0], sizes[1]);
}

// With RowsPerStrip set to 0 the writer must not write the default value; whatever libtiff
// chooses, the pixels must still read back.
TEST(TiffWriter, RowsPerStripZeroLeavesItToLibtiff) {
  auto image = MakeImage<TTiffGraphic>(200, 300, cf256Grays);
  image->RowsPerStrip = 0;
  const std::vector<TTiffPage> pages = ReadTiff(Save(*image));
  ASSERT_EQ(pages.size(), 1u);
  // Only the default value is ruled out here, since the count libtiff picks is not fixed by this
  // test.
  EXPECT_NE(pages[0].RowsPerStrip, 2147483647u);
  ExpectSamePixels(pages[0], *image);
}

// TIFF colour maps hold 16-bit channels, so each 8-bit palette value must appear multiplied by
// 256, e.g. 70 becomes 17920.
TEST(TiffWriter, ColourMapIsThePaletteShiftedLeftByEight) {
  for (TColorFormat format : {cf16Colors, cf256Colors}) {
    auto image = MakeImage<TTiffGraphic>(4, 4, format);
    const std::vector<TTiffPage> pages = ReadTiff(Save(*image));
    ASSERT_EQ(pages.size(), 1u);
    const LOGPALETTE& palette = *image->GetLogPalette();
    ASSERT_EQ(pages[0].Red.size(), palette.palNumEntries);
    for (size_t j = 0; j < palette.palNumEntries; ++j) {
      // The colour map must have exactly the palette's number of entries, which for these formats
      // is 16 and 256, i.e. 1 << BitsPerSample.
      EXPECT_EQ(pages[0].Red[j], palette.palPalEntry[j].peRed << 8) << j;
      EXPECT_EQ(pages[0].Green[j], palette.palPalEntry[j].peGreen << 8) << j;
      EXPECT_EQ(pages[0].Blue[j], palette.palPalEntry[j].peBlue << 8) << j;
    }
  }
}

// A 3-entry palette for a 16-colour image: the map still has 16 entries, the first three scaled by
// 256 and the rest all zero.
TEST(TiffWriter, ShortPaletteLeavesTheRestOfTheMapZero) {
  LOGPALETTE palette{};
  palette.palVersion = 0x300;
  palette.palNumEntries = 3;
  palette.palPalEntry[0] = {10, 20, 30, 0};
  palette.palPalEntry[1] = {40, 50, 60, 0};
  palette.palPalEntry[2] = {70, 80, 90, 0};
  TTiffGraphic image;
  image.NewImage(4, 2, cf16Colors, &palette, 0, 0);
  const std::vector<TTiffPage> pages = ReadTiff(Save(image));
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].Red.size(), 16u);
  EXPECT_EQ(pages[0].Red[2], 70 << 8);
  EXPECT_EQ(pages[0].Blue[1], 60 << 8);
  // ORing the three channels checks that all of them are zero in one comparison for each of
  // entries 3 to 15.
  for (size_t j = 3; j < 16; ++j)
    EXPECT_EQ(pages[0].Red[j] | pages[0].Green[j] | pages[0].Blue[j], 0);
}

// Saving into a stream that already holds 6 bytes must keep them and write the TIFF after them.
TEST(TiffWriter, SaveAtAPositionKeepsTheBytesBeforeIt) {
  auto image = MakeImage<TTiffGraphic>(37, 5, cfBlackWhite);
  TMemoryStream stream;
  stream.WriteBuffer("prefix", 6);
  image->SaveToStream(stream);
  const std::vector<uint8_t> bytes = Bytes(stream);
  ASSERT_GT(bytes.size(), 6u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "prefix");
  // The TIFF read from offset 6 onward must parse, so the offsets inside it count from where the
  // save started, not from the start of the stream.
  const std::vector<TTiffPage> pages = ReadTiff({bytes.begin() + 6, bytes.end()});
  ASSERT_EQ(pages.size(), 1u);
  ExpectSamePixels(pages[0], *image);
}

// Appending to an empty stream must produce a complete one-page file, the same as a save.
TEST(TiffWriter, AppendToAnEmptyStreamWritesOnePage) {
  auto image = MakeImage<TTiffGraphic>(37, 5, cf256Grays);
  TMemoryStream stream;
  image->AppendToStream(stream);
  const std::vector<TTiffPage> pages = ReadTiff(Bytes(stream));
  ASSERT_EQ(pages.size(), 1u);
  ExpectSamePixels(pages[0], *image);
}

// Three pages of different sizes and formats; the file is read after two pages and again after
// three to compare the earlier pages.
TEST(TiffWriter, AppendingBuildsAMultiPageFileAndKeepsEarlierPages) {
  auto first = MakeImage<TTiffGraphic>(37, 23, cfBlackWhite);
  auto second = MakeImage<TTiffGraphic>(20, 11, cfTrueColor);
  auto third = MakeImage<TTiffGraphic>(9, 30, cf256Colors);
  TMemoryStream stream;
  first->SaveToStream(stream);
  second->AppendToStream(stream);
  const std::vector<TTiffPage> twoPages = ReadTiff(Bytes(stream));
  ASSERT_EQ(twoPages.size(), 2u);
  third->AppendToStream(stream);
  const std::vector<TTiffPage> pages = ReadTiff(Bytes(stream));
  ASSERT_EQ(pages.size(), 3u);
  ExpectSamePixels(pages[0], *first);
  ExpectSamePixels(pages[1], *second);
  ExpectSamePixels(pages[2], *third);
  // The third append must not rewrite the strips of the first two pages, only add its own data and
  // link it in.
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(pages[i].RawStrips, twoPages[i].RawStrips) << i;
  EXPECT_EQ(pages[1].Photometric, 2);
  // An appended page also carries the default private tag 40000.
  EXPECT_EQ(pages[2].Texts.at(40000), "");
}

struct TAppendCase {
  std::string Content;
  std::string Message;
};

class TiffAppendToOther : public ::testing::TestWithParam<TAppendCase> {};

// Something that is no TIFF file, or a TIFF header whose directory chain
// leads nowhere, is refused before a byte is written: the bytes that were
// there stay as they were and the page is never reported done.
TEST_P(TiffAppendToOther, FailsAndKeepsTheBytesThatWereThere) {
  // Each case fills the stream with content that is not a usable TIFF, then appends; the stream
  // and the progress log are checked after the refusal.
  const TAppendCase& c = GetParam();
  auto image = MakeImage<TTiffGraphic>(8, 8, cfBlackWhite);
  TProgressLog log;
  image->OnProgress = log.Handler();
  TMemoryStream stream;
  stream.WriteBuffer(c.Content.data(), static_cast<int64_t>(c.Content.size()));
  try {
    image->AppendToStream(stream);
    ADD_FAILURE() << "appended";
  } catch (const ETiffError& error) {
    EXPECT_EQ(error.Message, c.Message);
  }
  const std::string after(stream.Memory(), stream.Memory() + stream.Size());
  EXPECT_EQ(after, c.Content);
  // Only the starting 0 is reported before the refusal; no row or closing value follows.
  EXPECT_EQ(log.Percents, std::vector<int>{0});
}

// The message every refused append in this file expects: the open fails before any page is
// written.
const std::string OpenFails = "ETiffError TIFFOpen";

INSTANTIATE_TEST_SUITE_P(
    Contents, TiffAppendToOther,
    ::testing::Values(TAppendCase{"this is plain text, not an image", OpenFails},
                      TAppendCase{std::string("BM\x3e\0\0\0\0\0\0\0\x3e\0\0\0", 14), OpenFails},
                      TAppendCase{"x", OpenFails}, TAppendCase{"II*", OpenFails},
                      TAppendCase{std::string("MM\0*", 4), OpenFails},
                      TAppendCase{std::string("II*\0\x08\0\0", 7), OpenFails},
                      TAppendCase{std::string("II*\0\xf0\xff\xff\x7fgarbage", 15), OpenFails},
                      TAppendCase{std::string("MM\0*\0\0\0\x08\0\x40\0\0", 12), OpenFails},
                      TAppendCase{std::string("II*\0\0\0\0\0", 8), OpenFails}));

// An image without pixels is refused before libtiff writes a byte, whether it
// would start a file or be appended to one.
TEST(TiffWriter, AnEmptyImageIsRefusedAndNothingIsWritten) {
  // A valid one-page file, used below as the existing stream; its bytes are kept to prove the
  // refused append left it untouched.
  auto page = MakeImage<TTiffGraphic>(6, 4, cfTrueColor);
  TMemoryStream existing;
  page->SaveToStream(existing);
  const std::vector<uint8_t> before = Bytes(existing);
  TTiffGraphic empty;
  TProgressLog log;
  empty.OnProgress = log.Handler();
  TMemoryStream fresh;
  // The same empty image is appended first to an empty stream and then to the existing file; both
  // must be refused.
  for (TMemoryStream* stream : {&fresh, &existing}) {
    try {
      empty.AppendToStream(*stream);
      ADD_FAILURE() << "an empty image was written";
    } catch (const ETiffError& error) {
      EXPECT_EQ(error.Message, "ETiffError Empty TIFF image");
    }
  }
  EXPECT_EQ(fresh.Size(), 0);
  EXPECT_EQ(Bytes(existing), before);
  // One 0 for each of the two refused attempts, and nothing after it.
  EXPECT_EQ(log.Percents, (std::vector<int>{0, 0}));
}

// Where the directories of a classic little-endian TIFF file lie: the offset
// of each, and of its next-directory field.
struct TChainPlace {
  // Offset of the directory's 2-byte entry count.
  uint32_t Directory;
  // Offset of the 4-byte field after the 12-byte entries, which holds the next directory's offset
  // or 0 at the end.
  uint32_t Link;
};

// Reads a little-endian 32-bit value; the top byte is cast first because shifting a promoted int
// by 24 overflows for bytes of 0x80 and above.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Starts at the first-directory offset at byte 4 of the header and follows each next-directory
// field until 0.
std::vector<TChainPlace> ChainOf(const std::vector<uint8_t>& bytes) {
  std::vector<TChainPlace> chain;
  // At most 16 directories are followed, so a chain that loops cannot make the helper run for
  // ever.
  for (uint32_t next = U32At(bytes, 4); next != 0 && chain.size() < 16;) {
    const uint32_t entries = bytes[next] | bytes[next + 1] << 8;
    // Each entry is 12 bytes, so a directory with e.g. 15 entries has its link at directory + 2 +
    // 180.
    const uint32_t link = next + 2 + 12 * entries;
    chain.push_back({next, link});
    next = U32At(bytes, link);
  }
  return chain;
}

// Writes a 32-bit value in little-endian order, byte by byte, at the given offset.
void PutU32At(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Files of other programs whose directory chain cannot take another page: a
// chain that loops would have libtiff walk it for ever, one that leads out of
// the file or into a page's pixels would have the new page's strips written
// and the link go nowhere or over image data. Each is refused before
// anything is written, and the refusal comes at once.
TEST(TiffWriter, AppendRefusesABrokenOrLoopingDirectoryChainBeforeWriting) {
  // A two-page file from this writer gives a known chain to break in each of the ways below.
  auto first = MakeImage<TTiffGraphic>(40, 30, cf256Grays);
  auto second = MakeImage<TTiffGraphic>(20, 10, cfTrueColor);
  TMemoryStream made;
  first->SaveToStream(made);
  second->AppendToStream(made);
  const std::vector<uint8_t> good = Bytes(made);
  const std::vector<TChainPlace> chain = ChainOf(good);
  ASSERT_EQ(chain.size(), 2u);
  // The first page's strip starts right after the 8-byte header, which the assert below confirms
  // lies before the first directory.
  const uint32_t firstStrip = 8;  // libtiff writes a page's data before its directory
  ASSERT_LT(firstStrip, chain[0].Directory);

  struct TBreak {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Apply;
  };
  // Each change works on its own copy of the good bytes; links are pointed back into the chain,
  // beyond the end, into pixel data, the header or the middle of a directory, or the file is cut
  // inside the last link.
  const TBreak breaks[] = {
      {"LastLinksToItself", [&](auto& b) { PutU32At(b, chain[1].Link, chain[1].Directory); }},
      {"LastLinksToTheFirst", [&](auto& b) { PutU32At(b, chain[1].Link, chain[0].Directory); }},
      {"FirstLinksToItself", [&](auto& b) { PutU32At(b, chain[0].Link, chain[0].Directory); }},
      {"LinkBeyondTheEnd",
       [&](auto& b) { PutU32At(b, chain[1].Link, static_cast<uint32_t>(b.size() + 64)); }},
      {"LinkIntoImageData", [&](auto& b) { PutU32At(b, chain[1].Link, firstStrip); }},
      {"LinkIntoTheHeader", [&](auto& b) { PutU32At(b, chain[1].Link, 4); }},
      {"LinkIntoTheFirstDirectory",
       [&](auto& b) { PutU32At(b, chain[1].Link, chain[0].Directory + 2); }},
      {"LastLinkCutShort", [&](auto& b) { b.resize(chain[1].Link + 2); }},
      {"FirstDirectoryInImageData", [&](auto& b) { PutU32At(b, 4, firstStrip); }},
  };
  for (const TBreak& broken : breaks) {
    std::vector<uint8_t> bytes = good;
    broken.Apply(bytes);
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    auto page = MakeImage<TTiffGraphic>(8, 8, cfBlackWhite);
    const auto started = std::chrono::steady_clock::now();
    try {
      page->AppendToStream(stream);
      ADD_FAILURE() << broken.Name << ": appended";
    } catch (const ETiffError& error) {
      EXPECT_EQ(error.Message, OpenFails) << broken.Name;
    }
    // A generous limit that a loop through the chain would exceed; a refusal must come well before
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << broken.Name;
    EXPECT_EQ(Bytes(stream), bytes) << broken.Name << ": the file changed";
  }
}

// Multi-page files that other programs wrote (libtiff's tiffcp, ImageMagick,
// directories before or after their data) take a further page that every
// reader then finds, with the pages before it as they were.
TEST(TiffWriter, AppendsToMultiPageFilesOfOtherPrograms) {
  // Two-page files made by tiffcp and by convert, with different layouts of directories and data.
  const char* const made[] = {
      "tiffcp -s -c none one.tif two.tif other.tif",
      "convert one.tif two.tif -compress LZW other.tif",
  };
  for (const char* command : made) {
    // The folder is made afresh for each file: reading a page back clears it.
    const std::filesystem::path folder = TestFolder();
    const std::string run =
        "cd '" + folder.string() + "' && convert rose: -resize 30x20! one.tif && " +
        "convert rose: -resize 25x15! -colorspace gray two.tif && " + command + " 2>/dev/null";
    ASSERT_EQ(std::system(run.c_str()), 0) << command;
    const std::string path = (folder / "other.tif").string();
    const std::vector<uint8_t> before = ReadFile(path);
    TMemoryStream stream;
    stream.WriteBuffer(before.data(), static_cast<int64_t>(before.size()));
    // Both tools must have written two directories before the append, or the later count of three
    // would not prove the append added one.
    EXPECT_EQ(TiffDirectoryCount(stream), 2) << command;
    auto page = MakeImage<TTiffGraphic>(8, 8, cfBlackWhite);
    page->AppendToStream(stream);
    WriteFile(path, Bytes(stream));
    // tiffinfo must read the grown file without error, and libtiff must then find three pages with
    // the first two widths unchanged.
    EXPECT_EQ(std::system(("tiffinfo '" + path + "' >/dev/null 2>&1").c_str()), 0) << command;
    const std::vector<TTiffPage> pages = ReadTiff(Bytes(stream));
    ASSERT_EQ(pages.size(), 3u) << command;
    ExpectSamePixels(pages[2], *page);
    EXPECT_EQ(pages[0].Width, 30u);
    EXPECT_EQ(pages[1].Width, 25u);
  }
}

// A refusal anywhere, from the header to the directory written last, fails
// the save: the page is never reported done. Under the sanitizers nothing of
// libtiff's or ours stays allocated.
TEST(TiffWriter, StreamThatRefusesBytesRaisesAndReportsNoHundred) {
  // An uncompressed true colour page of 300 by 200 is large enough that refusals at many sizes hit
  // different stages of the save.
  auto image = MakeImage<TTiffGraphic>(300, 200, cfTrueColor);
  image->SetCompression(tcNone);
  TProgressLog success;
  image->OnProgress = success.Handler();
  // One full save gives the byte count that sets the last two capacities, and its progress log is
  // what the failed runs are compared with.
  const int64_t whole = static_cast<int64_t>(Save(*image).size());
  // Capacities from nothing, through part of the header, to one byte short of the whole file; each
  // run must raise one of three errors and leave progress unfinished.
  for (int64_t capacity :
       {int64_t{0}, int64_t{4}, int64_t{8}, int64_t{1000}, whole / 2, whole - 1}) {
    TProgressLog log;
    image->OnProgress = log.Handler();
    TRefusingStream stream(capacity);
    try {
      image->SaveToStream(stream);
      ADD_FAILURE() << "saved into " << capacity << " bytes";
    } catch (const ETiffError& error) {
      EXPECT_TRUE(error.Message == "ETiffError TIFFOpen" ||
                  error.Message == "ETiffError TIFFWriteScanLine" ||
                  error.Message == "ETiffError TIFFWriteDirectory")
          << error.Message;
    }
    ExpectUnfinished(log, success);
  }
}

// A 3-row page: the log holds four values, one for each of the three rows and a closing 100.
TEST(TiffWriter, ReportsProgressPerRowAndHundredAtTheEnd) {
  auto image = MakeImage<TTiffGraphic>(5, 3, cfBlackWhite);
  TProgressLog log;
  image->OnProgress = log.Handler();
  Save(*image);
  EXPECT_EQ(log.Percents, (std::vector<int>{0, 50, 100, 100}));
}

// Assign takes the pixels and RowsPerStrip from another TIFF image, but not text fields such as
// Make.
TEST(TiffWriter, AssignTakesRowsPerStripFromAnotherTiffImage) {
  auto source = MakeImage<TTiffGraphic>(6, 3, cf256Grays);
  source->RowsPerStrip = 2;
  source->Make = "not copied";
  TTiffGraphic target;
  target.Assign(source.get());
  EXPECT_EQ(target.RowsPerStrip, 2);
  EXPECT_EQ(target.Make, "");
  EXPECT_EQ(target.GetWidth(), 6);
  const std::vector<TTiffPage> pages = ReadTiff(Save(target));
  ASSERT_EQ(pages.size(), 1u);
  // 3 rows at 2 rows per strip give two strips, one of 2 rows and one of 1.
  EXPECT_EQ(pages[0].RawStrips.size(), 2u);
  ExpectSamePixels(pages[0], *source);
}

// Both extensions must lead to the TIFF class when looked up in upper case.
TEST(TiffWriter, RegisteredForTifAndTiff) {
  for (const char* extension : {"TIF", "TIFF"}) {
    const TDibGraphicClass graphicClass = TDibGraphic::FileFormatClass(extension);
    ASSERT_NE(graphicClass, nullptr) << extension;
    EXPECT_EQ(graphicClass()->ClassName(), "TTiffGraphic");
  }
}

// The names of codes 0 to 6, and the empty name for code 7, a value beyond the named codes.
TEST(TiffWriter, CompressionNames) {
  const std::vector<std::string> names = {
      "None", "Packbits", "CCITT Group 3, 1D", "CCITT Group 3, 2D", "CCITT Group 4", "ZLib",
      "JPEG", ""};
  for (size_t code = 0; code < names.size(); ++code) {
    EXPECT_EQ(TiffCompressionName(static_cast<TTiffCompression>(code)), names[code]);
  }
}

// Where the entry of `tag` of a classic little-endian directory lies.
size_t EntryOf(const std::vector<uint8_t>& bytes, uint32_t directory, uint16_t tag) {
  // Scans the entries of one directory for the tag and returns the offset of its 12-byte entry;
  // the value field is 8 bytes into it.
  const uint32_t entries = bytes[directory] | bytes[directory + 1] << 8;
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t at = directory + 2 + 12 * size_t{i};
    if ((bytes[at] | bytes[at + 1] << 8) == tag) return at;
  }
  // Records a failure and returns 0, which the caller would then treat as an offset into the
  // header.
  ADD_FAILURE() << "no tag " << tag;
  return 0;
}

// A page whose directory records its strip size as zero, or as more than the
// file holds, reads with sizes that libtiff estimates from the length of the
// file, and those grow with every page appended. The recorded sizes decide:
// a zero size takes one page after another, and a size beyond the end, like
// a value kept beyond the end or over a directory, is refused at once with
// nothing written.
TEST(TiffWriter, RecordedSizesDecideWhetherAFileTakesPages) {
  // A single black and white page from this writer, whose StripByteCounts (279) and XResolution
  // (282) entries are changed below.
  auto first = MakeImage<TTiffGraphic>(40, 30, cfBlackWhite);
  TMemoryStream made;
  first->SaveToStream(made);
  const std::vector<uint8_t> good = Bytes(made);
  const uint32_t directory = ChainOf(good).at(0).Directory;
  // With one strip the count fits in the entry, so counts + 8 is the strip size itself.
  const size_t counts = EntryOf(good, directory, 279);
  const size_t xResolution = EntryOf(good, directory, 282);
  // The file length, used as a strip size that reaches past the end and, less 4, as an offset
  // whose 8-byte rational runs 4 bytes past the end.
  const auto size = static_cast<uint32_t>(good.size());

  struct TChange {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Apply;
    bool TakesPages;
  };
  // Only a zero strip size must still take pages; the other three must be refused with the file
  // unchanged.
  const TChange changes[] = {
      {"StripSizeZero", [&](auto& b) { PutU32At(b, counts + 8, 0); }, true},
      {"StripSizeBeyondTheEnd", [&](auto& b) { PutU32At(b, counts + 8, size); }, false},
      {"ValueBeyondTheEnd", [&](auto& b) { PutU32At(b, xResolution + 8, size - 4); }, false},
      {"ValueOverTheDirectory", [&](auto& b) { PutU32At(b, xResolution + 8, directory); }, false},
  };
  for (const TChange& change : changes) {
    std::vector<uint8_t> bytes = good;
    change.Apply(bytes);
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    if (!change.TakesPages) {
      auto page = MakeImage<TTiffGraphic>(8, 8, cfBlackWhite);
      EXPECT_THROW(page->AppendToStream(stream), ETiffError) << change.Name;
      EXPECT_EQ(Bytes(stream), bytes) << change.Name << ": the file changed";
      continue;
    }
    // Two more pages are appended, with widths 10 and 11, and the directory count is checked after
    // each.
    for (int pages = 2; pages <= 3; ++pages) {
      auto page = MakeImage<TTiffGraphic>(8 + pages, 8, cfBlackWhite);
      page->AppendToStream(stream);
      EXPECT_EQ(TiffDirectoryCount(stream), pages) << change.Name;
    }
    const auto path = TestFolder() / "grown.tif";
    WriteFile(path, Bytes(stream));
    const std::string dump = RunTool("tiffdump '" + path.string() + "'");
    // tiffdump must list a third directory, numbered from 0, in the grown file.
    EXPECT_NE(dump.find("Directory 2: offset"), std::string::npos) << change.Name << dump;
    const std::vector<TTiffPage> read = ReadTiff(Bytes(stream));
    ASSERT_EQ(read.size(), 3u) << change.Name;
    EXPECT_EQ(read[2].Width, 11u) << change.Name;
  }
}

// A file stream that counts the reads and seeks it is asked for, opened anew
// for each page as kavu opens its multi-page file.
class TCountingFileStream : public TFileStream {
 public:
  // calls_ refers to the caller's counter, so it must outlive the stream; the file is opened for
  // reading and writing so that appends can be made to it.
  TCountingFileStream(const std::string& path, int64_t& calls)
      : TFileStream(path, TFileMode::OpenReadWrite), calls_(calls) {}
  int64_t Read(void* buffer, int64_t count) override {
    ++calls_;
    return TFileStream::Read(buffer, count);
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    ++calls_;
    return TFileStream::Seek(offset, origin);
  }

 private:
  // Both Read and Seek add to it before passing the call on.
  int64_t& calls_;
};

// The pages of the long-file tests, with a fixed time so that two runs give
// the same bytes. The first one is larger than what the writer reads at once,
// so that the start and the end of the file lie apart from the first append
// on; the others are small, each a little wider than the one before.
uint32_t NumberedPageWidth(int number) { return number == 0 ? 800 : uint32_t(8 + number % 7); }

// Page 0 is square, 800 by 800 and uncompressed; every other page is 4 rows high and 8 + number %
// 7 wide, e.g. page 1 is 9 wide and page 40 is 13.
std::unique_ptr<TTiffGraphic> NumberedPage(int number) {
  const auto width = static_cast<int32_t>(NumberedPageWidth(number));
  auto page = MakeImage<TTiffGraphic>(width, number == 0 ? width : 4, cfBlackWhite);
  // Keeping page 0 uncompressed keeps its size fixed at 100 bytes a row over 800 rows.
  if (number == 0) page->SetCompression(tcNone);
  // A fixed DateTime makes the bytes of two runs equal, which
  // TrustedChainGivesTheBytesOfAWholeWalk compares.
  page->DateTime = "2026:01:02 03:04:05";
  return page;
}

// The reads and seeks of appending each page to the file, counted from the
// second page on (the first one writes a new file).
std::vector<int64_t> AppendPages(const std::string& path, int pages) {
  // Page 0 writes a new file, then pages 1 to pages - 1 are each appended through a new counting
  // stream.
  NumberedPage(0)->SaveToFile(path);
  std::vector<int64_t> calls;
  for (int number = 1; number < pages; ++number) {
    int64_t count = 0;
    // A new stream for each page, so each count holds the reads and seeks of one append only.
    TCountingFileStream stream(path, count);
    NumberedPage(number)->AppendToStream(stream);
    calls.push_back(count);
  }
  return calls;
}

// Appending to a file kavu is building costs the same at page 300 as at page
// 3: the directory chain is not walked again for each page. The file reads
// back whole in tiffinfo, tiffdump and libtiff.
TEST(TiffWriter, APageAppendedLateCostsWhatAnEarlyOneDoes) {
  // 300 pages, each appended through a new stream to the same file.
  const std::filesystem::path folder = TestFolder();
  const std::string path = (folder / "pages.tif").string();
  constexpr int pages = 300;
  const std::vector<int64_t> calls = AppendPages(path, pages);
  // calls[0], the first append, is left out of the early sample; the largest of pages 2 to 11 is
  // compared with the largest of the last 10.
  const int64_t early = *std::max_element(calls.begin() + 1, calls.begin() + 11);
  const int64_t late = *std::max_element(calls.end() - 10, calls.end());
  EXPECT_LE(late, early) << "reads and seeks per page grow with the file";

  RunTool("tiffinfo '" + path + "' >/dev/null");
  const std::string dump = RunTool("tiffdump '" + path + "'");
  size_t directories = 0;
  // Each directory in tiffdump's output starts a line with "Directory ", so counting those lines
  // counts the pages.
  for (size_t at = dump.find("\nDirectory "); at != std::string::npos;
       at = dump.find("\nDirectory ", at + 1)) {
    ++directories;
  }
  EXPECT_EQ(directories, size_t{pages});
  const std::vector<TTiffPage> read = ReadTiff(ReadFile(path));
  ASSERT_EQ(read.size(), size_t{pages});
  for (int number = 0; number < pages; ++number) {
    ASSERT_EQ(read[size_t(number)].Width, NumberedPageWidth(number)) << "page " << number;
  }
}

// A long file that this process did not write is walked once, through the
// cache: far fewer reads than it has directories.
TEST(TiffWriter, ALongFileFromElsewhereIsReadInBlocks) {
  // A 300-page file is built, then copied to a new file, and one more page is appended to the
  // copy.
  const std::filesystem::path folder = TestFolder();
  const std::string made = (folder / "made.tif").string();
  constexpr int pages = 300;
  AppendPages(made, pages);
  const std::string copy = (folder / "copy.tif").string();
  // The copy has the same bytes but is a different file for the writer.
  WriteFile(copy, ReadFile(made));
  int64_t calls = 0;
  {
    TCountingFileStream stream(copy, calls);
    NumberedPage(pages)->AppendToStream(stream);
    EXPECT_EQ(TiffDirectoryCount(stream), pages + 1);
  }
  // The reads and seeks of the one append must be fewer than 75, a quarter of the directory count.
  EXPECT_LT(calls, pages / 4);
}

// The pages that a file stream takes one after another, with the chain of
// the last append trusted, are byte for byte those of a memory stream, whose
// chain is walked whole for every page.
TEST(TiffWriter, TrustedChainGivesTheBytesOfAWholeWalk) {
  // Twelve pages are appended through file streams, and the same twelve to a memory stream, whose
  // first append writes the new file.
  const std::string path = (TestFolder() / "pages.tif").string();
  constexpr int pages = 12;
  AppendPages(path, pages);
  TMemoryStream walked;
  // The memory stream is reused for every page, so each append walks its chain from the start.
  for (int number = 0; number < pages; ++number) NumberedPage(number)->AppendToStream(walked);
  EXPECT_EQ(ReadFile(path), Bytes(walked));
}

// A file changed by someone else after a page was appended is walked again:
// a broken chain is refused with nothing written, a longer one takes the
// page at its end.
TEST(TiffWriter, AFileChangedBetweenAppendsIsWalkedAgain) {
  // Each change is applied to a 3-page file after the last append, then a fourth page is appended
  // through a new file stream.
  struct TChange {
    const char* Name;
    std::function<void(const std::filesystem::path&)> Apply;
    // The number of directories expected after the append; 0 means the append must throw and leave
    // the file as it was.
    int PagesAfter;  // 0: refused
  };
  // Points the first directory's link back at itself, making a chain that loops.
  const auto firstLinksToItself = [](std::vector<uint8_t>& bytes) {
    const std::vector<TChainPlace> chain = ChainOf(bytes);
    PutU32At(bytes, chain.at(0).Link, chain.at(0).Directory);
  };
  const TChange changes[] = {
      {"ReplacedByACopyThatLoops",
       [&](const std::filesystem::path& path) {
         std::vector<uint8_t> bytes = ReadFile(path);
         firstLinksToItself(bytes);
         const std::filesystem::path other = path.string() + ".new";
         WriteFile(other, bytes);
         std::filesystem::rename(other, path);
       },
       0},
      {"MadeToLoopInPlaceLater",
       [&](const std::filesystem::path& path) {
         std::vector<uint8_t> bytes = ReadFile(path);
         firstLinksToItself(bytes);
         std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
         file.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()));
         file.close();
         // As a change a moment later shows; the file system's clock is coarse.
         std::filesystem::last_write_time(
             path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
       },
       0},
      {"CutIntoItsLastValues",
       [](const std::filesystem::path& path) {
         // Removing 3 bytes cuts into the values stored at the end of the file.
         std::filesystem::resize_file(path, std::filesystem::file_size(path) - 3);
       },
       0},
      {"GrownByAnotherPage",
       [](const std::filesystem::path& path) {
         TMemoryStream stream;
         stream.LoadFromFile(path.string());
         NumberedPage(40)->AppendToStream(stream);
         stream.SaveToFile(path.string());
       },
       5},
  };
  for (const TChange& change : changes) {
    const std::filesystem::path path = TestFolder() / "pages.tif";
    // AppendPages writes pages 0 to 2, so the appended page is number 3.
    AppendPages(path.string(), 3);
    change.Apply(path);
    const std::vector<uint8_t> before = ReadFile(path);
    int64_t calls = 0;
    TCountingFileStream stream(path.string(), calls);
    // A refused append must leave the bytes read just before it unchanged; an accepted one must
    // make the expected directory count.
    if (change.PagesAfter == 0) {
      EXPECT_THROW(NumberedPage(3)->AppendToStream(stream), ETiffError) << change.Name;
      EXPECT_EQ(ReadFile(path), before) << change.Name << ": the file changed";
    } else {
      NumberedPage(3)->AppendToStream(stream);
      EXPECT_EQ(TiffDirectoryCount(stream), change.PagesAfter) << change.Name;
    }
  }
}

}  // namespace
