/*
 * Tests writing, reading and deleting autostart desktop entries, with XDG_CONFIG_HOME pointed at a
 * fresh temporary folder for each test so entries land in its autostart subfolder. The tests check
 * the exact file text, that awkward program paths come back unchanged, and that names and paths
 * can neither add lines nor leave the folder.
 */
#include "platform/Autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "TestSupport.h"

namespace {

class AutostartTest : public testing::Test {
 protected:
  TempFolder config_;
  // Declared after config_, so the folder exists before the variable names it, and the variable is
  // restored before the folder is removed.
  ScopedVariable configHome_{"XDG_CONFIG_HOME", config_.Path().c_str()};
};

TEST_F(AutostartTest, EntryRunsTheProgram) {
  ASSERT_TRUE(WriteAutostart("Quillory sellaby", "/opt/mervane/lorrin"));
  // Spaces in the name become underscores in the file name, and Exec holds the path in double
  // quotes.
  EXPECT_EQ(ReadTextFile(config_ / "autostart/Quillory_sellaby.desktop"),
            "[Desktop Entry]\nType=Application\nName=Quillory sellaby\n"
            "Exec=\"/opt/mervane/lorrin\"\nX-GNOME-Autostart-enabled=true\n");
  std::string path;
  ASSERT_TRUE(ReadAutostart("Quillory sellaby", path));
  EXPECT_EQ(path, "/opt/mervane/lorrin");
}

class AutostartPathTest : public AutostartTest, public testing::WithParamInterface<std::string> {};

TEST_P(AutostartPathTest, OddPathsRoundTrip) {
  ASSERT_TRUE(WriteAutostart("Quillory sellaby", GetParam()));
  std::string path;
  ASSERT_TRUE(ReadAutostart("Quillory sellaby", path));
  EXPECT_EQ(path, GetParam());
}

// Each path holds characters that the Desktop Entry Exec key or a shell treats specially: spaces,
// quotes, backslashes, $ and backticks, % field codes and shell operators.
INSTANTIATE_TEST_SUITE_P(Table, AutostartPathTest,
                         testing::Values("/opt/my scanner/lorrin", "/opt/\"q\"/lorrin",
                                         "/opt/back\\slash/lorrin", "/opt/$HOME/`id`/lorrin",
                                         "/opt/100%/%f/lorrin", "/opt/;&|<>*?/lorrin"));

TEST_F(AutostartTest, DeleteAndMissing) {
  std::string path;
  EXPECT_FALSE(ReadAutostart("Quillory sellaby", path));
  EXPECT_TRUE(DeleteAutostart("Quillory sellaby")) << "nothing to delete is no failure";
  ASSERT_TRUE(WriteAutostart("Quillory sellaby", "/a"));
  EXPECT_TRUE(DeleteAutostart("Quillory sellaby"));
  EXPECT_FALSE(ReadAutostart("Quillory sellaby", path));
}

TEST_F(AutostartTest, LineBreaksAreRefused) {
  EXPECT_FALSE(WriteAutostart("Quillory sellaby", "/a\nExec=/bin/evil"));
  EXPECT_FALSE(WriteAutostart("name\n[x]", "/a"));
  std::string path;
  // A refused write leaves no entry behind.
  EXPECT_FALSE(ReadAutostart("Quillory sellaby", path));
}

TEST_F(AutostartTest, ValueNameStaysInTheFolder) {
  ASSERT_TRUE(WriteAutostart("../../outside", "/a"));
  // Each of the six dots and slashes in ../../ becomes an underscore.
  EXPECT_TRUE(std::filesystem::exists(config_ / "autostart/______outside.desktop"));
}

}  // namespace
