#pragma once
// The contract between the source manager and the sources it offers.
//
// A `Source` is one scanner as the manager lists it. The manager owns the
// TWAIN state machine (states 3 to 7), the identities, the capability
// containers and the event messages; a source only ever sees calls that are
// valid in its current state, with the one-value items already unpacked. So a
// source never checks the call order and never touches a TW_CAPABILITY:
//
//   Open -> (Get/Set/ResetCapability)* -> Enable(showUI, post) ->
//     [ post(MSG_XFERREADY) ] -> ( ImageInfo? TransferNative? EndTransfer )* ->
//     Disable -> Close
//
// ResetTransfers may replace the remaining EndTransfer calls of a batch. Every
// answer carries the TWAIN return code and the condition code that a following
// DG_CONTROL / DAT_STATUS / MSG_GET reports for this source.
//
// Sources come from providers (`SourceProvider`), called in a fixed order each
// time the manager is opened; see CollectSources in Manager.cpp.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dsm/TwainCodes.h"
#include "imaging/EnTwain.h"

class TIniFile;

namespace dsm {

// What a call gave: TWRC_* and the TWCC_* that the status query reports.
struct Answer {
  TW_UINT16 ReturnCode = TWRC_SUCCESS;
  TW_UINT16 ConditionCode = TWCC_SUCCESS;

  static Answer Success() { return {}; }
  static Answer Failure(TW_UINT16 condition) { return {TWRC_FAILURE, condition}; }
  static Answer CheckStatus(TW_UINT16 condition = TWCC_SUCCESS) {
    return {TWRC_CHECKSTATUS, condition};
  }
  static Answer Cancel() { return {TWRC_CANCEL, TWCC_SUCCESS}; }
  static Answer XferDone() { return {TWRC_XFERDONE, TWCC_SUCCESS}; }
};

// The texts of a source's TW_IDENTITY; the manager cuts each to 33 bytes and
// assigns the Id when the source is opened.
struct SourceIdentity {
  std::string ProductName;
  std::string Manufacturer = "Mervane";
  std::string ProductFamily;
  std::string VersionInfo = "1.0";
};

// Posts a TWAIN message (MSG_XFERREADY, MSG_CLOSEDSREQ) to the application:
// the application's next MSG_PROCESSEVENT of that window message answers
// TWRC_DSEVENT with it. Safe to call from any thread while the source is
// enabled; calls after Disable are dropped.
using EventPoster = std::function<void(TW_UINT16 twMessage)>;

class Source {
 public:
  virtual ~Source() = default;

  virtual SourceIdentity Identity() const = 0;

  // State 3 -> 4. A failure leaves the source closed.
  virtual Answer Open() = 0;
  // State 4 -> 3; also called when the manager is closed or unloaded while
  // the source is open.
  virtual void Close() = 0;

  // One-value capability requests (state 4 and up for Get, state 4 for Set and
  // Reset). Get and Reset fill `value` with the current value.
  virtual Answer GetCapability(TW_UINT16 capability, TW_ONEVALUE& value) = 0;
  virtual Answer SetCapability(TW_UINT16 capability, const TW_ONEVALUE& value) = 0;
  virtual Answer ResetCapability(TW_UINT16 capability, TW_ONEVALUE& value) = 0;

  // State 4 -> 5: start a batch. With `showUI` the source behaves as if its
  // user pressed "Scan" at once. The source posts MSG_XFERREADY (or
  // MSG_CLOSEDSREQ when it has nothing to give) through `post`, from here or
  // later.
  virtual Answer Enable(bool showUI, EventPoster post) = 0;
  // State 5 (or a batch broken off in 6 or 7) -> 4; drops what is pending.
  virtual void Disable() = 0;

  // Pages still to transfer in this batch, the current one included; 0xFFFF
  // when the source cannot tell.
  virtual TW_UINT16 PendingCount() const = 0;
  // The current page's description (state 6).
  virtual Answer ImageInfo(TW_IMAGEINFO& info) = 0;
  // The current page as a packed DIB in a new global memory block, which
  // belongs to the application once the answer is TWRC_XFERDONE. `dib` may be
  // left null (with XFERDONE, CANCEL or FAILURE).
  virtual Answer TransferNative(HGLOBAL& dib) = 0;
  // Ends the current page, transferred or not; returns the new PendingCount.
  virtual TW_UINT16 EndTransfer() = 0;
  // Drops every page still pending.
  virtual void ResetTransfers() = 0;
};

using SourceList = std::vector<std::unique_ptr<Source>>;

// Appends a provider's sources. `config` is the manager's settings file
// (MERVANE_DSM_CONFIG), null when none is configured.
using SourceProvider = void (*)(const TIniFile* config, SourceList& sources);

// The providers, each defined beside its sources, and listed in CollectSources
// (Manager.cpp) in the order their sources appear.
// The built-in virtual source without a configuration, the configured ones
// with it (VirtualSource.cpp).
void AddVirtualSources(const TIniFile* config, SourceList& sources);
// The SANE devices (SaneSource.cpp).
void AddSaneSources(const TIniFile* config, SourceList& sources);

}  // namespace dsm
