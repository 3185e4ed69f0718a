// The GIF reader on files written here block by block: interlaced row order,
// colour tables, placement on the logical screen, the first image only, and
// the files that give no picture; hostile sizes end within 2 seconds and 2 GB.
#include <gtest/gtest.h>

#include "pdf/uPDFGIF.h"
#include "tests/pdf/image_input_support.h"

using namespace image_input_test;

namespace {

// One palette entry or one rendered pixel, in red, green, blue order.
struct TColor3 {
  uint8_t r, g, b;
};

// One image descriptor plus its pixel data; CodeSize is written into the file as is, but LzwBlocks
// always packs 9-bit codes, so only the default 8 gives data the decoder can read.
struct TGifImage {
  uint16_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool Interlaced = false;
  std::vector<TColor3> LocalTable;  // a power of two entries, or none
  std::string Indices;              // in the order the file stores the rows
  uint8_t CodeSize = 8;
};

// Little-endian low 16 bits; 3345 becomes the bytes 0x11, 0x0D.
std::string Le16(uint32_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// Smallest n with 2 << n at least entries, the table-size field meaning 2^(n+1) entries; 8 entries
// stop at n = 2, and 1 or 2 entries give 0.
uint8_t TableBits(size_t entries) {
  uint8_t bits = 0;
  while ((2u << bits) < entries) ++bits;
  return bits;
}

// Entries are written back to back with no padding, so a count that is not a power of two would
// disagree with the size field.
std::string Table(const std::vector<TColor3>& table) {
  std::string out;
  for (const TColor3& c : table)
    out += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
  return out;
}

// 8-bit indices as LZW codes of 9 bits, least significant bit first: a clear
// code, literal codes, a clear again before the code width would grow, the
// end code; cut into data sub-blocks.
std::string LzwBlocks(const std::string& indices) {
  // buffer holds at most 7 leftover bits plus one 9-bit code, so 32 bits never overflow.
  std::string packed;
  uint32_t buffer = 0;
  int bits = 0;
  auto emit = [&](uint32_t code) {
    buffer |= code << bits;
    bits += 9;
    while (bits >= 8) {
      packed += static_cast<char>(buffer & 0xFF);
      buffer >>= 8;
      bits -= 8;
    }
  };
  // With code size 8, 256 is the clear code and 257 the end code.
  emit(256);
  for (size_t i = 0; i < indices.size(); ++i) {
    // After a clear, each literal adds one dictionary entry from 258 on; 200 literals reach at
    // most 457, below 512, so the decoder never widens codes past 9 bits.
    if (i > 0 && i % 200 == 0) emit(256);
    emit(static_cast<uint8_t>(indices[i]));
  }
  emit(257);
  // The final partial byte is padded with zero bits.
  if (bits > 0) packed += static_cast<char>(buffer & 0xFF);
  std::string out;
  // Sub-blocks of at most 255 bytes, each preceded by its length; 300 packed bytes become 255 and
  // 45.
  for (size_t i = 0; i < packed.size(); i += 255) {
    const std::string block = packed.substr(i, 255);
    out += static_cast<char>(block.size());
    out += block;
  }
  // A zero-length sub-block ends the image data.
  return out + '\0';
}

std::string ImageBlock(const TGifImage& image) {
  // 0x2C introduces an image descriptor: left, top, width, height.
  std::string out =
      "\x2C" + Le16(image.Left) + Le16(image.Top) + Le16(image.Width) + Le16(image.Height);
  // 0x40 marks interlacing; 0x80 plus the size bits announce a local table.
  uint8_t flags = image.Interlaced ? 0x40 : 0;
  if (!image.LocalTable.empty())
    flags = static_cast<uint8_t>(flags | 0x80 | TableBits(image.LocalTable.size()));
  out += static_cast<char>(flags);
  out += Table(image.LocalTable);
  out += static_cast<char>(image.CodeSize);
  return out + LzwBlocks(image.Indices);
}

std::string Gif(uint16_t width, uint16_t height, const std::vector<TColor3>& global,
                const std::string& blocks) {
  std::string out = "GIF89a" + Le16(width) + Le16(height);
  // 0x80 announces a global table and 0x70 sets colour resolution to 8 bits, which BlockWalk reads
  // back as 256.
  out += static_cast<char>(global.empty() ? 0 : 0x80 | 0x70 | TableBits(global.size()));
  // Background index 0, then aspect byte 0, which BlockWalk expects as PixelAspect 1.0.
  out += '\0';
  out += '\0';
  // ";" is the trailer that ends the file.
  return out + Table(global) + blocks + ";";
}

// Palette entry i is (i, 2i, 255 - i) for i below 16.
std::vector<TColor3> Ramp(size_t entries) {
  std::vector<TColor3> table;
  for (size_t i = 0; i < entries; ++i)
    table.push_back(
        {static_cast<uint8_t>(i), static_cast<uint8_t>(2 * i), static_cast<uint8_t>(255 - i)});
  return table;
}

// A wrong return only records a failure; the bitmap is still returned for pixel checks.
TPDFBitmap Render(const std::string& gif, bool expectPicture = true) {
  TMemoryStream stream;
  stream.WriteBuffer(gif.data(), static_cast<int64_t>(gif.size()));
  TPDFBitmap bitmap;
  EXPECT_EQ(RenderGIFImage(stream, bitmap), expectPicture);
  return bitmap;
}

// The pixel at (x, y) as red, green, blue.
TColor3 Pixel(TPDFBitmap& bitmap, int32_t x, int32_t y) {
  const uint8_t* p = bitmap.ScanLine(y) + 3 * x;
  // The bitmap stores 3 bytes per pixel as blue, green, red, so they are swapped back here.
  return {p[2], p[1], p[0]};
}

bool operator==(const TColor3& a, const TColor3& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

// Decoded row k is filled with index k, so each picture row tells which
// decoded row landed there.
std::vector<int> PictureRowsOf(uint16_t height) {
  // Two pixels wide, interlaced, with a 16-entry ramp so each index up to 15 has a distinct red
  // value.
  TGifImage image{0, 0, 2, height, true, {}, {}};
  for (int k = 0; k < height; ++k) image.Indices += std::string(2, static_cast<char>(k));
  TPDFBitmap bitmap = Render(Gif(2, height, Ramp(16), ImageBlock(image)));
  std::vector<int> decodedRowOf;
  for (int y = 0; y < height; ++y) decodedRowOf.push_back(Pixel(bitmap, 0, y).r);
  return decodedRowOf;
}

TEST(GifReader, InterlacedRowsFillThePicturesRowsInFourPasses) {
  // Decoded rows 0..9 go to picture rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
  EXPECT_EQ(PictureRowsOf(10), (std::vector<int>{0, 5, 3, 6, 2, 7, 4, 8, 1, 9}));
  // Three rows: 0, 2, 1 (the pass from row 4 has none).
  EXPECT_EQ(PictureRowsOf(3), (std::vector<int>{0, 2, 1}));
}

TEST(GifReader, LocalTableWinsOverTheGlobalOne) {
  std::vector<TColor3> local = {{200, 100, 50}, {10, 20, 30}};
  TGifImage image{0, 0, 2, 1, false, local, std::string("\x00\x01", 2)};
  // The global ramp would give (0, 0, 255) and (1, 2, 254); the local entries must win.
  TPDFBitmap bitmap = Render(Gif(2, 1, Ramp(4), ImageBlock(image)));
  EXPECT_EQ(Pixel(bitmap, 0, 0), (TColor3{200, 100, 50}));
  EXPECT_EQ(Pixel(bitmap, 1, 0), (TColor3{10, 20, 30}));
}

TEST(GifReader, ImageCutAtTheScreensEdges) {
  // A 10 by 10 image at (5, 5) on a 10 by 10 screen overlaps only a 5 by 5 corner; index 3 of the
  // ramp is (3, 6, 252) and uncovered pixels stay white.
  TGifImage image{5, 5, 10, 10, false, {}, std::string(100, '\x03')};
  TPDFBitmap bitmap = Render(Gif(10, 10, Ramp(4), ImageBlock(image)));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(Pixel(bitmap, x, y),
                (x >= 5 && y >= 5 ? TColor3{3, 6, 252} : TColor3{255, 255, 255}))
          << x << "," << y;
}

TEST(GifReader, OnlyTheFirstImageIsPainted) {
  const TGifImage first{0, 0, 2, 1, false, {}, std::string("\x01\x01", 2)};
  const TGifImage second{0, 0, 2, 1, false, {}, std::string("\x02\x02", 2)};
  TPDFBitmap bitmap = Render(Gif(2, 1, Ramp(4), ImageBlock(first) + ImageBlock(second)));
  // The second image would give index 2, (2, 4, 253), so the first image's (1, 2, 254) proves it
  // was ignored.
  EXPECT_EQ(Pixel(bitmap, 1, 0), (TColor3{1, 2, 254}));
}

TEST(GifReader, ShortDataLeavesWhiteAndBigIndicesGiveBlack) {
  // 4 by 2 pixels but only 3 indices, so pixel 3 of row 0 and all of row 1 get no data.
  TGifImage image{0, 0, 4, 2, false, {}, std::string("\x01\x09\x01", 3)};
  TPDFBitmap bitmap = Render(Gif(4, 2, Ramp(4), ImageBlock(image)));
  EXPECT_EQ(Pixel(bitmap, 0, 0), (TColor3{1, 2, 254}));
  EXPECT_EQ(Pixel(bitmap, 1, 0), (TColor3{0, 0, 0}));  // index 9 of a 4-entry table
  EXPECT_EQ(Pixel(bitmap, 3, 0), (TColor3{255, 255, 255}));
  EXPECT_EQ(Pixel(bitmap, 0, 1), (TColor3{255, 255, 255}));
}

TEST(GifReader, BlockWalk) {
  const TGifImage image{1, 2, 3, 4, true, Ramp(8), std::string(12, '\x05')};
  // Graphic control: size 4, packed 0x09 gives disposal 2 in bits 2 to 4 and the transparency flag
  // in bit 0, delay 0x0010 is 16, transparent index 7, then the terminator.
  const std::string control = std::string("\x21\xF9\x04\x09\x10\x00\x07\x00", 8);
  const std::string comment = std::string(
      "\x21\xFE\x03"
      "abc"
      "\x00",
      7);
  // An application extension with an 11-byte identifier and one 3-byte sub-block, which the walk
  // must skip.
  const std::string app = std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  const std::string gif =
      Gif(8, 8, Ramp(2), app + comment + control + ImageBlock(image) + "\x42" + ImageBlock(image));
  TMemoryStream stream;
  stream.WriteBuffer(gif.data(), static_cast<int64_t>(gif.size()));
  stream.SetPosition(0);
  TPDFGIFDecoder decoder;
  decoder.ReadFromStream(stream);
  EXPECT_EQ(decoder.Version, "89a");
  EXPECT_TRUE(decoder.ValidVersion);
  EXPECT_EQ(decoder.ScreenWidth, 8);
  EXPECT_EQ(decoder.ColorResolution, 256);
  EXPECT_EQ(decoder.GlobalColorTableSize, 2);
  EXPECT_DOUBLE_EQ(decoder.PixelAspect, 1.0);
  ASSERT_EQ(decoder.ImageBlocks.size(), 2u);
  const TPDFGIFImageBlock& block = decoder.ImageBlocks[0];
  EXPECT_EQ(block.Left, 1);
  EXPECT_EQ(block.Top, 2);
  EXPECT_EQ(block.Width, 3);
  EXPECT_EQ(block.Height, 4);
  EXPECT_TRUE(block.Interlaced);
  EXPECT_EQ(block.LocalColorTableSize, 8);
  EXPECT_EQ(block.CodeSize, 8);
  EXPECT_TRUE(block.GraphicControl.Valid);
  EXPECT_EQ(block.GraphicControl.DisposalMethod, 2);
  EXPECT_TRUE(block.GraphicControl.Transparent);
  EXPECT_EQ(block.GraphicControl.DelayTime, 16);
  EXPECT_EQ(block.GraphicControl.TransparentIndex, 7);
  EXPECT_FALSE(decoder.ImageBlocks[1].GraphicControl.Valid);
}

TEST(GifReader, MalformedGraphicControlStopsTheWalk) {
  const TGifImage image{0, 0, 1, 1, false, {}, std::string(1, '\x01')};
  // Block size 5 where a graphic control holds 4, which sets HasError and stops the walk after the
  // first image; rendering still succeeds from that image.
  const std::string badControl = std::string("\x21\xF9\x05\x00\x00\x00\x00\x00\x00", 9);
  const std::string gif = Gif(1, 1, Ramp(2), ImageBlock(image) + badControl + ImageBlock(image));
  TMemoryStream stream;
  stream.WriteBuffer(gif.data(), static_cast<int64_t>(gif.size()));
  stream.SetPosition(0);
  TPDFGIFDecoder decoder;
  decoder.ReadFromStream(stream);
  EXPECT_TRUE(decoder.HasError);
  EXPECT_EQ(decoder.ImageBlocks.size(), 1u);
  Render(gif, true);
}

struct TRefusedGif {
  std::string name;
  std::string file;
};

void PrintTo(const TRefusedGif& c, std::ostream* out) { *out << c.name; }

// Each file must give no picture: code sizes outside the accepted range, no colour table at all,
// no image block, zero width, and screens beyond the pixel bound.
std::vector<TRefusedGif> RefusedGifs() {
  const auto withCodeSize = [](uint8_t codeSize) {
    return Gif(2, 1, Ramp(4),
               ImageBlock({0, 0, 2, 1, false, {}, std::string("\x01\x01", 2), codeSize}));
  };
  const TGifImage plain{0, 0, 2, 1, false, {}, std::string("\x01\x01", 2)};
  return {
      {"CodeSizeZero", withCodeSize(0)},
      {"CodeSizeOne", withCodeSize(1)},
      {"CodeSizeTwelve", withCodeSize(12)},
      {"CodeSize255", withCodeSize(255)},
      {"NoColourTable", Gif(2, 1, {}, ImageBlock(plain))},
      {"NoImage", Gif(2, 1, Ramp(4), "")},
      {"EmptyScreen", Gif(0, 1, Ramp(4), ImageBlock(plain))},
      {"HugeScreenOf13Bytes", std::string("GIF89a\xFF\xFF\xFF\xFF\x00\x00\x00", 13)},
      {"ScreenJustOverTheBound", Gif(3345, 3345, Ramp(4), ImageBlock(plain))},
  };
}

class GifRefused : public testing::TestWithParam<TRefusedGif> {};

TEST_P(GifRefused, GivesNoPicture) {
  Render(GetParam().file, false);
  ExpectBoundedLoad(GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(Files, GifRefused, testing::ValuesIn(RefusedGifs()),
                         CaseName<TRefusedGif>);

TEST(GifHostile, ScreenAtTheBoundWithOnePixel) {
  const TGifImage dot{0, 0, 1, 1, false, {}, std::string(1, '\x01')};
  // At the bound the file still loads and paints its one pixel.
  ExpectBoundedLoad(Gif(3344, 3344, Ramp(4), ImageBlock(dot)), true);
}

TEST(GifHostile, ImageFarLargerThanItsData) {
  // An interlaced 65535 by 65535 image backed by only 300 bytes must finish within the limits
  // rather than walk all its declared rows.
  TGifImage image{0, 0, 65535, 65535, true, {}, std::string(300, '\x02')};
  ExpectBoundedLoad(Gif(1000, 1000, Ramp(4), ImageBlock(image)), true);
}

}  // namespace
