// GIF files of any bytes added to a document as images: the block walk, the
// LZW decoding of the first image, its painting onto the logical screen and
// the bitmap path into a Flate-compressed RGB image.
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
  if (image != nullptr && (image->Width <= 0 || image->Compress != 0)) std::abort();
  return 0;
}
