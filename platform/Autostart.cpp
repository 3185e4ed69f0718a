/*
 * Writes, removes and reads back an XDG autostart desktop entry that is named after a value and
 * launches a program. entryPath builds the file path from the environment. WriteAutostart quotes
 * the program with execValue and replaces the entry through a temporary file. ReadAutostart reads
 * a bounded copy and recovers the program with firstArgument, which undoes execValue's two levels
 * of escaping.
 */
#include "platform/Autostart.h"

#include <cstdlib>
#include <fstream>

#include "platform/FileBytes.h"
#include "platform/Files.h"

namespace {

constexpr size_t kMaxEntryBytes = 64 * 1024;

std::string autostartFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute XDG_CONFIG_HOME is used; a relative or empty one falls back to HOME.
  if (config != nullptr && *config == '/')
    return IncludeTrailingPathDelimiter(config) + "autostart/";
  const char* home = std::getenv("HOME");
  // Without HOME the folder is empty, which makes entryPath return an empty path.
  if (home == nullptr || *home == '\0') return "";
  return IncludeTrailingPathDelimiter(home) + ".config/autostart/";
}

// The entry's file is named after the value, reduced to plain characters so
// that no value name leads out of the folder.
std::string entryPath(const std::string& valueName) {
  std::string folder = autostartFolder();
  if (folder.empty() || valueName.empty()) return "";
  return folder + PlainFileName(valueName) + ".desktop";
}

bool hasControl(const std::string& text) {
  // Any byte below 0x20, or DEL, counts; a newline in the name or path would end the key's line
  // and start another.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// The path as one quoted argument of an Exec line: first the quoting of the
// argument ("\", """, "`" and "$" escaped, "%" doubled as field codes would
// take it), then the escaping of a string value ("\" doubled once more).
std::string execValue(const std::string& path) {
  // Example: /a b$c becomes the argument "/a b\$c" and then the value "/a b\\$c"; 50% becomes
  // "50%%".
  std::string argument = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
    if (c == '%') argument += '%';
    argument += c;
  }
  argument += '"';
  std::string value;
  for (char c : argument) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

// The first argument of an Exec value, undoing both levels of escaping.
std::string firstArgument(const std::string& value) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char next = value[++i];
      text += next == 's' ? ' ' : next == 't' ? '\t' : next;
    } else {
      text += value[i];
    }
  }
  std::string argument;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && text[i] == '"') {
    // Inside quotes a backslash takes the next character literally; an unquoted argument ends at
    // the first space.
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      argument += text[i];
    }
  } else {
    for (; i < text.size() && text[i] != ' '; ++i) argument += text[i];
  }
  std::string unescaped;
  for (size_t k = 0; k < argument.size(); ++k) {
    // Turns %% back into %, undoing execValue's doubling.
    if (argument[k] == '%' && k + 1 < argument.size() && argument[k + 1] == '%') ++k;
    unescaped += argument[k];
  }
  return unescaped;
}

}  // namespace

bool WriteAutostart(const std::string& valueName, const std::string& programPath) {
  std::string path = entryPath(valueName);
  if (path.empty() || programPath.empty() || hasControl(programPath) || hasControl(valueName) ||
      !ForceDirectories(ExtractFilePath(path)))
    return false;
  std::string temporary = path + ".new";
  {
    // Written to a sibling temporary file; a failed write removes it and leaves any existing entry
    // untouched.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << valueName << "\n"
        << "Exec=" << execValue(programPath) << "\n"
        << "X-GNOME-Autostart-enabled=true\n";
    out.close();
    if (!out) {
      DeleteFile(temporary);
      return false;
    }
  }
  DeleteFile(path);
  return RenameFile(temporary, path);
}

bool DeleteAutostart(const std::string& valueName) {
  std::string path = entryPath(valueName);
  if (path.empty()) return false;
  // Also counts as success when no entry exists.
  return DeleteFile(path) || !FileExists(path);
}

bool ReadAutostart(const std::string& valueName, std::string& programPath) {
  std::string content;
  bool truncated = false;
  if (!ReadFileBounded(entryPath(valueName), kMaxEntryBytes, content, truncated)) return false;
  bool inEntry = false;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A group header switches groups; only an Exec key inside [Desktop Entry] is taken, and the
    // first one found decides the result.
    if (!line.empty() && line[0] == '[') inEntry = line == "[Desktop Entry]";
    const std::string key = "Exec=";
    if (inEntry && line.compare(0, key.size(), key) == 0) {
      programPath = firstArgument(line.substr(key.size()));
      return !programPath.empty();
    }
  }
  return false;
}
