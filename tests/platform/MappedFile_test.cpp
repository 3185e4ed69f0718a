#include "platform/MappedFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "platform/Exception.h"

namespace {

TEST(MappedFile, MapsTheBytesOfARegularFile) {
  TempFolder folder;
  std::string bytes(200000, 'x');
  bytes[0] = '\0';
  bytes.back() = 'E';
  WriteTextFile(folder / "a.pdf", bytes);
  for (const TMapReading reading : {TMapReading::FromDisk, TMapReading::Cached}) {
    TMappedFile mapped;
    ASSERT_TRUE(mapped.Open(folder / "a.pdf", reading));
    EXPECT_EQ(mapped.Bytes(), bytes);
    EXPECT_TRUE(mapped.Intact());
    EXPECT_FALSE(mapped.Open(folder / "a.pdf")) << "one file per object";
  }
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
  EXPECT_TRUE(empty.Intact());

  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  for (const std::string& path : {folder / "missing", folder / "", folder / "fifo"}) {
    TMappedFile mapped;
    EXPECT_FALSE(mapped.Open(path)) << path;
    EXPECT_TRUE(mapped.Bytes().empty());
  }
}

// Another program cuts the file short while it is mapped: the pages past the
// new end read as zeros instead of ending the process, and the mapping says
// it is no longer the file's.
TEST(MappedFile, AFileCutShortUnderTheMappingReadsAsZerosAndIsNotIntact) {
  TempFolder folder;
  const std::string path = folder / "doc.pdf";
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const std::string bytes(page * 8, 'x');
  WriteTextFile(path, bytes);
  for (const TMapReading reading : {TMapReading::FromDisk, TMapReading::Cached}) {
    TMappedFile mapped;
    ASSERT_TRUE(mapped.Open(path, reading));
    ASSERT_EQ(mapped.Bytes().size(), bytes.size());
    EXPECT_EQ(mapped.Bytes()[page], 'x');
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(page * 2)), 0);
    const std::string_view view = mapped.Bytes();
    EXPECT_EQ(view[page], 'x') << "a page still in the file";
    EXPECT_EQ(view[page * 5], '\0');
    EXPECT_EQ(view.back(), '\0');
    EXPECT_EQ(view.substr(page * 2), std::string(page * 6, '\0'));
    EXPECT_FALSE(mapped.Intact());
    std::string copied;
    EXPECT_THROW(
        mapped.CopyRange(0, static_cast<int64_t>(bytes.size()),
                         [&](const char* part, size_t count) { copied.append(part, count); }),
        EReadError);
    WriteTextFile(path, bytes);
  }
}

// A write into the file meanwhile changes its modification time or size, and
// its change time also when the writer sets the modification time back (as
// `rsync --inplace -t` does): the bytes already read may no longer be the
// file's.
TEST(MappedFile, AFileWrittenOrGrownSinceItWasOpenedIsNotIntact) {
  TempFolder folder;
  const std::string path = folder / "doc.pdf";
  struct TCase {
    const char* Name;
    bool Grow;
    bool SetTimesBack;
  };
  for (const TCase& row : {TCase{"written in place", false, false}, TCase{"grown", true, false},
                           TCase{"written in place, times set back", false, true},
                           TCase{"grown, times set back", true, true}}) {
    WriteTextFile(path, std::string(10000, 'x'));
    // An older time, so that the write below gives a different one whatever
    // the clock's resolution.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    TMappedFile mapped;
    ASSERT_TRUE(mapped.Open(path, TMapReading::Cached)) << row.Name;
    EXPECT_TRUE(mapped.Intact()) << row.Name;
    ASSERT_TRUE(FileClockPassed(path)) << row.Name;
    const int fd = ::open(path.c_str(), O_WRONLY | (row.Grow ? O_APPEND : 0));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "y", 1, 5000), 1);
    ::close(fd);
    if (row.SetTimesBack) {
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
      if (!row.Grow) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        ASSERT_EQ(info.st_mtim.tv_sec, old[1].tv_sec) << "size and time are as they were";
      }
    }
    EXPECT_FALSE(mapped.Intact()) << row.Name;
  }
}

TEST(MappedFile, CopyRangeReadsTheFileInBlocksAndRefusesRangesOutsideIt) {
  TempFolder folder;
  std::string bytes;
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) bytes += static_cast<char>(i * 7);
  WriteTextFile(folder / "big", bytes);
  TMappedFile mapped;
  ASSERT_TRUE(mapped.Open(folder / "big", TMapReading::Cached));
  struct TCase {
    int64_t Offset;
    int64_t Count;
    bool Valid;
  };
  const auto size = static_cast<int64_t>(bytes.size());
  for (const TCase& row : {TCase{0, size, true}, TCase{5, 1, true}, TCase{size, 0, true},
                           TCase{1048570, 2097150, true}, TCase{size - 3, 4, false},
                           TCase{-1, 2, false}, TCase{0, -1, false}, TCase{size + 1, 0, true}}) {
    std::string copied;
    const auto copy = [&] {
      mapped.CopyRange(row.Offset, row.Count,
                       [&](const char* part, size_t count) { copied.append(part, count); });
    };
    if (!row.Valid) {
      EXPECT_THROW(copy(), EReadError) << row.Offset << " " << row.Count;
      continue;
    }
    copy();
    EXPECT_TRUE(copied == bytes.substr(static_cast<size_t>(std::min(row.Offset, size)),
                                       static_cast<size_t>(row.Count)))
        << row.Offset << " " << row.Count;
  }
}

// Many files at once are guarded alike, and a slot is free again once its
// mapping is gone.
TEST(MappedFile, ManyMappingsAtOnceAreEachGuarded) {
  TempFolder folder;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<std::unique_ptr<TMappedFile>> mappings;
  for (int round = 0; round < 3; ++round) {
    mappings.clear();
    for (int i = 0; i < 40; ++i) {
      const std::string path = folder / ("f" + std::to_string(i));
      WriteTextFile(path, std::string(page * 2, 'a'));
      mappings.push_back(std::make_unique<TMappedFile>());
      ASSERT_TRUE(mappings.back()->Open(path, TMapReading::Cached));
    }
    ASSERT_EQ(::truncate((folder / "f39").c_str(), 0), 0);
    EXPECT_EQ(mappings.back()->Bytes()[page], '\0');
    EXPECT_FALSE(mappings.back()->Intact());
    EXPECT_TRUE(mappings.front()->Intact());
    EXPECT_EQ(mappings.front()->Bytes()[page], 'a');
  }
}

}  // namespace
