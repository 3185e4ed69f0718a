// Passwords beyond ASCII for kavu's PDF documents: typed as UTF-8 on the
// command line or in kavu.ini they protect the document with the same letters
// in PDFDocEncoding, as other readers take them; a character that encoding
// lacks ends the run before anything is written; 8-bit text that is not UTF-8
// stays the bytes it is. Documents that pypdf and PyPDF2 protected take pages
// with either of their passwords. qpdf, poppler and mupdf open what was
// written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pdf/python_protect.h"
#include "tests/tool/image_probe.h"
#include "tests/tool/kavu_sandbox.h"
#include "tests/tool/pdf_probe.h"

namespace {

using kavu_test::InfoLine;
using kavu_test::KavuSandbox;
using kavu_test::PdfInfo;
using kavu_test::Quoted;
using kavu_test::ToolAccepts;
using kavu_test::ToolOutput;

constexpr const char* kUtf8 = "p\xC3\xA4ssw\xC3\xB6rd";  // pässwörd
constexpr const char* kLatin1 = "p\xE4ssw\xF6rd";        // the same in PDFDocEncoding

// qpdf with the password taken byte for byte, as the document stores it.
bool QpdfOpensWithBytes(const std::string& pdf, const std::string& password) {
  return ToolAccepts("qpdf --check --password-mode=bytes --password=" + Quoted(password) + " " +
                     Quoted(pdf) + " >/dev/null 2>&1");
}

struct PasswordCase {
  const char* Name;
  std::string Password;
  bool InSettingsFile;  // else on the command line
  std::string StoredBytes;
};

void PrintTo(const PasswordCase& row, std::ostream* os) { *os << row.Name; }

class KavuPdfPassword : public testing::TestWithParam<PasswordCase> {};

TEST_P(KavuPdfPassword, ProtectsWithThePasswordInPDFDocEncoding) {
  const PasswordCase& row = GetParam();
  KavuSandbox box;
  std::vector<std::string> arguments = {"pdf", "NoADF"};
  if (row.InSettingsFile) {
    box.WriteSettings("[Scan]\nPDFPassword=" + row.Password + "\n");
  } else {
    arguments.insert(arguments.end(), {"PDFPassword", row.Password});
  }
  ASSERT_EQ(box.Run(arguments), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(box.DonePages(), "1");
  const std::string pdf = box.Path("pages.pdf");
  EXPECT_TRUE(QpdfOpensWithBytes(pdf, row.StoredBytes));
  EXPECT_FALSE(QpdfOpensWithBytes(pdf, "wrong"));
  EXPECT_EQ(InfoLine(PdfInfo(pdf, "-upw " + Quoted(row.StoredBytes)), "Pages"), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Given, KavuPdfPassword,
    testing::Values(PasswordCase{"Utf8OnTheCommandLine", kUtf8, false, kLatin1},
                    PasswordCase{"Utf8InTheSettingsFile", kUtf8, true, kLatin1},
                    PasswordCase{"EuroAndLigatureOnTheCommandLine", "\xE2\x82\xAC-\xEF\xAC\x81",
                                 false, "\xA0-\x93"},
                    // An 8-bit settings file of older runs: its bytes stand.
                    PasswordCase{"Latin1InTheSettingsFile", kLatin1, true, kLatin1}),
    [](const auto& test) { return std::string(test.param.Name); });

// The UTF-8 password opens the document the way qpdf takes a typed one;
// poppler, which takes a password byte for byte, refuses its UTF-8 bytes.
TEST(KavuPdfPasswordTyped, QpdfTakesTheTypedPassword) {
  KavuSandbox box;
  ASSERT_EQ(box.Run({"pdf", "NoADF", "PDFPassword", kUtf8}), 0);
  const std::string pdf = box.Path("pages.pdf");
  EXPECT_TRUE(ToolAccepts("qpdf --check --password=" + Quoted(kUtf8) + " " + Quoted(pdf) +
                          " >/dev/null 2>&1"));
  EXPECT_EQ(InfoLine(PdfInfo(pdf, "-upw " + Quoted(kUtf8)), "Pages"), "<none>");
}

// A character without a PDFDocEncoding code: nothing is written, the page file
// is kept for the user, an existing document is left as it was.
TEST(KavuPdfPasswordRefused, ACharacterOutsideTheEncodingEndsTheRun) {
  KavuSandbox box;
  ASSERT_EQ(box.Run({"pdf", "NoADF", "filename", "doc.pdf"}), 0);
  const std::string before = kavu_test::ReadWholeFile(box.Path("doc.pdf"));
  ASSERT_FALSE(before.empty());
  // "pass" and the CJK character for "secret".
  ASSERT_EQ(
      box.Run({"pdf", "NoADF", "Append", "filename", "doc.pdf", "PDFPassword", "pass\xE5\xAF\x86"}),
      0);
  EXPECT_EQ(box.DoneMessage(),
            "PDFPassword has a character that a PDF password cannot hold (only Western European "
            "letters and signs can be used)" +
                box.KeptNote("doc.pdf"));
  EXPECT_EQ(box.CountKeptPages("doc.pdf"), 1);
  EXPECT_EQ(kavu_test::ReadWholeFile(box.Path("doc.pdf")), before);
  KavuSandbox fresh;
  ASSERT_EQ(fresh.Run({"pdf", "NoADF", "PDFPassword", "\xE5\xAF\x86"}), 0);
  EXPECT_NE(fresh.DoneMessage(), "<none>");
  EXPECT_FALSE(fresh.Exists("pages.pdf"));
  EXPECT_EQ(fresh.CountKeptPages("pages.pdf"), 1);
}

// A document that an earlier run protected with the UTF-8 bytes of the typed
// password still takes pages with that password; it is saved protected with
// the password in PDFDocEncoding.
TEST(KavuPdfPasswordEarlier, ADocumentProtectedWithTheUtf8BytesStillOpens) {
  KavuSandbox box;
  const std::string plain = box.Root() + "/plain.pdf";
  ASSERT_TRUE(kavu_test::MakeGhostscriptPdf(plain, 2));
  const std::string pdf = box.Path("doc.pdf");
  ASSERT_TRUE(ToolAccepts("qpdf --allow-weak-crypto --password-mode=bytes --encrypt " +
                          Quoted(kUtf8) + " " + Quoted(kUtf8) + " 128 --use-aes=n -- " +
                          Quoted(plain) + " " + Quoted(pdf)));
  ASSERT_EQ(InfoLine(PdfInfo(pdf, "-upw " + Quoted(kUtf8)), "Pages"), "2");
  ASSERT_EQ(box.Run({"pdf", "NoADF", "Append", "filename", "doc.pdf", "PDFPassword", kUtf8}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(box.CountPages("page%03d.jpg"), 0);
  EXPECT_TRUE(QpdfOpensWithBytes(pdf, kLatin1));
  EXPECT_EQ(InfoLine(PdfInfo(pdf, "-upw " + Quoted(kLatin1)), "Pages"), "3");
}

struct PythonProtectedCase {
  const char* Name;
  std::string Module;
  std::string Bits;
  std::string Password;  // PDFPassword: the document's user or owner password
};

void PrintTo(const PythonProtectedCase& row, std::ostream* os) { *os << row.Name; }

class KavuPdfPythonProtected : public testing::TestWithParam<PythonProtectedCase> {};

// Their /P 2147483644 keys as written; the document is saved protected anew
// with PDFPassword and every permission, /P -4 as kavu always writes it.
TEST_P(KavuPdfPythonProtected, TakesPagesWithEitherPasswordAndIsProtectedAnew) {
  const PythonProtectedCase& row = GetParam();
  KavuSandbox box;
  const std::string plain = box.Root() + "/plain.pdf";
  ASSERT_TRUE(kavu_test::MakeGhostscriptPdf(plain, 2));
  const std::string pdf = box.Path("doc.pdf");
  ASSERT_TRUE(
      ToolAccepts(PythonProtectCommand(row.Module, plain, pdf, row.Bits, "user-pw", "owner-pw")));
  ASSERT_EQ(box.Run({"pdf", "NoADF", "Append", "filename", "doc.pdf", "PDFPassword", row.Password}),
            0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(box.CountPages("page%03d.jpg"), 0);
  EXPECT_TRUE(ToolAccepts("qpdf --check --password=" + row.Password + " " + Quoted(pdf) +
                          " >/dev/null 2>&1"));
  EXPECT_FALSE(
      ToolAccepts("qpdf --check --password=user-pw-not " + Quoted(pdf) + " >/dev/null 2>&1"));
  const std::string shown =
      "\n" + ToolOutput("qpdf --show-encryption --password=" + row.Password + " " + Quoted(pdf));
  EXPECT_NE(shown.find("\nP = -4\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nR = 3\n"), std::string::npos) << shown;
  EXPECT_EQ(InfoLine(PdfInfo(pdf, "-upw " + row.Password), "Pages"), "3");
  EXPECT_NE(ToolOutput("mutool info -p " + row.Password + " " + Quoted(pdf)).find("Pages: 3"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, KavuPdfPythonProtected,
    testing::Values(PythonProtectedCase{"Pypdf40User", "pypdf", "40", "user-pw"},
                    PythonProtectedCase{"Pypdf40Owner", "pypdf", "40", "owner-pw"},
                    PythonProtectedCase{"Pypdf128User", "pypdf", "128", "user-pw"},
                    PythonProtectedCase{"Pypdf128Owner", "pypdf", "128", "owner-pw"},
                    PythonProtectedCase{"PyPDF2_40User", "PyPDF2", "40", "user-pw"},
                    PythonProtectedCase{"PyPDF2_40Owner", "PyPDF2", "40", "owner-pw"},
                    PythonProtectedCase{"PyPDF2_128User", "PyPDF2", "128", "user-pw"},
                    PythonProtectedCase{"PyPDF2_128Owner", "PyPDF2", "128", "owner-pw"}),
    [](const auto& test) { return std::string(test.param.Name); });

}  // namespace
