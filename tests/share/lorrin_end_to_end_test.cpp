// A whole remote scan: the built lorrin and the built kavu side by side in one
// program folder, a virtual scanner, and a client that asks for a scan and then
// for every page, as a remote user's program would.
#include <QByteArray>
#include <cstdio>
#include <memory>

#include "platform/Net.h"
#include "tests/share/lorrin_harness.h"

namespace {

using namespace lorrin_test;

// What djpeg (libjpeg's own decoder) makes of the file: "width height", or ""
// when it cannot decode it.
std::string JpegSize(const std::string& path) {
  const std::string command = "djpeg -pnm '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string image;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) image.append(buffer, n);
  if (pclose(pipe) != 0) return "";
  std::istringstream header(image);
  std::string magic;
  int width = 0;
  int height = 0;
  header >> magic >> width >> height;
  return (magic == "P6" || magic == "P5") ? std::to_string(width) + " " + std::to_string(height)
                                          : "";
}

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

  for (int k = 1; k <= c.pages; ++k) {
    owner.Send("GO " + std::to_string(k));
    const auto deadline = Clock::now() + 60s;
    std::string all;
    size_t announced = 0;
    size_t header = 0;
    while (Clock::now() < deadline) {
      all =
          owner.ReadUntil([](const std::string& got) { return got.find(';') != got.npos; }, 1000ms);
      header = all.find(';');
      if (header != std::string::npos) break;
    }
    ASSERT_EQ(all.rfind("<FILE> ", 0), 0u)
        << "page " << k << ": " << all.substr(0, 40)
        << "; the tool's completion file: " << ReadFile(folder / "vx_done.dat");
    announced = std::stoul(all.substr(7, header - 7));
    all = owner.ReadUntil(
        [&](const std::string& got) { return got.size() >= header + 1 + announced + 1; }, 30s);
    ASSERT_EQ(all.size(), header + 1 + announced + 1) << "page " << k;
    EXPECT_EQ(all.back(), '.');
    const std::string text = all.substr(header + 1, announced);
    owner.Take();

    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(decoded) << "page " << k;
    const std::string jpeg = decoded.decoded.toStdString();
    EXPECT_EQ(jpeg, ReadFile(folder / "pagesend.jpg")) << "page " << k;
    const std::string received = folder / ("received" + std::to_string(k) + ".jpg");
    WriteFile(received, jpeg);
    const std::string size = JpegSize(received);
    EXPECT_FALSE(size.empty()) << "page " << k << " is no JPEG that libjpeg reads";
    // A letter-wide page of the virtual scanner at 200 dpi.
    EXPECT_EQ(size.substr(0, 3), "170") << size;
  }
  owner.Send("GO " + std::to_string(c.pages + 1));
  EXPECT_TRUE(owner.WaitClosed(30s)) << "the server closes after the last page";
  EXPECT_EQ(owner.Received(), "");
  const std::string done = ReadFile(folder / "vx_done.dat");
  EXPECT_EQ(IniValue(done, "Scan", "Pages"), std::to_string(c.pages)) << done;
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
