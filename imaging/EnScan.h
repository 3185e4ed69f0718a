#pragma once
// The scanner front end: the one object per process through which the programs
// reach the TWAIN source manager.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "imaging/EnDiGrph.h"
#include "imaging/EnTwain.h"
#include "platform/Exception.h"
#include "platform/Module.h"
#include "platform/Window.h"

class TScanner;

// A failure of the source manager (loading, opening, listing, the default
// source) or a second scanner object, raised when no error callback is set.
class EScannerError : public Exception {
  using Exception::Exception;
};

using TScannerErrorEvent = std::function<void(TScanner* sender, const std::string& msg)>;
using TNotifyEvent = std::function<void(TScanner* sender)>;

// One installed source as the source manager listed it.
struct TScannerSource {
  std::string Name;      // product name, up to its first zero byte
  TW_IDENTITY Identity;  // the whole identity, owned by the scanner
};

// TScanner loads and opens the source manager on first need and keeps it open
// until destruction; the source list is filled once, when the manager opens.
// A source is open only inside Acquire, which runs a modal message loop on the
// calling (GUI) thread and hands each page to its callback. Failures of the
// source manager go to OnError when it is set (the reporting operation then
// stops) and are raised as EScannerError otherwise; failures of the source
// itself are always raised as ETwainError. Only one object may exist at a time.
class TScanner {
 public:
  TScannerErrorEvent OnError;
  TNotifyEvent OnAcquireDone;  // after a batch that ended without an exception

  std::vector<TScannerSource> Sources;  // in source-manager order
  int32_t SourceIndex = -1;             // index into Sources; -1 for none
  bool Indicators = true;
  bool FeederEnabled = false;
  bool DuplexEnabled = false;
  bool Transmissive = false;
  // The most pages a batch hands over: with more pending after them, it
  // ends there as a cancelled batch does, and LastBatch.Stopped says so.
  int32_t MostPages = std::numeric_limits<int32_t>::max();
  // How the transfers of the last Acquire went (reset when it starts), for
  // OnAcquireDone to tell a batch broken off by a failed transfer, or
  // stopped at MostPages, from a short one.
  TTransferEnd LastBatch;

  // Fails with EScannerError "Only one scanner object is permitted" while
  // another scanner exists.
  TScanner();
  ~TScanner();
  TScanner(const TScanner&) = delete;
  TScanner& operator=(const TScanner&) = delete;

  void ScannerError(const std::string& msg);

  void SetProductName(const std::string& name);  // the first 32 characters count
  void SetShowUI(bool show);
  void SetXResolution(int16_t dpi);
  void SetYResolution(int16_t dpi);
  // Checked only when the capabilities are sent.
  void SetImageType(TColorFormat imageType);

  void OpenSourceManager();  // nothing when already open
  void CloseSourceManager();
  bool SelectSource();  // false when the dialog was cancelled or failed
  void ReadDefaultSource();
  void SetSourceIndex(int32_t index);  // ignored when out of range
  void NegotiateCapabilities();
  // One batch from the selected source; returns when the batch is over.
  void Acquire(int32_t userArg, const TAcquireImageEvent& onImage);
  void CloseSource(bool noDisable);
  bool EnableFeeder();

 protected:
  // Opens the manager through an entry point that no module provides, so that
  // the conversation can be driven without loading the real manager.
  void AttachSourceManager(DSMENTRYPROC entry);

 private:
  bool SourceManagerLoaded() const { return Module != nullptr || Entry != nullptr; }
  // Creates the window, opens the manager through Entry and lists the sources.
  void StartSourceManager();
  TW_USERINTERFACE UserInterface(TW_BOOL modalUI) const;
  // From disabling the window to disabling the source again, around the loop.
  void RunBatch(int32_t userArg, const TAcquireImageEvent& onImage);
  void CloseOpenSource();  // raises when the source refuses to close

  HMODULE Module = nullptr;
  DSMENTRYPROC Entry = nullptr;
  HWND Window = nullptr;
  TW_IDENTITY AppIdentity{};
  TW_IDENTITY SourceIdentity{};
  bool ShowUI = true;
  int16_t XResolution = 200;
  int16_t YResolution = 200;
  TColorFormat ImageType = cfBlackWhite;
  bool Owner = false;
};

// The process's scanner, created on first use and destroyed when the program
// ends (which closes the source manager).
TScanner* GetScanner();
