// The share protocol over loopback, as clients see it: the built lorrin runs in
// a program folder of its own, with a stand-in for the scanning tool that notes
// how it was started and, while the test holds it, lets the test write the
// scan's pages; clients talk to the server over real sockets.
#include <memory>

#include "platform/Net.h"
#include "tests/share/lorrin_harness.h"

namespace {

using namespace lorrin_test;

const std::vector<std::string> kSources{"Alpha Scanner", "Beta Scanner", "Gamma Scanner"};

// Waits until the server has taken a command that has no reply, so that the
// next one arrives as a read of its own.
void LetServerRead(const Client& client) {
  EXPECT_TRUE(client.WaitUntilRead()) << "the server did not read the command";
}

class Protocol : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    WriteLorrinIni(folder_, port_);
    WriteStandInTool(folder_);
    server_ = std::make_unique<LorrinProcess>(
        folder_, std::map<std::string, std::string>{
                     {"MERVANE_DSM_CONFIG", WriteDsmConfig(folder_, kSources)},
                     {"MERVANE_DIALOG_LOG", folder_ / "dialogs.log"}});
    ASSERT_TRUE(server_->StartListening(port_));
    host_ = ReverseLookup("127.0.0.1");
    greeting_ = "K4|" + ComputerName() + "|" + kSources[0] + "|;";
  }

  // A new client that has read its greeting (and the lock notice, if any).
  std::unique_ptr<Client> Connect(bool expectLocked = false) {
    auto client = std::make_unique<Client>(port_);
    EXPECT_TRUE(client->Connected());
    const std::string expected = greeting_ + (expectLocked ? "<LOCKED>" + host_ + ";" : "");
    client->ReadUntil([&](const std::string& got) { return got.size() >= expected.size(); });
    EXPECT_EQ(client->ReadFor(200ms), expected);
    client->Take();
    return client;
  }
  void TearDown() override { Release(); }

  // Sends a SCAN from `owner` while the stand-in is held, and returns the
  // scan's folder once the stand-in runs.
  std::string StartHeldScan(Client& owner) {
    WriteFile(folder_ / "hold", "");
    owner.Send("SCAN 200 adf");
    EXPECT_TRUE(owner.ReadUntilContains(";"));
    EXPECT_EQ(owner.Take(), "<SCANNING>;");
    EXPECT_TRUE(Eventually([&] { return KavuStarted(); })) << "the tool was not started";
    const std::vector<std::string> folders = ScanFolders(folder_);
    EXPECT_EQ(folders.size(), 1u);
    return folders.empty() ? folder_.Dir() + "no-scan-folder/" : folders[0];
  }
  // Lets the held stand-in go on, and so end.
  void Release() {
    std::error_code ignored;
    fs::remove(folder_ / "hold", ignored);
  }
  std::string KavuIni() const { return ReadFile(folder_ / "kavu.ini"); }
  // The shell creates the note before it writes the line, so only a complete
  // line says the stand-in ran.
  bool KavuStarted() const {
    const std::string note = ReadFile(folder_ / "kavu-started.txt");
    return !note.empty() && note.back() == '\n';
  }

  TempFolder folder_;
  int port_ = 0;
  std::unique_ptr<LorrinProcess> server_;
  std::string host_;
  std::string greeting_;
};

TEST_F(Protocol, TheFirstClientHoldsTheScannerWithoutAReply) {
  auto first = Connect();
  EXPECT_EQ(first->ReadFor(500ms), "");
  // It holds the lock: a second client is told so.
  auto second = Connect(true);
}

TEST_F(Protocol, ASecondClientIsRefusedWhileTheFirstHoldsTheScanner) {
  auto first = Connect();
  auto second = Connect(true);

  second->Send("SCAN 300 adf");
  EXPECT_TRUE(second->ReadUntilContains(">;"));
  EXPECT_EQ(second->Take(), "<Error: scanner in use by " + host_ + ">;");
  second->Send("LOCK ON");
  EXPECT_TRUE(second->ReadUntilContains(">;"));
  EXPECT_EQ(second->Take(), "<Error: Unable to lock, scanner in use by " + host_ + ">;");
  EXPECT_FALSE(KavuStarted());
  EXPECT_FALSE(fs::exists(folder_ / "kavu.ini"));

  // The owner lets go; now the second client can take the scanner.
  first->Send("LOCK OFF");
  LetServerRead(*first);
  EXPECT_EQ(first->ReadFor(100ms), "") << "LOCK OFF has no reply";
  second->Send("LOCK ON");
  EXPECT_TRUE(second->ReadUntilContains(";"));
  EXPECT_EQ(second->Take(), "<LOCK ON>;");
  first->Send("LOCK ON");
  EXPECT_TRUE(first->ReadUntilContains(">;"));
  EXPECT_EQ(first->Take(), "<Error: Unable to lock, scanner in use by " + host_ + ">;");
}

TEST_F(Protocol, LockWithLowerCaseOnIsIgnored) {
  auto first = Connect();
  first->Send("LOCK OFF");
  LetServerRead(*first);
  first->Send("LOCK on");
  LetServerRead(*first);
  EXPECT_EQ(first->ReadFor(500ms), "");
  // Nobody holds the scanner: the next client gets it at once.
  auto second = Connect(false);
  first->Send("SCAN 300 adf");
  EXPECT_TRUE(first->ReadUntilContains(">;"));
  EXPECT_EQ(first->Take(), "<Error: scanner in use by " + host_ + ">;");
}

TEST_F(Protocol, TheLockIsFreedWhenItsOwnerDisconnects) {
  auto first = Connect();
  first->Close();
  std::string got;
  auto second = ConnectToTheFreeScanner(port_, greeting_, got);
  EXPECT_EQ(got, greeting_) << "the lock is still held";
  second->Send("LOCK ON");
  EXPECT_TRUE(second->ReadUntilContains(";"));
  EXPECT_EQ(second->Take(), "<LOCK ON>;");
}

struct ScanCase {
  std::string name;
  std::string command;
  std::string resolution;
  std::string adf;
};

class Scan : public Protocol, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(Scan, WritesTheToolsSettingsAndStartsItOnAFolderOfItsOwn) {
  const ScanCase& c = GetParam();
  WriteFile(folder_ / "kavu.ini",
            "[Scan]\nBanner=keep me\nResolution=50\nADF=7\n[Scanners]\nCount=3\n");
  // What a user's own runs of the tool left beside the server, pages and
  // completion file among them, all of which stay as they are.
  const std::vector<const char*> theirs{"page000.jpg", "page001.jpg",  "page050.jpg",
                                        "page100.jpg", "page1000.jpg", "vx_done.dat",
                                        "page.jpg",    "page_02.jpg",  "pagesend.jpg"};
  for (const char* name : theirs) WriteFile(folder_ / name, std::string("their ") + name);
  auto owner = Connect();
  owner->Send(c.command);
  EXPECT_TRUE(owner->ReadUntilContains(";"));
  EXPECT_EQ(owner->Take(), "<SCANNING>;");
  ASSERT_TRUE(Eventually([&] { return KavuStarted(); })) << "the tool was not started";

  // The scan's folder: new, in the program folder, this user's alone.
  const std::vector<std::string> scans = ScanFolders(folder_);
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(fs::status(scans[0]).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::path(scans[0]).parent_path().parent_path(), fs::path(folder_.Dir()).parent_path());
  // Started once, in the program folder, on a batch in the scan's folder
  // whose completion file lies beside it, with the values that make the scan
  // the client's on the command line.
  const std::string folder = fs::path(folder_.Dir()).parent_path().string();
  const bool feeder = c.adf == "1";
  EXPECT_EQ(ReadFile(folder_ / "kavu-started.txt"),
            folder + "|" + (feeder ? "9" : "10") + "|filename " + scans[0] +
                "page.jpg Indicator 2 jpg Resolution " + c.resolution + " jpg_quality 90" +
                (feeder ? "" : " NoADF") + "\n");

  const std::string ini = KavuIni();
  EXPECT_EQ(IniValue(ini, "Scan", "Scanner"), kSources[0]);
  EXPECT_EQ(IniValue(ini, "Scan", "Resolution"), c.resolution);
  EXPECT_EQ(IniValue(ini, "Scan", "JPG"), "1");
  EXPECT_EQ(IniValue(ini, "Scan", "jpg_quality"), "90");
  EXPECT_EQ(IniValue(ini, "Scan", "ShowUI"), "0");
  EXPECT_EQ(IniValue(ini, "Scan", "ShowProgress"), "0");
  EXPECT_EQ(IniValue(ini, "Scan", "ADF"), c.adf);
  EXPECT_EQ(IniValue(ini, "Scan", "NoADF"), c.adf == "1" ? "0" : "1");
  EXPECT_EQ(IniValue(ini, "Scan", "Banner"), "keep me");
  EXPECT_EQ(IniValue(ini, "Scanners", "Count"), "3");
  // Nothing of the client's words reaches the file but the values above.
  std::istringstream lines(ini);
  int keys = 0;
  for (std::string line; std::getline(lines, line);) keys += line.find('=') != std::string::npos;
  EXPECT_EQ(keys, 10) << ini;

  for (const char* name : theirs) {
    EXPECT_EQ(ReadFile(folder_ / name), std::string("their ") + name) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Words, Scan,
    ::testing::Values(ScanCase{"LowerCaseCommand", "scan 300 ADF", "300", "1"},
                      ScanCase{"Feeder", "SCAN 300 adf", "300", "1"},
                      ScanCase{"ResolutionOnly", "SCAN 300", "300", "0"},
                      ScanCase{"NoWords", "SCAN", "200", "0"},
                      ScanCase{"FeederWordWithLineBreak", "SCAN 300 adf\r\n", "300", "0"},
                      ScanCase{"OtherFeederWord", "SCAN 150 flatbed", "150", "0"},
                      ScanCase{"ResolutionNoNumber", "SCAN high adf", "200", "1"},
                      ScanCase{"NegativeResolution", "SCAN -300 adf", "200", "1"},
                      // Only what a scanner can take reaches the tool.
                      ScanCase{"LowestResolution", "SCAN 25 adf", "25", "1"},
                      ScanCase{"BelowTheLowest", "SCAN 24 adf", "200", "1"},
                      ScanCase{"ZeroResolution", "SCAN 0", "200", "0"},
                      ScanCase{"HighestResolution", "SCAN 2400", "2400", "0"},
                      ScanCase{"AboveTheHighest", "SCAN 2401", "200", "0"},
                      ScanCase{"HugeResolution", "SCAN 2147483647", "200", "0"},
                      // Attempts to add keys of their own become plain defaults.
                      ScanCase{"InjectedLine", "SCAN 300\nShowUI=1 adf", "200", "1"},
                      ScanCase{"InjectedFeederLine", "SCAN 300 adf\nShowUI=1", "300", "0"}),
    [](const auto& p) { return p.param.name; });

TEST_F(Protocol, GetAnswersWithAShortWebPageAndKeepsTheConnection) {
  auto client = Connect();
  client->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string body = "Web page unavailable - feature coming soon...";
  EXPECT_TRUE(client->ReadUntilContains(body));
  EXPECT_EQ(client->Take(),
            "HTTP/1.1 200 OK\r\nServer: Tandrel Sellaby\r\nConnection: Close\r\nContent-Length: "
            "45\r\nContent-Type: text/html\r\n\r\n" +
                body);
  EXPECT_EQ(body.size(), 45u);
  EXPECT_FALSE(client->WaitClosed(500ms));
  client->Send("LOCK ON");
  EXPECT_TRUE(client->ReadUntilContains(";"));
  EXPECT_EQ(client->Take(), "<LOCK ON>;");
}

TEST_F(Protocol, UnknownCommandsHaveNoReply) {
  auto client = Connect();
  for (const char* command : {"HELLO", "LOCK", "LOCK ONE", "LOCKON", "GO\r\n", "SCANNER 1"}) {
    client->Send(command);
    LetServerRead(*client);
  }
  EXPECT_EQ(client->ReadFor(300ms), "");
  EXPECT_FALSE(KavuStarted());
}

struct PageCase {
  std::string name;
  std::string go;  // the command
  size_t size;     // bytes of the page file
  size_t announced;
  std::string tail;
};

class SendPage : public Protocol, public ::testing::WithParamInterface<PageCase> {};

TEST_P(SendPage, SendsTheAskedPageOfTheScanAsBase64) {
  const PageCase& c = GetParam();
  std::string bytes;
  for (size_t i = 0; i < c.size; ++i) bytes.push_back(static_cast<char>(0xF0 + i));
  auto owner = Connect();
  const std::string scan = StartHeldScan(*owner);
  WriteFile(scan + "page.jpg", bytes);
  owner->Send(c.go);
  const Page page = ReadPage(*owner);
  ASSERT_TRUE(page.complete) << owner->Received();
  EXPECT_EQ(page.announced, c.announced);
  EXPECT_EQ(page.text.substr(page.text.size() - c.tail.size()), c.tail);
  EXPECT_EQ(Decode(page.text), bytes);
  // The page file becomes the send copies in the scan's folder, which stay
  // there while the scan goes on.
  EXPECT_FALSE(fs::exists(scan + "page.jpg"));
  EXPECT_EQ(ReadFile(scan + "pagesend.jpg"), bytes);
  EXPECT_EQ(ReadFile(scan + "pagesend.dat"), page.text);
  EXPECT_FALSE(fs::exists(folder_ / "pagesend.jpg"));
  EXPECT_FALSE(fs::exists(folder_ / "pagesend.dat"));
  EXPECT_FALSE(owner->WaitClosed(300ms));
}

INSTANTIATE_TEST_SUITE_P(Pages, SendPage,
                         ::testing::Values(PageCase{"ThreeBytes", "GO 1", 3, 4, ""},
                                           PageCase{"FourBytes", "GO 1", 4, 8, "=="},
                                           PageCase{"GoWithoutNumber", "GO x", 5, 8, "="},
                                           PageCase{"GoWithLineBreak", "GO 1\n", 6, 8, ""}),
                         [](const auto& p) { return p.param.name; });

TEST_F(Protocol, PagesAreSentInTheOrderAsked) {
  auto owner = Connect();
  const std::string scan = StartHeldScan(*owner);
  WriteFile(scan + "page_02.jpg", "second page");
  WriteFile(scan + "page.jpg", "first page");
  owner->Send("GO 2");
  Page page = ReadPage(*owner);
  ASSERT_TRUE(page.complete);
  EXPECT_EQ(Decode(page.text), "second page");
  owner->Send("GO 1");
  page = ReadPage(*owner);
  ASSERT_TRUE(page.complete);
  EXPECT_EQ(Decode(page.text), "first page");
}

TEST_F(Protocol, TheServerWaitsForAPageThatIsAskedBeforeItExists) {
  auto owner = Connect();
  const std::string scan = StartHeldScan(*owner);
  owner->Send("GO 3");
  LetServerRead(*owner);
  EXPECT_EQ(owner->ReadFor(1200ms), "");
  WriteFile(scan + "page_03.jpg", "late page");
  const Page page = ReadPage(*owner);
  ASSERT_TRUE(page.complete);
  EXPECT_EQ(Decode(page.text), "late page");
}

TEST_F(Protocol, APageStillBeingWrittenIsSentOnlyWhenComplete) {
  auto owner = Connect();
  const std::string scan = StartHeldScan(*owner);
  const std::string whole(300000, 'J');
  const std::string path = scan + "page.jpg";
  const int writer = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, whole.data(), 1000), 1000);
  owner->Send("GO 1");
  LetServerRead(*owner);
  EXPECT_EQ(owner->ReadFor(1500ms), "");
  EXPECT_TRUE(fs::exists(path)) << "the page must stay where the tool writes it";
  ASSERT_EQ(write(writer, whole.data() + 1000, whole.size() - 1000),
            static_cast<ssize_t>(whole.size() - 1000));
  close(writer);
  const Page page = ReadPage(*owner);
  ASSERT_TRUE(page.complete);
  EXPECT_EQ(Decode(page.text), whole);
}

// A GO from a connection without a scan of its own reads no file: that
// connection ends as after a finished scan, the scan going on is untouched.
TEST_F(Protocol, AGoWithoutAScanOfItsOwnEndsThatConnectionAlone) {
  auto owner = Connect();
  const std::string scan = StartHeldScan(*owner);
  auto other = Connect(true);
  WriteFile(scan + "page.jpg", "page");
  other->Send("GO 1");
  EXPECT_TRUE(other->WaitClosed());
  EXPECT_EQ(other->Received(), "");
  EXPECT_EQ(owner->ReadFor(500ms), "");
  EXPECT_TRUE(fs::exists(scan + "page.jpg"));
  owner->Send("GO 1");
  const Page page = ReadPage(*owner);
  ASSERT_TRUE(page.complete);
  EXPECT_EQ(Decode(page.text), "page");
}

// Page files and a completion file of the user's own runs lie beside the
// server: the lock holder's GO, without a scan of its own, gets none of them
// and ends its connection; the lock is free then.
TEST_F(Protocol, TheLockHoldersGoWithoutAScanReadsNoFileBesideTheServer) {
  const std::vector<const char*> theirs{"page001.jpg", "page002.jpg", "page.jpg", "vx_done.dat"};
  for (const char* name : theirs) WriteFile(folder_ / name, std::string("their ") + name);
  for (const char* go : {"GO 1", "GO 2", "GO x"}) {
    // Each holds the scanner without asking: the one before freed it.
    std::string got;
    auto holder = ConnectToTheFreeScanner(port_, greeting_, got);
    ASSERT_EQ(got, greeting_) << go;
    holder->Send(go);
    EXPECT_TRUE(holder->WaitClosed()) << go;
    EXPECT_EQ(holder->Received(), "") << go;
  }
  for (const char* name : theirs) {
    EXPECT_EQ(ReadFile(folder_ / name), std::string("their ") + name) << name;
  }
  EXPECT_FALSE(KavuStarted());
}

// Once the tool has ended, a page that is not in the scan's folder never
// comes: the scan ends, its folder goes, the connection closes and the lock
// is free.
TEST_F(Protocol, TheToolsEndEndsTheScanAndTheLock) {
  auto owner = Connect();
  const std::string scan = StartHeldScan(*owner);
  WriteFile(scan + "page.jpg", "only page");
  owner->Send("GO 1");
  ASSERT_TRUE(ReadPage(*owner).complete);
  owner->Send("GO 2");
  LetServerRead(*owner);
  EXPECT_FALSE(owner->WaitClosed(1000ms)) << "the tool still runs: page 2 may come";
  Release();
  EXPECT_TRUE(owner->WaitClosed());
  EXPECT_EQ(owner->Received(), "");
  EXPECT_FALSE(fs::exists(scan));

  // The lock is free again; the next client's GO finds no scan of its own.
  auto next = Connect(false);
  next->Send("GO 1");
  EXPECT_TRUE(next->WaitClosed());
  EXPECT_EQ(next->Received(), "");
}

TEST_F(Protocol, ASecondCopyReportsAndLeavesTheFirstRunning) {
  const pid_t second = server_->Start();
  EXPECT_EQ(server_->WaitExit(second), 0);
  EXPECT_EQ(ReadFile(folder_ / "dialogs.log"),
            "Error|Sellaby|Quillory network share system is already running.|None\n");
  EXPECT_TRUE(server_->Running());
  auto client = Connect();
}

}  // namespace
