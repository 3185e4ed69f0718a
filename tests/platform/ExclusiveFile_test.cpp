#include "platform/ExclusiveFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

ino_t InodeAt(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

ino_t InodeOf(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 ? info.st_ino : 0;
}

void WriteAll(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(ExclusiveFile, MakesANewFileThatOthersSeeHeldUntilItIsReleased) {
  TempFolder folder;
  const std::string path = folder / "page001.jpg";
  TExclusiveFile file;
  ASSERT_EQ(file.Create(path), TExclusiveFile::TResult::Made);
  EXPECT_TRUE(file.Held());
  EXPECT_EQ(file.Path(), path);
  const int fd = file.TakeWriteFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(file.TakeWriteFd(), -1);
  EXPECT_EQ(InodeOf(fd), InodeAt(path));
  WriteAll(fd, "page");
  close(fd);
  EXPECT_EQ(ReadTextFile(path), "page");

  TFileIdentity identity;
  EXPECT_FALSE(UnheldFileAt(path, identity));
  EXPECT_FALSE(RemoveUnheldFile(path));
  EXPECT_TRUE(fs::exists(path));
  file.Release();
  EXPECT_FALSE(file.Held());
  ASSERT_TRUE(UnheldFileAt(path, identity));
  EXPECT_EQ(identity.Size, 4);
  EXPECT_EQ(identity.Inode, InodeAt(path));
  EXPECT_TRUE(RemoveUnheldFile(path, &identity));
  EXPECT_FALSE(fs::exists(path));
}

// Whatever already has the name, the create leaves it exactly as it was:
// never opened through a link, never truncated.
struct TakenCase {
  std::string name;
  std::function<void(const std::string& path)> make;
};

class ExclusiveFileTaken : public testing::TestWithParam<TakenCase> {};

TEST_P(ExclusiveFileTaken, NameIsExistsAndStaysAsItWas) {
  TempFolder folder;
  const std::string path = folder / "page001.jpg";
  GetParam().make(path);
  struct stat before;
  ASSERT_EQ(lstat(path.c_str(), &before), 0);
  TExclusiveFile file;
  EXPECT_EQ(file.Create(path), TExclusiveFile::TResult::Exists);
  EXPECT_FALSE(file.Held());
  struct stat after;
  ASSERT_EQ(lstat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_FALSE(fs::exists(folder / "target")) << "a link was followed";
  TFileIdentity identity;
  EXPECT_EQ(UnheldFileAt(path, identity), S_ISREG(before.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ExclusiveFileTaken,
    testing::Values(
        TakenCase{"RegularFile", [](const std::string& p) { WriteTextFile(p, "old"); }},
        TakenCase{"Folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
        TakenCase{"NamedPipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
        TakenCase{"DanglingLink",
                  [](const std::string& p) {
                    ASSERT_EQ(symlink((fs::path(p).parent_path() / "target").c_str(), p.c_str()),
                              0);
                  }},
        TakenCase{"Socket", [](const std::string& p) { ASSERT_TRUE(MakeSocketFile(p)); }}),
    [](const testing::TestParamInfo<TakenCase>& c) { return c.param.name; });

TEST(ExclusiveFile, AFailureKeepsTheSystemsReason) {
  TempFolder folder;
  WriteTextFile(folder / "file", "x");
  const struct {
    std::string path;
    int error;
  } cases[] = {{folder / "missing/page001.jpg", ENOENT}, {folder / "file/page001.jpg", ENOTDIR}};
  for (const auto& c : cases) {
    TExclusiveFile file;
    EXPECT_EQ(file.Create(c.path), TExclusiveFile::TResult::Failed) << c.path;
    EXPECT_EQ(file.ErrorCode(), c.error) << c.path;
    EXPECT_FALSE(file.Held());
  }
}

// The hold is read-only: once the writer closed its descriptor, a reader
// that waits while anybody writes the file (a read lease, as the share
// server takes one) sees it as finished, though the run still holds it.
TEST(ExclusiveFile, AFinishedFileIsNoLongerOpenForWriting) {
  TempFolder folder;
  const std::string path = folder / "page001.jpg";
  TExclusiveFile file;
  ASSERT_EQ(file.Create(path), TExclusiveFile::TResult::Made);
  const int writer = file.TakeWriteFd();
  const auto leaseRefused = [&] {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    const bool refused = fcntl(fd, F_SETLEASE, F_RDLCK) != 0;
    const int error = errno;
    close(fd);
    return refused ? error : 0;
  };
  const int whileWriting = leaseRefused();
  if (whileWriting == EINVAL) GTEST_SKIP() << "no leases on this file system";
  EXPECT_EQ(whileWriting, EAGAIN);
  close(writer);
  EXPECT_EQ(leaseRefused(), 0);
  EXPECT_TRUE(file.Held());
  EXPECT_FALSE(RemoveUnheldFile(path));
}

// A held file goes only while its name still names it: moved away, with
// something else put under its name, nothing is removed.
TEST(ExclusiveFile, RemoveTakesOnlyTheFileItsNameStillNames) {
  TempFolder folder;
  const std::string path = folder / "page001.jpg";
  TExclusiveFile file;
  ASSERT_EQ(file.Create(path), TExclusiveFile::TResult::Made);
  close(file.TakeWriteFd());
  ASSERT_EQ(rename(path.c_str(), (folder / "moved.jpg").c_str()), 0);
  WriteTextFile(path, "someone else's");
  EXPECT_FALSE(file.Remove());
  EXPECT_FALSE(file.Held());
  EXPECT_EQ(ReadTextFile(path), "someone else's");
  EXPECT_TRUE(fs::exists(folder / "moved.jpg"));

  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(file.Create(path), TExclusiveFile::TResult::Made);
  EXPECT_TRUE(file.Remove());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(file.Remove());
}

// The file seen before is removed only as it was then: not once it has
// changed, nor a new file under its name.
TEST(ExclusiveFile, AnUnheldFileIsRemovedOnlyAsItWasSeen) {
  TempFolder folder;
  const std::string path = folder / "page004.jpg";
  WriteTextFile(path, "old");
  TFileIdentity seen;
  ASSERT_TRUE(UnheldFileAt(path, seen));
  WriteTextFile(path, "old and more");  // the same file, written since
  EXPECT_FALSE(RemoveUnheldFile(path, &seen));
  ASSERT_TRUE(UnheldFileAt(path, seen));
  ASSERT_EQ(unlink(path.c_str()), 0);
  WriteTextFile(path, "new");  // another file under the name, maybe the inode too
  WriteTextFile(path, "new");
  EXPECT_FALSE(RemoveUnheldFile(path, &seen));
  EXPECT_EQ(ReadTextFile(path), "new");
  ASSERT_TRUE(UnheldFileAt(path, seen));
  EXPECT_TRUE(RemoveUnheldFile(path, &seen));
  EXPECT_FALSE(RemoveUnheldFile(path, &seen));
}

// Another run's clean-up removing every unheld file under the name, as fast
// as it can, while files are made there: a file reported as made is always
// the one under its name, and held, so the clean-up never gets it.
TEST(ExclusiveFile, AFileReportedAsMadeIsNeverACleanersOnceMade) {
  TempFolder folder;
  const std::string path = folder / "page001.jpg";
  std::atomic<bool> stop{false};
  std::atomic<int> removed{0};
  std::thread cleaner([&] {
    while (!stop) removed += RemoveUnheldFile(path) ? 1 : 0;
  });
  int made = 0;
  for (int round = 0; round < 3000; ++round) {
    TExclusiveFile file;
    if (file.Create(path) != TExclusiveFile::TResult::Made) continue;
    ++made;
    const int fd = file.TakeWriteFd();
    ASSERT_EQ(InodeOf(fd), InodeAt(path)) << "round " << round;
    WriteAll(fd, "page");
    close(fd);
    ASSERT_EQ(ReadTextFile(path), "page") << "round " << round;
    ASSERT_TRUE(file.Remove()) << "round " << round;
  }
  stop = true;
  cleaner.join();
  EXPECT_GT(made, 0);
  std::printf("%d files made, %d removed by the cleaner\n", made, removed.load());
}

struct LimitCase {
  std::string name;
  rlim_t soft;
  rlim_t hard;
  bool raised;
  rlim_t after;  // the soft limit
};

class OpenFileLimit : public testing::TestWithParam<LimitCase> {};

// In a child process of its own, whose limits the test may change.
TEST_P(OpenFileLimit, IsRaisedAsFarAsTheHardLimitLets) {
  const LimitCase& c = GetParam();
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < c.hard) {
    GTEST_SKIP() << "the hard limit here is " << own.rlim_max;
  }
  const auto child = [&c] {
    const rlimit limit{c.soft, c.hard};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    if (RaiseOpenFileLimit(1256) != c.raised) _exit(3);
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    _exit(now.rlim_cur == c.after ? 0 : 4);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, OpenFileLimit,
                         testing::Values(LimitCase{"Raised", 64, 4096, true, 1256},
                                         LimitCase{"UpToTheHardLimit", 64, 100, false, 100},
                                         LimitCase{"LeftAlone", 2048, 4096, true, 2048}),
                         [](const testing::TestParamInfo<LimitCase>& c) { return c.param.name; });

}  // namespace
