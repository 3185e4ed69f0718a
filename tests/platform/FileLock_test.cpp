#include "platform/FileLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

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
  EXPECT_FALSE(second.Acquire(document, milliseconds(300)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
  EXPECT_TRUE(second.TimedOut());
  EXPECT_FALSE(second.Held());
  first.Release();
  EXPECT_TRUE(second.Acquire(document, milliseconds(0)));
  // The lock file stays: removing it would let two writers lock two files.
  second.Release();
  EXPECT_TRUE(fs::exists(folder / ".doc.pdf.lock"));
  EXPECT_FALSE(fs::exists(document));
}

TEST(FileLock, TheLockFileLiesBesideTheFinalTargetOfLinks) {
  TempFolder folder;
  fs::create_directories(folder / "real");
  fs::create_symlink("real/doc.pdf", folder / "middle.pdf");  // dangling, relative
  fs::create_symlink(folder / "middle.pdf", folder / "link.pdf");
  EXPECT_EQ(TFileLock::LockFileOf(folder / "link.pdf"), folder / "real/.doc.pdf.lock");
  EXPECT_EQ(TFileLock::LockFileOf(folder / "plain.pdf"), folder / ".plain.pdf.lock");
  TFileLock throughLink;
  ASSERT_TRUE(throughLink.Acquire(folder / "link.pdf", milliseconds(0)));
  TFileLock direct;
  EXPECT_FALSE(direct.Acquire(folder / "real/doc.pdf", milliseconds(0)));
}

TEST(FileLock, ALoopOfLinksOrALinkInPlaceOfTheLockFileIsRefused) {
  TempFolder folder;
  fs::create_symlink("b.pdf", folder / "a.pdf");
  fs::create_symlink("a.pdf", folder / "b.pdf");
  TFileLock loop;
  EXPECT_EQ(TFileLock::LockFileOf(folder / "a.pdf"), "");
  EXPECT_FALSE(loop.Acquire(folder / "a.pdf", milliseconds(0)));
  EXPECT_FALSE(loop.TimedOut());
  fs::create_symlink(folder / "elsewhere", folder / ".doc.pdf.lock");
  TFileLock planted;
  EXPECT_FALSE(planted.Acquire(folder / "doc.pdf", milliseconds(0)));
  EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

}  // namespace
