// Error diffusion of TImageFormatTransform into a palette image.
//
// The diffusion goes left to right on every row with the weights 7/16 to the
// right and 3/16, 5/16, 1/16 to the row below, each share a truncating
// division and every addition clamped to 0..255; the first and the last
// column of a row keep their error. Only the share to the right lies on the
// path from one pixel to the next, so a row is done in two passes: a serial
// pass that chooses each pixel's entry and records its error, and a pass over
// whole arrays that turns the recorded errors into the values the next row
// starts from. The clamped sums are formed in the order the pixels are
// visited, so the result is the one of spreading every error as it is made.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "imaging/EnTransf.h"

namespace {

inline int32_t Clamp255(int32_t value) { return std::clamp(value, 0, 255); }

// An error share, the division truncating towards zero as C's does; the
// arithmetic shift of a negative value rounds down, so the remainder is added
// first.
template <int Weight>
inline int32_t Share(int32_t error) {
  const int32_t product = Weight * error;
  return (product + ((product >> 31) & 15)) >> 4;
}

// The error rows of one diffusion: per channel, the error of every column of
// the row just written (0 for the first and last column, which keep theirs),
// with one zero column on either side so that the neighbours of the edge
// columns read as no share; the values a row starts from (what the row above
// carried into it plus the source, clamped); and the source row's channels.
class TDiffusionRows {
 public:
  explicit TDiffusionRows(int32_t width) : width_(static_cast<size_t>(width)) {
    for (int c = 0; c < 3; ++c) {
      errors_[c].assign(width_ + 2, 0);
      start_[c].assign(width_, 0);
      source_[c].assign(width_, 0);
    }
  }

  int16_t* Source(int c) { return source_[c].data(); }
  const int16_t* Start(int c) const { return start_[c].data(); }
  // Error of column x is at index x.
  int16_t* Errors(int c) { return errors_[c].data() + 1; }

  // Start values of the next row from the errors recorded in this one: what
  // column j of the row below received from columns j - 1, j and j + 1, in
  // that order (the order of the pixels), each sum clamped, plus the source.
  void CarryIntoNextRow() {
    for (int c = 0; c < 3; ++c) {
      const int16_t* errors = errors_[c].data() + 1;
      const int16_t* source = source_[c].data();
      int16_t* start = start_[c].data();
      for (size_t j = 0; j < width_; ++j) {
        int32_t carried = std::max(Share<1>(errors[j - 1]), 0);
        carried = Clamp255(carried + Share<5>(errors[j]));
        carried = Clamp255(carried + Share<3>(errors[j + 1]));
        start[j] = static_cast<int16_t>(std::min(carried + source[j], 255));
      }
    }
  }

 private:
  size_t width_;
  std::array<std::vector<int16_t>, 3> errors_;
  std::array<std::vector<int16_t>, 3> start_;
  std::array<std::vector<int16_t>, 3> source_;
};

// Splits the source row into its channels.
void ReadSourceRow(const TDibGraphic& source, int32_t y, TDiffusionRows& rows) {
  const int32_t width = source.GetWidth();
  int16_t* red = rows.Source(0);
  int16_t* green = rows.Source(1);
  int16_t* blue = rows.Source(2);
  if (source.ColorFormat() == cfTrueColor) {
    const uint8_t* pixel = source.ScanLine(y);
    for (int32_t x = 0; x < width; ++x, pixel += 3) {
      blue[x] = pixel[0];
      green[x] = pixel[1];
      red[x] = pixel[2];
    }
    return;
  }
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t colour = source.GetPixelColor(x, y);
    red[x] = static_cast<int16_t>(ColourChannel(colour, 0));
    green[x] = static_cast<int16_t>(ColourChannel(colour, 1));
    blue[x] = static_cast<int16_t>(ColourChannel(colour, 2));
  }
}

// How a wanted colour becomes a stored pixel. Store writes the entry nearest
// to (red, green, blue) at column x and gives back the colour now stored
// there; Finish completes the row.

// Any palette: the destination's converter, and the colour read back through
// the pixel routines, as SetPixelColor and GetPixelColor would.
template <TPixelReader Read, TPixelWriter Write>
class TConverterTarget {
 public:
  explicit TConverterTarget(TDibGraphic& dest) : dest_(dest), converter_(*dest.GetConverter()) {}
  void BeginRow(int32_t y) { row_ = dest_.ScanLine(y); }
  uint32_t Store(int32_t x, int32_t red, int32_t green, int32_t blue) {
    const uint32_t wanted = static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 |
                            static_cast<uint32_t>(blue);
    Write(row_, x, static_cast<uint8_t>(converter_.NearestIndex(wanted)));
    return dest_.PaletteColour(Read(row_, x));
  }
  void FinishRow() {}

 private:
  TDibGraphic& dest_;
  TRgbToPaletteConverter& converter_;
  uint8_t* row_ = nullptr;
};

// The default grey palettes: entry i is grey i x Step, and the nearest entry
// by squared distance is the grey nearest to a third of red + green + blue
// (no sum lies half-way between two greys, so no tie arises).
template <int Step, TPixelWriter Write>
class TGreyTarget {
 public:
  explicit TGreyTarget(TDibGraphic& dest) : dest_(dest) {}
  void BeginRow(int32_t y) { row_ = dest_.ScanLine(y); }
  uint32_t Store(int32_t x, int32_t red, int32_t green, int32_t blue) {
    const int32_t sum = red + green + blue;
    const int32_t index = (2 * sum + 3 * Step) / (6 * Step);
    Write(row_, x, static_cast<uint32_t>(index));
    return dest_.PaletteColour(static_cast<uint32_t>(index));
  }
  void FinishRow() {}

 private:
  TDibGraphic& dest_;
  uint8_t* row_ = nullptr;
};

// The default black-and-white palette: white is nearer exactly when red +
// green + blue is 383 or more. The bits of a row are gathered into whole
// bytes; the bits beyond the row's last pixel stay as they were.
class TBlackWhiteTarget {
 public:
  explicit TBlackWhiteTarget(TDibGraphic& dest) : dest_(dest) {}
  void BeginRow(int32_t y) {
    row_ = dest_.ScanLine(y);
    bits_ = 0;
  }
  uint32_t Store(int32_t x, int32_t red, int32_t green, int32_t blue) {
    const uint32_t white = red + green + blue >= 383 ? 1u : 0u;
    bits_ = bits_ << 1 | white;
    if ((x & 7) == 7) row_[x >> 3] = static_cast<uint8_t>(bits_);
    column_ = x;
    return (0u - white) & 0xFFFFFFu;
  }
  void FinishRow() {
    const int32_t used = (column_ + 1) & 7;
    if (used == 0) return;
    const auto keep = static_cast<uint8_t>(0xFFu >> used);
    uint8_t& last = row_[column_ >> 3];
    last = static_cast<uint8_t>((last & keep) | ((bits_ << (8 - used)) & ~keep & 0xFFu));
  }

 private:
  TDibGraphic& dest_;
  uint8_t* row_ = nullptr;
  uint32_t bits_ = 0;
  int32_t column_ = 0;
};

// Writes one row from its start values: column 0, then every inner column
// spreading its error, then the last column. Only the share to the right is
// applied here; the others are recorded for CarryIntoNextRow.
template <class Target>
void DiffuseRow(int32_t width, TDiffusionRows& rows, Target& target) {
  const int16_t* startRed = rows.Start(0);
  const int16_t* startGreen = rows.Start(1);
  const int16_t* startBlue = rows.Start(2);
  int16_t* errorRed = rows.Errors(0);
  int16_t* errorGreen = rows.Errors(1);
  int16_t* errorBlue = rows.Errors(2);
  target.Store(0, startRed[0], startGreen[0], startBlue[0]);
  errorRed[0] = errorGreen[0] = errorBlue[0] = 0;
  int32_t carryRed = 0, carryGreen = 0, carryBlue = 0;
  for (int32_t x = 1; x < width - 1; ++x) {
    const int32_t red = Clamp255(startRed[x] + carryRed);
    const int32_t green = Clamp255(startGreen[x] + carryGreen);
    const int32_t blue = Clamp255(startBlue[x] + carryBlue);
    const uint32_t stored = target.Store(x, red, green, blue);
    const int32_t errRed = red - ColourChannel(stored, 0);
    const int32_t errGreen = green - ColourChannel(stored, 1);
    const int32_t errBlue = blue - ColourChannel(stored, 2);
    errorRed[x] = static_cast<int16_t>(errRed);
    errorGreen[x] = static_cast<int16_t>(errGreen);
    errorBlue[x] = static_cast<int16_t>(errBlue);
    carryRed = Share<7>(errRed);
    carryGreen = Share<7>(errGreen);
    carryBlue = Share<7>(errBlue);
  }
  if (width > 1) {
    const int32_t last = width - 1;
    target.Store(last, Clamp255(startRed[last] + carryRed), Clamp255(startGreen[last] + carryGreen),
                 Clamp255(startBlue[last] + carryBlue));
    errorRed[last] = errorGreen[last] = errorBlue[last] = 0;
  }
  target.FinishRow();
}

template <class Target>
void DiffuseRows(const TDibGraphic& source, Target&& target,
                 const std::function<void(int32_t y)>& reportRow) {
  const int32_t width = source.GetWidth();
  const int32_t height = source.GetHeight();
  TDiffusionRows rows(width);
  for (int32_t y = 0; y < height; ++y) {
    reportRow(y);
    ReadSourceRow(source, y, rows);
    rows.CarryIntoNextRow();
    target.BeginRow(y);
    DiffuseRow(width, rows, target);
  }
}

// Whether the image holds exactly the default palette of its format.
bool HasDefaultPalette(const TDibGraphic& image, TColorFormat format) {
  const LOGPALETTE& palette = *image.GetLogPalette();
  const LOGPALETTE& standard = DefaultPalette(format);
  if (palette.palNumEntries != standard.palNumEntries) return false;
  for (uint16_t i = 0; i < palette.palNumEntries; ++i) {
    const PALETTEENTRY& a = palette.palPalEntry[i];
    const PALETTEENTRY& b = standard.palPalEntry[i];
    if (a.peRed != b.peRed || a.peGreen != b.peGreen || a.peBlue != b.peBlue) return false;
  }
  return true;
}

}  // namespace

void TImageFormatTransform::ErrorDiffuse(const TDibGraphic& source, TDibGraphic& dest,
                                         bool halfRangeProgress) {
  const int32_t height = source.GetHeight();
  const auto reportRow = [&](int32_t y) {
    Report(halfRangeProgress ? y + (height - 1 - y) / 2 : y, 0, height - 1);
  };
  const TColorFormat format = dest.ColorFormat();
  switch (ColorFormatBitsPerPixel(format)) {
    case 1:
      if (HasDefaultPalette(dest, cfBlackWhite)) {
        DiffuseRows(source, TBlackWhiteTarget(dest), reportRow);
      } else {
        DiffuseRows(source, TConverterTarget<ReadPixel1, WritePixel1>(dest), reportRow);
      }
      break;
    case 4:
      if (format == cf16Grays && HasDefaultPalette(dest, cf16Grays)) {
        DiffuseRows(source, TGreyTarget<17, WritePixel4>(dest), reportRow);
      } else {
        DiffuseRows(source, TConverterTarget<ReadPixel4, WritePixel4>(dest), reportRow);
      }
      break;
    default:
      if (format == cf256Grays && HasDefaultPalette(dest, cf256Grays)) {
        DiffuseRows(source, TGreyTarget<1, WritePixel8>(dest), reportRow);
      } else {
        DiffuseRows(source, TConverterTarget<ReadPixel8, WritePixel8>(dest), reportRow);
      }
      break;
  }
}
