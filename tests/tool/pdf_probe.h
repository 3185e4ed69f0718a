#pragma once
// Reads back PDF documents with the Debian tools (poppler's pdfinfo,
// pdfimages and pdftoppm), never with the code under test, and makes input
// documents with ghostscript.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/tool/image_probe.h"

namespace kavu_test {

inline std::string PdfInfo(const std::string& pdf, const std::string& options = "") {
  return ToolOutput("pdfinfo " + options + " " + Quoted(pdf));
}

// The value of a "Key: value" line of pdfinfo; "<none>" when there is none.
inline std::string InfoLine(const std::string& info, const std::string& key) {
  const std::string lines = "\n" + info;
  const size_t at = lines.find("\n" + key + ":");
  if (at == std::string::npos) return "<none>";
  const size_t start = lines.find_first_not_of(' ', at + key.size() + 2);
  if (start == std::string::npos) return "";
  return lines.substr(start, lines.find('\n', start) - start);
}

struct PdfPageSize {
  double width = 0;  // points
  double height = 0;
};

// The size of page n as pdfinfo reads it.
inline PdfPageSize PageSizeOf(const std::string& pdf, int page, const std::string& options = "") {
  const std::string number = std::to_string(page);
  const std::string info = PdfInfo(pdf, options + " -f " + number + " -l " + number);
  const std::string key =
      "Page " + std::string(number.size() < 4 ? 4 - number.size() : 0, ' ') + number + " size:";
  PdfPageSize size;
  const size_t at = info.find(key);
  if (at != std::string::npos) {
    std::sscanf(info.c_str() + at + key.size(), "%lf x %lf", &size.width, &size.height);
  }
  return size;
}

// The images of the document as pdfimages -j writes them, under prefix:
// prefix-000.jpg for the first.
inline bool ExtractImages(const std::string& pdf, const std::string& prefix,
                          const std::string& options = "") {
  return ToolAccepts("pdfimages -j " + options + " " + Quoted(pdf) + " " + Quoted(prefix));
}

inline std::string ExtractedName(const std::string& prefix, int index, const char* extension) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%03d.%s", index, extension);
  return prefix + suffix;
}

// Page n rendered by pdftoppm at a low resolution, as PPM bytes.
inline std::string RenderedPage(const std::string& pdf, int page, const std::string& options = "") {
  const std::string number = std::to_string(page);
  return ToolOutput("pdftoppm -r 20 -f " + number + " -l " + number + " " + options + " " +
                    Quoted(pdf));
}

// A document of `pages` A4 pages of text written by ghostscript, with a Title,
// a Subject and Keywords in its Info.
inline bool MakeGhostscriptPdf(const std::string& path, int pages) {
  std::string program =
      "[ /Title (Old title) /Subject (Old subject) /Keywords (old keys) /Author (Someone) "
      "/DOCINFO pdfmark /Helvetica findfont 24 scalefont setfont ";
  for (int page = 1; page <= pages; ++page) {
    program += "72 720 moveto (Page " + std::to_string(page) + ") show showpage ";
  }
  return ToolAccepts("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=a4 -o " + Quoted(path) +
                     " -c " + Quoted(program));
}

// The widths of the document's images, in the order pdfimages -list lists
// them; empty when it cannot read the document.
inline std::vector<int> PdfImageWidths(const std::string& pdf) {
  std::vector<int> widths;
  const std::string list = ToolOutput("pdfimages -list " + Quoted(pdf));
  size_t line = list.find('\n', list.find('\n') + 1);  // past the two heading lines
  while (line != std::string::npos && line + 1 < list.size()) {
    int page = 0;
    int number = 0;
    char type[32] = {};
    int width = 0;
    if (std::sscanf(list.c_str() + line + 1, "%d %d %31s %d", &page, &number, type, &width) == 4 &&
        std::string(type) == "image") {
      widths.push_back(width);
    }
    line = list.find('\n', line + 1);
  }
  return widths;
}

// A JPEG of the size and resolution, made by ImageMagick.
inline bool MakeJpeg(const std::string& path, int width, int height, int dpi) {
  return ToolAccepts("convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                     " gradient:navy-orange -units PixelsPerInch -density " + std::to_string(dpi) +
                     " " + Quoted(path));
}

}  // namespace kavu_test
