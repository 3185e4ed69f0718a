// A document loaded from its file, which is mapped and keeps its streams
// there, against the same bytes loaded from memory: the two loads agree, and
// after every page is touched as a caller would (selected, deciphered,
// measured, its content decoded) and a readable encrypted document is made
// plain, both write the very same file. The threshold of a large stream is
// lowered to one byte, so that every stream of the mapped load stays in the
// file and is read, deciphered and written from there.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/pdf_touch.h"
#include "pdf/uPDFDocument.h"
#include "platform/Streams.h"

namespace {

// The input as a file without a name in any folder, named by its descriptor.
const std::string& InputPath() {
  static const std::string path = [] {
    const int fd = ::memfd_create("pdf_load_mapped", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void WriteInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(InputPath().c_str(), "wb");
  if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size) ||
      std::fclose(file) != 0)
    std::abort();
}

// Touched as a caller would, made plain when it can be, and written.
std::string TouchAndWrite(TPDFDocument& document, bool& written) {
  TouchEveryPage(document);
  if (document.EncryptionState() == 1 && document.ChangesAllowed()) document.RemoveEncryption();
  TMemoryStream output;
  written = document.WritePDF(output);
  return std::string(output.Bytes().begin(), output.Bytes().end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteInput(data, size);
  TMemoryStream input;
  input.Write(data, static_cast<int64_t>(size));
  TPDFDocument read;
  TPDFDocument mapped;
  mapped.LargeStreamBytes = 1;
  const bool readLoaded = read.LoadPDF(input);
  const bool mappedLoaded = mapped.LoadPDFMapped(InputPath(), TMapReading::Cached);
  if (readLoaded != mappedLoaded) {
    std::fprintf(stderr, "the loads disagree: from memory %d, mapped %d\n", readLoaded,
                 mappedLoaded);
    std::abort();
  }
  if (!readLoaded) return 0;
  bool readWritten = false;
  bool mappedWritten = false;
  const std::string fromRead = TouchAndWrite(read, readWritten);
  const std::string fromMapped = TouchAndWrite(mapped, mappedWritten);
  if (readWritten != mappedWritten || fromRead != fromMapped) {
    std::fprintf(stderr, "the saved files differ: %zu bytes (%d) from memory, %zu (%d) mapped\n",
                 fromRead.size(), readWritten, fromMapped.size(), mappedWritten);
    std::abort();
  }
  return 0;
}
