/*
 * Turns one SANE page, which arrives as a single grey or RGB frame or as three single-band frames,
 * into a bottom-up packed bitmap in global memory. Read pulls frames from the device under one
 * byte budget of kMaxPageBytes, starting the device again between frames until one is marked last.
 * ToPackedBitmap then checks through LayoutOf that the frames form one page, sizes the block and
 * has WriteRows fill it. Describe predicts the page's TWAIN shape from the first frame's
 * parameters alone. Samples of 16 bits are cut to 8 and lineart is inverted, so a bitmap has 1, 8
 * or 24 bits per pixel.
 */
#include "dsm/SanePage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsm/Dib.h"
#include "dsm/SaneDevice.h"
#include "imaging/EnTwain.h"

namespace {

// One frame per colour band is the most a page uses; a fourth frame makes Read fail as
// unsupported.
constexpr size_t kMaxFramesPerPage = 3;

int ChannelsOf(SANE_Frame format) { return format == SANE_FRAME_RGB ? 3 : 1; }

bool SingleBand(SANE_Frame format) {
  return format == SANE_FRAME_RED || format == SANE_FRAME_GREEN || format == SANE_FRAME_BLUE;
}

// The whole lines a frame holds: what it announced, or what arrived when
// that is less or the length was unknown. 0 for parameters that do not
// describe a readable frame.
int64_t LinesOf(const SaneFrame& frame) {
  const SANE_Parameters& p = frame.Parameters;
  const int depth = p.depth;
  if (p.pixels_per_line <= 0 || p.bytes_per_line <= 0 || (depth != 1 && depth != 8 && depth != 16))
    return 0;
  // The packed size of one line: 1000 RGB pixels at depth 16 need (1000*3*16+7)/8 = 6000 bytes, so
  // a bytes_per_line below that makes the frame unreadable.
  const int64_t needed = (int64_t{p.pixels_per_line} * ChannelsOf(p.format) * depth + 7) / 8;
  if (p.bytes_per_line < needed) return 0;
  const auto received =
      static_cast<int64_t>(frame.Bytes.size() / static_cast<size_t>(p.bytes_per_line));
  // Negative lines means the length was unknown, so the count of whole lines received is used; a
  // partial last line is always dropped.
  return p.lines >= 0 ? std::min<int64_t>(received, p.lines) : received;
}

// One sample of 8 or 16 bits, as an 8-bit value (16-bit samples are in the
// machine's byte order).
uint8_t SampleAt(const uint8_t* row, size_t index, int depth) {
  if (depth == 8) return row[index];
  uint16_t sample = 0;
  std::memcpy(&sample, row + 2 * index, sizeof sample);
  // Only the high byte is kept, so 0x1234 becomes 0x12.
  return static_cast<uint8_t>(sample >> 8);
}

int32_t PelsPerMetre(double dpi) {
  // Resolutions outside (0, 100000) put 0 in the header.
  return dpi > 0 && dpi < 100000 ? dsm::PelsPerMeter(static_cast<int>(std::lround(dpi))) : 0;
}

struct Layout {
  uint16_t BitCount = 0;
  // The number of palette entries: 2 for lineart, 256 for grey, 0 for 24-bit.
  uint32_t Colours = 0;
  int64_t Width = 0;
  int64_t Height = 0;
};

// The bitmap layout of the frames, or false when they do not make one page.
bool LayoutOf(const std::vector<SaneFrame>& frames, Layout& layout) {
  if (frames.empty()) return false;
  const SANE_Parameters& first = frames[0].Parameters;
  layout.Width = first.pixels_per_line;
  layout.Height = LinesOf(frames[0]);
  if (frames.size() == 1) {
    if (first.format == SANE_FRAME_GRAY) {
      // 1-bit grey becomes a two-colour bitmap, while 8- and 16-bit grey both become 8-bit with a
      // 256-entry ramp.
      layout.BitCount = first.depth == 1 ? 1 : 8;
      layout.Colours = first.depth == 1 ? 2 : 256;
    } else if (first.format == SANE_FRAME_RGB && first.depth != 1) {
      layout.BitCount = 24;
    } else {
      return false;
    }
  } else {
    // A multi-frame page must be exactly one red, one green and one blue frame of equal depth and
    // width, in any order; its height is the shortest of the three.
    if (frames.size() != 3) return false;
    std::array<bool, 3> seen{};
    for (const SaneFrame& frame : frames) {
      const SANE_Parameters& p = frame.Parameters;
      if (!SingleBand(p.format) || p.depth == 1 || p.depth != first.depth ||
          p.pixels_per_line != first.pixels_per_line)
        return false;
      // SingleBand was checked above, so red, green and blue index 0, 1 and 2; a repeated band
      // leaves another unseen and is refused below.
      seen[p.format - SANE_FRAME_RED] = true;
      layout.Height = std::min(layout.Height, LinesOf(frame));
    }
    if (!seen[0] || !seen[1] || !seen[2]) return false;
    layout.BitCount = 24;
  }
  return layout.Height > 0 && layout.Width > 0;
}

void WriteRows(const std::vector<SaneFrame>& frames, const Layout& layout, uint64_t stride,
               uint8_t* pixels) {
  const SANE_Parameters& first = frames[0].Parameters;
  const auto width = static_cast<size_t>(layout.Width);
  for (int64_t y = 0; y < layout.Height; ++y) {
    // Bitmap rows are stored bottom-up, so input line y lands at row Height-1-y.
    uint8_t* out = pixels + static_cast<uint64_t>(layout.Height - 1 - y) * stride;
    if (frames.size() == 3) {
      for (const SaneFrame& frame : frames) {
        const uint8_t* in =
            frame.Bytes.data() +
            static_cast<size_t>(y) * static_cast<size_t>(frame.Parameters.bytes_per_line);
        // Bitmap pixels are blue, green, red.
        const size_t slot = 2 - static_cast<size_t>(frame.Parameters.format - SANE_FRAME_RED);
        for (size_t x = 0; x < width; ++x) out[3 * x + slot] = SampleAt(in, x, first.depth);
      }
      continue;
    }
    const uint8_t* in =
        frames[0].Bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(first.bytes_per_line);
    if (layout.BitCount == 1) {
      const size_t bytes = (width + 7) / 8;
      // SANE lineart uses 1 for black while palette entry 0 is black, so the bits are inverted.
      for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(~in[i]);
      // Bits past the width are cleared: a width of 10 leaves 2 pixels in the last byte, kept by
      // the mask 0xC0.
      if (width % 8) out[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
    } else if (layout.BitCount == 8) {
      for (size_t x = 0; x < width; ++x) out[x] = SampleAt(in, x, first.depth);
    } else {
      for (size_t x = 0; x < width; ++x) {
        // SANE's red, green, blue samples are swapped into the bitmap's blue, green, red order.
        out[3 * x + 0] = SampleAt(in, 3 * x + 2, first.depth);
        out[3 * x + 1] = SampleAt(in, 3 * x + 1, first.depth);
        out[3 * x + 2] = SampleAt(in, 3 * x + 0, first.depth);
      }
    }
  }
}

}  // namespace

namespace SanePage {

// Length -1 means the page length is unknown. Single-band frames are described as RGB because
// three of them make one 24-bit page, and 16-bit data is reported as 8 bits per sample because it
// is cut down when written. The shape's fields are filled even when false is returned.
bool Describe(const SANE_Parameters& first, SanePageShape& shape) {
  shape.Width = first.pixels_per_line;
  shape.Length = first.lines >= 0 ? first.lines : -1;
  if (first.format == SANE_FRAME_GRAY) {
    const bool lineart = first.depth == 1;
    shape.SamplesPerPixel = 1;
    shape.BitsPerSample = lineart ? 1 : 8;
    shape.BitsPerPixel = shape.BitsPerSample;
    shape.PixelType = lineart ? TWPT_BW : TWPT_GRAY;
  } else if ((first.format == SANE_FRAME_RGB || SingleBand(first.format)) && first.depth != 1) {
    shape.SamplesPerPixel = 3;
    shape.BitsPerSample = 8;
    shape.BitsPerPixel = 24;
    shape.PixelType = TWPT_RGB;
  } else {
    return false;
  }
  return first.pixels_per_line > 0 && (first.depth == 1 || first.depth == 8 || first.depth == 16);
}

// The first frame must already be started: Read fetches each frame's parameters, reads the frame
// and calls Start before each following one. Every frame takes what arrived from the budget, so a
// page's frames together stay within kMaxPageBytes, and a frame that announces more than what
// remains fails before any read.
SANE_Status Read(SaneDevice& device, std::vector<SaneFrame>& frames) {
  frames.clear();
  uint64_t budget = kMaxPageBytes;
  for (;;) {
    if (frames.size() == kMaxFramesPerPage) return SANE_STATUS_UNSUPPORTED;
    SaneFrame frame;
    SANE_Status status = device.Parameters(frame.Parameters);
    if (status != SANE_STATUS_GOOD) return status;
    const SANE_Parameters& p = frame.Parameters;
    if (p.lines > 0 && p.bytes_per_line > 0) {
      const uint64_t announced = uint64_t(p.lines) * uint64_t(p.bytes_per_line);
      if (announced > budget) return SANE_STATUS_NO_MEM;
      frame.Bytes.reserve(static_cast<size_t>(announced));
    }
    status = device.ReadFrame(frame.Bytes, budget);
    if (status != SANE_STATUS_GOOD) return status;
    budget -= frame.Bytes.size();
    const bool last = p.last_frame != SANE_FALSE;
    frames.push_back(std::move(frame));
    if (last) return SANE_STATUS_GOOD;
    status = device.Start();
    if (status != SANE_STATUS_GOOD) return status;
  }
}

SANE_Status ToPackedBitmap(const std::vector<SaneFrame>& frames, double xDpi, double yDpi,
                           HGLOBAL& bitmap) {
  // On any failure the bitmap stays null and no memory is kept.
  bitmap = nullptr;
  Layout layout;
  if (!LayoutOf(frames, layout)) return SANE_STATUS_INVAL;
  constexpr auto kMaxSide = static_cast<int64_t>(std::numeric_limits<int32_t>::max());
  // Width and height must fit the header's signed 32-bit fields.
  if (layout.Width > kMaxSide || layout.Height > kMaxSide) return SANE_STATUS_NO_MEM;
  const uint64_t stride = dsm::DibStride(uint64_t(layout.Width), layout.BitCount);
  const uint64_t imageBytes = stride * uint64_t(layout.Height);
  // The palette takes 4 bytes per entry: 8 bytes for lineart, 1024 for grey, none for RGB.
  const uint64_t headerBytes = sizeof(BITMAPINFOHEADER) + 4 * uint64_t{layout.Colours};
  // The image is compared against the limit minus the header, so the check's sum cannot overflow.
  if (imageBytes > kMaxPageBytes - headerBytes) return SANE_STATUS_NO_MEM;

  // GHND gives movable, zero-filled memory, so the row padding WriteRows skips is already zero.
  HGLOBAL block = GlobalAlloc(GHND, static_cast<size_t>(headerBytes + imageBytes));
  auto* start = block ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
  if (!start) {
    if (block) GlobalFree(block);
    return SANE_STATUS_NO_MEM;
  }
  // A positive height marks the rows as bottom-up, which is the order WriteRows writes them in.
  const BITMAPINFOHEADER header{sizeof(BITMAPINFOHEADER),
                                static_cast<int32_t>(layout.Width),
                                static_cast<int32_t>(layout.Height),
                                1,
                                layout.BitCount,
                                BI_RGB,
                                static_cast<uint32_t>(imageBytes),
                                PelsPerMetre(xDpi),
                                PelsPerMetre(yDpi),
                                layout.Colours,
                                0};
  std::memcpy(start, &header, sizeof header);
  uint8_t* palette = start + sizeof header;
  for (uint32_t i = 0; i < layout.Colours; ++i) {
    // Blue, green, red, reserved; grey ramps from black, and lineart is black
    // then white.
    const auto level = static_cast<uint8_t>(i * 255 / (layout.Colours - 1));
    palette[4 * i + 0] = palette[4 * i + 1] = palette[4 * i + 2] = level;
  }
  WriteRows(frames, layout, stride, start + headerBytes);
  // The block is unlocked before it is handed out, and from then on it belongs to the caller.
  GlobalUnlock(block);
  bitmap = block;
  return SANE_STATUS_GOOD;
}

}  // namespace SanePage
