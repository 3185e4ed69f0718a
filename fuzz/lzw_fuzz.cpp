// LZW decoding of any bytes. The first byte chooses the bit order, the early
// change and the initial code width (0 to 15, most of them refused).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdf/uPDFLZW.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TPDFLZWDecompressor decoder;
  decoder.MSBFirst = (data[0] & 1) != 0;
  decoder.EarlyChange = (data[0] & 2) != 0;
  decoder.InitialCodeWidth = (data[0] >> 2) & 15;
  decoder.OutputLimit = uint64_t{1} << 20;
  std::string codes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string decoded = decoder.Decompress(codes);
  if (decoded.size() > decoder.OutputLimit) std::abort();
  if (decoder.LimitReached && decoded.size() != decoder.OutputLimit) std::abort();
  return 0;
}
