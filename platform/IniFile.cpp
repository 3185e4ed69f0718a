#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/FileBytes.h"
#include "platform/Files.h"
#include "platform/Module.h"

namespace {

// Files are read up to this size; a larger one reads as its first part and is
// never rewritten, since that would lose what lies beyond.
constexpr size_t kMaxFileBytes = 16u << 20;
constexpr size_t kMaxValueLength = 2047;

// One line of the file, its end kept apart so that untouched lines are written
// back byte for byte. The last line of a file without a final line end has an
// empty `end`.
struct Line {
  std::string text;
  std::string end;
};

struct Document {
  std::vector<Line> lines;
  bool complete = true;  // the whole file was read
  std::string newLine = "\n";
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowered(a[i]) != lowered(b[i])) return false;
  return true;
}

// "[name]": true with the name; text after the closing bracket is ignored.
bool sectionName(const std::string& text, std::string& name) {
  std::string line = trim(text);
  if (line.empty() || line[0] != '[') return false;
  size_t close = line.find(']');
  name = trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  return true;
}

// "key = value": true with both, blanks trimmed. Comment lines and lines
// without "=" are no keys.
bool keyAndValue(const std::string& text, std::string& key, std::string& value) {
  size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  key = trim(text.substr(0, equals));
  if (key.empty() || key[0] == ';' || key[0] == '[') return false;
  value = trim(text.substr(equals + 1));
  return true;
}

// A line ends at LF, at CR LF or at a lone CR, so that a value never holds a
// CR: what a read sees is what a later write of any other key keeps.
Document load(const std::string& path) {
  Document document;
  std::string content;
  bool truncated = false;
  ReadFileBounded(path, kMaxFileBytes, content, truncated);
  document.complete = !truncated;
  bool endSeen = false;
  for (size_t start = 0; start < content.size();) {
    const size_t textEnd = content.find_first_of("\r\n", start);
    Line line;
    if (textEnd == std::string::npos) {
      line.text = content.substr(start);
      start = content.size();
    } else {
      const bool crLf =
          content[textEnd] == '\r' && textEnd + 1 < content.size() && content[textEnd + 1] == '\n';
      const size_t endLength = crLf ? 2 : 1;
      line.text = content.substr(start, textEnd - start);
      line.end = content.substr(textEnd, endLength);
      start = textEnd + endLength;
      if (!endSeen) document.newLine = line.end;
      endSeen = true;
    }
    document.lines.push_back(std::move(line));
  }
  return document;
}

constexpr size_t npos = std::string::npos;

size_t findSection(const Document& document, const std::string& section) {
  std::string wanted = trim(section), name;
  for (size_t i = 0; i < document.lines.size(); ++i)
    if (sectionName(document.lines[i].text, name) && sameName(name, wanted)) return i;
  return npos;
}

// The line after the section's last line.
size_t sectionEnd(const Document& document, size_t header) {
  std::string name;
  size_t i = header + 1;
  while (i < document.lines.size() && !sectionName(document.lines[i].text, name)) ++i;
  return i;
}

size_t findKey(const Document& document, size_t header, const std::string& key,
               std::string* value = nullptr) {
  std::string wanted = trim(key), name, text;
  for (size_t i = header + 1, end = sectionEnd(document, header); i < end; ++i) {
    if (keyAndValue(document.lines[i].text, name, text) && sameName(name, wanted)) {
      if (value != nullptr) *value = text;
      return i;
    }
  }
  return npos;
}

bool findValue(const std::string& path, const std::string& section, const std::string& key,
               std::string& value) {
  Document document = load(path);
  size_t header = findSection(document, section);
  if (header == npos || findKey(document, header, key, &value) == npos) return false;
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
    value = value.substr(1, value.size() - 2);
  if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
  return true;
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// Writes the bytes to a fresh file beside `target` that nobody else can have
// open; -1 when the folder takes no new file. The mode is the one a new file
// gets (the umask applies).
int createSibling(const std::string& target, std::string& name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    name = ExtractFilePath(target) + "." + ExtractFileName(target) + "." +
           std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The whole file is written to a copy beside it and moved over the old one,
// so that a crash leaves either the old or the new file, and a reader never
// sees half of one. The copy keeps the old file's mode and owner. A folder
// that takes no new file while the file itself is writable gets the file
// rewritten in place instead.
bool save(const std::string& path, const Document& document) {
  std::string bytes;
  for (const Line& line : document.lines) bytes += line.text + line.end;

  struct stat info;
  bool exists = ::stat(path.c_str(), &info) == 0;
  std::string target = path;
  if (exists) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return false;
    target = resolved;
  }
  std::string temporary;
  int fd = createSibling(target, temporary);
  if (fd < 0) {
    if (!exists) return false;
    fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = writeAll(fd, bytes);
    return ::close(fd) == 0 && written;
  }
  bool written = writeAll(fd, bytes);
  if (exists) {
    written = written && ::fchmod(fd, info.st_mode & 07777) == 0;
    if (written && ::fchown(fd, info.st_uid, info.st_gid) != 0) {
      // Only a privileged writer can give the copy away; it keeps ours otherwise.
    }
  }
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  // A file that appeared meanwhile is not replaced by one made without it.
  bool moved = written && (exists ? ::rename(temporary.c_str(), target.c_str()) == 0
                                  : ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD,
                                                target.c_str(), RENAME_NOREPLACE) == 0);
  if (!moved) ::unlink(temporary.c_str());
  return moved;
}

// Writes never touch a file without any write permission, even when the
// process could (as root), nor one that was only read in part.
bool writable(const std::string& path, const Document& document) {
  if (path.empty() || !document.complete) return false;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISREG(info.st_mode) || (info.st_mode & 0222) == 0) return false;
  return ::access(path.c_str(), W_OK) == 0;
}

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != npos; }

// Makes sure the line at `index` ends, so that a line can follow it.
void endLine(Document& document, size_t index) {
  if (document.lines[index].end.empty()) document.lines[index].end = document.newLine;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {
  std::string folder;
  if (!fileName_.empty() && fileName_.find(PathDelim) == std::string::npos &&
      GetWindowsDirectory(folder))
    fileName_ = IncludeTrailingPathDelimiter(folder) + fileName_;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
  std::string value;
  return findValue(fileName_, section, key, value) ? value : defaultValue;
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int32_t defaultValue) const {
  std::string text;
  int32_t value = 0;
  if (!findValue(fileName_, section, key, text) || !TryParseIniInteger(text, value))
    return defaultValue;
  return value;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key,
                        bool defaultValue) const {
  std::string text;
  if (!findValue(fileName_, section, key, text)) return defaultValue;
  int32_t value = 0;
  return TryParseIniInteger(text, value) && value != 0;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
  std::string value;
  return findValue(fileName_, section, key, value);
}

bool TIniFile::SectionExists(const std::string& section) const {
  return findSection(load(fileName_), section) != npos;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  Document document = load(fileName_);
  size_t header = findSection(document, section);
  if (header == npos) return keys;
  std::string key, value;
  for (size_t i = header + 1, end = sectionEnd(document, header); i < end; ++i)
    if (keyAndValue(document.lines[i].text, key, value)) keys.push_back(key);
  return keys;
}

bool TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  // A line break would split the entry into lines of its own, and a key with
  // "=" or a section with "]" would read back as something else.
  if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value) || trim(key).empty() ||
      key.find('=') != npos || section.find(']') != npos)
    return false;
  Document document = load(fileName_);
  if (!writable(fileName_, document)) return false;
  std::string entry = trim(key) + "=" + value;
  size_t header = findSection(document, section);
  if (header == npos) {
    if (!document.lines.empty()) {
      endLine(document, document.lines.size() - 1);
      if (!trim(document.lines.back().text).empty())
        document.lines.push_back({"", document.newLine});
    }
    // Built apart: GCC 12 warns falsely (-Wrestrict) on "[" + string.
    std::string sectionLine = "[";
    sectionLine += trim(section);
    sectionLine += ']';
    document.lines.push_back({sectionLine, document.newLine});
    document.lines.push_back({entry, document.newLine});
    return save(fileName_, document);
  }
  size_t line = findKey(document, header, key);
  if (line != npos) {
    document.lines[line].text = entry;
    return save(fileName_, document);
  }
  size_t after = header;
  std::string name, text;
  for (size_t i = header + 1, end = sectionEnd(document, header); i < end; ++i)
    if (keyAndValue(document.lines[i].text, name, text)) after = i;
  endLine(document, after);
  document.lines.insert(document.lines.begin() + static_cast<std::ptrdiff_t>(after + 1),
                        Line{entry, document.newLine});
  return save(fileName_, document);
}

bool TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  return WriteString(section, key, std::to_string(value));
}

bool TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::DeleteKey(const std::string& section, const std::string& key) {
  Document document = load(fileName_);
  size_t header = findSection(document, section);
  size_t line = header == npos ? npos : findKey(document, header, key);
  if (line == npos) return true;
  if (!writable(fileName_, document)) return false;
  document.lines.erase(document.lines.begin() + static_cast<std::ptrdiff_t>(line));
  return save(fileName_, document);
}

bool TIniFile::EraseSection(const std::string& section) {
  Document document = load(fileName_);
  size_t header = findSection(document, section);
  if (header == npos) return true;
  if (!writable(fileName_, document)) return false;
  document.lines.erase(
      document.lines.begin() + static_cast<std::ptrdiff_t>(header),
      document.lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd(document, header)));
  return save(fileName_, document);
}

bool TryParseIniInteger(const std::string& text, int32_t& value) {
  const std::string& number = text;
  if (number.size() > 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X')) {
    // Hex is a 32-bit pattern: 0xFFFFFFFF reads as -1.
    uint64_t result = 0;
    for (size_t i = 2; i < number.size(); ++i) {
      char c = lowered(number[i]);
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return false;
      result = result * 16 + static_cast<uint64_t>(digit);
      if (result > 0xFFFFFFFFu) return false;
    }
    value = static_cast<int32_t>(static_cast<uint32_t>(result));
    return true;
  }
  size_t i = 0;
  bool negative = false;
  if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
  if (i == number.size()) return false;
  int64_t result = 0;
  for (; i < number.size(); ++i) {
    if (number[i] < '0' || number[i] > '9') return false;
    result = result * 10 + (number[i] - '0');
    if (result > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) result = -result;
  if (result > INT32_MAX || result < INT32_MIN) return false;
  value = static_cast<int32_t>(result);
  return true;
}
