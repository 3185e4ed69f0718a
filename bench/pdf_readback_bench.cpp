// One JPEG page appended to a PDF document on the road kavu takes (load, a new
// page after the last, the image fitted to it, every page's content
// compressed, saved beside the document and renamed over it), saved either
// with the read-back of the saved file or without it, so that two runs of one
// build differ in the read-back alone. bench/pdf_readback_bench.sh pairs them.
//
// Usage: pdf_readback_bench <read-back|no-read-back> <document> <page.jpg> <dpi>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pdf/uPDFFacade.h"

int main(int argc, char** argv) {
  const std::string mode = argc == 5 ? argv[1] : "";
  if (mode != "read-back" && mode != "no-read-back") {
    std::fprintf(stderr, "usage: %s read-back|no-read-back document page.jpg dpi\n", argv[0]);
    return 2;
  }
  const std::string document = argv[2];
  const double dpi = std::atof(argv[4]);
  TPDFFacade pdf;
  if (pdf.LoadFromFile(document) == 0) return 1;
  const int32_t before = pdf.PageCount();
  pdf.SelectPage(before);
  if (pdf.NewPages(1) != before + 1 || pdf.SelectPage(before + 1) == 0) return 1;
  if (pdf.AddImageFromFile(argv[3], 0) == 0) return 1;
  pdf.SetMeasurementUnits(kPDFUnitInches);
  // An A4 page at the given resolution, as the virtual scanner's page is.
  if (pdf.SetPageDimensions(2480 / dpi, 3508 / dpi) == 0) return 1;
  pdf.FitImage(0, 0, pdf.GetPageBox(kPDFMediaBox, kPDFBoxWidth),
               pdf.GetPageBox(kPDFMediaBox, kPDFBoxHeight), kPDFAlignCentre, kPDFAlignMiddle,
               kPDFRotateNone);
  pdf.CompressContent();
  const int32_t saved = mode == "read-back"
                            ? pdf.SaveToFileChecked(document, before + 1, before + 1)
                            : pdf.SaveToFile(document);
  if (saved == 0) {
    std::fprintf(stderr, "%s\n", pdf.LastErrorText().c_str());
    return 1;
  }
  return 0;
}
