#include "dsm/VirtualSource.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include "dsm/PageRenderer.h"
#include "platform/IniFile.h"

namespace dsm {

namespace {

constexpr int kMaxSources = 100;

// Reads an integer with fallback as its default and clamps it into [low, high], so a FeederPages
// of -3 becomes 0.
int Bounded(const TIniFile& ini, const std::string& section, const std::string& key, int fallback,
            int low, int high) {
  return std::clamp(static_cast<int>(ini.ReadInteger(section, key, fallback)), low, high);
}

// Upper-cases ASCII letters only, which is enough for extensions and the compression keywords.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool IsBmpName(const std::string& name) {
  // At least one character must come before the extension, so a file named just ".bmp" is skipped;
  // case is ignored.
  return name.size() > 4 && Upper(name.substr(name.size() - 4)) == ".BMP";
}

// The folder's BMP files in byte order of their names, at most kMaxPages;
// false when the folder cannot be read.
bool ListBmpFiles(const std::string& folder, std::vector<std::string>& files) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return false;
  for (const std::filesystem::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (IsBmpName(name) && entry.is_regular_file(error)) files.push_back(entry.path().string());
    // Collection stops once it holds more than four times kMaxPages names, which bounds the work
    // on a huge folder before sorting.
    if (files.size() > static_cast<size_t>(VirtualSourceConfig::kMaxPages) * 4) break;
  }
  std::sort(files.begin(), files.end());
  if (files.size() > static_cast<size_t>(VirtualSourceConfig::kMaxPages))
    files.resize(VirtualSourceConfig::kMaxPages);
  return true;
}

TW_UINT16 PixelTypeOf(PixelKind kind) {
  switch (kind) {
    case PixelKind::Bw:
      return TWPT_BW;
    case PixelKind::Gray:
      return TWPT_GRAY;
    case PixelKind::Palette:
      return TWPT_PALETTE;
    case PixelKind::Rgb:
      break;
  }
  // Rgb, and any value outside the enumeration, maps to RGB.
  return TWPT_RGB;
}

// Sets only the whole part and leaves Frac zero, so resolutions are reported as integers.
TW_FIX32 Fix32(int whole) {
  TW_FIX32 value{};
  value.Whole = static_cast<TW_INT16>(whole);
  return value;
}

// Fills what DAT_IMAGEINFO says about a bitmap of this shape.
void DescribeBitmap(TW_IMAGEINFO& info, int32_t width, int32_t height, uint16_t bitCount,
                    uint32_t compression, TW_UINT16 pixelType) {
  info.ImageWidth = width;
  info.ImageLength = height;
  info.BitsPerPixel = static_cast<TW_INT16>(bitCount);
  info.PixelType = static_cast<TW_INT16>(pixelType);
  info.Planar = 0;
  // The TWAIN compression is always none; the DIB compression only changes the green sample size
  // below.
  info.Compression = TWCP_NONE;
  if (pixelType != TWPT_RGB) {
    info.SamplesPerPixel = 1;
    info.BitsPerSample[0] = static_cast<TW_INT16>(bitCount);
    return;
  }
  info.SamplesPerPixel = 3;
  // Only a 16-bit BITFIELDS bitmap is treated as 5-6-5. A plain 16-bit one is 5-5-5, and 24- or
  // 32-bit ones report 8 bits per sample.
  const bool sixGreen = bitCount == 16 && compression == BI_BITFIELDS;
  const TW_INT16 bits = bitCount == 16 ? 5 : 8;
  info.BitsPerSample[0] = bits;
  info.BitsPerSample[1] = sixGreen ? 6 : bits;
  info.BitsPerSample[2] = bits;
}

// A configured value wins even outside the scanning range, such as 0.
int ReportedOr(const std::optional<int>& reported, int actual) {
  return reported ? *reported : actual;
}

}  // namespace

VirtualSourceConfig ReadVirtualSourceConfig(const TIniFile& ini, const std::string& section,
                                            const std::string& defaultName) {
  constexpr int kPages = VirtualSourceConfig::kMaxPages;
  VirtualSourceConfig c;
  c.ProductName = ini.ReadString(section, "ProductName", "");
  if (c.ProductName.empty()) c.ProductName = defaultName;
  c.FlatbedPages = Bounded(ini, section, "FlatbedPages", c.FlatbedPages, 0, kPages);
  c.FeederPages = Bounded(ini, section, "FeederPages", c.FeederPages, 0, kPages);
  c.PageFolder = ini.ReadString(section, "PageFolder", "");
  c.WidthMm = Bounded(ini, section, "WidthMm", c.WidthMm, 1, VirtualSourceConfig::kMaxPaperMm);
  c.HeightMm = Bounded(ini, section, "HeightMm", c.HeightMm, 1, VirtualSourceConfig::kMaxPaperMm);
  // The reported resolutions stay unset unless their keys exist, so a configured 0 is told apart
  // from no setting.
  if (ini.ValueExists(section, "ReportXDpi"))
    c.ReportXDpi = Bounded(ini, section, "ReportXDpi", 0, 0, 32767);
  if (ini.ValueExists(section, "ReportYDpi"))
    c.ReportYDpi = Bounded(ini, section, "ReportYDpi", 0, 0, 32767);
  // Only the DIB depths 1, 4, 8, 16, 24 and 32 are taken; any other value, including the 0
  // fallback, keeps the struct's default.
  const int bitCount = ini.ReadInteger(section, "BitCount", 0);
  if (bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 ||
      bitCount == 32)
    c.BitCount = static_cast<uint16_t>(bitCount);
  // Matched case-insensitively; an unknown keyword keeps the default compression.
  const std::string compression = Upper(ini.ReadString(section, "Compression", ""));
  if (compression == "RLE8") c.Compression = BI_RLE8;
  if (compression == "RLE4") c.Compression = BI_RLE4;
  if (compression == "BITFIELDS") c.Compression = BI_BITFIELDS;

  c.CancelAtPage = Bounded(ini, section, "CancelAtPage", 0, 0, kPages);
  c.FailAtPage = Bounded(ini, section, "FailAtPage", 0, 0, kPages);
  c.XferDoneNoHandleAtPage = Bounded(ini, section, "XferDoneNoHandleAtPage", 0, 0, kPages);
  c.FailImageInfoAtPage = Bounded(ini, section, "FailImageInfoAtPage", 0, 0, kPages);
  c.FailImageInfo = ini.ReadBool(section, "FailImageInfo", false);
  c.PendingUnknown = ini.ReadBool(section, "PendingUnknown", false);
  c.CheckStatusCaps = ini.ReadBool(section, "CheckStatusCaps", false);
  c.CheckStatusCondition =
      static_cast<TW_UINT16>(Bounded(ini, section, "CheckStatusCondition", 0, 0, 0xFFFF));
  c.RefuseDuplex = ini.ReadBool(section, "RefuseDuplex", false);
  c.FailOpen = ini.ReadBool(section, "FailOpen", false);
  c.FailEnable = ini.ReadBool(section, "FailEnable", false);
  // -1 is the default and turns close requests off. 0 makes Enable post MSG_CLOSEDSREQ before any
  // page.
  c.CloseRequestAfter = Bounded(ini, section, "CloseRequestAfter", -1, -1, kPages);
  return c;
}

void AddVirtualSources(const TIniFile* config, SourceList& sources) {
  // The built-in source comes first. It is always added without a configuration, and with one only
  // when DSM BuiltIn is true.
  if (config == nullptr || config->ReadBool("DSM", "BuiltIn", false))
    sources.push_back(std::make_unique<VirtualSource>(VirtualSourceConfig{}));
  if (config == nullptr) return;
  // Sections Source0 to Source(count-1) follow, with count clamped to 0..kMaxSources. Each one
  // becomes a source named "Virtual Scanner N" unless it sets ProductName.
  const int count = Bounded(*config, "DSM", "Sources", 0, 0, kMaxSources);
  for (int i = 0; i < count; ++i) {
    const std::string index = std::to_string(i);
    sources.push_back(std::make_unique<VirtualSource>(
        ReadVirtualSourceConfig(*config, "Source" + index, "Virtual Scanner " + index)));
  }
}

SourceIdentity VirtualSource::Identity() const {
  SourceIdentity identity;
  identity.ProductName = config_.ProductName;
  identity.ProductFamily = "Virtual Scanners";
  return identity;
}

Answer VirtualSource::Open() {
  // A FailOpen source stays closed. Otherwise every open starts from power-on settings and
  // discards what an earlier session negotiated.
  if (config_.FailOpen) return Answer::Failure(TWCC_BUMMER);
  settings_ = ScanSettings{};
  return Answer::Success();
}

void VirtualSource::Close() { Disable(); }

Answer VirtualSource::GetCapability(TW_UINT16 capability, TW_ONEVALUE& value) {
  return settings_.Get(capability, value);
}

Answer VirtualSource::SetCapability(TW_UINT16 capability, const TW_ONEVALUE& value) {
  double number = 0;
  // Only a request to turn duplex on is refused; turning it off goes on to the settings.
  if (config_.RefuseDuplex && capability == CAP_DUPLEXENABLED && ItemNumber(value, number) &&
      number != 0)
    return Answer::Failure(TWCC_BADVALUE);
  const Answer answer = settings_.Set(capability, value);
  // Set has already stored the value when the success is turned into TWRC_CHECKSTATUS with the
  // configured condition.
  if (answer.ReturnCode == TWRC_SUCCESS && config_.CheckStatusCaps)
    return Answer::CheckStatus(config_.CheckStatusCondition);
  return answer;
}

Answer VirtualSource::ResetCapability(TW_UINT16 capability, TW_ONEVALUE& value) {
  return settings_.Reset(capability, value);
}

Answer VirtualSource::Enable(bool /*showUI: the scan starts at once either way*/,
                             EventPoster post) {
  if (config_.FailEnable) return Answer::Failure(TWCC_BUMMER);
  // Clears any earlier batch first, because ListBmpFiles appends to files_ and the counters must
  // start at zero.
  Disable();
  if (!config_.PageFolder.empty()) {
    if (!ListBmpFiles(config_.PageFolder, files_)) return Answer::Failure(TWCC_OPERATIONERROR);
    pages_ = static_cast<int>(files_.size());
  } else if (settings_.FeederEnabled) {
    // Duplex counts both sides, so 3 feeder pages give 6 images.
    pages_ = config_.FeederPages * (settings_.DuplexEnabled ? 2 : 1);
  } else {
    pages_ = config_.FlatbedPages;
  }
  // A positive XferCount caps the batch, and -1 leaves it uncapped: 6 images with XferCount 4 give
  // 4. CloseRequestAfter may cap it further.
  if (settings_.XferCount > 0) pages_ = std::min<int>(pages_, settings_.XferCount);
  if (config_.CloseRequestAfter >= 0) pages_ = std::min(pages_, config_.CloseRequestAfter);
  // Kept so that EndTransfer can post a close request later; the first message is posted before
  // Enable returns.
  post_ = std::move(post);
  // An empty feeder (or a close request before any page) is a user closing
  // the source's dialog without scanning.
  post_(pages_ == 0 ? MSG_CLOSEDSREQ : MSG_XFERREADY);
  return Answer::Success();
}

void VirtualSource::Disable() {
  // With post_ cleared, EndTransfer cannot post after the batch is disabled.
  post_ = nullptr;
  files_.clear();
  pages_ = ended_ = 0;
  DropFilePage();
}

TW_UINT16 VirtualSource::PendingCount() const {
  const int left = pages_ - ended_;
  // The unknown marker is used only while pages remain, so a finished batch still reports 0. A
  // known count is capped at 0xFFFE so it never reads as unknown.
  if (config_.PendingUnknown && left > 0) return kPendingUnknown;
  return static_cast<TW_UINT16>(std::min(left, kPendingUnknown - 1));
}

DibFormat VirtualSource::PageFormat() const {
  uint16_t bitCount = config_.BitCount;
  // The compression forces its own depth: 8 for RLE8, 4 for RLE4, and for BITFIELDS 32 when 32 was
  // configured, else 16, so a configured 24 becomes 16.
  if (config_.Compression == BI_RLE8) bitCount = 8;
  if (config_.Compression == BI_RLE4) bitCount = 4;
  if (config_.Compression == BI_BITFIELDS) bitCount = bitCount == 32 ? 32 : 16;
  DibFormat format;
  format.Compression = config_.Compression;
  const TW_UINT16 type = settings_.PixelType;
  // With no configured depth, the negotiated pixel type and depth decide the format.
  if (bitCount == 0) {
    format.BitCount = settings_.BitDepth;
    format.Kind = type == TWPT_BW        ? PixelKind::Bw
                  : type == TWPT_GRAY    ? PixelKind::Gray
                  : type == TWPT_PALETTE ? PixelKind::Palette
                                         : PixelKind::Rgb;
    return format;
  }
  format.BitCount = bitCount;
  // 4- and 8-bit pages are gray when the application chose gray or BW, and palette otherwise.
  if (bitCount == 1)
    format.Kind = PixelKind::Bw;
  else if (bitCount <= 8)
    format.Kind = type == TWPT_GRAY || type == TWPT_BW ? PixelKind::Gray : PixelKind::Palette;
  else
    format.Kind = PixelKind::Rgb;
  return format;
}

int VirtualSource::ScanXDpi() const {
  const int fixed = config_.ReportXDpi.value_or(0);
  // Only a configured value inside 25..1200 changes the scanning resolution. With ReportXDpi 0 the
  // page is scanned at the negotiated value while ImageInfo still reports 0.
  return fixed >= ScanSettings::kMinDpi && fixed <= ScanSettings::kMaxDpi ? fixed : settings_.XDpi;
}

int VirtualSource::ScanYDpi() const {
  const int fixed = config_.ReportYDpi.value_or(0);
  return fixed >= ScanSettings::kMinDpi && fixed <= ScanSettings::kMaxDpi ? fixed : settings_.YDpi;
}

VirtualSource::~VirtualSource() { DropFilePage(); }

void VirtualSource::DropFilePage() {
  // loadedPage_ 0 marks that no page is cached.
  if (filePage_ != nullptr) GlobalFree(filePage_);
  filePage_ = nullptr;
  loadedPage_ = 0;
}

bool VirtualSource::LoadFilePage() {
  const int page = CurrentPage();
  // A page already tried answers from the cache, including a failed load, so a bad file is not
  // read again on each call.
  if (loadedPage_ == page) return fileUsable_;
  DropFilePage();
  loadedPage_ = page;
  fileUsable_ = false;
  // Pages count from 1 into files_.
  if (page < 1 || page > static_cast<int>(files_.size())) return false;
  const std::string& path = files_[static_cast<size_t>(page - 1)];
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  // Files larger than kMaxDibBytes plus 4096 bytes are refused before any reading.
  if (error || size > kMaxDibBytes + 4096) return false;
  std::ifstream in(path, std::ios::binary);
  std::string reason;
  filePage_ = ReadPackedDib(in, size, fileDescription_, reason);
  fileUsable_ = filePage_ != nullptr;
  return fileUsable_;
}

Answer VirtualSource::ImageInfo(TW_IMAGEINFO& info) {
  const int page = CurrentPage();
  // Fault injection comes before any work: FailImageInfo fails every page, and FailImageInfoAtPage
  // fails only the matching one.
  if (config_.FailImageInfo || page == config_.FailImageInfoAtPage)
    return Answer::Failure(TWCC_BUMMER);
  if (!config_.PageFolder.empty()) {
    int xDpi = settings_.XDpi, yDpi = settings_.YDpi;
    // An unusable file is described as empty; its transfer fails.
    if (LoadFilePage()) {
      const DibDescription& d = fileDescription_;
      // The pixel type follows the file: 1 bit is BW, more than 8 bits is RGB, and 4 or 8 bits is
      // gray only with a grey palette.
      const TW_UINT16 type = d.BitCount == 1  ? TWPT_BW
                             : d.BitCount > 8 ? TWPT_RGB
                             : d.GreyPalette  ? TWPT_GRAY
                                              : TWPT_PALETTE;
      DescribeBitmap(info, d.Width, d.Height, d.BitCount, d.Compression, type);
      // The file's resolutions replace the negotiated ones only when they are positive.
      if (d.XDpi > 0) xDpi = d.XDpi;
      if (d.YDpi > 0) yDpi = d.YDpi;
    }
    info.XResolution = Fix32(ReportedOr(config_.ReportXDpi, xDpi));
    info.YResolution = Fix32(ReportedOr(config_.ReportYDpi, yDpi));
    return Answer::Success();
  }
  const DibFormat format = PageFormat();
  // The pixel size comes from the paper size in millimetres at the scanning resolution, not the
  // reported one.
  DescribeBitmap(info, PixelsOfMm(config_.WidthMm, ScanXDpi()),
                 PixelsOfMm(config_.HeightMm, ScanYDpi()), format.BitCount, format.Compression,
                 PixelTypeOf(format.Kind));
  info.XResolution = Fix32(ReportedOr(config_.ReportXDpi, ScanXDpi()));
  info.YResolution = Fix32(ReportedOr(config_.ReportYDpi, ScanYDpi()));
  return Answer::Success();
}

Answer VirtualSource::TransferNative(HGLOBAL& dib) {
  dib = nullptr;
  const int page = CurrentPage();
  // The injected outcomes are checked in this order, so a page listed for several gets the first;
  // none of them hands over a block.
  if (page == config_.CancelAtPage) return Answer::Cancel();
  if (page == config_.FailAtPage) return Answer::Failure(TWCC_BUMMER);
  if (page == config_.XferDoneNoHandleAtPage) return Answer::XferDone();
  if (!config_.PageFolder.empty()) {
    if (!LoadFilePage()) return Answer::Failure(TWCC_OPERATIONERROR);
    // Handed over as loaded; a further transfer of the page loads it again.
    dib = std::exchange(filePage_, nullptr);
    loadedPage_ = 0;
    return Answer::XferDone();
  }
  const int xDpi = ScanXDpi(), yDpi = ScanYDpi();
  const int32_t width = PixelsOfMm(config_.WidthMm, xDpi);
  const int32_t height = PixelsOfMm(config_.HeightMm, yDpi);
  // The 64-bit product cannot overflow. The 24-bit size, three bytes per pixel, is checked for
  // every format.
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3 > kMaxDibBytes)
    return Answer::Failure(TWCC_LOWMEMORY);
  PageContent content;
  content.PageNumber = page;
  content.SourceName = config_.ProductName;
  if (settings_.FeederEnabled && settings_.DuplexEnabled)
    content.Side = "SHEET " + std::to_string((page + 1) / 2) + (page % 2 ? " FRONT" : " BACK");
  content.LightPath = settings_.LightPath == TWLP_TRANSMISSIVE ? "TRANSMISSIVE" : "REFLECTIVE";
  const DibFormat format = PageFormat();
  // 24-bit RGB is drawn straight into the new block's pixels; other formats are drawn on canvas_
  // and then encoded.
  if (format.Kind == PixelKind::Rgb && format.BitCount == 24) {
    RgbRaster pixels;
    dib = NewRgbDib(width, height, xDpi, yDpi, pixels);
    if (dib == nullptr) return Answer::Failure(TWCC_LOWMEMORY);
    RenderPage(pixels, xDpi, yDpi, content);
    GlobalUnlock(dib);
    return Answer::XferDone();
  }
  const RgbRaster drawn = canvas_.Resize(width, height);
  RenderPage(drawn, xDpi, yDpi, content);
  dib = EncodePackedDib(drawn, format, xDpi, yDpi);
  return dib != nullptr ? Answer::XferDone() : Answer::Failure(TWCC_LOWMEMORY);
}

TW_UINT16 VirtualSource::EndTransfer() {
  // ended_ never passes pages_, so PendingCount never goes below zero.
  if (ended_ < pages_) ++ended_;
  DropFilePage();
  // A close request follows only the batch's last page, and only when CloseRequestAfter is
  // configured and the source is still enabled.
  if (ended_ == pages_ && config_.CloseRequestAfter >= 0 && post_) post_(MSG_CLOSEDSREQ);
  return PendingCount();
}

void VirtualSource::ResetTransfers() {
  // Every remaining page counts as ended, and no close request is posted.
  ended_ = pages_;
  DropFilePage();
}

}  // namespace dsm
