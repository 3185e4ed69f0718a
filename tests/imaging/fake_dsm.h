#pragma once
// An in-process source manager for the tests of the TWAIN layer and TScanner.
// It answers each triplet from a table (return code, condition code, data it
// fills), answers DAT_STATUS with the condition code of the answer before, and
// writes every call, in order, into Calls as one readable line:
//   "<DSM|DS> <DAT> <MSG>[ details]"
// DSM for calls without a destination, DS for calls to a source. Capability
// sets show capability, item type and item; user-interface calls show ShowUI
// and ModalUI; events show the message's offset from WM_USER.
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/EnTwain.h"
#include "platform/Window.h"

constexpr TW_UINT16 kEndOfList = 7;  // TWRC_ENDOFLIST

struct Answer {
  TW_UINT16 Code = TWRC_SUCCESS;
  TW_UINT16 Condition = TWCC_SUCCESS;
  std::function<void(TW_MEMREF data)> Fill;
};

inline Answer Fails(TW_UINT16 code = TWRC_FAILURE, TW_UINT16 condition = 1) {
  return {code, condition, nullptr};
}

inline TW_IDENTITY Identity(const std::string& productName, TW_UINT32 id = 0) {
  TW_IDENTITY identity{};
  identity.Id = id;
  std::memcpy(identity.ProductName, productName.data(),
              std::min(productName.size(), sizeof(identity.ProductName)));
  return identity;
}

inline Answer Gives(const TW_IDENTITY& identity) {
  return {TWRC_SUCCESS, TWCC_SUCCESS,
          [identity](TW_MEMREF data) { *static_cast<TW_IDENTITY*>(data) = identity; }};
}

// A transferred page: a block whose first byte is the page's tag.
inline Answer Page(uint8_t tag) {
  return {TWRC_XFERDONE, TWCC_SUCCESS, [tag](TW_MEMREF data) {
            HGLOBAL page = GlobalAlloc(GHND, 64);
            *static_cast<uint8_t*>(GlobalLock(page)) = tag;
            GlobalUnlock(page);
            *static_cast<TW_HANDLE*>(data) = page;
          }};
}

inline Answer Pending(TW_UINT16 count) {
  return {TWRC_SUCCESS, TWCC_SUCCESS,
          [count](TW_MEMREF data) { static_cast<TW_PENDINGXFERS*>(data)->Count = count; }};
}

inline Answer Resolution(TW_INT16 x, TW_INT16 y) {
  return {TWRC_SUCCESS, TWCC_SUCCESS, [x, y](TW_MEMREF data) {
            auto* info = static_cast<TW_IMAGEINFO*>(data);
            info->XResolution.Whole = x;
            info->YResolution.Whole = y;
          }};
}

// What the source says to a window message handed to MSG_PROCESSEVENT.
struct EventAnswer {
  TW_UINT16 Code;
  TW_UINT16 TWMessage;
};

class FakeDsm {
 public:
  FakeDsm() { Current = this; }
  ~FakeDsm() { Current = nullptr; }
  FakeDsm(const FakeDsm&) = delete;
  FakeDsm& operator=(const FakeDsm&) = delete;

  // Answers for a triplet, taken in order; the last one repeats. A capability
  // triplet may be answered per capability; without a table a call succeeds
  // (and a window message is not the source's).
  void On(TW_UINT16 dat, TW_UINT16 msg, std::vector<Answer> answers, TW_UINT16 capability = 0) {
    Answers[{dat, msg, capability}] = {std::move(answers), 0};
  }

  // Forgets every answer and everything recorded.
  void Reset() {
    Answers.clear();
    Calls.clear();
    LastOrigin = {};
    SourceIds.clear();
    Parent = nullptr;
    PostOnEnable.clear();
    Events.clear();
    Dispatched.clear();
    LastCondition = TWCC_SUCCESS;
  }

  // Records the messages dispatched to the window from now on.
  void RecordDispatchTo(HWND window) {
    SetWindowProc(window, [this](HWND, uint32_t message, uintptr_t, intptr_t) {
      Dispatched.push_back(message - WM_USER);
      return intptr_t{0};
    });
  }

  static TW_UINT16 Entry(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 dg, TW_UINT16 dat,
                         TW_UINT16 msg, TW_MEMREF data) {
    return Current->Respond(origin, destination, dg, dat, msg, data);
  }

  std::vector<std::string> Calls;
  TW_IDENTITY LastOrigin{};
  std::vector<TW_UINT32> SourceIds;        // the destination's Id of every call to a source
  HWND Parent = nullptr;                   // from MSG_OPENDSM, or set by the test
  std::vector<uint32_t> PostOnEnable;      // posted to the parent when MSG_ENABLEDS succeeds
  std::map<uint32_t, EventAnswer> Events;  // by window message
  std::vector<uint32_t> Dispatched;        // messages that reached the parent's procedure

 private:
  using Key = std::tuple<TW_UINT16, TW_UINT16, TW_UINT16>;
  struct Script {
    std::vector<Answer> Answers;
    size_t Next;
  };

  static std::string DatName(TW_UINT16 dat) {
    static const std::map<TW_UINT16, std::string> names = {
        {DAT_CAPABILITY, "CAPABILITY"},
        {DAT_EVENT, "EVENT"},
        {DAT_IDENTITY, "IDENTITY"},
        {DAT_PARENT, "PARENT"},
        {DAT_PENDINGXFERS, "PENDINGXFERS"},
        {DAT_STATUS, "STATUS"},
        {DAT_USERINTERFACE, "USERINTERFACE"},
        {DAT_IMAGEINFO, "IMAGEINFO"},
        {DAT_IMAGENATIVEXFER, "IMAGENATIVEXFER"}};
    auto found = names.find(dat);
    return found == names.end() ? "DAT?" + std::to_string(dat) : found->second;
  }

  static std::string MsgName(TW_UINT16 msg) {
    static const std::map<TW_UINT16, std::string> names = {{MSG_GET, "GET"},
                                                           {MSG_GETDEFAULT, "GETDEFAULT"},
                                                           {MSG_GETFIRST, "GETFIRST"},
                                                           {MSG_GETNEXT, "GETNEXT"},
                                                           {MSG_SET, "SET"},
                                                           {MSG_RESET, "RESET"},
                                                           {MSG_OPENDSM, "OPENDSM"},
                                                           {MSG_CLOSEDSM, "CLOSEDSM"},
                                                           {MSG_OPENDS, "OPENDS"},
                                                           {MSG_CLOSEDS, "CLOSEDS"},
                                                           {MSG_USERSELECT, "USERSELECT"},
                                                           {MSG_DISABLEDS, "DISABLEDS"},
                                                           {MSG_ENABLEDS, "ENABLEDS"},
                                                           {MSG_PROCESSEVENT, "PROCESSEVENT"},
                                                           {MSG_ENDXFER, "ENDXFER"}};
    auto found = names.find(msg);
    return found == names.end() ? "MSG?" + std::to_string(msg) : found->second;
  }

  static std::string CapName(TW_UINT16 cap) {
    static const std::map<TW_UINT16, std::string> names = {{CAP_XFERCOUNT, "CAP_XFERCOUNT"},
                                                           {ICAP_PIXELTYPE, "ICAP_PIXELTYPE"},
                                                           {ICAP_UNITS, "ICAP_UNITS"},
                                                           {ICAP_XFERMECH, "ICAP_XFERMECH"},
                                                           {CAP_FEEDERENABLED, "CAP_FEEDERENABLED"},
                                                           {CAP_AUTOFEED, "CAP_AUTOFEED"},
                                                           {CAP_INDICATORS, "CAP_INDICATORS"},
                                                           {CAP_DUPLEXENABLED, "CAP_DUPLEXENABLED"},
                                                           {CAP_FEEDERORDER, "CAP_FEEDERORDER"},
                                                           {ICAP_XRESOLUTION, "ICAP_XRESOLUTION"},
                                                           {ICAP_YRESOLUTION, "ICAP_YRESOLUTION"},
                                                           {ICAP_LIGHTPATH, "ICAP_LIGHTPATH"},
                                                           {ICAP_BITDEPTH, "ICAP_BITDEPTH"}};
    auto found = names.find(cap);
    return found == names.end() ? "CAP?" + std::to_string(cap) : found->second;
  }

  static std::string TypeName(TW_UINT16 type) {
    switch (type) {
      case TWTY_INT16:
        return "INT16";
      case TWTY_UINT16:
        return "UINT16";
      case TWTY_BOOL:
        return "BOOL";
      case TWTY_FIX32:
        return "FIX32";
      default:
        return "TYPE?" + std::to_string(type);
    }
  }

  static TW_UINT32 GroupOf(TW_UINT16 dat) {
    return dat == DAT_IMAGEINFO || dat == DAT_IMAGENATIVEXFER ? DG_IMAGE : DG_CONTROL;
  }

  // The one-value container of a capability set, as the source reads it.
  static std::string DescribeContainer(const TW_CAPABILITY& capability) {
    if (capability.ConType != TWON_ONEVALUE) return " CONTYPE?";
    if (GlobalSize(capability.hContainer) != sizeof(TW_ONEVALUE)) return " SIZE?";
    const auto* item = static_cast<const TW_ONEVALUE*>(GlobalLock(capability.hContainer));
    std::string text = " " + TypeName(item->ItemType) + " " + std::to_string(item->Item);
    GlobalUnlock(capability.hContainer);
    return text;
  }

  std::string Describe(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, TW_UINT16& capability) {
    std::string details;
    if (dat == DAT_CAPABILITY) {
      const auto& request = *static_cast<TW_CAPABILITY*>(data);
      capability = request.Cap;
      details = " " + CapName(request.Cap);
      if (msg == MSG_SET) details += DescribeContainer(request);
    } else if (dat == DAT_USERINTERFACE) {
      const auto& ui = *static_cast<TW_USERINTERFACE*>(data);
      details = " " + std::to_string(ui.ShowUI) + " " + std::to_string(ui.ModalUI);
      if (reinterpret_cast<HWND>(ui.hParent) != Parent) details += " PARENT?";
    } else if (dat == DAT_PARENT) {
      if (msg == MSG_OPENDSM) Parent = *static_cast<HWND*>(data);
      if (Parent == nullptr || *static_cast<HWND*>(data) != Parent) details += " PARENT?";
    } else if (dat == DAT_EVENT) {
      const auto* message = static_cast<const MSG*>(static_cast<TW_EVENT*>(data)->pEvent);
      details = " " + std::to_string(message->message - WM_USER);
    } else if (dat == DAT_IDENTITY &&
               (msg == MSG_OPENDS || msg == MSG_CLOSEDS || msg == MSG_USERSELECT)) {
      const auto& identity = *static_cast<TW_IDENTITY*>(data);
      details = " " + std::string(identity.ProductName) + " #" + std::to_string(identity.Id);
    }
    return details;
  }

  Answer Next(TW_UINT16 dat, TW_UINT16 msg, TW_UINT16 capability) {
    auto found = Answers.find({dat, msg, capability});
    if (found == Answers.end()) found = Answers.find({dat, msg, 0});
    if (found == Answers.end() || found->second.Answers.empty()) return {};
    Script& script = found->second;
    const Answer& answer = script.Answers[std::min(script.Next, script.Answers.size() - 1)];
    ++script.Next;
    return answer;
  }

  TW_UINT16 Respond(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 dg, TW_UINT16 dat,
                    TW_UINT16 msg, TW_MEMREF data) {
    LastOrigin = origin != nullptr ? *origin : TW_IDENTITY{};
    if (destination != nullptr) SourceIds.push_back(destination->Id);
    TW_UINT16 capability = 0;
    std::string call = std::string(destination != nullptr ? "DS " : "DSM ") + DatName(dat) + " " +
                       MsgName(msg) + Describe(dat, msg, data, capability);
    if (dg != GroupOf(dat)) call += " GROUP?";
    Calls.push_back(call);
    // A conversation that does not end is a fault of the code under test.
    if (Calls.size() > kMaxCalls) throw std::runtime_error("the conversation does not end");
    if (dat == DAT_STATUS) {
      static_cast<TW_STATUS*>(data)->ConditionCode = LastCondition;
      return TWRC_SUCCESS;
    }
    if (dat == DAT_EVENT) return AnswerEvent(*static_cast<TW_EVENT*>(data));
    const Answer answer = Next(dat, msg, capability);
    if (answer.Fill) answer.Fill(data);
    LastCondition = answer.Condition;
    if (dat == DAT_USERINTERFACE && msg == MSG_ENABLEDS && answer.Code == TWRC_SUCCESS) {
      auto parent = reinterpret_cast<HWND>(static_cast<TW_USERINTERFACE*>(data)->hParent);
      RecordDispatchTo(parent);
      for (uint32_t message : PostOnEnable) PostMessage(parent, message, 0, 0);
    }
    return answer.Code;
  }

  TW_UINT16 AnswerEvent(TW_EVENT& event) {
    const auto* message = static_cast<const MSG*>(event.pEvent);
    auto found = Events.find(message->message);
    LastCondition = TWCC_SUCCESS;
    if (found == Events.end()) return TWRC_NOTDSEVENT;
    event.TWMessage = found->second.TWMessage;
    return found->second.Code;
  }

  static constexpr size_t kMaxCalls = 10000;
  inline static FakeDsm* Current = nullptr;
  std::map<Key, Script> Answers;
  TW_UINT16 LastCondition = TWCC_SUCCESS;
};

// The calls of a transfer in short words (info, xfer, status, end, reset,
// event<n>), other calls as they are, joined by ", ".
inline std::string TransferWords(const std::vector<std::string>& calls) {
  static const std::map<std::string, std::string> words = {{"DS IMAGEINFO GET", "info"},
                                                           {"DS IMAGENATIVEXFER GET", "xfer"},
                                                           {"DS STATUS GET", "status"},
                                                           {"DS PENDINGXFERS ENDXFER", "end"},
                                                           {"DS PENDINGXFERS RESET", "reset"}};
  std::string text;
  for (const std::string& call : calls) {
    if (!text.empty()) text += ", ";
    auto found = words.find(call);
    if (found != words.end()) {
      text += found->second;
    } else if (call.rfind("DS EVENT PROCESSEVENT ", 0) == 0) {
      text += "event" + call.substr(22);
    } else {
      text += call;
    }
  }
  return text;
}

// Receives the pages of a batch as "<tag> <x>x<y> <user>", and raises on the
// page numbered ThrowAt (1 for the first page it sees).
struct PageSink {
  std::vector<std::string> Pages;
  size_t ThrowAt = 0;
  std::vector<HGLOBAL> Handles;

  TAcquireImageEvent Callback() {
    return [this](HGLOBAL dib, TW_INT16 x, TW_INT16 y, TW_INT32 user) {
      Handles.push_back(dib);
      const auto* bytes = static_cast<const uint8_t*>(GlobalLock(dib));
      const int tag = bytes != nullptr ? bytes[0] : -1;
      GlobalUnlock(dib);
      Pages.push_back(std::to_string(tag) + " " + std::to_string(x) + "x" + std::to_string(y) +
                      " " + std::to_string(user));
      if (Pages.size() == ThrowAt) throw std::runtime_error("page handler failed");
    };
  }
};
