// The share server under rough clients: many short connections, many at once,
// a flood of garbage, a client that goes away in the middle of a page. After
// each, the server still serves, the scanner lock is free and its memory has
// not grown with what the clients sent.
#include <memory>

#include "platform/Net.h"
#include "tests/share/lorrin_harness.h"

namespace {

using namespace lorrin_test;

class Robustness : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    // Output that nobody takes is given up on after three seconds.
    WriteLorrinIni(folder_, port_, "SendTimeout=3\n");
    // A scan's tool that writes the one page lying in "page.bin" as its page.
    WriteStandInTool(folder_, "cp page.bin \"$out\"");
    server_ = std::make_unique<LorrinProcess>(
        folder_, std::map<std::string, std::string>{
                     {"MERVANE_DSM_CONFIG", WriteDsmConfig(folder_, {"Only Scanner"})}});
    ASSERT_TRUE(server_->StartListening(port_));
    greeting_ = "K4|" + ComputerName() + "|Only Scanner|;";
    baselineKiB_ = server_->ResidentKiB();
  }

  // A new client gets the greeting alone: nobody holds the scanner (once the
  // server has seen the clients before go), and the new client now does.
  void ExpectServesWithTheLockFree() {
    ASSERT_TRUE(server_->Running());
    std::string got;
    auto client = ConnectToTheFreeScanner(port_, greeting_, got);
    ASSERT_TRUE(client->Connected());
    EXPECT_EQ(got, greeting_);
    client->Send("LOCK ON");
    EXPECT_TRUE(client->ReadUntilContains(";"));
    EXPECT_EQ(client->Take(), "<LOCK ON>;");
  }
  // Asks for a scan and returns once the server has started it.
  static void StartScan(Client& owner) {
    ASSERT_TRUE(owner.ReadUntilContains("|;"));
    owner.Take();
    owner.Send("SCAN 200 adf");
    ASSERT_TRUE(owner.ReadUntilContains("<SCANNING>;"));
    owner.Take();
  }
  void ExpectMemoryBounded(long allowanceKiB) {
    const long now = server_->ResidentKiB();
    EXPECT_LT(now - baselineKiB_, allowanceKiB) << "from " << baselineKiB_ << " KiB to " << now;
  }

  TempFolder folder_;
  int port_ = 0;
  std::unique_ptr<LorrinProcess> server_;
  std::string greeting_;
  long baselineKiB_ = 0;
};

TEST_F(Robustness, TwoHundredConnectAndDisconnectCycles) {
  for (int i = 0; i < 200; ++i) {
    Client client(port_);
    ASSERT_TRUE(client.Connected()) << "cycle " << i;
    ASSERT_TRUE(client.ReadUntilContains("|;")) << "cycle " << i;
    EXPECT_EQ(client.Received().rfind(greeting_, 0), 0u) << "cycle " << i;
    if (i % 2 == 0) {
      client.Reset();
    } else {
      client.Close();
    }
  }
  ExpectServesWithTheLockFree();
  ExpectMemoryBounded(16 * 1024);
}

TEST_F(Robustness, TwentyClientsAtOnce) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 20; ++i) clients.push_back(std::make_unique<Client>(port_));
  int owners = 0;
  for (auto& client : clients) {
    ASSERT_TRUE(client->Connected());
    ASSERT_TRUE(client->ReadUntilContains("|;"));
    const std::string got = client->ReadFor(300ms);
    EXPECT_EQ(got.rfind(greeting_, 0), 0u) << got;
    owners += got == greeting_;
  }
  EXPECT_EQ(owners, 1) << "exactly one client holds the scanner";
  for (auto& client : clients) client->Send("LOCK ON");
  int granted = 0;
  for (auto& client : clients) {
    ASSERT_TRUE(client->ReadUntilContains(">;"));
    granted += client->Take().find("<LOCK ON>;") != std::string::npos;
  }
  EXPECT_EQ(granted, 1);
  clients.clear();
  ExpectServesWithTheLockFree();
}

TEST_F(Robustness, AMegabyteOfGarbageInOneWrite) {
  std::string garbage(1 << 20, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) >> 3);
  {
    Client flood(port_);
    ASSERT_TRUE(flood.ReadUntilContains("|;"));
    for (int round = 0; round < 8; ++round) flood.Send(garbage);
    // Then a command of its own, which still works. While the server still
    // reads the flood, the command is read as part of it: it goes again.
    EXPECT_TRUE(flood.WaitUntilRead());
    flood.Take();
    bool granted = false;
    for (int attempt = 0; attempt < 5 && !granted; ++attempt) {
      flood.Send("LOCK ON");
      granted = flood.ReadUntilContains("<LOCK ON>;", 5000ms);
    }
    EXPECT_TRUE(granted) << flood.Received().size();
  }
  ExpectServesWithTheLockFree();
  ExpectMemoryBounded(12 * 1024);
}

TEST_F(Robustness, EndlessShortLinesKeepTheTraceBounded) {
  // Reads short enough to be taken as commands, each traced, from clients
  // that come and go: 24 MB in all, four times what the trace may keep.
  const std::string line(3000, 'x');
  for (int round = 0; round < 8; ++round) {
    Client client(port_);
    ASSERT_TRUE(client.ReadUntilContains("|;"));
    for (int i = 0; i < 1000; ++i) {
      client.Send(line + "\n");
      std::this_thread::sleep_for(1ms);
    }
  }
  ExpectServesWithTheLockFree();
  ExpectMemoryBounded(14 * 1024);
}

TEST_F(Robustness, AClientThatDropsInTheMiddleOfAPage) {
  // A page large enough that its text cannot be sent in one go.
  std::string page(6 << 20, '\0');
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>(i * 131 + (i >> 9));
  WriteFile(folder_ / "page.bin", page);
  {
    Client owner(port_);
    StartScan(owner);
    owner.Send("GO 1");
    ASSERT_TRUE(owner.ReadUntilContains("<FILE> "));
    owner.ReadUntil([](const std::string& got) { return got.size() > 100000; });
    owner.Reset();
  }
  ExpectServesWithTheLockFree();
  // The scan of the client that left goes with what is left of it.
  EXPECT_TRUE(Eventually([&] { return ScanFolders(folder_).empty(); }));
  ExpectMemoryBounded(64 * 1024);
}

TEST_F(Robustness, OutputNobodyTakesIsDroppedAfterTheTimeout) {
  std::string page(8 << 20, '\0');
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>(i * 131 + (i >> 9));
  WriteFile(folder_ / "page.bin", page);
  Client idle(port_, 4096);
  StartScan(idle);
  idle.Send("GO 1");
  // It never reads again; once the server has dropped it, the scanner is free.
  EXPECT_TRUE(Eventually(
      [&] {
        Client probe(port_);
        probe.ReadUntil([&](const std::string& got) { return got.size() >= greeting_.size(); });
        return probe.ReadFor(300ms) == greeting_;
      },
      30000ms));
  ExpectServesWithTheLockFree();
  ExpectMemoryBounded(32 * 1024);
}

}  // namespace
