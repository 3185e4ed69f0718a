/*
 * Implements the module's data source manager: DSM_Entry forwards every triplet to one
 * process-wide Manager, which handles DAT_PARENT, DAT_IDENTITY and DAT_STATUS itself and routes
 * each source triplet to the Source whose slot carries the destination's Id. Each slot holds a
 * state number, set by the handlers to 3 after closing, 4 when open, 5 when enabled, 6 when a
 * transfer is ready and 7 after a transfer, together with its last condition code; every handler
 * checks the state before acting. MSG_OPENDSM collects a fresh source list and picks the default,
 * and identity and source triplets are refused until it has run. Source events reach the
 * application as posted window messages tagged with a serial that ProcessEvent matches, and every
 * call can be logged to a file.
 */
#include "dsm/Manager.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "dsm/SaneSession.h"
#include "dsm/ScanSettings.h"
#include "dsm/TripletLog.h"
#include "platform/Dialog.h"
#include "platform/IniFile.h"

namespace dsm {

namespace {

// The providers, in the order their sources are listed. Real devices come
// first, so that without a configured default the first real scanner is the
// default source and the virtual one is the default only when there is none.
constexpr SourceProvider kProviders[] = {
    AddSaneSources,
    AddVirtualSources,
};

// An unset variable and an empty one give the same empty string.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Folds only ASCII capitals, so "Select" equals "SELECT" while other bytes must match exactly;
// strings of different length never match.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A TW_STR32 as text, up to its first zero byte and never past its end.
std::string Str32(const TW_STR32& text) { return std::string(text, strnlen(text, sizeof text)); }

// Zero-fills the field and copies at most its size less one, so the last byte stays zero and
// longer names are cut short.
void SetStr32(TW_STR32& out, const std::string& text) {
  std::memset(out, 0, sizeof out);
  std::memcpy(out, text.data(), std::min(text.size(), sizeof out - 1));
}

// The value-initialised Id stays 0 until OpenSource assigns one, and OpenSlot never matches Id 0.
TW_IDENTITY IdentityOf(const Source& source) {
  const SourceIdentity texts = source.Identity();
  TW_IDENTITY identity{};
  identity.Version.MajorNum = 1;
  identity.Version.MinorNum = 0;
  identity.Version.Language = TWLG_ENGLISH;
  identity.Version.Country = TWCY_USA;
  SetStr32(identity.Version.Info, texts.VersionInfo);
  identity.ProtocolMajor = 1;
  identity.ProtocolMinor = 9;
  identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
  SetStr32(identity.Manufacturer, texts.Manufacturer);
  SetStr32(identity.ProductFamily, texts.ProductFamily);
  SetStr32(identity.ProductName, texts.ProductName);
  return identity;
}

// Used in the log detail for identity calls.
std::string Quoted(const TW_IDENTITY& identity) {
  return "\"" + Str32(identity.ProductName) + "\"";
}

// The triplets that go to a source.
bool IsSourceTriplet(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
  // The image group carries only MSG_GET of image info and of native transfers; every other
  // triplet reaching SourceCall is in the control group.
  if (dg == DG_IMAGE) return (dat == DAT_IMAGEINFO || dat == DAT_IMAGENATIVEXFER) && msg == MSG_GET;
  if (dg != DG_CONTROL) return false;
  switch (dat) {
    case DAT_CAPABILITY:
      return msg == MSG_GET || msg == MSG_GETCURRENT || msg == MSG_SET || msg == MSG_RESET;
    case DAT_EVENT:
      return msg == MSG_PROCESSEVENT;
    case DAT_USERINTERFACE:
      return msg == MSG_ENABLEDS || msg == MSG_DISABLEDS;
    case DAT_PENDINGXFERS:
      return msg == MSG_GET || msg == MSG_ENDXFER || msg == MSG_RESET;
    default:
      return false;
  }
}

// A new container holding one value; null when memory is short.
HGLOBAL OneValueContainer(const TW_ONEVALUE& value) {
  // GHND memory starts zero-filled; ownership passes to the caller, which is the application for
  // capability replies.
  HGLOBAL container = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
  void* memory = GlobalLock(container);
  if (memory == nullptr) {
    GlobalFree(container);
    return nullptr;
  }
  std::memcpy(memory, &value, sizeof value);
  GlobalUnlock(container);
  return container;
}

// TWRC_CHECKSTATUS counts as success because the call still went through, with a value the source
// altered.
bool Succeeded(const Answer& answer) {
  return answer.ReturnCode == TWRC_SUCCESS || answer.ReturnCode == TWRC_CHECKSTATUS;
}

}  // namespace

SourceList CollectSources(const TIniFile* config) {
  SourceList sources;
  // Sources are appended in kProviders order, so SANE devices are listed before the virtual ones.
  for (SourceProvider provider : kProviders) {
    // A provider that fails offers nothing; the others still do.
    try {
      provider(config, sources);
    } catch (...) {
    }
  }
  return sources;
}

// A source still enabled is disabled, with its events stopped, before it is closed, matching the
// order the state handlers require.
Manager::~Manager() {
  for (Slot& slot : slots_) {
    if (slot.state >= 5) {
      StopEvents(slot);
      slot.source->Disable();
    }
    if (slot.state >= 4) slot.source->Close();
  }
}

TW_UINT16 Manager::Entry(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 dg, TW_UINT16 dat,
                         TW_UINT16 msg, TW_MEMREF data) {
  // One mutex serialises every triplet, including the events and transfers of different sources.
  std::lock_guard lock(mutex_);
  // While the manager is closed, the config and log path are reread on every call, so logging
  // covers the calls made before MSG_OPENDSM as well.
  if (!open_) Configure();
  Slot* target = nullptr;
  std::string detail;
  Answer answer;
  try {
    // No exception crosses the C export: memory failures become TWCC_LOWMEMORY and anything else
    // TWCC_BUMMER.
    answer = Dispatch(origin, destination, dg, dat, msg, data, target, detail);
  } catch (const std::bad_alloc&) {
    answer = Answer::Failure(TWCC_LOWMEMORY);
  } catch (...) {
    answer = Answer::Failure(TWCC_BUMMER);
  }
  // Reading the status leaves it as it was, so that it can be read again.
  if (!(dg == DG_CONTROL && dat == DAT_STATUS && answer.ReturnCode == TWRC_SUCCESS))
    (target != nullptr ? target->condition : condition_) = answer.ConditionCode;

  // One line per call: the group, type and message names, any detail, and the return code, plus
  // the condition code when it is not success or the call failed or returned CHECKSTATUS.
  if (!logPath_.empty()) {
    std::string line = DataGroupName(dg) + " " + DataTypeName(dat) + " " + MessageName(msg);
    if (!detail.empty()) line += " " + detail;
    line += " -> " + ReturnCodeName(answer.ReturnCode);
    if (answer.ConditionCode != TWCC_SUCCESS || answer.ReturnCode == TWRC_FAILURE ||
        answer.ReturnCode == TWRC_CHECKSTATUS)
      line += " " + ConditionCodeName(answer.ConditionCode);
    AppendLogLine(logPath_, line);
  }
  return answer.ReturnCode;
}

void Manager::Configure() {
  const std::string path = Environment(kConfigVariable);
  config_ = path.empty() ? nullptr : std::make_unique<TIniFile>(path);
  logPath_ = Environment(kLogVariable);
  // The environment variable takes precedence over the Log key in the config's DSM section.
  if (logPath_.empty() && config_) logPath_ = config_->ReadString("DSM", "Log", "");
}

Answer Manager::Dispatch(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 dg, TW_UINT16 dat,
                         TW_UINT16 msg, TW_MEMREF data, Slot*& target, std::string& detail) {
  if (origin == nullptr) return Answer::Failure(TWCC_BADPROTOCOL);
  // DAT_PARENT needs no open manager, since Parent itself checks the order of MSG_OPENDSM and
  // MSG_CLOSEDSM.
  if (dg == DG_CONTROL && dat == DAT_PARENT) return Parent(msg, data);
  if (dg == DG_CONTROL && dat == DAT_IDENTITY) {
    if (msg != MSG_GETFIRST && msg != MSG_GETNEXT && msg != MSG_GETDEFAULT &&
        msg != MSG_USERSELECT && msg != MSG_OPENDS && msg != MSG_CLOSEDS)
      return Answer::Failure(TWCC_BADPROTOCOL);
    if (!open_) return Answer::Failure(TWCC_SEQERROR);
    if (data == nullptr) return Answer::Failure(TWCC_BADVALUE);
    return Identity(msg, static_cast<TW_IDENTITY*>(data), detail);
  }
  if (dg == DG_CONTROL && dat == DAT_STATUS) {
    if (msg != MSG_GET) return Answer::Failure(TWCC_BADPROTOCOL);
    return Status(destination, data, detail);
  }
  // The target is resolved before the triplet checks, so a refused triplet addressed to an open
  // source sets that source's condition code rather than the manager's.
  Slot* slot = open_ ? OpenSlot(destination) : nullptr;
  target = slot;
  // Capability calls are logged with their capability whatever happens next.
  if (dg == DG_CONTROL && dat == DAT_CAPABILITY && data != nullptr)
    detail = CapabilityName(static_cast<const TW_CAPABILITY*>(data)->Cap);
  if (!IsSourceTriplet(dg, dat, msg)) return Answer::Failure(TWCC_BADPROTOCOL);
  if (!open_) return Answer::Failure(TWCC_SEQERROR);
  if (slot == nullptr) return Answer::Failure(TWCC_BADDEST);
  return SourceCall(*slot, dat, msg, data, detail);
}

Answer Manager::Parent(TW_UINT16 msg, TW_MEMREF data) {
  if (msg != MSG_OPENDSM && msg != MSG_CLOSEDSM) return Answer::Failure(TWCC_BADPROTOCOL);
  // MSG_OPENDSM only while closed, MSG_CLOSEDSM only while open.
  if (msg == MSG_OPENDSM ? open_ : !open_) return Answer::Failure(TWCC_SEQERROR);
  if (data == nullptr) return Answer::Failure(TWCC_BADVALUE);
  if (msg == MSG_CLOSEDSM) {
    // Closing is refused while any source is in state 4 or higher.
    for (const Slot& slot : slots_)
      if (slot.state >= 4) return Answer::Failure(TWCC_SEQERROR);
    slots_.clear();
    open_ = false;
    parent_ = nullptr;
    return Answer::Success();
  }
  // data points at the application's window handle, which must name an existing window.
  HWND window = *static_cast<HWND*>(data);
  if (!IsWindow(window)) return Answer::Failure(TWCC_BADVALUE);
  Configure();
  // Each open collects a fresh list; the previous slots and their sources are discarded.
  SourceList sources = CollectSources(config_.get());
  slots_.clear();
  for (std::unique_ptr<Source>& source : sources) {
    Slot slot;
    slot.identity = IdentityOf(*source);
    slot.source = std::move(source);
    slots_.push_back(std::move(slot));
  }
  // The user's last selection, kept across MSG_CLOSEDSM, wins over the config's Default key, which
  // wins over the first listed source; with none of these there is no default.
  if (chosenName_)
    defaultName_ = chosenName_;
  else if (config_ && config_->ValueExists("DSM", "Default"))
    defaultName_ = config_->ReadString("DSM", "Default", "");
  else if (!slots_.empty())
    defaultName_ = Str32(slots_.front().identity.ProductName);
  else
    defaultName_.reset();
  listCursor_ = 0;
  parent_ = window;
  open_ = true;
  return Answer::Success();
}

Answer Manager::Identity(TW_UINT16 msg, TW_IDENTITY* identity, std::string& detail) {
  switch (msg) {
    // MSG_GETFIRST rewinds the cursor and then proceeds as MSG_GETNEXT.
    case MSG_GETFIRST:
      listCursor_ = 0;
      [[fallthrough]];
    case MSG_GETNEXT:
      // Past the last slot the cursor stays put, so every further MSG_GETNEXT also answers
      // TWRC_ENDOFLIST.
      if (listCursor_ >= slots_.size()) return {TWRC_ENDOFLIST, TWCC_SUCCESS};
      *identity = slots_[listCursor_++].identity;
      detail = Quoted(*identity);
      return Answer::Success();
    case MSG_GETDEFAULT: {
      // -1 when no default is named or the named source is not in the list.
      const int index = DefaultIndex();
      if (index < 0) return Answer::Failure(TWCC_NODS);
      *identity = slots_[static_cast<size_t>(index)].identity;
      detail = Quoted(*identity);
      return Answer::Success();
    }
    case MSG_USERSELECT:
      return SelectSource(*identity, detail);
    case MSG_OPENDS:
      return OpenSource(*identity, detail);
    default:
      return CloseSource(*identity, detail);
  }
}

Answer Manager::SelectSource(TW_IDENTITY& identity, std::string& detail) {
  if (slots_.empty()) return Answer::Failure(TWCC_NODS);
  const int current = DefaultIndex();
  // A SelectAnswer key answers without a dialog: "Cancel", "OK" or a product name, each compared
  // without regard to ASCII case.
  std::string answer = config_ ? config_->ReadString("DSM", "SelectAnswer", "") : "";
  int choice = -1;
  if (answer.empty()) {
    TDialogRequest request;
    request.Kind = TDialogKind::Form;
    request.Form = "SelectSource";
    request.Caption = "Select Source";
    request.Text = "Sources:";
    request.Buttons = {TModalResult::Ok, TModalResult::Cancel};
    // One entry per source in list order, the current default marked "default".
    for (size_t i = 0; i < slots_.size(); ++i)
      request.Fields.emplace_back(Str32(slots_[i].identity.ProductName),
                                  static_cast<int>(i) == current ? "default" : "");
    const TDialogAnswer reply = ShowDialog(request);
    if (reply.Result == TModalResult::None) {
      // Nobody to ask: the current default stands, when there is one.
      if (current < 0) return Answer::Failure(TWCC_NODS);
      choice = current;
    } else if (reply.Result != TModalResult::Ok) {
      answer = "Cancel";
    } else {
      // Confirming without typing a name counts as "OK".
      answer = reply.Input.empty() ? "OK" : reply.Input;
    }
  }
  if (choice < 0) {
    if (SameText(answer, "Cancel")) {
      detail = "Cancel";
      return Answer::Cancel();
    }
    // OK without a name takes the highlighted entry: the default, else the first.
    choice = SameText(answer, "OK") ? std::max(current, 0) : FindByName(answer);
    // A typed name that matches no source gives TWCC_NODS.
    if (choice < 0) return Answer::Failure(TWCC_NODS);
  }
  const Slot& chosen = slots_[static_cast<size_t>(choice)];
  identity = chosen.identity;
  // The choice becomes the default at once and, through chosenName_, after the next MSG_OPENDSM
  // too.
  chosenName_ = defaultName_ = Str32(chosen.identity.ProductName);
  detail = Quoted(identity);
  return Answer::Success();
}

Answer Manager::OpenSource(TW_IDENTITY& identity, std::string& detail) {
  const std::string name = Str32(identity.ProductName);
  detail = "\"" + name + "\"";
  // An empty product name opens the default source.
  const int index = name.empty() ? DefaultIndex() : FindByName(name);
  if (index < 0) return Answer::Failure(TWCC_NODS);
  Slot& slot = slots_[static_cast<size_t>(index)];
  // A source already open cannot be opened a second time.
  if (slot.state >= 4) return Answer::Failure(TWCC_MAXCONNECTIONS);
  const Answer answer = slot.source->Open();
  // A source that refuses to open keeps its slot unchanged and its answer goes back as is.
  if (!Succeeded(answer)) return answer;
  // Each open takes a new Id from nextId_, so an identity from an earlier session no longer
  // matches after a reopen.
  slot.identity.Id = nextId_++;
  slot.state = 4;
  slot.condition = TWCC_SUCCESS;
  identity = slot.identity;
  return answer;
}

Answer Manager::CloseSource(TW_IDENTITY& identity, std::string& detail) {
  Slot* slot = OpenSlot(&identity);
  detail = Quoted(identity);
  if (slot == nullptr) return Answer::Failure(TWCC_NODS);
  // Only state 4: an enabled source must be disabled before it can close.
  if (slot->state != 4) return Answer::Failure(TWCC_SEQERROR);
  slot->source->Close();
  slot->state = 3;
  // Id 0 stops OpenSlot from finding the closed slot through a stale identity.
  slot->identity.Id = 0;
  return Answer::Success();
}

Answer Manager::Status(TW_IDENTITY* destination, TW_MEMREF data, std::string& detail) {
  if (data == nullptr) return Answer::Failure(TWCC_BADVALUE);
  const Slot* slot = open_ ? OpenSlot(destination) : nullptr;
  auto* status = static_cast<TW_STATUS*>(data);
  // A destination that is not an open source reads the manager's own condition code.
  status->ConditionCode = slot != nullptr ? slot->condition : condition_;
  status->Reserved = 0;
  detail = ConditionCodeName(status->ConditionCode);
  return Answer::Success();
}

Answer Manager::SourceCall(Slot& slot, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                           std::string& detail) {
  // Every source triplet needs a data pointer.
  if (data == nullptr) return Answer::Failure(TWCC_BADVALUE);
  switch (dat) {
    case DAT_CAPABILITY:
      return Capability(slot, msg, static_cast<TW_CAPABILITY*>(data), detail);
    case DAT_EVENT:
      return ProcessEvent(slot, static_cast<TW_EVENT*>(data), detail);
    case DAT_USERINTERFACE:
      return UserInterface(slot, msg, static_cast<TW_USERINTERFACE*>(data), detail);
    case DAT_PENDINGXFERS:
      return PendingTransfers(slot, msg, static_cast<TW_PENDINGXFERS*>(data), detail);
    default:
      break;
  }
  // The image triplets, each MSG_GET (IsSourceTriplet made sure).
  if (dat == DAT_IMAGEINFO) {
    // Image info is only available while a transfer is ready or has just been made.
    if (slot.state != 6 && slot.state != 7) return Answer::Failure(TWCC_SEQERROR);
    TW_IMAGEINFO info{};
    const Answer answer = slot.source->ImageInfo(info);
    if (Succeeded(answer)) {
      *static_cast<TW_IMAGEINFO*>(data) = info;
      detail = std::to_string(info.ImageWidth) + "x" + std::to_string(info.ImageLength) + " " +
               std::to_string(info.BitsPerPixel) + "bit " + std::to_string(info.XResolution.Whole) +
               "x" + std::to_string(info.YResolution.Whole) + "dpi";
    }
    return answer;
  }
  // A native transfer needs state 6, so after a transfer the application must end it before taking
  // the next page.
  if (slot.state != 6) return Answer::Failure(TWCC_SEQERROR);
  HGLOBAL dib = nullptr;
  const Answer answer = slot.source->TransferNative(dib);
  // Only a completed transfer hands a handle to the application and moves to state 7.
  if (answer.ReturnCode == TWRC_XFERDONE) {
    *static_cast<HGLOBAL*>(data) = dib;
    detail = dib != nullptr ? std::to_string(GlobalSize(dib)) + " bytes" : "no handle";
    slot.state = 7;
    return answer;
  }
  if (dib != nullptr) GlobalFree(dib);  // a handle only ever leaves with XFERDONE
  // A cancelled transfer also moves to state 7; any other result leaves the source in state 6.
  if (answer.ReturnCode == TWRC_CANCEL) slot.state = 7;
  return answer;
}

Answer Manager::Capability(Slot& slot, TW_UINT16 msg, TW_CAPABILITY* capability,
                           std::string& detail) {
  TW_ONEVALUE value{};
  Answer answer;
  switch (msg) {
    case MSG_GET:
    case MSG_GETCURRENT:
      // Reading works in any open state.
      answer = slot.source->GetCapability(capability->Cap, value);
      break;
    case MSG_RESET:
      // Resetting and setting are only allowed in state 4, before the source is enabled.
      if (slot.state != 4) return Answer::Failure(TWCC_SEQERROR);
      answer = slot.source->ResetCapability(capability->Cap, value);
      break;
    case MSG_SET: {
      if (slot.state != 4) return Answer::Failure(TWCC_SEQERROR);
      // Only one-value containers are read, and the block must be large enough to hold one.
      if (capability->ConType != TWON_ONEVALUE) return Answer::Failure(TWCC_BADVALUE);
      if (GlobalSize(capability->hContainer) < sizeof value) return Answer::Failure(TWCC_BADVALUE);
      const void* memory = GlobalLock(capability->hContainer);
      if (memory == nullptr) return Answer::Failure(TWCC_BADVALUE);
      std::memcpy(&value, memory, sizeof value);
      GlobalUnlock(capability->hContainer);
      detail += " " + ItemText(value);
      // The source's answer is returned without a new container; the application keeps its own.
      return slot.source->SetCapability(capability->Cap, value);
    }
    default:
      return Answer::Failure(TWCC_BADPROTOCOL);
  }
  if (!Succeeded(answer)) return answer;
  // The container is the application's to free.
  HGLOBAL container = OneValueContainer(value);
  // Reached only after the source answered successfully, when the reply container cannot be
  // allocated.
  if (container == nullptr) return Answer::Failure(TWCC_LOWMEMORY);
  capability->ConType = TWON_ONEVALUE;
  capability->hContainer = container;
  detail += " " + ItemText(value);
  return answer;
}

Answer Manager::UserInterface(Slot& slot, TW_UINT16 msg, TW_USERINTERFACE* ui,
                              std::string& detail) {
  if (msg == MSG_DISABLEDS) {
    // Also from states 6 and 7: an application whose page handler failed
    // disables the source in the middle of a batch, and must then be able to
    // close it.
    if (slot.state < 5) return Answer::Failure(TWCC_SEQERROR);
    // Stopping events first means the source's poster sends nothing after the disable.
    StopEvents(slot);
    slot.source->Disable();
    slot.state = 4;
    return Answer::Success();
  }
  if (msg != MSG_ENABLEDS) return Answer::Failure(TWCC_BADPROTOCOL);
  if (slot.state != 4) return Answer::Failure(TWCC_SEQERROR);
  detail = "ShowUI=" + std::to_string(ui->ShowUI);
  // A null hParent falls back to the window given with MSG_OPENDSM.
  HWND window = ui->hParent != nullptr ? reinterpret_cast<HWND>(ui->hParent) : parent_;
  if (!IsWindow(window)) return Answer::Failure(TWCC_BADVALUE);
  // Each enable gets a new serial, so window messages still queued from an earlier enable fail the
  // lParam check in ProcessEvent.
  const intptr_t serial = nextSerial_++;
  // Shared by the slot and the poster's copies; StopEvents clears it, silencing any copy the
  // source still holds.
  auto eventsOn = std::make_shared<std::atomic<bool>>(true);
  // Posts the TWAIN message in wParam and the serial in lParam to the chosen window.
  EventPoster post = [window, serial, eventsOn](TW_UINT16 twMessage) {
    if (*eventsOn) PostMessage(window, kSourceEventMessage, twMessage, serial);
  };
  slot.serial = serial;
  slot.eventsOn = eventsOn;
  const Answer answer = slot.source->Enable(ui->ShowUI != 0, std::move(post));
  // A failed enable stops the new poster and leaves the source in state 4.
  if (!Succeeded(answer)) {
    StopEvents(slot);
    return answer;
  }
  slot.state = 5;
  return answer;
}

Answer Manager::PendingTransfers(Slot& slot, TW_UINT16 msg, TW_PENDINGXFERS* pending,
                                 std::string& detail) {
  switch (msg) {
    case MSG_GET:
      // Below state 6 there is nothing pending and the count is 0.
      pending->Count = slot.state >= 6 ? slot.source->PendingCount() : 0;
      break;
    case MSG_ENDXFER:
      if (slot.state != 6 && slot.state != 7) return Answer::Failure(TWCC_SEQERROR);
      pending->Count = slot.source->EndTransfer();
      // The source's remaining count decides the state: 0 returns to 5, and for example 2 stays in
      // 6 for the next transfer.
      slot.state = pending->Count == 0 ? 5 : 6;
      break;
    case MSG_RESET:
      // A reset drops every pending transfer and is only allowed while a transfer is ready.
      if (slot.state != 6) return Answer::Failure(TWCC_SEQERROR);
      slot.source->ResetTransfers();
      pending->Count = 0;
      slot.state = 5;
      break;
    default:
      return Answer::Failure(TWCC_BADPROTOCOL);
  }
  pending->Reserved = 0;
  detail = "Count=" + std::to_string(pending->Count);
  return Answer::Success();
}

Answer Manager::ProcessEvent(Slot& slot, TW_EVENT* event, std::string& detail) {
  // Events not meant for the source go back with MSG_NULL.
  event->TWMessage = MSG_NULL;
  const auto* message = static_cast<const MSG*>(event->pEvent);
  if (message == nullptr) return Answer::Failure(TWCC_BADVALUE);
  // Only this module's message type carrying the slot's current serial, and only while enabled,
  // counts as a source event.
  if (slot.state < 5 || message->message != kSourceEventMessage || message->lParam != slot.serial)
    return {TWRC_NOTDSEVENT, TWCC_SUCCESS};
  const auto twMessage = static_cast<TW_UINT16>(message->wParam);
  if (twMessage == MSG_XFERREADY) {
    // Only the first notice of a batch moves the source to state 6.
    if (slot.state == 5) {
      slot.state = 6;
      event->TWMessage = MSG_XFERREADY;
    }
  } else {
    // Other source messages are passed to the application unchanged.
    event->TWMessage = twMessage;
  }
  detail = MessageName(event->TWMessage);
  return {TWRC_DSEVENT, TWCC_SUCCESS};
}

Manager::Slot* Manager::OpenSlot(const TW_IDENTITY* destination) {
  // A null destination or Id 0 never names an open source, and slots below state 4 are never
  // matched.
  if (destination == nullptr || destination->Id == 0) return nullptr;
  for (Slot& slot : slots_)
    if (slot.state >= 4 && slot.identity.Id == destination->Id) return &slot;
  return nullptr;
}

int Manager::FindByName(const std::string& name) const {
  // An exact match is preferred: with both "Scan" and "scan" listed, "scan" finds the second,
  // while "SCAN" finds the first.
  for (size_t i = 0; i < slots_.size(); ++i)
    if (Str32(slots_[i].identity.ProductName) == name) return static_cast<int>(i);
  for (size_t i = 0; i < slots_.size(); ++i)
    if (SameText(Str32(slots_[i].identity.ProductName), name)) return static_cast<int>(i);
  return -1;
}

int Manager::DefaultIndex() const {
  // An empty default name counts as no default.
  if (!defaultName_ || defaultName_->empty()) return -1;
  return FindByName(*defaultName_);
}

void Manager::StopEvents(Slot& slot) {
  // Clears the shared flag so that any poster copy stops posting, and then drops the slot's share
  // of it.
  if (slot.eventsOn) *slot.eventsOn = false;
  slot.eventsOn.reset();
  slot.serial = 0;
}

}  // namespace dsm

namespace {

// The manager lives until the module is unloaded, or at the end of the
// process until every exit handler has run: an application may close the
// manager from its own exit handlers (its scanner object freed at exit), and
// those run after the destructors of statics made later than they were
// registered, as a static manager would be.
dsm::Manager* gManager = nullptr;

dsm::Manager& TheManager() {
  // The function-local static is created once, on the first call, and its pointer is also stored
  // in gManager so that FreeManager can delete it.
  static dsm::Manager* const manager = gManager = new dsm::Manager;
  return *manager;
}

__attribute__((destructor)) void FreeManager() {
  // The loader holds its lock while it runs this (at the end of the process
  // or when the module is unloaded), and SANE's own end unloads its backends
  // on a thread of its own (SaneCall), which would wait on that lock: a
  // SANE session still open here is left as it is.
  SaneSession::Abandon();
  // Runs ~Manager after SaneSession::Abandon, so the Disable and Close calls it makes on open
  // sources come after it.
  delete gManager;
  gManager = nullptr;
}

}  // namespace

// The module's one export.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(TW_IDENTITY* origin,
                                                                      TW_IDENTITY* destination,
                                                                      TW_UINT32 dg, TW_UINT16 dat,
                                                                      TW_UINT16 msg,
                                                                      TW_MEMREF data) {
  // Every triplet goes through TheManager, so the first call into the module creates the manager.
  return TheManager().Entry(origin, destination, dg, dat, msg, data);
}
