#pragma once
// PDF files written by hand in a test: the objects given as text, with a
// classic cross-reference table whose offsets are right unless a test
// damages them.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

struct THandmadeObject {
  int32_t Number;
  std::string Body;
  std::string Before;  // bytes in front of the header, where the entry points
};

// The table's offsets, one per object, in the order of the objects.
using THandmadeDamage = std::function<void(std::vector<int64_t>& offsets)>;

// A file of the header, the objects ("n 0 obj", the body, "endobj"), and one
// table of one subsection from 0 to the highest listed number (numbers not
// listed are free), then the trailer dictionary holding `trailer`. `damage`
// changes the offsets before they are written.
inline std::string MakePdfWithTable(const std::string& header,
                                    const std::vector<THandmadeObject>& objects,
                                    const std::set<int32_t>& listed, const std::string& trailer,
                                    const THandmadeDamage& damage = nullptr) {
  std::string text = header;
  std::vector<int64_t> offsets;
  for (const THandmadeObject& object : objects) {
    offsets.push_back(static_cast<int64_t>(text.size()));
    text += object.Before + std::to_string(object.Number) + " 0 obj\n" + object.Body + "\nendobj\n";
  }
  if (damage) damage(offsets);
  const size_t xref = text.size();
  const int32_t highest = listed.empty() ? 0 : *listed.rbegin();
  text += "xref\n0 " + std::to_string(highest + 1) + "\n0000000000 65535 f \n";
  for (int32_t number = 1; number <= highest; ++number) {
    int64_t offset = -1;
    for (size_t i = 0; i < objects.size(); ++i)
      if (objects[i].Number == number) offset = offsets[i];
    char entry[32];
    if (listed.count(number) != 0 && offset >= 0)
      std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(offset));
    else
      std::snprintf(entry, sizeof entry, "0000000000 00000 f \n");
    text += entry;
  }
  text += "trailer\n<< " + trailer + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return text;
}

// A PDF file of the given objects (object i + 1 is objects[i]) with /Root
// 1 0 R and /Size one above the last object.
inline std::string MakePdf(const std::vector<std::string>& objects) {
  std::vector<THandmadeObject> numbered;
  std::set<int32_t> listed;
  for (size_t i = 0; i < objects.size(); ++i) {
    numbered.push_back({static_cast<int32_t>(i + 1), objects[i], ""});
    listed.insert(static_cast<int32_t>(i + 1));
  }
  return MakePdfWithTable("%PDF-1.4\n", numbered, listed,
                          "/Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R");
}
