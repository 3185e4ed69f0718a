#pragma once
// Draws the generated test pages of the virtual sources: a page that looks
// like a printed document, so that everything downstream (crops, conversion
// to grey and black and white, compression) has real work to do.
//
// The page shows a title with the page number, a line naming the source,
// sheet side and resolution, a grey ramp, a row of colour patches, paragraphs
// of "text" in a small built-in bitmap font whose words are drawn from the
// page number (so no two pages of a batch are alike), and a footer. Everything
// is laid out in millimetres and drawn at the page's own resolution, by
// filling spans of rows, never pixel by pixel through a call per pixel.
#include <cstdint>
#include <string>

#include "dsm/Dib.h"

namespace dsm {

struct PageContent {
  int PageNumber = 1;  // 1-based within the batch
  std::string SourceName;
  std::string Side;       // "FRONT", "BACK" or empty
  std::string LightPath;  // "REFLECTIVE" or "TRANSMISSIVE"
};

// Pixels for a length in millimetres at a resolution, rounded to the nearest.
int32_t PixelsOfMm(double mm, int dpi);

// Draws the page, white with its content, over every pixel of the raster
// (row padding is left alone) at xDpi x yDpi.
void RenderPage(const RgbRaster& page, int xDpi, int yDpi, const PageContent& content);

}  // namespace dsm
