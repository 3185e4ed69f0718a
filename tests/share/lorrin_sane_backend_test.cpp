// The built lorrin, with the built kavu beside it, sharing a SANE scanner
// whose backend stops answering for good in one call of its set-up or
// teardown (the tests' own backend "stall"): lorrin lists the sources through
// the same backend, and each scan's kavu meets the call that never returns.
// Every scan still ends for its client with the pages read before, and the
// next client is served the same way.
#include <string>

#include "tests/dsm/sane_fixture.h"
#include "tests/share/lorrin_harness.h"

namespace {

using lorrin_test::Client;
using lorrin_test::LorrinProcess;
using lorrin_test::ReadPage;
using namespace std::chrono_literals;

struct BackendCase {
  const char* Name;
  const char* Block;  // the backend's call that never returns
  int JamAtSheet;     // 0: no read fails
  // What the chosen scanner is listed as, and the pages a scan from its
  // feeder gives.
  const char* Scanner;
  int Pages;
};

void PrintTo(const BackendCase& row, std::ostream* os) { *os << row.Name; }

class LorrinSaneBackend : public ::testing::TestWithParam<BackendCase> {};

// One scan from the feeder as a remote user's program asks for it: every
// page, then the end of the scan.
void ScanEveryPage(Client& client, const BackendCase& c, const lorrin_test::TempFolder& folder) {
  ASSERT_TRUE(client.ReadUntilContains("|;"));
  const std::string greeting = client.Take();
  EXPECT_NE(greeting.find("|" + std::string(c.Scanner) + "|;"), std::string::npos) << greeting;
  client.Send("SCAN 75 adf");
  ASSERT_TRUE(client.ReadUntilContains(";"));
  EXPECT_EQ(client.Take(), "<SCANNING>;");
  for (int k = 1; k <= c.Pages; ++k) {
    client.Send("GO " + std::to_string(k));
    const lorrin_test::Page page = ReadPage(client, 120s);
    ASSERT_TRUE(page.complete) << "page " << k << ": " << client.Received().substr(0, 40)
                               << "; the tool's completion file: "
                               << lorrin_test::ReadFile(folder / "vx_done.dat");
    EXPECT_FALSE(lorrin_test::JpegSize(lorrin_test::Decode(page.text)).empty()) << "page " << k;
  }
  client.Send("GO " + std::to_string(c.Pages + 1));
  EXPECT_TRUE(client.WaitClosed(120s)) << "the scan ends once its tool has";
  EXPECT_EQ(client.Received(), "");
}

TEST_P(LorrinSaneBackend, EveryScanEndsAndTheNextClientIsServed) {
  const BackendCase& c = GetParam();
  lorrin_test::TempFolder folder;
  const int port = lorrin_test::FreePort();
  lorrin_test::WriteLorrinIni(folder, port,
                              "[Scanners]\nSelected=" + std::string(c.Scanner) + "\n");
  lorrin_test::CopyFromBin("kavu", folder);
  sane_test::TestBackends backends;
  sane_test::SaneConfig config(
      "stall", {{"block", c.Block}, {"pages", "3"}, {"jam", std::to_string(c.JamAtSheet)}});
  // The virtual scanner too, which is all there is when SANE's listing
  // never comes back.
  const std::string dsmConfig = folder / "dsm.ini";
  lorrin_test::WriteFile(dsmConfig, "[DSM]\nBuiltIn=1\n[SANE]\nStallSeconds=3\n");
  LorrinProcess server(folder, {{"MERVANE_DSM_CONFIG", dsmConfig}});
  // lorrin's own listing may take the listing timeout.
  ASSERT_TRUE(server.StartListening(port, 120s));

  for (const char* client : {"first", "next"}) {
    SCOPED_TRACE(client);
    Client scanner(port);
    ASSERT_TRUE(scanner.Connected());
    ScanEveryPage(scanner, c, folder);
    EXPECT_TRUE(server.Running());
  }
}

constexpr const char* kFeeder = "Mervane Feeder";
constexpr const char* kVirtual = "Mervane Virtual Scanner";

INSTANTIATE_TEST_SUITE_P(
    Calls, LorrinSaneBackend,
    ::testing::Values(BackendCase{"CloseAfterAJam", "close", 3, kFeeder, 2},
                      BackendCase{"ExitAfterAGoodBatch", "exit", 0, kFeeder, 3},
                      BackendCase{"UnloadAfterAGoodBatch", "unload", 0, kFeeder, 3},
                      BackendCase{"Open", "open", 0, kFeeder, 0},
                      BackendCase{"Init", "init", 0, kVirtual, 3},
                      // lorrin's own listing keeps the loader's lock for good.
                      BackendCase{"Load", "load", 0, kVirtual, 3}),
    [](const auto& test) { return std::string(test.param.Name); });

}  // namespace
