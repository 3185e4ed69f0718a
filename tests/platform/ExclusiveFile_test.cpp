#include "platform/ExclusiveFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

using TKind = TFoundFile::TKind;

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

// Whether a process holds the file: its flock cannot be had.
bool HeldByAnyone(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The two ways a file is made: without a name and then linked, or under a
// hidden name and then moved (file systems without unnamed files). Every
// test of making runs both.
class ExclusiveFileWay : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { TExclusiveFile::UseUnnamedFiles(GetParam()); }
  void TearDown() override { TExclusiveFile::UseUnnamedFiles(true); }
};

std::string WayName(const testing::TestParamInfo<bool>& way) {
  return way.param ? "Unnamed" : "HiddenName";
}

TEST_P(ExclusiveFileWay, MakesANewFileThatOthersSeeHeldUntilItIsReleased) {
  TempFolder folder;
  const std::string path = folder / "page001.jpg";
  TExclusiveFile file;
  ASSERT_EQ(file.Create(path), TExclusiveFile::TResult::Made);
  EXPECT_TRUE(file.Held());
  EXPECT_EQ(file.Path(), path);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(NamesIn(folder.Path()), std::set<std::string>{"page001.jpg"});
  const int fd = file.TakeWriteFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(file.TakeWriteFd(), -1);
  EXPECT_EQ(InodeOf(fd), InodeAt(path));
  WriteAll(fd, "page");
  close(fd);
  EXPECT_EQ(ReadTextFile(path), "page");

  EXPECT_TRUE(HeldByAnyone(path));
  EXPECT_EQ(RemoveUnheldFile(path).Kind, TKind::Held);
  EXPECT_TRUE(fs::exists(path));
  file.Release();
  EXPECT_FALSE(file.Held());
  EXPECT_FALSE(HeldByAnyone(path));
  EXPECT_EQ(RemoveUnheldFile(path).Kind, TKind::Removed);
  EXPECT_FALSE(fs::exists(path));
}

// Whatever already has the name, the create leaves it exactly as it was:
// never opened through a link, never truncated.
struct TakenCase {
  std::string name;
  std::function<void(const std::string& path)> make;
};

class ExclusiveFileTaken : public testing::TestWithParam<std::tuple<bool, TakenCase>> {
 protected:
  void SetUp() override { TExclusiveFile::UseUnnamedFiles(std::get<0>(GetParam())); }
  void TearDown() override { TExclusiveFile::UseUnnamedFiles(true); }
};

TEST_P(ExclusiveFileTaken, NameIsExistsAndStaysAsItWas) {
  TempFolder folder;
  const std::string path = folder / "page001.jpg";
  std::get<1>(GetParam()).make(path);
  const std::set<std::string> names = NamesIn(folder.Path());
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
  EXPECT_EQ(NamesIn(folder.Path()), names) << "something was left beside it";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ExclusiveFileTaken,
    testing::
        Combine(
            testing::Bool(),
            testing::
                Values(TakenCase{"RegularFile",
                                 [](const std::string& p) { WriteTextFile(p, "old"); }},
                       TakenCase{"EmptyFile", [](const std::string& p) { WriteTextFile(p, ""); }},
                       TakenCase{
                           "Folder",
                           [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
                       TakenCase{
                           "NamedPipe",
                           [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
                       TakenCase{
                           "DanglingLink",
                           [](const std::string& p) {
                             ASSERT_EQ(
                                 symlink((fs::path(p).parent_path() / "target").c_str(), p.c_str()),
                                 0);
                           }},
                       TakenCase{"Socket",
                                 [](const std::string& p) { ASSERT_TRUE(MakeSocketFile(p)); }})),
    [](const testing::TestParamInfo<std::tuple<bool, TakenCase>>& c) {
      return std::string(std::get<0>(c.param) ? "Unnamed" : "HiddenName") +
             std::get<1>(c.param).name;
    });

TEST_P(ExclusiveFileWay, AFailureKeepsTheSystemsReason) {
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

// Out of descriptors for the hold: the run gets the system's reason, and no
// file is left under the name (nor beside it).
TEST_P(ExclusiveFileWay, WithoutADescriptorForTheHoldNothingIsLeft) {
  TempFolder folder;
  const std::string path = folder / "page001.jpg";
  const auto child = [&] {
    // The lowest free descriptors are used up but one, for the file itself.
    std::vector<int> used;
    for (;;) {
      const int fd = open("/dev/null", O_RDONLY);
      if (fd < 0) break;
      used.push_back(fd);
    }
    close(used.back());
    TExclusiveFile file;
    if (file.Create(path) != TExclusiveFile::TResult::Failed) _exit(2);
    if (file.ErrorCode() != EMFILE) _exit(3);
    _exit(0);
  };
  const auto limited = [&] {
    const rlimit limit{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(4);
    child();
  };
  EXPECT_EXIT(limited(), testing::ExitedWithCode(0), "");
  EXPECT_TRUE(NamesIn(folder.Path()).empty());
}

// The hold is read-only: once the writer closed its descriptor, a reader
// that waits while anybody writes the file (a read lease, as the share
// server takes one) sees it as finished, though the run still holds it.
TEST_P(ExclusiveFileWay, AFinishedFileIsNoLongerOpenForWriting) {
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
  EXPECT_EQ(RemoveUnheldFile(path).Kind, TKind::Held);
}

// Another run's clean-up removing every unheld file under the name, as fast
// as it can, while files are made there: a file appears under its name held
// already, so the clean-up never gets one, and a file reported as made is
// always the one under its name.
TEST_P(ExclusiveFileWay, AFileBeingMadeIsNeverUnheldUnderItsName) {
  TempFolder folder;
  const std::string path = folder / "page001.jpg";
  std::atomic<bool> stop{false};
  std::atomic<int> removed{0};
  std::atomic<int> held{0};
  std::thread cleaner([&] {
    while (!stop) {
      const TKind kind = RemoveUnheldFile(path).Kind;
      removed += kind == TKind::Removed ? 1 : 0;
      held += kind == TKind::Held ? 1 : 0;
    }
  });
  int made = 0;
  for (int round = 0; round < 3000; ++round) {
    TExclusiveFile file;
    ASSERT_EQ(file.Create(path), TExclusiveFile::TResult::Made) << "round " << round;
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
  EXPECT_EQ(made, 3000);
  EXPECT_EQ(removed.load(), 0);
  std::printf("the cleaner found the file held %d times\n", held.load());
}

// A file prepared and written gets its name only when published: until then
// nothing under the name (or beside it, for an unnamed file) shows a part of
// it. A taken name leaves it prepared for the next one, and one never named
// goes with its hold.
TEST_P(ExclusiveFileWay, APreparedFileHasItsNameOnlyOnceWrittenAndPublished) {
  TempFolder folder;
  const std::string first = folder / "page001.jpg";
  const std::string second = folder / "page002.jpg";
  WriteTextFile(first, "other");
  const std::set<std::string> before = NamesIn(folder.Path());
  {
    TExclusiveFile file;
    ASSERT_TRUE(file.Prepare(first));
    EXPECT_TRUE(file.Held());
    EXPECT_FALSE(file.Named());
    const int fd = file.TakeWriteFd();
    WriteAll(fd, "page");
    close(fd);
    if (GetParam()) {
      EXPECT_EQ(NamesIn(folder.Path()), before) << "an unnamed file showed";
    }
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(file.Remove()) << "a file without its name has none to remove";
  }
  EXPECT_EQ(NamesIn(folder.Path()), before) << "a file never named stayed";

  TExclusiveFile file;
  ASSERT_TRUE(file.Prepare(first));
  const int fd = file.TakeWriteFd();
  WriteAll(fd, "page");
  close(fd);
  EXPECT_EQ(file.Publish(first), TExclusiveFile::TResult::Exists);
  EXPECT_EQ(ReadTextFile(first), "other");
  EXPECT_FALSE(file.Named());
  ASSERT_EQ(file.Publish(second), TExclusiveFile::TResult::Made);
  EXPECT_TRUE(file.Named());
  EXPECT_EQ(file.Path(), second);
  EXPECT_EQ(ReadTextFile(second), "page");
  EXPECT_TRUE(HeldByAnyone(second));
  EXPECT_EQ(NamesIn(folder.Path()), (std::set<std::string>{"page001.jpg", "page002.jpg"}));
  EXPECT_EQ(file.Publish(first), TExclusiveFile::TResult::Failed) << "named twice";
}

INSTANTIATE_TEST_SUITE_P(Ways, ExclusiveFileWay, testing::Bool(), WayName);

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

// A held file takes a new name with its hold, never in the place of
// anything, and only while its name still names it.
TEST(ExclusiveFile, MovesToAFreeNameHeld) {
  TempFolder folder;
  const std::string path = folder / "page001.jpg";
  fs::create_directory(folder / "kept");
  TExclusiveFile file;
  ASSERT_EQ(file.Create(path), TExclusiveFile::TResult::Made);
  const int fd = file.TakeWriteFd();
  WriteAll(fd, "page");
  close(fd);

  WriteTextFile(folder / "kept/taken.jpg", "someone else's");
  EXPECT_FALSE(file.MoveTo(folder / "kept/taken.jpg"));
  EXPECT_EQ(file.ErrorCode(), EEXIST);
  EXPECT_EQ(ReadTextFile(folder / "kept/taken.jpg"), "someone else's");
  EXPECT_EQ(ReadTextFile(path), "page");

  ASSERT_TRUE(file.MoveTo(folder / "kept/page001.jpg"));
  EXPECT_EQ(file.Path(), folder / "kept/page001.jpg");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(ReadTextFile(folder / "kept/page001.jpg"), "page");
  EXPECT_TRUE(HeldByAnyone(folder / "kept/page001.jpg"));

  ASSERT_EQ(rename((folder / "kept/page001.jpg").c_str(), path.c_str()), 0);
  EXPECT_FALSE(file.MoveTo(folder / "kept/again.jpg"));
  EXPECT_EQ(file.ErrorCode(), ENOENT);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(folder / "kept/again.jpg"));
}

// What LookAtName and RemoveUnheldFile find under a name, and what stays:
// the look changes nothing, the removal takes only a regular file that
// nobody holds.
struct RemovalCase {
  std::string name;
  std::function<void(const std::string& path)> make;
  TKind kind;  // of the removal
  uint32_t fileType;
  bool stays;
};

class UnheldRemoval : public testing::TestWithParam<RemovalCase> {};

TEST_P(UnheldRemoval, RemovesOnlyARegularFileNobodyHolds) {
  const RemovalCase& c = GetParam();
  TempFolder folder;
  const std::string path = folder / "page001.jpg";
  c.make(path);
  struct stat info;
  const TFoundFile seen = LookAtName(path);
  EXPECT_EQ(seen.Kind, c.kind == TKind::Removed ? TKind::Unheld : c.kind);
  EXPECT_EQ(seen.FileType, c.fileType);
  EXPECT_EQ(lstat(path.c_str(), &info) == 0, c.kind != TKind::Nothing);
  if (seen.Kind == TKind::Unheld) {
    EXPECT_EQ(seen.Identity.Inode, InodeAt(path));
  }
  const TFoundFile result = RemoveUnheldFile(path);
  EXPECT_EQ(result.Kind, c.kind);
  EXPECT_EQ(result.FileType, c.fileType);
  EXPECT_EQ(result.Removed(), c.kind == TKind::Removed);
  EXPECT_EQ(lstat(path.c_str(), &info) == 0, c.stays);
  EXPECT_FALSE(fs::exists(folder / "target"));
}

// The file seen before is removed only as it was then: not once it has
// changed, nor a new file under its name.
TEST(ExclusiveFile, AnUnheldFileIsRemovedOnlyAsItWasSeen) {
  TempFolder folder;
  const std::string path = folder / "page004.jpg";
  WriteTextFile(path, "old");
  TFoundFile seen = LookAtName(path);
  ASSERT_EQ(seen.Kind, TKind::Unheld);
  WriteTextFile(path, "old and more");  // the same file, written since
  EXPECT_EQ(RemoveUnheldFile(path, &seen.Identity).Kind, TKind::Unheld);
  seen = LookAtName(path);
  ASSERT_EQ(unlink(path.c_str()), 0);
  WriteTextFile(path, "new");  // another file under the name, maybe the inode too
  WriteTextFile(path, "new");
  EXPECT_EQ(RemoveUnheldFile(path, &seen.Identity).Kind, TKind::Unheld);
  EXPECT_EQ(ReadTextFile(path), "new");
  seen = LookAtName(path);
  EXPECT_EQ(seen.Identity.Size, 3);
  EXPECT_TRUE(RemoveUnheldFile(path, &seen.Identity).Removed());
  EXPECT_EQ(RemoveUnheldFile(path, &seen.Identity).Kind, TKind::Nothing);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnheldRemoval,
    testing::Values(
        RemovalCase{"Missing", [](const std::string&) {}, TKind::Nothing, 0, false},
        RemovalCase{"RegularFile", [](const std::string& p) { WriteTextFile(p, "old"); },
                    TKind::Removed, 0, false},
        RemovalCase{"EmptyFile", [](const std::string& p) { WriteTextFile(p, ""); }, TKind::Removed,
                    0, false},
        RemovalCase{"HeldFile",
                    [](const std::string& p) {
                      static TExclusiveFile other;
                      ASSERT_EQ(other.Create(p), TExclusiveFile::TResult::Made);
                      close(other.TakeWriteFd());
                    },
                    TKind::Held, 0, true},
        RemovalCase{"Folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
                    TKind::NotRegular, S_IFDIR, true},
        RemovalCase{"NamedPipe",
                    [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
                    TKind::NotRegular, S_IFIFO, true},
        RemovalCase{"LinkToAFile",
                    [](const std::string& p) {
                      WriteTextFile(p + ".file", "x");
                      ASSERT_EQ(symlink((p + ".file").c_str(), p.c_str()), 0);
                    },
                    TKind::NotRegular, S_IFLNK, true},
        RemovalCase{"DanglingLink",
                    [](const std::string& p) {
                      ASSERT_EQ(symlink((fs::path(p).parent_path() / "target").c_str(), p.c_str()),
                                0);
                    },
                    TKind::NotRegular, S_IFLNK, true}),
    CaseName<RemovalCase>);

// Another run looking at a stale file (a shared flock for a moment) does not
// make it seen as held: the removal waits the look out. A run's hold is
// seen as held.
TEST(ExclusiveFile, ARemovalWaitsOutAnotherRunsLook) {
  TempFolder folder;
  const std::string path = folder / "page001.jpg";
  WriteTextFile(path, "stale");
  const int looker = open(path.c_str(), O_RDONLY);
  ASSERT_EQ(flock(looker, LOCK_SH), 0);
  EXPECT_EQ(LookAtName(path).Kind, TKind::Unheld);
  std::thread lookEnds([looker] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    close(looker);
  });
  EXPECT_EQ(RemoveUnheldFile(path).Kind, TKind::Removed);
  lookEnds.join();
  EXPECT_FALSE(fs::exists(path));

  TExclusiveFile file;
  ASSERT_EQ(file.Create(path), TExclusiveFile::TResult::Made);
  EXPECT_EQ(LookAtName(path).Kind, TKind::Held);
  EXPECT_EQ(RemoveUnheldFile(path).Kind, TKind::Held);
  EXPECT_TRUE(fs::exists(path));
}

// In a shared folder (sticky, writable by all) another user's file cannot be
// removed: the system's reason is told, and the file stays.
TEST(ExclusiveFile, AnotherUsersFileInAStickyFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "making another user's file takes root";
  TempFolder folder;
  const std::string shared = folder / "shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
  const std::string path = shared + "/scan.jpg";
  WriteTextFile(path, "another user's");
  const auto asNobody = [&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const TFoundFile result = RemoveUnheldFile(path);
    _exit(result.Kind == TKind::Refused && result.Error == EPERM ? 0 : 3);
  };
  EXPECT_EXIT(asNobody(), testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadTextFile(path), "another user's");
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
