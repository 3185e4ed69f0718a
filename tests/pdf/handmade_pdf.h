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

// A file whose `members` lie in one uncompressed object stream numbered
// `streamNumber`, and whose `objects` are plain, all indexed by one
// uncompressed cross-reference stream (the highest number plus one) whose
// dictionary also holds `trailer`.
inline std::string MakePdfWithObjectStream(const std::vector<THandmadeObject>& objects,
                                           const std::vector<THandmadeObject>& members,
                                           int32_t streamNumber, const std::string& trailer) {
  struct TEntry {
    int Type = 0;
    int64_t Field2 = 0;
    int32_t Field3 = 0;
  };
  int32_t highest = streamNumber;
  for (const auto& object : objects) highest = std::max(highest, object.Number);
  for (const auto& member : members) highest = std::max(highest, member.Number);
  const int32_t xrefNumber = highest + 1;
  std::vector<TEntry> entries(static_cast<size_t>(xrefNumber) + 1);
  entries[0] = {0, 0, 65535};

  std::string text = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  for (const auto& object : objects) {
    entries[static_cast<size_t>(object.Number)] = {1, static_cast<int64_t>(text.size()), 0};
    text += std::to_string(object.Number) + " 0 obj\n" + object.Body + "\nendobj\n";
  }
  std::string list;
  std::string bodies;
  for (size_t i = 0; i < members.size(); ++i) {
    entries[static_cast<size_t>(members[i].Number)] = {2, streamNumber, static_cast<int32_t>(i)};
    list += std::to_string(members[i].Number) + " " + std::to_string(bodies.size()) + " ";
    bodies += members[i].Body + "\n";
  }
  const std::string data = list + "\n" + bodies;
  entries[static_cast<size_t>(streamNumber)] = {1, static_cast<int64_t>(text.size()), 0};
  text += std::to_string(streamNumber) + " 0 obj\n<< /Type /ObjStm /N " +
          std::to_string(members.size()) + " /First " + std::to_string(list.size() + 1) +
          " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
          "\nendstream\nendobj\n";

  const int64_t xrefOffset = static_cast<int64_t>(text.size());
  entries[static_cast<size_t>(xrefNumber)] = {1, xrefOffset, 0};
  std::string table;
  for (const TEntry& entry : entries) {
    table += static_cast<char>(entry.Type);
    for (int shift = 24; shift >= 0; shift -= 8)
      table += static_cast<char>((entry.Field2 >> shift) & 0xFF);
    table += static_cast<char>((entry.Field3 >> 8) & 0xFF);
    table += static_cast<char>(entry.Field3 & 0xFF);
  }
  text += std::to_string(xrefNumber) + " 0 obj\n<< /Type /XRef /Size " +
          std::to_string(xrefNumber + 1) + " /W [1 4 2] " + trailer + " /Length " +
          std::to_string(table.size()) + " >>\nstream\n" + table + "\nendstream\nendobj\n";
  text += "startxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
  return text;
}
