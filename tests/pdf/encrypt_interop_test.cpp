// The RC4 standard security handler against other programs: what this engine
// encrypts opens in qpdf and poppler with the user and the owner password,
// with the key and permissions qpdf computes, and gives back the very image
// bytes; what qpdf, ghostscript, pypdf and PyPDF2 encrypt opens here with
// both passwords, and takes pages that the readers then show.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>

#include "pdf/uPDFDigest.h"
#include "pdf/uPDFEncrypt.h"
#include "pdf/uPDFFacade.h"
#include "tests/pdf/load_fixtures.h"
#include "tests/pdf/python_protect.h"

namespace {

// Writes each byte as two lowercase hex digits, so a key can be compared with the one qpdf prints.
// The cast to uint8_t keeps a byte such as 0xAB from sign-extending: it gives "ab", not
// "ffffffab".
std::string Hex(const std::string& bytes) {
  std::string text;
  char digits[3];
  for (char c : bytes) {
    snprintf(digits, sizeof digits, "%02x", static_cast<uint8_t>(c));
    text += digits;
  }
  return text;
}

// The file with the /P entry of its encryption dictionary written as `token`,
// every object where it was but for the shift, and a new table. The file is
// one of qpdf's with one classic table and no object streams.
std::string WithPermissionToken(const std::string& file, const std::string& token) {
  // Keeps everything up to and including the newline before the last "xref" keyword, which drops
  // the old table, trailer and startxref. They are rebuilt below because the new token can have a
  // different length from the old one.
  std::string body = file.substr(0, file.rfind("\nxref\n") + 1);
  const size_t dictionary = body.find("/Filter /Standard");
  // The /P entry is looked for only after "/Filter /Standard", so the fixture must write /P after
  // /Filter inside the encryption dictionary.
  const size_t entry = body.find("/P ", dictionary);
  if (dictionary == std::string::npos || entry == std::string::npos) return {};
  const size_t value = entry + 3;
  // The old value runs from just after "/P " to the next space. For "/P -4 " only "-4" is
  // replaced, so a token like "(-4)" or "null" lands exactly where the number was.
  body.replace(value, body.find(' ', value) - value, token);
  std::map<int, size_t> offsets;
  const std::regex header("\n([0-9]+) 0 obj");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), header);
       it != std::sregex_iterator(); ++it)
    offsets[std::stoi((*it)[1])] = static_cast<size_t>(it->position(1));
  // The table covers object 0 up to the highest number seen. For objects 1 to 9 the size is 10;
  // numbers with no header in the body get free entries below.
  const int size = offsets.empty() ? 1 : offsets.rbegin()->first + 1;
  // Every entry is 20 bytes: ten digits, space, five digits, space, type letter, space and
  // newline. This is why the formats below end in " \n".
  std::string table = "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
  char line[32];
  for (int number = 1; number < size; ++number) {
    if (offsets.count(number) != 0)
      snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[number]);
    else
      snprintf(line, sizeof line, "0000000000 00000 f \n");
    table += line;
  }
  // The trailer dictionary is copied verbatim from the original, so its reference to the
  // encryption dictionary and its other keys stay as qpdf wrote them.
  const size_t trailer = file.rfind("trailer");
  const std::string trailerText = file.substr(trailer, file.rfind("startxref") - trailer);
  // The new table starts right after the body, so the body's length is the startxref offset.
  return body + table + trailerText + "startxref\n" + std::to_string(body.size()) + "\n%%EOF\n";
}

class EncryptInterop : public testing::Test {
 public:
  // Builds every fixture once for the whole suite in one shared folder. Ghostscript turns the
  // three-page PostScript into gs.pdf. That file is then encrypted by qpdf, ghostscript, pypdf and
  // PyPDF2 with user password U and owner password O. A JPEG gradient is wrapped by img2pdf into
  // photo.pdf so image bytes can be traced. Tests also write their outputs into this folder, so
  // names reused across cases overwrite each other.
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    const TempFolder& f = *folder_;
    WriteTextFile(f / "pages.ps", kThreePagePostScript);
    ToolOutput("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile=" +
               Quoted(f / "gs.pdf") + " " + Quoted(f / "pages.ps"));
    ToolOutput("convert -size 160x120 gradient:teal-yellow -quality 85 " + Quoted(f / "photo.jpg"));
    ToolOutput("img2pdf " + Quoted(f / "photo.jpg") + " -o " + Quoted(f / "photo.pdf"));
    for (const char* bits : {"40", "128"}) {
      // bits[0] == '1' selects the 128-bit case. For it qpdf is told --use-aes=n so the file stays
      // RC4, and ghostscript is asked for revision 3 instead of 2.
      ToolOutput(std::string("qpdf --allow-weak-crypto --encrypt U O ") + bits + " " +
                 (bits[0] == '1' ? "--use-aes=n " : "") + "-- " + Quoted(f / "gs.pdf") + " " +
                 Quoted(f / (std::string("qpdf-") + bits + ".pdf")));
      ToolOutput(std::string("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOwnerPassword=O "
                             "-sUserPassword=U -dEncryptionR=") +
                 (bits[0] == '1' ? "3" : "2") + " -dKeyLength=" + bits + " -sOutputFile=" +
                 Quoted(f / (std::string("gs-") + bits + ".pdf")) + " " + Quoted(f / "pages.ps"));
    }
    // An empty user password with owner password O gives a file that should open without any
    // password.
    ToolOutput("qpdf --allow-weak-crypto --encrypt '' O 128 --use-aes=n -- " +
               Quoted(f / "gs.pdf") + " " + Quoted(f / "open.pdf"));
    for (const char* module : {"pypdf", "PyPDF2"}) {
      for (const char* bits : {"40", "128"}) {
        ToolOutput(PythonProtectCommand(
            module, f / "gs.pdf", f / (std::string(module) + "-" + bits + ".pdf"), bits, "U", "O"));
      }
    }
    // Object streams are disabled so that every object appears in the body as "N 0 obj" under one
    // classic table, which is what WithPermissionToken rewrites.
    ToolOutput(
        "qpdf --allow-weak-crypto --object-streams=disable --encrypt U O 128 --use-aes=n -- " +
        Quoted(f / "gs.pdf") + " " + Quoted(f / "qpdf-table-128.pdf"));
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

 protected:
  // Joins a file name to the shared folder; valid only between SetUpTestSuite and
  // TearDownTestSuite.
  static std::string Path(const std::string& name) { return *folder_ / name; }
  static TempFolder* folder_;
};

TempFolder* EncryptInterop::folder_ = nullptr;

// One way of encrypting with this engine: the key strength and permission flags it is given, and
// the revision and /P that qpdf is expected to report for the result.
struct TStrengthCase {
  std::string name;
  // True for a 16-byte RC4 key, false for a 5-byte one.
  bool strength128;
  TPDFPermissions basic, extended;
  // Both are kept as text because they are compared with qpdf's printed fields.
  std::string revision, p;
};

class OurEncryption : public EncryptInterop, public testing::WithParamInterface<TStrengthCase> {};

TEST_P(OurEncryption, OpensInOtherReadersWithEitherPasswordAndKeepsTheImage) {
  const TStrengthCase& c = GetParam();
  auto document = LoadDocument(Path("photo.pdf"));
  ASSERT_NE(document, nullptr);
  // The owner password comes first, then the user password. The two permission sets are followed
  // by the strength flag.
  ASSERT_TRUE(document->EncryptDocument("Owner pass", "user", c.basic, c.extended, c.strength128));
  // State 1 is the encrypted state in which passwords are checked; the other tests use 2 for a
  // handler that cannot be used and 0 after removal.
  EXPECT_EQ(document->EncryptionState(), 1);
  // 16 bytes for 128-bit RC4 and 5 for 40-bit.
  EXPECT_EQ(document->DocumentKey.size(), c.strength128 ? 16u : 5u);
  const std::string key = Hex(document->DocumentKey);
  const std::string out = Path(c.name + ".pdf");
  ASSERT_TRUE(document->SavePDFFile(out));

  // Each password must pass qpdf's check. qpdf must also derive the same revision, /P and key that
  // the engine used, and say which kind of password was supplied.
  for (const std::string password : {"user", "Owner pass"}) {
    const std::string arguments = "--password=" + Quoted(password) + " " + Quoted(out);
    const TCommandResult check = RunCommand("qpdf --check " + arguments);
    EXPECT_EQ(check.Status, 0) << password << ": " << check.Output;
    const std::string shown =
        ToolOutput("qpdf --show-encryption --show-encryption-key " + arguments);
    EXPECT_EQ(ShowEncryptionValue(shown, "R"), c.revision);
    EXPECT_EQ(ShowEncryptionValue(shown, "P"), c.p);
    EXPECT_EQ(ShowEncryptionValue(shown, "Encryption key"), key);
    EXPECT_NE(shown.find(password == "user" ? "Supplied password is user password"
                                            : "Supplied password is owner password"),
              std::string::npos)
        << shown;
  }
  // A wrong password must make qpdf fail, so the check above is not passing on a file qpdf reads
  // without decrypting.
  EXPECT_NE(RunCommand("qpdf --check --password=wrong " + Quoted(out)).Status, 0);
  // The encrypted file, rendered with the user password, must look the same as the unencrypted
  // source.
  EXPECT_TRUE(RenderPages(out, folder_->Path(), "user") ==
              RenderPages(Path("photo.pdf"), folder_->Path()));

  ToolOutput("qpdf --password=user --decrypt " + Quoted(out) + " " + Quoted(Path("plain.pdf")));
  // Old image-* files are removed first so the comparison below cannot read a file left by an
  // earlier case. pdfimages -all writes the JPEG stream as stored, without recompressing it.
  ToolOutput("rm -f " + Quoted(Path("image")) + "-*; pdfimages -all " + Quoted(Path("plain.pdf")) +
             " " + Quoted(Path("image")));
  // Byte equality with the source JPEG shows that encrypting and then decrypting the image stream
  // left it unchanged.
  EXPECT_EQ(ReadTextFile(Path("image-000.jpg")), ReadTextFile(Path("photo.jpg")));

  auto reloaded = LoadDocument(out);
  ASSERT_NE(reloaded, nullptr);
  // Each check accepts only its own password: the owner password is not a user password here, and
  // an empty string opens nothing.
  EXPECT_TRUE(reloaded->CheckUserPassword("user"));
  EXPECT_TRUE(reloaded->CheckOwnerPassword("Owner pass"));
  EXPECT_FALSE(reloaded->CheckUserPassword("Owner pass"));
  EXPECT_FALSE(reloaded->CheckOwnerPassword("user"));
  EXPECT_FALSE(reloaded->CheckUserPassword(""));
  // The owner password must lead to the same key as the user password did at encryption.
  reloaded->AcceptPassword("Owner pass");
  EXPECT_EQ(Hex(reloaded->DocumentKey), key);
  EXPECT_EQ(reloaded->GetPageCount(), 1);
}

// With 40-bit keys, P -64 clears only the bits from value 1 to 32, so the extended bits stay set
// as passed. With 128-bit keys and nothing allowed, -3904 also clears 256, 512, 1024 and 2048.
// Print-only, -1852, leaves 4 and 2048 among those set.
INSTANTIATE_TEST_SUITE_P(
    Strengths, OurEncryption,
    testing::Values(TStrengthCase{"RC4_40_AllPermissions", false, 15, 15, "2", "-4"},
                    TStrengthCase{"RC4_40_NoPermissions", false, 0, 15, "2", "-64"},
                    TStrengthCase{"RC4_128_AllPermissions", true, 15, 15, "3", "-4"},
                    TStrengthCase{"RC4_128_NoPermissions", true, 0, 0, "3", "-3904"},
                    TStrengthCase{"RC4_128_PrintOnly", true, ppPrint, ppPrintHigh, "3", "-1852"}),
    CaseName<TStrengthCase>);

struct TOtherCase {
  std::string name;
  std::string file;
};

class OtherEncryption : public EncryptInterop, public testing::WithParamInterface<TOtherCase> {};

// Loading must not accept any password on its own. A wrong password must then leave the document
// locked against changes, removal and saving. Accepting a password again restores reading.
TEST_P(OtherEncryption, OpensWithTheUserAndTheOwnerPassword) {
  const TOtherCase& c = GetParam();
  auto document = LoadDocument(Path(c.file));
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->EncryptionState(), 1);
  EXPECT_TRUE(document->AcceptedPassword.empty());
  EXPECT_TRUE(document->CheckUserPassword("U"));
  EXPECT_TRUE(document->CheckOwnerPassword("O"));
  EXPECT_FALSE(document->CheckUserPassword("O"));
  EXPECT_FALSE(document->CheckOwnerPassword("U"));
  EXPECT_FALSE(document->CheckUserPassword("u"));
  EXPECT_FALSE(document->CheckOwnerPassword(""));
  // qpdf's key, found with the user password, is what both of the engine's passwords must
  // reproduce.
  const std::string key =
      ShowEncryptionValue(ToolOutput("qpdf --show-encryption --show-encryption-key --password=U " +
                                     Quoted(Path(c.file))),
                          "Encryption key");
  for (const std::string password : {"O", "U"}) {
    document->AcceptPassword(password);
    // An accepted password is stored with a "!" prefix; the empty-password file below shows a bare
    // "!".
    EXPECT_EQ(document->AcceptedPassword, "!" + password);
    EXPECT_EQ(Hex(document->DocumentKey), key);
  }
  // A failed attempt also clears the password accepted just before it.
  document->AcceptPassword("neither");
  EXPECT_TRUE(document->AcceptedPassword.empty());
  EXPECT_FALSE(document->ChangesAllowed());
  EXPECT_FALSE(document->RemoveEncryption());
  const std::string before = ReadTextFile(Path(c.file));
  // Saving must fail without touching the file on disk.
  EXPECT_FALSE(document->SavePDFFile(Path(c.file)));
  EXPECT_EQ(ReadTextFile(Path(c.file)), before);

  document->AcceptPassword("O");
  EXPECT_EQ(document->GetPageCount(), 3);
  const std::string arguments = "--password=U " + Quoted(Path(c.file));
  // The decrypted content stream of the page must equal qpdf's filtered stream data for the same
  // page.
  EXPECT_EQ(PageContent(*document, 2),
            ToolOutput("qpdf --show-object=" + QpdfContentObject(arguments, 2) +
                       " --filtered-stream-data " + arguments));
}

INSTANTIATE_TEST_SUITE_P(Writers, OtherEncryption,
                         testing::Values(TOtherCase{"Qpdf40", "qpdf-40.pdf"},
                                         TOtherCase{"Qpdf128", "qpdf-128.pdf"},
                                         TOtherCase{"Ghostscript40", "gs-40.pdf"},
                                         TOtherCase{"Ghostscript128", "gs-128.pdf"}),
                         CaseName<TOtherCase>);

// pypdf and PyPDF2 write /P 2147483644 for every permission: the reserved
// top bit clear, as readers key it.
struct TPythonCase {
  std::string name;
  std::string file;
  std::string password;
  // kPDFPasswordUser or kPDFPasswordOwner, depending on which password the case supplies.
  int32_t accepted;  // what SetPassword answers
};

class PythonEncryption : public EncryptInterop, public testing::WithParamInterface<TPythonCase> {};

TEST_P(PythonEncryption, OpensWithItsPasswordAndTakesAPageThatTheReadersShow) {
  const TPythonCase& c = GetParam();
  const std::string file = Path(c.file);
  const std::string qpdfArguments = "--password=" + c.password + " " + Quoted(file);
  const std::string shown =
      ToolOutput("qpdf --show-encryption --show-encryption-key " + qpdfArguments);
  // A precondition on the fixture, not on the engine. 2147483644 is -4 with the top bit cleared,
  // and the key depends on it.
  ASSERT_EQ(ShowEncryptionValue(shown, "P"), "2147483644");
  const std::string key = ShowEncryptionValue(shown, "Encryption key");

  auto document = LoadDocument(file);
  ASSERT_NE(document, nullptr);
  document->AcceptPassword(c.password);
  EXPECT_EQ(document->AcceptedPassword, "!" + c.password);
  EXPECT_EQ(Hex(document->DocumentKey), key);

  // Repeats the check through the facade, and then appends a page showing the JPEG and saves over
  // the encrypted file.
  TPDFFacade pdf;
  ASSERT_EQ(pdf.LoadFromFile(file), 1);
  EXPECT_EQ(pdf.Encrypted(), kPDFEncryptedSupported);
  EXPECT_EQ(pdf.PermissionsUnreadable(), 0);
  // A wrong password must be rejected before the right one is tried on the same object.
  EXPECT_EQ(pdf.SetPassword("wrong"), kPDFPasswordWrong);
  ASSERT_EQ(pdf.SetPassword(c.password), c.accepted);
  ASSERT_EQ(pdf.PageCount(), 3);
  // NewPages answers with the new page count: three existing pages plus one makes 4.
  ASSERT_EQ(pdf.NewPages(1), 4);
  ASSERT_EQ(pdf.SelectPage(4), 1);
  ASSERT_GT(pdf.AddImageFromFile(Path("photo.jpg"), 0), 0);
  // The image is fitted to the full media box of the new page, centred both ways.
  ASSERT_EQ(pdf.FitImage(0, 0, pdf.GetPageBox(kPDFMediaBox, kPDFBoxWidth),
                         pdf.GetPageBox(kPDFMediaBox, kPDFBoxHeight), kPDFAlignCentre,
                         kPDFAlignMiddle, kPDFRotateNone),
            1);
  const std::string out = Path("appended-" + c.name + ".pdf");
  ASSERT_EQ(pdf.SaveToFile(out), 1) << pdf.LastErrorText();

  // Still protected by the same dictionary, its /P and key as they were.
  const std::string arguments = "--password=" + c.password + " " + Quoted(out);
  const TCommandResult check = RunCommand("qpdf --check " + arguments);
  EXPECT_EQ(check.Status, 0) << check.Output;
  EXPECT_NE(RunCommand("qpdf --check --password=wrong " + Quoted(out)).Status, 0);
  const std::string saved = ToolOutput("qpdf --show-encryption --show-encryption-key " + arguments);
  EXPECT_EQ(ShowEncryptionValue(saved, "P"), "2147483644");
  EXPECT_EQ(ShowEncryptionValue(saved, "Encryption key"), key);
  // The trailing argument selects the reader's owner or user password option to match the password
  // the case uses.
  const std::vector<std::string> before =
      RenderPages(file, folder_->Path(), c.password, c.password == "O" ? "-opw" : "-upw");
  const std::vector<std::string> after =
      RenderPages(out, folder_->Path(), c.password, c.password == "O" ? "-opw" : "-upw");
  ASSERT_EQ(after.size(), 4u);
  // Only the first three pages are compared; the fourth is new.
  for (size_t page = 0; page < before.size(); ++page)
    EXPECT_TRUE(after[page] == before[page]) << "page " << page + 1;
  // mutool is a second reader that must open the saved file with the same password and count four
  // pages.
  EXPECT_NE(ToolOutput("mutool info -p " + c.password + " " + Quoted(out)).find("Pages: 4"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, PythonEncryption,
    testing::Values(TPythonCase{"Pypdf40User", "pypdf-40.pdf", "U", kPDFPasswordUser},
                    TPythonCase{"Pypdf40Owner", "pypdf-40.pdf", "O", kPDFPasswordOwner},
                    TPythonCase{"Pypdf128User", "pypdf-128.pdf", "U", kPDFPasswordUser},
                    TPythonCase{"Pypdf128Owner", "pypdf-128.pdf", "O", kPDFPasswordOwner},
                    TPythonCase{"PyPDF2_40User", "PyPDF2-40.pdf", "U", kPDFPasswordUser},
                    TPythonCase{"PyPDF2_40Owner", "PyPDF2-40.pdf", "O", kPDFPasswordOwner},
                    TPythonCase{"PyPDF2_128User", "PyPDF2-128.pdf", "U", kPDFPasswordUser},
                    TPythonCase{"PyPDF2_128Owner", "PyPDF2-128.pdf", "O", kPDFPasswordOwner}),
    CaseName<TPythonCase>);

// One document keyed with P -4, its /P written otherwise. Readers key the
// low 32 bits of a whole number; they refuse a P that is no whole number.
struct TPermissionCase {
  // Also names the file written for the case.
  std::string name;
  // The text written in place of /P in the qpdf-table-128 fixture, whose key was computed with P
  // -4.
  std::string token;
  // Whether qpdf, and so the engine, opens the file with U. Both checks must agree with this,
  // since /P enters the key.
  bool qpdfOpens;
  int32_t state;  // EncryptionState
  // Expected for a /P that is not an integer at all.
  bool unreadable;
};

class StoredPermissions : public EncryptInterop,
                          public testing::WithParamInterface<TPermissionCase> {};

TEST_P(StoredPermissions, KeyAsReadersDoOrAreRefusedWithoutBlamingThePassword) {
  const TPermissionCase& c = GetParam();
  const std::string file = Path(c.name + ".pdf");
  WriteTextFile(file, WithPermissionToken(ReadTextFile(Path("qpdf-table-128.pdf")), c.token));
  // Whether qpdf opens the file sets what the engine's answers must be.
  EXPECT_EQ(RunCommand("qpdf --check --password=U " + Quoted(file)).Status == 0, c.qpdfOpens);

  auto document = LoadDocument(file);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->EncryptionState(), c.state);
  EXPECT_EQ(document->PermissionsUnreadable, c.unreadable);
  EXPECT_EQ(document->CheckUserPassword("U"), c.qpdfOpens);
  EXPECT_EQ(document->CheckOwnerPassword("O"), c.qpdfOpens);
  if (c.qpdfOpens) {
    document->AcceptPassword("U");
    EXPECT_EQ(Hex(document->DocumentKey),
              ShowEncryptionValue(ToolOutput("qpdf --show-encryption --show-encryption-key "
                                             "--password=U " +
                                             Quoted(file)),
                                  "Encryption key"));
    EXPECT_EQ(document->GetPageCount(), 3);
  }

  TPDFFacade pdf;
  ASSERT_EQ(pdf.LoadFromFile(file), 1);
  EXPECT_EQ(pdf.Encrypted(), c.state);
  EXPECT_EQ(pdf.PermissionsUnreadable(), c.unreadable ? 1 : 0);
  // If the password is not accepted, a usable handler reports a wrong password. A state other than
  // 1 reports unsupported, so a bad /P is never blamed on the password.
  EXPECT_EQ(pdf.SetPassword("U"), c.qpdfOpens    ? kPDFPasswordUser
                                  : c.state == 1 ? kPDFPasswordWrong
                                                 : kPDFPasswordUnsupported);
}

// Every token in the first group has low 32 bits equal to those of -4. For example, 1099511627772
// is 2^40 - 4, and -4294967300 is -(2^32 + 4); both reduce to -4.
INSTANTIATE_TEST_SUITE_P(
    Tokens, StoredPermissions,
    testing::Values(TPermissionCase{"Signed", "-4", true, 1, false},
                    TPermissionCase{"Unsigned", "4294967292", true, 1, false},
                    TPermissionCase{"PlusSign", "+4294967292", true, 1, false},
                    TPermissionCase{"LeadingZeros", "-0000000004", true, 1, false},
                    TPermissionCase{"Beyond32Bits", "1099511627772", true, 1, false},
                    TPermissionCase{"BelowMinus32Bits", "-4294967300", true, 1, false},
                    // Its low 32 bits are not -4: another key, the password wrong.
                    TPermissionCase{"TopBitClear", "2147483644", false, 1, false},
                    TPermissionCase{"Real", "-4.0", false, 2, true},
                    TPermissionCase{"String", "(-4)", false, 2, true},
                    TPermissionCase{"Null", "null", false, 2, true},
                    // Beyond 64 bits: no reader holds it.
                    TPermissionCase{"Beyond64Bits", "18446744073709551612", false, 2, false}),
    CaseName<TPermissionCase>);

// With an empty user password, loading accepts it at once: the stored password is the bare "!" and
// changes are allowed before any call.
TEST_F(EncryptInterop, AnEmptyUserPasswordOpensTheDocumentRightAfterLoading) {
  auto document = LoadDocument(Path("open.pdf"));
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->EncryptionState(), 1);
  EXPECT_EQ(document->AcceptedPassword, "!");
  EXPECT_TRUE(document->ChangesAllowed());
  EXPECT_EQ(document->GetPageCount(), 3);
  EXPECT_TRUE(document->CheckOwnerPassword("O"));
}

// Removes RC4 encryption from files written by qpdf, ghostscript and this engine. Each must need a
// password first, lose /Encrypt from its trailer, pass qpdf as not encrypted, and render like the
// encrypted original.
TEST_F(EncryptInterop, RemovingTheEncryptionGivesAPlainDocumentThatRendersAlike) {
  {
    // Ours puts the encryption dictionary last, as the highest object.
    auto document = LoadDocument(Path("gs.pdf"));
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(document->EncryptDocument("O", "U", 0, 0, true));
    ASSERT_TRUE(document->SavePDFFile(Path("ours-128.pdf")));
  }
  for (const std::string file : {"qpdf-128.pdf", "gs-40.pdf", "ours-128.pdf"}) {
    auto document = LoadDocument(Path(file));
    ASSERT_NE(document, nullptr);
    EXPECT_FALSE(document->RemoveEncryption());  // no password accepted yet
    document->AcceptPassword("U");
    ASSERT_TRUE(document->RemoveEncryption());
    EXPECT_EQ(document->EncryptionState(), 0);
    EXPECT_EQ(document->Trailer->IndexOfKey("Encrypt"), -1);
    const std::string out = Path("plain-" + file);
    ASSERT_TRUE(document->SavePDFFile(out));
    const TCommandResult check = RunCommand("qpdf --check " + Quoted(out));
    EXPECT_EQ(check.Status, 0) << check.Output;
    EXPECT_NE(check.Output.find("File is not encrypted"), std::string::npos) << check.Output;
    // /Size follows the table, also when the removed dictionary was the highest object.
    const std::string saved = ReadTextFile(out);
    const size_t table = saved.rfind("xref\n0 ");
    ASSERT_NE(table, std::string::npos);
    // The count follows "xref\n0 ", seven characters after the table start. For "xref\n0 12\n"
    // entries is "12", and the trailer after the table must contain "/Size 12".
    const std::string entries = saved.substr(table + 7, saved.find('\n', table + 7) - table - 7);
    EXPECT_NE(saved.find("/Size " + entries, table), std::string::npos) << file << ": " << entries;
    EXPECT_TRUE(RenderPages(out, folder_->Path()) == RenderPages(Path(file), folder_->Path(), "U"))
        << file;
  }
}

// An object added after loading must be written enciphered. The plain text must not appear in the
// file, yet qpdf with U must decrypt it back.
TEST_F(EncryptInterop, NewObjectsOfAnEncryptedDocumentAreEncipheredOnSaving) {
  auto document = LoadDocument(Path("qpdf-40.pdf"));
  ASSERT_NE(document, nullptr);
  document->AcceptPassword("U");
  TPDFIndObj* added = document->AddIndObj(document->Structure->NewString("added later", false));
  const std::string out = Path("added.pdf");
  ASSERT_TRUE(document->SavePDFFile(out));
  EXPECT_EQ(ReadTextFile(out).find("added later"), std::string::npos);
  EXPECT_EQ(ToolOutput("qpdf --password=U --show-object=" + std::to_string(added->ObjNum) + " " +
                       Quoted(out)),
            "(added later)\n");
  EXPECT_EQ(RunCommand("qpdf --check --password=U " + Quoted(out)).Status, 0);
}

// Covers two pairs at both strengths. In the first, equal passwords pass both checks and qpdf
// reports owner. In the second, an empty owner password makes the user password also pass the
// owner check.
TEST_F(EncryptInterop, EqualPasswordsPassBothChecksAndAnEmptyOwnerPasswordIsTheUsers) {
  struct TPasswords {
    std::string owner, user, ownerCheck;
  };
  for (const TPasswords& p : {TPasswords{"same", "same", "same"}, TPasswords{"", "user", "user"}}) {
    for (const bool strength128 : {false, true}) {
      auto document = LoadDocument(Path("gs.pdf"));
      ASSERT_NE(document, nullptr);
      ASSERT_TRUE(document->EncryptDocument(p.owner, p.user, 15, 15, strength128));
      // A second encryption of an already encrypted document is refused.
      EXPECT_FALSE(document->EncryptDocument("again", "again", 15, 15, strength128));
      // Every iteration overwrites the same output file before reloading it.
      const std::string out = Path("same.pdf");
      ASSERT_TRUE(document->SavePDFFile(out));
      auto reloaded = LoadDocument(out);
      ASSERT_NE(reloaded, nullptr);
      EXPECT_TRUE(reloaded->CheckUserPassword(p.user));
      EXPECT_TRUE(reloaded->CheckOwnerPassword(p.ownerCheck));
      EXPECT_NE(ToolOutput("qpdf --show-encryption --password=" + Quoted(p.ownerCheck) + " " +
                           Quoted(out))
                    .find("Supplied password is owner password"),
                std::string::npos);
    }
  }
}

// A document encrypted in memory keeps its user password as accepted, so it stays editable and can
// be saved right away.
TEST_F(EncryptInterop, ANewDocumentEncryptedStaysOpenAndSaves) {
  TPDFDocument document;
  ASSERT_TRUE(document.NewBlankDocument());
  ASSERT_TRUE(document.EncryptDocument("O", "U", 15, 15, true));
  EXPECT_EQ(document.AcceptedPassword, "!U");
  EXPECT_TRUE(document.ChangesAllowed());
  const std::string out = Path("blank.pdf");
  ASSERT_TRUE(document.SavePDFFile(out));
  const TCommandResult check = RunCommand("qpdf --check --password=U " + Quoted(out));
  EXPECT_EQ(check.Status, 0) << check.Output;
}

// PadPassword always gives 32 bytes. Shorter input is filled from the padding, so "ab" takes its
// first 30 bytes, and longer input is cut to its first 32.
TEST(EncryptKeys, PaddingAndPermissionBitsFollowTheStandard) {
  EXPECT_EQ(PadPassword(""), kPDFPasswordPadding);
  EXPECT_EQ(PadPassword("ab"), "ab" + kPDFPasswordPadding.substr(0, 30));
  EXPECT_EQ(PadPassword(std::string(40, 'x')), std::string(32, 'x'));
  // Checks both ends of the 32-byte padding constant.
  EXPECT_EQ(Hex(kPDFPasswordPadding.substr(0, 4)), "28bf4e5e");
  EXPECT_EQ(Hex(kPDFPasswordPadding.substr(28)), "6453697a");

  TPDFDocument document;
  // -4 sets every flag bit, so all basic and extended permissions are granted.
  document.PermissionsFromP(-4);
  EXPECT_EQ(document.BasicPermissions, 15);
  EXPECT_EQ(document.ExtendedPermissions, 15);
  EXPECT_FALSE(document.ShortP);
  // 65532 keeps the low 16 bits of -4 but clears the upper ones, and ShortP records that.
  document.PermissionsFromP(65532);
  EXPECT_TRUE(document.ShortP);
  document.PermissionsFromP(-3904);
  EXPECT_EQ(document.BasicPermissions, 0);
  EXPECT_EQ(document.ExtendedPermissions, 0);
  // Value 4 maps to ppPrint and 2048 to ppPrintHigh, which is how the print-only case above
  // reaches -1852.
  document.PermissionsFromP(4 | 2048);
  EXPECT_EQ(document.BasicPermissions, ppPrint);
  EXPECT_EQ(document.ExtendedPermissions, ppPrintHigh);
}

}  // namespace
