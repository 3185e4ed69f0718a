#pragma once
// The virtual scanners: sources that need no hardware. Without a settings
// file the manager offers one, "Mervane Virtual Scanner", with the power-on
// values below; a settings file (see README.md) lists any number of them,
// each with its own paper, pages and injected faults.
//
// A batch is the flatbed's pages with the feeder off, the feeder's pages with
// it on (twice as many with duplex, front and back of each sheet), or the
// BMP files of a page folder in name order; CAP_XFERCOUNT caps it. Generated
// pages are drawn at the negotiated resolution (or at the reported one when
// the settings fix it) in the negotiated pixel type and bit depth, or in a
// bit count and compression that the settings impose. Page numbers in the
// fault settings count from 1 within a batch.
#include <optional>
#include <string>
#include <vector>

#include "dsm/Dib.h"
#include "dsm/ScanSettings.h"
#include "dsm/Source.h"

namespace dsm {

struct VirtualSourceConfig {
  // Counts and sizes from outside are capped to these.
  static constexpr int kMaxPages = 10000;
  static constexpr int kMaxPaperMm = 2000;

  std::string ProductName = "Mervane Virtual Scanner";
  int FlatbedPages = 1;
  int FeederPages = 3;
  std::string PageFolder;  // BMP files to deliver instead of drawn pages
  int WidthMm = 216;
  int HeightMm = 297;
  std::optional<int> ReportXDpi;  // resolution told in DAT_IMAGEINFO
  std::optional<int> ReportYDpi;
  uint16_t BitCount = 0;  // 0: as negotiated
  uint32_t Compression = BI_RGB;

  int CancelAtPage = 0;
  int FailAtPage = 0;
  int XferDoneNoHandleAtPage = 0;
  int FailImageInfoAtPage = 0;
  bool FailImageInfo = false;  // at every page
  bool PendingUnknown = false;
  bool CheckStatusCaps = false;
  TW_UINT16 CheckStatusCondition = TWCC_SUCCESS;
  bool RefuseDuplex = false;
  bool FailOpen = false;
  bool FailEnable = false;
  int CloseRequestAfter = -1;  // pages after which the source asks to be closed
};

// Reads section `section` of the settings file, bounding every value.
VirtualSourceConfig ReadVirtualSourceConfig(const TIniFile& ini, const std::string& section,
                                            const std::string& defaultName);

class VirtualSource : public Source {
 public:
  explicit VirtualSource(VirtualSourceConfig config) : config_(std::move(config)) {}
  ~VirtualSource() override;
  VirtualSource(const VirtualSource&) = delete;
  VirtualSource& operator=(const VirtualSource&) = delete;

  SourceIdentity Identity() const override;
  Answer Open() override;
  void Close() override;
  Answer GetCapability(TW_UINT16 capability, TW_ONEVALUE& value) override;
  Answer SetCapability(TW_UINT16 capability, const TW_ONEVALUE& value) override;
  Answer ResetCapability(TW_UINT16 capability, TW_ONEVALUE& value) override;
  Answer Enable(bool showUI, EventPoster post) override;
  void Disable() override;
  TW_UINT16 PendingCount() const override;
  Answer ImageInfo(TW_IMAGEINFO& info) override;
  Answer TransferNative(HGLOBAL& dib) override;
  TW_UINT16 EndTransfer() override;
  void ResetTransfers() override;

  // The layout of a generated page under the current settings.
  DibFormat PageFormat() const;

 private:
  int CurrentPage() const { return ended_ + 1; }
  int ScanXDpi() const;
  int ScanYDpi() const;
  // Loads the current page's BMP file once, until it is handed over; false
  // when it is unusable.
  bool LoadFilePage();
  // Frees the loaded file page, if it is still here.
  void DropFilePage();

  VirtualSourceConfig config_;
  ScanSettings settings_;
  EventPoster post_;
  std::vector<std::string> files_;  // the page folder's BMP files of this batch
  int pages_ = 0;                   // pages in this batch
  int ended_ = 0;                   // pages of it ended so far
  int loadedPage_ = 0;              // page whose file is in filePage_, 0 for none
  bool fileUsable_ = false;
  // The loaded page's packed DIB, owned here until a transfer hands it over
  // (the bitmap is not copied again, and no page stays cached).
  HGLOBAL filePage_ = nullptr;
  DibDescription fileDescription_;
  RgbImage canvas_;  // generated pages of other formats are drawn here first
};

}  // namespace dsm
