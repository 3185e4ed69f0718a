/*
 * Tests TFileLock, which locks a document through a hidden lock file named "." + name + ".lock"
 * beside the document's final link target. Acquire takes a timeout, a zero timeout being a single
 * try, and afterwards TimedOut, Held and ErrorText tell why it failed. LockFileOf gives the lock
 * file's path, or an empty string when the links loop. Anything but a regular file in the lock
 * file's place is refused at once.
 */
#include "platform/FileLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST(FileLock, ASecondWriterWaitsBoundedAndGetsTheLockOnceItIsFree) {
  TempFolder folder;
  const std::string document = folder / "doc.pdf";
  TFileLock first;
  ASSERT_TRUE(first.Acquire(document, milliseconds(0)));
  TFileLock second;
  const auto start = std::chrono::steady_clock::now();
  // The busy lock is retried until the 300 ms run out, so the failure comes no sooner than that.
  EXPECT_FALSE(second.Acquire(document, milliseconds(300)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
  EXPECT_TRUE(second.TimedOut());
  EXPECT_FALSE(second.Held());
  first.Release();
  // Once the first holder releases, a single try succeeds.
  EXPECT_TRUE(second.Acquire(document, milliseconds(0)));
  // The lock file stays: removing it would let two writers lock two files.
  second.Release();
  EXPECT_TRUE(fs::exists(folder / ".doc.pdf.lock"));
  // Locking never creates the document itself.
  EXPECT_FALSE(fs::exists(document));
}

TEST(FileLock, TheLockFileLiesBesideTheFinalTargetOfLinks) {
  TempFolder folder;
  fs::create_directories(folder / "real");
  fs::create_symlink("real/doc.pdf", folder / "middle.pdf");  // dangling, relative
  fs::create_symlink(folder / "middle.pdf", folder / "link.pdf");
  // link.pdf leads to middle.pdf, whose relative target real/doc.pdf is resolved against
  // middle.pdf's folder, so the lock file lies in real even though that file is missing.
  EXPECT_EQ(TFileLock::LockFileOf(folder / "link.pdf"), folder / "real/.doc.pdf.lock");
  EXPECT_EQ(TFileLock::LockFileOf(folder / "plain.pdf"), folder / ".plain.pdf.lock");
  TFileLock throughLink;
  ASSERT_TRUE(throughLink.Acquire(folder / "link.pdf", milliseconds(0)));
  TFileLock direct;
  // The direct path maps to the same lock file, so the lock taken through the link blocks it.
  EXPECT_FALSE(direct.Acquire(folder / "real/doc.pdf", milliseconds(0)));
}

TEST(FileLock, ALoopOfLinksOrALinkInPlaceOfTheLockFileIsRefused) {
  TempFolder folder;
  fs::create_symlink("b.pdf", folder / "a.pdf");
  fs::create_symlink("a.pdf", folder / "b.pdf");
  TFileLock loop;
  EXPECT_EQ(TFileLock::LockFileOf(folder / "a.pdf"), "");
  EXPECT_FALSE(loop.Acquire(folder / "a.pdf", milliseconds(0)));
  // A refused name is not a timeout, so callers can tell a bad path from a busy lock.
  EXPECT_FALSE(loop.TimedOut());
  fs::create_symlink(folder / "elsewhere", folder / ".doc.pdf.lock");
  TFileLock planted;
  EXPECT_FALSE(planted.Acquire(folder / "doc.pdf", milliseconds(0)));
  // The planted link is neither followed nor used to create its target.
  EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

// Only a regular file serves as a lock file. Anything else in its place is
// refused at once, also a named pipe (whose opening would wait for a writer
// for ever) and a device, and stays as it was.
struct LockFileCase {
  std::string name;
  std::function<bool(const std::string& path)> make;
};

class LockFileKinds : public testing::TestWithParam<LockFileCase> {};

TEST_P(LockFileKinds, AnythingButARegularFileIsRefusedAtOnce) {
  TempFolder folder;
  const std::string lockFile = folder / ".doc.pdf.lock";
  // Making some kinds (a device, say) can need privileges, so a failed make skips the case.
  if (!GetParam().make(lockFile)) GTEST_SKIP() << "cannot make it here";
  struct stat before;
  ASSERT_EQ(lstat(lockFile.c_str(), &before), 0);
  TFileLock lock;
  // A whole minute of timeout: if a refusal waited instead of failing at once, the test would hang
  // visibly.
  EXPECT_FALSE(lock.Acquire(folder / "doc.pdf", milliseconds(60000)));
  EXPECT_FALSE(lock.TimedOut());
  // The error text names the lock file's full path.
  EXPECT_EQ(lock.ErrorText(), "its lock file " + lockFile + " is not a regular file");
  struct stat after;
  ASSERT_EQ(lstat(lockFile.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_FALSE(fs::exists(folder / "target"));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LockFileKinds,
    testing::Values(LockFileCase{"NamedPipe",
                                 [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }},
                    LockFileCase{"Folder",
                                 [](const std::string& p) { return mkdir(p.c_str(), 0755) == 0; }},
                    LockFileCase{"Device",
                                 [](const std::string& p) {
                                   return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
                                 }},
                    LockFileCase{"Socket", MakeSocketFile},
                    LockFileCase{"LinkToAFile",
                                 [](const std::string& p) {
                                   const std::string target =
                                       fs::path(p).parent_path() / "elsewhere";
                                   WriteTextFile(target, "");
                                   return symlink(target.c_str(), p.c_str()) == 0;
                                 }},
                    LockFileCase{"DanglingLink",
                                 [](const std::string& p) {
                                   return symlink((fs::path(p).parent_path() / "target").c_str(),
                                                  p.c_str()) == 0;
                                 }}),
    [](const testing::TestParamInfo<LockFileCase>& c) { return c.param.name; });

}  // namespace
