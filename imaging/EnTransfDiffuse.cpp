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
#include <functional>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Values per column are kept as four 16-bit lanes, blue, green, red (the
// order of a true-colour pixel's bytes) and an unused one, side by side, so
// that one pointer reaches all of a column and the pass over whole rows runs
// over one array.
constexpr size_t Lanes = 4;

// The rows of one diffusion: the error of every column of the row just
// written (0 for the first and last column, which keep theirs), with one zero
// column on either side so that the neighbours of the edge columns read as
// no share; the values a row starts from (what the row above carried into it
// plus the source, clamped); and the source row's channels.
class TDiffusionRows {
 public:
  explicit TDiffusionRows(int32_t width)
      : width_(static_cast<size_t>(width)),
        errors_((width_ + 2) * Lanes, 0),
        start_(width_ * Lanes, 0),
        source_(width_ * Lanes, 0) {}

  int16_t* Source() { return source_.data(); }
  const int16_t* Start() const { return start_.data(); }
  // The lanes of column x start at index Lanes * x.
  int16_t* Errors() { return errors_.data() + Lanes; }

  // Start values of the next row from the errors recorded in this one: what
  // column j of the row below received from columns j - 1, j and j + 1, in
  // that order (the order of the pixels), each sum clamped, plus the source:
  // the true-colour row `pixels`, or Source() when that is null.
  void CarryIntoNextRow(const uint8_t* pixels) {
    const int16_t* errors = errors_.data() + Lanes;
    const int16_t* source = source_.data();
    int16_t* start = start_.data();
    const size_t count = width_ * Lanes;
    size_t i = 0;
#if defined(__SSE2__)
    // Eight lanes at a time; every value fits 16 bits (errors -255..255).
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi16(255);
    const auto share = [](__m128i product) {
      return _mm_srai_epi16(
          _mm_add_epi16(product, _mm_and_si128(_mm_srai_epi16(product, 15), _mm_set1_epi16(15))),
          4);
    };
    const auto clamp = [&](__m128i value) {
      return _mm_min_epi16(_mm_max_epi16(value, zero), top);
    };
    const auto load = [](const int16_t* at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    // Two pixels' lanes from the six bytes at `at`: the bytes widened to
    // words, the second pixel's moved up by one lane past the unused one.
    const __m128i firstPixel = _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1);
    const __m128i secondPixel = _mm_set_epi16(0, -1, -1, -1, 0, 0, 0, 0);
    const auto widen = [&](const uint8_t* at) {
      const __m128i words =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), zero);
      return _mm_or_si128(_mm_and_si128(words, firstPixel),
                          _mm_and_si128(_mm_slli_si128(words, 2), secondPixel));
    };
    // Eight bytes are read for two pixels: the last two pixels of a row are
    // left to the lane-by-lane loop, so that no byte beyond the row is read.
    const size_t vectorEnd = pixels == nullptr ? count : (count >= 16 ? count - 8 : 0);
    for (; i + 8 <= vectorEnd; i += 8) {
      const __m128i left = load(errors + i - Lanes);
      const __m128i here = load(errors + i);
      const __m128i right = load(errors + i + Lanes);
      __m128i carried = _mm_max_epi16(share(left), zero);
      carried = clamp(_mm_add_epi16(carried, share(_mm_add_epi16(_mm_slli_epi16(here, 2), here))));
      carried =
          clamp(_mm_add_epi16(carried, share(_mm_add_epi16(_mm_slli_epi16(right, 1), right))));
      const __m128i from = pixels == nullptr ? load(source + i) : widen(pixels + i / Lanes * 3);
      const __m128i result = _mm_min_epi16(_mm_add_epi16(carried, from), top);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(start + i), result);
    }
#endif
    for (; i < count; ++i) {
      int32_t carried = std::max(Share<1>(errors[i - Lanes]), 0);
      carried = Clamp255(carried + Share<5>(errors[i]));
      carried = Clamp255(carried + Share<3>(errors[i + Lanes]));
      const size_t lane = i % Lanes;
      const int32_t from = pixels == nullptr ? source[i]
                           : lane == 3       ? 0
                                             : pixels[i / Lanes * 3 + lane];
      start[i] = static_cast<int16_t>(std::min(carried + from, 255));
    }
  }

 private:
  size_t width_;
  std::vector<int16_t> errors_;
  std::vector<int16_t> start_;
  std::vector<int16_t> source_;
};

// The channel of a colour 0x00RRGGBB that lane c holds.
inline int32_t LaneChannel(uint32_t colour, int c) { return ColourChannel(colour, 2 - c); }

// The source row for CarryIntoNextRow: a true-colour row is read where it is
// (the result); any other is split into Source() through its palette (null).
const uint8_t* ReadSourceRow(const TDibGraphic& source, int32_t y, TDiffusionRows& rows) {
  if (source.ColorFormat() == cfTrueColor) return source.ScanLine(y);
  int16_t* column = rows.Source();
  for (int32_t x = 0; x < source.GetWidth(); ++x, column += Lanes) {
    const uint32_t colour = source.GetPixelColor(x, y);
    for (int c = 0; c < 3; ++c) column[c] = static_cast<int16_t>(LaneChannel(colour, c));
  }
  return nullptr;
}

// The first and the last column of a row keep their errors.
void KeepEdgeErrors(int32_t width, int16_t* errors) {
  std::fill_n(errors, 3, int16_t{0});
  std::fill_n(errors + Lanes * static_cast<size_t>(width - 1), 3, int16_t{0});
}

// How a wanted colour becomes a stored pixel: Store writes the entry nearest
// to (red, green, blue) at column x of the row of BeginRow and gives back the
// colour now stored there.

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

 private:
  TDibGraphic& dest_;
  uint8_t* row_ = nullptr;
};

// Writes one row from its start values: column 0, then every inner column
// spreading its error, then the last column. Only the share to the right is
// applied here; the others are recorded for CarryIntoNextRow.
template <class Target>
void DiffuseRow(int32_t width, TDiffusionRows& rows, Target& target) {
  const int16_t* start = rows.Start();
  int16_t* errors = rows.Errors();
  int32_t carry[3] = {0, 0, 0};
  for (int32_t x = 0; x < width; ++x) {
    const int16_t* from = start + Lanes * static_cast<size_t>(x);
    int32_t wanted[3];
    for (int c = 0; c < 3; ++c) wanted[c] = Clamp255(from[c] + carry[c]);
    const uint32_t stored = target.Store(x, wanted[2], wanted[1], wanted[0]);
    int16_t* error = errors + Lanes * static_cast<size_t>(x);
    for (int c = 0; c < 3; ++c) {
      const int32_t e = wanted[c] - LaneChannel(stored, c);
      error[c] = static_cast<int16_t>(e);
      // Column 0 keeps its error: column 1 starts from its own value.
      carry[c] = x == 0 ? 0 : Share<7>(e);
    }
  }
  KeepEdgeErrors(width, errors);
}

// The default black-and-white palette: white is nearer exactly when red +
// green + blue is 383 or more, and every channel of the stored colour is 0 or
// 255. The row is DiffuseRow's with the share to the right of either outcome
// looked up in a table. The bits of a row are gathered
// into whole bytes; the bits beyond the row's last pixel stay as they were.
class TBlackWhiteTarget {
 public:
  explicit TBlackWhiteTarget(TDibGraphic& dest) : dest_(dest) {
    for (int32_t value = 0; value < 256; ++value) {
      blackShare_[static_cast<size_t>(value)] = Share<7>(value);
      whiteShare_[static_cast<size_t>(value)] = Share<7>(value - 255);
    }
  }

  void WriteRow(int32_t y, int32_t width, TDiffusionRows& rows) {
    const int16_t* from = rows.Start();
    int16_t* error = rows.Errors();
    uint8_t* row = dest_.ScanLine(y);
    uint32_t bits = 0;
    int32_t carryBlue = 0, carryGreen = 0, carryRed = 0;
    for (int32_t x = 0; x < width; ++x, from += Lanes, error += Lanes) {
      const int32_t blue = Clamp255(from[0] + carryBlue);
      const int32_t green = Clamp255(from[1] + carryGreen);
      const int32_t red = Clamp255(from[2] + carryRed);
      // On a document page the outcome runs in long stretches of paper and
      // ink, where a branch predicts well; measured, it beats a selection by
      // mask, which waits for the sum on every pixel.
      const bool white = blue + green + red >= 383;
      carryBlue =
          white ? whiteShare_[static_cast<size_t>(blue)] : blackShare_[static_cast<size_t>(blue)];
      carryGreen =
          white ? whiteShare_[static_cast<size_t>(green)] : blackShare_[static_cast<size_t>(green)];
      carryRed =
          white ? whiteShare_[static_cast<size_t>(red)] : blackShare_[static_cast<size_t>(red)];
      const int32_t level = white ? 255 : 0;
      error[0] = static_cast<int16_t>(blue - level);
      error[1] = static_cast<int16_t>(green - level);
      error[2] = static_cast<int16_t>(red - level);
      bits = bits << 1 | (white ? 1u : 0u);
      if ((x & 7) == 7) row[x >> 3] = static_cast<uint8_t>(bits);
      // Column 0 keeps its error: column 1 starts from its own value.
      if (x == 0) carryBlue = carryGreen = carryRed = 0;
    }
    const int32_t used = width & 7;
    if (used != 0) {
      const auto keep = static_cast<uint8_t>(0xFFu >> used);
      uint8_t& last = row[(width - 1) >> 3];
      last = static_cast<uint8_t>((last & keep) | ((bits << (8 - used)) & ~keep & 0xFFu));
    }
    KeepEdgeErrors(width, rows.Errors());
  }

 private:
  TDibGraphic& dest_;
  std::array<int32_t, 256> blackShare_{};
  std::array<int32_t, 256> whiteShare_{};
};

// Any other target: DiffuseRow through its Store.
template <class Target>
void WriteRow(Target& target, int32_t y, int32_t width, TDiffusionRows& rows) {
  target.BeginRow(y);
  DiffuseRow(width, rows, target);
}
void WriteRow(TBlackWhiteTarget& target, int32_t y, int32_t width, TDiffusionRows& rows) {
  target.WriteRow(y, width, rows);
}

template <class Target>
void DiffuseRows(const TDibGraphic& source, Target target,
                 const std::function<void(int32_t y)>& reportRow) {
  const int32_t width = source.GetWidth();
  const int32_t height = source.GetHeight();
  TDiffusionRows rows(width);
  for (int32_t y = 0; y < height; ++y) {
    reportRow(y);
    rows.CarryIntoNextRow(ReadSourceRow(source, y, rows));
    WriteRow(target, y, width, rows);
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
