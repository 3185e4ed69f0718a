#include "imaging/EnJpgGr.h"

#include <cstring>
#include <vector>

namespace {

const bool RegisteredAtStartUp = [] {
  TDibGraphic::RegisterFileFormat("JPG", "JPEG", CreateGraphic<TJpegGraphic>);
  TDibGraphic::RegisterFileFormat("JPEG", "JPEG", CreateGraphic<TJpegGraphic>);
  return true;
}();

}  // namespace

void TJpegGraphic::SaveToStream(TStream& stream) {
  uint8_t lastPercent = NotifyProgress(this, 0, 0, OnProgress, 100, NoPercentYet);
  if (FColorFormat != cf256Grays && FColorFormat != cfTrueColor) {
    throw EJpegError("JPEG image must be gray scale or true color");
  }
  const bool grey = FColorFormat == cf256Grays;
  const int32_t width = GetWidth();
  const int32_t height = GetHeight();
  const size_t rowBytes = static_cast<size_t>(width) * (grey ? 1 : 3);
  std::vector<uint8_t> row(rowBytes);
  {
    TJpegCompressor compressor(stream);
    TJpegSettings settings;
    settings.Width = static_cast<uint32_t>(width);
    settings.Height = static_cast<uint32_t>(height);
    settings.Grey = grey;
    settings.XDensity = static_cast<uint16_t>(GetXDpi());
    settings.YDensity = static_cast<uint16_t>(GetYDpi());
    settings.Quality = Quality;
    settings.Progressive = Progressive;
    settings.OptimizeCoding = OptimizeCoding;
    compressor.Start(settings);
    for (int32_t y = 0; y < height; ++y) {
      lastPercent = NotifyProgress(this, y, 0, OnProgress, height - 1, lastPercent);
      std::memcpy(row.data(), ScanLine(y), rowBytes);
      if (!grey) SwapRedBlue(row.data(), static_cast<int64_t>(rowBytes));
      compressor.WriteRow(row.data());
    }
    compressor.Finish();
  }
  NotifyProgress(this, 100, 0, OnProgress, 100, NoPercentYet);
}
