// Error diffusion of TImageFormatTransform into a palette image.
#include <array>
#include <functional>
#include <vector>

#include "imaging/EnTransf.h"

namespace {

// Error-diffusion state: the wanted values of the row being written and the
// error carried into the row below, one entry per column and channel.
struct TDiffusionRows {
  explicit TDiffusionRows(int32_t width)
      : Current{std::vector<int32_t>(static_cast<size_t>(width)),
                std::vector<int32_t>(static_cast<size_t>(width)),
                std::vector<int32_t>(static_cast<size_t>(width))},
        Next{std::vector<int32_t>(static_cast<size_t>(width)),
             std::vector<int32_t>(static_cast<size_t>(width)),
             std::vector<int32_t>(static_cast<size_t>(width))} {}
  std::array<std::vector<int32_t>, 3> Current;  // red, green, blue
  std::array<std::vector<int32_t>, 3> Next;
};

int32_t AddClamped(int32_t value, int32_t amount) { return ClampInt(value + amount, 0, 255); }

// One pass of error diffusion into a palette image whose pixel routines are
// Read and Write. Writing a pixel and reading it back is what the image's
// SetPixelColor and GetPixelColor do, with the routines bound at compile time.
template <TPixelReader Read, TPixelWriter Write>
void DiffuseRows(const TDibGraphic& source, TDibGraphic& dest,
                 const std::function<void(int32_t y)>& reportRow) {
  const int32_t width = source.GetWidth();
  const int32_t height = source.GetHeight();
  TDiffusionRows rows(width);
  int32_t* current[3] = {rows.Current[0].data(), rows.Current[1].data(), rows.Current[2].data()};
  int32_t* next[3] = {rows.Next[0].data(), rows.Next[1].data(), rows.Next[2].data()};
  TRgbToPaletteConverter& converter = *dest.GetConverter();
  // A scanned page is true colour: its pixels are read without the indirect call.
  const bool sourceIsTrueColour = source.ColorFormat() == cfTrueColor;
  for (int32_t y = 0; y < height; ++y) {
    reportRow(y);
    const uint8_t* sourceRow = source.ScanLine(y);
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t colour =
          sourceIsTrueColour ? ReadPixel24(sourceRow, x) : source.GetPixelColor(x, y);
      for (int c = 0; c < 3; ++c) {
        current[c][x] = AddClamped(next[c][x], ColourChannel(colour, c));
        next[c][x] = 0;
      }
    }
    uint8_t* row = dest.ScanLine(y);
    const auto write = [&](int32_t x) {
      const uint32_t wanted = static_cast<uint32_t>(current[0][x]) << 16 |
                              static_cast<uint32_t>(current[1][x]) << 8 |
                              static_cast<uint32_t>(current[2][x]);
      Write(row, x, static_cast<uint8_t>(converter.NearestIndex(wanted)));
    };
    write(0);
    for (int32_t x = 1; x < width - 1; ++x) {
      write(x);
      const uint32_t stored = dest.PaletteColour(Read(row, x));
      for (int c = 0; c < 3; ++c) {
        const int32_t error = current[c][x] - ColourChannel(stored, c);
        current[c][x + 1] = AddClamped(current[c][x + 1], 7 * error / 16);
        next[c][x - 1] = AddClamped(next[c][x - 1], 3 * error / 16);
        next[c][x] = AddClamped(next[c][x], 5 * error / 16);
        next[c][x + 1] = AddClamped(next[c][x + 1], error / 16);
      }
    }
    write(width - 1);
  }
}

}  // namespace

void TImageFormatTransform::ErrorDiffuse(const TDibGraphic& source, TDibGraphic& dest,
                                         bool halfRangeProgress) {
  const int32_t height = source.GetHeight();
  const auto reportRow = [&](int32_t y) {
    Report(halfRangeProgress ? y + (height - 1 - y) / 2 : y, 0, height - 1);
  };
  switch (ColorFormatBitsPerPixel(dest.ColorFormat())) {
    case 1:
      DiffuseRows<ReadPixel1, WritePixel1>(source, dest, reportRow);
      break;
    case 4:
      DiffuseRows<ReadPixel4, WritePixel4>(source, dest, reportRow);
      break;
    default:
      DiffuseRows<ReadPixel8, WritePixel8>(source, dest, reportRow);
      break;
  }
}
