// Whole-document loading of any bytes, then every page touched as a caller
// would: found, selected (its objects deciphered when a password was
// accepted), measured, its content decoded; then the document written out.
#include <cstddef>
#include <cstdint>

#include "fuzz/pdf_touch.h"
#include "pdf/uPDFDocument.h"
#include "platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream input;
  input.Write(data, static_cast<int64_t>(size));
  TPDFDocument document;
  if (!document.LoadPDF(input)) return 0;
  TouchEveryPage(document);
  TMemoryStream output;
  document.WritePDF(output);
  return 0;
}
