// The BMP decoder on bytes of outside origin, as a BMP file and as a packed
// bitmap: either a refusal (EInvalidGraphic) or a result whose rows, colour
// table and header agree with one another.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/BmpDecoder.h"

namespace {

void Check(const TDecodedBitmap& bitmap) {
  const BITMAPINFOHEADER& header = bitmap.Header;
  if (header.biWidth <= 0 || header.biHeight <= 0) std::abort();
  if (bitmap.Bits.size() != header.biSizeImage) std::abort();
  const int64_t row = (int64_t{header.biWidth} * header.biBitCount + 31) / 32 * 4;
  if (row * header.biHeight != static_cast<int64_t>(header.biSizeImage)) std::abort();
  if (header.biBitCount <= 8 ? bitmap.Colors.size() != header.biClrUsed : !bitmap.Colors.empty())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    Check(DecodeBmpFile(data, size));
  } catch (const EInvalidGraphic&) {
  }
  try {
    Check(DecodePackedBitmap(data, size));
  } catch (const EInvalidGraphic&) {
  }
  return 0;
}
