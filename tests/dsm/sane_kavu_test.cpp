// The built kavu scanning from SANE's test backend through the source
// manager, as a user runs it: page files and the completion file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>

#include "tests/dsm/sane_fixture.h"
#include "tests/tool/kavu_sandbox.h"

using namespace sane_test;
using kavu_test::KavuSandbox;

namespace {

// Width and height from a BMP file's header.
std::pair<int32_t, int32_t> BmpSize(const std::string& path) {
  const std::string file = kavu_test::ReadWholeFile(path);
  int32_t width = 0, height = 0;
  if (file.size() >= 26 && file.compare(0, 2, "BM") == 0) {
    std::memcpy(&width, file.data() + 18, 4);
    std::memcpy(&height, file.data() + 22, 4);
  }
  return {width, height < 0 ? -height : height};
}

struct KavuCase {
  const char* Name;
  std::vector<std::string> Arguments;
  Settings Config;
  const char* ScanimageArguments;  // the same scan, for its size
};

class SaneKavu : public ::testing::TestWithParam<KavuCase> {};

TEST_P(SaneKavu, WritesOnePageOfTheDevicesSize) {
  const KavuCase& c = GetParam();
  SaneConfig config(c.Config);
  KavuSandbox box;
  std::vector<std::string> arguments = {"Scanner", kTestDevice, "NoADF", "bmp"};
  arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
  ASSERT_EQ(box.Run(arguments), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(box.DonePages(), "1");
  ASSERT_EQ(box.CountPages("page%03d.bmp"), 1);
  const Pnm reference = ScanWithScanimage(c.ScanimageArguments, config.Folder());
  EXPECT_EQ(BmpSize(box.Path("page001.bmp")), std::make_pair(reference.Width, reference.Height));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SaneKavu,
    ::testing::Values(
        KavuCase{"Colour75", {"Resolution", "75"}, {}, "--mode Color --resolution 75"},
        KavuCase{"Colour300", {"Resolution", "300"}, {}, "--mode Color --resolution 300"},
        KavuCase{"Lineart150",
                 {"Resolution", "150", "ScanMono"},
                 {},
                 "--mode Gray --depth 1 --resolution 150"},
        // With the scanner's own dialog nothing is negotiated: the device's
        // grey mode and resolution stand.
        KavuCase{"GreyAsTheDeviceIs",
                 {"ShowUI"},
                 {{"resolution", "120.0"}},
                 "--mode Gray --resolution 120"}),
    [](const auto& test) { return std::string(test.param.Name); });

TEST(SaneKavuFeeder, ScansUntilTheFeederIsEmpty) {
  SaneConfig config;
  KavuSandbox box;
  ASSERT_EQ(box.Run({"Scanner", kTestDevice, "Resolution", "75"}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(box.DonePages(), "10");
  EXPECT_EQ(box.CountPages("page%03d.jpg"), 10);
}

// A read that fails at once makes the source manager cancel while SANE's
// test backend is still starting its reader thread. The backend cancels that
// thread asynchronously, and about once in ten runs it is cancelled inside
// malloc with the allocator's lock held: the thread never finishes exiting
// and sane_cancel waits for it for good. The manager gives a cancel (like a
// start or a read) the stall limit, here ten seconds, and then leaves the
// device and SANE alone; kavu ends with its completion file either way.
struct ReadFailureCase {
  const char* Status;
  const char* Message;
};

class SaneKavuReadFailure : public ::testing::TestWithParam<ReadFailureCase> {};

TEST_P(SaneKavuReadFailure, EndsTheBatchWithoutAPartialPage) {
  SaneConfig config(Settings{{"read-status-code", std::string("\"") + GetParam().Status + "\""}});
  KavuSandbox box;
  box.UseDsmConfig("[SANE]\nStallSeconds=10\n");
  ASSERT_EQ(box.Run({"Scanner", kTestDevice, "NoADF", "Resolution", "75"}, 60), 0);
  EXPECT_EQ(box.DonePages(), "0");
  EXPECT_EQ(box.DoneMessage(), GetParam().Message);
  EXPECT_EQ(box.CountPages("page%03d.jpg"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, SaneKavuReadFailure,
    ::testing::Values(
        ReadFailureCase{"SANE_STATUS_JAMMED",
                        "Transfer of page 1 failed: paper jam (TWAIN condition code 20)"},
        ReadFailureCase{"SANE_STATUS_IO_ERROR",
                        "Transfer of page 1 failed: the scanner is not online (TWAIN condition "
                        "code 23)"},
        ReadFailureCase{"SANE_STATUS_EOF",
                        "Transfer of page 1 failed: the scanner failed (TWAIN condition code 1)"},
        ReadFailureCase{"SANE_STATUS_CANCELLED", "<none>"}),
    [](const auto& test) { return std::string(test.param.Status + 12); });

// A device that stops sending, at its start, in the middle of a read, or for
// good (cancelling does not bring it back): the transfer of page 1 fails as
// the scanner being off line, once the stall limit is over and before a
// second one would be: the cancel and the stalled call's return after it get
// one short grace together, not a stall limit each. The limit is long enough
// that the rest of that second limit is a hang guard for everything else the
// run does: its own start and end take a second or two in a sanitized build on
// a machine whose every core is busy.
struct StallCase {
  const char* Name;
  const char* ProductName;
};

void PrintTo(const StallCase& row, std::ostream* os) { *os << row.Name; }

class SaneKavuStall : public ::testing::TestWithParam<StallCase> {};

TEST_P(SaneKavuStall, FailsThePageAsOfflineAfterTheStallLimit) {
  TestBackends backends;
  SaneConfig config("stall", {});
  KavuSandbox box;
  constexpr int kStallSeconds = 10;
  box.UseDsmConfig("[SANE]\nStallSeconds=" + std::to_string(kStallSeconds) + "\n");
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(box.Run({"Scanner", GetParam().ProductName, "NoADF", "Resolution", "75"}, 60), 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  EXPECT_EQ(box.DoneMessage(),
            "Transfer of page 1 failed: the scanner is not online (TWAIN condition code 23)");
  EXPECT_EQ(box.DonePages(), "0");
  EXPECT_EQ(box.CountPages("page%03d.jpg"), 0);
  // It waited out the stall limit; the run's own bound is the hang guard.
  EXPECT_GE(seconds, kStallSeconds);
}

INSTANTIATE_TEST_SUITE_P(Devices, SaneKavuStall,
                         ::testing::Values(StallCase{"AtStart", "Mervane Stall at start"},
                                           StallCase{"InARead", "Mervane Stall at read"},
                                           StallCase{"ForGood", "Mervane Stall for good"}),
                         [](const auto& test) { return std::string(test.param.Name); });

// A device that stops answering for good in one call of its set-up or
// teardown, after a batch whose read fails or succeeds: the call is given up
// after its bound and kavu still ends with its completion file, the pages
// read before the failure kept, the failure of the batch (if any) told. The
// bounds are the stall limit (opening), the teardown limit (closing, SANE's
// end: the stall limit here, as it is less than ten seconds), the listing
// timeout (starting SANE, listing its devices: the scanner is then not
// listed), and, for a backend that never lets go of the loader's lock, the end
// of kavu's process. The run's time bound is a hang guard above them all.
struct HangCase {
  const char* Name;
  const char* Block;  // the backend's call that never returns
  bool Feeder;
  int JamAtSheet;  // 0: no read fails
  const char* Pages;
  const char* Message;
};

void PrintTo(const HangCase& row, std::ostream* os) { *os << row.Name; }

class SaneKavuHang : public ::testing::TestWithParam<HangCase> {};

TEST_P(SaneKavuHang, EndsWithItsCompletionFileAndThePagesReadBefore) {
  const HangCase& c = GetParam();
  TestBackends backends;
  // The feeder holds three sheets.
  SaneConfig config("stall",
                    {{"block", c.Block}, {"pages", "3"}, {"jam", std::to_string(c.JamAtSheet)}});
  KavuSandbox box;
  box.UseDsmConfig("[SANE]\nStallSeconds=3\n");
  std::vector<std::string> arguments = {"Scanner", "Mervane Feeder", "Resolution", "75"};
  if (!c.Feeder) arguments.emplace_back("NoADF");
  ASSERT_EQ(box.Run(arguments, 120), 0);
  EXPECT_EQ(box.DonePages(), c.Pages);
  EXPECT_EQ(box.DoneMessage(), c.Message);
  EXPECT_EQ(box.CountPages("page%03d.jpg"), std::stoi(c.Pages));
}

constexpr const char* kJamAtPage1 =
    "Transfer of page 1 failed: paper jam (TWAIN condition code 20)";
constexpr const char* kNoSource = "Unable to get TWAIN default source";
constexpr const char* kNoEnable = "Unable to enable twain source.";
constexpr const char* kJamAtPage3 =
    "Transfer of page 3 failed: paper jam (TWAIN condition code 20)";

INSTANTIATE_TEST_SUITE_P(
    Calls, SaneKavuHang,
    ::testing::Values(HangCase{"CloseAfterAJam", "close", true, 3, "2", kJamAtPage3},
                      HangCase{"CloseAfterAGoodPage", "close", false, 0, "1", "<none>"},
                      HangCase{"ExitAfterAJam", "exit", false, 1, "0", kJamAtPage1},
                      HangCase{"ExitAfterAGoodBatch", "exit", true, 0, "3", "<none>"},
                      HangCase{"UnloadAfterAJam", "unload", true, 3, "2", kJamAtPage3},
                      HangCase{"UnloadAfterAGoodPage", "unload", false, 0, "1", "<none>"},
                      HangCase{"Open", "open", false, 0, "0", "Unable to open TWAIN source"},
                      HangCase{"Option", "option", false, 0, "0", kNoEnable},
                      HangCase{"Parameters", "parameters", true, 0, "0", kNoEnable},
                      // Without SANE's devices these settings offer no source.
                      HangCase{"Init", "init", false, 0, "0", kNoSource},
                      HangCase{"GetDevices", "get_devices", false, 0, "0", kNoSource},
                      HangCase{"Load", "load", false, 0, "0", kNoSource}),
    [](const auto& test) { return std::string(test.param.Name); });

}  // namespace
