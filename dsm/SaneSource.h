#pragma once
// SaneSource: one SANE device offered as a TWAIN source of the manager.
//
// The device is opened with the source and closed with it. Capabilities map
// to the device's options: resolution to "resolution" (or "x-resolution" and
// "y-resolution"), pixel type and bit depth to "mode" (and "depth" where a
// device has grey but no lineart mode), feeder, duplex and light path to
// "source"; a value the device cannot take becomes its nearest value with
// TWRC_CHECKSTATUS, or fails and leaves the device as it was. Indicators,
// auto-feed, feeder order, units and the native transfer mechanism have no
// SANE counterpart and are accepted as TWAIN defines them. Enabling starts
// the first scan, so a busy device, an open cover or an empty feeder fails
// MSG_ENABLEDS. A flatbed gives one page; a feeder gives pages until SANE
// reports it empty, each page started when the one before has ended. A
// device error ends the batch as a failed transfer, with the condition code
// the status query reports.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dsm/SaneSession.h"
#include "dsm/Source.h"

class SaneDevice;

namespace dsm {

// Appends one source per local SANE device, named by vendor and model. The
// manager's settings file may turn SANE off: section "SANE", key "Enabled" 0.
void AddSaneSources(const TIniFile* config, SourceList& sources);

// The product name for a device named `base`: at most 33 characters, made
// unique (without regard to case) against `taken` by " #2", " #3"... in place
// of its last characters.
std::string UniqueProductName(const std::string& base, const std::vector<std::string>& taken);

class SaneSource final : public Source {
 public:
  // `stallLimit`: how long a start, a read or a cancel of the device may
  // bring nothing before it is given up (SaneDevice).
  SaneSource(std::shared_ptr<SaneSession> session, SaneDeviceInfo device, std::string productName,
             std::chrono::milliseconds stallLimit = kDefaultStallLimit);

  // Minutes rather than seconds: a lamp may warm up before the first data.
  static constexpr std::chrono::milliseconds kDefaultStallLimit{180000};
  ~SaneSource() override;

  SourceIdentity Identity() const override;
  Answer Open() override;
  void Close() override;
  Answer GetCapability(TW_UINT16 capability, TW_ONEVALUE& value) override;
  Answer SetCapability(TW_UINT16 capability, const TW_ONEVALUE& value) override;
  Answer ResetCapability(TW_UINT16 capability, TW_ONEVALUE& value) override;
  Answer Enable(bool showUI, EventPoster post) override;
  void Disable() override;
  TW_UINT16 PendingCount() const override { return Pending_; }
  Answer ImageInfo(TW_IMAGEINFO& info) override;
  Answer TransferNative(HGLOBAL& dib) override;
  TW_UINT16 EndTransfer() override;
  void ResetTransfers() override;

  // The ways through the device that the "source" option chooses.
  enum class PaperPath { Flatbed, Feeder, Duplex, Transparency };

 private:
  // What the application asked for; unset values leave the device's own.
  struct Settings {
    std::optional<double> XResolution;
    std::optional<double> YResolution;
    std::optional<TW_UINT16> PixelType;
    std::optional<bool> Feeder;
    std::optional<bool> Duplex;
    std::optional<bool> Transmissive;
  };
  // The device's own option values when it was opened, for MSG_RESET.
  struct Defaults {
    std::optional<std::string> Source;
    std::optional<std::string> Mode;
    std::optional<double> Depth;
    std::optional<double> XResolution;
    std::optional<double> YResolution;
  };

  void Apply();
  void ApplyPaperPath();
  bool ApplyPixelType(TW_UINT16 pixelType);
  void RestoreDefaults(TW_UINT16 capability);
  std::optional<std::string> ChoiceFor(PaperPath path) const;
  PaperPath CurrentPath() const;
  std::optional<TW_UINT16> CurrentPixelType() const;
  int ResolutionOption(bool vertical) const;
  double CurrentResolution(bool vertical) const;
  Answer SetResolution(bool vertical, double requested);
  Answer SetPixelType(double number);
  Answer SetPaperPath(TW_UINT16 capability, bool on);
  void EndBatch();

  std::shared_ptr<SaneSession> Session_;  // outlives Device_
  SaneDeviceInfo Info_;
  std::string ProductName_;
  std::chrono::milliseconds StallLimit_;
  std::unique_ptr<SaneDevice> Device_;
  Settings Wanted_;
  Defaults Defaults_;
  bool Indicators_ = true;
  std::optional<bool> AutoFeed_;
  int XferCount_ = -1;

  // The batch: pages delivered, what is pending, whether the current page was
  // read, and the condition that broke the batch off.
  bool FromFeeder_ = false;
  double ScanXDpi_ = 0;
  double ScanYDpi_ = 0;
  int Delivered_ = 0;
  TW_UINT16 Pending_ = 0;
  bool PageRead_ = false;
  TW_UINT16 PageError_ = TWCC_SUCCESS;
};

}  // namespace dsm
