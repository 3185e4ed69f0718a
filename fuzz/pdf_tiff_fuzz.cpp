// TIFF files of any bytes added to a document as images: the directory chain,
// the strips, the decoders and the XObject builders; the page index comes from
// the input's length. Also the Exif reading of the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFTIFF.h"
#include "platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream stream;
  stream.WriteBuffer(data, static_cast<int64_t>(size));
  TPDFDocument document;
  document.AddImage(stream, static_cast<int32_t>(size % 4), 0);
  int32_t xDpi = 0, yDpi = 0;
  ReadExifResolution(std::string(reinterpret_cast<const char*>(data), size), xDpi, yDpi);
  return 0;
}
