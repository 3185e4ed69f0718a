// Whose pages are whose: the built lorrin with the built kavu and a virtual
// scanner, and clients that leave in the middle of a scan, ask late, scan
// twice in a row, never read, or ask for many scans at once. A scan's pages go
// to the client that asked for it, in order, and to nobody else.
#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/Net.h"
#include "tests/share/lorrin_harness.h"

namespace {

using namespace lorrin_test;

std::string PageName(int page) {
  char name[32];
  std::snprintf(name, sizeof name, "page%03d.jpg", page);
  return name;
}

// The width of a JPEG page in pixels, 0 when it is none: 216 mm wide pages of
// the virtual scanner are 850 pixels wide at 100 dpi and 1701 at 200 dpi.
int Width(const std::string& jpeg) {
  const std::string size = JpegSize(jpeg);
  return size.empty() ? 0 : std::stoi(size);
}

class ScanOwner : public ::testing::Test {
 protected:
  // Starts lorrin with kavu beside it and one virtual scanner whose feeder
  // holds `feederPages` sheets.
  void Start(int feederPages, const std::string& lorrinSettings = "") {
    port_ = FreePort();
    WriteLorrinIni(folder_, port_, lorrinSettings);
    CopyFromBin("kavu", folder_);
    tool_ = fs::canonical(folder_ / "kavu").string();
    server_ = std::make_unique<LorrinProcess>(
        folder_,
        std::map<std::string, std::string>{
            {"MERVANE_DSM_CONFIG",
             WriteDsmConfig(folder_, {"Owner Scanner"},
                            "FlatbedPages=1\nFeederPages=" + std::to_string(feederPages) + "\n")}});
    ASSERT_TRUE(server_->StartListening(port_));
    greeting_ = "K4|" + ComputerName() + "|Owner Scanner|;";
    host_ = ReverseLookup("127.0.0.1");
  }

  void TearDown() override {
    // No tool may outlive the test's folder.
    EXPECT_TRUE(ToolDone(180s));
  }

  // A new client past its greeting, which holds the scanner (a connection
  // that has just ended may still hold it: see ConnectToTheFreeScanner).
  std::unique_ptr<Client> Connect(int receiveBuffer = 0) {
    std::string got;
    auto client = ConnectToTheFreeScanner(port_, greeting_, got, receiveBuffer);
    EXPECT_EQ(got, greeting_) << "the new client holds the scanner";
    return client;
  }

  // Sends SCAN and returns the reply.
  static std::string Scan(Client& client, const std::string& words) {
    client.Send("SCAN " + words);
    client.ReadUntilContains(";");
    return client.Take();
  }

  bool ToolDone(std::chrono::milliseconds timeout = 120s) const {
    return tool_.empty() || Eventually([&] { return ProcessesOf(tool_).empty(); }, timeout);
  }
  bool ScanDone(std::chrono::milliseconds timeout = 120s) const {
    return Eventually([&] { return fs::exists(folder_ / "vx_done.dat") && ToolDone(0ms); },
                      timeout);
  }
  // What the folder tells of the scan, for a failure's message.
  std::string Situation() const {
    std::string text =
        fs::exists(folder_ / "vx_done.dat") ? "completion file, " : "no completion file, ";
    text += std::to_string(ProcessesOf(tool_).size()) + " tool process(es), page files:";
    for (const std::string& name : PageFilesOnDisk()) text += " " + name;
    return text;
  }
  std::vector<std::string> PageFilesOnDisk() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.Dir())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("page", 0) == 0 && name != "pagesend.jpg" && name != "pagesend.dat") {
        names.push_back(name);
      }
    }
    return names;
  }
  // Asks for page k and returns its bytes ("" when it did not come whole).
  static std::string Fetch(Client& client, int k) {
    client.Send("GO " + std::to_string(k));
    const Page page = ReadPage(client, 90s);
    EXPECT_TRUE(page.complete) << "page " << k << ": " << client.Received().substr(0, 60);
    return page.complete ? Decode(page.text) : std::string();
  }

  TempFolder folder_;
  int port_ = 0;
  std::string tool_;
  std::unique_ptr<LorrinProcess> server_;
  std::string greeting_;
  std::string host_;
};

TEST_F(ScanOwner, PagesOfAClientThatLeftReachNobodyElse) {
  Start(3);
  auto first = Connect();
  ASSERT_EQ(Scan(*first, "100 adf"), "<SCANNING>;");
  const std::string page1 = Fetch(*first, 1);
  EXPECT_EQ(Width(page1), 850) << "a page at 100 dpi";
  // It asks for the next page and leaves at once.
  first->Send("GO 2");
  first->Reset();

  {
    // A client that asks for a page without a scan of its own gets nothing,
    // also once it holds the scanner.
    auto stranger = Connect();
    stranger->Send("GO 2");
    const std::string got = stranger->ReadFor(3000ms);
    EXPECT_TRUE(got.empty()) << got.substr(0, 60);
  }
  // What is left of the first scan goes once its tool is done.
  ASSERT_TRUE(ToolDone());
  EXPECT_TRUE(Eventually([&] { return PageFilesOnDisk().empty(); }))
      << PageFilesOnDisk().size() << " page files left";

  auto next = Connect();
  ASSERT_EQ(Scan(*next, "200 adf"), "<SCANNING>;");
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(Width(Fetch(*next, k)), 1701) << "page " << k << " at 200 dpi";
  }
  next->Send("GO 4");
  EXPECT_TRUE(next->WaitClosed(30s));
  EXPECT_EQ(next->Received(), "");
}

struct OrderCase {
  std::string name;
  bool flatbedFirst;  // a flatbed scan of one page before the feeder scan
};

class PageOrder : public ScanOwner, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(PageOrder, EveryPageComesWhenAskedInOrderThenTheServerCloses) {
  Start(3);
  if (GetParam().flatbedFirst) {
    auto first = Connect();
    ASSERT_EQ(Scan(*first, "200 flatbed"), "<SCANNING>;");
    EXPECT_FALSE(Fetch(*first, 1).empty());
    first->Send("GO 2");
    ASSERT_TRUE(first->WaitClosed(60s));
    EXPECT_EQ(first->Received(), "");
  }
  auto owner = Connect();
  ASSERT_EQ(Scan(*owner, "200 adf"), "<SCANNING>;");
  // The tool finishes long before the first page is asked for.
  ASSERT_TRUE(ScanDone());
  EXPECT_EQ(owner->ReadFor(1000ms), "") << "nothing is sent before it is asked for";
  std::vector<std::string> written;
  for (int k = 1; k <= 3; ++k) {
    written.push_back(ReadFile(folder_ / PageName(k)));
    ASSERT_FALSE(written.back().empty()) << PageName(k);
  }
  EXPECT_NE(written[0], written[1]);
  EXPECT_NE(written[1], written[2]);

  for (int k = 1; k <= 3; ++k) {
    EXPECT_TRUE(Fetch(*owner, k) == written[static_cast<size_t>(k - 1)]) << "page " << k;
  }
  owner->Send("GO 4");
  EXPECT_TRUE(owner->WaitClosed(30s));
  EXPECT_EQ(owner->Received(), "");
}

INSTANTIATE_TEST_SUITE_P(Scans, PageOrder,
                         ::testing::Values(OrderCase{"AskedLate", false},
                                           OrderCase{"FeederAfterFlatbed", true}),
                         [](const auto& p) { return p.param.name; });

TEST_F(ScanOwner, AClientThatNeverReadsKeepsTheServerFlat) {
  // Long enough for ten scans of a sanitized build: the client is not dropped.
  Start(3, "SendTimeout=3600\n");
  // The kernel holds little for this client; what it does not take stays with
  // the server.
  auto idle = Connect(4096);
  long afterSecond = 0;
  for (int round = 1; round <= 10; ++round) {
    ASSERT_TRUE(ToolDone()) << "round " << round;
    fs::remove(folder_ / "vx_done.dat");
    // A command that comes before the server has read the one before is read
    // with it, as words of that one: then the SCAN goes again.
    bool done = false;
    for (int attempt = 0; attempt < 3 && !done; ++attempt) {
      idle->Send("SCAN 200 adf");
      done = ScanDone(60s);
    }
    ASSERT_TRUE(done) << "round " << round << ": " << Situation();
    for (int k = 1; k <= 3; ++k) {
      idle->Send("GO " + std::to_string(k));
      EXPECT_TRUE(idle->WaitUntilRead()) << "round " << round << ", page " << k;
    }
    if (round == 2) afterSecond = server_->ResidentKiB();
  }
  const long last = server_->ResidentKiB();
  std::printf("resident %ld KiB after the second scan, %ld KiB after the tenth\n", afterSecond,
              last);
  // Three pages of a scan at 200 dpi are some 4 MiB of text: eight more scans
  // kept in full would be five times this bound.
  EXPECT_LT(last - afterSecond, 6 * 1024) << "from " << afterSecond << " KiB to " << last;
  EXPECT_TRUE(server_->Running());
}

TEST_F(ScanOwner, ScansAskedForAtOnceRunOneToolAtATime) {
  // Enough pages that the first scan outlasts the nine requests after it.
  Start(80);
  std::atomic<bool> stop{false};
  std::atomic<size_t> most{0};
  std::thread watcher([&] {
    while (!stop) {
      const size_t now = ProcessesOf(tool_).size();
      if (now > most) most = now;
      std::this_thread::sleep_for(2ms);
    }
  });
  {
    auto owner = Connect();
    for (int i = 1; i <= 10; ++i) {
      owner->Send("SCAN 200 adf");
      owner->ReadUntil(
          [&](const std::string& got) { return std::count(got.begin(), got.end(), ';') >= i; });
      std::this_thread::sleep_for(10ms);
    }
    std::vector<std::string> replies;
    std::istringstream all(owner->Take());
    for (std::string reply; std::getline(all, reply, ';');) replies.push_back(reply);
    ASSERT_EQ(replies.size(), 10u);
    EXPECT_EQ(replies[0], "<SCANNING>");
    for (size_t i = 1; i < replies.size(); ++i) {
      EXPECT_EQ(replies[i], "<Error: scanner in use by " + host_ + ">") << i;
    }
    ASSERT_TRUE(ScanDone(180s));
  }
  stop = true;
  watcher.join();
  EXPECT_EQ(most.load(), 1u);
  // The client left without its pages; they go.
  EXPECT_TRUE(Eventually([&] { return PageFilesOnDisk().empty(); }));
}

// A page asked for past the last, once the tool has ended: it never comes,
// so the connection closes and the lock is free, also when the client passed
// over pages of its scan (those go with the scan: nobody else gets them).
TEST_F(ScanOwner, AskingPastTheLastPageClosesAlsoAfterPagesPassedOver) {
  Start(3);
  auto owner = Connect();
  ASSERT_EQ(Scan(*owner, "100 adf"), "<SCANNING>;");
  EXPECT_FALSE(Fetch(*owner, 2).empty());
  ASSERT_TRUE(ScanDone());
  owner->Send("GO 4");
  EXPECT_TRUE(owner->WaitClosed(30s)) << Situation();
  EXPECT_EQ(owner->Received(), "");
  EXPECT_TRUE(PageFilesOnDisk().empty()) << Situation();
  // The lock is free: the next client holds the scanner without asking.
  auto next = Connect();
  next->Send("GO 1");
  EXPECT_TRUE(next->WaitClosed(30s)) << "the first page went with its scan";
  EXPECT_EQ(next->Received(), "");
}

// Page files of another run (the server was restarted) and the completion
// file lie in the folder: the lock holder's GO for a page past them closes.
TEST_F(ScanOwner, TheLockHoldersGoPastThePagesInTheFolderCloses) {
  WriteFile(folder_ / "page001.jpg", "abc");
  WriteFile(folder_ / "vx_done.dat", "[Scan]\nPages=1\n");
  Start(3);
  auto holder = Connect();
  holder->Send("GO 2");
  EXPECT_TRUE(holder->WaitClosed(30s)) << Situation();
  EXPECT_EQ(holder->Received(), "");
  // They are nobody's scan: the next holder may still fetch them.
  auto next = Connect();
  next->Send("GO 1");
  const Page page = ReadPage(*next);
  ASSERT_TRUE(page.complete);
  EXPECT_EQ(Decode(page.text), "abc");
  next->Send("GO 2");
  EXPECT_TRUE(next->WaitClosed(30s));
}

}  // namespace
