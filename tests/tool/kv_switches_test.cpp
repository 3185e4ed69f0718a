// Switch matching and the version text, on command lines set up in the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "tool/kv_main.h"

namespace {

void UseCommandLine(std::vector<std::string> arguments) {
  static std::vector<std::string> storage;
  static std::vector<char*> pointers;
  storage = std::move(arguments);
  storage.insert(storage.begin(), "kavu");
  pointers.clear();
  for (auto& argument : storage) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  SetCommandLine(static_cast<int>(storage.size()), pointers.data());
}

struct SwitchCase {
  std::vector<std::string> arguments;
  std::string name;
  bool present;
  std::string value;
};

void PrintTo(const SwitchCase& r, std::ostream* os) {
  *os << testing::PrintToString(r.arguments) << " " << r.name;
}

class SwitchTest : public testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, MatchesWholeWordsAndTakesTheFollowingArgument) {
  const SwitchCase& c = GetParam();
  UseCommandLine(c.arguments);
  EXPECT_EQ(HasSwitch(c.name), c.present);
  EXPECT_EQ(SwitchValue(c.name), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SwitchTest,
    testing::Values(SwitchCase{{}, "Banner", false, ""},
                    SwitchCase{{"Banner"}, "Banner", true, ""},  // last argument: no value
                    SwitchCase{{"Banner", "x", "Banner"}, "Banner", true, "x"},
                    SwitchCase{{"Banner", "x", "BANNER", "y"}, "banner", true, "y"},
                    SwitchCase{{"RESOLUTION", "300"}, "Resolution", true, "300"},
                    SwitchCase{{"resolution", "abc"}, "Resolution", true, "abc"},
                    // The value is taken as it is, even when it is itself a switch.
                    SwitchCase{{"filename", "Mono"}, "filename", true, "Mono"},
                    SwitchCase{{"filename", "Mono"}, "Mono", true, ""},
                    // Whole words only.
                    SwitchCase{{"MonoEnhance"}, "Mono", false, ""},
                    SwitchCase{{"Mon"}, "Mono", false, ""},
                    SwitchCase{{"Banner", "two words"}, "Banner", true, "two words"},
                    SwitchCase{{"Banner", ""}, "Banner", true, ""},
                    // Only A-Z have another case.
                    SwitchCase{{"\xC9t\xE9"}, "\xE9t\xE9", false, ""},
                    SwitchCase{{"\xE9T\xE9", "v"}, "\xE9t\xE9", true, "v"},
                    SwitchCase{{"pdf", "bmp"}, "bmp", true, ""}));

TEST(SwitchTest, TheProgramPathIsNeverCompared) {
  static char program[] = "Banner";
  static char* argv[] = {program, nullptr};
  SetCommandLine(1, argv);
  EXPECT_FALSE(HasSwitch("Banner"));
  EXPECT_EQ(SwitchValue("Banner"), "");
}

TEST(FileVersionTextTest, ReadsMajorMinorReleaseOfTheExecutable) {
  // Every test executable carries the project's version record.
  EXPECT_EQ(FileVersionText(ProgramPath()), "1.0.0");
}

TEST(FileVersionTextTest, EmptyWithoutARecord) {
  EXPECT_EQ(FileVersionText(__FILE__), "");  // this source file
  EXPECT_EQ(FileVersionText("/nonexistent/kavu"), "");
}

// A file holding a version record; the marker is put together at run time so
// that this test's own executable carries no second record. Named per process:
// the tests run in parallel, each in a process of its own.
std::string FileWithRecord(const std::string& numbers) {
  const std::string path =
      testing::TempDir() + "kavu-version-record-" + std::to_string(getpid()) + ".bin";
  std::ofstream(path, std::ios::binary) << std::string(
                                               "\x7f"
                                               "ELF\0junk",
                                               9)
                                        << "MERVANE-VERSION-"
                                        << "RECORD:" << numbers << "tail";
  return path;
}

TEST(FileVersionTextTest, TakesTheFirstThreeNumbers) {
  EXPECT_EQ(FileVersionText(FileWithRecord("2.7.13.4;")), "2.7.13");
  EXPECT_EQ(FileVersionText(FileWithRecord("65535.0.65535.65535;")), "65535.0.65535");
}

TEST(FileVersionTextTest, ARecordWithoutNumbersReadsAsOneZeroZero) {
  EXPECT_EQ(FileVersionText(FileWithRecord(";")), "1.0.0");
}

}  // namespace
