#include "imaging/EnTransf.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "imaging/EnBmpGr.h"
#include "imaging/EnJpgGr.h"

void TImageTransform::Report(int32_t position, int32_t min, int32_t max) {
  LastPercent = NotifyProgress(this, position, min, OnProgress, max, LastPercent);
}

namespace {

// Whether the image's class takes a new image exactly as the page image does,
// so that handing it a buffer (TakeImage, KeepRect) leaves it as NewImage and
// Assign would; a writer with format defaults of its own (TTiffGraphic) is
// given its image through them.
bool IsPlainImage(const TDibGraphic& graphic) {
  const std::type_info& type = typeid(graphic);
  return type == typeid(TDibGraphic) || type == typeid(TBitmapGraphic) ||
         type == typeid(TJpegGraphic);
}

}  // namespace

void TImageTransform::Apply(TDibGraphic& graphic) {
  TDibGraphic result;
  ApplyOnDest(graphic, result);
  if (IsPlainImage(graphic)) {
    graphic.TakeImage(result);
  } else {
    graphic.Assign(&result);
  }
}

void TImageTransform::ApplyOnDest(const TDibGraphic&, TDibGraphic&) {
  throw EZaroraroError("Method \"ApplyOnDest\" not implemented for " + ClassName() + " class");
}

void TImageFormatTransform::Apply(TDibGraphic& graphic) {
  if (graphic.ColorFormat() == TargetFormat) return;
  TImageTransform::Apply(graphic);
}

namespace {

// The canvas's copy of a whole image onto a true-colour one of the same size,
// row by row: each pixel takes its source colour (palette entries expanded),
// the padding stays as NewImage left it.
void CopyAsTrueColour(const TDibGraphic& source, TDibGraphic& dest) {
  const int32_t width = source.GetWidth();
  const int32_t height = source.GetHeight();
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* to = dest.ScanLine(y);
    if (source.ColorFormat() == cfTrueColor) {
      std::memcpy(to, source.ScanLine(y), static_cast<size_t>(width) * 3);
      continue;
    }
    const uint8_t* from = source.ScanLine(y);
    const TPixelReader read = source.GetPixelReader();
    for (int32_t x = 0; x < width; ++x) WritePixel24(to, x, source.PaletteColour(read(from, x)));
  }
}

}  // namespace

void TImageFormatTransform::ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest) {
  LastPercent = NoPercentYet;
  Report(0, 0, 100);
  const LOGPALETTE* palette = nullptr;
  if (TargetFormat == cf16Colors || TargetFormat == cf256Colors) {
    const int colours = TargetFormat == cf16Colors ? 16 : 256;
    if (OptimizePalette) {
      QuantizePalette(source, colours);
    } else if (Palette.palNumEntries == 0) {
      Palette = DefaultPalette(TargetFormat);
    }
    palette = &Palette;
  }
  dest.NewImage(source.GetWidth(), source.GetHeight(), TargetFormat, palette,
                static_cast<uint16_t>(source.GetXDpi()), static_cast<uint16_t>(source.GetYDpi()));
  if (Dithering && TargetFormat != cfTrueColor) {
    ErrorDiffuse(source, dest, OptimizePalette);
  } else if (TargetFormat == cfTrueColor) {
    CopyAsTrueColour(source, dest);
  } else {
    source.Draw(*dest.Canvas(), TRect{0, 0, source.GetWidth(), source.GetHeight()});
  }
  Report(100, 0, 100);
}

void TImageFormatTransform::QuantizeProgress(int percent) {
  LastPercent = NotifyProgress(this, percent, 0, OnProgress, Dithering ? 200 : 99, LastPercent);
}

namespace {

// Median cut over a histogram of 5 bits per channel.
constexpr int HistogramSide = 32;

struct TColourBox {
  int Low[3] = {0, 0, 0};
  int High[3] = {HistogramSide - 1, HistogramSide - 1, HistogramSide - 1};
  uint64_t Count = 0;
};

int BinOf(int red, int green, int blue) {
  return (red * HistogramSide + green) * HistogramSide + blue;
}

// Shrinks the box to the bins that hold colours and counts them.
void Shrink(TColourBox& box, const std::vector<uint32_t>& histogram) {
  int low[3] = {HistogramSide, HistogramSide, HistogramSide};
  int high[3] = {-1, -1, -1};
  uint64_t count = 0;
  for (int r = box.Low[0]; r <= box.High[0]; ++r) {
    for (int g = box.Low[1]; g <= box.High[1]; ++g) {
      for (int b = box.Low[2]; b <= box.High[2]; ++b) {
        const uint32_t n = histogram[static_cast<size_t>(BinOf(r, g, b))];
        if (n == 0) continue;
        count += n;
        const int at[3] = {r, g, b};
        for (int c = 0; c < 3; ++c) {
          low[c] = std::min(low[c], at[c]);
          high[c] = std::max(high[c], at[c]);
        }
      }
    }
  }
  box.Count = count;
  if (count == 0) return;
  for (int c = 0; c < 3; ++c) {
    box.Low[c] = low[c];
    box.High[c] = high[c];
  }
}

// Splits the box at the median of its longest side; false when it is one bin.
bool Split(TColourBox& box, TColourBox& other, const std::vector<uint32_t>& histogram) {
  int axis = 0;
  for (int c = 1; c < 3; ++c) {
    if (box.High[c] - box.Low[c] > box.High[axis] - box.Low[axis]) axis = c;
  }
  if (box.High[axis] == box.Low[axis]) return false;
  std::vector<uint64_t> slices(HistogramSide, 0);
  for (int r = box.Low[0]; r <= box.High[0]; ++r) {
    for (int g = box.Low[1]; g <= box.High[1]; ++g) {
      for (int b = box.Low[2]; b <= box.High[2]; ++b) {
        const int at[3] = {r, g, b};
        slices[static_cast<size_t>(at[axis])] += histogram[static_cast<size_t>(BinOf(r, g, b))];
      }
    }
  }
  uint64_t below = 0;
  int cut = box.Low[axis];
  for (; cut < box.High[axis] - 1; ++cut) {
    below += slices[static_cast<size_t>(cut)];
    if (below * 2 >= box.Count) break;
  }
  other = box;
  box.High[axis] = cut;
  other.Low[axis] = cut + 1;
  Shrink(box, histogram);
  Shrink(other, histogram);
  return true;
}

// The mean of the pixels in the box, from their own channel values (not the
// bins' centres), rounded to the nearest level.
PALETTEENTRY AverageColour(const TColourBox& box, const std::vector<uint32_t>& histogram,
                           const std::vector<std::array<uint64_t, 3>>& sums) {
  uint64_t total[3] = {0, 0, 0};
  uint64_t count = 0;
  for (int r = box.Low[0]; r <= box.High[0]; ++r) {
    for (int g = box.Low[1]; g <= box.High[1]; ++g) {
      for (int b = box.Low[2]; b <= box.High[2]; ++b) {
        const auto bin = static_cast<size_t>(BinOf(r, g, b));
        for (int c = 0; c < 3; ++c) total[c] += sums[bin][static_cast<size_t>(c)];
        count += histogram[bin];
      }
    }
  }
  if (count == 0) return {0, 0, 0, 0};
  const auto mean = [count](uint64_t sum) {
    return static_cast<uint8_t>((sum + count / 2) / count);
  };
  return {mean(total[0]), mean(total[1]), mean(total[2]), 0};
}

// The distinct colours of an image in the order they are first met, as long
// as there are no more than `limit` of them.
class TDistinctColours {
 public:
  explicit TDistinctColours(size_t limit) : limit_(limit) {}
  void Add(uint32_t colour) {
    if (overflowed_ || (!colours_.empty() && colour == last_)) return;
    last_ = colour;
    if (!seen_.insert(colour).second) return;
    colours_.push_back(colour);
    overflowed_ = colours_.size() > limit_;
  }
  // Null when the image has more than `limit` colours.
  const std::vector<uint32_t>* Colours() const { return overflowed_ ? nullptr : &colours_; }

 private:
  size_t limit_;
  bool overflowed_ = false;
  uint32_t last_ = 0;
  std::unordered_set<uint32_t> seen_;
  std::vector<uint32_t> colours_;
};

PALETTEENTRY EntryOf(uint32_t colour) {
  return {static_cast<uint8_t>(ColourChannel(colour, 0)),
          static_cast<uint8_t>(ColourChannel(colour, 1)),
          static_cast<uint8_t>(ColourChannel(colour, 2)), 0};
}

}  // namespace

void TImageFormatTransform::QuantizePalette(const TDibGraphic& source, int colours) {
  QuantizeProgress(0);
  std::vector<uint32_t> histogram(HistogramSide * HistogramSide * HistogramSide, 0);
  std::vector<std::array<uint64_t, 3>> sums(histogram.size(), {0, 0, 0});
  TDistinctColours distinct(static_cast<size_t>(colours));
  const int32_t width = source.GetWidth();
  const int32_t height = source.GetHeight();
  for (int32_t y = 0; y < height; ++y) {
    QuantizeProgress(static_cast<int>(int64_t{y} * 90 / height));
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t colour = source.GetPixelColor(x, y);
      distinct.Add(colour);
      const auto bin =
          static_cast<size_t>(BinOf(ColourChannel(colour, 0) >> 3, ColourChannel(colour, 1) >> 3,
                                    ColourChannel(colour, 2) >> 3));
      ++histogram[bin];
      for (int c = 0; c < 3; ++c)
        sums[bin][static_cast<size_t>(c)] += static_cast<uint64_t>(ColourChannel(colour, c));
    }
  }
  Palette = LOGPALETTE{};
  Palette.palVersion = 0x300;
  Palette.palNumEntries = static_cast<uint16_t>(colours);
  // An image with no more colours than the palette gets exactly its own; the
  // entries left over repeat its first colour, so that every entry is one of
  // the image's and the lowest index answers each pixel.
  if (const std::vector<uint32_t>* own = distinct.Colours()) {
    for (int i = 0; i < colours; ++i) {
      const size_t at = static_cast<size_t>(i) < own->size() ? static_cast<size_t>(i) : 0;
      Palette.palPalEntry[i] = own->empty() ? PALETTEENTRY{0, 0, 0, 0} : EntryOf((*own)[at]);
    }
    QuantizeProgress(100);
    return;
  }
  std::vector<TColourBox> boxes(1);
  Shrink(boxes[0], histogram);
  while (static_cast<int>(boxes.size()) < colours) {
    // The most populated box that can still be split.
    size_t chosen = boxes.size();
    for (size_t i = 0; i < boxes.size(); ++i) {
      const TColourBox& box = boxes[i];
      const bool splittable =
          box.Low[0] != box.High[0] || box.Low[1] != box.High[1] || box.Low[2] != box.High[2];
      if (splittable && box.Count > 0 &&
          (chosen == boxes.size() || box.Count > boxes[chosen].Count)) {
        chosen = i;
      }
    }
    if (chosen == boxes.size()) break;
    TColourBox other;
    if (!Split(boxes[chosen], other, histogram)) break;
    boxes.push_back(other);
  }
  for (size_t i = 0; i < static_cast<size_t>(colours); ++i) {
    // Fewer boxes than entries: the others repeat the first box's colour.
    const TColourBox& box = boxes[i < boxes.size() ? i : 0];
    Palette.palPalEntry[i] = AverageColour(box, histogram, sums);
  }
  QuantizeProgress(100);
}

namespace {

// The part of the source a crop keeps, clipped to the image; never empty.
struct TCropArea {
  int32_t Left, Top, Width, Height;
};

TCropArea CropAreaOf(const TCropTransform& crop, const TDibGraphic& source) {
  const int64_t left = crop.CropLeft;
  const int64_t top = crop.CropTop;
  const int64_t right =
      crop.AbsoluteRect ? crop.CropRight : int64_t{source.GetWidth()} - crop.CropRight;
  const int64_t bottom =
      crop.AbsoluteRect ? crop.CropBottom : int64_t{source.GetHeight()} - crop.CropBottom;
  if (top >= bottom || left >= right) throw EZaroraroError("Invalid crop parameters");
  // A negative left or top edge is clipped at the image, as right and bottom are.
  const int64_t fromX = std::max<int64_t>(left, 0);
  const int64_t fromY = std::max<int64_t>(top, 0);
  const auto clip = [](int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
  };
  const int64_t width = std::min(right - fromX, source.GetWidth() - fromX);
  const int64_t height = std::min(bottom - fromY, source.GetHeight() - fromY);
  // A rectangle wholly outside the image leaves nothing of it: as wrong a
  // crop as an empty one, and told the same way.
  if (width <= 0 || height <= 0) throw EZaroraroError("Invalid crop parameters");
  return {clip(fromX), clip(fromY), clip(width), clip(height)};
}

}  // namespace

void TCropTransform::Apply(TDibGraphic& graphic) {
  const TCropArea area = CropAreaOf(*this, graphic);
  const bool wholeBytes = !graphic.IsEmpty() && (graphic.ColorFormat() == cf256Grays ||
                                                 graphic.ColorFormat() == cf256Colors ||
                                                 graphic.ColorFormat() == cfTrueColor);
  // Anything else takes the copy, with its errors.
  if (!wholeBytes || !IsPlainImage(graphic)) {
    TImageTransform::Apply(graphic);
    return;
  }
  LastPercent = NoPercentYet;
  Report(0, 0, 100);
  // The rows are reported before the buffer changes, so that a handler that
  // raises leaves the image as it was, as with the copy.
  for (int32_t y = 0; y < area.Height; ++y) Report(y, 0, area.Height - 1);
  graphic.KeepRect(area.Left, area.Top, area.Width, area.Height);
  Report(100, 0, 100);
}

void TCropTransform::ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest) {
  const TCropArea area = CropAreaOf(*this, source);
  LastPercent = NoPercentYet;
  Report(0, 0, 100);
  dest.NewImage(area.Width, area.Height, source.ColorFormat(), source.GetLogPalette(),
                static_cast<uint16_t>(source.GetXDpi()), static_cast<uint16_t>(source.GetYDpi()));
  const uint16_t bitsPerPixel = ColorFormatBitsPerPixel(source.ColorFormat());
  for (int32_t y = 0; y < area.Height; ++y) {
    Report(y, 0, area.Height - 1);
    if (bitsPerPixel >= 8) {
      // Whole bytes per pixel: the row's pixels are one run of bytes, copied
      // as they are (indices or colours alike).
      const size_t pixelBytes = bitsPerPixel / 8;
      std::memcpy(dest.ScanLine(y), source.ScanLine(area.Top + y) + area.Left * pixelBytes,
                  static_cast<size_t>(area.Width) * pixelBytes);
    } else {
      for (int32_t x = 0; x < area.Width; ++x) {
        dest.SetPixelIndex(x, y, source.GetPixelIndex(area.Left + x, area.Top + y));
      }
    }
  }
  Report(100, 0, 100);
}
