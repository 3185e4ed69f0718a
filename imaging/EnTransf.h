#pragma once
// Image transforms: a transform turns one page image into another, either into
// a destination image (ApplyOnDest, the source unchanged) or in place (Apply).
#include <cstdint>
#include <string>

#include "imaging/EnDiGrph.h"
#include "imaging/EnMisc.h"

// The two operations of every transform and its progress reporting. A
// transform holds only its settings between calls; every ApplyOnDest starts
// its progress afresh (LastPercent 255).
class TImageTransform : public TObject {
 public:
  std::string ClassName() const override { return "TImageTransform"; }
  // Transforms the image in place: into a temporary image, which is then
  // assigned back (size, format, palette, resolution and pixels; the
  // temporary's buffer is moved where the image's class adds nothing to
  // NewImage and Assign).
  virtual void Apply(TDibGraphic& graphic);
  // Transforms source into dest, which gets its size, format, palette and
  // resolution through NewImage. Transforms without one raise.
  virtual void ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest);

  TProgressHandler OnProgress;
  uint8_t LastPercent = NoPercentYet;

 protected:
  void Report(int32_t position, int32_t min, int32_t max);
};

// Converts an image into TargetFormat. Palette targets are reached by error
// diffusion (Floyd-Steinberg weights, left to right on every row, the first and
// last column keeping their error) or, without Dithering, by taking each
// pixel's nearest palette colour; the 16- and 256-colour targets use Palette,
// filled with the default palette when empty or computed from the source when
// OptimizePalette is on.
class TImageFormatTransform : public TImageTransform {
 public:
  std::string ClassName() const override { return "TImageFormatTransform"; }
  // Does nothing when the image is already in the target format.
  void Apply(TDibGraphic& graphic) override;
  // Always converts, also between equal formats.
  void ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest) override;

  TColorFormat TargetFormat = cfTrueColor;
  LOGPALETTE Palette{};
  bool OptimizePalette = true;
  bool Dithering = true;

 protected:
  // Fills Palette with `colours` entries chosen from the source's colours,
  // reporting 0 to 100: an image with no more colours than that gets exactly
  // its own, any other the means of the boxes of a median cut of its
  // 5-bit-per-channel histogram. Entries left over repeat the first one.
  virtual void QuantizePalette(const TDibGraphic& source, int colours);
  void QuantizeProgress(int percent);

 private:
  void ErrorDiffuse(const TDibGraphic& source, TDibGraphic& dest, bool halfRangeProgress);
};

// Cuts a rectangle out of an image, keeping its format, palette (indices are
// copied unchanged) and resolution. With AbsoluteRect the four values are the
// rectangle's edges (right and bottom exclusive), otherwise the margins removed
// on each side; a rectangle reaching beyond the image is clipped to it, and
// negative left or top edges are clipped at 0. A rectangle that is empty or
// inverted, or that keeps nothing once clipped, raises "Invalid crop
// parameters" and leaves the image as it was.
class TCropTransform : public TImageTransform {
 public:
  std::string ClassName() const override { return "TCropTransform"; }
  // An 8- or 24-bit image of a class that adds nothing to NewImage is cut
  // down in its own buffer, with the same progress, errors and result.
  void Apply(TDibGraphic& graphic) override;
  void ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest) override;

  int32_t CropTop = 0;
  int32_t CropLeft = 0;
  int32_t CropBottom = 0;
  int32_t CropRight = 0;
  bool AbsoluteRect = false;
};
