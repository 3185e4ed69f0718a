#include "platform/MappedFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
