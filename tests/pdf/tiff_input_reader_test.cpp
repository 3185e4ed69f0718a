// The TIFF reader on files written here tag by tag: byte orders, field types,
// strips, resolutions, compressions and what each page becomes as an image
// XObject.
#include <gtest/gtest.h>

#include "pdf/uPDFStructure.h"
#include "pdf/uPDFTIFF.h"
#include "tests/pdf/image_input_support.h"
#include "tests/pdf/tiff_input_builder.h"

using namespace image_input_test;
using namespace tiff_builder;

namespace {

// Fills the strip with seed + i * 7 for each byte i, wrapping in char, so strips of different
// seeds or lengths differ and a strip read from the wrong place or in the wrong order fails its
// comparison; for seed 3 the bytes run 3, 10, 17 and on.
std::string Strip(size_t bytes, char seed) {
  std::string strip(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) strip[i] = static_cast<char>(seed + i * 7);
  return strip;
}

// Parses the whole file and copies out page 1, so pages are numbered from one; neither the parse
// nor the lookup is checked, so a file the reader refuses shows up only as default fields in the
// page returned.
TTIFFPage FirstPage(const std::string& file) {
  TPDFTIFF tiff;
  tiff.Parse(file);
  TTIFFPage page;
  tiff.GetPage(1, page);
  return page;
}

// The image XObject, or the form of a page of several strips, is taken to be the last object Load
// adds; the strip images it draws come before it in Objects.
const TPDFStream* ImageStream(const TImagePDF& pdf) {
  return dynamic_cast<const TPDFStream*>(pdf.Objects.back());
}

// WriteText breaks the dictionary over lines; turning each newline into a space lets the whole
// dictionary be compared as one string.
std::string DictionaryText(const TImagePDF& pdf) {
  std::string text = pdf.Image->Dictionary->WriteText();
  for (char& c : text) c = c == '\n' ? ' ' : c;
  return text;
}

// A single-strip Group 4 page needs no form: the strip's bytes go into the one stream as they are,
// and the CCITT parameters come from the page's width and height.
TEST(TiffReader, ToolGroup4PageBecomesOneCcittImage) {
  const std::string strip = Strip(5000, 3);
  const std::string file = TTiffWriter(false).File({{CcittEntries(1654, 2338, 4, 0), {strip}}});
  TImagePDF pdf;
  ASSERT_TRUE(pdf.Load(file));
  EXPECT_EQ(DictionaryText(pdf),
            "<< /Length 5000 /Subtype /Image /Width 1654 /Height 2338 /ColorSpace /DeviceGray "
            "/BitsPerComponent 1 /DecodeParms << /K -1 /Columns 1654 /Rows 2338 >> "
            "/Filter /CCITTFaxDecode >> ");
  // RawData is the stream before any filter, so equality shows the fax data was neither decoded
  // nor re-encoded.
  EXPECT_EQ(ImageStream(pdf)->RawData(), strip);
  EXPECT_EQ(pdf.Image->XResolution, 200);
  EXPECT_EQ(pdf.Image->YResolution, 200);
  EXPECT_EQ(pdf.Image->ResolutionUnit, 2);
  EXPECT_EQ(pdf.Objects.size(), 1u);
}

// One row of the CCITT table: compression and photometric go to CcittEntries, and parameters is
// text the image dictionary must contain.
struct TCcittCase {
  std::string name;
  uint32_t compression;
  uint32_t photometric;
  std::vector<uint32_t> t4Options;  // empty: no tag 292
  std::string parameters;
};

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const TCcittCase& c, std::ostream* out) { *out << c.name; }

class TiffCcittParameters : public testing::TestWithParam<TCcittCase> {};

// Builds a 16 x 4 page with one 9-byte strip and looks only for the DecodeParms text, so the order
// of the other keys does not matter; the whole dictionary is printed when the check fails.
TEST_P(TiffCcittParameters, KAndBlackIs1) {
  const TCcittCase& c = GetParam();
  std::vector<TEntry> entries = CcittEntries(16, 4, c.compression, c.photometric);
  // Tag 292 is added only when the case gives options, so the cases without them show what the
  // reader assumes when the tag is absent.
  if (!c.t4Options.empty()) entries.push_back({292, tLong, c.t4Options});
  TImagePDF pdf;
  ASSERT_TRUE(pdf.Load(TTiffWriter(false).File({{entries, {Strip(9, 1)}}})));
  const std::string text = DictionaryText(pdf);
  EXPECT_NE(text.find(c.parameters), std::string::npos) << text;
}

// Photometric 1 adds /BlackIs1 true. With compression 3, options 1 and 5 both give /K 1, while
// option 0 or no tag gives /K 0; compression 4 always gives /K -1 here.
INSTANTIATE_TEST_SUITE_P(
    Cases, TiffCcittParameters,
    testing::Values(
        TCcittCase{"Group4", 4, 0, {}, "<< /K -1 /Columns 16 /Rows 4 >>"},
        TCcittCase{"Group4MinIsBlack", 4, 1, {}, "<< /K -1 /Columns 16 /Rows 4 /BlackIs1 true >>"},
        TCcittCase{"Group3", 3, 0, {}, "<< /K 0 /Columns 16 /Rows 4 >>"},
        TCcittCase{"Group3OneDimensional", 3, 0, {0}, "<< /K 0 /Columns 16 /Rows 4 >>"},
        TCcittCase{"Group3TwoDimensional", 3, 0, {1}, "<< /K 1 /Columns 16 /Rows 4 >>"},
        TCcittCase{"Group3TwoDimensionalFill",
                   3,
                   1,
                   {5},
                   "<< /K 1 /Columns 16 /Rows 4 /BlackIs1 true >>"}),
    CaseName<TCcittCase>);

// A 30 x 100 page cut at 50 rows per strip gives two strips; each becomes its own 30 x 50 image,
// and a form draws both in one unit square, each scaled to half its height.
TEST(TiffReader, TwoStripsMakeAFormOfTwoStripImages) {
  std::vector<TEntry> entries = CcittEntries(30, 100, 4, 0);
  // Replaces the seventh entry of the CcittEntries list with a RowsPerStrip of 50, leaving the
  // number of entries unchanged.
  entries[6] = {278, tShort, {50}};
  const std::string first = Strip(20, 1), second = Strip(25, 9);
  TImagePDF pdf;
  ASSERT_TRUE(pdf.Load(TTiffWriter(false).File({{entries, {first, second}}})));
  ASSERT_EQ(pdf.Objects.size(), 3u);  // two strips, then the form
  // With more than one strip, pdf.Image->Dictionary is the form's dictionary rather than an
  // image's.
  const TPDFDictionary* form = pdf.Image->Dictionary;
  EXPECT_EQ(form->GetText("Subtype"), "Form");
  EXPECT_EQ(form->Get("BBox", true)->WriteText(), "[ 0 0 1 1 ]");
  EXPECT_EQ(form->GetText("Filter"), "FlateDecode");
  // The form is written after the strips, which take object numbers 1 and 2, so its reference is
  // 3.
  EXPECT_EQ(pdf.Image->Ref->ObjectNumber, 3);
  const auto* list = dynamic_cast<const TPDFDictionary*>(
      dynamic_cast<const TPDFDictionary*>(form->Get("Resources", true))->Get("XObject", true));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 2);
  std::string expected;
  // The first strip holds the top rows and PDF's y axis runs upward, so the first strip is placed
  // at y 0.5 and the second at 0.
  const double ys[] = {0.5, 0};
  for (int i = 0; i < 2; ++i) {
    const TPDFPair pair = list->PairAt(i);
    // Only the prefix and length of each resource name are checked; the expected content stream is
    // then built from the names as read.
    EXPECT_EQ(pair.Key->Text.substr(0, 6), "vUDUIm");
    EXPECT_EQ(pair.Key->Text.size(), 14u);
    EXPECT_EQ(pair.Value->WriteText(), std::to_string(i + 1) + " 0 R");
    expected += "q 1 0 0 0.5 0 " + std::string(ys[i] == 0 ? "0" : "0.5") + " cm /" +
                pair.Key->Text + " Do Q\n";
    // Objects[i] are the strip images in file order, ahead of the form.
    const auto* strip = dynamic_cast<const TPDFStream*>(pdf.Objects[i]);
    std::string text = strip->Dictionary->WriteText();
    for (char& c : text) c = c == '\n' ? ' ' : c;
    EXPECT_EQ(text, "<< /Length " + std::to_string(i == 0 ? 20 : 25) +
                        " /Subtype /Image /Width 30 /Height 50 /ColorSpace /DeviceGray "
                        "/BitsPerComponent 1 /Filter /CCITTFaxDecode "
                        "/DecodeParms << /K -1 /Columns 30 /Rows 50 >> >> ");
    EXPECT_EQ(strip->RawData(), i == 0 ? first : second);
  }
  // DecodedData undoes the form's FlateDecode, so the comparison is against the plain drawing
  // operators.
  EXPECT_EQ(ImageStream(pdf)->DecodedData(), expected);
}

// FillOrder 2 keeps each byte's bits lowest first; the reader mirrors every byte, so 0x01 becomes
// 0x80 and 0xF0 becomes 0x0F.
TEST(TiffReader, FillOrder2ReversesTheBitsOfEveryByte) {
  std::vector<TEntry> entries = CcittEntries(8, 2, 4, 0);
  entries.push_back({266, tShort, {2}});
  TImagePDF pdf;
  ASSERT_TRUE(pdf.Load(TTiffWriter(false).File({{entries, {std::string("\x01\x80\xF0\x35", 4)}}})));
  EXPECT_EQ(ImageStream(pdf)->RawData(), std::string("\x80\x01\x0F\xAC", 4));
}

class TiffByteOrders : public testing::TestWithParam<bool> {};

// Every field is written in the byte order under test and must read back the same: a height of
// 70000 needs a LONG, and 0x1234 as rows per strip would come back changed if its two bytes were
// swapped.
TEST_P(TiffByteOrders, ValuesOfEveryTypeReadInTheFilesOrder) {
  const bool big = GetParam();
  // ResolutionUnit 3 makes the rationals per centimetre, which the reader turns into per inch: 118
  // / 1 x 2.54 = 299.72 rounds to 300, and 600 / 2 = 300 x 2.54 = 762.
  const TPage page{{{256, tShort, {300}},
                    {257, tLong, {70000}},
                    {258, tShort, {8, 8, 8}},
                    {259, tShort, {32773}},
                    {262, tShort, {2}},
                    {266, tShort, {1}},
                    {277, tShort, {3}},
                    {278, tShort, {0x1234}},
                    {282, tRational, {118, 1}},
                    {283, tRational, {600, 2}},
                    {296, tShort, {3}},
                    {317, tShort, {2}}},
                   {Strip(7, 2), Strip(5, 4)}};
  const TTIFFPage read = FirstPage(TTiffWriter(big).File({page}));
  EXPECT_EQ(read.Width, 300);
  EXPECT_EQ(read.Height, 70000);
  EXPECT_EQ(read.BitsPerSample, 8);
  EXPECT_EQ(read.Compression, tiffKindPackBits);
  EXPECT_EQ(read.Photometric, 2);
  EXPECT_EQ(read.FillOrder, 1);
  EXPECT_EQ(read.SamplesPerPixel, 3);
  EXPECT_EQ(read.RowsPerStrip, 0x1234);
  EXPECT_EQ(read.XResolution, 300);  // round(118 x 2.54)
  EXPECT_EQ(read.YResolution, 762);
  EXPECT_EQ(read.Predictor, 2);
  ASSERT_EQ(read.Strips.size(), 2u);
  EXPECT_EQ(read.Strips[0], Strip(7, 2));
  EXPECT_EQ(read.Strips[1], Strip(5, 4));
}

// Counts of 1, 2 and 3 strips; the strip lengths 3, 4 and 5 differ, so a misread offset or count
// fails the comparison.
TEST_P(TiffByteOrders, StripArraysOfShortValues) {
  // Two SHORT values stand in the entry itself, three at an offset.
  for (size_t count : {1u, 2u, 3u}) {
    std::vector<std::string> strips;
    for (size_t i = 0; i < count; ++i) strips.push_back(Strip(3 + i, static_cast<char>(i)));
    // The third member of TPage makes the writer store the strip offsets and counts as SHORT
    // values.
    const TPage page{{{256, tShort, {8}}, {257, tShort, {4}}}, strips, tShort};
    const TTIFFPage read = FirstPage(TTiffWriter(GetParam()).File({page}));
    ASSERT_EQ(read.Strips.size(), count);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(read.Strips[i], strips[i]);
  }
}

// Names the two instances after their byte order, so a failure tells which order broke.
INSTANTIATE_TEST_SUITE_P(Orders, TiffByteOrders, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& order) {
                           return order.param ? std::string("BigEndian")
                                              : std::string("LittleEndian");
                         });

// rowsEntry holds at most one entry for tag 278, so a case can leave the tag out or give it as
// either type.
struct TRowsCase {
  std::string name;
  std::vector<TEntry> rowsEntry;  // empty: no tag 278
  int32_t expected;
};

void PrintTo(const TRowsCase& c, std::ostream* out) { *out << c.name; }

class TiffRowsPerStrip : public testing::TestWithParam<TRowsCase> {};

// The page is 8 x 77, so an expected 77 means the reader replaced the stated rows per strip with
// the height.
TEST_P(TiffRowsPerStrip, MissingOrBelowOneMeansTheHeight) {
  std::vector<TEntry> entries = {{256, tShort, {8}}, {257, tShort, {77}}};
  for (const TEntry& e : GetParam().rowsEntry) entries.push_back(e);
  EXPECT_EQ(FirstPage(TTiffWriter(false).File({{entries, {Strip(4, 0)}}})).RowsPerStrip,
            GetParam().expected);
}

// 0 and 4294967295, which does not fit the int32 field, both give the height; 2147483647, the
// largest int32, and 1 are kept as stated.
INSTANTIATE_TEST_SUITE_P(
    Cases, TiffRowsPerStrip,
    testing::Values(TRowsCase{"Missing", {}, 77}, TRowsCase{"Zero", {{278, tLong, {0}}}, 77},
                    TRowsCase{"TiffDefault", {{278, tLong, {4294967295u}}}, 77},
                    TRowsCase{"ToolsValue", {{278, tLong, {2147483647}}}, 2147483647},
                    TRowsCase{"One", {{278, tShort, {1}}}, 1}),
    CaseName<TRowsCase>);

// Four one-row strips of a four-row page give four images of height 1 plus the form, five objects;
// the first strip is drawn a quarter high at the top, at y 0.75.
TEST(TiffReader, OneStripPerRowGivesOneRowPerStripImage) {
  std::vector<TEntry> entries = CcittEntries(8, 4, 4, 0);
  entries[6] = {278, tShort, {1}};
  TImagePDF pdf;
  ASSERT_TRUE(pdf.Load(
      TTiffWriter(false).File({{entries, {Strip(2, 0), Strip(2, 1), Strip(2, 2), Strip(2, 3)}}})));
  ASSERT_EQ(pdf.Objects.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    const auto* strip = dynamic_cast<const TPDFStream*>(pdf.Objects[i]);
    EXPECT_EQ(strip->Dictionary->GetInteger("Height", 0), 1);
  }
  EXPECT_EQ(ImageStream(pdf)->DecodedData().substr(0, 25), "q 1 0 0 0.25 0 0.75 cm /v");
}

// Pages 1 to 3 are 10, 11 and 12 wide with strips seeded 'a', 'b' and 'c', so asking for page 2
// must give width 11 and the 'b' strip, here from a big-endian file.
TEST(TiffReader, ThreePagesAndTheSecondAsked) {
  std::vector<TPage> pages;
  for (uint32_t i = 0; i < 3; ++i)
    pages.push_back({CcittEntries(10 + i, 5, 4, 0), {Strip(6, static_cast<char>('a' + i))}});
  const std::string file = TTiffWriter(true).File(pages);
  TImagePDF pdf;
  ASSERT_TRUE(pdf.Load(file, 2));
  EXPECT_EQ(pdf.Image->Width, 11);
  EXPECT_EQ(ImageStream(pdf)->RawData(), Strip(6, 'b'));
}

// A 6 x 5 page of 8-bit grey needs 30 bytes but its strip holds 20; the missing 10 come back as
// 0xFF, which is white under photometric 1.
TEST(TiffReader, UncompressedGreyStripShortOfBytesReadsWhite) {
  const std::string strip = Strip(6 * 5 - 10, 1);
  const std::string file = TTiffWriter(false).File({{{{256, tShort, {6}},
                                                      {257, tShort, {5}},
                                                      {258, tShort, {8}},
                                                      {259, tShort, {1}},
                                                      {262, tShort, {1}},
                                                      {277, tShort, {1}}},
                                                     {strip}}});
  TImagePDF pdf;
  ASSERT_TRUE(pdf.Load(file));
  EXPECT_EQ(pdf.Image->Dictionary->GetText("ColorSpace"), "DeviceGray");
  EXPECT_EQ(ImageStream(pdf)->RawData(), strip + std::string(10, '\xFF'));
}

// The same 8 bytes read as RGB with a fourth sample lose every fourth byte, leaving 6; read under
// photometric 5 they stay four samples per pixel, as CMYK.
TEST(TiffReader, FourSamplesKeepTheirColours) {
  // Red, green, blue, alpha of two pixels; then cyan, magenta, yellow, black.
  const std::string rgba("\x10\x20\x30\x99\x40\x50\x60\x77", 8);
  auto page = [](uint32_t photometric, const std::string& strip) {
    return TPage{{{256, tShort, {2}},
                  {257, tShort, {1}},
                  {258, tShort, {8, 8, 8, 8}},
                  {259, tShort, {1}},
                  {262, tShort, {photometric}},
                  {277, tShort, {4}}},
                 {strip}};
  };
  TImagePDF rgb;
  ASSERT_TRUE(rgb.Load(TTiffWriter(false).File({page(2, rgba)})));
  EXPECT_EQ(rgb.Image->Dictionary->GetText("ColorSpace"), "DeviceRGB");
  EXPECT_EQ(ImageStream(rgb)->RawData(), std::string("\x10\x20\x30\x40\x50\x60", 6));
  TImagePDF cmyk;
  ASSERT_TRUE(cmyk.Load(TTiffWriter(false).File({page(5, rgba)})));
  EXPECT_EQ(cmyk.Image->Dictionary->GetText("ColorSpace"), "DeviceCMYK");
  EXPECT_EQ(ImageStream(cmyk)->RawData(), rgba);
}

// Files that give no image, each refused by the load.
struct TRefusedCase {
  std::string name;
  std::string file;
};

void PrintTo(const TRefusedCase& c, std::ostream* out) { *out << c.name; }

// Builds each file with the little-endian writer; every case must make Load return false and leave
// no objects.
std::vector<TRefusedCase> RefusedCases() {
  TTiffWriter le(false);
  std::vector<TEntry> zeroDenominator = CcittEntries(8, 2, 4, 0);
  // Replaces the eighth entry with an XResolution whose denominator is 0.
  zeroDenominator[7] = {282, tRational, {300, 0}};
  std::vector<TEntry> jpeg = CcittEntries(8, 2, 7, 0);
  std::vector<TEntry> deflate = CcittEntries(8, 2, 8, 0);
  std::vector<TEntry> uncompressedTwoBits = {
      {256, tShort, {8}}, {257, tShort, {2}}, {258, tShort, {2}}, {259, tShort, {1}}};
  std::vector<TEntry> lzwTwoBits = {
      {256, tShort, {8}}, {257, tShort, {2}}, {258, tShort, {2}}, {259, tShort, {5}}};
  std::vector<TEntry> lzwOneBitDifferencing = {{256, tShort, {8}},
                                               {257, tShort, {2}},
                                               {258, tShort, {1}},
                                               {259, tShort, {5}},
                                               {317, tShort, {2}}};
  std::vector<TEntry> packBitsCmyk = {{256, tShort, {8}},          {257, tShort, {2}},
                                      {258, tShort, {8, 8, 8, 8}}, {259, tShort, {32773}},
                                      {262, tShort, {5}},          {277, tShort, {4}}};
  std::vector<TEntry> stripArraysApart = CcittEntries(8, 2, 4, 0);
  // Three strip offsets against two counts, so the two arrays disagree in length.
  stripArraysApart.push_back({273, tLong, {8, 9, 10}});
  stripArraysApart.push_back({279, tLong, {1, 1}});
  std::vector<TEntry> stripArrayBeyondData = CcittEntries(8, 2, 4, 0);
  // One-element arrays whose counts the patch below raises to a million while the file stays
  // small.
  stripArrayBeyondData.push_back({273, tLong, {8}});
  stripArrayBeyondData.push_back({279, tLong, {1}});
  // A million strips claimed by both arrays, whose elements would lie beyond the data.
  std::string countsBeyond = le.File({{stripArrayBeyondData, {}}});
  // Each search finds one of the two array entries in the written file, and Patch writes 1000000
  // four bytes past the match.
  for (const char* tag : {"\x11\x01\x04\x00", "\x17\x01\x04\x00"})
    le.Patch(countsBeyond, countsBeyond.find(std::string(tag, 4)) + 4, 1000000);
  // The first four cases are bare headers, too short or pointing to no directory; the rest are
  // written files whose compression, sample depth, predictor, colour or strip layout the reader
  // refuses.
  return {
      {"NotTiff", std::string("II\x2b\x00\x08\x00\x00\x00", 8)},
      {"HeaderOnly", std::string("MM\x00\x2a", 4)},
      {"NoDirectory", std::string("II\x2a\x00\x00\x00\x00\x00", 8)},
      {"DirectoryBeyondData", std::string("II\x2a\x00\xff\x00\x00\x00", 8)},
      {"ZeroDenominator", le.File({{zeroDenominator, {Strip(3, 0)}}})},
      {"JpegPage", le.File({{jpeg, {Strip(3, 0)}}})},
      {"DeflatePage", le.File({{deflate, {Strip(3, 0)}}})},
      {"CcittWithoutStrips", le.File({{CcittEntries(8, 2, 4, 0), {}}})},
      {"CcittWithoutHeight", le.File({{CcittEntries(8, 0, 4, 0), {Strip(3, 0)}}})},
      {"StripArraysApart", le.File({{stripArraysApart, {}}})},
      {"StripArraysBeyondData", countsBeyond},
      {"UncompressedTwoBits", le.File({{uncompressedTwoBits, {Strip(4, 0)}}})},
      {"LzwTwoBits", le.File({{lzwTwoBits, {Strip(4, 0)}}})},
      {"LzwOneBitDifferencing", le.File({{lzwOneBitDifferencing, {Strip(4, 0)}}})},
      {"PackBitsCmyk", le.File({{packBitsCmyk, {Strip(4, 0)}}})},
      {"PackBitsWithoutStrips", le.File({{packBitsCmyk, {}}})},
  };
}

class TiffRefused : public testing::TestWithParam<TRefusedCase> {};

// A refused file must also leave Objects empty, with no strip images kept from before the failure.
TEST_P(TiffRefused, GivesNoImage) {
  TImagePDF pdf;
  EXPECT_FALSE(pdf.Load(GetParam().file));
  EXPECT_TRUE(pdf.Objects.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, TiffRefused, testing::ValuesIn(RefusedCases()),
                         CaseName<TRefusedCase>);

// The resolutions are written as single LONGs of 900000 instead of rationals; both read as 0
// without ZeroDenominator being set, which keeps an unreadable resolution apart from one with a
// zero denominator.
TEST(TiffReader, ResolutionsOutsideTheDataReadAsZero) {
  std::vector<TEntry> entries = {
      {256, tShort, {8}}, {257, tShort, {2}}, {282, tLong, {900000}}, {283, tLong, {900000}}};
  const TTIFFPage page = FirstPage(TTiffWriter(false).File({{entries, {Strip(2, 0)}}}));
  EXPECT_EQ(page.XResolution, 0);
  EXPECT_EQ(page.YResolution, 0);
  EXPECT_FALSE(page.ZeroDenominator);
}

// x and y start at -1 so the checks prove both are written: 72 and 144 from the first page, then 0
// and 0 for bytes that are not TIFF at all.
TEST(TiffReader, ExifResolutionOfTheFirstPage) {
  std::vector<TEntry> entries = {{282, tRational, {72, 1}}, {283, tRational, {144, 1}}};
  int32_t x = -1, y = -1;
  ReadExifResolution(TTiffWriter(true).File({{entries, {}}}), x, y);
  EXPECT_EQ(x, 72);
  EXPECT_EQ(y, 144);
  ReadExifResolution("garbage", x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

}  // namespace
