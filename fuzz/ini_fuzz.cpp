// Settings files of outside origin: every key the file holds is read, one key
// is written, and every other key must then read as it did before, the written
// one as written. The file's bytes go through the settings class as they would
// from the program's folder (a file in the temporary folder).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/IniFile.h"

namespace {

std::string& SettingsPath() {
  // A memory-backed folder where there is one: every write of the class is
  // flushed to disk.
  static const std::string folder = DirectoryExists("/dev/shm") ? "/dev/shm/" : GetTempPath();
  static std::string path = folder + "mervane-ini-fuzz-" + std::to_string(::getpid()) + ".ini";
  return path;
}

// Candidate section names: the text between "[" and "]" (or the line's end)
// of every line, as a reader might see it; the settings class decides.
std::vector<std::string> SectionNames(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t open = line.find('[');
    if (open != std::string::npos) {
      const size_t close = line.find(']', open);
      names.push_back(
          line.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
    }
    start = end + 1;
  }
  return names;
}

// Names match as the settings class matches them: A-Z without regard to case.
bool SameName(std::string a, std::string b) {
  for (std::string* name : {&a, &b}) {
    const size_t first = name->find_first_not_of(" \t");
    const size_t last = name->find_last_not_of(" \t");
    *name = first == std::string::npos ? std::string() : name->substr(first, last - first + 1);
  }
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

using Values = std::map<std::pair<std::string, std::string>, std::string>;

Values ReadEveryKey(const TIniFile& ini, const std::vector<std::string>& sections) {
  Values values;
  for (const std::string& section : sections) {
    for (const std::string& key : ini.ReadSection(section)) {
      values[{section, key}] = ini.ReadString(section, key, "<absent>");
    }
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const std::string& path = SettingsPath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  TIniFile ini(path);
  const std::vector<std::string> sections = SectionNames(content);
  const Values before = ReadEveryKey(ini, sections);

  // One key written: the first key found, or a new one in a new section.
  std::string section = "Fuzz";
  std::string key = "Written";
  if (!before.empty()) {
    section = before.begin()->first.first;
    key = before.begin()->first.second;
  }
  const std::string value = "v" + std::to_string(size);
  const bool plainNames = section.find_first_of("\r\n]") == std::string::npos &&
                          key.find_first_of("\r\n=") == std::string::npos;
  const bool written = ini.WriteString(section, key, value);
  if (plainNames && !written) std::abort();  // a writable file refused a plain key
  if (written && ini.ReadString(section, key, "<absent>") != value) std::abort();

  const Values after = ReadEveryKey(ini, sections);
  for (const auto& [where, old] : before) {
    if (written && SameName(where.first, section) && SameName(where.second, key)) continue;
    const auto found = after.find(where);
    // A key of a later duplicate section reads from the first one either way.
    if (found == after.end() || found->second != old) {
      if (ini.ReadString(where.first, where.second, "<absent>") != old) std::abort();
    }
  }
  ::unlink(path.c_str());
  return 0;
}
