// The TWAIN transfer layer against an in-process source manager: the success
// rule, capability containers, the transfer loop and its ends, the message
// filter and the modal loop.
#include "imaging/EnTwain.h"

#include <gtest/gtest.h>

#include "fake_dsm.h"
#include "platform/Window.h"

namespace {

// The fake source manager answers a window message by its key in Dsm.Events and reports it as its
// offset from WM_USER, so these three appear as 1, 2 and 3 in Dispatched and as event1, event2 and
// event3 in the call summary.
constexpr uint32_t kReady = WM_USER + 1;
constexpr uint32_t kOther = WM_USER + 2;
constexpr uint32_t kCloseRequest = WM_USER + 3;

// Each test gets a fresh fixture. The message queue, however, belongs to the thread and outlives
// the fixture, so SetUp and TearDown both deal with leftover messages.
class TwainLayerTest : public ::testing::Test {
 protected:
  // Creates a hidden popup window and sets it as the fake's Parent, so parent and user-interface
  // calls carry no PARENT? mark. Every message that reaches the window is recorded. The single
  // IMAGEINFO answer repeats, so every page reports 300x150.
  void SetUp() override {
    Window = CreateWindow("STATIC", "test", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                          GetModuleInstance(), nullptr);
    ASSERT_NE(Window, nullptr);
    Dsm.Parent = Window;
    Dsm.RecordDispatchTo(Window);
    Dsm.On(DAT_IMAGEINFO, MSG_GET, {Resolution(300, 150)});
    Dsm.Events[kReady] = {TWRC_DSEVENT, MSG_XFERREADY};
    Dsm.Events[kCloseRequest] = {TWRC_DSEVENT, MSG_CLOSEDSREQ};
  }

  // Drains the queue before destroying the window, so messages a test posted and never consumed
  // cannot reach a later test. Then it checks that every global block was freed, including pages
  // and capability containers.
  void TearDown() override {
    MSG left;
    while (PeekMessage(&left, nullptr, 0, 0, true)) {
    }
    DestroyWindow(Window);
    EXPECT_EQ(GlobalBlockCount(), 0u);
  }

  // Passes 42 as the user value, which the sink writes as the last word of each page, as in "1
  // 300x150 42". No record is passed.
  void Transfer(bool& done) {
    TransferImages(done, &Source, &App, &FakeDsm::Entry, 42, Sink.Callback());
  }

  FakeDsm Dsm;
  PageSink Sink;
  HWND Window = nullptr;
  TW_IDENTITY App = Identity("Test Application");
  TW_IDENTITY Source = Identity("Test Source", 7);
};

// Code and Condition are the source's answer. Success is what DsmEntry should return, and
// StatusAsked says whether a DAT_STATUS query should follow.
struct EntryCase {
  TW_UINT16 Code;
  TW_UINT16 Condition;
  bool Success;
  bool StatusAsked;
};

// The table pins the rule down. A call succeeds on TWRC_SUCCESS, or on TWRC_CHECKSTATUS when the
// status query then reports TWCC_SUCCESS. Every code other than TWRC_SUCCESS, including the other
// non-failure codes, triggers that status query. The fake answers the query with the previous
// answer's condition, so CHECKSTATUS with condition 4 fails.
TEST_F(TwainLayerTest, SuccessRule) {
  const EntryCase cases[] = {
      {TWRC_SUCCESS, TWCC_SUCCESS, true, false},
      {TWRC_CHECKSTATUS, TWCC_SUCCESS, true, true},
      {TWRC_CHECKSTATUS, 4, false, true},
      {TWRC_FAILURE, TWCC_SUCCESS, false, true},
      {TWRC_FAILURE, 1, false, true},
      {TWRC_CANCEL, TWCC_SUCCESS, false, true},
      {TWRC_XFERDONE, TWCC_SUCCESS, false, true},
      {TWRC_DSEVENT, TWCC_SUCCESS, false, true},
      {TWRC_NOTDSEVENT, TWCC_SUCCESS, false, true},
      {kEndOfList, TWCC_SUCCESS, false, true},
  };
  for (const EntryCase& row : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << row.Code << " condition " << row.Condition);
    Dsm.Calls.clear();
    Dsm.On(DAT_IDENTITY, MSG_GETDEFAULT, {{row.Code, row.Condition, nullptr}});
    TW_IDENTITY scratch{};
    // The sentinel shows that DsmEntry writes the raw return code back even when the call fails.
    TW_UINT16 code = 0xBEEF;
    EXPECT_EQ(DsmEntry(nullptr, &App, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &scratch,
                       &FakeDsm::Entry, &code),
              row.Success);
    EXPECT_EQ(code, row.Code);
    std::vector<std::string> expected = {"DSM IDENTITY GETDEFAULT"};
    if (row.StatusAsked) expected.push_back("DSM STATUS GET");
    EXPECT_EQ(Dsm.Calls, expected);
  }
}

// DsmEntry takes the destination first and the origin second, but the entry must receive them the
// other way round. The fake records the application as origin and Id 7 as the source called.
TEST_F(TwainLayerTest, EntryGetsOriginThenDestination) {
  TW_IDENTITY data{};
  EXPECT_TRUE(
      DsmEntry(&Source, &App, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &data, &FakeDsm::Entry));
  EXPECT_STREQ(Dsm.LastOrigin.ProductName, "Test Application");
  EXPECT_EQ(Dsm.SourceIds, std::vector<TW_UINT32>{7});
}

// With no entry point there is nothing to call: the result is false, no call is recorded, and the
// reported code is TWRC_FAILURE.
TEST_F(TwainLayerTest, MissingEntryFails) {
  TW_UINT16 code = TWRC_SUCCESS;
  EXPECT_FALSE(
      DsmEntry(nullptr, &App, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &Window, nullptr, &code));
  EXPECT_EQ(code, TWRC_FAILURE);
}

// Covers success, failure and CHECKSTATUS with a good condition. The fake checks the container
// type and the block size, and sees item type FIX32 with 300. Only the front call is compared,
// because the non-success answers add a status query after it.
TEST_F(TwainLayerTest, CapabilityTravelsInAOneValueBlockThatIsFreed) {
  const Answer answers[] = {{}, Fails(), Fails(TWRC_CHECKSTATUS, TWCC_SUCCESS)};
  for (const Answer& answer : answers) {
    Dsm.Calls.clear();
    Dsm.On(DAT_CAPABILITY, MSG_SET, {answer});
    SetCapability(ICAP_XRESOLUTION, TWTY_FIX32, 300, &FakeDsm::Entry, &App, &Source);
    EXPECT_EQ(Dsm.Calls.front(), "DS CAPABILITY SET ICAP_XRESOLUTION FIX32 300");
    EXPECT_EQ(GlobalBlockCount(), 0u);
  }
}

// The source throws inside the entry while the container is still allocated. The block must be
// freed on the way out of SetCapability as well, not only after a normal return.
TEST_F(TwainLayerTest, CapabilityBlockIsFreedWhenTheSourceRaises) {
  Dsm.On(DAT_CAPABILITY, MSG_SET,
         {{TWRC_SUCCESS, TWCC_SUCCESS, [](TW_MEMREF) { throw std::runtime_error("source"); }}});
  EXPECT_THROW(SetCapability(CAP_DUPLEXENABLED, TWTY_BOOL, 1, &FakeDsm::Entry, &App, &Source),
               std::runtime_error);
  EXPECT_EQ(GlobalBlockCount(), 0u);
}

struct BatchCase {
  const char* Name;
  std::vector<Answer> Transfers;  // answers to DAT_IMAGENATIVEXFER
  std::vector<Answer> Ends;       // answers to MSG_ENDXFER
  std::vector<std::string> Pages;
  std::string Calls;
};

// Reports the transfer as done but leaves the handle unwritten, so the layer gets no image.
const Answer kNoHandle{TWRC_XFERDONE, TWCC_SUCCESS, nullptr};
// As a TW_UINT16 this is -1 in the pending count, which these cases treat as an unknown number of
// pages still to come.
constexpr TW_UINT16 kUnknown = 0xFFFF;

// Every transfer runs info, xfer, status (XFERDONE is not success), then end. A pending count of 0
// ends the batch quietly. Cancel, failure, a missing handle or a refused end with pages still
// pending ends it with reset. For example, "cancel of the last page" gets pending 0 after the
// cancel, so no reset follows.
TEST_F(TwainLayerTest, BatchEnds) {
  const BatchCase cases[] = {
      {"counted pages",
       {Page(1), Page(2)},
       {Pending(1), Pending(0)},
       {"1 300x150 42", "2 300x150 42"},
       "info, xfer, status, end, info, xfer, status, end"},
      {"unknown count until 0",
       {Page(1), Page(2), Page(3)},
       {Pending(kUnknown), Pending(kUnknown), Pending(0)},
       {"1 300x150 42", "2 300x150 42", "3 300x150 42"},
       "info, xfer, status, end, info, xfer, status, end, info, xfer, status, end"},
      {"unknown count until cancel",
       {Page(1), Page(2), Fails(TWRC_CANCEL)},
       {Pending(kUnknown)},
       {"1 300x150 42", "2 300x150 42"},
       "info, xfer, status, end, info, xfer, status, end, info, xfer, status, end, reset"},
      {"unknown count until failure",
       {Page(1), Fails()},
       {Pending(kUnknown)},
       {"1 300x150 42"},
       "info, xfer, status, end, info, xfer, status, end, reset"},
      {"cancel in mid-batch",
       {Page(1), Fails(TWRC_CANCEL), Page(3)},
       {Pending(2), Pending(1)},
       {"1 300x150 42"},
       "info, xfer, status, end, info, xfer, status, end, reset"},
      {"cancel of the last page",
       {Fails(TWRC_CANCEL)},
       {Pending(0)},
       {},
       "info, xfer, status, end"},
      // The page the source counted is missing: the batch ends as on a failure.
      {"done without a handle",
       {kNoHandle, Page(2)},
       {Pending(1), Pending(0)},
       {},
       "info, xfer, status, end, reset"},
      {"refused end",
       {Page(1), Page(2)},
       {Fails()},
       {"1 300x150 42"},
       "info, xfer, status, end, status, reset"},
  };
  // On replaces a triplet's script and restarts it at its first answer, so rows do not inherit a
  // half-used script.
  for (const BatchCase& row : cases) {
    SCOPED_TRACE(row.Name);
    Dsm.Calls.clear();
    Sink.Pages.clear();
    Dsm.On(DAT_IMAGENATIVEXFER, MSG_GET, row.Transfers);
    Dsm.On(DAT_PENDINGXFERS, MSG_ENDXFER, row.Ends);
    bool done = false;
    Transfer(done);
    EXPECT_TRUE(done);
    EXPECT_EQ(Sink.Pages, row.Pages);
    EXPECT_EQ(TransferWords(Dsm.Calls), row.Calls);
    EXPECT_EQ(GlobalBlockCount(), 0u);
  }
}

// The batch's record tells a missing image from a refused transfer, with the
// transfer it happened at and the pages delivered before it.
TEST_F(TwainLayerTest, TheRecordNamesTheTransferThatEndedTheBatch) {
  struct RecordCase {
    const char* Name;
    std::vector<Answer> Transfers;
    bool NoImage;
    TW_UINT16 ReturnCode;
  };
  // Both rows end at the second of three transfers while pending stays above 0. That gives two
  // transfers tried, one page delivered, and a failing transfer numbered from 1.
  const RecordCase cases[] = {
      {"done without a handle", {Page(1), kNoHandle, Page(3)}, true, TWRC_XFERDONE},
      {"failure", {Page(1), Fails(), Page(3)}, false, TWRC_FAILURE},
  };
  for (const RecordCase& row : cases) {
    SCOPED_TRACE(row.Name);
    Sink.Pages.clear();
    Dsm.On(DAT_IMAGENATIVEXFER, MSG_GET, row.Transfers);
    Dsm.On(DAT_PENDINGXFERS, MSG_ENDXFER, {Pending(2), Pending(1), Pending(0)});
    // The record is optional. Passing it gives the caller the outcome that the Transfer helper
    // leaves out.
    TTransferEnd record;
    bool done = false;
    TransferImages(done, &Source, &App, &FakeDsm::Entry, 42, Sink.Callback(), &record);
    EXPECT_TRUE(done);
    EXPECT_EQ(Sink.Pages, std::vector<std::string>{"1 300x150 42"});
    EXPECT_EQ(record.Transfers, 2);
    EXPECT_EQ(record.Delivered, 1);
    EXPECT_TRUE(record.Failed);
    EXPECT_EQ(record.NoImage, row.NoImage);
    EXPECT_EQ(record.FailedTransfer, 2);
    EXPECT_EQ(record.ReturnCode, row.ReturnCode);
    EXPECT_EQ(GlobalBlockCount(), 0u);
  }
}

// A batch bounded by its record ends once that many pages were handed over
// and more are pending, as a cancelled one does: no further transfer, the
// pending ones reset. A batch that ends at the bound by itself is not
// stopped.
TEST_F(TwainLayerTest, TheBatchStopsAtTheMostPagesItMayHandOver) {
  struct BoundCase {
    const char* Name;
    int32_t MostPages;
    std::vector<Answer> Ends;
    std::vector<std::string> Pages;
    std::string Calls;
    bool Stopped;
  };
  // "no room at all" resets before any info or transfer, and counts as stopped although the source
  // would have answered 0. With a bound of 1 and an unknown count, the reset follows the first
  // end.
  const BoundCase cases[] = {
      {"more pending",
       2,
       {Pending(2), Pending(1), Pending(0)},
       {"1 300x150 42", "2 300x150 42"},
       "info, xfer, status, end, info, xfer, status, end, reset",
       true},
      {"unknown count",
       1,
       {Pending(kUnknown)},
       {"1 300x150 42"},
       "info, xfer, status, end, reset",
       true},
      {"no room at all", 0, {Pending(0)}, {}, "reset", true},
      {"ends at the bound",
       2,
       {Pending(1), Pending(0)},
       {"1 300x150 42", "2 300x150 42"},
       "info, xfer, status, end, info, xfer, status, end",
       false},
  };
  for (const BoundCase& row : cases) {
    SCOPED_TRACE(row.Name);
    Dsm.Calls.clear();
    Sink.Pages.clear();
    Dsm.On(DAT_IMAGENATIVEXFER, MSG_GET, {Page(1), Page(2), Page(3)});
    Dsm.On(DAT_PENDINGXFERS, MSG_ENDXFER, row.Ends);
    TTransferEnd record;
    record.MostPages = row.MostPages;
    bool done = false;
    TransferImages(done, &Source, &App, &FakeDsm::Entry, 42, Sink.Callback(), &record);
    EXPECT_TRUE(done);
    EXPECT_EQ(Sink.Pages, row.Pages);
    EXPECT_EQ(TransferWords(Dsm.Calls), row.Calls);
    EXPECT_EQ(record.Stopped, row.Stopped);
    EXPECT_FALSE(record.Failed);
    EXPECT_EQ(record.Delivered, static_cast<int32_t>(row.Pages.size()));
    EXPECT_EQ(GlobalBlockCount(), 0u);
  }
}

// The second page's info fails, so that page is never transferred. Its status query and end still
// run, and the unknown count leads to reset.
TEST_F(TwainLayerTest, FailedImageInfoEndsTheBatch) {
  Dsm.On(DAT_IMAGEINFO, MSG_GET, {Resolution(300, 150), Fails()});
  Dsm.On(DAT_IMAGENATIVEXFER, MSG_GET, {Page(1), Page(2)});
  Dsm.On(DAT_PENDINGXFERS, MSG_ENDXFER, {Pending(kUnknown)});
  bool done = false;
  Transfer(done);
  EXPECT_TRUE(done);
  EXPECT_EQ(Sink.Pages, std::vector<std::string>{"1 300x150 42"});
  EXPECT_EQ(TransferWords(Dsm.Calls), "info, xfer, status, end, info, status, end, reset");
}

// The sink keeps the handle it was given. The test takes a size of 0 afterwards to mean the layer
// freed the page once the callback returned.
TEST_F(TwainLayerTest, HandleIsFreedAfterTheCallback) {
  Dsm.On(DAT_IMAGENATIVEXFER, MSG_GET, {Page(1)});
  Dsm.On(DAT_PENDINGXFERS, MSG_ENDXFER, {Pending(0)});
  bool done = false;
  Transfer(done);
  ASSERT_EQ(Sink.Handles.size(), 1u);
  EXPECT_EQ(GlobalSize(Sink.Handles[0]), 0u);
}

// The sink throws on the first page. The exception leaves TransferImages right after the status
// query, with no end call, and done stays false. The page block is still freed.
TEST_F(TwainLayerTest, CallbackExceptionFreesThePageAndLeavesAtOnce) {
  Sink.ThrowAt = 1;
  Dsm.On(DAT_IMAGENATIVEXFER, MSG_GET, {Page(1), Page(2)});
  Dsm.On(DAT_PENDINGXFERS, MSG_ENDXFER, {Pending(1), Pending(0)});
  bool done = false;
  EXPECT_THROW(Transfer(done), std::runtime_error);
  EXPECT_FALSE(done);
  EXPECT_EQ(TransferWords(Dsm.Calls), "info, xfer, status");
  EXPECT_EQ(GlobalBlockCount(), 0u);
}

struct EventCase {
  TW_UINT16 Code;
  TW_UINT16 TWMessage;
  bool Taken;
  bool Done;
  bool Transferred;
};

// Taken follows only TWRC_DSEVENT. Done is set for XFERREADY, CLOSEDSREQ and CLOSEDSOK, and only
// XFERREADY runs the one-page batch.
TEST_F(TwainLayerTest, ProcessEvent) {
  const EventCase cases[] = {
      {TWRC_DSEVENT, MSG_XFERREADY, true, true, true},
      {TWRC_DSEVENT, MSG_CLOSEDSREQ, true, true, false},
      {TWRC_DSEVENT, MSG_CLOSEDSOK, true, true, false},
      {TWRC_DSEVENT, 0, true, false, false},
      {TWRC_NOTDSEVENT, 0, false, false, false},
      {TWRC_FAILURE, 0, false, false, false},
      // The source's message is looked at whatever the return code says.
      {TWRC_NOTDSEVENT, MSG_CLOSEDSREQ, false, true, false},
  };
  Dsm.On(DAT_IMAGENATIVEXFER, MSG_GET, {Page(1)});
  Dsm.On(DAT_PENDINGXFERS, MSG_ENDXFER, {Pending(0)});
  for (const EventCase& row : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << row.Code << " message " << row.TWMessage);
    Dsm.Calls.clear();
    Sink.Pages.clear();
    Dsm.Events[kOther] = {row.Code, row.TWMessage};
    MSG message{Window, kOther, 0, 0};
    // Starting from true shows that ProcessTwainEvent clears done before looking at the source's
    // answer.
    bool done = true;  // cleared first
    EXPECT_EQ(
        ProcessTwainEvent(&message, done, &Source, &App, &FakeDsm::Entry, 42, Sink.Callback()),
        row.Taken);
    EXPECT_EQ(done, row.Done);
    EXPECT_EQ(Sink.Pages.size(), row.Transferred ? 1u : 0u);
    // Neither code is success, so a status query follows in every case.
    EXPECT_EQ(TransferWords(Dsm.Calls).rfind("event2, status", 0), 0u);
  }
}

// Dispatched holds offsets from WM_USER. The 2 is kOther, which the source does not claim, so the
// window receives it.
struct LoopCase {
  const char* Name;
  std::vector<uint32_t> Posted;
  bool Quit;
  std::vector<uint32_t> Dispatched;
  std::string Calls;
};

// The loop hands each message to the source and dispatches what the source does not take. It ends
// after the batch or a close request, so a kReady posted after the close is never processed. The
// test expects an empty queue with nothing posting to end the loop just as a quit message does.
TEST_F(TwainLayerTest, MessageLoop) {
  const LoopCase cases[] = {
      {"foreign message, then the batch",
       {kOther, kReady},
       false,
       {2},
       "event2, status, event1, status, info, xfer, status, end"},
      {"close request before any page",
       {kOther, kCloseRequest, kReady},
       false,
       {2},
       "event2, status, event3, status"},
      {"quit message", {kOther}, true, {2}, "event2, status"},
      {"queue that nobody feeds", {kOther}, false, {2}, "event2, status"},
  };
  // Set once for all rows: the last answer repeats, so each row that reaches the batch again gets
  // page 1 and pending 0.
  Dsm.On(DAT_IMAGENATIVEXFER, MSG_GET, {Page(1)});
  Dsm.On(DAT_PENDINGXFERS, MSG_ENDXFER, {Pending(0)});
  for (const LoopCase& row : cases) {
    SCOPED_TRACE(row.Name);
    Dsm.Calls.clear();
    Dsm.Dispatched.clear();
    MSG left;
    // Clears messages an earlier row left behind, such as the kReady after a close request, before
    // this row's messages are posted.
    while (PeekMessage(&left, nullptr, 0, 0, true)) {
    }
    for (uint32_t message : row.Posted) PostMessage(Window, message, 0, 0);
    if (row.Quit) PostQuitMessage(0);
    TwainMessageLoop(&Source, &App, &FakeDsm::Entry, 42, Sink.Callback());
    EXPECT_EQ(Dsm.Dispatched, row.Dispatched);
    EXPECT_EQ(TransferWords(Dsm.Calls), row.Calls);
  }
}

}  // namespace
