// The manager's own triplets: listing, the default source, the selection
// dialog, opening and closing sources, the state rules, bad input, the log.
#include <cstdio>

#include "tests/dsm/DsmHarness.h"

namespace dsmtest {
namespace {

using ManagerTest = DsmTest;

// Three sources for several tests: the second is named as the default, and the third is set to
// fail whenever it is opened.
constexpr const char* kThreeSources =
    "[DSM]\nSources=3\nDefault=Second Scanner\n"
    "[Source0]\nProductName=First Scanner\n"
    "[Source1]\nProductName=Second Scanner\n"
    "[Source2]\nProductName=Third Scanner\nFailOpen=1\n";

// Lists the dynamic symbols that the built library defines, using nm, and expects exactly one:
// DSM_Entry as a text-section (T) symbol.
TEST_F(ManagerTest, ExportsOnlyTheEntryPoint) {
  const std::string command =
      std::string("nm -D --defined-only ") + std::getenv("MERVANE_BIN_DIR") + "/TWAIN_32.so";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // pclose returns nm's exit status; zero means nm ran and could read the library.
  ASSERT_EQ(pclose(pipe), 0);
  const std::vector<std::string> lines = Lines(output);
  ASSERT_EQ(lines.size(), 1u) << output;
  EXPECT_NE(lines[0].find(" T DSM_Entry"), std::string::npos) << output;
}

// With no settings file, the manager lists only its built-in source and offers it as the default.
TEST_F(ManagerTest, WithoutSettingsOffersTheBuiltInSourceAsDefault) {
  ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
  EXPECT_EQ(dsm.SourceNames(), std::vector<std::string>{"Mervane Virtual Scanner"});
  TW_IDENTITY identity{};
  // SourceNames has already walked the list with GETFIRST and GETNEXT, so a further GETNEXT still
  // answers TWRC_ENDOFLIST.
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity), TWRC_ENDOFLIST);
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &identity), TWRC_SUCCESS);
  EXPECT_STREQ(identity.ProductName, "Mervane Virtual Scanner");
  EXPECT_EQ(+identity.SupportedGroups, DG_CONTROL | DG_IMAGE);
  EXPECT_EQ(+identity.Id, 0u);  // an Id only once opened
}

// The listing keeps section order, and Default picks the second source by its product name.
TEST_F(ManagerTest, ListsConfiguredSourcesInOrderWithTheirDefault) {
  scratch.Config(kThreeSources);
  ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
  EXPECT_EQ(dsm.SourceNames(),
            (std::vector<std::string>{"First Scanner", "Second Scanner", "Third Scanner"}));
  TW_IDENTITY identity{};
  ASSERT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &identity), TWRC_SUCCESS);
  EXPECT_STREQ(identity.ProductName, "Second Scanner");
}

// A settings text and the product name that MSG_GETDEFAULT should answer.
struct DefaultCase {
  const char* Config;
  const char* Default;  // null: no default source
};

class DefaultSourceTest : public DsmTest, public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(DefaultSourceTest, FollowsTheSettings) {
  scratch.Config(GetParam().Config);
  ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
  TW_IDENTITY identity{};
  const TW_UINT16 code = dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &identity);
  // With no default, MSG_GETDEFAULT fails and the manager's condition is TWCC_NODS.
  if (GetParam().Default == nullptr) {
    EXPECT_EQ(code, TWRC_FAILURE);
    EXPECT_EQ(dsm.Condition(), TWCC_NODS);
  } else {
    ASSERT_EQ(code, TWRC_SUCCESS);
    EXPECT_STREQ(identity.ProductName, GetParam().Default);
  }
}

// With no Default key the first source is chosen, and Default=b matches B regardless of case. An
// empty or unknown Default, or zero sources, gives no default. A declared source without a section
// is named after its index, and with BuiltIn=1 the built-in source is the answer.
INSTANTIATE_TEST_SUITE_P(
    Settings, DefaultSourceTest,
    ::testing::Values(
        DefaultCase{"[DSM]\nSources=2\n[Source0]\nProductName=A\n[Source1]\nProductName=B\n", "A"},
        DefaultCase{"[DSM]\nSources=2\nDefault=b\n[Source0]\nProductName=A\n"
                    "[Source1]\nProductName=B\n",
                    "B"},
        DefaultCase{"[DSM]\nSources=2\nDefault=\n[Source0]\nProductName=A\n", nullptr},
        DefaultCase{"[DSM]\nSources=1\nDefault=Missing\n", nullptr},
        DefaultCase{"[DSM]\nSources=0\n", nullptr},
        DefaultCase{"[DSM]\nSources=1\n", "Virtual Scanner 0"},
        DefaultCase{"[DSM]\nBuiltIn=1\nSources=1\n", "Mervane Virtual Scanner"}));

// With no sources, the list is empty from the first call, and the selection has nothing to offer,
// so it fails.
TEST_F(ManagerTest, NoSourcesListsNothing) {
  scratch.Config("[DSM]\nSources=0\n");
  ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
  TW_IDENTITY identity{};
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity), TWRC_ENDOFLIST);
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &identity), TWRC_FAILURE);
}

// A huge Sources count is cut down to 100 listed sources.
TEST_F(ManagerTest, SourceCountIsBounded) {
  scratch.Config("[DSM]\nSources=1000000\n");
  ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
  EXPECT_EQ(dsm.SourceNames().size(), 100u);
}

// One selection: how the dialog or the setting answers, the Default given, the expected code and
// the name chosen.
struct SelectCase {
  const char* Name;
  const char* Script;        // the dialog's answer; null: no script at all
  const char* SelectAnswer;  // [DSM] SelectAnswer; null: none
  const char* Default;       // [DSM] Default; null: none given
  TW_UINT16 Code;
  const char* Chosen;  // identity returned and new default
};

class SelectTest : public DsmTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectTest, AnswersAndUpdatesTheDefault) {
  const SelectCase& c = GetParam();
  std::string config = "[DSM]\nSources=2\n";
  // SelectAnswer and Default are written only when the case gives them, so null and empty values
  // stay distinct.
  if (c.SelectAnswer != nullptr) config += std::string("SelectAnswer=") + c.SelectAnswer + "\n";
  if (c.Default != nullptr) config += std::string("Default=") + c.Default + "\n";
  scratch.Config(config + "[Source0]\nProductName=Alpha\n[Source1]\nProductName=Beta\n");
  if (c.Script != nullptr) scratch.DialogAnswer(c.Script);
  // MERVANE_DIALOG_LOG names the file that the dialogs shown are written to; it is read back
  // below. The overwrite flag 1 replaces any value left by an earlier test.
  setenv("MERVANE_DIALOG_LOG", scratch.Path("dialogs.log").c_str(), 1);
  ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
  TW_IDENTITY before{};
  // The default before the selection is kept, so a cancelled or failed selection can be checked to
  // leave it untouched.
  const bool hadDefault =
      dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &before) == TWRC_SUCCESS;

  TW_IDENTITY chosen{};
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &chosen), c.Code);
  TW_IDENTITY after{};
  const bool hasDefault =
      dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &after) == TWRC_SUCCESS;
  // A successful selection returns the chosen identity and also makes it the new default.
  if (c.Code == TWRC_SUCCESS) {
    EXPECT_STREQ(chosen.ProductName, c.Chosen);
    ASSERT_TRUE(hasDefault);
    EXPECT_STREQ(after.ProductName, c.Chosen);
  } else {
    EXPECT_EQ(hasDefault, hadDefault);
    if (hasDefault) {
      EXPECT_STREQ(after.ProductName, before.ProductName);
    }
  }
  if (c.SelectAnswer == nullptr) {
    // The dialog was shown as the "SelectSource" form.
    const std::vector<std::string> shown = Lines(ReadText(scratch.Path("dialogs.log")));
    ASSERT_EQ(shown.size(), 1u);
    // rfind from position 0 can only match at the start, so this checks the logged line's prefix.
    EXPECT_EQ(shown[0].rfind("Form|Select Source|", 0), 0u) << shown[0];
  }
}

// OK keeps the default, and Input:alpha picks Alpha regardless of case. An empty script keeps the
// default, or fails when the default is empty, and OK with no default takes the first source. A
// SelectAnswer setting answers in place of the script: Cancel cancels, and a name picks that
// source.
INSTANTIATE_TEST_SUITE_P(
    Answers, SelectTest,
    ::testing::Values(
        SelectCase{"OkKeepsDefault", "OK", nullptr, "Beta", TWRC_SUCCESS, "Beta"},
        SelectCase{"InputPicks", "Input:alpha", nullptr, "Beta", TWRC_SUCCESS, "Alpha"},
        SelectCase{"Cancel", "Cancel", nullptr, "Beta", TWRC_CANCEL, nullptr},
        SelectCase{"Closed", "Close", nullptr, nullptr, TWRC_CANCEL, nullptr},
        SelectCase{"UnknownName", "Input:Gamma", nullptr, nullptr, TWRC_FAILURE, nullptr},
        SelectCase{"NobodyKeepsDefault", "", nullptr, "Beta", TWRC_SUCCESS, "Beta"},
        SelectCase{"NobodyAndNoDefault", "", nullptr, "", TWRC_FAILURE, nullptr},
        SelectCase{"OkWithoutDefaultTakesFirst", "OK", nullptr, "", TWRC_SUCCESS, "Alpha"},
        SelectCase{"SettingCancels", nullptr, "Cancel", nullptr, TWRC_CANCEL, nullptr},
        SelectCase{"SettingPicks", nullptr, "Beta", "Alpha", TWRC_SUCCESS, "Beta"}),
    [](const auto& test) { return std::string(test.param.Name); });

// The selected default survives closing and reopening the manager.
TEST_F(ManagerTest, SelectionOutlivesClosingTheManager) {
  scratch.Config(
      "[DSM]\nSources=2\nSelectAnswer=Beta\n[Source0]\nProductName=Alpha\n"
      "[Source1]\nProductName=Beta\n");
  ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
  TW_IDENTITY identity{};
  ASSERT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &identity), TWRC_SUCCESS);
  ASSERT_EQ(dsm.CloseManager(), TWRC_SUCCESS);
  ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
  ASSERT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &identity), TWRC_SUCCESS);
  EXPECT_STREQ(identity.ProductName, "Beta");
}

// Each open gets a nonzero Id distinct from the others, and the full identity is filled in by the
// manager, with the name matched regardless of case.
TEST_F(ManagerTest, OpeningGivesTheWholeIdentityWithAFreshId) {
  scratch.Config(kThreeSources);
  ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
  TW_IDENTITY first{}, second{};
  ASSERT_EQ(dsm.OpenSource("First Scanner", first), TWRC_SUCCESS);
  ASSERT_EQ(dsm.OpenSource("second scanner", second), TWRC_SUCCESS);  // any letter case
  EXPECT_NE(+first.Id, 0u);
  EXPECT_NE(+second.Id, 0u);
  EXPECT_NE(+first.Id, +second.Id);
  EXPECT_STREQ(second.ProductName, "Second Scanner");
  EXPECT_STREQ(second.Manufacturer, "Mervane");
  EXPECT_EQ(+second.ProtocolMajor, 1);

  TW_IDENTITY again{};
  // A source that is already open cannot be opened a second time: TWCC_MAXCONNECTIONS.
  EXPECT_EQ(dsm.OpenSource("First Scanner", again), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(), TWCC_MAXCONNECTIONS);
  EXPECT_EQ(dsm.CloseManager(), TWRC_FAILURE);  // sources still open
  EXPECT_EQ(dsm.Condition(), TWCC_SEQERROR);

  const TW_UINT32 oldId = first.Id;
  ASSERT_EQ(dsm.CloseSource(first), TWRC_SUCCESS);
  // A closed identity is no longer a source, so closing it again gives TWCC_NODS.
  EXPECT_EQ(dsm.CloseSource(first), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(), TWCC_NODS);
  ASSERT_EQ(dsm.OpenSource("First Scanner", first), TWRC_SUCCESS);
  EXPECT_NE(+first.Id, oldId);  // Ids are never reused
  ASSERT_EQ(dsm.CloseSource(first), TWRC_SUCCESS);
  ASSERT_EQ(dsm.CloseSource(second), TWRC_SUCCESS);
}

// An empty name opens the default, here Second Scanner from kThreeSources.
TEST_F(ManagerTest, OpeningByAnEmptyNameOpensTheDefault) {
  scratch.Config(kThreeSources);
  TW_IDENTITY source{};
  OpenDefault(source);
  EXPECT_STREQ(source.ProductName, "Second Scanner");
  EXPECT_EQ(dsm.CloseSource(source), TWRC_SUCCESS);
}

// An unknown name gives TWCC_NODS. The FailOpen source gives TWCC_BUMMER and leaves the Id at
// zero, so nothing stays open and CloseManager succeeds.
TEST_F(ManagerTest, OpeningFailsForUnknownAndFailingSources) {
  scratch.Config(kThreeSources);
  ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
  TW_IDENTITY source{};
  EXPECT_EQ(dsm.OpenSource("No Such Scanner", source), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(), TWCC_NODS);
  EXPECT_EQ(dsm.OpenSource("Third Scanner", source), TWRC_FAILURE);  // FailOpen
  EXPECT_EQ(dsm.Condition(), TWCC_BUMMER);
  EXPECT_EQ(+source.Id, 0u);
  EXPECT_EQ(dsm.CloseManager(), TWRC_SUCCESS);  // nothing was left open
}

// Both strings fill their whole fields with no terminating zero; the manager must bound its read
// to each field and answer that no such source exists.
TEST_F(ManagerTest, ProductNameWithoutTerminatorIsReadWithinItsField) {
  ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
  TW_IDENTITY source{};
  std::memset(source.ProductName, 'M', sizeof source.ProductName);
  std::memset(source.Manufacturer, 'X', sizeof source.Manufacturer);
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(), TWCC_NODS);
}

// A call made in a TWAIN state, and the condition it fails with.
struct CallCase {
  const char* Name;
  int State;  // 2: manager closed, 3: open, 4: source open, 5: enabled, 6: transfer ready
  TW_UINT32 Dg;
  TW_UINT16 Dat;
  TW_UINT16 Msg;
  // Defaults to TWCC_SEQERROR for SequenceTest; BadCallTest names its own condition for each case.
  TW_UINT16 Condition = TWCC_SEQERROR;
};

// Calls made in a state that does not allow them.
class SequenceTest : public DsmTest, public ::testing::WithParamInterface<CallCase> {};

// Reaches the case's state, gives the triplet data that would suit it, and expects a refusal with
// the case's condition.
TEST_P(SequenceTest, AnswersSequenceError) {
  const CallCase& c = GetParam();
  TW_IDENTITY source{};
  ASSERT_NO_FATAL_FAILURE(Reach(c.State, source));
  // Below state 4 no source is open; the nonzero Id makes the identity look opened, so the refusal
  // must come from the state rather than from a zero Id.
  if (c.State < 4) source.Id = 1;

  // Data that would be valid for the triplet.
  TW_IDENTITY identity = source;
  // A 6-byte container gives capability triplets data of a usable size.
  TW_CAPABILITY capability{ICAP_PIXELTYPE, TWON_ONEVALUE, GlobalAlloc(GHND, 6)};
  TW_PENDINGXFERS pending{};
  TW_IMAGEINFO info{};
  HGLOBAL dib = nullptr;
  TW_USERINTERFACE ui{0, 0, reinterpret_cast<TW_HANDLE>(dsm.Window)};
  HWND window = dsm.Window;
  void* data = nullptr;
  TW_IDENTITY* destination = &source;
  // DAT_IDENTITY and DAT_PARENT go to the manager itself, so those triplets are sent with no
  // destination; every other type goes to the source.
  switch (c.Dat) {
    case DAT_IDENTITY:
      data = &identity;
      destination = nullptr;
      break;
    case DAT_PARENT:
      data = &window;
      destination = nullptr;
      break;
    case DAT_CAPABILITY:
      data = &capability;
      break;
    case DAT_PENDINGXFERS:
      data = &pending;
      break;
    case DAT_IMAGEINFO:
      data = &info;
      break;
    case DAT_IMAGENATIVEXFER:
      data = &dib;
      break;
    case DAT_USERINTERFACE:
      data = &ui;
      break;
  }
  EXPECT_EQ(dsm.Call(destination, c.Dg, c.Dat, c.Msg, data), TWRC_FAILURE);
  // Below state 4 the condition is read from the manager, since no source exists to hold one.
  EXPECT_EQ(dsm.Condition(c.State >= 4 ? destination : nullptr), c.Condition);
  // dib staying null shows that a refused transfer handed out no image.
  EXPECT_EQ(dib, nullptr);
  GlobalFree(capability.hContainer);
  // Undoes the state the case reached, disabling before closing, because closing an enabled source
  // is refused.
  if (c.State >= 5) dsm.Disable(source);
  if (c.State >= 4) dsm.CloseSource(source);
}

// In state 2, listing, defaults, opening a source, closing the manager and capability calls are
// refused; state 3 refuses a second open. State 4 refuses image calls, ending and disabling; state
// 5 refuses a second enable, capability changes, early transfers and closing the source. State 6
// still refuses a set.
INSTANTIATE_TEST_SUITE_P(
    WrongState, SequenceTest,
    ::testing::Values(CallCase{"ListBeforeOpen", 2, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST},
                      CallCase{"DefaultBeforeOpen", 2, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT},
                      CallCase{"OpenSourceBeforeOpen", 2, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS},
                      CallCase{"CloseManagerTwice", 2, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM},
                      CallCase{"CapabilityBeforeOpen", 2, DG_CONTROL, DAT_CAPABILITY, MSG_GET},
                      CallCase{"OpenManagerTwice", 3, DG_CONTROL, DAT_PARENT, MSG_OPENDSM},
                      CallCase{"ImageInfoWhenOpen", 4, DG_IMAGE, DAT_IMAGEINFO, MSG_GET},
                      CallCase{"TransferWhenOpen", 4, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET},
                      CallCase{"EndWhenOpen", 4, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER},
                      CallCase{"DisableWhenOpen", 4, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS},
                      CallCase{"EnableTwice", 5, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS},
                      CallCase{"SetWhenEnabled", 5, DG_CONTROL, DAT_CAPABILITY, MSG_SET},
                      CallCase{"ResetCapWhenEnabled", 5, DG_CONTROL, DAT_CAPABILITY, MSG_RESET},
                      CallCase{"TransferBeforeNotice", 5, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET},
                      CallCase{"ImageInfoBeforeNotice", 5, DG_IMAGE, DAT_IMAGEINFO, MSG_GET},
                      CallCase{"ResetPendingWhenEnabled", 5, DG_CONTROL, DAT_PENDINGXFERS,
                               MSG_RESET},
                      CallCase{"CloseSourceWhenEnabled", 5, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS},
                      CallCase{"SetWhenReady", 6, DG_CONTROL, DAT_CAPABILITY, MSG_SET}),
    [](const auto& test) { return std::string(test.param.Name); });

// Triplets with nothing where their data should be, and unknown triplets.
class BadCallTest : public DsmTest, public ::testing::WithParamInterface<CallCase> {};

// Sends the triplet with null data, or an unknown triplet, and checks that the session stays
// usable afterwards.
TEST_P(BadCallTest, FailsWithoutHarm) {
  const CallCase& c = GetParam();
  TW_IDENTITY source{};
  ASSERT_NO_FATAL_FAILURE(Reach(c.State, source));
  // From state 4 the call goes to the source and its condition is read there; below that, both go
  // to the manager.
  TW_IDENTITY* destination = c.State >= 4 ? &source : nullptr;
  EXPECT_EQ(dsm.Call(destination, c.Dg, c.Dat, c.Msg, nullptr), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(destination), c.Condition);
  // The session goes on as if nothing had happened.
  if (c.State >= 6) {
    TW_UINT16 count = 0;
    EXPECT_EQ(dsm.EndTransfer(source, count), TWRC_SUCCESS);
  }
  if (c.State >= 5) {
    EXPECT_EQ(dsm.Disable(source), TWRC_SUCCESS);
  }
  if (c.State >= 4) {
    EXPECT_EQ(dsm.CloseSource(source), TWRC_SUCCESS);
  }
}

// Null data gives TWCC_BADVALUE. An unknown group, data type or message, or a control data type
// sent in the image group, gives TWCC_BADPROTOCOL.
INSTANTIATE_TEST_SUITE_P(
    NullData, BadCallTest,
    ::testing::Values(
        CallCase{"OpenManager", 2, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, TWCC_BADVALUE},
        CallCase{"CloseManager", 3, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, TWCC_BADVALUE},
        CallCase{"GetFirst", 3, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, TWCC_BADVALUE},
        CallCase{"GetDefault", 3, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, TWCC_BADVALUE},
        CallCase{"UserSelect", 3, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, TWCC_BADVALUE},
        CallCase{"OpenSource", 3, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, TWCC_BADVALUE},
        CallCase{"CloseSource", 3, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, TWCC_BADVALUE},
        CallCase{"Capability", 4, DG_CONTROL, DAT_CAPABILITY, MSG_GET, TWCC_BADVALUE},
        CallCase{"Enable", 4, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, TWCC_BADVALUE},
        CallCase{"Event", 5, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, TWCC_BADVALUE},
        CallCase{"Pending", 6, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, TWCC_BADVALUE},
        CallCase{"ImageInfo", 6, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, TWCC_BADVALUE},
        CallCase{"Transfer", 6, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, TWCC_BADVALUE},
        CallCase{"UnknownGroup", 3, 0x40, DAT_IDENTITY, MSG_GETFIRST, TWCC_BADPROTOCOL},
        CallCase{"UnknownType", 4, DG_CONTROL, 0x0777, MSG_GET, TWCC_BADPROTOCOL},
        CallCase{"UnknownMessage", 3, DG_CONTROL, DAT_IDENTITY, 0x0999, TWCC_BADPROTOCOL},
        CallCase{"UnknownCapMessage", 4, DG_CONTROL, DAT_CAPABILITY, 0x0999, TWCC_BADPROTOCOL},
        CallCase{"ImageGroupControlType", 4, DG_IMAGE, DAT_CAPABILITY, MSG_GET, TWCC_BADPROTOCOL},
        CallCase{"StatusWithoutData", 3, DG_CONTROL, DAT_STATUS, MSG_GET, TWCC_BADVALUE}),
    [](const auto& test) { return std::string(test.param.Name); });

// A call with no origin identity is refused with TWCC_BADPROTOCOL.
TEST_F(ManagerTest, RefusesCallsWithoutOriginOrToUnknownDestinations) {
  ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
  TW_IDENTITY identity{};
  EXPECT_EQ(dsm.Entry(nullptr, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity),
            TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(), TWCC_BADPROTOCOL);

  TW_CAPABILITY capability{CAP_FEEDERENABLED, TWON_ONEVALUE, nullptr};
  TW_IDENTITY stranger{};
  // This Id was never handed out: the get fails with TWCC_BADDEST and allocates no container.
  stranger.Id = 4711;
  EXPECT_EQ(dsm.Call(&stranger, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(&stranger), TWCC_BADDEST);
  EXPECT_EQ(+capability.hContainer, nullptr);
  // A zeroed identity (no source opened yet) is no destination either.
  stranger.Id = 0;
  EXPECT_EQ(dsm.Call(&stranger, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability), TWRC_FAILURE);
  // The same holds with no destination at all; the condition is then read from the manager.
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(), TWCC_BADDEST);
}

// A handle that names no window is refused as a parent when the manager opens, and a normal open
// still works afterwards.
TEST_F(ManagerTest, RefusesAParentThatIsNoWindow) {
  HWND notAWindow = reinterpret_cast<HWND>(0x1234);
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &notAWindow), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(), TWCC_BADVALUE);
  ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
  TW_IDENTITY source{};
  ASSERT_EQ(dsm.OpenSource("", source), TWRC_SUCCESS);
  TW_USERINTERFACE ui{0, 0, reinterpret_cast<TW_HANDLE>(notAWindow)};
  // The same handle as a parent for enabling is refused too, and the source stays open.
  EXPECT_EQ(dsm.Call(&source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(&source), TWCC_BADVALUE);
  // No parent given: the manager's window takes the events.
  ui.hParent = nullptr;
  ASSERT_EQ(dsm.Call(&source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_EQ(dsm.NextEvent(source), MSG_XFERREADY);
  EXPECT_EQ(dsm.Disable(source), TWRC_SUCCESS);
  EXPECT_EQ(dsm.CloseSource(source), TWRC_SUCCESS);
}

// Conditions are kept per destination. The source's TWCC_BADVALUE from the refused pixel type
// survives the manager's TWCC_NODS from the failed open, and a later successful set replaces it
// with TWCC_SUCCESS.
TEST_F(ManagerTest, StatusKeepsEachDestinationsLastCondition) {
  ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
  TW_IDENTITY source{};
  ASSERT_EQ(dsm.OpenSource("", source), TWRC_SUCCESS);
  EXPECT_EQ(dsm.SetCap(source, ICAP_PIXELTYPE, TWTY_UINT16, 9), TWRC_FAILURE);
  TW_IDENTITY missing{};
  EXPECT_EQ(dsm.OpenSource("Nothing", missing), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(&source), TWCC_BADVALUE);
  EXPECT_EQ(dsm.Condition(), TWCC_NODS);
  EXPECT_EQ(dsm.Condition(&source), TWCC_BADVALUE);  // reading does not clear it
  EXPECT_EQ(dsm.SetCap(source, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_SUCCESS);
  EXPECT_EQ(dsm.Condition(&source), TWCC_SUCCESS);
  EXPECT_EQ(dsm.CloseSource(source), TWRC_SUCCESS);
}

// Transfer notices are tied to the enabling that produced them.
TEST_F(ManagerTest, EventsBelongOnlyToTheirEnabling) {
  ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
  TW_IDENTITY source{};
  ASSERT_EQ(dsm.OpenSource("", source), TWRC_SUCCESS);
  // Messages of the application are not the source's.
  PostMessage(dsm.Window, WM_USER + 1, MSG_XFERREADY, 0);
  EXPECT_EQ(dsm.NextEvent(source), MSG_NULL);
  // Enabled and disabled again before its notice was handed in: the notice
  // stays queued.
  ASSERT_EQ(dsm.Enable(source), TWRC_SUCCESS);
  ASSERT_EQ(dsm.Disable(source), TWRC_SUCCESS);
  MSG stale{};
  // Peeking without removing shows that the notice from the first enabling is still queued.
  ASSERT_TRUE(PeekMessage(&stale, nullptr, 0, 0, false));
  // A notice left over from an earlier enabling is not taken for a new one.
  ASSERT_EQ(dsm.Enable(source), TWRC_SUCCESS);
  MSG message;
  // Removing takes the oldest message, the stale notice. Processing it answers TWRC_NOTDSEVENT and
  // replaces the 0xEEEE filler with MSG_NULL, while the new enabling's notice still arrives.
  ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, true));
  TW_EVENT event{&message, 0xEEEE};
  EXPECT_EQ(dsm.Call(&source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
  EXPECT_EQ(+event.TWMessage, MSG_NULL);
  EXPECT_EQ(dsm.NextEvent(source), MSG_XFERREADY);
  EXPECT_EQ(dsm.Disable(source), TWRC_SUCCESS);
  EXPECT_EQ(dsm.CloseSource(source), TWRC_SUCCESS);
}

// A null message pointer is refused, TWMessage is still set to MSG_NULL, and the pending notice is
// delivered afterwards.
TEST_F(ManagerTest, NullMessageInEventIsRefused) {
  TW_IDENTITY source{};
  OpenDefault(source);
  ASSERT_EQ(dsm.Enable(source), TWRC_SUCCESS);
  TW_EVENT event{nullptr, 0xEEEE};
  EXPECT_EQ(dsm.Call(&source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_FAILURE);
  EXPECT_EQ(+event.TWMessage, MSG_NULL);
  EXPECT_EQ(dsm.NextEvent(source), MSG_XFERREADY);
  EXPECT_EQ(dsm.Disable(source), TWRC_SUCCESS);
  EXPECT_EQ(dsm.CloseSource(source), TWRC_SUCCESS);
}

// With the feeder on, Disable is accepted right after the first transfer (state 7) without ending
// it, and the source then closes.
TEST_F(ManagerTest, DisablingInTheMiddleOfABatchLetsTheSourceClose) {
  TW_IDENTITY source{};
  OpenDefault(source);
  ASSERT_EQ(dsm.SetCap(source, CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
  ASSERT_EQ(dsm.Enable(source), TWRC_SUCCESS);
  ASSERT_EQ(dsm.NextEvent(source), MSG_XFERREADY);
  Page page;
  bool gotHandle = false;
  ASSERT_EQ(dsm.Transfer(source, page, gotHandle), TWRC_XFERDONE);  // state 7
  EXPECT_EQ(dsm.Disable(source), TWRC_SUCCESS);
  EXPECT_EQ(dsm.CloseSource(source), TWRC_SUCCESS);
}

TEST_F(ManagerTest, ClosingTheModuleWithOpenSourcesCleansUp) {
  TW_IDENTITY source{};
  OpenDefault(source);
  ASSERT_EQ(dsm.Enable(source), TWRC_SUCCESS);
  // TearDown's CloseManager fails with the source enabled; unloading the
  // module then closes it without leaving a block behind.
}

// Logging is switched on before the manager opens. Every call, failed ones and the status read
// included, becomes one line with its triplet, a short summary and the result.
TEST_F(ManagerTest, LogsEveryCallInOrder) {
  scratch.Log();
  ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
  EXPECT_EQ(dsm.SourceNames().size(), 1u);
  TW_IDENTITY source{};
  ASSERT_EQ(dsm.OpenSource("Mervane Virtual Scanner", source), TWRC_SUCCESS);
  // These results are not asserted here; the log lines below record them, including the refused
  // bit depth 7.
  dsm.SetCap(source, ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE);
  dsm.SetCap(source, CAP_XFERCOUNT, TWTY_INT16, 0xFFFFFFFFu);
  // The raw 150 with TWTY_FIX32 equals Fix32(150), whole part only, and the image info below
  // reports 150x200dpi.
  dsm.SetCap(source, ICAP_XRESOLUTION, TWTY_FIX32, 150);
  dsm.SetCap(source, ICAP_BITDEPTH, TWTY_UINT16, 7);
  TW_ONEVALUE value{};
  dsm.GetCap(source, CAP_FEEDERENABLED, value);
  TW_IDENTITY stranger{};
  // A zeroed identity is no destination: its get is logged with no value and TWCC_BADDEST.
  dsm.GetCap(stranger, CAP_DUPLEXENABLED, value);
  // Acquire produces the enable, event, image info, transfer, end and disable lines, with one page
  // since the feeder is off.
  const Batch batch = dsm.Acquire(source);
  EXPECT_EQ(batch.Pages.size(), 1u);
  dsm.Condition(&source);
  EXPECT_EQ(dsm.CloseSource(source), TWRC_SUCCESS);
  EXPECT_EQ(dsm.CloseManager(), TWRC_SUCCESS);

  // CAP_XFERCOUNT is logged as -1, the signed reading of 0xFFFFFFFF. The native transfer logs 40
  // plus Stride(1276, 24) bytes for each of the 2339 rows.
  const std::vector<std::string> expected = {
      "DG_CONTROL DAT_PARENT MSG_OPENDSM -> TWRC_SUCCESS",
      "DG_CONTROL DAT_IDENTITY MSG_GETFIRST \"Mervane Virtual Scanner\" -> TWRC_SUCCESS",
      "DG_CONTROL DAT_IDENTITY MSG_GETNEXT -> TWRC_ENDOFLIST",
      "DG_CONTROL DAT_IDENTITY MSG_OPENDS \"Mervane Virtual Scanner\" -> TWRC_SUCCESS",
      "DG_CONTROL DAT_CAPABILITY MSG_SET ICAP_XFERMECH 0 -> TWRC_SUCCESS",
      "DG_CONTROL DAT_CAPABILITY MSG_SET CAP_XFERCOUNT -1 -> TWRC_SUCCESS",
      "DG_CONTROL DAT_CAPABILITY MSG_SET ICAP_XRESOLUTION 150 -> TWRC_SUCCESS",
      "DG_CONTROL DAT_CAPABILITY MSG_SET ICAP_BITDEPTH 7 -> TWRC_FAILURE TWCC_BADVALUE",
      "DG_CONTROL DAT_CAPABILITY MSG_GET CAP_FEEDERENABLED 0 -> TWRC_SUCCESS",
      "DG_CONTROL DAT_CAPABILITY MSG_GET CAP_DUPLEXENABLED -> TWRC_FAILURE TWCC_BADDEST",
      "DG_CONTROL DAT_USERINTERFACE MSG_ENABLEDS ShowUI=0 -> TWRC_SUCCESS",
      "DG_CONTROL DAT_EVENT MSG_PROCESSEVENT MSG_XFERREADY -> TWRC_DSEVENT",
      "DG_IMAGE DAT_IMAGEINFO MSG_GET 1276x2339 24bit 150x200dpi -> TWRC_SUCCESS",
      "DG_IMAGE DAT_IMAGENATIVEXFER MSG_GET " + std::to_string(40 + Stride(1276, 24) * 2339) +
          " bytes -> TWRC_XFERDONE",
      "DG_CONTROL DAT_PENDINGXFERS MSG_ENDXFER Count=0 -> TWRC_SUCCESS",
      "DG_CONTROL DAT_USERINTERFACE MSG_DISABLEDS -> TWRC_SUCCESS",
      "DG_CONTROL DAT_STATUS MSG_GET TWCC_SUCCESS -> TWRC_SUCCESS",
      "DG_CONTROL DAT_IDENTITY MSG_CLOSEDS \"Mervane Virtual Scanner\" -> TWRC_SUCCESS",
      "DG_CONTROL DAT_PARENT MSG_CLOSEDSM -> TWRC_SUCCESS",
  };
  EXPECT_EQ(scratch.LogLines(), expected);
}

// A Log key in [DSM] names the log file, and an unknown message is logged in hex as MSG_0x0999
// together with its refusal.
TEST_F(ManagerTest, LogFileNamedInTheSettings) {
  scratch.Config("[DSM]\nLog=" + scratch.Path("from-settings.log") + "\nBuiltIn=1\n");
  ASSERT_EQ(dsm.OpenManager(), TWRC_SUCCESS);
  TW_IDENTITY identity{};
  dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, 0x0999, &identity);
  EXPECT_EQ(Lines(ReadText(scratch.Path("from-settings.log"))),
            (std::vector<std::string>{"DG_CONTROL DAT_PARENT MSG_OPENDSM -> TWRC_SUCCESS",
                                      "DG_CONTROL DAT_IDENTITY MSG_0x0999 -> TWRC_FAILURE "
                                      "TWCC_BADPROTOCOL"}));
}

}  // namespace
}  // namespace dsmtest
