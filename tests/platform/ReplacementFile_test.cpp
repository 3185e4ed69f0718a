#include "platform/ReplacementFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "TestSupport.h"
#include "platform/Files.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A file that a replacement left (its process ended before Commit) goes;
// nothing else beside the document does, not even a folder or a pipe under
// the same pattern.
TEST(ReplacementFile, LeftoversAreExactlyTheRegularFilesOfItsOwnTemporaryNames) {
  TempFolder folder;
  WriteTextFile(folder / "doc.pdf", "%PDF");
  const std::string left = folder / ".doc.pdf.0123abcd.tmp";
  const std::string alsoLeft = folder / ".doc.pdf.ffffffff.tmp";
  WriteTextFile(left, "half a document");
  WriteTextFile(alsoLeft, "");
  for (const char* name :
       {".doc.pdf.0123ABCD.tmp", ".doc.pdf.0123abc.tmp", ".doc.pdf.0123abcde.tmp",
        ".doc.pdf.0123abcd.tmp.x", ".doc.pdf.0123abcd.tm", "doc.pdf.0123abcd.tmp",
        ".doc.pd.0123abcd.tmp", ".other.pdf.0123abcd.tmp", ".doc.pdf.lock"}) {
    WriteTextFile(folder / name, "keep");
  }
  ASSERT_EQ(mkdir((folder / ".doc.pdf.89abcdef.tmp").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((folder / ".doc.pdf.fedcba98.tmp").c_str(), 0644), 0);
  ASSERT_EQ(symlink("doc.pdf", (folder / ".doc.pdf.01234567.tmp").c_str()), 0);
  std::set<std::string> expected = NamesIn(folder.Path());
  expected.erase(".doc.pdf.0123abcd.tmp");
  expected.erase(".doc.pdf.ffffffff.tmp");

  EXPECT_EQ(TReplacementFile::RemoveLeftovers(folder / "doc.pdf"), 2);
  EXPECT_EQ(NamesIn(folder.Path()), expected);
  EXPECT_EQ(ReadTextFile(folder / "doc.pdf"), "%PDF");
  EXPECT_EQ(TReplacementFile::RemoveLeftovers(folder / "doc.pdf"), 0);
}

// Through a link the leftovers lie beside its final target, where Open puts
// the new file; every name Open gives is one that RemoveLeftovers takes.
TEST(ReplacementFile, LeftoversLieBesideTheFinalTargetAsOpenMakesThem) {
  TempFolder folder;
  fs::create_directories(folder / "real");
  WriteTextFile(folder / "real/doc.pdf", "%PDF");
  ASSERT_EQ(symlink("real/doc.pdf", (folder / "link.pdf").c_str()), 0);
  for (int i = 0; i < 20; ++i) {
    std::string temporary;
    {
      TReplacementFile abandoned(folder / "link.pdf");
      ASSERT_TRUE(abandoned.Open());
      temporary = abandoned.TempPath();
      ASSERT_EQ(link(temporary.c_str(), (folder / "kept").c_str()), 0);
    }
    // As a killed process leaves it: under its name, never committed.
    ASSERT_EQ(rename((folder / "kept").c_str(), temporary.c_str()), 0);
    EXPECT_EQ(ExtractFilePath(temporary), folder / "real/");
    EXPECT_TRUE(IsTempNameBeside(folder / "real/doc.pdf", ExtractFileName(temporary)));
  }
  EXPECT_EQ(TReplacementFile::RemoveLeftovers(folder / "link.pdf"), 20);
  EXPECT_EQ(NamesIn(folder / "real"), std::set<std::string>{"doc.pdf"});
  EXPECT_EQ(NamesIn(folder.Path()), (std::set<std::string>{"link.pdf", "real"}));
}

}  // namespace
