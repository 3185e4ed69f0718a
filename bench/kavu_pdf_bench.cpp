// kavu's PDF assembly alone, as the end of a batch runs it: appends JPEG page
// files of one size and resolution to an existing document (or makes a new one)
// and saves it. The page files stay: a run deletes only the page files it made
// itself. bench/kavu_pdf_bench.sh times it beside qpdf --pages.
//
// Usage: kavu_pdf_bench <document> <width> <height> <dpi> <page.jpg>...
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Files.h"
#include "tool/kv_main.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s document width height dpi page.jpg...\n", argv[0]);
    return 2;
  }
  OutputFileName = argv[1];
  ProgramDir = IncludeTrailingPathDelimiter(ExtractFilePath(OutputFileName));
  OutputFormat = ofPdf;
  Append = true;
  const int32_t width = std::atoi(argv[2]);
  const int32_t height = std::atoi(argv[3]);
  const int32_t dpi = std::atoi(argv[4]);
  PageCounter = 0;
  for (int i = 5; i < argc && PageCounter < kMaxPages; ++i) {
    ImageProps[PageCounter++] = {width, height, dpi, argv[i]};
  }
  const std::string failure = AssemblePdf();
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  return 0;
}
