// Stream filters of the PDF engine: Flate with predictors, ASCII85 and LZW,
// against data made by zlib (through Python), Pillow, ImageMagick and libtiff.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>

#include "../platform/TestSupport.h"
#include "codec_test_support.h"
#include "pdf/uPDFAscii85.h"
#include "pdf/uPDFFlate.h"
#include "pdf/uPDFLZW.h"

namespace {

// Each int becomes one byte, so test data can be written as numbers from 0 to 255.
std::string bytesOf(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes += static_cast<char>(v);
  return bytes;
}

// Text-like bytes that compress well.
std::string textBytes(size_t count) {
  // Each piece starts at k % 7 and is 5 + k % 11 long, so k = 0 takes the first 5 characters and k
  // = 1 takes 6 from the second. The pieces vary but repeat, and the result is cut to exactly
  // `count` bytes.
  static const std::string words = "scan page pdf tiff stream filter lorrin kavu 0123456789\n";
  std::string text;
  for (size_t k = 0; text.size() < count; ++k) text += words.substr(k % 7, 5 + k % 11);
  text.resize(count);
  return text;
}

std::string pathIn(const std::string& name) {
  // Joins a fixture name to the folder named by the environment variable.
  return std::string(std::getenv("MERVANE_TEST_DATA")) + "/" + name;
}

// ---------------------------------------------------------------- Flate

TEST(Flate, EmptyInputGivesEmpty) {
  // Both directions map empty input to empty output, with no stream header.
  EXPECT_EQ(FlateCompressString(""), "");
  EXPECT_EQ(FlateDecompressString(""), "");
}

TEST(Flate, AbcRoundTripsAndPythonReadsIt) {
  std::string stream = FlateCompressString("abc");
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(FlateDecompressString(stream), "abc");
  TempFolder folder;
  WriteTextFile(folder / "abc.z", stream);
  // Python's zlib.decompress needs the zlib header and checksum, so its reading the file shows the
  // output is a full zlib stream and not raw deflate.
  EXPECT_EQ(CommandOutput("python3 -c \"import sys,zlib; sys.stdout.write(zlib.decompress(open('" +
                          (folder / "abc.z") + "','rb').read()).decode())\""),
            "abc");
}

struct LevelCase {
  std::string name;
  int32_t levelCode;
};

class FlateLevelTest : public testing::TestWithParam<LevelCase> {};

// Every level code gives a zlib stream that zlib's Python binding inflates.
TEST_P(FlateLevelTest, PythonInflatesEveryLevel) {
  // 200000 compressible text bytes are followed by pattern bytes.
  std::string data = textBytes(200000) + PatternBytes(5000);
  std::string stream = FlateCompressBuffer(data.data(), data.size(), GetParam().levelCode);
  TempFolder folder;
  WriteTextFile(folder / "in.z", stream);
  std::string inflated =
      CommandOutput("python3 -c \"import sys,zlib; sys.stdout.buffer.write(zlib.decompress(open('" +
                    (folder / "in.z") + "','rb').read()))\"");
  EXPECT_EQ(inflated, data);
  // The engine's own inflate must recover the same data.
  EXPECT_EQ(FlateDecompressString(stream), data);
}

INSTANTIATE_TEST_SUITE_P(Levels, FlateLevelTest,
                         testing::Values(LevelCase{"None", kFlateLevelNone},
                                         LevelCase{"Fastest", kFlateLevelFastest},
                                         LevelCase{"Default", kFlateLevelDefault},
                                         LevelCase{"Maximum", kFlateLevelMaximum}),
                         CaseName<LevelCase>);

// zlib streams written by Python: each level, a stream flushed in chunks, and
// data that does not compress.
TEST(Flate, InflatesPythonStreams) {
  TempFolder folder;
  std::string data = textBytes(70000) + PatternBytes(40000);
  WriteTextFile(folder / "data", data);
  // The script writes one stream for each zlib level 0, 1, 6 and 9. It writes one more at level 9
  // with a full flush after each 3000-byte chunk, so the inflater meets stored blocks and flush
  // points.
  const std::string script =
      "import sys, zlib\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "for level in (0, 1, 6, 9):\n"
      "    open(sys.argv[1] + '.%d' % level, 'wb').write(zlib.compress(data, level))\n"
      "c = zlib.compressobj(9)\n"
      "parts = [c.compress(data[i:i + 3000]) + c.flush(zlib.Z_FULL_FLUSH) for i in range(0, "
      "len(data), 3000)]\n"
      "open(sys.argv[1] + '.flushed', 'wb').write(b''.join(parts) + c.flush())\n";
  WriteTextFile(folder / "make.py", script);
  CommandOutput("python3 '" + (folder / "make.py") + "' '" + (folder / "data") + "'");
  for (std::string suffix : {".0", ".1", ".6", ".9", ".flushed"}) {
    // `end` starts at Corrupt, so the check below proves the call set it to Complete.
    TInflateEnd end = TInflateEnd::Corrupt;
    EXPECT_EQ(FlateDecompressString(ReadTextFile(folder / ("data" + suffix)), &end), data)
        << suffix;
    EXPECT_EQ(end, TInflateEnd::Complete) << suffix;
  }
}

// A cut stream gives the bytes before the cut, and stops at once.
TEST(Flate, CutStreamKeepsWhatPrecedesTheCut) {
  std::string data = textBytes(300000);
  std::string stream = FlateCompressString(data);
  // The cuts fall at 2 bytes, a third, a half and all but 5 bytes. Even the last one loses the
  // stream's end, so every cut must end CutShort.
  for (size_t cut : {size_t{2}, stream.size() / 3, stream.size() / 2, stream.size() - 5}) {
    // `end` starts at Complete, so a call that does not set it fails the check.
    TInflateEnd end = TInflateEnd::Complete;
    std::string inflated = FlateDecompressString(stream.substr(0, cut), &end);
    EXPECT_EQ(end, TInflateEnd::CutShort) << cut;
    EXPECT_LE(inflated.size(), data.size()) << cut;
    // Whatever comes out must be a prefix of the data.
    EXPECT_EQ(inflated, data.substr(0, inflated.size())) << cut;
    if (cut > stream.size() / 3) {
      // Past a third of the stream, more than a quarter of the data must come back, so inflation
      // does not give up early.
      EXPECT_GT(inflated.size(), data.size() / 4) << cut;
    }
  }
}

// Damage in the middle keeps the bytes decoded before it.
TEST(Flate, CorruptStreamKeepsWhatPrecedesTheDamage) {
  std::string data = textBytes(100000);
  std::string stream = FlateCompressBuffer(data.data(), data.size(), kFlateLevelFastest);
  std::string damaged = stream;
  // Eight bytes of 0xFF overwrite the middle of the stream.
  for (size_t k = stream.size() / 2; k < stream.size() / 2 + 8; ++k) damaged[k] = '\xFF';
  TInflateEnd end = TInflateEnd::Complete;
  std::string inflated = FlateDecompressString(damaged, &end);
  EXPECT_NE(end, TInflateEnd::Complete);
  EXPECT_GT(inflated.size(), 0u);
  // Bytes before the damaged block decode as they were.
  size_t same = 0;
  while (same < inflated.size() && inflated[same] == data[same]) ++same;
  // The damage sits past the middle of the stream, so more than a quarter of the output must still
  // match.
  EXPECT_GT(same, data.size() / 4);
  // A stream that is no zlib stream at all gives nothing.
  EXPECT_EQ(FlateDecompressString("not a zlib stream", &end), "");
  EXPECT_EQ(end, TInflateEnd::Corrupt);
}

// A compression bomb stops at the limit, keeping the bytes up to it.
TEST(Flate, BombStopsAtTheLimit) {
  // 64 << 20 is 64 MiB of zeros, which compress to under 100000 bytes.
  std::string zeros(64 << 20, '\0');
  std::string bomb = FlateCompressBuffer(zeros.data(), zeros.size(), kFlateLevelMaximum);
  zeros.clear();
  ASSERT_LT(bomb.size(), 100000u);
  TInflateEnd end = TInflateEnd::Complete;
  // The limit of 1 << 20 caps the output at 1 MiB, and the end is reported as LimitReached.
  std::string inflated = FlateDecompressString(bomb, &end, 1 << 20);
  EXPECT_EQ(end, TInflateEnd::LimitReached);
  EXPECT_EQ(inflated, std::string(1 << 20, '\0'));
  // Exactly the limit's worth of data is not cut.
  std::string exact = FlateCompressString(std::string(4096, 'x'));
  // Output exactly as long as the limit ends Complete and is not cut.
  EXPECT_EQ(FlateDecompressString(exact, &end, 4096), std::string(4096, 'x'));
  EXPECT_EQ(end, TInflateEnd::Complete);
}

// The first buffer is sized by the estimate; a wrong estimate changes nothing.
TEST(Flate, EstimateOnlySizesTheFirstBuffer) {
  std::string data = textBytes(50000);
  std::string stream = FlateCompressString(data);
  // Estimates of 0, 1, the exact size, ten million and 1 << 40 all give the same bytes, so even a
  // huge estimate does not make the call fail.
  for (size_t estimate : {size_t{0}, size_t{1}, size_t{50000}, size_t{10000000}, size_t{1} << 40}) {
    EXPECT_EQ(FlateDecompressBuffer(stream.data(), stream.size(), estimate), data) << estimate;
  }
}

// Bytes after the end of the stream are ignored.
TEST(Flate, TrailingBytesAfterTheStreamAreIgnored) {
  TInflateEnd end = TInflateEnd::Corrupt;
  // The bytes after the stream imitate a PDF stream's end. They are skipped, and the end is still
  // Complete.
  EXPECT_EQ(FlateDecompressString(FlateCompressString("hello") + "\r\nendstream", &end), "hello");
  EXPECT_EQ(end, TInflateEnd::Complete);
}

// ---------------------------------------------------------------- Predictors

TEST(Predictor, PngUpRowsFromThePart) {
  // Predictor 12 with 3 columns, one colour and 8 bits makes 3-byte rows after a type byte of 2
  // (Up). The first row adds to zeros, giving 1 2 3. The second adds to the first: 1+1, 1+2, 1+3 =
  // 2 3 4.
  std::string stream = FlateCompressString(bytesOf({2, 1, 2, 3, 2, 1, 1, 1}));
  TPredictorParams params;
  params.Predictor = 12;
  params.Columns = 3;
  EXPECT_EQ(DecodePredictor(stream, params), bytesOf({1, 2, 3, 2, 3, 4}));
}

TEST(Predictor, TiffKeepsFirstPixelAndAddsThreeToTheLeft) {
  // Two rows of two RGB pixels and two bytes of a partial row.
  std::string stored = bytesOf({10, 20, 30, 1, 2, 3, 200, 100, 50, 100, 200, 250, 7, 8});
  TPredictorParams params;
  params.Predictor = 2;
  params.Colors = 3;
  params.Columns = 2;
  // With 3 colours a pixel is 3 bytes, so each byte after the first pixel adds the byte three
  // back: 1 + 10 = 11. In the second row 100 + 200 = 300 wraps to 44. The 2-byte partial row is
  // passed through.
  EXPECT_EQ(DecodePredictor(FlateCompressString(stored), params),
            bytesOf({10, 20, 30, 11, 22, 33, 200, 100, 50, 44, 44, 44, 7, 8}));
}

struct PngRowCase {
  std::string name;
  // The type is the PNG filter byte placed in front of rawRow.
  int type;
  std::string rawRow;    // stored bytes after the type byte
  std::string expected;  // second row decoded; the first row is 10 20 30 40 50 60
};

class PngRowTest : public testing::TestWithParam<PngRowCase> {};

// Second rows of two-colour pixels under each filter type, the first row
// being stored plainly.
TEST_P(PngRowTest, UndoesRowFilter) {
  const PngRowCase& c = GetParam();
  std::string data = bytesOf({0, 10, 20, 30, 40, 50, 60});
  data += static_cast<char>(c.type);
  data += c.rawRow;
  TPredictorParams params;
  // Predictor 15 lets each row choose its own type. 2 colours and 3 columns give 6-byte rows of
  // 2-byte pixels, so Sub, Average and Paeth look two bytes back.
  params.Predictor = 15;
  params.Colors = 2;
  params.Columns = 3;
  EXPECT_EQ(UndoPredictor(data, params), bytesOf({10, 20, 30, 40, 50, 60}) + c.expected);
}

// Sub gives 3 + 1 = 4 and 250 + 4 = 254. Average gives 3 + (6 + 30) / 2 = 21. Paeth's first byte
// has left 0, up 10 and upper-left 0, so up wins: 1 + 10 = 11. Types 7 and 255 leave the row as
// stored.
INSTANTIATE_TEST_SUITE_P(
    Types, PngRowTest,
    testing::Values(
        PngRowCase{"None", 0, bytesOf({1, 2, 3, 4, 5, 6}), bytesOf({1, 2, 3, 4, 5, 6})},
        PngRowCase{"Sub", 1, bytesOf({1, 2, 3, 4, 250, 6}), bytesOf({1, 2, 4, 6, 254, 12})},
        PngRowCase{"Up", 2, bytesOf({1, 2, 3, 4, 250, 6}), bytesOf({11, 22, 33, 44, 44, 66})},
        PngRowCase{"Average", 3, bytesOf({1, 2, 3, 4, 5, 6}), bytesOf({6, 12, 21, 30, 40, 51})},
        PngRowCase{"Paeth", 4, bytesOf({1, 2, 3, 4, 5, 6}), bytesOf({11, 22, 33, 44, 55, 66})},
        PngRowCase{"UndefinedSeven", 7, bytesOf({1, 2, 3, 4, 5, 6}), bytesOf({1, 2, 3, 4, 5, 6})},
        PngRowCase{"Undefined255", 255, bytesOf({9, 8, 7, 6, 5, 4}), bytesOf({9, 8, 7, 6, 5, 4})}),
    CaseName<PngRowCase>);

TEST(Predictor, AverageUsesTheWholeSumOfLeftAndUp) {
  // First row 255 255, second row Average with raw 0 0: (0 + 255) / 2, then
  // (127 + 255) / 2 = 191 (a byte-wide sum would give 63).
  std::string data = bytesOf({0, 255, 255, 3, 0, 0});
  TPredictorParams params;
  params.Predictor = 10;
  params.Columns = 2;
  EXPECT_EQ(UndoPredictor(data, params), bytesOf({255, 255, 127, 191}));
}

TEST(Predictor, PaethTiesGoLeftThenUp) {
  // All three are equal, so p = 10 and pa = 0, and left is taken.
  EXPECT_EQ(PaethPredictor(10, 10, 10), 10);
  EXPECT_EQ(PaethPredictor(1, 2, 3), 1);      // p = 0: left is nearest
  EXPECT_EQ(PaethPredictor(5, 9, 5), 9);      // p = 9: up
  EXPECT_EQ(PaethPredictor(20, 10, 15), 15);  // p = 15: upper-left
  // p = 127 gives pa = 127, pb = 128 and pc = 1, so upper-left is taken.
  EXPECT_EQ(PaethPredictor(0, 255, 128), 128);
  EXPECT_EQ(PaethPredictor(7, 3, 5), 5);  // pa = 2, pb = 2, pc = 0
  EXPECT_EQ(PaethPredictor(4, 8, 6), 6);  // pa = 2 = pb, pc = 0
  EXPECT_EQ(PaethPredictor(4, 8, 2), 8);  // p = 10: pa = 6, pb = 2, pc = 8
}

TEST(Predictor, PartialPngRowIsDropped) {
  // Predictor 11 with 2 columns makes 3-byte rows. The trailing 0 3 is short and is dropped,
  // leaving the first row's 1 2.
  std::string data = bytesOf({0, 1, 2, 0, 3});
  TPredictorParams params;
  params.Predictor = 11;
  params.Columns = 2;
  EXPECT_EQ(UndoPredictor(data, params), bytesOf({1, 2}));
}

struct ParamsCase {
  std::string name;
  TPredictorParams params;
  // True expects the plain inflated data and false expects empty output.
  bool unchanged;  // else empty
};

class PredictorParamsTest : public testing::TestWithParam<ParamsCase> {};

// Combinations without a predictor give the inflated data; rows that cannot
// be (a row length below 1, or overflowing) give nothing.
TEST_P(PredictorParamsTest, OtherCombinations) {
  const ParamsCase& c = GetParam();
  std::string inflated = textBytes(1000);
  std::string stream = FlateCompressString(inflated);
  // DecodePredictor inflates the stream and then applies the parameters.
  std::string decoded = DecodePredictor(stream, c.params);
  if (c.unchanged) {
    EXPECT_EQ(decoded, FlateDecompressString(stream));
  } else {
    EXPECT_EQ(decoded, "");
  }
}

TPredictorParams paramsOf(int32_t predictor, int32_t colors, int32_t bits, int32_t columns) {
  TPredictorParams params;
  params.Predictor = predictor;
  params.Colors = colors;
  params.BitsPerComponent = bits;
  params.Columns = columns;
  return params;
}

// Predictors 1, 3 and 9, TIFF with 2 colours or 16 bits, and PNG with 4 bits all leave the data
// unchanged. Zero or negative colours or columns give nothing, as does a PNG row of 0x7FFFFFFF
// colours by 0x7FFFFFFF columns. A TIFF row of 0x7FFFFFFF columns passes through.
INSTANTIATE_TEST_SUITE_P(
    Params, PredictorParamsTest,
    testing::Values(ParamsCase{"None", paramsOf(1, 1, 8, 1), true},
                    ParamsCase{"Three", paramsOf(3, 1, 8, 5), true},
                    ParamsCase{"Nine", paramsOf(9, 1, 8, 5), true},
                    ParamsCase{"TiffTwoColours", paramsOf(2, 2, 8, 5), true},
                    ParamsCase{"TiffSixteenBits", paramsOf(2, 1, 16, 5), true},
                    ParamsCase{"PngFourBits", paramsOf(12, 1, 4, 5), true},
                    ParamsCase{"TiffNoColumns", paramsOf(2, 1, 8, 0), false},
                    ParamsCase{"PngNoColumns", paramsOf(12, 1, 8, 0), false},
                    ParamsCase{"PngNoColours", paramsOf(12, 0, 8, 5), false},
                    ParamsCase{"PngBothNegative", paramsOf(12, -1, 8, -1), false},
                    ParamsCase{"PngNegativeColumns", paramsOf(12, 3, 8, -5), false},
                    ParamsCase{"PngOverflowingRow", paramsOf(12, 0x7FFFFFFF, 8, 0x7FFFFFFF), false},
                    ParamsCase{"TiffOverflowingRow", paramsOf(2, 4, 8, 0x7FFFFFFF), true}),
    CaseName<ParamsCase>);

// PNG files by Pillow (adaptive filters) and ImageMagick: their IDAT stream,
// decoded with the PNG predictors, is the image's pixels.
void expectPngPixels(const std::string& png, const std::string& pixels, std::set<int>& types) {
  PngData data = ReadPng(png);
  // With a depth of 8 each channel is one byte, which the stride below relies on.
  ASSERT_EQ(data.bitDepth, 8);
  int channels = PngChannels(data.colourType);
  TPredictorParams params;
  params.Predictor = 15;
  params.Colors = channels;
  params.Columns = static_cast<int32_t>(data.width);
  // Predictor 15 with the file's channel count and width undoes each row's own filter.
  EXPECT_EQ(DecodePredictor(data.zlibStream, params), pixels);
  std::string inflated = FlateDecompressString(data.zlibStream);
  // Each inflated row is one filter byte plus width × channels bytes, so 97 RGB pixels make 292.
  // The first byte of each row is collected in `types`.
  size_t stride = data.width * static_cast<size_t>(channels) + 1;
  for (size_t row = 0; row < data.height; ++row)
    types.insert(static_cast<uint8_t>(inflated[row * stride]));
}

TEST(Predictor, PngFilesFromPillowAndImageMagick) {
  std::set<int> types;
  for (std::string mode : {"L", "LA", "RGB", "RGBA"}) {
    SCOPED_TRACE(mode);
    expectPngPixels(ReadTextFile(pathIn("fixtures/png_" + mode + ".png")),
                    ReadTextFile(pathIn("fixtures/png_" + mode + ".raw")), types);
  }
  TempFolder folder;
  for (std::string map : {"gray", "rgb"}) {
    SCOPED_TRACE(map);
    std::string png = folder / (map + ".png");
    // ImageMagick makes a 97 by 61 plasma from a fixed seed, in grey or in RGB.
    CommandOutput("convert -size 97x61 -seed 1 plasma: -depth 8 " +
                  std::string(map == "gray" ? "-colorspace gray " : "") +
                  "-define png:compression-filter=0 '" + png + "'");
    // ImageMagick writes the image's raw 8-bit pixels to standard output as the expected bytes.
    std::string pixels = CommandOutput("convert '" + png + "' -depth 8 " + map + ":-");
    expectPngPixels(ReadTextFile(png), pixels, types);
  }
  // Between them the files use every filter type.
  EXPECT_EQ(types, (std::set<int>{0, 1, 2, 3, 4}));
}

// ---------------------------------------------------------------- ASCII85

struct Ascii85Case {
  std::string name;
  std::string text;
  std::string expected;
};

class Ascii85Test : public testing::TestWithParam<Ascii85Case> {};

TEST_P(Ascii85Test, Decodes) {
  const Ascii85Case& c = GetParam();
  EXPECT_EQ(Ascii85Decode(c.text), c.expected);
}

// "z" alone gives four zero bytes, and white space may stand anywhere, even between ~ and >. A
// last group of n characters gives n - 1 bytes, so in "87cURD~>" only the full group's "Hell"
// survives. No end mark, or the mark alone, gives empty output.
INSTANTIATE_TEST_SUITE_P(
    Texts, Ascii85Test,
    testing::Values(Ascii85Case{"Hello", "87cURDZ~>", "Hello"},
                    Ascii85Case{"AllOnes", "s8W-!~>", "\xFF\xFF\xFF\xFF"},
                    Ascii85Case{"ThreeOnes", "s8W*~>", "\xFF\xFF\xFF"},
                    Ascii85Case{"Z", "z~>", std::string(4, '\0')},
                    Ascii85Case{"WhiteSpaceAnywhere", " 87c\r\nUR\tD Z\n~ >\n", "Hello"},
                    Ascii85Case{"NoEnd", "87cURDZ", ""},
                    Ascii85Case{"EndNotLast", "87cURDZ~>!", ""}, Ascii85Case{"EndOnly", "~>", ""},
                    Ascii85Case{"Empty", "", ""},
                    Ascii85Case{"LoneLastCharacter", "87cURD~>", "Hell"},
                    Ascii85Case{"DroppedByteAfterEnd", "87cURDZ~>x\x7F", "Hello"},
                    Ascii85Case{"GroupAbove32Bits", "uuuuu87cUR~>", std::string(4, '\0') + "Hell"},
                    Ascii85Case{"ZInsideGroup", "!!z!!!~>", std::string(8, '\0')},
                    Ascii85Case{"TildeInsideIsADigit", "87cU~DZ~>", "Hel\x98o"},
                    Ascii85Case{"AdobeFraming", "<~87cURDZ~>", "Hello"},
                    Ascii85Case{"AdobeFramingAfterSpace", "\n <~ 87cURDZ~>", "Hello"},
                    Ascii85Case{"ControlBytesDropped", std::string("87c\0URD\x01Z~>", 11),
                                "Hello"}),
    CaseName<Ascii85Case>);

// Python's encoder: with and without the Adobe framing, "z" groups, line
// wrapping and every length of last group.
TEST(Ascii85, DecodesPythonsEncoder) {
  TempFolder folder;
  // 12 zeros, 1000 pattern bytes, 8 zeros and "tail" make 1024 bytes. Cutting 0 to 3 bytes leaves
  // a last group of 4, 3, 2 or 1 bytes, and the zero runs produce "z" groups.
  std::string data = std::string(12, '\0') + PatternBytes(1000) + std::string(8, '\0') + "tail";
  const std::string script =
      "import base64, sys\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "for cut in range(4):\n"
      "    part = data[:len(data) - cut]\n"
      "    open(sys.argv[1] + '.adobe%d' % cut, 'wb').write(base64.a85encode(part, adobe=True, "
      "wrapcol=72))\n"
      "    open(sys.argv[1] + '.plain%d' % cut, 'wb').write(base64.a85encode(part))\n";
  WriteTextFile(folder / "data", data);
  WriteTextFile(folder / "make.py", script);
  CommandOutput("python3 '" + (folder / "make.py") + "' '" + (folder / "data") + "'");
  for (int cut = 0; cut < 4; ++cut) {
    SCOPED_TRACE(cut);
    std::string part = data.substr(0, data.size() - static_cast<size_t>(cut));
    std::string adobe = ReadTextFile(folder / ("data.adobe" + std::to_string(cut)));
    std::string plain = ReadTextFile(folder / ("data.plain" + std::to_string(cut)));
    // The plain encoding must hold at least one "z", so the z path is exercised.
    ASSERT_NE(plain.find('z'), std::string::npos);
    EXPECT_EQ(Ascii85Decode(adobe), part);
    // Without the end mark the data is not taken.
    EXPECT_EQ(Ascii85Decode(plain), "");
    // With the end mark appended, even between line breaks, the whole part decodes.
    EXPECT_EQ(Ascii85Decode(plain + "~>"), part);
    EXPECT_EQ(Ascii85Decode(plain + "\n~>\n"), part);
  }
}

// ---------------------------------------------------------------- LZW

// Codes packed into bytes, most or least significant bit first.
class CodePacker {
 public:
  // msbFirst picks which end of each byte the codes fill first.
  explicit CodePacker(bool msbFirst) : msbFirst_(msbFirst) {}
  void Put(uint32_t code, int width) {
    if (msbFirst_) {
      // In MSB-first order the new code goes below the pending bits, and whole bytes leave from
      // the top. bits_ stays under 8 between calls, so codes of up to 12 bits leave at most 20
      // bits pending.
      buffer_ = buffer_ << width | code;
      bits_ += width;
      while (bits_ >= 8) {
        bits_ -= 8;
        // The char cast keeps just the 8 bits above the bits_ still pending.
        bytes_ += static_cast<char>(buffer_ >> bits_);
      }
    } else {
      // In LSB-first order the code goes above the pending bits, and whole bytes leave from the
      // bottom.
      buffer_ |= static_cast<uint64_t>(code) << bits_;
      bits_ += width;
      while (bits_ >= 8) {
        bytes_ += static_cast<char>(buffer_);
        buffer_ >>= 8;
        bits_ -= 8;
      }
    }
  }
  // Pads the pending bits with zeros into one last byte, at the top of it in MSB order and at the
  // bottom in LSB order. The packer itself is not changed.
  std::string Bytes() const {
    std::string bytes = bytes_;
    if (bits_ > 0) {
      bytes += static_cast<char>(msbFirst_ ? buffer_ << (8 - bits_) : buffer_);
    }
    return bytes;
  }

 private:
  bool msbFirst_;
  uint64_t buffer_ = 0;
  int bits_ = 0;
  std::string bytes_;
};

// Sets the bit order, early change and starting width, then decodes `data`.
std::string lzwDecode(const std::string& data, bool msbFirst, bool earlyChange, int32_t width = 9) {
  TPDFLZWDecompressor decoder;
  decoder.MSBFirst = msbFirst;
  decoder.EarlyChange = earlyChange;
  decoder.InitialCodeWidth = width;
  return decoder.Decompress(data);
}

TEST(LZW, DefaultsAreForPdfStreams) {
  TPDFLZWDecompressor decoder;
  EXPECT_TRUE(decoder.MSBFirst);
  EXPECT_FALSE(decoder.EarlyChange);
  EXPECT_EQ(decoder.InitialCodeWidth, 9);
}

TEST(LZW, AbabInBothBitOrders) {
  for (bool msbFirst : {true, false}) {
    CodePacker packer(msbFirst);
    // 256 clears the table, 65 and 66 are A and B, 258 is the entry "AB" made from them, and 257
    // ends. The width stays at 9, so EarlyChange makes no difference.
    for (uint32_t code : {256u, 65u, 66u, 258u, 257u}) packer.Put(code, 9);
    EXPECT_EQ(lzwDecode(packer.Bytes(), msbFirst, true), "ABAB") << msbFirst;
    EXPECT_EQ(lzwDecode(packer.Bytes(), msbFirst, false), "ABAB") << msbFirst;
  }
}

TEST(LZW, EmptyInputReadsThePadding) {
  // With no input at all the decoder still yields zero bytes: one with MSB-first and early change,
  // two with LSB-first and without it.
  EXPECT_EQ(lzwDecode("", true, true), std::string(1, '\0'));
  EXPECT_EQ(lzwDecode("", false, false), std::string(2, '\0'));
}

TEST(LZW, CodeWidthOutsideTwoToTwelveGivesNothing) {
  CodePacker packer(true);
  for (uint32_t code : {256u, 65u, 66u, 257u}) packer.Put(code, 9);
  for (int32_t width : {-1, 0, 1, 13, 16, 100}) {
    // Widths of -1, 0, 1, 13, 16 and 100 are all refused.
    EXPECT_EQ(lzwDecode(packer.Bytes(), true, true, width), "") << width;
  }
  // Width 2 and 12 are taken.
  CodePacker narrow(false);
  // With starting width w, clear is 1 << (w - 1) and the end code is one more: 2 and 3 for width
  // 2, 2048 and 2049 for width 12.
  for (uint32_t code : {2u, 1u, 0u, 3u}) narrow.Put(code, 2);
  EXPECT_EQ(lzwDecode(narrow.Bytes(), false, false, 2), bytesOf({1, 0}));
  CodePacker wide(true);
  for (uint32_t code : {2048u, 65u, 66u, 2049u}) wide.Put(code, 12);
  EXPECT_EQ(lzwDecode(wide.Bytes(), true, true, 12), "AB");
}

// The code width grows one code early with EarlyChange and without it at the
// power of two, and after a clear starts again.
TEST(LZW, WidthGrowsAtTheChangeCode) {
  for (bool early : {true, false}) {
    SCOPED_TRACE(early);
    CodePacker packer(true);
    std::string expected;
    int width = 9;
    uint32_t next = 258;
    packer.Put(256, 9);
    // Literals only: each one after the first adds an entry.
    for (int k = 0; k < 1200; ++k) {
      uint32_t literal = static_cast<uint32_t>('a' + k % 26);
      packer.Put(literal, width);
      expected += static_cast<char>(literal);
      if (k == 0) continue;
      // With early change the width grows when the next entry reaches (1 << width) - 2, and
      // without it at (1 << width) - 1, so 510 or 511 at width 9. 1200 literals bring next to
      // 1457, and the width ends at 11.
      uint32_t change = (1u << width) - (early ? 2u : 1u);
      if (next == change && width < 12) ++width;
      ++next;
    }
    // The clear is written at the current width, while 'z' and the end code use 9 bits, showing
    // that the clear resets the width.
    packer.Put(256, width);
    packer.Put('z', 9);
    packer.Put(257, 9);
    EXPECT_EQ(lzwDecode(packer.Bytes(), true, early), expected + "z");
  }
}

// An LZW encoder's output (the codes of a known string) for the table-full
// case: the table fills up to code 4095 and then stays as it is.
TEST(LZW, FullTableStaysUntilClear) {
  // Codes 65, 258, 259, ... each define the entry they name: "A", "AA", "AAA"...
  CodePacker packer(false);
  std::string expected;
  int width = 9;
  uint32_t next = 258;
  packer.Put(256, width);
  packer.Put(65, width);
  expected += "A";
  size_t length = 1;
  // Each code from 258 on is read just as it is being defined, so it means its predecessor plus
  // its own first letter, one A longer each time. Without early change the width grows when next
  // reaches 511, 1023 and 2047.
  while (next < 4096) {
    packer.Put(next, width);
    length += 1;
    expected += std::string(length, 'A');
    if (next == (1u << width) - 1 && width < 12) ++width;
    ++next;
  }
  // Code 4095 now stands for 3839 letters, each time it is read.
  for (int k = 0; k < 2000; ++k) {
    // Once 4095 is defined the table is full, so each repeated read of 4095 adds no entry and
    // keeps the same meaning.
    packer.Put(4095, 12);
    expected += std::string(length, 'A');
  }
  packer.Put(256, 12);
  // After the clear come B, then 258 read while being defined, meaning "BB", then the end code,
  // all at 9 bits.
  packer.Put(66, 9);
  packer.Put(258, 9);
  packer.Put(257, 9);
  expected += "BBB";
  auto start = std::chrono::steady_clock::now();
  std::string decoded = lzwDecode(packer.Bytes(), false, false);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The filling codes give 3839 × 3840 / 2 = 7370880 letters, the repeats add 2000 × 3839 =
  // 7678000, and "BBB" adds 3, for 15048883 bytes.
  EXPECT_EQ(decoded.size(), expected.size());
  // Comparing with == inside EXPECT_TRUE keeps gtest from printing two strings of about 15 MB on
  // failure.
  EXPECT_TRUE(decoded == expected);
  EXPECT_LT(seconds, 60.0);  // a hang guard; speed lives in bench/
}

// The size hint and the pointer form change nothing in what comes out.
TEST(LZW, SizeHintAndPointerFormGiveTheSameBytes) {
  CodePacker packer(true);
  packer.Put(256, 9);
  packer.Put(65, 9);
  // 42 codes from 258 to 299 each add one A, so the lengths run from 1 to 43 and total 43 × 44 / 2
  // = 946, the exact size used as a hint below.
  for (uint32_t code = 258; code < 300; ++code) packer.Put(code, 9);
  packer.Put(257, 9);
  std::string codes = packer.Bytes();
  TPDFLZWDecompressor decoder;
  std::string plain = decoder.Decompress(codes);
  EXPECT_EQ(plain, std::string(43u * 44u / 2u, 'A'));
  for (uint64_t hint : {uint64_t{1}, uint64_t{946}, uint64_t{1} << 40}) {
    decoder.SizeHint = hint;
    EXPECT_EQ(decoder.Decompress(codes.data(), codes.size()), plain) << hint;
  }
}

TEST(LZW, OutputStopsAtTheLimit) {
  CodePacker packer(true);
  packer.Put(256, 9);
  packer.Put(65, 9);
  // Codes 258 to 399 give lengths from 2 to 143, so the output totals 143 × 144 / 2 = 10296 bytes,
  // far above the limit of 1000.
  for (uint32_t code = 258; code < 400; ++code) packer.Put(code, 9);
  packer.Put(257, 9);
  TPDFLZWDecompressor decoder;
  decoder.OutputLimit = 1000;
  std::string decoded = decoder.Decompress(packer.Bytes());
  // The output is cut at exactly the limit, and the flag records the cut.
  EXPECT_TRUE(decoder.LimitReached);
  EXPECT_EQ(decoded, std::string(1000, 'A'));
  decoder.OutputLimit = 1 << 20;
  decoded = decoder.Decompress(packer.Bytes());
  // A later decode under a high enough limit clears the flag and gives the whole output.
  EXPECT_FALSE(decoder.LimitReached);
  EXPECT_EQ(decoded.size(), 143u * 144u / 2u);
}

// Noise read as codes (1 MiB of it) decodes in bounded time and output.
TEST(LZW, NoiseDecodesInBoundedTime) {
  std::string noise = PatternBytes(1 << 20, 99);
  for (bool msbFirst : {true, false}) {
    auto start = std::chrono::steady_clock::now();
    // MSB-first is paired with early change and LSB-first with none, matching the TIFF and GIF
    // orders.
    std::string decoded = lzwDecode(noise, msbFirst, msbFirst);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(decoded.size(), size_t{1} << 30);
    EXPECT_LT(seconds, 60.0);  // a hang guard
  }
}

struct TiffCase {
  std::string name;
  std::string image;  // ImageMagick's arguments
  std::string compression;
};

class TiffStripTest : public testing::TestWithParam<TiffCase> {};

// Strips written by libtiff (tiffcp) decode to what libtiff itself decodes.
TEST_P(TiffStripTest, DecodesLibtiffStrip) {
  const TiffCase& c = GetParam();
  TempFolder folder;
  std::string source = folder / "source.tiff", coded = folder / "lzw.tiff",
              plain = folder / "none.tiff";
  // ImageMagick writes an uncompressed 8-bit TIFF. tiffcp compresses it with LZW, where "lzw:2"
  // adds predictor 2, in strips of 100000 rows, which makes one strip here. It then decompresses
  // again, so libtiff's own decoding is the reference.
  CommandOutput("convert " + c.image + " -depth 8 -compress none '" + source + "'");
  CommandOutput("tiffcp -c " + c.compression + " -r 100000 '" + source + "' '" + coded + "'");
  CommandOutput("tiffcp -c none -r 100000 '" + coded + "' '" + plain + "'");
  TiffStrip lzw = ReadTiffStrip(ReadTextFile(coded));
  TiffStrip none = ReadTiffStrip(ReadTextFile(plain));
  // Compression 5 is TIFF's code for LZW.
  ASSERT_EQ(lzw.compression, 5u);
  ASSERT_EQ(lzw.offsets.size(), 1u);
  ASSERT_EQ(none.data.size(), size_t{lzw.width} * lzw.height * lzw.samples);
  // TIFF LZW strips are decoded MSB-first with early change.
  std::string decoded = lzwDecode(lzw.data, true, true);
  if (lzw.predictor == 2) {
    TPredictorParams params;
    params.Predictor = 2;
    params.Colors = static_cast<int32_t>(lzw.samples);
    params.Columns = static_cast<int32_t>(lzw.width);
    // Predictor 2 is undone with the samples per pixel as the colour count.
    decoded = UndoPredictor(decoded, params);
  }
  EXPECT_TRUE(decoded == none.data)
      << decoded.size() << " bytes, " << none.data.size() << " expected";
}

INSTANTIATE_TEST_SUITE_P(
    Strips, TiffStripTest,
    testing::Values(TiffCase{"GreyPlasma", "-size 300x200 -seed 1 plasma: -colorspace gray", "lzw"},
                    TiffCase{"GreyPlasmaPredictor",
                             "-size 300x200 -seed 1 plasma: -colorspace gray", "lzw:2"},
                    TiffCase{"RgbPlasma", "-size 211x173 -seed 3 plasma:", "lzw"},
                    TiffCase{"RgbPlasmaPredictor", "-size 211x173 -seed 3 plasma:", "lzw:2"},
                    TiffCase{"RgbNoise", "-size 256x256 -seed 4 xc: +noise Random", "lzw"},
                    TiffCase{"FlatWhite", "-size 640x480 xc:white", "lzw"},
                    TiffCase{"Gradient", "-size 500x400 gradient:black-white", "lzw:2"}),
    CaseName<TiffCase>);

struct GifCase {
  std::string name;
  std::string image;
};

class GifDataTest : public testing::TestWithParam<GifCase> {};

// GIF image data written by ImageMagick decodes to the colours ImageMagick
// reads from the file.
TEST_P(GifDataTest, DecodesImageMagickGif) {
  const GifCase& c = GetParam();
  TempFolder folder;
  std::string file = folder / "image.gif";
  CommandOutput("convert " + c.image + " '" + file + "'");
  GifImage gif = ReadGif(ReadTextFile(file));
  ASSERT_GT(gif.width, 0u);
  // GIF codes are LSB-first without early change, and start one bit wider than the minimum code
  // size stored in the file.
  std::string indices = lzwDecode(gif.data, false, false, gif.minimumCodeSize + 1);
  // Only the first width × height indices are used, so the decoder may give more.
  ASSERT_GE(indices.size(), size_t{gif.width} * gif.height);
  std::string rgb;
  for (size_t k = 0; k < size_t{gif.width} * gif.height; ++k) {
    // Each index selects three bytes of the palette as one RGB pixel.
    rgb += gif.palette.substr(3 * static_cast<uint8_t>(indices[k]), 3);
  }
  // ImageMagick's raw RGB reading of the same file is the reference.
  std::string expected = CommandOutput("convert '" + file + "' -depth 8 rgb:-");
  EXPECT_TRUE(rgb == expected) << gif.minimumCodeSize;
}

INSTANTIATE_TEST_SUITE_P(
    Images, GifDataTest,
    testing::Values(GifCase{"TwoColours", "-size 90x70 pattern:checkerboard -monochrome"},
                    GifCase{"SixteenColours", "-size 120x90 -seed 2 plasma: -colors 16"},
                    GifCase{"ManyColours", "-size 320x240 -seed 5 plasma: -colors 250"},
                    GifCase{"NoiseFillsTheTable",
                            "-size 400x300 -seed 6 xc: +noise Random -colors 256"}),
    CaseName<GifCase>);

}  // namespace
