#pragma once
// Documents protected by pypdf or PyPDF2, Debian's python3-pypdf and
// python3-pypdf2, run by Debian's own python3: both write /P 2147483644 for
// every permission, the unsigned form with the reserved top bit clear.
#include <string>

// The shell command by which `module` ("pypdf" or "PyPDF2") writes `target`,
// the pages of `source` protected with RC4 keys of `bits` (40 or 128) and the
// two passwords, none of which may hold a single quote.
inline std::string PythonProtectCommand(const std::string& module, const std::string& source,
                                        const std::string& target, const std::string& bits,
                                        const std::string& user, const std::string& owner) {
  static const char* const kScript = R"(import sys
module, source, target, bits, user, owner = sys.argv[1:7]
if module == "pypdf":
    from pypdf import PdfReader, PdfWriter
else:
    from PyPDF2 import PdfReader, PdfWriter
writer = PdfWriter()
for page in PdfReader(source).pages:
    writer.add_page(page)
writer.encrypt(user, owner, use_128bit=bits == "128")
with open(target, "wb") as out:
    writer.write(out)
)";
  auto quoted = [](const std::string& text) { return "'" + text + "'"; };
  return "/usr/bin/python3 -c " + quoted(kScript) + " " + module + " " + quoted(source) + " " +
         quoted(target) + " " + bits + " " + quoted(user) + " " + quoted(owner);
}
