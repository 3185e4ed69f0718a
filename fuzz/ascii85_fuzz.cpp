// ASCII85 decoding of any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdf/uPDFAscii85.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string decoded = Ascii85Decode(text);
  // At most four bytes come out of each byte that goes in ("z").
  if (decoded.size() > 4 * size) std::abort();
  return 0;
}
