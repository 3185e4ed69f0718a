#pragma once
// SanePage: one scanned page as SANE delivers it, and the packed bitmap that a
// TWAIN native transfer hands over for it.
//
// A page is one grey or pixel-interleaved colour frame, or a red, a green and
// a blue frame from a three-pass scanner. SANE's depth-1 grey is lineart
// (bit 1 is black) and becomes a 1-bit bitmap with a black-then-white
// palette; 8- and 16-bit grey become 8-bit grey; colour becomes 24-bit
// (16-bit samples keep their high byte). The bitmap is bottom-up with rows
// aligned to 4 bytes, its resolution in pixels per metre. Every size is worked
// out in 64 bits and checked against kMaxPageBytes before anything is
// allocated; a frame of unknown length (lines -1) grows up to the same cap.
// Failures are SANE statuses, so that one mapping turns them into TWAIN's.
#include <sane/sane.h>

#include <cstdint>
#include <vector>

#include "dsm/Dib.h"
#include "platform/GlobalMemory.h"

class SaneDevice;

struct SaneFrame {
  SANE_Parameters Parameters{};
  std::vector<uint8_t> Bytes;
};

// What DAT_IMAGEINFO reports before the page is read.
struct SanePageShape {
  int32_t Width = 0;
  int32_t Length = -1;  // -1 while unknown
  int16_t SamplesPerPixel = 1;
  int16_t BitsPerSample = 8;
  int16_t BitsPerPixel = 8;
  uint16_t PixelType = 0;  // TWPT_*
};

namespace SanePage {

// Raw bytes of one page, and its packed bitmap, may not exceed this: the
// manager's bound for every bitmap.
inline constexpr uint64_t kMaxPageBytes = dsm::kMaxDibBytes;

// The shape of the page whose first frame has these parameters; false for a
// frame this module cannot turn into a bitmap.
bool Describe(const SANE_Parameters& first, SanePageShape& shape);
// Reads every frame of the page whose first frame has just been started.
SANE_Status Read(SaneDevice& device, std::vector<SaneFrame>& frames);
// The packed bitmap of the frames, in a new global memory block.
SANE_Status ToPackedBitmap(const std::vector<SaneFrame>& frames, double xDpi, double yDpi,
                           HGLOBAL& bitmap);

}  // namespace SanePage
