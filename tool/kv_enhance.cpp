#include <cmath>

#include "platform/Application.h"
#include "tool/kv_main.h"

uint32_t EnhancedColour(uint32_t colour) {
  const uint32_t red = colour >> 16 & 0xFF;
  const uint32_t green = colour >> 8 & 0xFF;
  const uint32_t blue = colour & 0xFF;
  // A percentage, formed in extended precision and kept as a double, so that a
  // sum of 459 comes out as exactly 60.
  const double brightness = static_cast<double>((red + green + blue) / 7.65L);
  if (brightness >= 60) return colour;
  const auto fifth = [](uint32_t channel) {
    return static_cast<uint32_t>(std::llrint(channel * 0.2L));
  };
  return fifth(red) << 16 | fifth(green) << 8 | fifth(blue);
}

void EnhanceForMono(TDibGraphic& page) {
  for (int32_t row = 0; row < page.GetHeight(); ++row) {
    for (int32_t column = 0; column < page.GetWidth(); ++column) {
      page.SetPixelColor(column, row, EnhancedColour(page.GetPixelColor(column, row)));
    }
    Application().ProcessMessages();
  }
}
