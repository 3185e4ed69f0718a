// The SANE sources of the source manager, driven in triplets against SANE's
// own test backend; pages are checked pixel by pixel against what SANE's
// scanimage makes of the same device.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sane/sane.h>

#include <cmath>
#include <set>

#include "tests/dsm/sane_fixture.h"

// The same for this process, which runs the manager itself (see
// WithoutLeakCheck).
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

using namespace sane_test;
using ::testing::Contains;
using ::testing::Each;

namespace {

// The second device of SANE's test backend, listed under the first one's name with " #2" appended.
// SaneConfig offers two devices unless told otherwise, so this one exists in every test here.
const std::string kSecondTestDevice = std::string(kTestDevice) + " #2";

// Sets every capability a scan needs, each expected to succeed, and sets them in a fixed order.
// Units come before the resolutions. Pixel type comes before bit depth, because a depth that does
// not fit the current pixel type is changed to the nearest one (see
// CapabilitiesTakeTheNearestValueOrFail). `feeder` turns feeding and automatic feeding on or off
// together.
void ExpectSettingsTaken(Dsm& dsm, TW_UINT16 pixelType, int dpi, bool feeder) {
  EXPECT_EQ(dsm.SetCapability(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE), TWRC_SUCCESS);
  // The item is 32 bits wide. Read as a TW_INT16, its low 16 bits are -1, which in TWAIN means as
  // many pages as the device has.
  EXPECT_EQ(dsm.SetCapability(CAP_XFERCOUNT, TWTY_INT16, 0xFFFFFFFF), TWRC_SUCCESS);
  EXPECT_EQ(dsm.SetCapability(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES), TWRC_SUCCESS);
  EXPECT_EQ(dsm.SetCapability(ICAP_XRESOLUTION, TWTY_FIX32, Fix32(dpi)), TWRC_SUCCESS);
  EXPECT_EQ(dsm.SetCapability(ICAP_YRESOLUTION, TWTY_FIX32, Fix32(dpi)), TWRC_SUCCESS);
  EXPECT_EQ(dsm.SetCapability(ICAP_PIXELTYPE, TWTY_UINT16, pixelType), TWRC_SUCCESS);
  // Depth follows from the pixel type: TWPT_BW gives 1, TWPT_GRAY gives 8, and anything else (here
  // TWPT_RGB) gives 24.
  const TW_UINT16 depth = pixelType == TWPT_BW ? 1 : pixelType == TWPT_GRAY ? 8 : 24;
  EXPECT_EQ(dsm.SetCapability(ICAP_BITDEPTH, TWTY_UINT16, depth), TWRC_SUCCESS);
  EXPECT_EQ(dsm.SetCapability(CAP_INDICATORS, TWTY_BOOL, 0), TWRC_SUCCESS);
  EXPECT_EQ(dsm.SetCapability(CAP_FEEDERENABLED, TWTY_BOOL, feeder), TWRC_SUCCESS);
  EXPECT_EQ(dsm.SetCapability(CAP_AUTOFEED, TWTY_BOOL, feeder), TWRC_SUCCESS);
  EXPECT_EQ(dsm.SetCapability(CAP_FEEDERORDER, TWTY_UINT16, TWFO_FIRSTPAGEFIRST), TWRC_SUCCESS);
}

// Members are built in declaration order, so the SANE configuration is in the environment before
// Dsm loads the manager. They are destroyed in reverse, so the source is closed and the manager
// unloaded before the configuration goes away.
struct OpenedSource {
  explicit OpenedSource(const Settings& settings = {}, const std::string& name = kTestDevice)
      : config(settings) {
    // The stream shows which module path was tried when loading failed.
    EXPECT_TRUE(dsm.Loaded()) << ModulePath();
    EXPECT_EQ(dsm.Open(), TWRC_SUCCESS);
    EXPECT_EQ(dsm.OpenSource(name), TWRC_SUCCESS);
  }
  ~OpenedSource() { dsm.CloseSource(); }
  SaneConfig config;
  Dsm dsm;
};

}  // namespace

// With three devices configured, the list holds the bare test device name, the "#2" and "#3"
// names, and the virtual source: four entries with no duplicates.
TEST(SaneSources, EveryDeviceIsListedUnderAUniqueNameBesideTheVirtualSource) {
  SaneConfig config(Settings{{"number_of_devices", "3"}});
  Dsm dsm;
  ASSERT_TRUE(dsm.Loaded()) << ModulePath();
  ASSERT_EQ(dsm.Open(), TWRC_SUCCESS);
  const std::vector<std::string> names = dsm.SourceNames();
  EXPECT_THAT(names, Contains(kTestDevice));
  EXPECT_THAT(names, Contains(kSecondTestDevice));
  EXPECT_THAT(names, Contains(std::string(kTestDevice) + " #3"));
  EXPECT_THAT(names, Contains("Mervane Virtual Scanner"));
  EXPECT_EQ(names.size(), 4u);
}

// Each pass makes its own configuration and manager. The count must go from 1+1=2 to 1+3=4, so the
// list cannot have been kept from the first opening.
TEST(SaneSources, TheListIsMadeAgainEachTimeTheManagerIsOpened) {
  for (const char* devices : {"1", "3"}) {
    SaneConfig config(Settings{{"number_of_devices", devices}});
    Dsm dsm;
    ASSERT_EQ(dsm.Open(), TWRC_SUCCESS);
    EXPECT_EQ(dsm.SourceNames().size(), 1u + std::stoul(devices)) << devices;
  }
}

// One flatbed scan. Config holds the test backend settings, ScanimageArguments gives the mode for
// the reference scan, and BitCount is the expected bits per pixel of both the image info and the
// bitmap.
struct FlatbedCase {
  const char* Name;
  TW_UINT16 PixelType;
  int Dpi;
  sane_test::Settings Config;
  const char* ScanimageArguments;
  uint16_t BitCount;
};

class SaneFlatbed : public ::testing::TestWithParam<FlatbedCase> {};

// Runs the call order an application uses: enable, wait for MSG_XFERREADY, image info, native
// transfer, end of transfer, disable. Only then does scanimage scan the same device under the same
// configuration folder.
TEST_P(SaneFlatbed, OnePageMatchesWhatScanimageScans) {
  const FlatbedCase& c = GetParam();
  OpenedSource opened(c.Config);
  Dsm& dsm = opened.dsm;
  ExpectSettingsTaken(dsm, c.PixelType, c.Dpi, false);

  ASSERT_EQ(dsm.Enable(), TWRC_SUCCESS);
  ASSERT_EQ(dsm.NextEvent(), MSG_XFERREADY);
  TW_IMAGEINFO info;
  ASSERT_EQ(dsm.ImageInfo(info), TWRC_SUCCESS);
  auto [rc, page] = dsm.Transfer();
  ASSERT_EQ(rc, TWRC_XFERDONE);
  EXPECT_EQ(dsm.EndTransfer(), 0) << "a flatbed gives one page";
  dsm.Disable();

  // The resolution is appended here, so each case's arguments carry only the mode and depth.
  const Pnm reference = ScanWithScanimage(
      std::string(c.ScanimageArguments) + " --resolution " + std::to_string(c.Dpi),
      opened.config.Folder());
  ASSERT_GT(reference.Width, 0);
  EXPECT_EQ(info.XResolution.Whole, c.Dpi);
  EXPECT_EQ(info.YResolution.Whole, c.Dpi);
  EXPECT_EQ(info.ImageWidth, reference.Width);
  // With "hand-scanner" set, the length is unknown before the transfer, so the image info must
  // give -1. The page itself still has the reference height.
  EXPECT_EQ(info.ImageLength, c.Config.count("hand-scanner") ? -1 : reference.Height);
  EXPECT_EQ(info.BitsPerPixel, c.BitCount);
  EXPECT_EQ(info.PixelType, c.PixelType);

  ASSERT_EQ(page.Width, reference.Width);
  ASSERT_EQ(page.Height, reference.Height);
  EXPECT_EQ(page.BitCount, c.BitCount);
  // Palette entries: 2 for 1-bit and 256 for 8-bit pages; 24-bit pages carry none.
  EXPECT_EQ(page.Colours, c.BitCount == 1 ? 2u : c.BitCount == 8 ? 256u : 0u);
  // 39.37007874015748 is inches per metre. For example, 75 dpi gives 2952.76, which rounds to
  // 2953, and 300 dpi gives 11811.02, which rounds to 11811.
  const auto pelsPerMeter = static_cast<int32_t>(std::lround(c.Dpi * 39.37007874015748));
  EXPECT_EQ(page.XPelsPerMeter, pelsPerMeter);
  EXPECT_EQ(page.YPelsPerMeter, pelsPerMeter);
  // The block must be exactly a 40-byte header, then the palette (4 bytes per colour), then the
  // padded rows. For example, a 1-bit page 10 pixels wide has a stride of (10+31)/32*4 = 4, so its
  // size is 40 + 8 + 4*Height.
  EXPECT_EQ(page.BlockSize, 40 + page.Palette.size() + page.Stride() * page.Height);
  // Both images are compared through Rgb, which turns the bottom-up bitmap and the top-down PNM
  // into red, green and blue values for the same top-down coordinates.
  int differing = 0;
  std::set<std::array<uint8_t, 3>> colours;
  for (int y = 0; y < page.Height; ++y) {
    for (int x = 0; x < page.Width; ++x) {
      const auto ours = page.Rgb(x, y);
      differing += ours != reference.Rgb(x, y);
      colours.insert(ours);
    }
  }
  EXPECT_EQ(differing, 0);
  // A page of few colours could match by chance. The colour pattern must give at least 2 colours
  // in lineart and at least 8 otherwise.
  EXPECT_GE(colours.size(), c.BitCount == 1 ? 2u : 8u) << "a plain page would prove little";
}

// The cases vary the resolution and the mode. They also try settings of the test backend:
// three-pass colour, a narrower scan area, an unknown length, pixels wasted per line, and reads
// capped at 999 bytes. Each test is named after its Name.
INSTANTIATE_TEST_SUITE_P(
    Modes, SaneFlatbed,
    ::testing::Values(
        FlatbedCase{"Lineart75", TWPT_BW, 75, {}, "--mode Gray --depth 1", 1},
        FlatbedCase{"Lineart300", TWPT_BW, 300, {}, "--mode Gray --depth 1", 1},
        FlatbedCase{"Grey150", TWPT_GRAY, 150, {}, "--mode Gray --depth 8", 8},
        FlatbedCase{"Colour75", TWPT_RGB, 75, {}, "--mode Color --depth 8", 24},
        FlatbedCase{"Colour300", TWPT_RGB, 300, {}, "--mode Color --depth 8", 24},
        FlatbedCase{"ThreePassColour",
                    TWPT_RGB,
                    100,
                    {{"three-pass", "true"}},
                    "--mode Color --depth 8",
                    24},
        FlatbedCase{"OddWidthLineart", TWPT_BW, 77, {{"br_x", "33.0"}}, "--mode Gray --depth 1", 1},
        FlatbedCase{"UnknownLength",
                    TWPT_GRAY,
                    100,
                    {{"hand-scanner", "true"}},
                    "--mode Gray --depth 8",
                    8},
        FlatbedCase{"WastedPixelsPerLine",
                    TWPT_RGB,
                    100,
                    {{"ppl-loss", "7"}},
                    "--mode Color --depth 8",
                    24},
        FlatbedCase{"SmallReads",
                    TWPT_RGB,
                    75,
                    {{"read-limit", "true"}, {"read-limit-size", "999"}},
                    "--mode Color --depth 8",
                    24}),
    [](const auto& test) { return std::string(test.param.Name); });

// The transfer count is -1, so the batch runs until the source reports none pending. Every page
// but the last must leave 0xFFFF (count unknown) and the last must leave 0. The global block count
// must not change, since Transfer frees each page it reads.
TEST(SaneSources, TheFeederGivesPagesUntilSaneSaysItIsEmpty) {
  OpenedSource opened;
  ExpectSettingsTaken(opened.dsm, TWPT_RGB, 75, true);
  const size_t blocks = GlobalBlockCount();
  Dsm::Batch batch = opened.dsm.Scan();
  EXPECT_EQ(batch.EnableCode, TWRC_SUCCESS);
  ASSERT_EQ(batch.Pages.size(), 10u) << "the test backend's feeder holds 10 sheets";
  EXPECT_EQ(batch.PendingAfter.back(), 0);
  batch.PendingAfter.pop_back();
  EXPECT_THAT(batch.PendingAfter, Each(0xFFFF));
  EXPECT_EQ(GlobalBlockCount(), blocks);
}

// A count of 3 overrides the -1 set just before. The third page must then end the batch with
// nothing pending.
TEST(SaneSources, TheTransferCountEndsAFeederBatchEarly) {
  OpenedSource opened;
  ExpectSettingsTaken(opened.dsm, TWPT_GRAY, 75, true);
  ASSERT_EQ(opened.dsm.SetCapability(CAP_XFERCOUNT, TWTY_INT16, 3), TWRC_SUCCESS);
  const Dsm::Batch batch = opened.dsm.Scan();
  EXPECT_EQ(batch.Pages.size(), 3u);
  EXPECT_EQ(batch.PendingAfter.back(), 0);
}

// The first batch uses up the feeder's sheets. Enabling the source again must fail, and Scan then
// returns at once with the condition and no pages.
TEST(SaneSources, AnEmptyFeederFailsTheEnabling) {
  OpenedSource opened;
  ExpectSettingsTaken(opened.dsm, TWPT_GRAY, 75, true);
  ASSERT_EQ(opened.dsm.SetCapability(CAP_XFERCOUNT, TWTY_INT16, 10), TWRC_SUCCESS);
  ASSERT_EQ(opened.dsm.Scan().Pages.size(), 10u);
  // The ten sheets are used up; the eleventh start finds none.
  const Dsm::Batch empty = opened.dsm.Scan();
  EXPECT_EQ(empty.EnableCode, TWRC_FAILURE);
  EXPECT_NE(empty.LastCondition, TWCC_SUCCESS);
  EXPECT_TRUE(empty.Pages.empty());
}

// The SANE status the test backend returns on reads, and the return code and condition the source
// must give for it.
struct ReadFailure {
  const char* Status;
  TW_UINT16 ReturnCode;
  TW_UINT16 Condition;
};

class SaneReadFailure : public ::testing::TestWithParam<std::tuple<ReadFailure, bool>> {};

// Each status is run with and without the feeder. Scan(true) waits for the backend's reader thread
// before transferring, so an immediate failure cannot stop that thread in its start.
TEST_P(SaneReadFailure, EndsTheBatchWithoutAPageAndTellsWhy) {
  const auto& [failure, feeder] = GetParam();
  // Values are quoted, as the default "\"Default\"" in SaneConfig is.
  OpenedSource opened(Settings{{"read-status-code", std::string("\"") + failure.Status + "\""}});
  ExpectSettingsTaken(opened.dsm, TWPT_RGB, 100, feeder);
  const size_t blocks = GlobalBlockCount();
  const Dsm::Batch batch = opened.dsm.Scan(true);
  EXPECT_EQ(batch.EnableCode, TWRC_SUCCESS);
  EXPECT_TRUE(batch.Pages.empty());
  EXPECT_EQ(batch.LastCode, failure.ReturnCode);
  EXPECT_EQ(batch.LastCondition, failure.Condition);
  EXPECT_EQ(GlobalBlockCount(), blocks);
  // The device is usable again: the source closes and opens.
  EXPECT_EQ(opened.dsm.CloseSource(), TWRC_SUCCESS);
  EXPECT_EQ(opened.dsm.OpenSource(kTestDevice), TWRC_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, SaneReadFailure,
    ::testing::Combine(::testing::Values(ReadFailure{"SANE_STATUS_JAMMED", TWRC_FAILURE, 20},
                                         ReadFailure{"SANE_STATUS_IO_ERROR", TWRC_FAILURE, 23},
                                         ReadFailure{"SANE_STATUS_COVER_OPEN", TWRC_FAILURE, 23},
                                         ReadFailure{"SANE_STATUS_NO_MEM", TWRC_FAILURE, 2},
                                         ReadFailure{"SANE_STATUS_ACCESS_DENIED", TWRC_FAILURE, 16},
                                         ReadFailure{"SANE_STATUS_DEVICE_BUSY", TWRC_FAILURE, 16},
                                         ReadFailure{"SANE_STATUS_NO_DOCS", TWRC_FAILURE, 1},
                                         ReadFailure{"SANE_STATUS_EOF", TWRC_FAILURE, 1},
                                         ReadFailure{"SANE_STATUS_INVAL", TWRC_FAILURE, 1},
                                         ReadFailure{"SANE_STATUS_UNSUPPORTED", TWRC_FAILURE, 1},
                                         ReadFailure{"SANE_STATUS_CANCELLED", TWRC_CANCEL, 0}),
                       ::testing::Bool()),
    [](const auto& test) {
      // Skips the 12 characters of "SANE_STATUS_". For example, "SANE_STATUS_JAMMED" with the
      // feeder gives "JAMMEDFeeder".
      std::string name = std::get<0>(test.param).Status + 12;
      return name + (std::get<1>(test.param) ? "Feeder" : "Flatbed");
    });

struct CapabilityStep {
  TW_UINT16 Capability;
  TW_UINT16 ItemType;
  TW_UINT32 Item;
  TW_UINT16 ReturnCode;
  TW_UINT16 Condition;
  int64_t ItemAfter;  // what MSG_GET gives afterwards; -1: not asked
};

// Steps run in order, and each starts from the state the previous ones left. With a minimum of 50,
// a step of 50 and the default maximum of 1200: 130 goes to 150, the nearest multiple of 50 (20
// away rather than 30), with TWRC_CHECKSTATUS; 30 goes up to 50; 5000 goes down to 1200. A request
// of 0 fails and leaves 1200 in place. A depth of 4 under gray becomes 8. Failed sets of the pixel
// type, the feeder order and the transfer count leave the previous value.
TEST(SaneSources, CapabilitiesTakeTheNearestValueOrFail) {
  OpenedSource opened(Settings{{"resolution_min", "50.0"}, {"resolution_quant", "50.0"}});
  Dsm& dsm = opened.dsm;
  const std::vector<CapabilityStep> steps = {
      {ICAP_XRESOLUTION, TWTY_FIX32, Fix32(150), TWRC_SUCCESS, 0, Fix32(150)},
      {ICAP_XRESOLUTION, TWTY_FIX32, Fix32(130), TWRC_CHECKSTATUS, 0, Fix32(150)},
      {ICAP_YRESOLUTION, TWTY_FIX32, Fix32(30), TWRC_CHECKSTATUS, 0, Fix32(50)},
      {ICAP_XRESOLUTION, TWTY_FIX32, Fix32(5000), TWRC_CHECKSTATUS, 0, Fix32(1200)},
      {ICAP_XRESOLUTION, TWTY_FIX32, Fix32(0), TWRC_FAILURE, kBadValue, Fix32(1200)},
      {ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY, TWRC_SUCCESS, 0, TWPT_GRAY},
      {ICAP_BITDEPTH, TWTY_UINT16, 4, TWRC_CHECKSTATUS, 0, 8},
      {ICAP_PIXELTYPE, TWTY_UINT16, TWPT_PALETTE, TWRC_FAILURE, kBadValue, TWPT_GRAY},
      {ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW, TWRC_SUCCESS, 0, TWPT_BW},
      {ICAP_BITDEPTH, TWTY_UINT16, 1, TWRC_SUCCESS, 0, 1},
      {ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB, TWRC_SUCCESS, 0, TWPT_RGB},
      {ICAP_BITDEPTH, TWTY_UINT16, 24, TWRC_SUCCESS, 0, 24},
      {CAP_FEEDERENABLED, TWTY_BOOL, 1, TWRC_SUCCESS, 0, 1},
      {CAP_DUPLEXENABLED, TWTY_BOOL, 1, TWRC_FAILURE, kBadValue, 0},
      {ICAP_LIGHTPATH, TWTY_UINT16, TWLP_TRANSMISSIVE, TWRC_FAILURE, kBadValue, 0},
      {CAP_FEEDERENABLED, TWTY_BOOL, 0, TWRC_SUCCESS, 0, 0},
      {CAP_INDICATORS, TWTY_BOOL, 0, TWRC_SUCCESS, 0, 0},
      {CAP_FEEDERORDER, TWTY_UINT16, 1, TWRC_FAILURE, kBadValue, TWFO_FIRSTPAGEFIRST},
      {CAP_XFERCOUNT, TWTY_INT16, 0, TWRC_FAILURE, kBadValue, 0xFFFF},
      {ICAP_XFERMECH, TWTY_UINT16, 2, TWRC_FAILURE, kBadValue, TWSX_NATIVE},
  };
  for (const CapabilityStep& step : steps) {
    SCOPED_TRACE(testing::Message()
                 << "capability 0x" << std::hex << step.Capability << " item " << step.Item);
    EXPECT_EQ(dsm.SetCapability(step.Capability, step.ItemType, step.Item), step.ReturnCode);
    // The condition is read for the open source after every set. It is 0 for both TWRC_SUCCESS and
    // TWRC_CHECKSTATUS.
    EXPECT_EQ(dsm.Condition(dsm.Source()), step.Condition);
    const auto [rc, item] = dsm.GetCapability(step.Capability);
    EXPECT_EQ(rc, TWRC_SUCCESS);
    // Only the low 16 bits are compared. That is the whole part of a TW_FIX32 made by Fix32, and
    // the whole value of the UINT16 and BOOL items.
    EXPECT_EQ(item & 0xFFFF, static_cast<TW_UINT32>(step.ItemAfter));
  }
}

// The device is held by a direct sane_open in this process. The manager must then refuse that
// source alone, and open it again once the holder closes it.
TEST(SaneSources, ABusyDeviceFailsTheOpening) {
  SaneConfig config;
  Dsm dsm;
  ASSERT_EQ(dsm.Open(), TWRC_SUCCESS);
  // Another holder of the device in this process, through the same library.
  void* library = dlopen("libsane.so.1", RTLD_NOW);
  ASSERT_NE(library, nullptr);
  auto saneOpen = reinterpret_cast<SANE_Status (*)(SANE_String_Const, SANE_Handle*)>(
      dlsym(library, "sane_open"));
  auto saneClose = reinterpret_cast<void (*)(SANE_Handle)>(dlsym(library, "sane_close"));
  SANE_Handle holder = nullptr;
  // The test relies on "test:0" being the device listed under kTestDevice, the same one scanimage
  // scans.
  ASSERT_EQ(saneOpen("test:0", &holder), SANE_STATUS_GOOD);

  EXPECT_EQ(dsm.OpenSource(kTestDevice), TWRC_FAILURE);
  // The source did not open, so the condition is asked of the manager with a null destination.
  EXPECT_EQ(dsm.Condition(nullptr), 16);  // TWCC_DENIED
  EXPECT_EQ(dsm.OpenSource(kSecondTestDevice), TWRC_SUCCESS) << "the other device is free";
  dsm.CloseSource();

  saneClose(holder);
  EXPECT_EQ(dsm.OpenSource(kTestDevice), TWRC_SUCCESS);
  dsm.CloseSource();
  dlclose(library);
}

// A backend call that never returns: the call of the manager that met it
// answers after its bound (the stall limit, the teardown limit, the listing
// timeout), and SANE is given up for the rest of the process. The manager
// opened again lists the devices it knew as unavailable, and they fail to
// open without a call into SANE.
struct GiveUpCase {
  const char* Name;
  const char* Block;  // the backend's call that never returns
  bool Listed;        // whether the devices were listed before it
};

// Lets gtest print a parameter by its Name in messages.
void PrintTo(const GiveUpCase& row, std::ostream* os) { *os << row.Name; }

class SaneGivenUp : public ::testing::TestWithParam<GiveUpCase> {};

// A device of the "stall" backend, listed first when the listing succeeds.
constexpr const char* kFeeder = "Mervane Feeder";

TEST_P(SaneGivenUp, TheManagerAnswersAndListsTheDevicesAsUnavailable) {
  const GiveUpCase& c = GetParam();
  TestBackends backends;
  // SaneConfig clears MERVANE_DSM_CONFIG when it is built, so the manager's settings file must be
  // written and named after this line. TestBackends, built before it, puts the stall backend on
  // the library path.
  SaneConfig config("stall", {{"block", c.Block}});
  TempFolder folder;
  const std::string settings = folder / "dsm.ini";
  // StallSeconds=2 is the stall limit of the SANE sources, which keeps a blocked call from holding
  // the test for long.
  WriteTextFile(settings, "[DSM]\nBuiltIn=1\n[SANE]\nStallSeconds=2\n");
  setenv("MERVANE_DSM_CONFIG", settings.c_str(), 1);
  Dsm dsm;
  ASSERT_TRUE(dsm.Loaded()) << ModulePath();
  ASSERT_EQ(dsm.Open(), TWRC_SUCCESS);
  const std::vector<std::string> listed = {kFeeder, "Mervane Stall at start",
                                           "Mervane Stall at read", "Mervane Stall for good",
                                           "Mervane Virtual Scanner"};
  // The whole list is compared, order included. When init or get_devices blocks, only the virtual
  // source is listed.
  EXPECT_EQ(dsm.SourceNames(), c.Listed ? listed : std::vector<std::string>{listed.back()});
  const std::string block = c.Block;
  // Where opening blocks, the open must fail with TWCC_CHECKDEVICEONLINE. Where closing blocks,
  // the close must still answer with success after its bound.
  if (block == "open") {
    EXPECT_EQ(dsm.OpenSource(kFeeder), TWRC_FAILURE);
    EXPECT_EQ(dsm.Condition(nullptr), TWCC_CHECKDEVICEONLINE);
  } else if (block == "close") {
    ASSERT_EQ(dsm.OpenSource(kFeeder), TWRC_SUCCESS);
    EXPECT_EQ(dsm.CloseSource(), TWRC_SUCCESS);
  }
  // In the "exit" case SANE's end blocks here, and Close must still succeed within the teardown
  // limit.
  ASSERT_EQ(dsm.Close(), TWRC_SUCCESS);

  ASSERT_EQ(dsm.Open(), TWRC_SUCCESS);
  const std::vector<TW_IDENTITY> sources = dsm.Sources();
  ASSERT_EQ(sources.size(), c.Listed ? 5u : 1u);
  // The last entry is the virtual source and is skipped. With one source the loop does not run.
  for (size_t i = 0; i + 1 < sources.size(); ++i) {
    EXPECT_THAT(std::string(sources[i].Version.Info), ::testing::EndsWith("(unavailable)"))
        << sources[i].ProductName;
  }
  // Through SANE the feeder would open where only closing or SANE's end
  // blocks.
  if (c.Listed) {
    EXPECT_EQ(dsm.OpenSource(kFeeder), TWRC_FAILURE);
    EXPECT_EQ(dsm.Condition(nullptr), TWCC_CHECKDEVICEONLINE);
  }
  EXPECT_EQ(dsm.OpenSource("Mervane Virtual Scanner"), TWRC_SUCCESS);
  dsm.CloseSource();
  // A later SaneConfig also clears this variable when it is built.
  unsetenv("MERVANE_DSM_CONFIG");
}

// Init and GetDevices block before any device is listed, so their runs expect only the virtual
// source.
INSTANTIATE_TEST_SUITE_P(Calls, SaneGivenUp,
                         ::testing::Values(GiveUpCase{"Open", "open", true},
                                           GiveUpCase{"Close", "close", true},
                                           GiveUpCase{"Exit", "exit", true},
                                           GiveUpCase{"Init", "init", false},
                                           GiveUpCase{"GetDevices", "get_devices", false}),
                         [](const auto& test) { return std::string(test.param.Name); });
