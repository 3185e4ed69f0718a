#include "imaging/EnJpgGr.h"

namespace {

const bool RegisteredAtStartUp = [] {
  TDibGraphic::RegisterFileFormat("JPG", "JPEG", CreateGraphic<TJpegGraphic>);
  TDibGraphic::RegisterFileFormat("JPEG", "JPEG", CreateGraphic<TJpegGraphic>);
  return true;
}();

}  // namespace

void TJpegGraphic::SaveToStream(TStream& stream) {
  uint8_t lastPercent = NotifyProgress(this, 0, 0, OnProgress, 100, NoPercentYet);
  // An image without pixels goes to libjpeg as it is, whatever format it was
  // left with, so that the error names the empty image and not its format.
  if (!IsEmpty() && FColorFormat != cf256Grays && FColorFormat != cfTrueColor) {
    throw EJpegError("JPEG image must be gray scale or true color");
  }
  const int32_t height = GetHeight();
  {
    TJpegCompressor compressor(stream);
    TJpegSettings settings;
    settings.Width = static_cast<uint32_t>(GetWidth());
    settings.Height = static_cast<uint32_t>(height);
    settings.Grey = FColorFormat != cfTrueColor;
    settings.XDensity = static_cast<uint16_t>(GetXDpi());
    settings.YDensity = static_cast<uint16_t>(GetYDpi());
    settings.Quality = Quality;
    settings.Progressive = Progressive;
    settings.OptimizeCoding = OptimizeCoding;
    compressor.Start(settings);
    // The held rows go to libjpeg as they are: it reads blue, green, red.
    for (int32_t y = 0; y < height; ++y) {
      lastPercent = NotifyProgress(this, y, 0, OnProgress, height - 1, lastPercent);
      compressor.WriteRow(ScanLine(y));
    }
    compressor.Finish();
  }
  NotifyProgress(this, 100, 0, OnProgress, 100, NoPercentYet);
}
