#pragma once
// PDF files written by hand in a test: the objects given as text, numbered
// from 1, with a classic cross-reference table whose offsets are right.
#include <cstdio>
#include <string>
#include <vector>

// A PDF file of the given objects (object i + 1 is objects[i]) with /Root
// 1 0 R and /Size one above the last object.
inline std::string MakePdf(const std::vector<std::string>& objects) {
  std::string file = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(file.size());
    file += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = file.size();
  file += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    file += line;
  }
  file += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
          " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return file;
}
