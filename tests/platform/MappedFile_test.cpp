#include "platform/MappedFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace {

TEST(MappedFile, MapsTheBytesOfARegularFile) {
  TempFolder folder;
  std::string bytes(200000, 'x');
  bytes[0] = '\0';
  bytes.back() = 'E';
  WriteTextFile(folder / "a.pdf", bytes);
  TMappedFile mapped;
  ASSERT_TRUE(mapped.Open(folder / "a.pdf"));
  EXPECT_EQ(mapped.Bytes(), bytes);
  EXPECT_FALSE(mapped.Open(folder / "a.pdf")) << "one file per object";
}

// Read-ahead is a hint: any range, within the file or not, leaves the bytes
// as they are, and a file not mapped ignores it.
TEST(MappedFile, ReadAheadOfAnyRangeKeepsTheBytes) {
  TempFolder folder;
  std::string bytes(3 * 4096 + 17, 'y');
  bytes[4096] = 'M';
  WriteTextFile(folder / "a.pdf", bytes);
  TMappedFile mapped;
  ASSERT_TRUE(mapped.Open(folder / "a.pdf"));
  const size_t most = std::numeric_limits<size_t>::max();
  for (const auto& [offset, length] :
       std::vector<std::pair<size_t, size_t>>{{0, bytes.size()},
                                              {4095, 2},
                                              {bytes.size() - 1, most},
                                              {bytes.size(), 10},
                                              {most, most},
                                              {100, 0}}) {
    mapped.ReadAhead(offset, length);
    EXPECT_EQ(mapped.Bytes(), bytes) << offset << " " << length;
  }
  TMappedFile closed;
  closed.ReadAhead(0, 100);
  EXPECT_TRUE(closed.Bytes().empty());
}

TEST(MappedFile, AnEmptyFileIsNoBytesAndOtherThingsAreRefused) {
  TempFolder folder;
  WriteTextFile(folder / "empty", "");
  TMappedFile empty;
  ASSERT_TRUE(empty.Open(folder / "empty"));
  EXPECT_TRUE(empty.Bytes().empty());

  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  for (const std::string& path : {folder / "missing", folder / "", folder / "fifo"}) {
    TMappedFile mapped;
    EXPECT_FALSE(mapped.Open(path)) << path;
    EXPECT_TRUE(mapped.Bytes().empty());
  }
}

}  // namespace
