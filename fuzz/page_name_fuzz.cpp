// Names found in a folder: kavu reads a page's number back from the name of
// a file lying where it writes its pages (to know the page files an earlier
// run left), and tells a document's temporary files by their names. A name
// read as page k must be page k's own name, every page's own name must read
// as its page, and a temporary name is exactly "." + the document's name +
// "." + eight lower-case hex digits + ".tmp". The names are made here by a
// formatter of the fuzzer's own, not by the code under test.
//
// Input: byte 0 the output format (BMP, JPEG, TIFF or PDF), byte 1 whether a
// file name is set, bytes 2 to 5 a page number, then the file name's text and
// a name of the folder, split at the first line feed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/Files.h"
#include "tool/kv_main.h"

namespace {

// The part after the last '/', and that without what follows its last dot.
std::string FilePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string Padded(uint32_t number, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*u", digits, number);
  return text;
}

// The file name page k gets in the page folder.
std::string ExpectedName(uint32_t page) {
  if (OutputFormat == ofPdf || OutputFileName.empty()) return "page" + Padded(page, 3) + PageExt;
  std::string name = WithoutExtension(FilePart(OutputFileName));
  if (page >= 2) name += "_" + Padded(page, 2);
  return name + PageExt;
}

bool IsOwnTemporaryName(const std::string& document, const std::string& name) {
  const std::string prefix = "." + FilePart(document) + ".";
  if (name.size() != prefix.size() + 8 + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - 4, 4, ".tmp") != 0) {
    return false;
  }
  for (size_t i = prefix.size(); i < prefix.size() + 8; ++i) {
    if (std::strchr("0123456789abcdef", name[i]) == nullptr || name[i] == '\0') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  static constexpr int32_t kFormats[] = {ofBmp, ofJpeg, ofTiff, ofPdf};
  static constexpr const char* kExtensions[] = {".bmp", ".jpg", ".tif", ".jpg"};
  const size_t format = data[0] % 4;
  OutputFormat = kFormats[format];
  PageExt = kExtensions[format];
  ProgramDir = "/p/";
  uint32_t number = 0;
  std::memcpy(&number, data + 2, sizeof number);
  const std::string text(reinterpret_cast<const char*>(data + 6), size - 6);
  const size_t split = text.find('\n');
  const std::string fileName = text.substr(0, split);
  const std::string name = split == std::string::npos ? "" : text.substr(split + 1);
  OutputFileName = (data[1] & 1) != 0 ? "/o/" + fileName : "";

  const int32_t read = PageNumberOfName(name);
  if (read < 0 || (read > 0 && ExpectedName(static_cast<uint32_t>(read)) != name)) std::abort();
  const uint32_t page = number % static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) + 1;
  if (PageNumberOfName(ExpectedName(page)) != static_cast<int32_t>(page)) std::abort();

  const std::string document = "/o/" + fileName;
  if (IsTempNameBeside(document, name) != IsOwnTemporaryName(document, name)) std::abort();
  if (!IsTempNameBeside(document, FilePart(TempNameBeside(document)))) std::abort();
  return 0;
}
