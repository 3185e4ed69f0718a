// PNG files of any bytes added to a document as images: the chunk walk, the
// checks of its header, palette and CRCs, inflating, unfiltering and
// de-interlacing, and the XObject builder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pdf/uPDFDocument.h"
#include "platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream stream;
  stream.WriteBuffer(data, static_cast<int64_t>(size));
  TPDFDocument document;
  const TPDFImage* image = document.AddImage(stream, 1, 0);
  if (image != nullptr && (image->Width <= 0 || image->Height <= 0 || image->Ref == nullptr))
    std::abort();
  return 0;
}
