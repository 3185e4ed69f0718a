// Number tokens and text strings of PDF files: reading them, and what is
// written back from what was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdf/uPDFExtra.h"
#include "pdf/uPDFFontConst.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bool number = IsPDFNumber(bytes);
  double value = PDFStrToFloat(bytes);
  if (!number && value != 0) std::abort();
  // What is written is a number token again.
  for (int32_t decimals : {0, 4, 8}) {
    if (!IsPDFNumber(PDFFloatToStr(0, decimals, value))) std::abort();
  }
  std::string ansi = PDFTextToAnsi(bytes);
  if (ansi.size() > size) std::abort();
  // PDFDocEncoding text survives the way through ANSI and back.
  bool utf16 = size >= 2 && data[0] == 0xFE && data[1] == 0xFF;
  if (!utf16 && AnsiToPDFText(ansi) != bytes) std::abort();
  return 0;
}
