/*
 * Tests TNamedLock, a named lock that only one holder at a time may take, whether the other holder
 * is another process or another object in the same process. Each test points XDG_RUNTIME_DIR at a
 * temporary folder, where the lock file is created. The lock is released when its holder is
 * destroyed or its process ends.
 */
#include "platform/InstanceLock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "TestSupport.h"

namespace {

// Whether another process can take the lock now: a forked child tries.
bool OtherProcessAcquires(const std::string& name) {
  // The child tries the lock and reports by exit status, so the parent's own lock is never
  // touched.
  pid_t child = fork();
  if (child == 0) {
    TNamedLock lock(name);
    _exit(lock.Acquire() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal counts as not having acquired the lock.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class NamedLockTest : public testing::Test {
 protected:
  TempFolder runtime_;
  // runtime_ is declared first, so the folder exists before the variable names it.
  ScopedVariable runtimeDir_{"XDG_RUNTIME_DIR", runtime_.Path().c_str()};
};

TEST_F(NamedLockTest, SecondProcessIsRefusedUntilTheFirstEnds) {
  {
    TNamedLock lock("Tollup");
    ASSERT_TRUE(lock.Acquire());
    EXPECT_TRUE(lock.Acquire()) << "the holder may ask again";
    EXPECT_FALSE(OtherProcessAcquires("Tollup"));
    EXPECT_TRUE(OtherProcessAcquires("Other"));
  }
  EXPECT_TRUE(OtherProcessAcquires("Tollup"));
}

TEST_F(NamedLockTest, SecondLockInOneProcessIsRefused) {
  TNamedLock first("Tollup"), second("Tollup");
  ASSERT_TRUE(first.Acquire());
  EXPECT_FALSE(second.Acquire());
}

TEST_F(NamedLockTest, KernelReleasesTheLockOfAnEndedProcess) {
  pid_t child = fork();
  if (child == 0) {
    auto* lock = new TNamedLock("Tollup");  // never destroyed: only the exit frees it
    _exit(lock->Acquire() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  TNamedLock lock("Tollup");
  EXPECT_TRUE(lock.Acquire());
}

TEST_F(NamedLockTest, NameCannotLeadOutOfTheFolder) {
  TNamedLock lock("../../escape");
  ASSERT_TRUE(lock.Acquire());
  // Each '.' and '/' in the name becomes '_', so "../../escape" maps to six underscores followed
  // by escape, and the file stays inside the runtime folder.
  EXPECT_TRUE(std::filesystem::exists(runtime_ / "mervane-______escape.lock"));
}

}  // namespace
