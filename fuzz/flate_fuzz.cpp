// Flate decompression and predictor undoing on any bytes. The first three
// bytes choose the predictor parameters; the rest is taken as a zlib stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdf/uPDFFlate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const int32_t kPredictors[8] = {1, 2, 10, 11, 12, 15, 3, -7};
  TPredictorParams params;
  params.Predictor = kPredictors[data[0] & 7];
  params.Colors = static_cast<int32_t>((data[0] >> 3) & 7) - 1;  // -1 to 6
  params.BitsPerComponent = (data[0] & 0x40) ? 16 : 8;
  params.Columns =
      static_cast<int32_t>(data[1] | (data[2] & 0x7F) << 8) - ((data[2] & 0x80) ? 4 : 0);
  std::string stream(reinterpret_cast<const char*>(data + 3), size - 3);

  // A small limit keeps bombs quick; the growth and the cut are the same code.
  TInflateEnd end = TInflateEnd::Complete;
  std::string inflated = FlateDecompressString(stream, &end, uint64_t{16} << 20);
  if (inflated.size() > (size_t{16} << 20)) std::abort();
  std::string undone = UndoPredictor(inflated, params);
  if (undone.size() > inflated.size()) std::abort();
  // Whatever was inflated compresses and inflates back to itself.
  if (!inflated.empty() && inflated.size() < 65536 &&
      FlateDecompressString(FlateCompressString(inflated)) != inflated) {
    std::abort();
  }
  return 0;
}
