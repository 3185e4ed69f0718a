// Whose pages are whose: the built lorrin with the built kavu and a virtual
// scanner, and clients that leave in the middle of a scan, ask late, scan
// twice in a row, never read, or ask for many scans at once, while a user at
// the machine runs kavu beside the server. A scan's pages go to the client
// that asked for it, in order, and to nobody else; nothing beside the server
// reaches a client.
#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/Net.h"
#include "tests/share/lorrin_harness.h"

namespace {

using namespace lorrin_test;

// Page k of a scan, in the scan's folder, as kavu names the pages of the
// batch "page.jpg".
std::string ScanPageName(int page) {
  char name[32];
  std::snprintf(name, sizeof name, page == 1 ? "page.jpg" : "page_%02d.jpg", page);
  return name;
}

// Page k of a run of kavu without a name for its batch, beside it.
std::string LocalPageName(int page) {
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
    dsmConfig_ =
        WriteDsmConfig(folder_, {"Owner Scanner"},
                       "FlatbedPages=1\nFeederPages=" + std::to_string(feederPages) + "\n");
    server_ = std::make_unique<LorrinProcess>(
        folder_, std::map<std::string, std::string>{{"MERVANE_DSM_CONFIG", dsmConfig_}});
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
  // The scan's folder (with its completion file, the tool done) once there is
  // one other than `other`; "" when none came in the time.
  std::string ScanDone(const std::string& other = "",
                       std::chrono::milliseconds timeout = 120s) const {
    std::string done;
    Eventually(
        [&] {
          for (const std::string& scan : ScanFolders(folder_)) {
            if (scan != other && fs::exists(scan + "page.dat") && ToolDone(0ms)) done = scan;
          }
          return !done.empty();
        },
        timeout);
    return done;
  }
  // What the folders tell of the scan, for a failure's message.
  std::string Situation() const {
    std::string text = std::to_string(ProcessesOf(tool_).size()) + " tool process(es);";
    for (const std::string& scan : ScanFolders(folder_)) {
      text += " scan folder " + scan + ":";
      for (const auto& entry : fs::directory_iterator(scan)) {
        text += " " + entry.path().filename().string();
      }
    }
    return text;
  }
  // What lies under page names beside the server, by name, with its bytes.
  std::map<std::string, std::string> FilesBesideTheServer() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder_.Dir())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("page", 0) == 0) {
        files[name] = entry.is_regular_file() ? ReadFile(entry.path().string()) : "(not a file)";
      }
    }
    return files;
  }
  // Starts kavu in the server's folder with `switches`, as a user at the
  // machine would, on the same scanners.
  pid_t StartLocalTool(const std::vector<std::string>& switches) const {
    std::vector<std::string> words{tool_};
    words.insert(words.end(), switches.begin(), switches.end());
    return Spawn(words, {{"MERVANE_DSM_CONFIG", dsmConfig_}, {"MERVANE_SYSTEM_DIR", BinDir()}},
                 folder_.Dir());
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
  std::string dsmConfig_;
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
    // A client that asks for a page without a scan of its own gets none,
    // also once it holds the scanner: its connection ends.
    auto stranger = Connect();
    stranger->Send("GO 2");
    EXPECT_TRUE(stranger->WaitClosed());
    EXPECT_EQ(stranger->Received(), "");
  }
  // What is left of the first scan goes once its tool is done.
  ASSERT_TRUE(ToolDone());
  EXPECT_TRUE(Eventually([&] { return ScanFolders(folder_).empty(); })) << Situation();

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
  const std::string scan = ScanDone();
  ASSERT_FALSE(scan.empty()) << Situation();
  EXPECT_EQ(owner->ReadFor(1000ms), "") << "nothing is sent before it is asked for";
  std::vector<std::string> written;
  for (int k = 1; k <= 3; ++k) {
    written.push_back(ReadFile(scan + ScanPageName(k)));
    ASSERT_FALSE(written.back().empty()) << ScanPageName(k);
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
  std::string scan;
  for (int round = 1; round <= 10; ++round) {
    ASSERT_TRUE(ToolDone()) << "round " << round;
    // A command that comes before the server has read the one before is read
    // with it, as words of that one: then the SCAN goes again. Each scan has
    // a folder of its own, which the next one replaces.
    const std::string before = scan;
    scan.clear();
    for (int attempt = 0; attempt < 3 && scan.empty(); ++attempt) {
      idle->Send("SCAN 200 adf");
      scan = ScanDone(before, 60s);
    }
    ASSERT_FALSE(scan.empty()) << "round " << round << ": " << Situation();
    EXPECT_FALSE(fs::exists(before)) << "round " << round;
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
    ASSERT_FALSE(ScanDone("", 180s).empty()) << Situation();
  }
  stop = true;
  watcher.join();
  EXPECT_EQ(most.load(), 1u);
  // The client left without its pages; they go with the scan's folder.
  EXPECT_TRUE(Eventually([&] { return ScanFolders(folder_).empty(); })) << Situation();
}

// A page asked for past the last, once the tool has ended: it never comes,
// so the connection closes and the lock is free, also when the client passed
// over pages of its scan (those go with the scan: nobody else gets them).
TEST_F(ScanOwner, AskingPastTheLastPageClosesAlsoAfterPagesPassedOver) {
  Start(3);
  auto owner = Connect();
  ASSERT_EQ(Scan(*owner, "100 adf"), "<SCANNING>;");
  EXPECT_FALSE(Fetch(*owner, 2).empty());
  ASSERT_FALSE(ScanDone().empty()) << Situation();
  owner->Send("GO 4");
  EXPECT_TRUE(owner->WaitClosed(30s)) << Situation();
  EXPECT_EQ(owner->Received(), "");
  EXPECT_TRUE(ScanFolders(folder_).empty()) << Situation();
  // The lock is free: the next client holds the scanner without asking.
  auto next = Connect();
  next->Send("GO 1");
  EXPECT_TRUE(next->WaitClosed(30s)) << "the first page went with its scan";
  EXPECT_EQ(next->Received(), "");
}

// A user at the machine runs kavu beside the server (default page names, its
// own resolution) at the same moment as a client's scan, round after round,
// one started before the other and the other way round. The client gets the
// pages of its own scan, at its own resolution, and nothing of the other run,
// whose pages stay where that run put them; the client's scan then ends.
TEST_F(ScanOwner, ARunBesideTheServerAtTheSameTimeNeverReachesTheClient) {
  Start(5);
  for (int round = 1; round <= 4; ++round) {
    auto owner = Connect();
    pid_t local = -1;
    if (round % 2 == 1) local = StartLocalTool({"jpg", "Resolution", "75"});
    ASSERT_EQ(Scan(*owner, "100 adf"), "<SCANNING>;") << "round " << round;
    if (round % 2 == 0) local = StartLocalTool({"jpg", "Resolution", "75"});
    ASSERT_GT(local, 0);
    for (int k = 1; k <= 5; ++k) {
      EXPECT_EQ(Width(Fetch(*owner, k)), 850)
          << "round " << round << ", page " << k << " at 100 dpi";
    }
    owner->Send("GO 6");
    EXPECT_TRUE(owner->WaitClosed(60s)) << "round " << round << ": " << Situation();
    EXPECT_EQ(owner->Received(), "") << "round " << round;
    ASSERT_EQ(WaitForExit(local, 120s), 0) << "round " << round;
    // The user's run has its five pages beside the server, at 75 dpi.
    for (int k = 1; k <= 5; ++k) {
      const std::string name = LocalPageName(k);
      EXPECT_EQ(Width(ReadFile(folder_ / name)), 638) << "round " << round << ", " << name;
    }
    EXPECT_FALSE(fs::exists(folder_ / LocalPageName(6))) << "round " << round;
    EXPECT_TRUE(ScanFolders(folder_).empty()) << "round " << round << ": " << Situation();
  }
}

// Things under page names beside the server that kavu could not take (a
// folder, a file that may not be written) stand in no scan's way: every scan
// brings all its pages and then ends, the scanner free for the next one, and
// those things stay as they were.
TEST_F(ScanOwner, ThingsUnderPageNamesBesideTheServerStandInNoScansWay) {
  for (const char* name : {"page002.jpg", "page_02.jpg"}) fs::create_directory(folder_ / name);
  for (const char* name : {"page001.jpg", "page.jpg", "page_03.jpg"}) {
    WriteFile(folder_ / name, std::string("another user's ") + name);
    fs::permissions(folder_ / name, fs::perms::owner_read | fs::perms::group_read);
  }
  const std::map<std::string, std::string> before = FilesBesideTheServer();
  Start(5);
  for (int round = 1; round <= 3; ++round) {
    auto owner = Connect();
    ASSERT_EQ(Scan(*owner, "100 adf"), "<SCANNING>;") << "round " << round;
    for (int k = 1; k <= 5; ++k) {
      EXPECT_EQ(Width(Fetch(*owner, k)), 850) << "round " << round << ", page " << k;
    }
    owner->Send("GO 6");
    EXPECT_TRUE(owner->WaitClosed(60s)) << "round " << round << ": " << Situation();
    EXPECT_EQ(owner->Received(), "") << "round " << round;
  }
  EXPECT_EQ(FilesBesideTheServer(), before);
}

// The scan's kavu is killed in the middle of a long batch: the client gets the
// pages that lie in the scan's folder, and then the scan ends (no completion
// file ever comes): the connection closes, the folder goes, the next client
// scans.
TEST_F(ScanOwner, AScanWhoseToolIsKilledEndsAfterThePagesItWrote) {
  Start(900);
  auto owner = Connect();
  ASSERT_EQ(Scan(*owner, "100 adf"), "<SCANNING>;");
  EXPECT_EQ(Width(Fetch(*owner, 1)), 850);
  const std::vector<pid_t> tools = ProcessesOf(tool_);
  ASSERT_EQ(tools.size(), 1u) << "the batch is still going on";
  ASSERT_EQ(kill(tools[0], SIGKILL), 0);
  ASSERT_TRUE(ToolDone());
  const std::vector<std::string> scans = ScanFolders(folder_);
  ASSERT_EQ(scans.size(), 1u);
  // Page 1 has been sent; the pages after it lie in the folder up to the one
  // the run was writing when it was killed.
  int pages = 1;
  while (fs::exists(scans[0] + ScanPageName(pages + 1))) ++pages;
  ASSERT_LT(pages, 900) << "the batch was cut short";
  if (pages >= 3) {
    EXPECT_EQ(Width(Fetch(*owner, 2)), 850) << "a page the run wrote whole";
  }
  owner->Send("GO " + std::to_string(pages + 1));
  EXPECT_TRUE(owner->WaitClosed(60s)) << "after " << pages << " pages: " << Situation();
  EXPECT_EQ(owner->Received(), "");
  EXPECT_TRUE(ScanFolders(folder_).empty()) << Situation();
  auto next = Connect();
  ASSERT_EQ(Scan(*next, "100 flatbed"), "<SCANNING>;");
  EXPECT_EQ(Width(Fetch(*next, 1)), 850);
}

// A user at the machine scanned beside the server: its page files lie there.
// A client without a scan of its own gets none of them, whether it holds the
// scanner, waits while another client scans, or comes after that scan: its GO
// ends its connection, the lock is freed, and the files stay as they were.
TEST_F(ScanOwner, AGoWithoutAScanOfItsOwnGetsNothingThatLiesBesideTheServer) {
  Start(3);
  const pid_t local = StartLocalTool({"jpg"});
  ASSERT_EQ(WaitForExit(local, 120s), 0);
  const std::map<std::string, std::string> theirs = FilesBesideTheServer();
  ASSERT_EQ(theirs.size(), 3u) << "three pages";
  EXPECT_EQ(Width(theirs.at("page001.jpg")), 1701);
  {
    auto holder = Connect();
    holder->Send("GO 1");
    EXPECT_TRUE(holder->WaitClosed()) << Situation();
    EXPECT_EQ(holder->Received(), "");
  }
  auto owner = Connect();
  ASSERT_EQ(Scan(*owner, "100 adf"), "<SCANNING>;");
  {
    Client waiting(port_);
    ASSERT_TRUE(waiting.ReadUntilContains("<LOCKED>" + host_ + ";"));
    waiting.Take();
    waiting.Send("GO 1");
    EXPECT_TRUE(waiting.WaitClosed());
    EXPECT_EQ(waiting.Received(), "");
  }
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(Width(Fetch(*owner, k)), 850) << "page " << k;
  owner->Send("GO 4");
  EXPECT_TRUE(owner->WaitClosed(60s)) << Situation();
  EXPECT_EQ(owner->Received(), "");
  {
    auto after = Connect();
    after->Send("GO 1");
    EXPECT_TRUE(after->WaitClosed());
    EXPECT_EQ(after->Received(), "");
  }
  EXPECT_EQ(FilesBesideTheServer(), theirs);
}

}  // namespace
