// The façade with files: documents saved with JPEG pages, loaded from other
// writers (ghostscript, qpdf), appended to, encrypted and opened with their
// passwords, and the failures that leave files and the façade as they were.
// What the façade writes is checked by qpdf, poppler and ghostscript.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "pdf/uPDFFacade.h"
#include "tests/platform/TestSupport.h"
#include "tests/tool/pdf_probe.h"

namespace {

using kavu_test::InfoLine;
using kavu_test::PageSizeOf;
using kavu_test::PdfInfo;
using kavu_test::Quoted;
using kavu_test::RenderedPage;
using kavu_test::ToolAccepts;
using kavu_test::ToolOutput;

// Builds a JPEG of the given pixel size and resolution in the folder and returns its path. A
// failed build is only recorded as a test failure and the path is still returned, so later checks
// fail on the wrong or missing file.
std::string MakeJpegIn(const TempFolder& folder, const std::string& name, int width, int height,
                       int dpi) {
  const std::string path = folder / name;
  EXPECT_TRUE(kavu_test::MakeJpeg(path, width, height, dpi));
  return path;
}

// Same pattern for a PDF of `pages` pages written by Ghostscript, which stands in for a document
// from another writer.
std::string MakeGhostscriptPdfIn(const TempFolder& folder, const std::string& name, int pages) {
  const std::string path = folder / name;
  EXPECT_TRUE(kavu_test::MakeGhostscriptPdf(path, pages));
  return path;
}

// One page of the size of the JPEG at its resolution, the image filling it.
void AddJpegPage(TPDFFacade& pdf, const std::string& jpeg, double widthInches,
                 double heightInches) {
  // Units are set to inches first, so the page size below and the box sizes read back for FitImage
  // are both in inches; a 320 by 200 pixel JPEG at 100 dpi gives a 3.2 by 2.0 inch page.
  pdf.SetMeasurementUnits(kPDFUnitInches);
  ASSERT_EQ(pdf.SetPageDimensions(widthInches, heightInches), 1);
  ASSERT_GT(pdf.AddImageFromFile(jpeg, 0), 0);
  // The image is fitted to the media box as read back from the page, so it covers exactly the page
  // sized just above.
  ASSERT_EQ(pdf.FitImage(0, 0, pdf.GetPageBox(kPDFMediaBox, kPDFBoxWidth),
                         pdf.GetPageBox(kPDFMediaBox, kPDFBoxHeight), kPDFAlignCentre,
                         kPDFAlignMiddle, kPDFRotateNone),
            1);
}

// The first image of the document as pdfimages -j writes it.
std::string ExtractedJpeg(const TempFolder& folder, const std::string& pdf,
                          const std::string& options = "") {
  // pdfimages writes its files under this prefix. With -j the first image keeps its DCT data as a
  // .jpg, so its bytes can be compared with the source file. Options such as "-upw usr" pass a
  // password through.
  const std::string prefix = folder / "extracted";
  EXPECT_TRUE(kavu_test::ExtractImages(pdf, prefix, options));
  return ReadTextFile(kavu_test::ExtractedName(prefix, 0, "jpg"));
}

TEST(FacadeFiles, ANewDocumentCarriesTheJpegBytesAsTheyAre) {
  TempFolder folder;
  const std::string jpeg = MakeJpegIn(folder, "page.jpg", 320, 200, 100);
  const std::string out = folder / "new.pdf";
  {
    // The façade lives in its own scope so it is gone before the outside tools read the file.
    TPDFFacade pdf;
    AddJpegPage(pdf, jpeg, 3.2, 2.0);
    EXPECT_EQ(pdf.CompressContent(), 1);
    ASSERT_EQ(pdf.SaveToFile(out), 1);
    // A successful save leaves the error code at zero.
    EXPECT_EQ(pdf.LastErrorCode(), 0);
  }
  EXPECT_TRUE(ToolAccepts("qpdf --check " + Quoted(out)));
  const std::string info = PdfInfo(out);
  EXPECT_EQ(InfoLine(info, "Pages"), "1");
  // 3.2 inches times 72 points per inch is 230.4 points, and 2.0 inches gives 144.
  EXPECT_DOUBLE_EQ(PageSizeOf(out, 1).width, 230.4);
  EXPECT_DOUBLE_EQ(PageSizeOf(out, 1).height, 144);
  // The information dictionary names the façade's own producer text.
  EXPECT_EQ(InfoLine(info, "Producer"), "MervanePDF 1.0");
  // Byte equality with the source file shows that the JPEG was embedded as it is, without being
  // decoded and encoded again.
  EXPECT_TRUE(ExtractedJpeg(folder, out) == ReadTextFile(jpeg));
  // Ghostscript renders to the null device, so only its reading of the file is checked.
  EXPECT_TRUE(ToolAccepts("gs -q -dNOPAUSE -dBATCH -sDEVICE=nullpage " + Quoted(out)));
}

TEST(FacadeFiles, AFileThatIsNoImageLeavesTheSelectedImage) {
  TempFolder folder;
  const std::string jpeg = MakeJpegIn(folder, "page.jpg", 64, 64, 72);
  WriteTextFile(folder / "notes.txt", "not an image\n");
  TPDFFacade pdf;
  // This is the handle of the first image, and a later add is compared with it.
  const int32_t image = pdf.AddImageFromFile(jpeg, 0);
  ASSERT_GT(image, 0);
  // A text file and a missing file are both refused with 0. The image selected before stays
  // selected, so FitImage below still has an image to place.
  EXPECT_EQ(pdf.AddImageFromFile(folder / "notes.txt", 0), 0);
  EXPECT_EQ(pdf.AddImageFromFile(folder / "missing.jpg", 0), 0);
  EXPECT_EQ(pdf.FitImage(0, 0, 100, 100, 1, 1, 0), 1);
  // The arguments 1, 1 and 0 are taken, while rotation 4, horizontal alignment 3 and vertical
  // alignment -1 are each refused with 0.
  EXPECT_EQ(pdf.FitImage(0, 0, 100, 100, 1, 1, 4), 0);
  EXPECT_EQ(pdf.FitImage(0, 0, 100, 100, 3, 1, 0), 0);
  EXPECT_EQ(pdf.FitImage(0, 0, 100, 100, 1, -1, 0), 0);
  // An add after the failures gives a handle above the first one.
  EXPECT_GT(pdf.AddImageFromFile(jpeg, 0), image);
}

TEST(FacadeFiles, AnotherWritersDocumentGetsPagesAndKeepsItsOwn) {
  TempFolder folder;
  const std::string original = MakeGhostscriptPdfIn(folder, "gs.pdf", 2);
  const std::string jpeg = MakeJpegIn(folder, "page.jpg", 300, 300, 100);
  const std::string out = folder / "appended.pdf";
  {
    TPDFFacade pdf;
    // Loading adds the file as a second document beside the blank one the façade starts with. The
    // loaded document is selected with its page 1 selected.
    ASSERT_EQ(pdf.LoadFromFile(original), 1);
    EXPECT_EQ(pdf.SelectedDocument(), 2);
    EXPECT_EQ(pdf.PageCount(), 2);
    EXPECT_EQ(pdf.SelectedPage(), 1);
    // The width is compared within one point.
    EXPECT_NEAR(pdf.PageWidth(), 595, 1);
    // Only the first 15 characters, "GPL Ghostscript", are compared, so any version text after
    // them does not matter.
    EXPECT_EQ(pdf.GetInformation(kPDFInfoProducer).substr(0, 15), "GPL Ghostscript");
    // NewPages returns the page count after adding, here 2 + 1 = 3. It selects the new last page,
    // so AddJpegPage draws on that page.
    ASSERT_EQ(pdf.NewPages(1), 3);
    EXPECT_EQ(pdf.SelectedPage(), 3);
    AddJpegPage(pdf, jpeg, 3, 3);
    EXPECT_EQ(pdf.SetInformation(kPDFInfoTitle, "Appended"), 1);
    pdf.CompressContent();
    ASSERT_EQ(pdf.SaveToFile(out), 1);
    // The blank document made at the start is still there.
    ASSERT_EQ(pdf.SelectDocument(1), 1);
    EXPECT_EQ(pdf.PageCount(), 1);
  }
  EXPECT_TRUE(ToolAccepts("qpdf --check " + Quoted(out)));
  const std::string info = PdfInfo(out);
  EXPECT_EQ(InfoLine(info, "Pages"), "3");
  EXPECT_EQ(InfoLine(info, "Title"), "Appended");
  // 3 inches times 72 points gives 216 for both sides.
  EXPECT_DOUBLE_EQ(PageSizeOf(out, 3).width, 216);
  EXPECT_DOUBLE_EQ(PageSizeOf(out, 3).height, 216);
  for (int page = 1; page <= 2; ++page) {
    // Each of the first two pages must render as it does in the Ghostscript file, so appending
    // left them unchanged.
    EXPECT_TRUE(RenderedPage(out, page) == RenderedPage(original, page)) << "page " << page;
  }
  // The new page holds the only image in the file, so the first extracted image is that JPEG.
  EXPECT_TRUE(ExtractedJpeg(folder, out) == ReadTextFile(jpeg));
}

// Each row is one unreadable input: a name for the test and the exact bytes written to the file.
struct UnreadableCase {
  std::string name;
  std::string content;
};

// gtest calls this PrintTo when it prints a parameter, so failure output shows only the row's name
// and not its raw bytes.
void PrintTo(const UnreadableCase& row, std::ostream* os) { *os << row.name; }

class FacadeUnreadable : public testing::TestWithParam<UnreadableCase> {};

TEST_P(FacadeUnreadable, LeavesNoDocumentAndKeepsTheSelection) {
  TempFolder folder;
  const std::string path = folder / "input.pdf";
  WriteTextFile(path, GetParam().content);
  TPDFFacade pdf;
  EXPECT_EQ(pdf.LoadFromFile(path), 0);
  // After the failed load the blank document is still selected, there is no second document to
  // select, and the blank document keeps its single page.
  EXPECT_EQ(pdf.SelectedDocument(), 1);
  EXPECT_EQ(pdf.SelectDocument(2), 0);
  EXPECT_EQ(pdf.PageCount(), 1);
  // The failed load leaves the file it read untouched.
  EXPECT_EQ(ReadTextFile(path), GetParam().content);
}

// The rows are bytes with no PDF header, a header alone, a file whose startxref points at offset
// 9999 far past its end, and an empty file. CaseName is the name generator gtest uses for each
// row's test name.
INSTANTIATE_TEST_SUITE_P(Rows, FacadeUnreadable,
                         testing::Values(UnreadableCase{"no_pdf",
                                                        "\xFF\xD8\xFF\xE0 not a document"},
                                         UnreadableCase{"header_only", "%PDF-1.4\n"},
                                         UnreadableCase{"no_cross_references",
                                                        "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n"
                                                        "startxref\n9999\n%%EOF\n"},
                                         UnreadableCase{"empty", ""}),
                         CaseName<UnreadableCase>);

TEST(FacadeFiles, AMissingFileIsNotLoaded) {
  TPDFFacade pdf;
  // A path under a missing folder is not loaded, and the blank document stays selected.
  EXPECT_EQ(pdf.LoadFromFile("/nonexistent/doc.pdf"), 0);
  EXPECT_EQ(pdf.SelectedDocument(), 1);
}

// A document of ours with one JPEG page, protected with the passwords.
std::string MakeEncryptedPdf(const TempFolder& folder, const std::string& jpeg,
                             const std::string& owner, const std::string& user, int32_t strength) {
  // The file always gets the same name, so each call in one folder writes over the last. The page
  // is 2 by 2 inches and carries the JPEG.
  const std::string out = folder / "protected.pdf";
  TPDFFacade pdf;
  AddJpegPage(pdf, jpeg, 2, 2);
  pdf.CompressContent();
  // All eight permission flags are on. Encrypt is called before the save so the file is written
  // enciphered.
  EXPECT_EQ(pdf.Encrypt(owner, user, strength, pdf.Permissions(1, 1, 1, 1, 1, 1, 1, 1)), 1);
  EXPECT_EQ(pdf.SaveToFile(out), 1);
  return out;
}

// Revision is what qpdf prints as R, 2 for 40-bit and 3 for 128-bit RC4. keyHexDigits is the key
// length in hex: 5 bytes give 10 digits and 16 bytes give 32.
struct StrengthCase {
  std::string name;
  int32_t strength;
  std::string revision;  // as qpdf shows it
  size_t keyHexDigits;
};

void PrintTo(const StrengthCase& row, std::ostream* os) { *os << row.name; }

class FacadeEncryption : public testing::TestWithParam<StrengthCase> {};

TEST_P(FacadeEncryption, OpensInOtherReadersWithEitherPassword) {
  const StrengthCase& row = GetParam();
  TempFolder folder;
  const std::string jpeg = MakeJpegIn(folder, "page.jpg", 200, 200, 100);
  const std::string out = MakeEncryptedPdf(folder, jpeg, "own", "usr", row.strength);
  // qpdf opens the file with the user password and fails without one, since the user password is
  // not empty.
  EXPECT_TRUE(ToolAccepts("qpdf --password=usr --check " + Quoted(out)));
  EXPECT_FALSE(ToolAccepts("qpdf --check " + Quoted(out)));
  // Either password must show the same revision, permission word and key length.
  for (const std::string password : {"usr", "own"}) {
    const std::string shown = ToolOutput(
        "qpdf --show-encryption-key --show-encryption --password=" + password + " " + Quoted(out));
    EXPECT_NE(shown.find("R = " + row.revision + "\n"), std::string::npos) << shown;
    // The permission word, set from Permissions with every flag on, must read back as -4 through
    // either password.
    EXPECT_NE(shown.find("P = -4\n"), std::string::npos) << shown;
    const size_t key = shown.find("Encryption key = ");
    ASSERT_NE(key, std::string::npos);
    // "Encryption key = " is 17 characters long. The distance from its start to the next newline,
    // minus 17, is therefore the number of hex digits in the key; a 40-bit key prints 10.
    EXPECT_EQ(shown.find('\n', key) - key - 17, row.keyHexDigits);
  }
  // pdfinfo, given the user password, names RC4 as the algorithm for both strengths.
  EXPECT_NE(InfoLine(PdfInfo(out, "-upw usr"), "Encrypted").find("algorithm:RC4"),
            std::string::npos);
  EXPECT_TRUE(ExtractedJpeg(folder, out, "-upw usr") == ReadTextFile(jpeg));

  TPDFFacade pdf;
  ASSERT_EQ(pdf.LoadFromFile(out), 1);
  EXPECT_EQ(pdf.Encrypted(), kPDFEncryptedSupported);
  // A wrong password is reported as wrong, and Unencrypt is refused while no password has been
  // accepted.
  EXPECT_EQ(pdf.SetPassword("wrong"), kPDFPasswordWrong);
  EXPECT_EQ(pdf.Unencrypt(), 0);
  // The user and owner passwords each give their own result.
  EXPECT_EQ(pdf.SetPassword("usr"), kPDFPasswordUser);
  EXPECT_EQ(pdf.SetPassword("own"), kPDFPasswordOwner);
  // Once the owner password is accepted, the enciphered producer string reads as plain text.
  EXPECT_EQ(pdf.GetInformation(kPDFInfoProducer), "MervanePDF 1.0");
  // Unencrypt succeeds after a password has been accepted. The document then reports no encryption
  // and is saved as a plain file that qpdf checks without a password.
  ASSERT_EQ(pdf.Unencrypt(), 1);
  EXPECT_EQ(pdf.Encrypted(), kPDFNotEncrypted);
  ASSERT_EQ(pdf.NewPages(1), 2);
  const std::string plain = folder / "plain.pdf";
  ASSERT_EQ(pdf.SaveToFile(plain), 1);
  EXPECT_TRUE(ToolAccepts("qpdf --check " + Quoted(plain)));
  // The image still extracts byte for byte after decryption and saving again.
  EXPECT_TRUE(ExtractedJpeg(folder, plain) == ReadTextFile(jpeg));
}

INSTANTIATE_TEST_SUITE_P(Rows, FacadeEncryption,
                         testing::Values(StrengthCase{"rc4_40", kPDFStrength40, "2", 10},
                                         StrengthCase{"rc4_128", kPDFStrength128, "3", 32}),
                         CaseName<StrengthCase>);

// When the owner and user passwords are the same, SetPassword gives the combined result and not
// either one alone.
TEST(FacadeEncryption, OnePasswordForBothIsReportedAsBoth) {
  TempFolder folder;
  const std::string jpeg = MakeJpegIn(folder, "page.jpg", 50, 50, 100);
  const std::string out = MakeEncryptedPdf(folder, jpeg, "same", "same", kPDFStrength128);
  TPDFFacade pdf;
  ASSERT_EQ(pdf.LoadFromFile(out), 1);
  EXPECT_EQ(pdf.SetPassword("same"), kPDFPasswordUserAndOwner);
}

// The options follow "qpdf --encrypt usr own". Encrypted is what Encrypted() must report, and
// userResult is what SetPassword("usr") must return.
struct QpdfCase {
  std::string name;
  std::string options;  // of qpdf --encrypt usr own
  int32_t encrypted;
  int32_t userResult;
};

void PrintTo(const QpdfCase& row, std::ostream* os) { *os << row.name; }

class FacadeQpdfEncryption : public testing::TestWithParam<QpdfCase> {};

TEST_P(FacadeQpdfEncryption, IsOpenedOrRefusedByItsHandler) {
  const QpdfCase& row = GetParam();
  TempFolder folder;
  const std::string plain = MakeGhostscriptPdfIn(folder, "gs.pdf", 2);
  const std::string protectedPdf = folder / "qpdf.pdf";
  // --allow-weak-crypto lets qpdf write the RC4 rows. "--" ends the encryption options before the
  // input and output paths.
  ASSERT_TRUE(ToolAccepts("qpdf --allow-weak-crypto --encrypt usr own " + row.options + " -- " +
                          Quoted(plain) + " " + Quoted(protectedPdf)));
  TPDFFacade pdf;
  ASSERT_EQ(pdf.LoadFromFile(protectedPdf), 1);
  EXPECT_EQ(pdf.Encrypted(), row.encrypted);
  EXPECT_EQ(pdf.SetPassword("usr"), row.userResult);
  // For the AES rows, Unencrypt, SetInformation and Encrypt all fail, the last two setting their
  // own error codes, and the test stops there.
  if (row.encrypted == kPDFEncryptedUnsupported) {
    EXPECT_EQ(pdf.Unencrypt(), 0);
    EXPECT_EQ(pdf.SetInformation(kPDFInfoTitle, "x"), 0);
    EXPECT_EQ(pdf.LastErrorCode(), kPDFErrorInfoEncrypted);
    EXPECT_EQ(pdf.Encrypt("a", "b", kPDFStrength128, pdf.Permissions(1, 1, 1, 1, 1, 1, 1, 1)), 0);
    EXPECT_EQ(pdf.LastErrorCode(), kPDFErrorAlreadyEncrypted);
    return;
  }
  // For the RC4 rows the owner password is accepted and the file is decrypted. A page is added to
  // reach 3, and the two original pages must render as in the unencrypted Ghostscript file.
  EXPECT_EQ(pdf.SetPassword("own"), kPDFPasswordOwner);
  ASSERT_EQ(pdf.Unencrypt(), 1);
  ASSERT_EQ(pdf.NewPages(1), 3);
  const std::string out = folder / "out.pdf";
  ASSERT_EQ(pdf.SaveToFile(out), 1);
  EXPECT_TRUE(ToolAccepts("qpdf --check " + Quoted(out)));
  EXPECT_EQ(InfoLine(PdfInfo(out), "Pages"), "3");
  for (int page = 1; page <= 2; ++page) {
    EXPECT_TRUE(RenderedPage(out, page) == RenderedPage(plain, page)) << "page " << page;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FacadeQpdfEncryption,
    testing::Values(
        QpdfCase{"rc4_40", "40", kPDFEncryptedSupported, kPDFPasswordUser},
        QpdfCase{"rc4_128", "128 --use-aes=n", kPDFEncryptedSupported, kPDFPasswordUser},
        QpdfCase{"aes_128", "128 --use-aes=y", kPDFEncryptedUnsupported, kPDFPasswordUnsupported},
        QpdfCase{"aes_256", "256", kPDFEncryptedUnsupported, kPDFPasswordUnsupported}),
    CaseName<QpdfCase>);

// Saving where an unprivileged user cannot write: done in a child process
// that gives up root first.
bool SavedByNobody(const std::string& path) {
  // The save runs in a forked child because dropping root with setuid cannot be undone in that
  // process, and this way the test process keeps its own ids.
  const pid_t child = fork();
  if (child == 0) {
    // When running as root, the group is changed before the user, because after setuid the process
    // may no longer change its group. Exit code 2 marks a failed switch, which the parent counts
    // as a failed save.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    TPDFFacade pdf;
    // _exit skips atexit handlers and stdio flushing, so the child's copy of the test framework
    // does not run its own ending. Exit code 0 means the save returned 1.
    _exit(pdf.SaveToFile(path) == 1 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Only a normal exit with status 0 counts as saved; a signal or any other status counts as a
  // failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FacadeSave, AFailedSaveLeavesTheOldFileAsItWas) {
  TempFolder folder;
  const std::string path = folder / "old.pdf";
  WriteTextFile(path, "%PDF-1.4 the old document\n");
  // With the folder read-only, an unprivileged process can neither replace the file nor create one
  // beside it.
  chmod(folder.Path().c_str(), 0555);
  EXPECT_FALSE(SavedByNobody(path));
  // Write permission comes back before the old file is read and the later saves run.
  chmod(folder.Path().c_str(), 0755);
  EXPECT_EQ(ReadTextFile(path), "%PDF-1.4 the old document\n");
  TPDFFacade pdf;
  // A missing parent folder and a path that is a folder both fail with 0.
  EXPECT_EQ(pdf.SaveToFile(folder / "missing/new.pdf"), 0);
  EXPECT_EQ(pdf.SaveToFile(folder.Path()), 0);  // a folder is no file
  // These failed saves leave LastErrorCode at 0.
  EXPECT_EQ(pdf.LastErrorCode(), 0);
}

}  // namespace
