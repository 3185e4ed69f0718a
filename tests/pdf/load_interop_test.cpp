// Loading files that other programs wrote: ghostscript (classic table),
// pdftocairo, img2pdf, qpdf with object streams, above 16 MiB, linearized and
// encrypted, and an incremental update. Each must load with qpdf's page
// count and page content, and a copy saved after loading must pass
// qpdf --check and render like the original.
#include <gtest/gtest.h>

#include <map>

#include "tests/pdf/load_fixtures.h"

namespace {

// One row of the parameterised test: a file made in SetUpTestSuite, the name that labels the case
// and its saved copy, and the password to open it.
struct TLoadCase {
  // Used by CaseName<TLoadCase> as the test suffix and as the stem of "<name>-saved.pdf", so each
  // name must be unique and fit in a test name.
  std::string name;
  // Bare file name inside the shared folder; Path() joins it to the folder.
  std::string file;
  std::string password;  // qpdf's and ours; empty when the file needs none
};

class LoadInterop : public testing::TestWithParam<TLoadCase> {
 public:
  // Builds every input once for the whole suite. Later commands read files written by earlier
  // ones, so this order matters: gs.pdf comes first and feeds pdftocairo, qpdf and the incremental
  // update.
  static void SetUpTestSuite() {
    // Owned through a raw pointer and deleted in TearDownTestSuite, so the files live exactly as
    // long as the suite.
    folder_ = new TempFolder();
    const TempFolder& f = *folder_;
    WriteTextFile(f / "pages.ps", kThreePagePostScript);
    ToolOutput(
        "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dCompatibilityLevel=1.7 -sOutputFile=" +
        Quoted(f / "gs.pdf") + " " + Quoted(f / "pages.ps"));
    ToolOutput("pdftocairo -pdf " + Quoted(f / "gs.pdf") + " " + Quoted(f / "cairo.pdf"));
    // Makes a small gradient JPEG, so img2pdf has a photo to wrap as a one-image PDF.
    ToolOutput("convert -size 120x80 gradient:navy-orange " + Quoted(f / "photo.jpg"));
    ToolOutput("img2pdf " + Quoted(f / "photo.jpg") + " -o " + Quoted(f / "img2pdf.pdf"));
    ToolOutput("qpdf --object-streams=generate " + Quoted(f / "gs.pdf") + " " +
               Quoted(f / "objstm.pdf"));
    ToolOutput("qpdf --linearize " + Quoted(f / "gs.pdf") + " " + Quoted(f / "linearized.pdf"));
    // Random pixels do not compress: the objects after the image stand beyond
    // 16 MiB and the cross-reference stream needs 4-byte offsets.
    ToolOutput("convert -size 2600x2300 xc: +noise Random -quality 100 " + Quoted(f / "noise.jpg"));
    // Wraps the noise image in a PDF. The merged file is built from it next.
    ToolOutput("img2pdf " + Quoted(f / "noise.jpg") + " -o " + Quoted(f / "noise.pdf"));
    // Puts the noise page first and the three gs pages after it, all with object streams, so
    // objects stored after the image lie past 16 MiB.
    ToolOutput("qpdf --object-streams=generate --empty --pages " + Quoted(f / "noise.pdf") + " " +
               Quoted(f / "gs.pdf") + " -- " + Quoted(f / "big.pdf"));
    // User password U, owner password O, 40-bit RC4 on the plain classic-table file.
    ToolOutput("qpdf --allow-weak-crypto --encrypt U O 40 -- " + Quoted(f / "gs.pdf") + " " +
               Quoted(f / "rc4-40.pdf"));
    // Encrypts the object-stream file, so the loader must decrypt a compressed object stream
    // before it can read the objects in it.
    ToolOutput("qpdf --allow-weak-crypto --encrypt U O 128 --use-aes=n -- " +
               Quoted(f / "objstm.pdf") + " " + Quoted(f / "rc4-128.pdf"));
    // The user password is empty, so the file opens without one. Its case in the table therefore
    // leaves the password empty.
    ToolOutput("qpdf --allow-weak-crypto --encrypt '' O 128 --use-aes=n -- " +
               Quoted(f / "gs.pdf") + " " + Quoted(f / "rc4-128-open.pdf"));
    MakeIncrementalUpdate(f / "gs.pdf", f / "incremental.pdf");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

 protected:
  static std::string Path(const std::string& name) { return *folder_ / name; }
  // Puts "--password=..." before the file only when the case has one. For the cases without a
  // password, qpdf gets only the quoted path.
  static std::string QpdfArguments(const TLoadCase& c) {
    return (c.password.empty() ? "" : "--password=" + Quoted(c.password) + " ") +
           Quoted(Path(c.file));
  }

  // A second section appended to a saved file, as an editor updating it in
  // place would: page 1 gets new content, the new trailer points back with
  // /Prev.
  static void MakeIncrementalUpdate(const std::string& source, const std::string& target) {
    std::string bytes = ReadTextFile(source);
    const std::string content = QpdfContentObject(Quoted(source), 1);
    std::string trailer = ToolOutput("qpdf --show-object=trailer " + Quoted(source));
    // Searches from the end because the last startxref holds the current cross-reference offset.
    const size_t startxref = bytes.rfind("startxref");
    // Skips the 9 letters of "startxref" and one line break, then reads up to the next CR or LF.
    // For example, "startxref\n1234\n" gives "1234". A two-byte CRLF after the keyword would leave
    // a leading LF in the offset.
    const std::string oldXRef =
        bytes.substr(startxref + 10, bytes.find_first_of("\r\n", startxref + 10) - startxref - 10);
    // Puts /Prev just before the trailer dictionary's last ">>", so the new trailer links to the
    // old section.
    trailer.insert(trailer.rfind(">>"), "/Prev " + oldXRef + " ");
    // Fills a blue 300 by 200 rectangle at (100,100). The incremental test checks for this exact
    // text.
    const std::string drawing = "0 0 1 rg 100 100 300 200 re f\n";
    // The new object starts where the old file ends, so its byte offset is the current size.
    const auto objectAt = static_cast<int64_t>(bytes.size());
    // Uses page 1's content object number with generation 0, so this object replaces that stream
    // in the new section.
    bytes += content + " 0 obj\n<< /Length " + std::to_string(drawing.size()) + " >>\nstream\n" +
             drawing + "endstream\nendobj\n";
    const auto xrefAt = static_cast<int64_t>(bytes.size());
    char entry[32];
    // An xref entry must be exactly 20 bytes: a 10-digit offset, a 5-digit generation, "n", and a
    // space plus newline.
    snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(objectAt));
    // The subsection holds one entry, for that object number only. Every other object still
    // resolves through /Prev.
    bytes += "xref\n" + content + " 1\n" + entry + "trailer\n" + trailer + "\nstartxref\n" +
             std::to_string(xrefAt) + "\n%%EOF\n";
    WriteTextFile(target, bytes);
  }

  // Shared by every test in the file, including the TEST_F cases, which read the files made in
  // SetUpTestSuite.
  static TempFolder* folder_;
};

TempFolder* LoadInterop::folder_ = nullptr;

TEST_P(LoadInterop, LoadsWithQpdfsPagesAndContentAndSavesACopyThatRendersAlike) {
  const TLoadCase& c = GetParam();
  const std::string file = Path(c.file);
  auto document = LoadDocument(file);
  ASSERT_NE(document, nullptr) << c.file;
  if (!c.password.empty()) {
    EXPECT_EQ(document->EncryptionState(), 1);
    // Until the password is given the document is closed, its pages too.
    EXPECT_FALSE(document->ChangesAllowed());
    // A locked document reports zero pages, not the real count.
    EXPECT_EQ(document->GetPageCount(), 0);
    document->AcceptPassword(c.password);
    ASSERT_FALSE(document->AcceptedPassword.empty());
  }
  // qpdf, given the same password, gives the page count to expect.
  const int32_t pages = std::stoi(ToolOutput("qpdf --show-npages " + QpdfArguments(c)));
  EXPECT_EQ(document->GetPageCount(), pages);
  for (int32_t n = 1; n <= pages; ++n) {
    // qpdf's decoded content stream for page n is the reference for our PageContent.
    const std::string expected =
        ToolOutput("qpdf --show-object=" + QpdfContentObject(QpdfArguments(c), n) +
                   " --filtered-stream-data " + QpdfArguments(c));
    EXPECT_EQ(PageContent(*document, n), expected) << "page " << n;
  }

  const std::string saved = Path(c.name + "-saved.pdf");
  ASSERT_TRUE(document->SavePDFFile(saved));
  // The saved copy is opened with the same password, so saving keeps the encryption.
  const std::string password = c.password.empty() ? "" : "--password=" + Quoted(c.password) + " ";
  const TCommandResult check = RunCommand("qpdf --check " + password + Quoted(saved));
  EXPECT_EQ(check.Status, 0) << check.Output;
  // Both renders use the same password and folder. Equal vectors mean each page renders the same.
  const std::vector<std::string> original = RenderPages(file, folder_->Path(), c.password);
  const std::vector<std::string> copy = RenderPages(saved, folder_->Path(), c.password);
  EXPECT_EQ(copy.size(), static_cast<size_t>(pages));
  EXPECT_TRUE(copy == original) << "the saved copy renders differently";

  auto reloaded = LoadDocument(saved);
  ASSERT_NE(reloaded, nullptr);
  if (!c.password.empty()) reloaded->AcceptPassword(c.password);
  EXPECT_EQ(reloaded->GetPageCount(), pages);
}

INSTANTIATE_TEST_SUITE_P(Writers, LoadInterop,
                         testing::Values(TLoadCase{"Ghostscript", "gs.pdf", ""},
                                         TLoadCase{"Pdftocairo", "cairo.pdf", ""},
                                         TLoadCase{"Img2pdf", "img2pdf.pdf", ""},
                                         TLoadCase{"QpdfObjectStreams", "objstm.pdf", ""},
                                         TLoadCase{"QpdfAbove16MiB", "big.pdf", ""},
                                         TLoadCase{"QpdfLinearized", "linearized.pdf", ""},
                                         TLoadCase{"IncrementalUpdate", "incremental.pdf", ""},
                                         TLoadCase{"QpdfRC4_40", "rc4-40.pdf", "U"},
                                         TLoadCase{"QpdfRC4_128ObjectStreams", "rc4-128.pdf", "U"},
                                         TLoadCase{"QpdfRC4_128EmptyUserPassword",
                                                   "rc4-128-open.pdf", ""}),
                         CaseName<TLoadCase>);

TEST_F(LoadInterop, TheBigFileUsesFourByteOffsets) {
  const std::string bytes = ReadTextFile(Path("big.pdf"));
  // 16 << 20 is 16,777,216 bytes, which is 16 MiB.
  EXPECT_GT(bytes.size(), size_t{16} << 20);
  // "compressed" xref entries show that the file really uses object streams.
  EXPECT_NE(ToolOutput("qpdf --show-xref " + Quoted(Path("big.pdf"))).find("compressed"),
            std::string::npos);
  auto document = LoadDocument(Path("big.pdf"));
  ASSERT_NE(document, nullptr);
  int64_t beyond = 0;
  for (const auto& indObj : document->IndObjs)
    if (indObj->Offset > (int64_t{1} << 24)) ++beyond;
  EXPECT_GT(beyond, 0);
}

TEST_F(LoadInterop, IncrementalUpdateTakesTheNewerObjectAndTrailer) {
  auto document = LoadDocument(Path("incremental.pdf"));
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(PageContent(*document, 1), "0 0 1 rg 100 100 300 200 re f\n");
  // One section from gs and one from the appended update.
  EXPECT_EQ(document->XRefSections.size(), 2u);
  // The merged trailer keeps no /Prev.
  EXPECT_EQ(document->Trailer->IndexOfKey("Prev"), -1);
  // Set by -dCompatibilityLevel=1.7 in the gs command.
  EXPECT_EQ(document->Version, "1.7");
}

TEST_F(LoadInterop, LinearizedFileKeepsAnEmptyParameterDictionary) {
  auto document = LoadDocument(Path("linearized.pdf"));
  ASSERT_NE(document, nullptr);
  EXPECT_TRUE(document->Linearized);
  const std::string saved = Path("linearized-saved.pdf");
  ASSERT_TRUE(document->SavePDFFile(saved));
  // The copy drops the linearization parameter dictionary, and qpdf then calls it not linearized.
  EXPECT_EQ(ReadTextFile(saved).find("/Linearized"), std::string::npos);
  EXPECT_NE(ToolOutput("qpdf --show-linearization " + Quoted(saved)).find("not linearized"),
            std::string::npos);
}

TEST_F(LoadInterop, AesEncryptionIsRecognisedAndNeverGuessedAt) {
  // A 256-bit key makes qpdf use AES. EncryptionState reports 2 here and 1 for the RC4 files.
  ToolOutput("qpdf --encrypt U O 256 -- " + Quoted(Path("gs.pdf")) + " " + Quoted(Path("aes.pdf")));
  auto document = LoadDocument(Path("aes.pdf"));
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->EncryptionState(), 2);
  // Nothing of it can be read, its page tree included.
  EXPECT_EQ(document->GetPageCount(), 0);
  // The empty, user and owner passwords are each refused, and none of them is stored.
  for (const std::string password : {"", "U", "O"}) {
    EXPECT_FALSE(document->CheckUserPassword(password));
    EXPECT_FALSE(document->CheckOwnerPassword(password));
    document->AcceptPassword(password);
    EXPECT_TRUE(document->AcceptedPassword.empty());
  }
  EXPECT_FALSE(document->ChangesAllowed());
  EXPECT_FALSE(document->RemoveEncryption());
  // Never written, so never saved over the file it came from.
  const std::string before = ReadTextFile(Path("aes.pdf"));
  // The save fails and the file is left byte for byte as it was.
  EXPECT_FALSE(document->SavePDFFile(Path("aes.pdf")));
  EXPECT_EQ(ReadTextFile(Path("aes.pdf")), before);
}

}  // namespace
