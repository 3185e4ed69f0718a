#pragma once
// Synthetic scanned pages for the pixel-exact tests of the black-and-white
// path: a document-like true-colour page (paper grain, a grey ramp, colour
// patches, lines of dark glyph strokes with soft edges, a photo-like corner),
// the same page held in every palette format, and a digest of an image's
// pixel buffer. Everything is a pure function of the position and a seed, so
// a digest taken once stays the reference for every later build.
#include <cstdint>
#include <string>

#include "imaging/EnDiGrph.h"

namespace page_pattern {

// A well-mixed 32-bit value of a position and a seed.
inline uint32_t Mix(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

inline uint32_t Rgb(uint32_t red, uint32_t green, uint32_t blue) {
  return red << 16 | green << 8 | blue;
}
inline uint32_t Clamp8(int32_t value) {
  return static_cast<uint32_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// The colour of a document-like page at (x, y) of a width x height page.
inline uint32_t PageColour(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t seed) {
  const auto ux = static_cast<uint32_t>(x);
  const auto uy = static_cast<uint32_t>(y);
  const uint32_t noise = Mix(ux, uy, seed);
  const int32_t grain = static_cast<int32_t>(noise & 15) - 8;
  const int64_t w = width > 1 ? width - 1 : 1;
  const int64_t h = height > 1 ? height - 1 : 1;
  const int64_t band = int64_t{y} * 20 / (h + 1);  // 0..19 from top to bottom
  if (band == 2 || band == 3) {
    const auto level = static_cast<int32_t>(int64_t{x} * 255 / w);
    return Rgb(Clamp8(level + grain / 4), Clamp8(level), Clamp8(level - grain / 4));
  }
  if (band == 5 || band == 6) {
    static const uint32_t patches[] = {Rgb(200, 30, 30),   Rgb(30, 160, 40),  Rgb(40, 60, 210),
                                       Rgb(240, 220, 50),  Rgb(120, 40, 150), Rgb(153, 153, 152),
                                       Rgb(153, 153, 153), Rgb(60, 60, 60)};
    const uint32_t patch = patches[static_cast<size_t>(int64_t{x} * 8 / (w + 1))];
    return Rgb(Clamp8(static_cast<int32_t>(patch >> 16 & 0xFF) + grain),
               Clamp8(static_cast<int32_t>(patch >> 8 & 0xFF) + grain),
               Clamp8(static_cast<int32_t>(patch & 0xFF) + grain));
  }
  if (band >= 14 && x > width / 2) {
    const auto red = static_cast<int32_t>(int64_t{x} * 255 / w);
    const auto green = static_cast<int32_t>(int64_t{y} * 255 / h);
    return Rgb(Clamp8(red + grain), Clamp8(green + grain), Clamp8((red + green) / 2 + grain));
  }
  if (band >= 8) {
    // Glyph cells 9 x 12 pixels; a cell holds a few strokes or is a space.
    const uint32_t cell = Mix(ux / 9, uy / 12, seed + 1);
    const int32_t cx = x % 9;
    const int32_t cy = y % 12;
    const bool space = (cell & 7) == 0 || cy >= 10;
    const bool stem = cx == static_cast<int32_t>(cell >> 3 & 3) + 1 ||
                      cx == static_cast<int32_t>(cell >> 5 & 3) + 4;
    const bool bar = cy == static_cast<int32_t>(cell >> 7 & 7) + 1 && cx > 0 && cx < 8;
    if (!space && (stem || bar)) return Rgb(Clamp8(20 + grain), Clamp8(20 + grain), Clamp8(25));
    const bool edge = !space && (cx == static_cast<int32_t>(cell >> 3 & 3) + 2 ||
                                 cy == static_cast<int32_t>(cell >> 7 & 7) + 2);
    if (edge) return Rgb(Clamp8(130 + grain), Clamp8(128 + grain), Clamp8(135 + grain));
  }
  return Rgb(Clamp8(236 + grain), Clamp8(233 + grain), Clamp8(226 + grain));
}

// A colour of pure noise, every channel 0..255.
inline uint32_t NoiseColour(int32_t x, int32_t y, int32_t, int32_t, uint32_t seed) {
  return Mix(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed) & 0xFFFFFF;
}

using TColourAt = uint32_t (*)(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t seed);

// A palette of `count` entries whose entries come from the noise, with entry
// 1 a repeat of entry 0 and the last entry a repeat of entry 2, so that ties
// are decided by the lowest index.
inline LOGPALETTE NoisePalette(uint16_t count, uint32_t seed) {
  LOGPALETTE palette{};
  palette.palVersion = 0x300;
  palette.palNumEntries = count;
  for (uint16_t i = 0; i < count; ++i) {
    const uint32_t colour = Mix(i, 7, seed);
    palette.palPalEntry[i] = {static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
                              static_cast<uint8_t>(colour), 0};
  }
  if (count > 2) {
    palette.palPalEntry[1] = palette.palPalEntry[0];
    palette.palPalEntry[count - 1] = palette.palPalEntry[2];
  }
  return palette;
}

// A page image of the pattern in `format`: true colour directly, a palette
// format (with `palette`, or the format's default when null) by the nearest
// entry of each pixel's colour.
inline void FillImage(TDibGraphic& image, int32_t width, int32_t height, TColorFormat format,
                      TColourAt colourAt, uint32_t seed, const LOGPALETTE* palette = nullptr) {
  image.NewImage(width, height, format, palette, 300, 300);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      image.SetPixelColor(x, y, colourAt(x, y, width, height, seed));
    }
  }
}

// FNV-1a of the whole pixel buffer (row padding included) and the palette
// entries in use, as 16 hex digits.
inline std::string ImageDigest(const TDibGraphic& image) {
  uint64_t hash = 0xCBF29CE484222325ull;
  const auto add = [&](uint8_t byte) {
    hash ^= byte;
    hash *= 0x100000001B3ull;
  };
  const int64_t size = int64_t{image.GetRowStride()} * image.GetHeight();
  for (int64_t i = 0; i < size; ++i) add(image.GetBits()[i]);
  const LOGPALETTE& palette = *image.GetLogPalette();
  if (image.ColorFormat() != cfTrueColor) {
    for (uint16_t i = 0; i < palette.palNumEntries; ++i) {
      add(palette.palPalEntry[i].peRed);
      add(palette.palPalEntry[i].peGreen);
      add(palette.palPalEntry[i].peBlue);
    }
  }
  static const char digits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<size_t>(i)] = digits[hash & 15];
  return text;
}

}  // namespace page_pattern
