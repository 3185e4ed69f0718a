// The RC4 standard security handler against other programs: what this engine
// encrypts opens in qpdf and poppler with the user and the owner password,
// with the key and permissions qpdf computes, and gives back the very image
// bytes; what qpdf and ghostscript encrypt opens here with both passwords.
#include <gtest/gtest.h>

#include <cstdio>

#include "pdf/uPDFDigest.h"
#include "pdf/uPDFEncrypt.h"
#include "tests/pdf/load_fixtures.h"

namespace {

std::string Hex(const std::string& bytes) {
  std::string text;
  char digits[3];
  for (char c : bytes) {
    snprintf(digits, sizeof digits, "%02x", static_cast<uint8_t>(c));
    text += digits;
  }
  return text;
}

class EncryptInterop : public testing::Test {
 public:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    const TempFolder& f = *folder_;
    WriteTextFile(f / "pages.ps", kThreePagePostScript);
    ToolOutput("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile=" +
               Quoted(f / "gs.pdf") + " " + Quoted(f / "pages.ps"));
    ToolOutput("convert -size 160x120 gradient:teal-yellow -quality 85 " + Quoted(f / "photo.jpg"));
    ToolOutput("img2pdf " + Quoted(f / "photo.jpg") + " -o " + Quoted(f / "photo.pdf"));
    for (const char* bits : {"40", "128"}) {
      ToolOutput(std::string("qpdf --allow-weak-crypto --encrypt U O ") + bits + " " +
                 (bits[0] == '1' ? "--use-aes=n " : "") + "-- " + Quoted(f / "gs.pdf") + " " +
                 Quoted(f / (std::string("qpdf-") + bits + ".pdf")));
      ToolOutput(std::string("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOwnerPassword=O "
                             "-sUserPassword=U -dEncryptionR=") +
                 (bits[0] == '1' ? "3" : "2") + " -dKeyLength=" + bits + " -sOutputFile=" +
                 Quoted(f / (std::string("gs-") + bits + ".pdf")) + " " + Quoted(f / "pages.ps"));
    }
    ToolOutput("qpdf --allow-weak-crypto --encrypt '' O 128 --use-aes=n -- " +
               Quoted(f / "gs.pdf") + " " + Quoted(f / "open.pdf"));
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

 protected:
  static std::string Path(const std::string& name) { return *folder_ / name; }
  static TempFolder* folder_;
};

TempFolder* EncryptInterop::folder_ = nullptr;

struct TStrengthCase {
  std::string name;
  bool strength128;
  TPDFPermissions basic, extended;
  std::string revision, p;
};

class OurEncryption : public EncryptInterop, public testing::WithParamInterface<TStrengthCase> {};

TEST_P(OurEncryption, OpensInOtherReadersWithEitherPasswordAndKeepsTheImage) {
  const TStrengthCase& c = GetParam();
  auto document = LoadDocument(Path("photo.pdf"));
  ASSERT_NE(document, nullptr);
  ASSERT_TRUE(document->EncryptDocument("Owner pass", "user", c.basic, c.extended, c.strength128));
  EXPECT_EQ(document->EncryptionState(), 1);
  EXPECT_EQ(document->DocumentKey.size(), c.strength128 ? 16u : 5u);
  const std::string key = Hex(document->DocumentKey);
  const std::string out = Path(c.name + ".pdf");
  ASSERT_TRUE(document->SavePDFFile(out));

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
  EXPECT_NE(RunCommand("qpdf --check --password=wrong " + Quoted(out)).Status, 0);
  EXPECT_TRUE(RenderPages(out, folder_->Path(), "user") ==
              RenderPages(Path("photo.pdf"), folder_->Path()));

  ToolOutput("qpdf --password=user --decrypt " + Quoted(out) + " " + Quoted(Path("plain.pdf")));
  ToolOutput("rm -f " + Quoted(Path("image")) + "-*; pdfimages -all " + Quoted(Path("plain.pdf")) +
             " " + Quoted(Path("image")));
  EXPECT_EQ(ReadTextFile(Path("image-000.jpg")), ReadTextFile(Path("photo.jpg")));

  auto reloaded = LoadDocument(out);
  ASSERT_NE(reloaded, nullptr);
  EXPECT_TRUE(reloaded->CheckUserPassword("user"));
  EXPECT_TRUE(reloaded->CheckOwnerPassword("Owner pass"));
  EXPECT_FALSE(reloaded->CheckUserPassword("Owner pass"));
  EXPECT_FALSE(reloaded->CheckOwnerPassword("user"));
  EXPECT_FALSE(reloaded->CheckUserPassword(""));
  reloaded->AcceptPassword("Owner pass");
  EXPECT_EQ(Hex(reloaded->DocumentKey), key);
  EXPECT_EQ(reloaded->GetPageCount(), 1);
}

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
  const std::string key =
      ShowEncryptionValue(ToolOutput("qpdf --show-encryption --show-encryption-key --password=U " +
                                     Quoted(Path(c.file))),
                          "Encryption key");
  for (const std::string password : {"O", "U"}) {
    document->AcceptPassword(password);
    EXPECT_EQ(document->AcceptedPassword, "!" + password);
    EXPECT_EQ(Hex(document->DocumentKey), key);
  }
  document->AcceptPassword("neither");
  EXPECT_TRUE(document->AcceptedPassword.empty());
  EXPECT_FALSE(document->ChangesAllowed());
  EXPECT_FALSE(document->RemoveEncryption());
  const std::string before = ReadTextFile(Path(c.file));
  EXPECT_FALSE(document->SavePDFFile(Path(c.file)));
  EXPECT_EQ(ReadTextFile(Path(c.file)), before);

  document->AcceptPassword("O");
  EXPECT_EQ(document->GetPageCount(), 3);
  const std::string arguments = "--password=U " + Quoted(Path(c.file));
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

TEST_F(EncryptInterop, AnEmptyUserPasswordOpensTheDocumentRightAfterLoading) {
  auto document = LoadDocument(Path("open.pdf"));
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->EncryptionState(), 1);
  EXPECT_EQ(document->AcceptedPassword, "!");
  EXPECT_TRUE(document->ChangesAllowed());
  EXPECT_EQ(document->GetPageCount(), 3);
  EXPECT_TRUE(document->CheckOwnerPassword("O"));
}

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
    const std::string entries = saved.substr(table + 7, saved.find('\n', table + 7) - table - 7);
    EXPECT_NE(saved.find("/Size " + entries, table), std::string::npos) << file << ": " << entries;
    EXPECT_TRUE(RenderPages(out, folder_->Path()) == RenderPages(Path(file), folder_->Path(), "U"))
        << file;
  }
}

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

TEST_F(EncryptInterop, EqualPasswordsPassBothChecksAndAnEmptyOwnerPasswordIsTheUsers) {
  struct TPasswords {
    std::string owner, user, ownerCheck;
  };
  for (const TPasswords& p : {TPasswords{"same", "same", "same"}, TPasswords{"", "user", "user"}}) {
    for (const bool strength128 : {false, true}) {
      auto document = LoadDocument(Path("gs.pdf"));
      ASSERT_NE(document, nullptr);
      ASSERT_TRUE(document->EncryptDocument(p.owner, p.user, 15, 15, strength128));
      EXPECT_FALSE(document->EncryptDocument("again", "again", 15, 15, strength128));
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

TEST(EncryptKeys, PaddingAndPermissionBitsFollowTheStandard) {
  EXPECT_EQ(PadPassword(""), kPDFPasswordPadding);
  EXPECT_EQ(PadPassword("ab"), "ab" + kPDFPasswordPadding.substr(0, 30));
  EXPECT_EQ(PadPassword(std::string(40, 'x')), std::string(32, 'x'));
  EXPECT_EQ(Hex(kPDFPasswordPadding.substr(0, 4)), "28bf4e5e");
  EXPECT_EQ(Hex(kPDFPasswordPadding.substr(28)), "6453697a");

  TPDFDocument document;
  document.PermissionsFromP(-4);
  EXPECT_EQ(document.BasicPermissions, 15);
  EXPECT_EQ(document.ExtendedPermissions, 15);
  EXPECT_FALSE(document.ShortP);
  document.PermissionsFromP(65532);
  EXPECT_TRUE(document.ShortP);
  document.PermissionsFromP(-3904);
  EXPECT_EQ(document.BasicPermissions, 0);
  EXPECT_EQ(document.ExtendedPermissions, 0);
  document.PermissionsFromP(4 | 2048);
  EXPECT_EQ(document.BasicPermissions, ppPrint);
  EXPECT_EQ(document.ExtendedPermissions, ppPrintHigh);
}

}  // namespace
