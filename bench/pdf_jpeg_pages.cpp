// One PDF document of JPEG pages, as the scanning tool builds it: every file
// becomes one page of its own size at its resolution, the image filling the
// page, the contents compressed, the document saved.
//   pdf_jpeg_pages out.pdf page1.jpg [page2.jpg ...]
#include <cstdio>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFPainter.h"
#include "platform/Streams.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s out.pdf page.jpg...\n", argv[0]);
    return 2;
  }
  TPDFDocument document;
  document.NewBlankDocument();
  TPDFPageTree& tree = *document.PageTree;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) tree.InsertPages(tree.PageCount() + 1, 1, 612, 792);
    TFileStream file(argv[i], TFileMode::OpenRead);
    TPDFImage* image = document.AddImage(file, 1, 0);
    if (image == nullptr) {
      std::fprintf(stderr, "%s: no image\n", argv[i]);
      return 1;
    }
    const double dpi = image->XResolution > 0 ? image->XResolution : 72;
    const double width = image->Width * 72.0 / dpi;
    const double height = image->Height * 72.0 / dpi;
    tree.SetPageWidth(width);
    tree.SetPageHeight(height);
    PlaceImage(tree, *image, 1.0, 0, 0, height, width, height, 1, 1, 0);
  }
  document.CompressAllContent();
  return document.SavePDFFile(argv[1]) ? 0 : 1;
}
