#pragma once
// Settings files with profile-file semantics: every read looks at the file as
// it is now, every write updates the file in place at once. Sections and keys
// are matched without regard to case (A-Z only); values are read up to 2047
// characters; integers are decimal, or hexadecimal after "0x"/"0X"; every line
// that a write does not touch is kept. A file that cannot be read reads as
// empty; a file without write permission is never written. A bare file name
// (no folder part) is placed in the system folder (GetWindowsDirectory).
#include <cstdint>
#include <string>
#include <vector>

class TIniFile {
 public:
  explicit TIniFile(std::string fileName);
  const std::string& FileName() const { return fileName_; }

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  // The value when it is a whole number (decimal or 0x-hex), else the default.
  int32_t ReadInteger(const std::string& section, const std::string& key,
                      int32_t defaultValue) const;
  // On when the value is a non-zero integer; the default when the key is absent.
  bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  bool SectionExists(const std::string& section) const;
  // Key names of the section, in file order.
  std::vector<std::string> ReadSection(const std::string& section) const;

  // Each write returns false when the file could not be written (nothing changed).
  bool WriteString(const std::string& section, const std::string& key, const std::string& value);
  bool WriteInteger(const std::string& section, const std::string& key, int32_t value);
  bool WriteBool(const std::string& section, const std::string& key, bool value);
  bool DeleteKey(const std::string& section, const std::string& key);
  bool EraseSection(const std::string& section);

 private:
  std::string fileName_;
};

// Parses a settings integer: optional sign, decimal digits, or "0x" + hex digits
// for texts longer than two characters. False for anything else or overflow.
bool TryParseIniInteger(const std::string& text, int32_t& value);
