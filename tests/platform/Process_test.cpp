/*
 * Starts real programs through ShellOpenHidden and checks what they do to files in a temporary
 * folder. The call returns before the started program has done its work, so each check waits for
 * the file the program makes.
 */
#include "platform/Process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "platform/Files.h"

namespace {

using namespace std::chrono_literals;

// Polls every 20 ms for up to 10 s; false means the file never appeared.
bool WaitForFile(const std::string& path) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms))
    if (FileExists(path)) return true;
  return false;
}

TEST(ShellOpenHidden, StartsProgramInWorkingFolder) {
  TempFolder folder;
  ASSERT_TRUE(ShellOpenHidden("/usr/bin/touch", {"made"}, folder.Path()));
  EXPECT_TRUE(WaitForFile(folder / "made"));
}

TEST(ShellOpenHidden, ArgumentsReachTheProgramUninterpreted) {
  TempFolder folder;
  const std::string name = "a b; touch injected $(id)";
  ASSERT_TRUE(ShellOpenHidden("/usr/bin/touch", {name}, folder.Path()));
  ASSERT_TRUE(WaitForFile(folder / name));
  // Grace time, in case a shell had run the second command after touch made the first file.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(FileExists(folder / "injected"));
}

TEST(ShellOpenHidden, StartFailuresAreReported) {
  TempFolder folder;
  WriteTextFile(folder / "plain", "not a program");
  // No execute bit, so starting it must fail even though it exists.
  chmod((folder / "plain").c_str(), 0644);
  EXPECT_FALSE(ShellOpenHidden(folder / "missing", {}, folder.Path()));
  EXPECT_FALSE(ShellOpenHidden(folder / "plain", {}, folder.Path()));
  EXPECT_FALSE(ShellOpenHidden("/usr/bin/touch", {"x"}, folder / "no-such-folder"));
  EXPECT_FALSE(ShellOpenHidden("", {}, folder.Path()));
  EXPECT_FALSE(ShellOpenHidden("touch", {"x"}, folder.Path())) << "no search of PATH";
}

}  // namespace
