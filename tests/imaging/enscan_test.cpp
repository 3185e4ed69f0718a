// TScanner against an in-process source manager: opening and listing, the
// default source and the selection dialog, capabilities, one acquisition with
// each of its ends, the feeder request, and the one-object rule.
#include "imaging/EnScan.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "fake_dsm.h"
#include "platform/Application.h"

namespace {

// Window message the fake manager posts when the source is enabled and answers in PROCESSEVENT as
// TWRC_DSEVENT with MSG_XFERREADY, which starts the transfers.
constexpr uint32_t kReady = WM_USER + 1;

// Exposes AttachSourceManager so tests open the in-process FakeDsm::Entry instead of a loaded
// module.
class TestScanner : public TScanner {
 public:
  void Attach() { AttachSourceManager(&FakeDsm::Entry); }
};

// The source manager gives the opened source this Id.
constexpr TW_UINT32 kOpenId = 7;

// Answer for MSG_OPENDS that succeeds and writes kOpenId into the identity the scanner passed, as
// a manager assigns an Id when it opens a source.
Answer Opens() {
  return {TWRC_SUCCESS, TWCC_SUCCESS,
          [](TW_MEMREF data) { static_cast<TW_IDENTITY*>(data)->Id = kOpenId; }};
}

// A feeder capability as the source answers MSG_GET: in a container of its own.
Answer FeederIs(TW_UINT32 item, TW_UINT16 code = TWRC_SUCCESS) {
  // The container is allocated here and never freed by the test, so the GlobalBlockCount checks
  // show that the scanner frees it, whatever return code comes with it.
  return {code, TWCC_SUCCESS, [item](TW_MEMREF data) {
            HGLOBAL container = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
            auto* oneValue = static_cast<TW_ONEVALUE*>(GlobalLock(container));
            oneValue->ItemType = TWTY_BOOL;
            oneValue->Item = item;
            GlobalUnlock(container);
            static_cast<TW_CAPABILITY*>(data)->hContainer = container;
          }};
}

// Answer whose action throws instead of returning; it is used where a capability refusal must not
// stop the batch.
Answer Throws() {
  return {TWRC_SUCCESS, TWCC_SUCCESS,
          [](TW_MEMREF) { throw std::runtime_error("the source gave up"); }};
}

// Attaching opens the manager, lists identities until the second GETNEXT fails with kEndOfList,
// reads the status after that failure, then asks for the default source.
const std::vector<std::string> kOpened = {"DSM PARENT OPENDSM",   "DSM IDENTITY GETFIRST",
                                          "DSM IDENTITY GETNEXT", "DSM IDENTITY GETNEXT",
                                          "DSM STATUS GET",       "DSM IDENTITY GETDEFAULT"};

// Batch preamble: the selected source is opened with Id 0, which the manager replaces. The
// transfer mechanism, the transfer count and the units are then set, all before enabling.
const std::vector<std::string> kBatchStart = {
    "DSM IDENTITY OPENDS Beta Flatbed #0", "DS CAPABILITY SET ICAP_XFERMECH UINT16 0",
    "DS CAPABILITY SET CAP_XFERCOUNT INT16 4294967295", "DS CAPABILITY SET ICAP_UNITS UINT16 0"};

// With the source's own dialog, both enabling flags print as 65535. One processed event gives
// XFERREADY. Each page then takes IMAGEINFO, the native transfer and ENDXFER, and Pending(0) on
// the second ENDXFER ends the loop. The source is then disabled and closed with the Id 7 that
// Opens wrote.
const std::vector<std::string> kTwoPages = {"DS USERINTERFACE ENABLEDS 65535 65535",
                                            "DS EVENT PROCESSEVENT 1",
                                            "DS STATUS GET",
                                            "DS IMAGEINFO GET",
                                            "DS IMAGENATIVEXFER GET",
                                            "DS STATUS GET",
                                            "DS PENDINGXFERS ENDXFER",
                                            "DS IMAGEINFO GET",
                                            "DS IMAGENATIVEXFER GET",
                                            "DS STATUS GET",
                                            "DS PENDINGXFERS ENDXFER",
                                            "DS USERINTERFACE DISABLEDS 65535 65535",
                                            "DSM IDENTITY CLOSEDS Beta Flatbed #7"};

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class ScannerTest : public ::testing::Test {
 protected:
  // Each test starts from a fresh script: two sources, a default that differs from the second only
  // in case, two pages at 300 by 200, and a pending count that falls from 1 to 0. OnAcquireDone
  // counts finished batches in Done.
  void SetUp() override {
    Dsm.Reset();
    Dsm.On(DAT_IDENTITY, MSG_GETFIRST, {Gives(Identity("Alpha Scanner", 11))});
    Dsm.On(DAT_IDENTITY, MSG_GETNEXT, {Gives(Identity("Beta Flatbed", 12)), Fails(kEndOfList)});
    Dsm.On(DAT_IDENTITY, MSG_GETDEFAULT, {Gives(Identity("beta FLATBED"))});
    Dsm.On(DAT_IDENTITY, MSG_OPENDS, {Opens()});
    Dsm.On(DAT_IMAGEINFO, MSG_GET, {Resolution(300, 200)});
    Dsm.On(DAT_IMAGENATIVEXFER, MSG_GET, {Page(1), Page(2)});
    Dsm.On(DAT_PENDINGXFERS, MSG_ENDXFER, {Pending(1), Pending(0)});
    Dsm.Events[kReady] = {TWRC_DSEVENT, MSG_XFERREADY};
    Dsm.PostOnEnable = {kReady};
    Scanner = std::make_unique<TestScanner>();
    Scanner->OnAcquireDone = [this](TScanner* sender) {
      EXPECT_EQ(sender, Scanner.get());
      ++Done;
    };
  }

  // The scanner is destroyed first, so its closing calls run before the leak check. Messages a
  // test left in the queue are drained so they cannot reach the next test, and no global block may
  // remain.
  void TearDown() override {
    Scanner.reset();
    MSG left;
    while (PeekMessage(&left, nullptr, 0, 0, true)) {
    }
    EXPECT_EQ(GlobalBlockCount(), 0u);
  }

  // Opens the manager and forgets the calls that took.
  void Open() {
    Scanner->Attach();
    Dsm.Calls.clear();
  }

  // Acquires with the user value 1, which every recorded page then carries.
  void Acquire() { Scanner->Acquire(1, Sink.Callback()); }

  // Dsm is declared before Scanner, so when the fixture is destroyed the scanner goes first.
  FakeDsm Dsm;
  PageSink Sink;
  std::unique_ptr<TestScanner> Scanner;
  int Done = 0;
};

// The default answer "beta FLATBED" selects index 1, and the manager was given a parent window.
TEST_F(ScannerTest, OpeningListsTheSourcesAndSelectsTheDefault) {
  Scanner->Attach();
  EXPECT_EQ(Dsm.Calls, kOpened);
  ASSERT_EQ(Scanner->Sources.size(), 2u);
  EXPECT_EQ(Scanner->Sources[0].Name, "Alpha Scanner");
  EXPECT_EQ(Scanner->Sources[0].Identity.Id, 11u);
  EXPECT_EQ(Scanner->Sources[1].Name, "Beta Flatbed");
  EXPECT_EQ(Scanner->Sources[1].Identity.Id, 12u);
  EXPECT_EQ(Scanner->SourceIndex, 1);  // found without regard to case
  EXPECT_NE(Dsm.Parent, nullptr);
}

// The application identity has Id 0 and zeroed texts, except the product name, which is cut to its
// first 32 characters.
TEST_F(ScannerTest, ApplicationIdentity) {
  Scanner->SetProductName("Mervane command line with a much longer name");
  Scanner->Attach();
  const TW_IDENTITY& app = Dsm.LastOrigin;
  EXPECT_EQ(app.Id, 0u);
  EXPECT_EQ(app.Version.MajorNum, 1);
  EXPECT_EQ(app.Version.MinorNum, 0);
  EXPECT_EQ(app.Version.Language, TWLG_ENGLISH);
  EXPECT_EQ(app.Version.Country, TWCY_USA);
  EXPECT_EQ(app.Version.Info[0], '\0');
  EXPECT_EQ(app.ProtocolMajor, 1);
  EXPECT_EQ(app.ProtocolMinor, 5);
  const TW_UINT32 groups = app.SupportedGroups;  // a copy: the field is not aligned
  EXPECT_EQ(groups, DG_CONTROL | DG_IMAGE);
  EXPECT_EQ(app.Manufacturer[0], '\0');
  EXPECT_EQ(app.ProductFamily[0], '\0');
  EXPECT_EQ(std::string(app.ProductName), "Mervane command line with a much");
}

// Source names are read up to the full 34-byte field, so a name that fills it without a terminator
// keeps all 34 characters.
TEST_F(ScannerTest, ProductNameOfAllThirtyFourBytes) {
  TW_IDENTITY full = Identity("");
  std::memset(full.ProductName, 'x', sizeof(full.ProductName));
  Dsm.On(DAT_IDENTITY, MSG_GETFIRST, {Gives(full)});
  Dsm.On(DAT_IDENTITY, MSG_GETNEXT, {Fails(kEndOfList)});
  Scanner->Attach();
  ASSERT_EQ(Scanner->Sources.size(), 1u);
  EXPECT_EQ(Scanner->Sources[0].Name, std::string(34, 'x'));
}

// Opening again, directly or through EnableFeeder, does not list the sources a second time.
TEST_F(ScannerTest, OpeningTwiceListsOnce) {
  Scanner->Attach();
  Scanner->OpenSourceManager();
  Scanner->EnableFeeder();
  EXPECT_EQ(Scanner->Sources.size(), 2u);
  EXPECT_EQ(std::count(Dsm.Calls.begin(), Dsm.Calls.end(), "DSM IDENTITY GETFIRST"), 1);
}

// A default that names no listed source leaves SourceIndex at -1 and the list intact.
TEST_F(ScannerTest, DefaultSourceNotListedKeepsTheSelection) {
  Dsm.On(DAT_IDENTITY, MSG_GETDEFAULT, {Gives(Identity("Gamma"))});
  Scanner->Attach();
  EXPECT_EQ(Scanner->SourceIndex, -1);
  EXPECT_EQ(Scanner->Sources.size(), 2u);
}

// Listed is how many sources exist after the failure: none when opening fails, and both when only
// the default lookup fails, since listing comes first.
struct ManagerFailure {
  TW_UINT16 Dat;
  TW_UINT16 Msg;
  std::string Message;
  size_t Listed;
};

// Without OnError, a manager failure raises EScannerError. With it, the message goes to the
// callback and nothing is raised. Either way SourceIndex stays -1.
TEST_F(ScannerTest, ManagerFailuresAreRaisedOrReported) {
  const ManagerFailure cases[] = {
      {DAT_PARENT, MSG_OPENDSM, "Unable to open TWAIN source manager", 0},
      {DAT_IDENTITY, MSG_GETDEFAULT, "Unable to get TWAIN default source", 2},
  };
  for (const ManagerFailure& row : cases) {
    SCOPED_TRACE(row.Message);
    for (bool callback : {false, true}) {
      // The previous scanner must be gone before a new one is made, since only one may exist at a
      // time.
      Scanner.reset();
      FakeDsm dsm;
      dsm.On(DAT_IDENTITY, MSG_GETFIRST, {Gives(Identity("Alpha Scanner", 11))});
      dsm.On(DAT_IDENTITY, MSG_GETNEXT, {Gives(Identity("Beta Flatbed", 12)), Fails(kEndOfList)});
      dsm.On(row.Dat, row.Msg, {Fails()});
      Scanner = std::make_unique<TestScanner>();
      std::vector<std::string> reported;
      if (callback) {
        Scanner->OnError = [&](TScanner* sender, const std::string& msg) {
          EXPECT_EQ(sender, Scanner.get());
          reported.push_back(msg);
        };
        Scanner->Attach();
        EXPECT_EQ(reported, std::vector<std::string>{row.Message});
      } else {
        try {
          Scanner->Attach();
          ADD_FAILURE() << "no exception";
        } catch (const EScannerError& error) {
          EXPECT_EQ(error.Message, row.Message);
        }
      }
      EXPECT_EQ(Scanner->Sources.size(), row.Listed);
      EXPECT_EQ(Scanner->SourceIndex, -1);
      Scanner.reset();
    }
  }
}

// A second TScanner throws from its constructor while the fixture's scanner exists. The first
// stays usable, and a new one is allowed once the first is destroyed.
TEST_F(ScannerTest, OnlyOneScannerAtATime) {
  try {
    TScanner second;
    ADD_FAILURE() << "a second scanner was made";
  } catch (const EScannerError& error) {
    EXPECT_EQ(error.Message, "Only one scanner object is permitted");
  }
  Scanner->Attach();  // the first one still works
  EXPECT_EQ(Scanner->SourceIndex, 1);
  Scanner.reset();
  EXPECT_NO_THROW(TScanner another);
}

// With two sources listed, -1, 2 and 1000 are ignored and SourceIndex stays at 1; valid indices
// are taken.
TEST_F(ScannerTest, SetSourceIndexIgnoresIndicesOutOfRange) {
  const std::pair<int32_t, int32_t> cases[] = {{-1, 1}, {2, 1}, {1000, 1}, {0, 0}, {1, 1}};
  Scanner->Attach();
  for (auto [index, expected] : cases) {
    Scanner->SourceIndex = 1;
    Scanner->SetSourceIndex(index);
    EXPECT_EQ(Scanner->SourceIndex, expected) << index;
  }
}

// The parent window is disabled while pages arrive and enabled again after the batch. Every source
// call carries kOpenId, and a second Acquire opens with Id 0 again.
TEST_F(ScannerTest, AcquireWithTheSourcesOwnDialog) {
  Open();
  bool windowEnabledInBatch = true;
  const TAcquireImageEvent record = Sink.Callback();
  // Records the window state at delivery, then passes the page on to the sink.
  Scanner->Acquire(1, [&](HGLOBAL dib, TW_INT16 x, TW_INT16 y, TW_INT32 user) {
    windowEnabledInBatch = IsWindowEnabled(Dsm.Parent);
    record(dib, x, y, user);
  });
  // Only the transfer settings go before the source is enabled.
  EXPECT_EQ(Dsm.Calls, Joined({kBatchStart, kTwoPages}));
  EXPECT_EQ(Sink.Pages, (std::vector<std::string>{"1 300x200 1", "2 300x200 1"}));
  EXPECT_EQ(Done, 1);
  EXPECT_FALSE(windowEnabledInBatch);
  EXPECT_TRUE(IsWindowEnabled(Dsm.Parent));
  for (TW_UINT32 id : Dsm.SourceIds) EXPECT_EQ(id, kOpenId);
  // The closed source's identity was zeroed.
  Dsm.Calls.clear();
  Acquire();
  EXPECT_EQ(Dsm.Calls.front(), "DSM IDENTITY OPENDS Beta Flatbed #0");
}

// The scanner's bound goes with every batch: the second page is not
// transferred, the batch ends as a cancelled one and is reported as
// stopped; the next batch starts with a fresh record.
TEST_F(ScannerTest, MostPagesStopsTheBatchAndTheRecordSaysSo) {
  Open();
  Scanner->MostPages = 1;
  Acquire();
  EXPECT_EQ(Sink.Pages, std::vector<std::string>{"1 300x200 1"});
  EXPECT_EQ(Done, 1);
  EXPECT_TRUE(Scanner->LastBatch.Stopped);
  EXPECT_EQ(Scanner->LastBatch.Delivered, 1);
  // Stopping early reaches the source as PENDINGXFERS RESET.
  EXPECT_NE(std::find(Dsm.Calls.begin(), Dsm.Calls.end(), "DS PENDINGXFERS RESET"),
            Dsm.Calls.end());
  Scanner->MostPages = 2;
  // The stopped batch used only part of these answers, so they are set again.
  Dsm.On(DAT_IMAGENATIVEXFER, MSG_GET, {Page(1), Page(2)});
  Dsm.On(DAT_PENDINGXFERS, MSG_ENDXFER, {Pending(1), Pending(0)});
  Acquire();
  EXPECT_FALSE(Scanner->LastBatch.Stopped);
  EXPECT_EQ(Scanner->LastBatch.Delivered, 2);
}

// With no selected source, Acquire raises EListError naming index -1 before any call reaches the
// manager.
TEST_F(ScannerTest, NoSelectedSource) {
  Dsm.On(DAT_IDENTITY, MSG_GETDEFAULT, {Gives(Identity("Gamma"))});
  Open();
  try {
    Acquire();
    ADD_FAILURE() << "no exception";
  } catch (const EListError& error) {
    EXPECT_EQ(error.Message, "List index out of bounds (-1)");
  }
  EXPECT_TRUE(Dsm.Calls.empty());
}

// Settings for one batch without the source's dialog, and the capability calls they must produce,
// in order.
struct NegotiationCase {
  TColorFormat ImageType;
  bool Feeder;
  bool Duplex;
  bool Indicators;
  bool Transmissive;
  std::vector<std::string> Sent;
};

// The capabilities sent between the transfer settings and enabling.
std::vector<std::string> Negotiated(const std::vector<std::string>& calls) {
  // The slice runs between the units setting and enabling with the dialog off. It returns {"NOT
  // ENABLED"} when either mark is missing or the two are out of order, so a wrong run fails with a
  // readable value.
  auto first = std::find(calls.begin(), calls.end(), "DS CAPABILITY SET ICAP_UNITS UINT16 0");
  auto last = std::find(calls.begin(), calls.end(), "DS USERINTERFACE ENABLEDS 0 65535");
  if (first == calls.end() || last == calls.end() || last < first) return {"NOT ENABLED"};
  return {first + 1, last};
}

// Resolutions, pixel type, bit depth, indicators, feeder, autofeed, duplex and feeder order go in
// this order, with ICAP_LIGHTPATH only when Transmissive is set. Settings carry over from one row
// to the next, and both batches finish.
TEST_F(ScannerTest, NegotiationWithoutTheSourcesDialog) {
  const NegotiationCase cases[] = {
      {cfTrueColor,
       true,
       true,
       false,
       false,
       {"DS CAPABILITY SET ICAP_XRESOLUTION FIX32 300",
        "DS CAPABILITY SET ICAP_YRESOLUTION FIX32 150", "DS CAPABILITY SET ICAP_PIXELTYPE UINT16 2",
        "DS CAPABILITY SET ICAP_BITDEPTH UINT16 24", "DS CAPABILITY SET CAP_INDICATORS BOOL 0",
        "DS CAPABILITY SET CAP_FEEDERENABLED BOOL 1", "DS CAPABILITY SET CAP_AUTOFEED BOOL 1",
        "DS CAPABILITY SET CAP_DUPLEXENABLED BOOL 1",
        "DS CAPABILITY SET CAP_FEEDERORDER UINT16 0"}},
      {cfBlackWhite,
       false,
       false,
       true,
       true,
       {"DS CAPABILITY SET ICAP_XRESOLUTION FIX32 300",
        "DS CAPABILITY SET ICAP_YRESOLUTION FIX32 150", "DS CAPABILITY SET ICAP_PIXELTYPE UINT16 0",
        "DS CAPABILITY SET ICAP_BITDEPTH UINT16 1", "DS CAPABILITY SET CAP_INDICATORS BOOL 1",
        "DS CAPABILITY SET CAP_FEEDERENABLED BOOL 0", "DS CAPABILITY SET CAP_AUTOFEED BOOL 0",
        "DS CAPABILITY SET CAP_DUPLEXENABLED BOOL 0", "DS CAPABILITY SET CAP_FEEDERORDER UINT16 0",
        "DS CAPABILITY SET ICAP_LIGHTPATH UINT16 1"}},
  };
  Open();
  Scanner->SetShowUI(false);
  Scanner->SetXResolution(300);
  Scanner->SetYResolution(150);
  for (const NegotiationCase& row : cases) {
    SCOPED_TRACE(static_cast<int>(row.ImageType));
    Dsm.Calls.clear();
    Scanner->SetImageType(row.ImageType);
    Scanner->FeederEnabled = row.Feeder;
    Scanner->DuplexEnabled = row.Duplex;
    Scanner->Indicators = row.Indicators;
    Scanner->Transmissive = row.Transmissive;
    Acquire();
    EXPECT_EQ(Negotiated(Dsm.Calls), row.Sent);
  }
  EXPECT_EQ(Done, 2);
}

// Reads the last word of the third and fourth negotiated calls, the pixel type and bit depth:
// cf16Grays gives type 1 with depth 4, and cfTrueColor gives type 2 with depth 24.
TEST_F(ScannerTest, PixelTypeAndBitDepthByImageType) {
  const std::pair<TColorFormat, std::string> cases[] = {
      {cfBlackWhite, "0 1"}, {cf16Grays, "1 4"},   {cf256Grays, "1 8"},
      {cf16Colors, "3 4"},   {cf256Colors, "3 8"}, {cfTrueColor, "2 24"}};
  Open();
  Scanner->SetShowUI(false);
  for (const auto& [imageType, expected] : cases) {
    Dsm.Calls.clear();
    Scanner->SetImageType(imageType);
    Acquire();
    const std::vector<std::string> sent = Negotiated(Dsm.Calls);
    ASSERT_GE(sent.size(), 4u);
    const std::string pixelType = sent[2].substr(sent[2].rfind(' ') + 1);
    const std::string bitDepth = sent[3].substr(sent[3].rfind(' ') + 1);
    EXPECT_EQ(pixelType + " " + bitDepth, expected) << static_cast<int>(imageType);
  }
}

// An image type the scanner rejects raises ETwainError after both resolutions are sent. The
// source, never enabled, is closed without disabling, OnError stays silent and the window is
// enabled again.
TEST_F(ScannerTest, InvalidImageTypeClosesTheSourceAgain) {
  Open();
  std::vector<std::string> reported;
  Scanner->OnError = [&](TScanner*, const std::string& msg) { reported.push_back(msg); };
  Scanner->SetShowUI(false);
  Scanner->SetImageType(6);
  try {
    Acquire();
    ADD_FAILURE() << "no exception";
  } catch (const ETwainError& error) {
    EXPECT_EQ(error.Message, "Invalid image type");
  }
  EXPECT_EQ(Dsm.Calls, Joined({kBatchStart,
                               {"DS CAPABILITY SET ICAP_XRESOLUTION FIX32 200",
                                "DS CAPABILITY SET ICAP_YRESOLUTION FIX32 200",
                                "DSM IDENTITY CLOSEDS Beta Flatbed #7"}}));
  EXPECT_TRUE(reported.empty());
  EXPECT_TRUE(IsWindowEnabled(Dsm.Parent));
  EXPECT_EQ(Done, 0);
}

// Duplex refused by a failure, by a check-status answer or by an exception is passed over: both
// pages still arrive, and feeder order is still sent after it.
TEST_F(ScannerTest, RefusedDuplexGoesOn) {
  const Answer refusals[] = {Fails(), Fails(TWRC_CHECKSTATUS, 4), Throws()};
  Open();
  Scanner->SetShowUI(false);
  Scanner->DuplexEnabled = true;
  for (const Answer& refusal : refusals) {
    Dsm.Calls.clear();
    Sink.Pages.clear();
    // Only the duplex setting gets the refusal. The page and pending answers are set again because
    // each batch uses them up.
    Dsm.On(DAT_CAPABILITY, MSG_SET, {refusal}, CAP_DUPLEXENABLED);
    Dsm.On(DAT_IMAGENATIVEXFER, MSG_GET, {Page(1), Page(2)});
    Dsm.On(DAT_PENDINGXFERS, MSG_ENDXFER, {Pending(1), Pending(0)});
    Acquire();
    EXPECT_EQ(Sink.Pages.size(), 2u);
    const std::vector<std::string> sent = Negotiated(Dsm.Calls);
    EXPECT_EQ(sent.back(), "DS CAPABILITY SET CAP_FEEDERORDER UINT16 0");
  }
  EXPECT_EQ(Done, 3);
}

struct SourceFailure {
  const char* Name;
  TW_UINT16 Dat;
  TW_UINT16 Msg;
  std::string Message;
  std::vector<std::string> Calls;
};

// Failing to open, enable or close the source raises ETwainError even with OnError set, and
// OnError is never called. A failed open is followed only by a status read, and a failed enable
// still closes the source. A failed close comes after both pages, yet Done stays 0.
TEST_F(ScannerTest, SourceFailuresAreRaisedEvenWithAnErrorCallback) {
  const SourceFailure cases[] = {
      {"open",
       DAT_IDENTITY,
       MSG_OPENDS,
       "Unable to open TWAIN source",
       {"DSM IDENTITY OPENDS Beta Flatbed #0", "DSM STATUS GET"}},
      {"enable", DAT_USERINTERFACE, MSG_ENABLEDS, "Unable to enable twain source.",
       Joined({kBatchStart,
               {"DS USERINTERFACE ENABLEDS 65535 65535", "DS STATUS GET",
                "DSM IDENTITY CLOSEDS Beta Flatbed #7"}})},
      {"close", DAT_IDENTITY, MSG_CLOSEDS, "Unable to close TWAIN data source",
       Joined({kBatchStart, kTwoPages, {"DSM STATUS GET"}})},
  };
  for (const SourceFailure& row : cases) {
    SCOPED_TRACE(row.Name);
    // The fixture's own TearDown and SetUp run once per test, so each row calls them to get a
    // fresh fake and scanner.
    TearDown();
    SetUp();
    Open();
    std::vector<std::string> reported;
    Scanner->OnError = [&](TScanner*, const std::string& msg) { reported.push_back(msg); };
    Dsm.On(row.Dat, row.Msg, {Fails()});
    try {
      Acquire();
      ADD_FAILURE() << "no exception";
    } catch (const ETwainError& error) {
      EXPECT_EQ(error.Message, row.Message);
    }
    EXPECT_EQ(Dsm.Calls, row.Calls);
    EXPECT_TRUE(reported.empty());
    EXPECT_TRUE(IsWindowEnabled(Dsm.Parent));
    EXPECT_EQ(Done, 0);
  }
}

// The sink throws at the first page, so no ENDXFER follows. The source is disabled and closed, the
// exception passes out, OnAcquireDone is not called and no global block is left behind.
TEST_F(ScannerTest, CallbackExceptionDisablesAndClosesTheSource) {
  Open();
  Sink.ThrowAt = 1;
  EXPECT_THROW(Acquire(), std::runtime_error);
  EXPECT_EQ(Dsm.Calls, Joined({kBatchStart,
                               {"DS USERINTERFACE ENABLEDS 65535 65535", "DS EVENT PROCESSEVENT 1",
                                "DS STATUS GET", "DS IMAGEINFO GET", "DS IMAGENATIVEXFER GET",
                                "DS STATUS GET", "DS USERINTERFACE DISABLEDS 65535 65535",
                                "DSM IDENTITY CLOSEDS Beta Flatbed #7"}}));
  EXPECT_EQ(Done, 0);
  EXPECT_TRUE(IsWindowEnabled(Dsm.Parent));
  EXPECT_EQ(GlobalBlockCount(), 0u);
}

// When closing fails during that cleanup, the close's ETwainError is what leaves Acquire.
TEST_F(ScannerTest, CloseFailureReplacesTheCallbacksException) {
  Open();
  Sink.ThrowAt = 1;
  Dsm.On(DAT_IDENTITY, MSG_CLOSEDS, {Fails()});
  EXPECT_THROW(Acquire(), ETwainError);
}

// The first dialog succeeds. The second is cancelled: it returns false, reads the status and
// rereads the default, which now names Alpha Scanner, so SourceIndex becomes 0.
TEST_F(ScannerTest, CancelledSelectionRereadsTheDefault) {
  Dsm.On(DAT_IDENTITY, MSG_GETDEFAULT,
         {Gives(Identity("Beta Flatbed")), Gives(Identity("Beta Flatbed")),
          Gives(Identity("Alpha Scanner"))});
  Open();
  Dsm.On(DAT_IDENTITY, MSG_USERSELECT, {Gives(Identity("Beta Flatbed", 12)), Fails(TWRC_CANCEL)});
  EXPECT_TRUE(Scanner->SelectSource());
  Dsm.Calls.clear();
  EXPECT_FALSE(Scanner->SelectSource());
  // The dialog starts from a zeroed identity, whatever the last one chose.
  EXPECT_EQ(Dsm.Calls, (std::vector<std::string>{"DSM IDENTITY USERSELECT  #0", "DSM STATUS GET",
                                                 "DSM IDENTITY GETDEFAULT"}));
  EXPECT_EQ(Scanner->SourceIndex, 0);
}

TEST_F(ScannerTest, SelectedIdentityGoesToTheOpenedSource) {
  Dsm.On(DAT_IDENTITY, MSG_GETDEFAULT,
         {Gives(Identity("Beta Flatbed")), Gives(Identity("Alpha Scanner"))});
  Open();
  Dsm.On(DAT_IDENTITY, MSG_USERSELECT, {Gives(Identity("Alpha Scanner", 11))});
  EXPECT_TRUE(Scanner->SelectSource());
  EXPECT_EQ(Scanner->SourceIndex, 0);
  Scanner->SetSourceIndex(1);
  Dsm.Calls.clear();
  Acquire();
  // The product name comes from the list; the rest stays as the dialog left it.
  EXPECT_EQ(Dsm.Calls.front(), "DSM IDENTITY OPENDS Beta Flatbed #11");
}

// One CloseSource situation: whether a source was chosen through the dialog, the ShowUI setting,
// the NoDisable argument, whether the manager refuses, and the calls expected.
struct CloseCase {
  const char* Name;
  bool Selected;
  bool ShowUI;
  bool NoDisable;
  bool Refused;
  std::vector<std::string> Calls;
};

// With nothing chosen there are no calls. Otherwise DISABLEDS comes first, its first flag
// following ShowUI, unless NoDisable skips it. CLOSEDS uses the identity the dialog left, and a
// refused close reads the status and raises ETwainError.
TEST_F(ScannerTest, CloseSource) {
  const CloseCase cases[] = {
      {"nothing open", false, true, false, false, {}},
      {"disable and close",
       true,
       true,
       false,
       false,
       {"DS USERINTERFACE DISABLEDS 65535 0", "DSM IDENTITY CLOSEDS Alpha Scanner #11"}},
      {"without the dialog",
       true,
       false,
       false,
       false,
       {"DS USERINTERFACE DISABLEDS 0 0", "DSM IDENTITY CLOSEDS Alpha Scanner #11"}},
      {"close only", true, true, true, false, {"DSM IDENTITY CLOSEDS Alpha Scanner #11"}},
      {"refused",
       true,
       true,
       true,
       true,
       {"DSM IDENTITY CLOSEDS Alpha Scanner #11", "DSM STATUS GET"}},
  };
  for (const CloseCase& row : cases) {
    SCOPED_TRACE(row.Name);
    TearDown();
    SetUp();
    Open();
    if (row.Selected) {
      Dsm.On(DAT_IDENTITY, MSG_USERSELECT, {Gives(Identity("Alpha Scanner", 11))});
      Scanner->SelectSource();
    }
    Scanner->SetShowUI(row.ShowUI);
    if (row.Refused) Dsm.On(DAT_IDENTITY, MSG_CLOSEDS, {Fails()});
    Dsm.Calls.clear();
    if (row.Refused) {
      EXPECT_THROW(Scanner->CloseSource(row.NoDisable), ETwainError);
    } else {
      Scanner->CloseSource(row.NoDisable);
      Scanner->CloseSource(row.NoDisable);  // the identity is zeroed: nothing more
    }
    EXPECT_EQ(Dsm.Calls, row.Calls);
  }
}

// One EnableFeeder script: the answers to GET and SET of CAP_FEEDERENABLED, the expected result,
// and whether a SET must follow.
struct FeederCase {
  const char* Name;
  Answer Get;
  Answer Set;
  bool Result;
  bool SetSent;
};

// A failed GET returns false without a SET, even when a container came back. Only the low byte of
// the item counts, so 0x0101 is on and 0x0100 is off. An off feeder is set on, and the result is
// true only when the SET succeeds outright; a check-status answer counts as failure.
TEST_F(ScannerTest, EnableFeederAsksTheSourceDirectly) {
  const FeederCase cases[] = {
      {"refused with a container", FeederIs(1, TWRC_FAILURE), {}, false, false},
      {"refused", Fails(), {}, false, false},
      {"on", FeederIs(1), {}, true, false},
      {"on in the low byte", FeederIs(0x0101), {}, true, false},
      {"off, set", FeederIs(0), {}, true, true},
      {"off, set refused", FeederIs(0x0100), Fails(), false, true},
      {"off, set to a near value", FeederIs(0), Fails(TWRC_CHECKSTATUS, TWCC_SUCCESS), false, true},
  };
  Open();
  for (const FeederCase& row : cases) {
    SCOPED_TRACE(row.Name);
    Dsm.Calls.clear();
    Dsm.On(DAT_CAPABILITY, MSG_GET, {row.Get}, CAP_FEEDERENABLED);
    Dsm.On(DAT_CAPABILITY, MSG_SET, {row.Set}, CAP_FEEDERENABLED);
    EXPECT_EQ(Scanner->EnableFeeder(), row.Result);
    std::vector<std::string> expected = {"DS CAPABILITY GET CAP_FEEDERENABLED"};
    if (row.SetSent) expected.push_back("DS CAPABILITY SET CAP_FEEDERENABLED BOOL 1");
    EXPECT_EQ(Dsm.Calls, expected);
    // Every path, refusals included, frees the capability container.
    EXPECT_EQ(GlobalBlockCount(), 0u);
  }
}

// Destroying the scanner closes the manager and destroys the parent window it made.
TEST_F(ScannerTest, DestructionClosesTheManager) {
  Open();
  const HWND window = Dsm.Parent;
  Scanner.reset();
  EXPECT_EQ(Dsm.Calls, std::vector<std::string>{"DSM PARENT CLOSEDSM"});
  EXPECT_FALSE(IsWindow(window));
}

// The real loading path, with the system folder set for the test.
class ScannerModuleTest : public ::testing::Test {
 protected:
  // A folder of this process's own, used as the system folder the scanner loads the manager from.
  void SetUp() override {
    Folder = std::filesystem::temp_directory_path() / ("enscan_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(Folder);
  }
  // The variable is unset before the folder is removed, so no later test loads from it.
  void TearDown() override {
    unsetenv(kSystemFolderVariable);
    std::filesystem::remove_all(Folder);
    EXPECT_EQ(GlobalBlockCount(), 0u);
  }
  void UseSystemFolder(const std::string& folder) {
    setenv(kSystemFolderVariable, folder.c_str(), 1);
  }

  std::filesystem::path Folder;
};

// With or without a trailing slash on the folder, the message names the module path with a single
// delimiter.
TEST_F(ScannerModuleTest, MissingManagerNamesThePath) {
  const std::string expected = "LoadLibrary(" + Folder.string() + "/TWAIN_32.so) failed";
  for (const std::string& folder : {Folder.string(), Folder.string() + "/"}) {
    UseSystemFolder(folder);
    TScanner scanner;
    try {
      scanner.OpenSourceManager();
      ADD_FAILURE() << "no exception";
    } catch (const EScannerError& error) {
      EXPECT_EQ(error.Message, expected);
    }
  }
}

// A library that loads but lacks DSM_Entry is reported once through OnError. A second open reports
// nothing more. Afterwards EnableFeeder and SelectSource return false, and Acquire raises
// EListError.
TEST_F(ScannerModuleTest, ModuleWithoutTheEntry) {
  const std::filesystem::path library = "/lib/x86_64-linux-gnu/libz.so.1";
  if (!std::filesystem::exists(library)) GTEST_SKIP() << "no plain library to load";
  // A plain shared library copied under the manager's module name.
  std::filesystem::copy_file(library, Folder / kDsmModuleFileName);
  UseSystemFolder(Folder.string());
  TScanner scanner;
  std::vector<std::string> reported;
  scanner.OnError = [&](TScanner*, const std::string& msg) { reported.push_back(msg); };
  scanner.OpenSourceManager();
  scanner.OpenSourceManager();  // loaded: nothing more to report
  EXPECT_EQ(reported, std::vector<std::string>{"GetProcAddress failed: DSM_Entry"});
  EXPECT_FALSE(scanner.EnableFeeder());
  EXPECT_FALSE(scanner.SelectSource());
  EXPECT_THROW(scanner.Acquire(1, nullptr), EListError);
}

// End to end against a built manager: the default source scans at least one true-color page at 100
// by 100, delivered with user value 1.
TEST_F(ScannerModuleTest, ManagerOfTheOutputFolder) {
  const char* bin = std::getenv("MERVANE_BIN_DIR");
  if (bin == nullptr || !std::filesystem::exists(std::filesystem::path(bin) / kDsmModuleFileName))
    GTEST_SKIP() << "no source manager built";
  UseSystemFolder(bin);
  TScanner scanner;
  scanner.EnableFeeder();
  ASSERT_FALSE(scanner.Sources.empty());
  ASSERT_GE(scanner.SourceIndex, 0);
  scanner.SetShowUI(false);
  scanner.SetImageType(cfTrueColor);
  scanner.SetXResolution(100);
  scanner.SetYResolution(100);
  int pages = 0;
  scanner.Acquire(1, [&](HGLOBAL dib, TW_INT16 x, TW_INT16 y, TW_INT32 user) {
    EXPECT_GE(GlobalSize(dib), 40u);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 100);
    EXPECT_EQ(user, 1);
    ++pages;
  });
  EXPECT_GE(pages, 1);
}

// In a child process, GetScanner hands back one object, which blocks other constructions. The
// finaliser added before it runs after the scanner is freed, so a new TScanner succeeds there and
// prints freed. Exit codes 3 to 5 tell which check failed.
TEST(GetScannerTest, OneInstanceFreedAtTheEnd) {
  // The threadsafe style runs the child in a freshly started process rather than a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Finalisers run newest first, so this one runs after the scanner's.
        AddFinalizer([] {
          try {
            TScanner again;
            std::fputs("freed\n", stderr);
          } catch (const EScannerError&) {
            std::fputs("still alive\n", stderr);
          }
        });
        TScanner* scanner = GetScanner();
        if (scanner == nullptr || GetScanner() != scanner) std::exit(3);
        try {
          TScanner second;
          std::exit(4);
        } catch (const EScannerError& error) {
          if (error.Message != "Only one scanner object is permitted") std::exit(5);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "freed");
}

}  // namespace

namespace {

// A program that returns from main after using the scanner (the share server
// does) frees it from its exit handlers, after the objects of the source
// manager made later than the scanner: the manager must still answer then.
TEST(GetScannerTest, AProgramEndingAfterUsingTheManagerEndsCleanly) {
  const char* bin = std::getenv("MERVANE_BIN_DIR");
  if (bin == nullptr || !std::filesystem::exists(std::filesystem::path(bin) / kDsmModuleFileName))
    GTEST_SKIP() << "no source manager built";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must reach exit status 0 through exit handlers and static destructors. It must also
  // print a count whose first digit is nonzero, so at least one source was listed.
  EXPECT_EXIT(
      {
        setenv(kSystemFolderVariable, bin, 1);
        setenv("MERVANE_SANE", "0", 1);
        TScanner* scanner = GetScanner();
        scanner->EnableFeeder();
        std::fprintf(stderr, "sources %zu\n", scanner->Sources.size());
        std::exit(0);  // as a return from main: exit handlers, then static objects
      },
      ::testing::ExitedWithCode(0), "sources [1-9]");
}

}  // namespace
