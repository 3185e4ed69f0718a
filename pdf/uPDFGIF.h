#pragma once
// GIF input of the PDF engine: the block walk of a GIF file and the painting
// of its picture into a 24-bit bitmap of the logical screen's size.
#include <cstdint>
#include <string>
#include <vector>

#include "pdf/uPDFImage.h"
#include "platform/Streams.h"

struct TGIFColor {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
};

struct TPDFGIFGraphicControl {
  bool Valid = false;
  int32_t DisposalMethod = 0;
  bool UserInput = false;
  bool Transparent = false;
  uint16_t DelayTime = 0;
  int32_t TransparentIndex = 0;
};

// One image descriptor with its colour table and its LZW data sub-blocks.
struct TPDFGIFImageBlock {
  uint16_t Left = 0;
  uint16_t Top = 0;
  uint16_t Width = 0;
  uint16_t Height = 0;
  bool HasLocalColorTable = false;
  bool Interlaced = false;
  bool LocalTableSorted = false;
  uint16_t LocalColorTableSize = 0;
  std::vector<TGIFColor> LocalColorTable;
  uint8_t CodeSize = 0;
  std::string Data;
  TPDFGIFGraphicControl GraphicControl;
};

// The largest logical screen painted, in bytes of its 24-bit bitmap (which the
// bitmap path holds twice): 13 bytes of a GIF file can claim 65535 x 65535.
inline constexpr int64_t MaxGIFScreenBytes = int64_t{1} << 25;

// Reads a GIF file's header, logical screen, global colour table and blocks,
// and paints its picture. The end of the data inside a block ends the walk;
// values that cannot be read count as 0. The whole rest of the stream is read
// at once (nothing beyond MaxImageBytes).
//
// Render paints the first image only: the later images of a file are the
// frames of an animation, which, painted over each other without their
// transparency and disposal, make a picture no viewer shows. Screen pixels the
// image does not cover, and image pixels whose data ends early, are white; an
// index beyond the colour table in use is black. Render raises
// EInvalidGraphic (and paints nothing) for a file without an image, an empty
// screen, a screen beyond MaxGIFScreenBytes, an image without a colour table
// and an LZW code size outside 2..8.
class TPDFGIFDecoder {
 public:
  void ReadFromStream(TStream& stream);
  void Render(TPDFBitmap& bitmap) const;

  std::string Version;
  bool ValidVersion = false;
  uint16_t ScreenWidth = 0;
  uint16_t ScreenHeight = 0;
  bool HasGlobalColorTable = false;
  uint16_t ColorResolution = 0;
  bool GlobalTableSorted = false;
  uint16_t GlobalColorTableSize = 0;
  uint8_t BackgroundIndex = 0;
  double PixelAspect = 1.0;
  std::vector<TGIFColor> GlobalColorTable;
  std::vector<TPDFGIFImageBlock> ImageBlocks;
  bool HasError = false;
  TPDFGIFGraphicControl LastGraphicControl;
};

// The GIF branch of TPDFImage::LoadFromStream (ImageFormatHooks().RenderGIF):
// reads the stream from position 0 and paints its picture into the bitmap;
// false when the file gives no picture.
bool RenderGIFImage(TStream& stream, TPDFBitmap& bitmap);
