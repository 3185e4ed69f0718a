// The cross-reference reader over any bytes: the section at "startxref" and
// the chains it leads to, every event answered, and again with the positions
// counted from a header that does not stand first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pdf/uPDFXRef.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TPDFXRefReader reader(bytes);
  uint64_t sum = 0;
  reader.OnXRefEntry = [&sum](int64_t n, int64_t offset, int64_t generation, char kind) {
    sum += static_cast<uint64_t>(n) + static_cast<uint64_t>(offset) +
           static_cast<uint64_t>(generation) + static_cast<uint64_t>(kind);
  };
  reader.OnTrailer = [&sum](const std::string& text) { sum += text.size(); };
  reader.OnXRefSection = [&sum](int64_t position) { sum += static_cast<uint64_t>(position); };
  reader.ReadSection(reader.FindStartXRef());
  // The start of the file as a section too: files without "%%EOF" land there.
  reader.ReadSection(0);
  // Positions counted from a header that bytes stand before, as the
  // document tries them.
  const size_t header = bytes.substr(0, ReadersLookBytes).find("%PDF-");
  if (header != std::string_view::npos && header > 0) {
    TPDFXRefReader based(bytes);
    based.Base = static_cast<int64_t>(header);
    based.OnXRefEntry = reader.OnXRefEntry;
    based.OnTrailer = reader.OnTrailer;
    based.OnXRefSection = reader.OnXRefSection;
    based.ReadSection(based.Based(based.FindStartXRef()));
  }
  return sum == 42 ? 0 : 0;
}
