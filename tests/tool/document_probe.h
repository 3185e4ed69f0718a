#pragma once
// Documents (PDF and multi-page TIFF) and the folders they lie in, as the
// whole-program tests make and read them back: page counts from qpdf and
// pdfinfo or from libtiff's tiffinfo, never from the code under test, and
// documents made by ghostscript or by a first run of kavu.
#include <filesystem>
#include <set>
#include <string>

#include "tests/tool/kavu_sandbox.h"
#include "tests/tool/pdf_probe.h"

namespace kavu_test {

// The settings of the source manager with one virtual source, "V", of the
// keys given.
inline std::string SingleSource(const std::string& sourceKeys) {
  return "[SANE]\nEnabled=0\n[DSM]\nSources=1\n[Source0]\nProductName=V\n" + sourceKeys;
}

// The page count of a document as qpdf and pdfinfo both read it, after qpdf
// checked it without a warning; -1 when they disagree or refuse it.
inline int CheckedPdfPages(const std::string& pdf) {
  if (!ToolAccepts("qpdf --check " + Quoted(pdf))) return -1;
  const std::string qpdf = ToolOutput("qpdf --show-npages " + Quoted(pdf));
  const std::string poppler = InfoLine(PdfInfo(pdf), "Pages");
  if (qpdf.empty() || poppler == "<none>" || std::stoi(qpdf) != std::stoi(poppler)) return -1;
  return std::stoi(qpdf);
}

// The pages of a multi-page TIFF file as tiffinfo lists them; -1 when it
// reports an error.
inline int CheckedTiffPages(const std::string& tif) {
  if (!ToolAccepts("tiffinfo " + Quoted(tif))) return -1;
  const std::string count =
      ToolOutput("tiffinfo " + Quoted(tif) + " 2>&1 | grep -c '^TIFF Directory at offset'");
  return count.empty() ? -1 : std::stoi(count);
}

inline bool IsPdf(const std::string& format) { return format == "pdf"; }

// The pages of a document of the output format ("pdf" or "multi_tif").
inline int CheckedPages(const std::string& format, const std::string& path) {
  return IsPdf(format) ? CheckedPdfPages(path) : CheckedTiffPages(path);
}

// A document of `pages` pages in the format: a ghostscript PDF, or a
// multi-page TIFF file of kavu's own.
inline bool MakeDocument(KavuSandbox& box, const std::string& format, const std::string& path,
                         int pages) {
  if (IsPdf(format)) return MakeGhostscriptPdf(path, pages);
  box.UseDsmConfig(SingleSource("FeederPages=" + std::to_string(pages) + "\n"));
  return box.Run({"multi_tif", "filename", path}) == 0 && box.DoneMessage() == "<none>" &&
         CheckedTiffPages(path) == pages;
}

inline std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace kavu_test
