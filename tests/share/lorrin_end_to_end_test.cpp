// A whole remote scan: the built lorrin and the built kavu side by side in one
// program folder, a virtual scanner, and a client that asks for a scan and then
// for every page, as a remote user's program would.
#include <memory>

#include "platform/Net.h"
#include "tests/share/lorrin_harness.h"

namespace {

using namespace lorrin_test;

struct RemoteScanCase {
  std::string name;
  std::string feederWord;
  std::string scannerSettings;  // added to the virtual scanner's settings
  int pages;
};

class RemoteScan : public ::testing::TestWithParam<RemoteScanCase> {};

TEST_P(RemoteScan, EveryPageArrivesAsTheFileTheToolWrote) {
  const RemoteScanCase& c = GetParam();
  TempFolder folder;
  const int port = FreePort();
  WriteLorrinIni(folder, port);
  CopyFromBin("kavu", folder);
  LorrinProcess server(folder,
                       {{"MERVANE_DSM_CONFIG",
                         WriteDsmConfig(folder, {"Remote Scanner"},
                                        "FlatbedPages=1\nFeederPages=3\n" + c.scannerSettings)}});
  ASSERT_TRUE(server.StartListening(port));

  Client owner(port);
  ASSERT_TRUE(owner.ReadUntilContains("|;"));
  EXPECT_EQ(owner.Take(), "K4|" + ComputerName() + "|Remote Scanner|;");
  owner.Send("SCAN 200 " + c.feederWord);
  ASSERT_TRUE(owner.ReadUntilContains(";"));
  EXPECT_EQ(owner.Take(), "<SCANNING>;");
  const std::vector<std::string> scans = ScanFolders(folder);
  ASSERT_EQ(scans.size(), 1u) << "the scan's own folder";
  const std::string scan = scans[0];

  for (int k = 1; k <= c.pages; ++k) {
    owner.Send("GO " + std::to_string(k));
    const Page page = ReadPage(owner, 90s);
    ASSERT_TRUE(page.complete) << "page " << k << ": " << owner.Received().substr(0, 40)
                               << "; the tool's completion file: " << ReadFile(scan + "page.dat");
    const std::string jpeg = Decode(page.text);
    EXPECT_EQ(jpeg, ReadFile(scan + "pagesend.jpg")) << "page " << k;
    const std::string size = JpegSize(jpeg);
    EXPECT_FALSE(size.empty()) << "page " << k << " is no JPEG that libjpeg reads";
    // A letter-wide page of the virtual scanner at 200 dpi.
    EXPECT_EQ(size.substr(0, 3), "170") << size;
  }
  // The tool's own report of the run lies in the scan's folder until the
  // scan ends.
  const std::string tool = fs::canonical(folder / "kavu").string();
  ASSERT_TRUE(Eventually([&] { return ProcessesOf(tool).empty(); }, 120s));
  const std::string done = ReadFile(scan + "page.dat");
  EXPECT_EQ(IniValue(done, "Scan", "Pages"), std::to_string(c.pages)) << done;
  owner.Send("GO " + std::to_string(c.pages + 1));
  EXPECT_TRUE(owner.WaitClosed(30s)) << "the server closes after the last page";
  EXPECT_EQ(owner.Received(), "");
  EXPECT_FALSE(fs::exists(scan)) << "the scan's folder goes with the scan";
  EXPECT_FALSE(fs::exists(folder / "vx_done.dat"));
  EXPECT_EQ(IniValue(ReadFile(folder / "kavu.ini"), "Scan", "Resolution"), "200");
}

INSTANTIATE_TEST_SUITE_P(Feeder, RemoteScan,
                         ::testing::Values(RemoteScanCase{"FromTheFeeder", "adf", "", 3},
                                           RemoteScanCase{"FromTheFlatbed", "flatbed", "", 1},
                                           // A failed scan ends like a finished one.
                                           RemoteScanCase{"ScannerFails", "adf", "FailOpen=1\n", 0},
                                           RemoteScanCase{"FailsAtPageTwo", "adf", "FailAtPage=2\n",
                                                          1}),
                         [](const auto& p) { return p.param.name; });

}  // namespace
