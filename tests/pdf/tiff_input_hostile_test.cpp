// Hostile TIFF files: directory chains that are long or loop, strip arrays
// that claim more than the file holds, sizes no data can fill. Each one ends
// within 2 seconds and 2 GB of address space, with no image or a bounded one.
#include <gtest/gtest.h>

#include "pdf/uPDFTIFF.h"
#include "tests/pdf/image_input_support.h"
#include "tests/pdf/tiff_input_builder.h"

using namespace image_input_test;
using namespace tiff_builder;

namespace {

// `count` directories of one CCITT page each, chained one after the other;
// with `loopTo` >= 0 the last one points back at directory loopTo.
std::string Chain(uint32_t count, int loopTo = -1) {
  const TTiffWriter writer(false);
  std::string file = writer.File({{CcittEntries(8, 2, 4, 0), {"\x12\x34"}}});
  // The page's directory is the tail of the file; repeat it with new links.
  const size_t first = file.size() - (2 + 12 * 12 + 4);
  const std::string directory = file.substr(first);
  std::vector<size_t> starts = {first};
  for (uint32_t i = 1; i < count; ++i) {
    starts.push_back(file.size());
    writer.Patch(file, file.size() - 4, static_cast<uint32_t>(file.size()));
    file += directory;
  }
  if (loopTo >= 0) writer.Patch(file, file.size() - 4, static_cast<uint32_t>(starts[loopTo]));
  return file;
}

TEST(TiffHostile, SeventyThousandDirectoriesStopAtTheBound) {
  const std::string file = Chain(70000);
  TPDFTIFF tiff;
  tiff.Parse(file);
  EXPECT_EQ(tiff.PageCount, MaxTIFFPages);
  ExpectBoundedLoad(file, true);
}

TEST(TiffHostile, ChainsThatComeBackEndThere) {
  struct {
    uint32_t count;
    int loopTo;
  } cases[] = {{1, 0}, {2, 0}, {5, 3}};
  for (const auto& c : cases) {
    TPDFTIFF tiff;
    tiff.Parse(Chain(c.count, c.loopTo));
    EXPECT_EQ(tiff.PageCount, c.count);
    ExpectBoundedLoad(Chain(c.count, c.loopTo), true);
  }
}

TEST(TiffHostile, DirectoriesSharingAMillionStripsStopAtTheBudget) {
  // One pair of strip arrays of a million elements, claimed by every page.
  const uint32_t strips = 1000000;
  const TTiffWriter writer(true);
  std::string file = writer.File({});
  const uint32_t offsets = static_cast<uint32_t>(file.size());
  for (uint32_t i = 0; i < strips; ++i) writer.U32(file, 8);
  const uint32_t counts = static_cast<uint32_t>(file.size());
  for (uint32_t i = 0; i < strips; ++i) writer.U32(file, 1);
  // Entries whose values all stand inline, so the directory is all of it.
  std::vector<TEntry> entries = {{256, tShort, {8}},
                                 {257, tShort, {2}},
                                 {259, tShort, {4}},
                                 {273, tLong, {offsets}},
                                 {279, tLong, {counts}}};
  std::string page = writer.File({{entries, {}}}).substr(8);  // one directory, no header
  // Entries with a count of one hold the value itself: fix the two counts.
  for (const char* tag : {"\x01\x11\x00\x04", "\x01\x17\x00\x04"})
    writer.Patch(page, page.find(std::string(tag, 4)) + 4, strips);
  writer.Patch(file, 4, static_cast<uint32_t>(file.size()));
  for (int i = 0; i < 10; ++i) {
    file += page;
    if (i < 9) writer.Patch(file, file.size() - 4, static_cast<uint32_t>(file.size()));
  }
  TPDFTIFF tiff;
  tiff.Parse(file);
  EXPECT_EQ(tiff.PageCount, 4);
  ASSERT_GE(tiff.PageCount, 1);
  EXPECT_EQ(tiff.PageRecords[0].Strips.size(), strips);
  ExpectBoundedLoad(file, true);
}

// A CCITT page of `strips` one-row strips, all of them the same two bytes.
std::string OneRowStrips(uint32_t strips) {
  const TTiffWriter writer(false);
  std::string file = writer.File({});
  file += "\x12\x34";
  const uint32_t offsets = static_cast<uint32_t>(file.size());
  for (uint32_t i = 0; i < strips; ++i) writer.U32(file, 8);
  const uint32_t counts = static_cast<uint32_t>(file.size());
  for (uint32_t i = 0; i < strips; ++i) writer.U32(file, 2);
  std::vector<TEntry> entries = {{256, tShort, {8}},      {257, tLong, {strips}},
                                 {259, tShort, {4}},      {278, tShort, {1}},
                                 {273, tLong, {offsets}}, {279, tLong, {counts}}};
  std::string page = writer.File({{entries, {}}}).substr(8);
  for (const char* tag : {"\x11\x01\x04\x00", "\x17\x01\x04\x00"})
    writer.Patch(page, page.find(std::string(tag, 4)) + 4, strips);
  writer.Patch(file, 4, static_cast<uint32_t>(file.size()));
  return file + page;
}

TEST(TiffHostile, CcittStripsUpToTheBound) {
  ExpectBoundedLoad(OneRowStrips(MaxCCITTStrips), true);
  ExpectBoundedLoad(OneRowStrips(MaxCCITTStrips + 1), false);
  ExpectBoundedLoad(OneRowStrips(1000000), false);
  // Real pages stay far below: tiffcp and ImageMagick cut strips of about 8 KB.
}

struct THostileCase {
  std::string name;
  std::string file;
};

void PrintTo(const THostileCase& c, std::ostream* out) { *out << c.name; }

std::vector<THostileCase> HostileCases() {
  const TTiffWriter le(false);
  const auto page = [](uint32_t width, uint32_t height, uint32_t bits, uint32_t samples,
                       uint32_t compression) {
    return std::vector<TEntry>{{256, tLong, {width}},     {257, tLong, {height}},
                               {258, tShort, {bits}},     {259, tShort, {compression}},
                               {262, tShort, {1}},        {277, tShort, {samples}},
                               {278, tLong, {0xFFFFFFFF}}};
  };
  std::vector<TEntry> heightAsArray = page(61, 1, 8, 1, 1);
  heightAsArray[1] = {257, tShort, {47, 0, 0, 0}};  // four SHORTs: an offset, not a height
  std::string lzwBomb;
  for (int i = 0; i < 4000; ++i) lzwBomb += '\0';
  return {
      {"UncompressedGigaPixels", le.File({{page(65535, 65535, 8, 1, 1), {"\xFF\xFF"}}})},
      {"UncompressedJustOverTheBound", le.File({{page(16385, 16385, 8, 1, 1), {"\x00"}}})},
      {"UncompressedBelowTheBoundNoData", le.File({{page(16000, 16000, 8, 1, 1), {"\x00"}}})},
      {"RgbBelowTheBoundFewBytes",
       le.File({{page(9000, 9000, 8, 3, 1), {std::string(4096, 'x')}}})},
      {"LzwBelowTheBoundFewBytes", le.File({{page(16000, 16000, 8, 1, 5), {lzwBomb}}})},
      {"HeightReadFromAnArray", le.File({{heightAsArray, {std::string(2867, 'x')}}})},
      {"NegativeSize", le.File({{page(0x80000000u, 0x80000000u, 8, 1, 1), {"\x01"}}})},
  };
}

class TiffHostileFiles : public testing::TestWithParam<THostileCase> {};

TEST_P(TiffHostileFiles, GiveNoImageAtOnce) { ExpectBoundedLoad(GetParam().file); }

INSTANTIATE_TEST_SUITE_P(Files, TiffHostileFiles, testing::ValuesIn(HostileCases()),
                         CaseName<THostileCase>);

}  // namespace
