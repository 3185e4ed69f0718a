// Whole-document loading of any bytes, then every page touched as a caller
// would: found, selected (its objects deciphered when a password was
// accepted), measured, its content decoded; then the document written out.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFPageTree.h"
#include "pdf/uPDFStructure.h"
#include "platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream input;
  input.Write(data, static_cast<int64_t>(size));
  TPDFDocument document;
  if (!document.LoadPDF(input)) return 0;
  // A page needs an object of its own: a count beyond them is a claim only.
  const int32_t pages =
      std::min<int32_t>(document.GetPageCount(), static_cast<int32_t>(document.IndObjs.size()));
  for (int32_t n = 1; n <= pages; ++n) {
    document.PageTree->SelectPage(n);
    document.PageTree->NotifyPageReference();
    document.PageTree->PageWidth();
    document.PageTree->PageHeight();
    if (document.PageTree->PageDict != nullptr) {
      if (auto* contents =
              dynamic_cast<TPDFStream*>(document.PageTree->PageDict->Get("Contents", true)))
        contents->DecodedData();
    }
  }
  document.GetInfoValue("Title");
  TMemoryStream output;
  document.WritePDF(output);
  return 0;
}
