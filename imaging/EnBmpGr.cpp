/*
 * Writes a page image as one BMP file: a 14-byte file header built here, then the held info
 * header, palette entries and pixel bytes copied unchanged, reporting progress at 0, 5, 10 and
 * 100.
 */
#include "imaging/EnBmpGr.h"

#include <algorithm>
#include <array>

namespace {

constexpr uint32_t FileHeaderSize = 14;
constexpr uint32_t InfoHeaderSize = sizeof(BITMAPINFOHEADER);

void PutLittleEndian(uint8_t* at, uint32_t value, int byteCount) {
  for (int i = 0; i < byteCount; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void TBitmapGraphic::SaveToStream(TStream& stream) {
  NotifyProgress(this, 0, 0, OnProgress, 100, NoPercentYet);
  // A file of headers alone would read as no image at all.
  if (IsEmpty()) throw EZaroraroError("Empty BMP image");
  const BITMAPINFOHEADER& header = BitmapInfo.bmiHeader;
  // True-colour images write no palette; other formats write at most MaxPaletteEntries entries of
  // four bytes each.
  const uint32_t paletteEntries =
      FColorFormat == cfTrueColor ? 0
                                  : std::min<uint32_t>(LogPalette.palNumEntries, MaxPaletteEntries);
  const uint32_t paletteSize = 4 * paletteEntries;
  // For example, a 40-byte info header with 256 palette entries puts the pixels at 14 + 40 + 1024
  // = 1078.
  const uint32_t pixelOffset = FileHeaderSize + InfoHeaderSize + paletteSize;

  // Unlisted bytes start at zero, so the reserved fields at offsets 6 to 9 stay zero.
  std::array<uint8_t, FileHeaderSize> fileHeader{'B', 'M'};
  PutLittleEndian(&fileHeader[2], pixelOffset + header.biSizeImage, 4);
  PutLittleEndian(&fileHeader[10], pixelOffset, 4);
  stream.WriteBuffer(fileHeader.data(), FileHeaderSize);
  NotifyProgress(this, 5, 0, OnProgress, 100, NoPercentYet);

  // The header is held in file byte order (little-endian, packed).
  stream.WriteBuffer(&header, InfoHeaderSize);
  NotifyProgress(this, 10, 0, OnProgress, 100, NoPercentYet);

  stream.WriteBuffer(BitmapInfo.bmiColors, paletteSize);
  stream.WriteBuffer(Bits, header.biSizeImage);
  NotifyProgress(this, 100, 0, OnProgress, 100, NoPercentYet);
}
