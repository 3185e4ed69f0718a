// Whole runs of kavu writing PDF documents, as a user would run it: a new
// document of the batch, pages appended to documents of other writers and of
// its own, password protection, and the runs that must leave an existing
// document and the page files as they were. Every document is read back by
// qpdf, poppler and ghostscript.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/pdf/handmade_pdf.h"
#include "tests/platform/TestSupport.h"
#include "tests/tool/kavu_sandbox.h"
#include "tests/tool/pdf_probe.h"
#include "tool/kv_main.h"

namespace {

namespace fs = std::filesystem;

using kavu_test::ExtractedName;
using kavu_test::ExtractImages;
using kavu_test::InfoLine;
using kavu_test::KavuSandbox;
using kavu_test::PageSizeOf;
using kavu_test::PdfInfo;
using kavu_test::Quoted;
using kavu_test::ReadWholeFile;
using kavu_test::RenderedPage;
using kavu_test::ToolAccepts;
using kavu_test::ToolOutput;

// One virtual source with the row's keys.
std::string OneSource(const std::string& sourceKeys) {
  return "[SANE]\nEnabled=0\n[DSM]\nSources=1\n[Source0]\nProductName=V\n" + sourceKeys;
}

// A4 at 200 dpi: 1654 x 2338 pixels, 8.27 x 11.69 inches.
constexpr double kA4WidthPoints = 1654 / 200.0 * 72;
constexpr double kA4HeightPoints = 2338 / 200.0 * 72;

bool QpdfAccepts(const std::string& pdf, const std::string& password = "") {
  // Adds --password only when one is given, so an encrypted document is checked without any
  // password, and that check is expected to fail.
  return ToolAccepts("qpdf --check " + (password.empty() ? "" : "--password=" + password + " ") +
                     Quoted(pdf));
}

int PageCountOf(const std::string& pdf, const std::string& options = "") {
  const std::string pages = InfoLine(PdfInfo(pdf, options), "Pages");
  return pages == "<none>" ? -1 : std::stoi(pages);
}

// The options go to PdfInfo, so a protected document is read with "-upw <password>"; the Info
// dictionary must carry these four values and no Subject or Keywords.
void ExpectTheToolsInformation(const std::string& pdf, const std::string& options = "") {
  const std::string info = PdfInfo(pdf, options);
  EXPECT_EQ(InfoLine(info, "Author"), "Tandrel Ltd");
  EXPECT_EQ(InfoLine(info, "Title"), "Quillory Document");
  EXPECT_EQ(InfoLine(info, "Creator"), "Tandrel Ltd");
  EXPECT_EQ(InfoLine(info, "Producer"), "Tandrel Ltd");
  EXPECT_EQ(InfoLine(info, "Subject"), "<none>");
  EXPECT_EQ(InfoLine(info, "Keywords"), "<none>");
}

// The page files a "jpg" run of the same batch writes: kavu writes the same
// JPEG page files for PDF output.
std::vector<std::string> JpegPagesOfTheBatch(KavuSandbox& box, const std::vector<std::string>& args,
                                             int pages) {
  // Runs the same batch with "jpg" first and the caller's arguments after it, so the images match
  // those of the later "pdf" run.
  std::vector<std::string> arguments = {"jpg"};
  arguments.insert(arguments.end(), args.begin(), args.end());
  EXPECT_EQ(box.Run(arguments), 0);
  std::vector<std::string> bytes;
  char name[32];
  for (int page = 1; page <= pages; ++page) {
    std::snprintf(name, sizeof name, "page%03d.jpg", page);
    bytes.push_back(ReadWholeFile(box.Path(name)));
    // Each page file is deleted once read, so a later CountPages check sees only what the PDF run
    // leaves behind.
    fs::remove(box.Path(name));
  }
  return bytes;
}

TEST(KavuPdf, ThreeA4PagesBecomeANewDocumentOfTheirJpegBytes) {
  KavuSandbox box;
  box.UseDsmConfig(OneSource("FeederPages=3\n"));
  const std::vector<std::string> jpegs = JpegPagesOfTheBatch(box, {"A4"}, 3);
  // This second run of the batch must embed the JPEG files collected above.
  ASSERT_EQ(box.Run({"pdf", "A4"}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(box.DonePages(), "3");
  // No page file may remain once the document is written.
  EXPECT_EQ(box.CountPages("page%03d.jpg"), 0);
  const std::string pdf = box.Path("pages.pdf");
  EXPECT_TRUE(QpdfAccepts(pdf));
  ASSERT_EQ(PageCountOf(pdf), 3);
  for (int page = 1; page <= 3; ++page) {
    EXPECT_NEAR(PageSizeOf(pdf, page).width, kA4WidthPoints, 0.01) << "page " << page;
    EXPECT_NEAR(PageSizeOf(pdf, page).height, kA4HeightPoints, 0.01) << "page " << page;
    // Both A4 values are within 1 of 595 x 842 points: 595.44 and 841.68.
    EXPECT_NEAR(PageSizeOf(pdf, page).width, 595, 1);
    EXPECT_NEAR(PageSizeOf(pdf, page).height, 842, 1);
  }
  const std::string prefix = box.Root() + "/image";
  // ExtractImages names its files through ExtractedName with a 0-based index, so image 0 is page
  // 1.
  ASSERT_TRUE(ExtractImages(pdf, prefix));
  for (int page = 0; page < 3; ++page) {
    // Byte equality shows that each page's JPEG is embedded as it is, not encoded again.
    EXPECT_TRUE(ReadWholeFile(ExtractedName(prefix, page, "jpg")) == jpegs[page])
        << "image " << page;
  }
  ExpectTheToolsInformation(pdf);
  // The nullpage device interprets every page but writes nothing, so this only checks that
  // ghostscript reads the whole document.
  EXPECT_TRUE(ToolAccepts("gs -q -dNOPAUSE -dBATCH -sDEVICE=nullpage " + Quoted(pdf)));
}

TEST(KavuPdf, OnePageMakesADocumentOfOnePage) {
  KavuSandbox box;
  // With no DSM configuration, the run takes its single page from the default source.
  ASSERT_EQ(box.Run({"pdf", "NoADF"}), 0);
  EXPECT_EQ(box.DonePages(), "1");
  EXPECT_EQ(box.DoneMessage(), "<none>");
  const std::string pdf = box.Path("pages.pdf");
  EXPECT_TRUE(QpdfAccepts(pdf));
  EXPECT_EQ(PageCountOf(pdf), 1);
  // Uncropped: 1701 x 2339 pixels at 200 dpi.
  EXPECT_NEAR(PageSizeOf(pdf, 1).width, 1701 / 200.0 * 72, 0.01);
  // 2339 / 200 * 72 = 842.04 points; the width works out to 612.36.
  EXPECT_NEAR(PageSizeOf(pdf, 1).height, 2339 / 200.0 * 72, 0.01);
}

TEST(KavuPdf, PagesAreSizedByTheHorizontalResolution) {
  KavuSandbox box;
  // The two resolutions differ, so the test can tell which one sizes the page.
  box.UseDsmConfig(OneSource("ReportXDpi=300\nReportYDpi=150\n"));
  ASSERT_EQ(box.Run({"pdf", "A4", "NoADF"}), 0);
  const std::string pdf = box.Path("pages.pdf");
  EXPECT_TRUE(QpdfAccepts(pdf));
  // About 2481 x 1754 pixels, both divided by 300: 8.27 x 5.85 inches.
  EXPECT_NEAR(PageSizeOf(pdf, 1).width / 72, 8.27, 0.001);
  // 1754 / 300 = 5.85 inches; dividing by ReportYDpi would give 1754 / 150 = 11.69, which fails
  // this check.
  EXPECT_NEAR(PageSizeOf(pdf, 1).height / 72, 5.85, 0.01);
}

TEST(KavuPdf, ADocumentInAnotherFolderLeavesTheDefaultOneAlone) {
  KavuSandbox box;
  // These bytes are not a PDF; they must stay exactly as written.
  box.Write("pages.pdf", "an earlier document");
  const std::string document = box.Root() + "/out/doc.pdf";
  ASSERT_EQ(box.Run({"pdf", "filename", document, "NoADF"}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_TRUE(QpdfAccepts(document));
  EXPECT_EQ(PageCountOf(document), 1);
  EXPECT_EQ(ReadWholeFile(box.Path("pages.pdf")), "an earlier document");
  EXPECT_EQ(box.CountPages("page%03d.jpg"), 0);
}

TEST(KavuPdf, ABatchWithoutPagesWritesNoDocument) {
  KavuSandbox box;
  // CancelAtPage=1 ends the batch before any page, so both runs report 0 pages.
  box.UseDsmConfig(OneSource("CancelAtPage=1\n"));
  box.Write("doc.pdf", "kept as it is");
  ASSERT_EQ(box.Run({"pdf"}), 0);
  EXPECT_EQ(box.DonePages(), "0");
  EXPECT_FALSE(box.Exists("pages.pdf"));
  // doc.pdf is not a PDF, yet a batch without pages leaves it byte for byte as it was.
  ASSERT_EQ(box.Run({"pdf", "Append", "filename", "doc.pdf"}), 0);
  EXPECT_EQ(box.DonePages(), "0");
  EXPECT_EQ(ReadWholeFile(box.Path("doc.pdf")), "kept as it is");
}

TEST(KavuPdf, AppendingToAMissingDocumentMakesANewOne) {
  KavuSandbox box;
  // A missing document under Append is created, not refused.
  ASSERT_EQ(box.Run({"pdf", "Append", "filename", "doc.pdf", "NoADF"}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_TRUE(QpdfAccepts(box.Path("doc.pdf")));
  EXPECT_EQ(PageCountOf(box.Path("doc.pdf")), 1);
}

// Makes a 5-page document with another writer at `path`, from the files in
// `work`.
struct WriterCase {
  std::string name;
  // Expanded replaces the three placeholders before the command is run.
  std::string command;  // "%in" a 5-page gs document, "%jpg" five JPEG files, "%out" the result
};

// gtest prints a row by its name in failure messages.
void PrintTo(const WriterCase& row, std::ostream* os) { *os << row.name; }

std::string Expanded(std::string command, const std::string& key, const std::string& value) {
  // Searches from the start again after each replacement, so every occurrence of key is replaced.
  for (size_t at; (at = command.find(key)) != std::string::npos;)
    command.replace(at, key.size(), value);
  return command;
}

bool MakeFiveOtherPages(const WriterCase& row, const std::string& work, const std::string& out) {
  // Creates the gs.pdf source with 5 pages and five JPEG files, then runs the row's command; the
  // result is true only if that command succeeds.
  fs::create_directories(work);
  if (!kavu_test::MakeGhostscriptPdf(work + "/gs.pdf", 5)) return false;
  std::string jpegs;
  for (int i = 1; i <= 5; ++i) {
    const std::string jpeg = work + "/in" + std::to_string(i) + ".jpg";
    // Widths run 120, 140, … 200 pixels at 150 high and 72 dpi, so the five pages differ.
    if (!kavu_test::MakeJpeg(jpeg, 100 + 20 * i, 150, 72)) return false;
    // Each quoted name is followed by a space, giving one argument list for %jpg.
    jpegs += Quoted(jpeg) + " ";
  }
  std::string command = Expanded(row.command, "%in", Quoted(work + "/gs.pdf"));
  command = Expanded(command, "%jpg", jpegs);
  return ToolAccepts(Expanded(command, "%out", Quoted(out)));
}

class KavuPdfAppend : public testing::TestWithParam<WriterCase> {};

TEST_P(KavuPdfAppend, AddsThePagesAfterTheOthersWhichStayAsTheyWere) {
  KavuSandbox box;
  // Two pages are scanned and appended to the five pages already in the document.
  box.UseDsmConfig(OneSource("FeederPages=2\n"));
  const std::string pdf = box.Path("doc.pdf");
  ASSERT_TRUE(MakeFiveOtherPages(GetParam(), box.Root() + "/work", pdf));
  const std::string before = box.Root() + "/before.pdf";
  // The copy keeps the five earlier pages for comparison after the run rewrites doc.pdf.
  fs::copy_file(pdf, before);
  ASSERT_EQ(PageCountOf(before), 5);
  ASSERT_EQ(box.Run({"pdf", "A4", "Append", "filename", "doc.pdf"}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(box.DonePages(), "2");
  EXPECT_EQ(box.CountPages("page%03d.jpg"), 0);
  EXPECT_TRUE(QpdfAccepts(pdf));
  // 5 earlier pages plus 2 scanned pages.
  ASSERT_EQ(PageCountOf(pdf), 7);
  for (int page = 1; page <= 5; ++page) {
    // The earlier pages must keep their size exactly and render identically.
    EXPECT_NEAR(PageSizeOf(pdf, page).width, PageSizeOf(before, page).width, 1e-9);
    EXPECT_NEAR(PageSizeOf(pdf, page).height, PageSizeOf(before, page).height, 1e-9);
    EXPECT_TRUE(RenderedPage(pdf, page) == RenderedPage(before, page)) << "page " << page;
  }
  for (int page = 6; page <= 7; ++page) {
    // Only the appended pages have the A4 size of the batch.
    EXPECT_NEAR(PageSizeOf(pdf, page).width, kA4WidthPoints, 0.01) << "page " << page;
    EXPECT_NEAR(PageSizeOf(pdf, page).height, kA4HeightPoints, 0.01) << "page " << page;
  }
  // The Info dictionary is replaced with kavu's values, whichever writer made the document.
  ExpectTheToolsInformation(pdf);
}

// The writers are: a plain ghostscript document, img2pdf from the JPEG files, qpdf with object
// streams and compressed streams, and a pdftocairo rewrite.
INSTANTIATE_TEST_SUITE_P(
    Writers, KavuPdfAppend,
    testing::Values(WriterCase{"ghostscript", "cp %in %out"},
                    WriterCase{"img2pdf", "img2pdf --pagesize A4 -o %out %jpg"},
                    WriterCase{"qpdf_object_streams",
                               "qpdf --object-streams=generate --compress-streams=y %in %out"},
                    WriterCase{"pdftocairo", "pdftocairo -pdf %in %out"}),
    CaseName<WriterCase>);

// What qpdf says of the encryption: revision, P and the key's length.
void ExpectRc4With128Bits(const std::string& pdf, const std::string& password) {
  const std::string shown = ToolOutput(
      "qpdf --show-encryption-key --show-encryption --password=" + password + " " + Quoted(pdf));
  // The output must show revision 3 and a P value of -4.
  EXPECT_NE(shown.find("R = 3\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("P = -4\n"), std::string::npos) << shown;
  const size_t key = shown.find("Encryption key = ");
  ASSERT_NE(key, std::string::npos) << shown;
  // 17 is the length of "Encryption key = "; the hex key must then have 32 digits, that is 16
  // bytes or 128 bits.
  EXPECT_EQ(shown.find('\n', key) - key - 17, 32u) << shown;
  // pdfinfo must also report RC4 as the algorithm.
  EXPECT_NE(InfoLine(PdfInfo(pdf, "-upw " + password), "Encrypted").find("algorithm:RC4"),
            std::string::npos);
}

TEST(KavuPdf, APasswordProtectsTheDocumentWithEveryPermission) {
  KavuSandbox box;
  // PDFPassword is given as the document's password.
  ASSERT_EQ(box.Run({"pdf", "NoADF", "PDFPassword", "s3cret"}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  const std::string pdf = box.Path("pages.pdf");
  ExpectRc4With128Bits(pdf, "s3cret");
  EXPECT_TRUE(QpdfAccepts(pdf, "s3cret"));
  // Without the password, the qpdf check must fail.
  EXPECT_FALSE(QpdfAccepts(pdf));
  EXPECT_NE(InfoLine(PdfInfo(pdf, "-upw s3cret"), "Encrypted").find("print:yes copy:yes"),
            std::string::npos);
  const std::string page = RenderedPage(pdf, 1, "-upw s3cret");
  // RenderedPage returns the image as PPM, whose header starts with "P6"; without the password it
  // returns nothing.
  EXPECT_EQ(page.substr(0, 2), "P6");
  EXPECT_EQ(RenderedPage(pdf, 1), "");
  // The Info dictionary can only be read with the password, and it still holds kavu's values.
  ExpectTheToolsInformation(pdf, "-upw s3cret");
}

struct ProtectedCase {
  std::string name;
  // When true, kavu writes a one-page document itself, so pagesBefore must be 1.
  bool ours;  // made by kavu itself, else by qpdf from a ghostscript document
  // The number of pages the document holds before the append.
  int pagesBefore;
  // Extra qpdf options used when qpdf writes the protected document.
  std::string qpdfOptions;  // how qpdf writes it
};

void PrintTo(const ProtectedCase& row, std::ostream* os) { *os << row.name; }

// A protected document with the password "pw" as doc.pdf in the box.
bool MakeProtected(KavuSandbox& box, const ProtectedCase& row) {
  if (row.ours) {
    // The document counts as made only if the run also ended with no message.
    return box.Run({"pdf", "NoADF", "filename", "doc.pdf", "PDFPassword", "pw"}) == 0 &&
           box.DoneMessage() == "<none>";
  }
  const std::string plain = box.Root() + "/gs.pdf";
  // 128-bit keys with --use-aes=n give RC4; qpdf requires --allow-weak-crypto before it writes
  // RC4.
  return kavu_test::MakeGhostscriptPdf(plain, row.pagesBefore) &&
         ToolAccepts("qpdf --allow-weak-crypto " + row.qpdfOptions +
                     " --encrypt pw pw 128 --use-aes=n -- " + Quoted(plain) + " " +
                     Quoted(box.Path("doc.pdf")));
}

class KavuPdfProtected : public testing::TestWithParam<ProtectedCase> {};

TEST_P(KavuPdfProtected, GetsPagesWithItsPasswordAndStaysProtected) {
  const ProtectedCase& row = GetParam();
  KavuSandbox box;
  ASSERT_TRUE(MakeProtected(box, row));
  const std::string pdf = box.Path("doc.pdf");
  const std::string before = box.Root() + "/before.pdf";
  fs::copy_file(pdf, before);
  // The append uses the same password "pw" as the document.
  ASSERT_EQ(box.Run({"pdf", "NoADF", "Append", "filename", "doc.pdf", "PDFPassword", "pw"}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(box.CountPages("page%03d.jpg"), 0);
  EXPECT_TRUE(QpdfAccepts(pdf, "pw"));
  // Even a document written by qpdf must come out as 128-bit RC4 after the append.
  ExpectRc4With128Bits(pdf, "pw");
  // Exactly one page is added after the earlier ones.
  ASSERT_EQ(PageCountOf(pdf, "-upw pw"), row.pagesBefore + 1);
  for (int page = 1; page <= row.pagesBefore; ++page) {
    EXPECT_TRUE(RenderedPage(pdf, page, "-upw pw") == RenderedPage(before, page, "-upw pw"))
        << "page " << page;
  }
  // The new last page must render with the password.
  EXPECT_EQ(RenderedPage(pdf, row.pagesBefore + 1, "-upw pw").substr(0, 2), "P6");
  ExpectTheToolsInformation(pdf, "-upw pw");
}

INSTANTIATE_TEST_SUITE_P(Rows, KavuPdfProtected,
                         testing::Values(ProtectedCase{"ours", true, 1, ""},
                                         ProtectedCase{"qpdf_rc4", false, 2, ""},
                                         // Object streams are read only once the
                                         // password is known.
                                         ProtectedCase{"qpdf_rc4_object_streams", false, 3,
                                                       "--object-streams=generate"}),
                         CaseName<ProtectedCase>);

// Runs that must end with a message and leave the document and the page
// files as they were.
struct RefusalCase {
  std::string name;
  // The prefix chooses how doc.pdf is made; the text after the colon is the password.
  std::string document;  // "ours:<password>", "aes:<password>" or the file's bytes
  std::vector<std::string> arguments;
  // Only a part of the message that must appear in the completion message.
  std::string message;  // what the completion file's message holds
};

void PrintTo(const RefusalCase& row, std::ostream* os) { *os << row.name; }

class KavuPdfRefused : public testing::TestWithParam<RefusalCase> {};

// An RC4 document whose /P is no whole number: readers make no key of it, so
// no password is tried on it.
std::string RealPermissionsDocument() {
  // The hex string holds 32 bytes, the size /O and /U have at revision 3, so only /P -4.0, a real
  // and not an integer, makes this document differ.
  const std::string entry = "<" + std::string(64, '0') + ">";
  return MakePdfWithTable(
      "%PDF-1.4\n",
      {{1, "<< /Type /Catalog /Pages 2 0 R >>", ""},
       {2, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>", ""},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 200 200 ] >>", ""},
       {4,
        "<< /Filter /Standard /V 2 /R 3 /Length 128 /O " + entry + " /U " + entry + " /P -4.0 >>",
        ""}},
      {1, 2, 3, 4},
      "/Size 5 /Root 1 0 R /Encrypt 4 0 R /ID [ <0123456789abcdef0123456789abcdef> "
      "<0123456789abcdef0123456789abcdef> ]");
}

TEST_P(KavuPdfRefused, KeepsTheDocumentAndThePageFiles) {
  const RefusalCase& row = GetParam();
  KavuSandbox box;
  const std::string pdf = box.Path("doc.pdf");
  // rfind(prefix, 0) == 0 tests for a prefix; "ours:" is 5 characters, so substr(5) is the
  // password.
  if (row.document.rfind("ours:", 0) == 0) {
    ASSERT_EQ(
        box.Run({"pdf", "NoADF", "filename", "doc.pdf", "PDFPassword", row.document.substr(5)}), 0);
  } else if (row.document.rfind("aes:", 0) == 0) {
    const std::string plain = box.Root() + "/gs.pdf";
    ASSERT_TRUE(kavu_test::MakeGhostscriptPdf(plain, 1));
    const std::string password = row.document.substr(4);
    // qpdf encrypts with AES at 256 bits, an encryption kavu refuses as unsupported.
    ASSERT_TRUE(ToolAccepts("qpdf --encrypt " + password + " " + password + " 256 -- " +
                            Quoted(plain) + " " + Quoted(pdf)));
  } else {
    box.Write("doc.pdf", row.document);
  }
  const std::string before = ReadWholeFile(pdf);
  std::vector<std::string> arguments = {"pdf", "NoADF", "Append", "filename", "doc.pdf"};
  arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
  // A refusal still ends the process with 0; the refusal is reported only in the completion
  // message.
  ASSERT_EQ(box.Run(arguments), 0);
  EXPECT_NE(box.DoneMessage().find(row.message), std::string::npos) << box.DoneMessage();
  // The message must also name the document's path.
  EXPECT_NE(box.DoneMessage().find(pdf), std::string::npos) << box.DoneMessage();
  EXPECT_TRUE(ReadWholeFile(pdf) == before);
  // The page file is kept, and nothing was left beside the document.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(box.Dir())) {
    names.insert(entry.path().filename().string());
  }
  // Besides the program files and the completion file, only the lock file, the untouched document
  // and one kept page file may remain; no temporary file is left.
  EXPECT_EQ(names, (std::set<std::string>{".doc.pdf.lock", "doc.pdf", "doc.pdf unsaved pages 1",
                                          "kavu", "libplatform.so", "vx_done.dat"}));
  EXPECT_EQ(box.CountKeptPages("doc.pdf"), 1);
}

// The rows cover a wrong password, a missing password, AES-256, a /P that is not an integer, a
// catalog with no cross-reference table, and plain text.
INSTANTIATE_TEST_SUITE_P(
    Rows, KavuPdfRefused,
    testing::Values(RefusalCase{"wrong_password",
                                "ours:right",
                                {"PDFPassword", "wrong"},
                                "PDFPassword is not the document's password"},
                    RefusalCase{"no_password", "ours:right", {}, "PDFPassword is not set"},
                    RefusalCase{"unsupported_encryption",
                                "aes:pw",
                                {"PDFPassword", "pw"},
                                "its encryption is not supported"},
                    RefusalCase{"permissions_no_whole_number",
                                RealPermissionsDocument(),
                                {"PDFPassword", "pw"},
                                "its encryption dictionary gives no whole number as its "
                                "permissions (/P)"},
                    RefusalCase{"damaged",
                                "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n%%EOF\n",
                                {},
                                "it cannot be read as a PDF document"},
                    RefusalCase{"no_pdf",
                                "Dear customer,\nthis is a letter.\n",
                                {},
                                "it cannot be read as a PDF document"}),
    CaseName<RefusalCase>);

TEST(KavuPdf, AFailedSaveIsReportedAndThePageFilesStay) {
  KavuSandbox box;
  // A folder where the document should be: it cannot be replaced by a file.
  const std::string document = box.Root() + "/out/doc.pdf";
  // A directory takes the document's path, so saving fails with the system's "Is a directory"
  // error.
  fs::create_directories(document);
  ASSERT_EQ(box.Run({"pdf", "filename", document, "NoADF"}), 0);
  // The message is the path, the system error text, then KeptNote for the page files that were
  // kept.
  EXPECT_EQ(box.DoneMessage(), "The PDF document could not be saved as " + document +
                                   ": Is a directory" + box.KeptNote(document));
  EXPECT_EQ(box.CountKeptPages(document), 1);
  // Nothing was written into the directory.
  EXPECT_TRUE(fs::is_empty(document));
  // The folder and the lock file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(box.Root() + "/out"), fs::directory_iterator{}),
            2);
}

TEST(KavuPdf, AFolderThatCannotBeWrittenKeepsTheOldDocumentAndThePageFiles) {
  KavuSandbox box;
  const std::string folder = box.Root() + "/out";
  const std::string document = folder + "/doc.pdf";
  // The first run creates the document that the second run must leave unchanged.
  ASSERT_EQ(box.Run({"pdf", "NoADF", "filename", document}), 0);
  ASSERT_EQ(box.DoneMessage(), "<none>");
  const std::string before = ReadWholeFile(document);
  // Only read and execute remain for everyone, so no file can be created in the folder.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  // A privileged run could write despite these permission bits.
  box.RunUnprivileged();
  ASSERT_EQ(box.Run({"pdf", "NoADF", "Append", "filename", document}), 0);
  // The owner's permissions are restored right after the run, before any expectation is checked.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(box.DoneMessage(), "The PDF document could not be saved as " + document +
                                   ": Permission denied" + box.KeptNote(document));
  // The failed append leaves the earlier document byte for byte.
  EXPECT_TRUE(ReadWholeFile(document) == before);
  EXPECT_EQ(box.CountKeptPages(document), 1);
  // The document and the lock file of the first run.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 2);
}

// The assembly alone, on page files put in place by the test.
class AssemblePdfTest : public testing::Test {
 protected:
  void SetUp() override {
    // These globals are what AssemblePdf reads; SetUp sets them and calls PrepareBatch before any
    // page is added.
    ProgramDir = folder_.Path() + "/";
    OutputFormat = ofPdf;
    OutputFileName = folder_ / "doc.pdf";
    Append = true;
    PDFPassword.clear();
    PageExt = ".jpg";
    PrepareBatch();
  }
  void TearDown() override {
    // The globals stay set between tests in the same process, so they are reset here.
    PageCounter = 0;
    OutputFileName.clear();
    Append = false;
  }
  // Page k of the batch, made as the run makes its page files: a JPEG of
  // 200 x 100 pixels at 100 dpi, or the bytes.
  void AddPage(std::string bytes = "") {
    // An empty argument makes a real 200 x 100 JPEG at 100 dpi; any other bytes are written
    // unchanged as the page file.
    if (bytes.empty()) {
      const std::string made = folder_ / "made.jpg";
      ASSERT_TRUE(kavu_test::MakeJpeg(made, 200, 100, 100));
      bytes = ReadTextFile(made);
      fs::remove(made);
    }
    // PageCounter goes up before the page file is written; ImageProps starts at 0, so page k's
    // entry is k - 1.
    ++PageCounter;
    const std::string path = WritePageFile([&bytes](TStream& file) {
      file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    });
    // The entries are width, height, XDpi and file name.
    ImageProps[PageCounter - 1] = {200, 100, 100, path};
  }

  TempFolder folder_;
};

TEST_F(AssemblePdfTest, APageWhoseImageCannotBeAddedEndsItBeforeAnythingIsSaved) {
  // Append is set, so the assembly starts from this one-page document.
  ASSERT_TRUE(kavu_test::MakeGhostscriptPdf(OutputFileName, 1));
  const std::string before = ReadTextFile(OutputFileName);
  AddPage();
  // Page 2 holds text rather than an image.
  AddPage("no image at all");
  AddPage();
  // The failure names page 2 and its file, which is ImageProps[1].
  EXPECT_EQ(AssemblePdf(),
            "Page 2 could not be added to the PDF document: " + ImageProps[1].FileName);
  // The document is unchanged and every page file remains, so the failure ends the assembly before
  // it saves or deletes anything.
  EXPECT_TRUE(ReadTextFile(OutputFileName) == before);
  for (int32_t page = 1; page <= 3; ++page) {
    EXPECT_TRUE(fs::exists(ImageProps[page - 1].FileName)) << "page " << page;
  }
}

TEST_F(AssemblePdfTest, PagesBeyondTheTableAreRefusedWithoutTouchingAnything) {
  AddPage();
  // The counter is one past kMaxPages while only one page file exists; the message names 1000
  // pages.
  PageCounter = kMaxPages + 1;
  EXPECT_EQ(AssemblePdf(), "Too many pages: a run holds at most 1000 pages");
  EXPECT_FALSE(fs::exists(OutputFileName));
  // The only page file is kept.
  EXPECT_TRUE(fs::exists(ImageProps[0].FileName));
}

TEST_F(AssemblePdfTest, BothSidesAreDividedByTheHorizontalResolution) {
  AddPage();
  // At 300 dpi: 2481 * 72 / 300 = 595.44 points wide and 1754 * 72 / 300 = 420.96 points high.
  ImageProps[0] = {2481, 1754, 300, ImageProps[0].FileName};
  ASSERT_EQ(AssemblePdf(), "");
  EXPECT_NEAR(PageSizeOf(OutputFileName, 1).width, 2481 / 300.0 * 72, 1e-4);
  EXPECT_NEAR(PageSizeOf(OutputFileName, 1).height, 1754 / 300.0 * 72, 1e-4);
}

TEST_F(AssemblePdfTest, APageWithoutAResolutionIsAnA4Page) {
  AddPage();
  // With XDpi 0 there is no resolution to divide by, and the page gets the A4 size instead.
  ImageProps[0].XDpi = 0;
  ASSERT_EQ(AssemblePdf(), "");
  EXPECT_TRUE(QpdfAccepts(OutputFileName));
  // 595.2756 x 841.8898 points is 210 x 297 mm at 72 points per inch.
  EXPECT_NEAR(PageSizeOf(OutputFileName, 1).width, 595.2756, 0.001);
  EXPECT_NEAR(PageSizeOf(OutputFileName, 1).height, 841.8898, 0.001);
  // Once the document is saved, the page file is deleted.
  EXPECT_FALSE(fs::exists(ImageProps[0].FileName));
}

TEST(KavuPdf, BlackAndWhitePagesAreCcittImages) {
  KavuSandbox box;
  ASSERT_EQ(box.Run({"pdf", "Mono", "NoADF"}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  // The Mono page file must not remain after the document is written.
  EXPECT_FALSE(box.Exists("page001.tif"));
  const std::string pdf = box.Path("pages.pdf");
  EXPECT_TRUE(QpdfAccepts(pdf));
  const std::string list = ToolOutput("pdfimages -list " + Quoted(pdf));
  // The pdfimages list must show the page image as CCITT-encoded.
  EXPECT_NE(list.find("ccitt"), std::string::npos) << list;
  EXPECT_EQ(RenderedPage(pdf, 1).substr(0, 2), "P6");
}

}  // namespace
