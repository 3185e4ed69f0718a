// The image inputs of the PDF engine on whole files, for bench/pdf_image_inputs.sh.
//   pdf_image_inputs tiff out.pdf page1.tif [page2.tif ...]
//     one PDF document of the TIFF pages through the façade, as the scanning
//     tool builds it: each page its image's size at its resolution.
//   pdf_image_inputs png-rows file.png
//     the rows of the PNG decoded once (chunk walk, inflate, filters undone),
//     as PIL's Image.open().load() decodes it.
//   pdf_image_inputs png file.png rounds
//     the PNG read `rounds` times; prints the fastest and the median of the
//     rows decoded alone (chunk walk, inflate, filters undone) and of the whole
//     load (the rows Flate-compressed again for the PDF), in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdf/uPDFFacade.h"
#include "pdf/uPDFPNG.h"
#include "platform/Streams.h"

namespace {

int TiffDocument(int argc, char** argv) {
  TPDFFacade pdf;
  pdf.SetMeasurementUnits(kPDFUnitInches);
  pdf.SetOrigin(kPDFOriginTopLeft);
  for (int i = 3; i < argc; ++i) {
    if (i > 3 && pdf.NewPages(1) == 0) return 1;
    // The page is sized after the image: add it, read its size, then place it.
    const int32_t image = pdf.AddImageFromFile(argv[i], 1);
    if (image == 0) {
      std::fprintf(stderr, "%s: no image\n", argv[i]);
      return 1;
    }
    pdf.SetPageSize("A4");
    pdf.FitImage(0, 0, pdf.PageWidth(), pdf.PageHeight(), kPDFAlignCentre, kPDFAlignMiddle,
                 kPDFRotateNone);
  }
  pdf.CompressContent();
  return pdf.SaveToFile(argv[2]) == 1 ? 0 : 1;
}

double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void Report(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%s fastest %.1f ms median %.1f ms\n", what, times.front(), times[times.size() / 2]);
}

int PngRounds(const char* path, int rounds) {
  TMemoryStream file;
  file.LoadFromFile(path);
  std::vector<double> decode, load;
  size_t rows = 0, compressed = 0;
  for (int round = 0; round < rounds; ++round) {
    // The rows alone: the chunk walk, inflating and unfiltering.
    file.SetPosition(0);
    auto start = std::chrono::steady_clock::now();
    TPNGReader walk;
    walk.ReadChunks(file);
    rows = walk.UnfilteredRows(walk.Data).size();
    decode.push_back(Milliseconds(std::chrono::steady_clock::now() - start));
    // The whole load, the rows compressed again.
    file.SetPosition(0);
    start = std::chrono::steady_clock::now();
    TPNGReader reader;
    reader.LoadFromStream(file);
    load.push_back(Milliseconds(std::chrono::steady_clock::now() - start));
    compressed = reader.Data.size();
  }
  Report("decode", decode);
  Report("load", load);
  std::printf("rows %zu bytes, compressed again %zu bytes\n", rows, compressed);
  return rows > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "tiff" && argc >= 4) return TiffDocument(argc, argv);
  if (mode == "png-rows" && argc == 3) {
    TFileStream file(argv[2], TFileMode::OpenRead);
    TPNGReader reader;
    reader.ReadChunks(file);
    return reader.UnfilteredRows(reader.Data).empty() ? 1 : 0;
  }
  if (mode == "png" && argc == 4) return PngRounds(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: %s tiff out.pdf page.tif... | png-rows file.png | png file.png rounds\n",
               argv[0]);
  return 2;
}
