// One-value capabilities: the power-on values, what a set accepts and
// refuses, resets, and the capability faults of configured sources.
#include "tests/dsm/DsmHarness.h"

namespace dsmtest {
namespace {

// Packs a TW_FIX32 into one 32-bit item: the whole part in the low 16 bits, the fraction in
// 65536ths in the high 16. Fix32(299, 0xC000) is 299 + 0xC000/0x10000 = 299.75, and a negative
// whole such as -300 is cast to its 16-bit two's-complement pattern 0xFED4.
constexpr TW_UINT32 Fix32(int whole, uint16_t frac = 0) {
  return static_cast<uint16_t>(whole) | (static_cast<TW_UINT32>(frac) << 16);
}

// Every test starts with one source open (state 4) at its power-on values and ends with that
// source closed.
class CapabilityTest : public DsmTest {
 protected:
  void SetUp() override {
    DsmTest::SetUp();
    // ASSERT_NO_FATAL_FAILURE stops SetUp when Reach fails, so no test body runs against a source
    // that never opened.
    ASSERT_NO_FATAL_FAILURE(Reach(4, source));
  }
  void TearDown() override {
    // The source is closed before the base TearDown, because the manager refuses to close while a
    // source is still open.
    dsm.CloseSource(source);
    DsmTest::TearDown();
  }
  // Reads a capability with the default message and records a failure naming the capability if the
  // call does not succeed; the value starts zeroed.
  TW_ONEVALUE Get(TW_UINT16 cap) {
    TW_ONEVALUE value{};
    EXPECT_EQ(dsm.GetCap(source, cap, value), TWRC_SUCCESS) << CapName(cap);
    return value;
  }
  static std::string CapName(TW_UINT16 cap) { return "capability " + std::to_string(cap); }

  TW_IDENTITY source{};
};

// One capability's power-on answer: its id, the item type the source reports and the raw item
// bits.
struct PowerOnCase {
  TW_UINT16 Cap;
  TW_UINT16 ItemType;
  TW_UINT32 Item;
};

class PowerOnTest : public CapabilityTest, public ::testing::WithParamInterface<PowerOnCase> {};

TEST_P(PowerOnTest, GetAnswersTheValueInItsOwnType) {
  const TW_ONEVALUE value = Get(GetParam().Cap);
  // Unary plus turns each field into a plain integer prvalue before EXPECT_EQ takes its arguments
  // by reference.
  EXPECT_EQ(+value.ItemType, GetParam().ItemType);
  EXPECT_EQ(+value.Item, GetParam().Item);
  // MSG_GETCURRENT is the same question.
  TW_ONEVALUE current{};
  EXPECT_EQ(dsm.GetCap(source, GetParam().Cap, current, MSG_GETCURRENT), TWRC_SUCCESS);
  EXPECT_EQ(+current.Item, GetParam().Item);
}

// The 0xFFFF for CAP_XFERCOUNT is the 16-bit pattern of -1 in an INT16 item, and both resolutions
// are 200 whole with no fraction.
INSTANTIATE_TEST_SUITE_P(Defaults, PowerOnTest,
                         ::testing::Values(PowerOnCase{CAP_XFERCOUNT, TWTY_INT16, 0xFFFF},
                                           PowerOnCase{ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE},
                                           PowerOnCase{ICAP_UNITS, TWTY_UINT16, TWUN_INCHES},
                                           PowerOnCase{ICAP_XRESOLUTION, TWTY_FIX32, Fix32(200)},
                                           PowerOnCase{ICAP_YRESOLUTION, TWTY_FIX32, Fix32(200)},
                                           PowerOnCase{ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB},
                                           PowerOnCase{ICAP_BITDEPTH, TWTY_UINT16, 24},
                                           PowerOnCase{CAP_INDICATORS, TWTY_BOOL, 1},
                                           PowerOnCase{CAP_FEEDERENABLED, TWTY_BOOL, 0},
                                           PowerOnCase{CAP_AUTOFEED, TWTY_BOOL, 0},
                                           PowerOnCase{CAP_DUPLEXENABLED, TWTY_BOOL, 0},
                                           PowerOnCase{CAP_FEEDERORDER, TWTY_UINT16, 0},
                                           PowerOnCase{ICAP_LIGHTPATH, TWTY_UINT16, 0}));

// One set attempt: an optional pixel type set first, the value sent with its item type, the return
// code and condition expected, and what a later get answers.
struct SetCase {
  const char* Name;
  TW_UINT16 PixelType;  // set first (0xFFFF: nothing set first)
  TW_UINT16 Cap;
  TW_UINT16 ItemType;
  TW_UINT32 Item;
  TW_UINT16 Code;
  TW_UINT16 Condition;
  TW_UINT32 After;  // the item MSG_GET answers afterwards
};

class SetTest : public CapabilityTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetTest, KeepsAcceptedValuesAndRefusesOthers) {
  const SetCase& c = GetParam();
  // kNone skips the preliminary set; otherwise it must succeed, since which bit depths are allowed
  // depends on the pixel type.
  if (c.PixelType != 0xFFFF) {
    ASSERT_EQ(dsm.SetCap(source, ICAP_PIXELTYPE, TWTY_UINT16, c.PixelType), TWRC_SUCCESS);
  }
  EXPECT_EQ(dsm.SetCap(source, c.Cap, c.ItemType, c.Item), c.Code);
  // The condition is read right after the set, so it reflects that call and not the preliminary
  // one.
  EXPECT_EQ(dsm.Condition(&source), c.Condition);
  // Reading the value back shows that a refused set leaves the previous value in place.
  EXPECT_EQ(+Get(c.Cap).Item, c.After);
}

// Sentinel for SetCase::PixelType meaning no pixel type is set first.
constexpr TW_UINT16 kNone = 0xFFFF;
// Traced: 299.75 dpi rounds to 300; an integer-typed 150 reads back as Fix32(150); a refused
// resolution leaves 200. CountAll sends 0xFFFFFFFF and reads back 0xFFFF, only the INT16 pattern
// of -1. After switching to gray the depth reads 8, after bw it reads 1, and 24 is the only depth
// kept for RGB. The name generator uses each Name, which must stay unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, SetTest,
    ::testing::Values(
        SetCase{"Resolution", kNone, ICAP_XRESOLUTION, TWTY_FIX32, Fix32(300), TWRC_SUCCESS,
                TWCC_SUCCESS, Fix32(300)},
        SetCase{"ResolutionFractionRounds", kNone, ICAP_YRESOLUTION, TWTY_FIX32, Fix32(299, 0xC000),
                TWRC_SUCCESS, TWCC_SUCCESS, Fix32(300)},
        SetCase{"ResolutionAsInteger", kNone, ICAP_XRESOLUTION, TWTY_UINT16, 150, TWRC_SUCCESS,
                TWCC_SUCCESS, Fix32(150)},
        SetCase{"ResolutionZero", kNone, ICAP_XRESOLUTION, TWTY_FIX32, Fix32(0), TWRC_FAILURE,
                TWCC_BADVALUE, Fix32(200)},
        SetCase{"ResolutionNegative", kNone, ICAP_XRESOLUTION, TWTY_FIX32, Fix32(-300),
                TWRC_FAILURE, TWCC_BADVALUE, Fix32(200)},
        SetCase{"ResolutionTooHigh", kNone, ICAP_YRESOLUTION, TWTY_FIX32, Fix32(30000),
                TWRC_FAILURE, TWCC_BADVALUE, Fix32(200)},
        SetCase{"PixelTypeUnknown", kNone, ICAP_PIXELTYPE, TWTY_UINT16, 9, TWRC_FAILURE,
                TWCC_BADVALUE, TWPT_RGB},
        SetCase{"GrayDepthFollows", kNone, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY, TWRC_SUCCESS,
                TWCC_SUCCESS, TWPT_GRAY},
        SetCase{"GrayFourBits", TWPT_GRAY, ICAP_BITDEPTH, TWTY_UINT16, 4, TWRC_SUCCESS,
                TWCC_SUCCESS, 4},
        SetCase{"GrayRefuses24", TWPT_GRAY, ICAP_BITDEPTH, TWTY_UINT16, 24, TWRC_FAILURE,
                TWCC_BADVALUE, 8},
        SetCase{"BwOnlyOneBit", TWPT_BW, ICAP_BITDEPTH, TWTY_UINT16, 8, TWRC_FAILURE, TWCC_BADVALUE,
                1},
        SetCase{"PaletteFourBits", TWPT_PALETTE, ICAP_BITDEPTH, TWTY_UINT16, 4, TWRC_SUCCESS,
                TWCC_SUCCESS, 4},
        SetCase{"RgbOnly24", TWPT_RGB, ICAP_BITDEPTH, TWTY_UINT16, 8, TWRC_FAILURE, TWCC_BADVALUE,
                24},
        SetCase{"NativeOnly", kNone, ICAP_XFERMECH, TWTY_UINT16, 1, TWRC_FAILURE, TWCC_BADVALUE,
                TWSX_NATIVE},
        SetCase{"InchesOnly", kNone, ICAP_UNITS, TWTY_UINT16, 1, TWRC_FAILURE, TWCC_BADVALUE,
                TWUN_INCHES},
        SetCase{"CountAll", kNone, CAP_XFERCOUNT, TWTY_INT16, 0xFFFFFFFFu, TWRC_SUCCESS,
                TWCC_SUCCESS, 0xFFFF},
        SetCase{"CountTwo", kNone, CAP_XFERCOUNT, TWTY_INT16, 2, TWRC_SUCCESS, TWCC_SUCCESS, 2},
        SetCase{"CountZero", kNone, CAP_XFERCOUNT, TWTY_INT16, 0, TWRC_FAILURE, TWCC_BADVALUE,
                0xFFFF},
        SetCase{"Feeder", kNone, CAP_FEEDERENABLED, TWTY_BOOL, 1, TWRC_SUCCESS, TWCC_SUCCESS, 1},
        SetCase{"IndicatorsOff", kNone, CAP_INDICATORS, TWTY_BOOL, 0, TWRC_SUCCESS, TWCC_SUCCESS,
                0},
        SetCase{"Duplex", kNone, CAP_DUPLEXENABLED, TWTY_BOOL, 1, TWRC_SUCCESS, TWCC_SUCCESS, 1},
        SetCase{"LastPageFirst", kNone, CAP_FEEDERORDER, TWTY_UINT16, 1, TWRC_SUCCESS, TWCC_SUCCESS,
                1},
        SetCase{"Film", kNone, ICAP_LIGHTPATH, TWTY_UINT16, TWLP_TRANSMISSIVE, TWRC_SUCCESS,
                TWCC_SUCCESS, TWLP_TRANSMISSIVE},
        SetCase{"LightPathUnknown", kNone, ICAP_LIGHTPATH, TWTY_UINT16, 7, TWRC_FAILURE,
                TWCC_BADVALUE, TWLP_REFLECTIVE},
        SetCase{"ItemTypeNotANumber", kNone, CAP_FEEDERENABLED, 99, 1, TWRC_FAILURE, TWCC_BADVALUE,
                0}),
    [](const auto& test) { return std::string(test.param.Name); });

// 0x8123 is an id this source does not support; both get and set fail and leave
// TWCC_CAPUNSUPPORTED as the source's condition.
TEST_F(CapabilityTest, UnknownCapabilitiesAreUnsupported) {
  TW_ONEVALUE value{};
  EXPECT_EQ(dsm.GetCap(source, 0x8123, value), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(&source), TWCC_CAPUNSUPPORTED);
  EXPECT_EQ(dsm.SetCap(source, 0x8123, TWTY_UINT16, 1), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(&source), TWCC_CAPUNSUPPORTED);
}

// MSG_RESET both answers the power-on value and makes it current again: 600 is set, then 200 is
// read from the reset and from the plain get.
TEST_F(CapabilityTest, ResetRestoresThePowerOnValue) {
  ASSERT_EQ(dsm.SetCap(source, ICAP_XRESOLUTION, TWTY_FIX32, Fix32(600)), TWRC_SUCCESS);
  TW_ONEVALUE value{};
  ASSERT_EQ(dsm.GetCap(source, ICAP_XRESOLUTION, value, MSG_RESET), TWRC_SUCCESS);
  EXPECT_EQ(+value.Item, Fix32(200));
  EXPECT_EQ(+Get(ICAP_XRESOLUTION).Item, Fix32(200));
}

// Closing and reopening the default source (empty name) drops the earlier set; TearDown then
// closes the reopened source.
TEST_F(CapabilityTest, ReopeningStartsFromThePowerOnValues) {
  ASSERT_EQ(dsm.SetCap(source, CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
  ASSERT_EQ(dsm.CloseSource(source), TWRC_SUCCESS);
  ASSERT_EQ(dsm.OpenSource("", source), TWRC_SUCCESS);
  EXPECT_EQ(+Get(CAP_FEEDERENABLED).Item, 0u);
}

// Containers that a set cannot read.
TEST_F(CapabilityTest, UnreadableContainersAreRefused) {
  // A 2-byte block is too small to hold a TW_ONEVALUE, and the 6-byte block is freed at once,
  // leaving a handle to released memory. With a null handle and a container type other than
  // one-value, every case must fail with TWCC_BADVALUE.
  HGLOBAL small = GlobalAlloc(GHND, 2);
  HGLOBAL freed = GlobalAlloc(GHND, 6);
  GlobalFree(freed);
  const TW_CAPABILITY cases[] = {
      {ICAP_PIXELTYPE, TWON_ONEVALUE, nullptr},
      {ICAP_PIXELTYPE, TWON_ONEVALUE, small},
      {ICAP_PIXELTYPE, TWON_ONEVALUE, freed},
      {ICAP_PIXELTYPE, 3 /* an enumeration */, small},
  };
  // Each case is copied into a non-const TW_CAPABILITY, because Call takes its data through a
  // plain pointer.
  for (TW_CAPABILITY capability : cases) {
    EXPECT_EQ(dsm.Call(&source, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability), TWRC_FAILURE);
    EXPECT_EQ(dsm.Condition(&source), TWCC_BADVALUE);
  }
  // Only small is freed here; freed was already released before the loop.
  GlobalFree(small);
}

// After MSG_GET the container belongs to the caller. Exactly one new global block exists, and
// freeing it (GlobalFree answers null on success) restores the count, so the call leaves no other
// block behind.
TEST_F(CapabilityTest, TheApplicationFreesTheContainer) {
  const size_t before = GlobalBlockCount();
  TW_CAPABILITY capability{ICAP_BITDEPTH, 0, nullptr};
  ASSERT_EQ(dsm.Call(&source, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability), TWRC_SUCCESS);
  EXPECT_EQ(+capability.ConType, TWON_ONEVALUE);
  EXPECT_EQ(GlobalBlockCount(), before + 1);
  EXPECT_EQ(GlobalFree(capability.hContainer), nullptr);
  EXPECT_EQ(GlobalBlockCount(), before);
}

// Source settings that make a capability set misbehave, the boolean item sent, and the code,
// condition and read-back value expected.
struct FaultCase {
  const char* Name;
  const char* Settings;
  TW_UINT16 Cap;
  TW_UINT32 Item;
  TW_UINT16 Code;
  TW_UINT16 Condition;
  TW_UINT32 After;
};

// Derives from DsmTest rather than CapabilityTest because the settings must be written before the
// source is reached.
class CapabilityFaultTest : public DsmTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CapabilityFaultTest, AnswersAsConfigured) {
  const FaultCase& c = GetParam();
  // The settings declare one source and append the case's keys to that source's section.
  scratch.Config(std::string("[DSM]\nSources=1\n[Source0]\n") + c.Settings);
  TW_IDENTITY source{};
  ASSERT_NO_FATAL_FAILURE(Reach(4, source));
  // The item always goes as TWTY_BOOL; every capability in these cases is a boolean.
  EXPECT_EQ(dsm.SetCap(source, c.Cap, TWTY_BOOL, c.Item), c.Code);
  EXPECT_EQ(dsm.Condition(&source), c.Condition);
  TW_ONEVALUE value{};
  // Even after a check-status answer or a refusal, the capability can still be read and shows what
  // was kept.
  EXPECT_EQ(dsm.GetCap(source, c.Cap, value), TWRC_SUCCESS);
  EXPECT_EQ(+value.Item, c.After);
  EXPECT_EQ(dsm.CloseSource(source), TWRC_SUCCESS);
}

// CheckStatus keeps the value sent yet answers TWRC_CHECKSTATUS; CheckStatusCondition changes only
// the condition reported with it. RefuseDuplex refuses turning duplex on but still accepts turning
// it off.
INSTANTIATE_TEST_SUITE_P(
    Settings, CapabilityFaultTest,
    ::testing::Values(FaultCase{"CheckStatus", "CheckStatusCaps=1\n", CAP_FEEDERENABLED, 1,
                                TWRC_CHECKSTATUS, TWCC_SUCCESS, 1},
                      FaultCase{"CheckStatusWithCondition",
                                "CheckStatusCaps=1\nCheckStatusCondition=10\n", CAP_FEEDERENABLED,
                                1, TWRC_CHECKSTATUS, TWCC_BADVALUE, 1},
                      FaultCase{"RefusedDuplex", "RefuseDuplex=1\n", CAP_DUPLEXENABLED, 1,
                                TWRC_FAILURE, TWCC_BADVALUE, 0},
                      FaultCase{"DuplexOffStillFine", "RefuseDuplex=1\n", CAP_DUPLEXENABLED, 0,
                                TWRC_SUCCESS, TWCC_SUCCESS, 0}),
    [](const auto& test) { return std::string(test.param.Name); });

}  // namespace
}  // namespace dsmtest
