#pragma once
// The source manager behind DSM_Entry.
//
// It keeps TWAIN's states of the manager (2 loaded, 3 open) and of every
// source (3 closed, 4 open, 5 enabled, 6 transfer ready, 7 transferring) and
// lets through to a source only the calls that its state allows; any other
// call answers TWRC_FAILURE with TWCC_SEQERROR, an unknown triplet
// TWCC_BADPROTOCOL, a missing or unusable data pointer TWCC_BADVALUE, a
// destination that is not an open source TWCC_BADDEST. It never raises and
// never dereferences a null pointer. The sources are collected from the
// providers each time the manager is opened (CollectSources); the settings
// file is the one named by MERVANE_DSM_CONFIG at that time. Each call's
// condition code is kept per destination (the manager's own for calls
// without one) for DAT_STATUS, and each call is written to the triplet log.
//
// A source's events travel as a window message posted to the parent window
// given with MSG_ENABLEDS (or with MSG_OPENDSM): kSourceEventMessage, wParam
// the TWAIN message, lParam the serial of that enabling, so that a message
// left in the queue from an earlier enabling is not taken for a new one.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dsm/Source.h"
#include "platform/Window.h"

class TIniFile;

namespace dsm {

constexpr uint32_t kSourceEventMessage = WM_USER + 0x0D5E;

// Environment variables: the settings file, and a log file that overrides
// its [DSM] Log key.
inline constexpr const char* kConfigVariable = "MERVANE_DSM_CONFIG";
inline constexpr const char* kLogVariable = "MERVANE_DSM_LOG";

// Every provider's sources, in list order.
SourceList CollectSources(const TIniFile* config);

class Manager {
 public:
  Manager() = default;
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  TW_UINT16 Entry(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 dg, TW_UINT16 dat,
                  TW_UINT16 msg, TW_MEMREF data);

 private:
  struct Slot {
    std::unique_ptr<Source> source;
    TW_IDENTITY identity{};  // Id 0 while closed
    int state = 3;
    TW_UINT16 condition = TWCC_SUCCESS;
    intptr_t serial = 0;  // of the current enabling; 0 while not enabled
    std::shared_ptr<std::atomic<bool>> eventsOn;
  };

  Answer Dispatch(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 dg, TW_UINT16 dat,
                  TW_UINT16 msg, TW_MEMREF data, Slot*& target, std::string& detail);
  Answer Parent(TW_UINT16 msg, TW_MEMREF data);
  Answer Identity(TW_UINT16 msg, TW_IDENTITY* identity, std::string& detail);
  Answer Status(TW_IDENTITY* destination, TW_MEMREF data, std::string& detail);
  Answer SourceCall(Slot& slot, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, std::string& detail);
  Answer Capability(Slot& slot, TW_UINT16 msg, TW_CAPABILITY* capability, std::string& detail);
  Answer UserInterface(Slot& slot, TW_UINT16 msg, TW_USERINTERFACE* ui, std::string& detail);
  Answer PendingTransfers(Slot& slot, TW_UINT16 msg, TW_PENDINGXFERS* pending, std::string& detail);
  Answer ProcessEvent(Slot& slot, TW_EVENT* event, std::string& detail);
  Answer SelectSource(TW_IDENTITY& identity, std::string& detail);
  Answer OpenSource(TW_IDENTITY& identity, std::string& detail);
  Answer CloseSource(TW_IDENTITY& identity, std::string& detail);

  void Configure();
  Slot* OpenSlot(const TW_IDENTITY* destination);
  // Index of the source with that product name (exact, else ignoring case).
  int FindByName(const std::string& name) const;
  int DefaultIndex() const;
  void StopEvents(Slot& slot);

  std::recursive_mutex mutex_;
  bool open_ = false;
  HWND parent_ = nullptr;
  std::unique_ptr<TIniFile> config_;
  std::string logPath_;
  std::vector<Slot> slots_;
  size_t listCursor_ = 0;
  std::optional<std::string> defaultName_;  // none: no default source
  std::optional<std::string> chosenName_;   // the last selection, kept across openings
  TW_UINT16 condition_ = TWCC_SUCCESS;
  TW_UINT32 nextId_ = 1;
  intptr_t nextSerial_ = 1;
};

}  // namespace dsm
