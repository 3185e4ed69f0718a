// Parse, write, parse again, write again: the two texts must be the same, so
// that what the engine writes reads back as what it had. An object read whole
// is written so that it reads whole again: the engine's own text is never
// what makes an object look damaged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "pdf/uPDFStructure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TPDFStructure first;
  size_t end = 0;
  bool whole = false;
  const TPDFObject* parsed = first.ParseObject(text, end, whole);
  if (parsed == nullptr) return 0;
  // A blank after the text: a lone "<>" (an empty hex string) needs three bytes.
  const std::string written = parsed->WriteText() + " ";

  TPDFStructure second;
  bool rewhole = false;
  const TPDFObject* reparsed = second.ParseObject(written, end, rewhole);
  if (reparsed == nullptr) {
    std::fprintf(stderr, "written text does not parse: [%s]\n", written.c_str());
    __builtin_trap();
  }
  if (whole && !rewhole) {
    std::fprintf(stderr, "written text is not read whole: [%s]\n", written.c_str());
    __builtin_trap();
  }
  const std::string rewritten = reparsed->WriteText() + " ";
  if (rewritten != written) {
    std::fprintf(stderr, "text changed:\n[%s]\n[%s]\n", written.c_str(), rewritten.c_str());
    __builtin_trap();
  }
  return 0;
}
