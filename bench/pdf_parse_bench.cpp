// Reads every indirect object of a PDF file into one arena and writes them all
// back as a new file, the way the document reads objects (the text after
// "obj" parsed once, a stream's data cut by its /Length, direct or through a
// reference) and saves them (header line, object text, "endobj", a
// cross-reference table, the trailer with /Size). Peak memory goes to stderr.
//
//   pdf_parse_bench <in.pdf> <out.pdf>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf/uPDFStructure.h"

namespace {

struct TIndirect {
  int32_t number = 0;
  int32_t generation = 0;
  std::string_view text;  // after "obj", up to "endobj"
  TPDFObject* object = nullptr;
  bool parsing = false;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads "<digits> <digits> obj" at `at` (a line start); the offset after "obj" or 0.
size_t Header(std::string_view file, size_t at, int32_t& number, int32_t& generation) {
  size_t i = at;
  const auto digits = [&](int32_t& value) {
    const size_t start = i;
    int64_t v = 0;
    while (i < file.size() && IsDigit(file[i]) && i - start < 10) v = v * 10 + (file[i++] - '0');
    value = static_cast<int32_t>(v);
    return i > start;
  };
  if (!digits(number) || i >= file.size() || file[i++] != ' ' || !digits(generation)) return 0;
  while (i < file.size() && file[i] == ' ') ++i;
  if (file.compare(i, 3, "obj") != 0) return 0;
  return i + 3;
}

long PeakKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pdf_parse_bench <in.pdf> <out.pdf>\n");
    return 2;
  }
  std::string bytes;
  {
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    if (size < 0) return 1;
    bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(bytes.data(), size);
  }
  const std::string_view file(bytes);

  // The objects, by their headers at line starts.
  std::vector<TIndirect> objects;
  std::unordered_map<int32_t, size_t> byNumber;
  for (size_t at = 0; at < file.size();) {
    TIndirect entry;
    const size_t body = Header(file, at, entry.number, entry.generation);
    if (body != 0) {
      const size_t end = file.find("endobj", body);
      entry.text = file.substr(body, (end == std::string_view::npos ? file.size() : end) - body);
      byNumber[entry.number] = objects.size();
      objects.push_back(entry);
      at = body + entry.text.size();
    }
    const size_t line = file.find_first_of("\r\n", at);
    if (line == std::string_view::npos) break;
    at = line + 1;
  }

  TPDFStructure arena;
  std::function<void(TIndirect&)> parse = [&](TIndirect& entry) {
    entry.parsing = true;
    size_t end = 0;
    entry.object = arena.ParseObject(entry.text, end);
    if (entry.object == nullptr) entry.object = arena.NewNull();
    auto* dictionary = dynamic_cast<TPDFDictionary*>(entry.object);
    const size_t keyword = entry.text.find("stream", end);
    if (dictionary != nullptr && keyword != std::string_view::npos) {
      size_t start = keyword + 6;
      start += entry.text.compare(start, 2, "\r\n") == 0 ? 2 : 1;
      int32_t length = -1;
      TPDFObject* value = dictionary->Get("Length", false);
      if (auto* reference = dynamic_cast<TPDFIndRef*>(value)) {
        const auto found = byNumber.find(reference->ObjectNumber);
        if (found != byNumber.end()) {
          TIndirect& target = objects[found->second];
          if (target.object == nullptr && !target.parsing) parse(target);
          value = target.object;
        }
      }
      if (const auto* number = dynamic_cast<const TPDFNumeric*>(value))
        length = number->AsInteger();
      if (length >= 0 && start <= entry.text.size()) {
        TPDFStream* stream =
            arena.NewStream(std::string(entry.text.substr(start, static_cast<size_t>(length))));
        stream->Dictionary->Assign(dictionary);
        stream->Dictionary->Put("Length",
                                arena.NewNumber(static_cast<double>(stream->Content.size())));
        entry.object = stream;
      }
    }
    entry.object->MarkIndirect(entry.number, entry.generation);
  };
  for (TIndirect& entry : objects)
    if (entry.object == nullptr) parse(entry);

  // Written back: objects, cross-reference table, trailer.
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  out.reserve(file.size() + file.size() / 4);
  int32_t highest = 0;
  std::vector<std::pair<int32_t, size_t>> offsets;
  for (const TIndirect& entry : objects) {
    offsets.emplace_back(entry.number, out.size());
    if (entry.number > highest) highest = entry.number;
    out += std::to_string(entry.number) + " " + std::to_string(entry.generation) + " obj\n";
    entry.object->WriteTextTo(out);
    out += "\nendobj\n";
  }
  std::vector<size_t> table(static_cast<size_t>(highest) + 1, 0);
  for (const auto& [number, offset] : offsets) table[static_cast<size_t>(number)] = offset;
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(table.size()) + "\n0000000000 65535 f \n";
  char line[32];
  for (size_t i = 1; i < table.size(); ++i) {
    std::snprintf(line, sizeof line, "%010zu 00000 %c \n", table[i], table[i] != 0 ? 'n' : 'f');
    out += line;
  }
  TPDFDictionary* trailer = nullptr;
  const size_t trailerAt = file.rfind("trailer");
  if (trailerAt != std::string_view::npos)
    trailer = dynamic_cast<TPDFDictionary*>(arena.ParseObject(file.substr(trailerAt + 7)));
  if (trailer == nullptr) trailer = arena.NewDictionary();
  trailer->Detach("Prev");
  trailer->Put("Size", arena.NewNumber(static_cast<double>(table.size())));
  out += "trailer\n" + trailer->WriteText() + "startxref\n" + std::to_string(xref) + "\n%%EOF\n";

  std::ofstream(argv[2], std::ios::binary)
      .write(out.data(), static_cast<std::streamsize>(out.size()));
  std::fprintf(stderr, "%zu objects, %d arena entries, peak %ld KiB\n", objects.size(),
               arena.ObjectCount(), PeakKilobytes());
  return 0;
}
