// Parse, write, parse again, write again: the two texts must be the same, so
// that what the engine writes reads back as what it had.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "pdf/uPDFStructure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TPDFStructure first;
  const TPDFObject* parsed = first.ParseObject(text);
  if (parsed == nullptr) return 0;
  // A blank after the text: a lone "<>" (an empty hex string) needs three bytes.
  const std::string written = parsed->WriteText() + " ";

  TPDFStructure second;
  const TPDFObject* reparsed = second.ParseObject(written);
  if (reparsed == nullptr) {
    std::fprintf(stderr, "written text does not parse: [%s]\n", written.c_str());
    __builtin_trap();
  }
  const std::string rewritten = reparsed->WriteText() + " ";
  if (rewritten != written) {
    std::fprintf(stderr, "text changed:\n[%s]\n[%s]\n", written.c_str(), rewritten.c_str());
    __builtin_trap();
  }
  return 0;
}
