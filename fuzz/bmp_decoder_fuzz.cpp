// The BMP decoder on bytes of outside origin, as a BMP file and as a packed
// bitmap: either a refusal (EInvalidGraphic) or a result whose rows, colour
// table and header agree with one another.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// Every input is checked and planned in full; only results up to this size
// are decoded, as a larger one runs the same code for longer.
constexpr uint32_t DecodedBytesTried = 64u << 20;

void DecodeSmall(const TBitmapDecoder& decoder, TDecodedBitmap (*decode)(const uint8_t*, size_t),
                 const uint8_t* data, size_t size) {
  if (decoder.Header().biSizeImage > DecodedBytesTried) return;
  const TDecodedBitmap bitmap = decode(data, size);
  Check(bitmap);
  if (std::memcmp(&bitmap.Header, &decoder.Header(), sizeof(BITMAPINFOHEADER)) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    DecodeSmall(TBitmapDecoder::ForBmpFile(data, size), DecodeBmpFile, data, size);
  } catch (const EInvalidGraphic&) {
  }
  try {
    DecodeSmall(TBitmapDecoder::ForPackedBitmap(data, size), DecodePackedBitmap, data, size);
  } catch (const EInvalidGraphic&) {
  }
  return 0;
}
