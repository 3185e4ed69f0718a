// Loads a PDF file, appends one page holding a JPEG image and saves the
// document, through the PDF façade, as kavu appends to a document:
//   pdf_load_bench <in.pdf> <page.jpg> <out.pdf>
#include <cstdio>

#include "pdf/uPDFFacade.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pdf_load_bench <in.pdf> <page.jpg> <out.pdf>\n");
    return 2;
  }
  TPDFFacade pdf;
  if (pdf.LoadFromFile(argv[1]) == 0) return 1;
  const int32_t pages = pdf.PageCount();
  if (pdf.NewPages(1) != pages + 1) return 1;
  pdf.SelectPage(pages + 1);
  pdf.SetPageSize("A4");
  if (pdf.AddImageFromFile(argv[2], 0) == 0) return 1;
  pdf.FitImage(0, 0, pdf.PageWidth(), pdf.PageHeight(), kPDFAlignCentre, kPDFAlignMiddle,
               kPDFRotateNone);
  return pdf.SaveToFile(argv[3]) == 1 ? 0 : 1;
}
