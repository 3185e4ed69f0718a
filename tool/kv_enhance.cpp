// The darkening before black-and-white output.
//
// Whether a pixel is darkened depends only on red + green + blue, and a
// darkened channel only on its own value, so both are looked up in tables
// that the extended-precision expressions fill once: the table gives those
// expressions' very results. A palette image is darkened through its
// entries: each pixel value is replaced by the entry that SetPixelColor
// would choose for the darkened colour of its GetPixelColor.
#include <algorithm>
#include <array>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Application.h"
#include "tool/kv_main.h"

namespace {

// The darkening's answers for every sum and every channel value, filled once
// by the extended-precision expressions and never changed afterwards.
struct TDarkening {
  TDarkening() {
    for (uint32_t sum = 0; sum < Darkened.size(); ++sum) {
      // A percentage, formed in extended precision and kept as a double, so
      // that a sum of 459 comes out as exactly 60.
      const double brightness = static_cast<double>(sum / 7.65L);
      Darkened[sum] = brightness < 60;
    }
    for (uint32_t channel = 0; channel < Fifth.size(); ++channel) {
      Fifth[channel] = static_cast<uint8_t>(std::llrint(channel * 0.2L));
    }
    uint32_t brightSums = static_cast<uint32_t>(Darkened.size());
    while (brightSums > 0 && !Darkened[brightSums - 1]) --brightSums;
    BrightChannel = (brightSums + 2) / 3;
  }
  std::array<bool, 3 * 255 + 1> Darkened{};  // by red + green + blue
  std::array<uint8_t, 256> Fifth{};          // by channel value
  // A pixel whose three channels are all at least this is never darkened.
  uint32_t BrightChannel = 0;
};

const TDarkening& Darkening() {
  static const TDarkening tables;
  return tables;
}

// Whether all of the 16 pixels (48 bytes) at `pixels` have every channel at
// least `bright`: most of a page is paper, which this passes over in blocks.
bool AllBright(const uint8_t* pixels, [[maybe_unused]] uint32_t bright) {
#if defined(__SSE2__)
  const auto load = [pixels](int block) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * block));
  };
  const __m128i least = _mm_min_epu8(_mm_min_epu8(load(0), load(1)), load(2));
  const __m128i atLeast = _mm_cmpeq_epi8(
      _mm_max_epu8(least, _mm_set1_epi8(static_cast<char>(std::min(bright, 255u)))), least);
  return bright <= 255 && _mm_movemask_epi8(atLeast) == 0xFFFF;
#else
  (void)pixels;
  return false;
#endif
}

void EnhanceTrueColour(TDibGraphic& page, const TDarkening& tables) {
  const int32_t width = page.GetWidth();
  for (int32_t row = 0; row < page.GetHeight(); ++row) {
    uint8_t* pixel = page.ScanLine(row);
    int32_t column = 0;
    while (column < width) {
      if (column + 16 <= width && AllBright(pixel, tables.BrightChannel)) {
        column += 16;
        pixel += 48;
        continue;
      }
      const int32_t end = std::min(column + 16, width);
      for (; column < end; ++column, pixel += 3) {
        if (tables.Darkened[pixel[0] + pixel[1] + pixel[2]]) {
          pixel[0] = tables.Fifth[pixel[0]];
          pixel[1] = tables.Fifth[pixel[1]];
          pixel[2] = tables.Fifth[pixel[2]];
        }
      }
    }
    Application().ProcessMessages();
  }
}

// Pixel values of `bits` bits, packed most significant first: whole bytes go
// through a byte table built from the value table; the pixels of a last
// partial byte go one by one, so the bits beyond the row stay as they are.
template <int Bits, TPixelReader Read, TPixelWriter Write>
void EnhancePalette(TDibGraphic& page) {
  constexpr uint32_t values = 1u << Bits;
  constexpr int perByte = 8 / Bits;
  std::array<uint32_t, values> written{};
  for (uint32_t value = 0; value < values; ++value) {
    const uint32_t darkened = EnhancedColour(page.PaletteColour(value));
    written[value] = static_cast<uint8_t>(page.GetConverter()->NearestIndex(darkened));
  }
  std::array<uint8_t, 256> byteTable{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint8_t result = static_cast<uint8_t>(byte);
    for (int32_t x = 0; x < perByte; ++x) Write(&result, x, written[Read(&result, x)]);
    byteTable[byte] = result;
  }
  const int32_t width = page.GetWidth();
  const int32_t wholeBytes = width / perByte;
  for (int32_t row = 0; row < page.GetHeight(); ++row) {
    uint8_t* line = page.ScanLine(row);
    for (int32_t i = 0; i < wholeBytes; ++i) line[i] = byteTable[line[i]];
    for (int32_t x = wholeBytes * perByte; x < width; ++x) Write(line, x, written[Read(line, x)]);
    Application().ProcessMessages();
  }
}

}  // namespace

uint32_t EnhancedColour(uint32_t colour) {
  const TDarkening& tables = Darkening();
  const uint32_t red = colour >> 16 & 0xFF;
  const uint32_t green = colour >> 8 & 0xFF;
  const uint32_t blue = colour & 0xFF;
  if (!tables.Darkened[red + green + blue]) return colour;
  return static_cast<uint32_t>(tables.Fifth[red]) << 16 |
         static_cast<uint32_t>(tables.Fifth[green]) << 8 | tables.Fifth[blue];
}

void EnhanceForMono(TDibGraphic& page) {
  // An empty image has no rows, and no converter for its entries.
  if (page.IsEmpty()) return;
  switch (page.ColorFormat()) {
    case cfTrueColor:
      EnhanceTrueColour(page, Darkening());
      break;
    case cfBlackWhite:
      EnhancePalette<1, ReadPixel1, WritePixel1>(page);
      break;
    case cf16Grays:
    case cf16Colors:
      EnhancePalette<4, ReadPixel4, WritePixel4>(page);
      break;
    default:
      EnhancePalette<8, ReadPixel8, WritePixel8>(page);
      break;
  }
}
