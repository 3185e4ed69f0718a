// The share protocol over loopback, as clients see it: the built lorrin runs in
// a program folder of its own, with a stand-in for the scanning tool that only
// notes that it was started, and clients talk to it over real sockets.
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
    // The stand-in for the tool notes its working folder and arguments.
    WriteFile(folder_ / "kavu", "#!/bin/sh\necho \"$PWD|$#\" >> kavu-started.txt\n");
    fs::permissions(folder_ / "kavu", fs::perms::owner_all);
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

TEST_P(Scan, WritesTheToolsSettingsAndStartsIt) {
  const ScanCase& c = GetParam();
  WriteFile(folder_ / "kavu.ini",
            "[Scan]\nBanner=keep me\nResolution=50\nADF=7\n[Scanners]\nCount=3\n");
  const std::vector<const char*> gone{"page000.jpg", "page001.jpg",  "page050.jpg", "page100.jpg",
                                      "page101.jpg", "page1000.jpg", "vx_done.dat"};
  // Names the tool never writes for a page.
  const std::vector<const char*> kept{"page01.jpg", "page001.JPG", "pagesend.jpg", "page-001.jpg"};
  for (const char* old : gone) WriteFile(folder_ / old, "old");
  for (const char* other : kept) WriteFile(folder_ / other, "other");
  auto owner = Connect();
  owner->Send(c.command);
  EXPECT_TRUE(owner->ReadUntilContains(";"));
  EXPECT_EQ(owner->Take(), "<SCANNING>;");
  ASSERT_TRUE(Eventually([&] { return KavuStarted(); })) << "the tool was not started";
  const std::string folder = fs::path(folder_.Dir()).parent_path().string();
  EXPECT_EQ(ReadFile(folder_ / "kavu-started.txt"), folder + "|0\n")
      << "started once, in the program folder, without arguments";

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

  // Every page file of an earlier scan goes, also past page 100, so that none
  // of them can reach this scan's client.
  for (const char* name : gone) EXPECT_FALSE(fs::exists(folder_ / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(fs::exists(folder_ / name)) << name;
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

TEST_P(SendPage, SendsTheAskedPageAsBase64) {
  const PageCase& c = GetParam();
  std::string bytes;
  for (size_t i = 0; i < c.size; ++i) bytes.push_back(static_cast<char>(0xF0 + i));
  WriteFile(folder_ / "page001.jpg", bytes);
  auto owner = Connect();
  owner->Send(c.go);
  const Page page = ReadPage(*owner);
  ASSERT_TRUE(page.complete) << owner->Received();
  EXPECT_EQ(page.announced, c.announced);
  EXPECT_EQ(page.text.substr(page.text.size() - c.tail.size()), c.tail);
  EXPECT_EQ(Decode(page.text), bytes);
  // The page file becomes the send copies, which stay.
  EXPECT_FALSE(fs::exists(folder_ / "page001.jpg"));
  EXPECT_EQ(ReadFile(folder_ / "pagesend.jpg"), bytes);
  EXPECT_EQ(ReadFile(folder_ / "pagesend.dat"), page.text);
  EXPECT_FALSE(owner->WaitClosed(300ms));
}

INSTANTIATE_TEST_SUITE_P(Pages, SendPage,
                         ::testing::Values(PageCase{"ThreeBytes", "GO 1", 3, 4, ""},
                                           PageCase{"FourBytes", "GO 1", 4, 8, "=="},
                                           PageCase{"GoWithoutNumber", "GO x", 5, 8, "="},
                                           PageCase{"GoWithLineBreak", "GO 1\n", 6, 8, ""}),
                         [](const auto& p) { return p.param.name; });

TEST_F(Protocol, PagesAreSentInTheOrderAsked) {
  WriteFile(folder_ / "page002.jpg", "second page");
  WriteFile(folder_ / "page001.jpg", "first page");
  auto owner = Connect();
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
  owner->Send("GO 3");
  LetServerRead(*owner);
  EXPECT_EQ(owner->ReadFor(1200ms), "");
  WriteFile(folder_ / "page003.jpg", "late page");
  const Page page = ReadPage(*owner);
  ASSERT_TRUE(page.complete);
  EXPECT_EQ(Decode(page.text), "late page");
}

TEST_F(Protocol, APageStillBeingWrittenIsSentOnlyWhenComplete) {
  auto owner = Connect();
  const std::string whole(300000, 'J');
  const std::string path = folder_ / "page001.jpg";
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

TEST_F(Protocol, OnlyTheOwnerAsksForPages) {
  auto owner = Connect();
  auto other = Connect(true);
  WriteFile(folder_ / "page001.jpg", "page");
  other->Send("GO 1");
  LetServerRead(*other);
  EXPECT_EQ(owner->ReadFor(1500ms), "");
  EXPECT_EQ(other->ReadFor(100ms), "");
  EXPECT_TRUE(fs::exists(folder_ / "page001.jpg"));
  owner->Send("GO 1");
  EXPECT_TRUE(ReadPage(*owner).complete);
}

TEST_F(Protocol, TheCompletionFileEndsTheScanAndTheLock) {
  WriteFile(folder_ / "page001.jpg", "only page");
  auto owner = Connect();
  owner->Send("GO 1");
  ASSERT_TRUE(ReadPage(*owner).complete);
  WriteFile(folder_ / "vx_done.dat", "[Scan]\nPages=1\n");
  owner->Send("GO 2");
  EXPECT_TRUE(owner->WaitClosed());
  EXPECT_EQ(owner->Received(), "");
  EXPECT_TRUE(fs::exists(folder_ / "vx_done.dat")) << "stays until the next SCAN";

  // The lock is free again; a finished scan asked again ends the same way.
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
