// Image objects: format detection, the JPEG marker scan, the raw images of
// the bitmap path with their dictionaries, kept source bytes and image names.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFFlate.h"
#include "pdf/uPDFImage.h"
#include "pdf/uPDFStructure.h"
#include "platform/BmpDecoder.h"
#include "tests/platform/TestSupport.h"

namespace {

// Returns a memory stream holding the bytes but left at position 3 rather than 0, so each test
// shows that the reader under test seeks to the start by itself.
TMemoryStream StreamOf(const std::string& bytes) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.Seek(3, TSeekOrigin::Beginning);  // every reader starts from the start itself
  return stream;
}

std::string Zeros(size_t count) { return std::string(count, '\0'); }

// Little-endian: 0x1234 gives the bytes 0x34, 0x12.
std::string Le16(uint16_t value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}
// Low half first, so 0x9AC6CDD7 gives D7 CD C6 9A.
std::string Le32(uint32_t value) {
  return Le16(static_cast<uint16_t>(value & 0xFFFF)) + Le16(static_cast<uint16_t>(value >> 16));
}

// A 32-byte header: the four-byte value and 16 zero bytes, then the checksum word and 10 zero
// bytes.
std::string PlaceableMetafile() {
  std::string header = Le32(0x9AC6CDD7u) + Zeros(16);
  uint16_t check = 0;
  // The checksum XORs the ten little-endian words of the first 20 bytes; all but the first two are
  // zero, so it comes to 0xCDD7 ^ 0x9AC6 = 0x5711.
  for (size_t i = 0; i < 20; i += 2)
    check ^= static_cast<uint16_t>(static_cast<uint8_t>(header[i]) |
                                   static_cast<uint8_t>(header[i + 1]) << 8);
  return header + Le16(check) + Zeros(10);
}

// `format` is what DetectImageFormat must return for `bytes`.
struct TDetectCase {
  std::string name;
  std::string bytes;
  int32_t format;
};

class FormatDetection : public testing::TestWithParam<TDetectCase> {};

// Detection must give the format and also put the stream back at 0, although StreamOf leaves it at
// 3.
TEST_P(FormatDetection, ReadsTheFirstBytes) {
  TMemoryStream stream = StreamOf(GetParam().bytes);
  EXPECT_EQ(DetectImageFormat(stream), GetParam().format);
  EXPECT_EQ(stream.Position(), 0);
}

// Edges checked: a BMP needs 14 bytes with its reserved bytes zero, "II" alone is taken as TIFF, a
// PNG signature one byte short expects 0, and the enhanced-metafile record needs 100 bytes (4 + 36
// + " EMF" + 56); at 99 it is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatDetection,
    testing::Values(
        TDetectCase{"Empty", "", ifUnknown}, TDetectCase{"OneByte", "\xFF", ifUnknown},
        TDetectCase{"Bmp", "BM" + Zeros(12), ifBMP},
        TDetectCase{"BmpReservedSet", "BM" + Zeros(4) + "\x01" + Zeros(7), ifUnknown},
        TDetectCase{"BmpTooShort", "BM" + Zeros(11), ifUnknown},
        TDetectCase{"Jpeg", "\xFF\xD8", ifJPEG}, TDetectCase{"TiffIntel", "II", ifTIFF},
        TDetectCase{"TiffMotorola", "MM\x00\x2A", ifTIFF},
        TDetectCase{"Png", "\x89PNG\r\n\x1A\n", ifPNG}, TDetectCase{"PngCut", "\x89PNG\r\n\x1A", 0},
        TDetectCase{"Gif87", "GIF87a", ifGIF}, TDetectCase{"Gif88", "GIF88a", ifUnknown},
        TDetectCase{"Placeable", PlaceableMetafile(), ifPlaceableMetafile},
        TDetectCase{"Enhanced", Le32(1) + Zeros(36) + " EMF" + Zeros(56), ifEnhancedMetafile},
        TDetectCase{"EnhancedCut", Le32(1) + Zeros(36) + " EMF" + Zeros(55), ifUnknown}),
    CaseName<TDetectCase>);

// A JPEG segment: 0xFF, the marker, then a big-endian length that counts its own two bytes but not
// the marker; a 7-byte body gives length 9.
std::string Segment(uint8_t marker, const std::string& body) {
  const size_t length = body.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                     static_cast<char>(length & 0xFF)} +
         body;
}

// JFIF body: the identifier with its zero, version 1.2, the unit byte, big-endian X and Y
// densities and two zero thumbnail sizes; 14 bytes, length 16.
std::string Jfif(uint8_t unit, uint16_t x, uint16_t y) {
  return Segment(0xE0, std::string("JFIF\0\x01\x02", 7) + static_cast<char>(unit) +
                           static_cast<char>(x >> 8) + static_cast<char>(x & 0xFF) +
                           static_cast<char>(y >> 8) + static_cast<char>(y & 0xFF) + Zeros(2));
}

// An Exif segment whose TIFF data gives the resolution in dots per inch.
std::string Exif(uint32_t dpi) {
  // Little-endian TIFF header with the first directory at offset 8, holding three entries.
  std::string tiff = "II*" + Zeros(1) + Le32(8) + Le16(3);
  const auto entry = [](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    return Le16(tag) + Le16(type) + Le32(count) + Le32(value);
  };
  // Entries for tags 282 and 283 point at rationals at offsets 50 and 58, just past the directory
  // (8 + 2 + 3 × 12 + 4 = 50); tag 296 holds the value 2 directly.
  tiff += entry(282, 5, 1, 50) + entry(283, 5, 1, 58) + entry(296, 3, 1, 2) + Le32(0);
  // Each resolution is the rational dpi / 1.
  tiff += Le32(dpi) + Le32(1) + Le32(dpi) + Le32(1);
  return Segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

// Frame body: precision 8, height before width (both big-endian), the component count, then per
// component an id from 1, sampling 0x11 and table 0.
std::string Frame(uint8_t marker, uint16_t width, uint16_t height, uint8_t components) {
  std::string body{'\x08',
                   static_cast<char>(height >> 8),
                   static_cast<char>(height & 0xFF),
                   static_cast<char>(width >> 8),
                   static_cast<char>(width & 0xFF),
                   static_cast<char>(components)};
  for (int i = 0; i < components; ++i) body += std::string{static_cast<char>(i + 1), '\x11', 0};
  return Segment(marker, body);
}

const std::string kSoi = "\xFF\xD8";
// A table segment and a comment segment that the marker scan has to step over before the frame.
const std::string kTables = Segment(0xDB, Zeros(65)) + Segment(0xFE, "a comment");

struct TJpegCase {
  std::string name;
  std::string bytes;
  TJPEGInfo info;
};

class JpegMarkers : public testing::TestWithParam<TJpegCase> {};

TEST_P(JpegMarkers, AreReadUpToTheFirstFrame) {
  TMemoryStream stream = StreamOf(GetParam().bytes);
  TJPEGInfo info;
  // Set to a non-zero value to show that ReadJPEGInfo resets the fields to its start values before
  // reading.
  info.Width = 77;  // overwritten by the start values
  ReadJPEGInfo(stream, info);
  const TJPEGInfo& expected = GetParam().info;
  EXPECT_EQ(info.Width, expected.Width);
  EXPECT_EQ(info.Height, expected.Height);
  EXPECT_EQ(info.Components, expected.Components);
  EXPECT_EQ(info.XDensity, expected.XDensity);
  EXPECT_EQ(info.YDensity, expected.YDensity);
  EXPECT_EQ(info.DensityUnit, expected.DensityUnit);
}

// The later density segment wins: Exif after JFIF gives 300 dpi, JFIF after Exif gives 80 × 90.
// FillBytes drops the frame's own 0xFF so the fill bytes supply it. Input that fails, whether a
// 0xC9 frame, a cut frame, a segment length under 2 or a file opening with 0xFFD9, keeps the start
// values; the frame after the 0xC9 scan is not used.
INSTANTIATE_TEST_SUITE_P(
    Table, JpegMarkers,
    testing::Values(
        TJpegCase{"Jfif200",
                  kSoi + Jfif(1, 200, 200) + kTables + Frame(0xC0, 640, 480, 3),
                  {640, 480, 3, 200, 200, 1}},
        TJpegCase{"AspectOnly", kSoi + Jfif(0, 1, 1) + Frame(0xC0, 8, 8, 1), {8, 8, 1, 1, 1, 0}},
        TJpegCase{"NoDensity", kSoi + kTables + Frame(0xC2, 9, 7, 3), {9, 7, 3, 0, 0, -1}},
        TJpegCase{"FillBytes",
                  kSoi + "\xFF\xFF\xFF" + Frame(0xC1, 5, 6, 4).substr(1),
                  {5, 6, 4, 0, 0, -1}},
        TJpegCase{"ExifLater",
                  kSoi + Jfif(1, 72, 72) + Exif(300) + Frame(0xC0, 3, 2, 3),
                  {3, 2, 3, 300, 300, 1}},
        TJpegCase{"JfifLater",
                  kSoi + Exif(300) + Jfif(2, 80, 90) + Frame(0xC0, 3, 2, 3),
                  {3, 2, 3, 80, 90, 2}},
        TJpegCase{"ArithmeticFrame",
                  kSoi + Frame(0xC9, 8, 8, 3) + Segment(0xDA, "\x01\x01\x00\x00\x3F\x00") +
                      "\x12\x34\xFF\x00\x56" + Frame(0xC0, 8, 8, 3),
                  {0, 0, 3, 0, 0, -1}},
        TJpegCase{"OnlyFill", "\xFF\xD8\xFF\xFF", {0, 0, 3, 0, 0, -1}},
        TJpegCase{"CutInFrame", kSoi + Frame(0xC0, 8, 8, 3).substr(0, 7), {0, 0, 3, 0, 0, -1}},
        TJpegCase{"ZeroLengthSegment",
                  kSoi + "\xFF\xE0\x00\x00JFIF" + Frame(0xC0, 8, 8, 3),
                  {0, 0, 3, 0, 0, -1}},
        TJpegCase{"NotJpeg", "\xFF\xD9\xFF" + Frame(0xC0, 8, 8, 3), {0, 0, 3, 0, 0, -1}}),
    CaseName<TJpegCase>);

// A document that takes images.
struct TImages {
  TPDFDocument Document;
  TImages() { Document.NewBlankDocument(); }
  // The stream starts at position 3 as StreamOf leaves it; `compress` defaults to 0 here.
  TPDFImage* Add(const std::string& bytes, int32_t compress = 0) {
    TMemoryStream stream = StreamOf(bytes);
    return Document.AddImage(stream, 1, compress);
  }
};

struct TJpegImageCase {
  std::string name;
  std::string bytes;
  int32_t resolutionUnit;
  int32_t resolution;
  std::string colorEntries;
};

class JpegImages : public testing::TestWithParam<TJpegImageCase> {};

// A JPEG is kept as it is: the image's SourceData and the last registered indirect stream both
// hold the file byte for byte, and that stream shares the image's dictionary.
TEST_P(JpegImages, CarryTheFileAndItsColourSpace) {
  TImages images;
  images.Document.ImagePreview = true;
  const TPDFImage* image = images.Add(GetParam().bytes);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->ResolutionUnit, GetParam().resolutionUnit);
  EXPECT_EQ(image->XResolution, GetParam().resolution);
  EXPECT_EQ(image->SourceData, GetParam().bytes);
  auto* stream = dynamic_cast<TPDFStream*>(images.Document.IndObjs.back()->Obj);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->RawData(), GetParam().bytes);
  EXPECT_EQ(stream->Dictionary, image->Dictionary);
  EXPECT_EQ(image->Ref->WriteText(),
            std::to_string(images.Document.IndObjs.back()->ObjNum) + " 0 R");
  EXPECT_EQ(image->Dictionary->WriteText(),
            "<<\n/Length " + std::to_string(GetParam().bytes.size()) +
                "\n/Type /XObject\n/Subtype /Image\n/Width 8\n/Height 6\n" +
                GetParam().colorEntries + "/BitsPerComponent 8\n/Filter /DCTDecode\n>>\n");
}

// ResolutionUnit comes out 2 for JFIF unit 1 and for Exif, 3 for JFIF unit 2 and 0 without a
// density segment; four components add an inverted /Decode.
INSTANTIATE_TEST_SUITE_P(
    Table, JpegImages,
    testing::Values(TJpegImageCase{"Grey", kSoi + Jfif(1, 300, 300) + Frame(0xC0, 8, 6, 1), 2, 300,
                                   "/ColorSpace /DeviceGray\n"},
                    TJpegImageCase{"Colour", kSoi + Jfif(2, 80, 80) + Frame(0xC0, 8, 6, 3), 3, 80,
                                   "/ColorSpace /DeviceRGB\n"},
                    TJpegImageCase{"Cmyk", kSoi + Frame(0xC2, 8, 6, 4), 0, 0,
                                   "/ColorSpace /DeviceCMYK\n/Decode [ 1 0 1 0 1 0 1 0 ]\n"},
                    TJpegImageCase{"Exif", kSoi + Exif(150) + Frame(0xC0, 8, 6, 3), 2, 150,
                                   "/ColorSpace /DeviceRGB\n"}),
    CaseName<TJpegImageCase>);

// Seven refused inputs: each attempt still advances ImageCounter to 7, while no indirect object is
// added and ImageCount stays 0.
TEST(ImageRefusals, GiveNoImageAndRegisterNothing) {
  TImages images;
  const size_t objects = images.Document.IndObjs.size();
  for (const std::string& bytes :
       {std::string("\xFF\xD8\xFF\xFF"), kSoi + Frame(0xC0, 0, 5, 3), kSoi + Frame(0xC5, 8, 8, 3),
        std::string("II\x2B\x00"), PlaceableMetafile(), std::string("plain text"),
        "BM" + Zeros(40)}) {
    EXPECT_EQ(images.Add(bytes), nullptr);
  }
  EXPECT_EQ(images.Document.IndObjs.size(), objects);
  EXPECT_EQ(images.Document.ImageCounter, 7);
  EXPECT_EQ(images.Document.ImageCount(), 0);
}

// Names are the fixed prefix plus eight lowercase hex digits; GetImage counts from 0, so index 1
// is the second image.
TEST(ImageNames, DifferAndFollowTheirPattern) {
  TImages images;
  const std::string jpeg = kSoi + Frame(0xC0, 8, 6, 3);
  const TPDFImage* first = images.Add(jpeg);
  const TPDFImage* second = images.Add(jpeg);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first->Name, second->Name);
  EXPECT_TRUE(std::regex_match(first->Name, std::regex("vUDUIm[0-9a-f]{8}"))) << first->Name;
  EXPECT_EQ(images.Document.GetImage(1), second);
}

// A bitmap of the format with rows filled from a counter.
TPDFBitmap Bitmap(TPixelFormat format, int32_t width, int32_t height) {
  TPDFBitmap bitmap;
  bitmap.SetPixelFormat(format);
  bitmap.SetSize(width, height);
  // Every byte of each row, padding included, gets the next value 1, 2, 3 and so on, wrapping
  // after 255.
  uint8_t value = 1;
  for (int32_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < bitmap.RowBytes(); ++x) bitmap.ScanLine(y)[x] = value++;
  return bitmap;
}

// The raw image of a bitmap: its dictionary and its data, decompressed.
struct TRawImage {
  TPDFStructure Arena;
  TPDFImage Image{&Arena, "vUDUIm00000001"};
  TPDFStream* Stream = nullptr;
  // The registration hook records the stream it is given and numbers it 7, so Ref writes "7 0 R";
  // Stream stays null until the image registers something.
  TRawImage() {
    Arena.OnRegisterObject = [this](void*, int32_t& number, int32_t& generation,
                                    TPDFObject* object) {
      Stream = dynamic_cast<TPDFStream*>(object);
      number = 7;
      generation = 0;
    };
  }
  std::string Data() const { return Stream->DecodedData(); }
};

// Rows of 6 bytes (1..6, then 7..12) come out with each triple reversed, so blue-green-red becomes
// red-green-blue.
TEST(BitmapPath, TrueColourRowsBecomeRedGreenBlue) {
  TPDFBitmap bitmap = Bitmap(TPixelFormat::Bit24, 2, 2);
  TRawImage raw;
  raw.Image.LoadBitmap(bitmap, std::nullopt, false);
  EXPECT_EQ(raw.Data(), std::string("\x03\x02\x01\x06\x05\x04\x09\x08\x07\x0C\x0B\x0A", 12));
  EXPECT_EQ(raw.Image.ImageType, itBitmap);
  EXPECT_EQ(raw.Image.Ref->WriteText(), "7 0 R");
  EXPECT_EQ(raw.Image.Dictionary->WriteText(),
            "<<\n/Length 12\n/Type /XObject\n/Subtype /Image\n/Width 2\n/Height 2\n"
            "/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n>>\n");
}

// Photometric 5 takes the four bytes per pixel as CMYK, reversed in the same way (1 2 3 4 gives 4
// 3 2 1), and marks the image as itTIFF.
TEST(BitmapPath, SeparatedPagePixelsBecomeCmyk) {
  TPDFBitmap bitmap = Bitmap(TPixelFormat::Bit32, 1, 2);
  TRawImage raw;
  raw.Image.LoadBitmap(bitmap, uint8_t{5}, false);
  EXPECT_EQ(raw.Data(), std::string("\x04\x03\x02\x01\x08\x07\x06\x05", 8));
  EXPECT_EQ(raw.Image.ImageType, itTIFF);
  EXPECT_EQ(raw.Image.Dictionary->GetText("ColorSpace"), "DeviceCMYK");
}

// Without a photometric value each four-byte pixel gives its first three bytes reversed: 1 2 3 4
// becomes 3 2 1.
TEST(BitmapPath, ThirtyTwoBitsWithoutPageDropTheFourthByte) {
  TPDFBitmap bitmap = Bitmap(TPixelFormat::Bit32, 2, 1);
  TRawImage raw;
  raw.Image.LoadBitmap(bitmap, std::nullopt, false);
  EXPECT_EQ(raw.Data(), std::string("\x03\x02\x01\x07\x06\x05", 6));
  TPDFBitmap other = Bitmap(TPixelFormat::Bit32, 2, 1);
  TRawImage unknown;
  // Four samples of another photometric interpretation: no data is written.
  unknown.Image.LoadBitmap(other, uint8_t{1}, false);
  EXPECT_EQ(unknown.Stream->RawData(), "");
  EXPECT_EQ(unknown.Image.Dictionary->GetText("ColorSpace"), "DeviceRGB");
}

struct TOneBitCase {
  std::string name;
  std::optional<uint8_t> photometric;
  uint8_t firstRed;
  std::string decode;
};

class OneBitDecode : public testing::TestWithParam<TOneBitCase> {};

// A 9 × 2 one-bit bitmap has 2-byte rows, written unchanged (01 02, 03 04). Compress 1 adds
// /FlateDecode, and /Length is the compressed size, not 4.
TEST_P(OneBitDecode, FollowsThePageOrThePalette) {
  TPDFBitmap bitmap = Bitmap(TPixelFormat::Bit1, 9, 2);
  bitmap.Palette = {{GetParam().firstRed, 0, 0, 0}, {255, 255, 255, 0}};
  TRawImage raw;
  raw.Image.Compress = 1;
  raw.Image.LoadBitmap(bitmap, GetParam().photometric, false);
  EXPECT_EQ(raw.Data(), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(raw.Image.Dictionary->WriteText(),
            "<<\n/Length " + std::to_string(raw.Stream->RawData().size()) +
                "\n/Type /XObject\n/Subtype /Image\n/Width 9\n/Height 2\n/ColorSpace "
                "/DeviceGray\n/BitsPerComponent 1\n/Filter /FlateDecode\n/Decode " +
                GetParam().decode + "\n>>\n");
}

// With no photometric value, palette entry 0 decides /Decode: red 0 gives [0 1], red 255 gives [1
// 0]. A photometric value overrides the palette: 1 gives [0 1], 0 gives [1 0].
INSTANTIATE_TEST_SUITE_P(Table, OneBitDecode,
                         testing::Values(TOneBitCase{"BlackFirst", std::nullopt, 0, "[ 0 1 ]"},
                                         TOneBitCase{"WhiteFirst", std::nullopt, 255, "[ 1 0 ]"},
                                         TOneBitCase{"BlackIsZero", uint8_t{1}, 255, "[ 0 1 ]"},
                                         TOneBitCase{"WhiteIsZero", uint8_t{0}, 0, "[ 1 0 ]"}),
                         CaseName<TOneBitCase>);

// Only the exact 256-entry grey ramp passes index bytes through as grey. Changing one entry
// expands every index through the palette to three bytes, so index 2 becomes 9 8 7.
TEST(BitmapPath, EightBitsAreGreyOnlyWithTheRampOrWhenSaid) {
  TPDFBitmap ramp = Bitmap(TPixelFormat::Bit8, 3, 1);
  for (int i = 0; i < 256; ++i) {
    const auto level = static_cast<uint8_t>(i);
    ramp.Palette.push_back({level, level, level, 0});
  }
  TRawImage grey;
  grey.Image.LoadBitmap(ramp, std::nullopt, false);
  EXPECT_EQ(grey.Data(), "\x01\x02\x03");
  EXPECT_EQ(grey.Image.Dictionary->GetText("ColorSpace"), "DeviceGray");

  TPDFBitmap tinted = Bitmap(TPixelFormat::Bit8, 3, 1);
  tinted.Palette = ramp.Palette;
  tinted.Palette[2] = {9, 8, 7, 0};
  TRawImage colour;
  colour.Image.LoadBitmap(tinted, std::nullopt, false);
  EXPECT_EQ(colour.Data(), std::string("\x01\x01\x01\x09\x08\x07\x03\x03\x03", 9));
  EXPECT_EQ(colour.Image.Dictionary->GetText("ColorSpace"), "DeviceRGB");

  TPDFBitmap said = Bitmap(TPixelFormat::Bit8, 3, 1);
  TRawImage saidGrey;
  // Photometric 1 with the last argument true sends the bytes through as grey, even though this
  // bitmap has no palette.
  saidGrey.Image.LoadBitmap(said, uint8_t{1}, true);
  EXPECT_EQ(saidGrey.Data(), "\x01\x02\x03");
  EXPECT_EQ(saidGrey.Image.Dictionary->GetText("ColorSpace"), "DeviceGray");
}

TEST(BitmapPath, SixteenBitsAndFourBitsBecomeTrueColour) {
  TPDFBitmap wide;
  wide.SetPixelFormat(TPixelFormat::Bit16);
  wide.SetSize(2, 1);
  // Little-endian 5-6-5 words: 0x001F has all five blue bits and gives 00 00 FF; 0xF800 has all
  // red bits and gives FF 00 00.
  wide.ScanLine(0)[0] = 0x1F;  // 5-6-5: pure blue, then pure red
  wide.ScanLine(0)[1] = 0x00;
  wide.ScanLine(0)[2] = 0x00;
  wide.ScanLine(0)[3] = 0xF8;
  TRawImage raw;
  raw.Image.LoadBitmap(wide, std::nullopt, false);
  EXPECT_EQ(raw.Data(), std::string("\x00\x00\xFF\xFF\x00\x00", 6));

  // The first byte 0x01 holds the high nibble 0 and the low nibble 1, so the three pixels are
  // indexes 0, 1, 0, each expanded to its palette colour.
  TPDFBitmap nibbles = Bitmap(TPixelFormat::Bit4, 3, 1);  // indexes 0, 1, 0
  nibbles.ScanLine(0)[0] = 0x01;
  nibbles.ScanLine(0)[1] = 0x00;
  nibbles.Palette = {{10, 20, 30, 0}, {40, 50, 60, 0}};
  TRawImage four;
  four.Image.LoadBitmap(nibbles, std::nullopt, false);
  EXPECT_EQ(four.Data(), std::string("\x0A\x14\x1E\x28\x32\x3C\x0A\x14\x1E", 9));
}

// With no pixel format set, no data and no /Filter are written even with Compress 1, yet the width
// is still recorded.
TEST(BitmapPath, DeviceBitmapGivesTheDictionaryAlone) {
  TPDFBitmap device;
  device.SetSize(4, 4);
  TRawImage raw;
  raw.Image.Compress = 1;
  raw.Image.LoadBitmap(device, std::nullopt, false);
  EXPECT_EQ(raw.Stream->RawData(), "");
  EXPECT_EQ(raw.Image.Dictionary->GetText("Filter"), "");
  EXPECT_EQ(raw.Image.Width, 4);
}

// The bitmap's own rows are 5 bytes (1..5, 6..10, 11..15), while the kept BMP pads them to 8 and
// stores them bottom-up. Palette entry 3 is red 3 and blue 255 − 3 = 252.
TEST(BitmapPath, KeptSourceIsABmpOfTheSamePixels) {
  TPDFBitmap bitmap = Bitmap(TPixelFormat::Bit8, 5, 3);
  for (int i = 0; i < 256; ++i)
    bitmap.Palette.push_back({static_cast<uint8_t>(i), 0, static_cast<uint8_t>(255 - i), 0});
  TRawImage raw;
  raw.Image.KeepSource = true;
  raw.Image.LoadBitmap(bitmap, std::nullopt, false);
  const std::string& file = raw.Image.SourceData;
  const TDecodedBitmap decoded =
      DecodeBmpFile(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  EXPECT_EQ(decoded.Header.biWidth, 5);
  EXPECT_EQ(decoded.Header.biHeight, 3);
  EXPECT_EQ(decoded.Header.biBitCount, 8);
  // Bottom-up rows of 8 bytes: the top row (1..5) is the last.
  EXPECT_EQ(decoded.Bits[16], 1);
  EXPECT_EQ(decoded.Bits[0], 11);
  EXPECT_EQ(decoded.Colors[3].rgbRed, 3);
  EXPECT_EQ(decoded.Colors[3].rgbBlue, 252);
}

TEST(BitmapLimits, SizesBeyondTheCapAreRefused) {
  TPDFBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::Bit24);
  // 65536 × 65536 is refused, as is a negative width.
  EXPECT_THROW(bitmap.SetSize(65536, 65536), EInvalidGraphic);
  EXPECT_THROW(bitmap.SetSize(-1, 4), EInvalidGraphic);
  EXPECT_NO_THROW(bitmap.SetSize(1024, 1024));
  // 1024 pixels × 3 bytes = 3072, with no padding added.
  EXPECT_EQ(bitmap.RowBytes(), 3072);
  // Row 1024 is one past the last row, so no pointer is given.
  EXPECT_EQ(bitmap.ScanLine(1024), nullptr);
}

}  // namespace
