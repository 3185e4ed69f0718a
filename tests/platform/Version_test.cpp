/*
 * Tests ReadVersionRecord, which looks for a marker text in a file's bytes and parses the four
 * dot-separated numbers after it, ended by a semicolon. It packs them into two words: the first
 * pair into VersionMS and the last pair into VersionLS, each as high<<16|low. A marker with bad
 * numbers still counts as found but leaves HasFixedBlock false. A file without the marker, a
 * missing file or a folder is not found, and a record lying beyond the first 64 MiB is not found
 * either.
 */
#include "platform/Version.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/Files.h"

namespace {

TEST(Version, OwnExecutableCarriesTheBuildVersion) {
  TFileVersionRecord record;
  ASSERT_TRUE(ReadVersionRecord(ProgramPath(), record));
  EXPECT_TRUE(record.HasFixedBlock);
  EXPECT_EQ(record.VersionMS, 1u << 16 | 0u);
  EXPECT_EQ(record.VersionLS, 0u << 16 | 0u);
}

TEST(Version, PlatformLibraryHasNoRecordOfItsOwn) {
  const char* bin = std::getenv("MERVANE_BIN_DIR");
  // Skipped when the variable naming the build output folder is unset.
  if (bin == nullptr) GTEST_SKIP() << "MERVANE_BIN_DIR not set";
  TFileVersionRecord record;
  EXPECT_FALSE(ReadVersionRecord(std::string(bin) + "/libplatform.so", record));
}

struct RecordCase {
  const char* name;
  std::string content;
  bool found;
  bool hasFixedBlock;
  uint32_t ms, ls;
};

class VersionRecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(VersionRecordTest, Reads) {
  const RecordCase& c = GetParam();
  TempFolder folder;
  WriteTextFile(folder / "program", c.content);
  TFileVersionRecord record;
  record.HasFixedBlock = !c.hasFixedBlock;  // must be overwritten when found
  ASSERT_EQ(ReadVersionRecord(folder / "program", record), c.found);
  if (!c.found) return;
  EXPECT_EQ(record.HasFixedBlock, c.hasFixedBlock);
  EXPECT_EQ(record.VersionMS, c.ms);
  EXPECT_EQ(record.VersionLS, c.ls);
}

const std::string kMarker = "MERVANE-VERSION-RECORD:";

INSTANTIATE_TEST_SUITE_P(
    Table, VersionRecordTest,
    testing::Values(RecordCase{"Numbers",
                               std::string("\x7f"
                                           "ELF\0\0",
                                           6) +
                                   kMarker + "2.3.4.5;\0",
                               true, true, 2u << 16 | 3, 4u << 16 | 5},
                    RecordCase{"Largest", kMarker + "65535.0.65535.1;", true, true, 0xFFFF0000u,
                               0xFFFF0001u},
                    RecordCase{"NoMarker", "just bytes", false, false, 0, 0},
                    RecordCase{"MarkerWithoutNumbers", kMarker + ";", true, false, 0, 0},
                    RecordCase{"TooFewNumbers", kMarker + "1.2.3;", true, false, 0, 0},
                    RecordCase{"NumberTooLarge", kMarker + "65536.0.0.0;", true, false, 0, 0},
                    RecordCase{"NoSemicolon", kMarker + "1.2.3.4", true, false, 0, 0},
                    RecordCase{"LetterInside", kMarker + "1.x.3.4;", true, false, 0, 0},
                    RecordCase{"LaterGoodRecordWins", kMarker + "\0" + kMarker + "7.0.1.0;", true,
                               true, 7u << 16, 1u << 16},
                    RecordCase{"CutMarker", kMarker.substr(0, 10), false, false, 0, 0}),
    CaseName<RecordCase>);

TEST(Version, MissingFileHasNoRecord) {
  TFileVersionRecord record;
  EXPECT_FALSE(ReadVersionRecord("/no/such/file", record));
  TempFolder folder;
  EXPECT_FALSE(ReadVersionRecord(folder.Path(), record));
}

TEST(Version, ARecordAcrossTheReadingBlocksIsFound) {
  // Reading goes a mebibyte at a time: the marker or the numbers cut by the
  // block's end must still be read whole.
  for (const size_t before : {(size_t{1} << 20) - 10, (size_t{1} << 20) - kMarker.size() - 3}) {
    TempFolder folder;
    WriteTextFile(folder / "program", std::string(before, 'x') + kMarker + "9.8.7.6;");
    TFileVersionRecord record;
    ASSERT_TRUE(ReadVersionRecord(folder / "program", record)) << before;
    EXPECT_TRUE(record.HasFixedBlock);
    EXPECT_EQ(record.VersionMS, 9u << 16 | 8);
    EXPECT_EQ(record.VersionLS, 7u << 16 | 6);
  }
}

TEST(Version, ReadingStopsAt64MiB) {
  TempFolder folder;
  std::string path = folder / "big";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  std::string record = kMarker + "1.2.3.4;";
  // The record lies at 65 MiB, past the 64 MiB that are read; the bytes before it are a hole of
  // zeros.
  ASSERT_EQ(pwrite(fd, record.data(), record.size(), off_t{65} << 20),
            static_cast<ssize_t>(record.size()));
  close(fd);
  TFileVersionRecord found;
  EXPECT_FALSE(ReadVersionRecord(path, found));
}

}  // namespace
