#include "platform/ReplacementFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/MappedFile.h"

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

// Opens the replacement and writes `bytes` into its new file.
bool OpenWith(TReplacementFile& file, const std::string& bytes) {
  return file.Open() &&
         write(file.Fd(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// The folder's files by name, with their bytes.
std::map<std::string, std::string> FilesIn(const TempFolder& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : NamesIn(folder.Path())) files[name] = ReadTextFile(folder / name);
  return files;
}

// What another program does to a document between the read of it and the
// commit of its new version over it; `Expected` gives the names the folder
// holds afterwards with their bytes.
struct CommitOverCase {
  std::string name;
  std::function<void(const TempFolder& folder)> change;
  bool commits;
  std::map<std::string, std::string> expected;
};

void PrintTo(const CommitOverCase& row, std::ostream* os) { *os << row.name; }

constexpr const char* kRead = "%PDF read version, a few bytes now";
constexpr const char* kOther = "%PDF the other program's version";
constexpr const char* kMine = "%PDF the new version";

// The other program's version written to a file of its own and renamed over
// the name, the usual safe save.
void SaveByRename(const std::string& path, const std::string& bytes) {
  WriteTextFile(path + ".other-tmp", bytes);
  ASSERT_EQ(rename((path + ".other-tmp").c_str(), path.c_str()), 0);
}

const CommitOverCase kCommitOverCases[] = {
    {"untouched", [](const TempFolder&) {}, true, {{"doc.pdf", kMine}}},
    {"replaced_by_another_file",
     [](const TempFolder& folder) { SaveByRename(folder / "doc.pdf", kOther); },
     false,
     {{"doc.pdf", kOther}}},
    {"deleted",
     [](const TempFolder& folder) { ASSERT_EQ(unlink((folder / "doc.pdf").c_str()), 0); },
     false,
     {}},
    {"renamed_away",
     [](const TempFolder& folder) {
       ASSERT_EQ(rename((folder / "doc.pdf").c_str(), (folder / "kept.pdf").c_str()), 0);
     },
     false,
     {{"kept.pdf", kRead}}},
    {"rewritten_in_place_with_its_times_set_back",
     [](const TempFolder& folder) {
       const std::string path = folder / "doc.pdf";
       struct stat before {};
       ASSERT_EQ(stat(path.c_str(), &before), 0);
       ASSERT_TRUE(FileClockPassed(path));
       // As many bytes as were there, so that only the change time tells.
       const std::string other =
           std::string(kOther) +
           std::string(std::string(kRead).size() - std::string(kOther).size(), '%');
       const int fd = open(path.c_str(), O_WRONLY);
       ASSERT_EQ(pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
       close(fd);
       const timespec times[2] = {before.st_atim, before.st_mtim};
       ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
     },
     false,
     {{"doc.pdf", "%PDF the other program's version%%"}}},
    {"replaced_by_a_link_to_the_file_read",
     [](const TempFolder& folder) {
       ASSERT_EQ(rename((folder / "doc.pdf").c_str(), (folder / "kept.pdf").c_str()), 0);
       ASSERT_EQ(symlink("kept.pdf", (folder / "doc.pdf").c_str()), 0);
     },
     false,
     {{"kept.pdf", kRead}, {"doc.pdf", kRead}}},
};

class ReplacementFileCommitOver : public testing::TestWithParam<CommitOverCase> {};

// Only the untouched document is replaced; after a refusal what the other
// program left is there byte for byte and no temporary file is left.
TEST_P(ReplacementFileCommitOver, TakesThePlaceOfTheFileReadOnly) {
  const CommitOverCase& row = GetParam();
  ASSERT_EQ(std::string(kRead).size(), std::string(kOther).size() + 2);
  TempFolder folder;
  const std::string path = folder / "doc.pdf";
  WriteTextFile(path, kRead);
  TMappedFile read;
  ASSERT_TRUE(read.Open(path, TMapReading::Cached));
  ASSERT_EQ(read.Bytes(), kRead);
  TReplacementFile file(path);
  ASSERT_TRUE(OpenWith(file, kMine));
  row.change(folder);

  EXPECT_EQ(file.CommitOver(read.Opened()), row.commits) << file.ErrorText();
  EXPECT_EQ(file.TargetChanged(), !row.commits);
  if (!row.commits) {
    EXPECT_EQ(file.ErrorText(), "the file was changed by another program");
  }
  EXPECT_EQ(FilesIn(folder), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReplacementFileCommitOver, testing::ValuesIn(kCommitOverCases),
                         CaseName<CommitOverCase>);

// Another program acts after the last check, just before the exchange: what
// comes out under the temporary name is not the file read (or nothing has the
// name), and the exchange is undone, leaving that program's file under the
// name.
TEST(ReplacementFile, CommitOverUndoesAnExchangeThatBroughtOutAnotherFile) {
  struct TCase {
    const char* Name;
    std::function<void(const TempFolder& folder)> Act;
    std::map<std::string, std::string> Expected;
  };
  const std::string sameSize = std::string(kOther) + "%%";
  const TCase cases[] = {
      {"replaced by a file of the same size and times",
       [&](const TempFolder& folder) {
         const std::string path = folder / "doc.pdf";
         struct stat read {};
         ASSERT_EQ(stat(path.c_str(), &read), 0);
         WriteTextFile(folder / "new", sameSize);
         const timespec times[2] = {read.st_atim, read.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, (folder / "new").c_str(), times, 0), 0);
         ASSERT_EQ(rename((folder / "new").c_str(), path.c_str()), 0);
       },
       {{"doc.pdf", sameSize}}},
      {"deleted",
       [](const TempFolder& folder) { ASSERT_EQ(unlink((folder / "doc.pdf").c_str()), 0); },
       {}},
      {"renamed away",
       [](const TempFolder& folder) {
         ASSERT_EQ(rename((folder / "doc.pdf").c_str(), (folder / "kept.pdf").c_str()), 0);
       },
       {{"kept.pdf", kRead}}},
  };
  for (const TCase& row : cases) {
    TempFolder folder;
    WriteTextFile(folder / "doc.pdf", kRead);
    TMappedFile read;
    ASSERT_TRUE(read.Open(folder / "doc.pdf", TMapReading::Cached));
    TReplacementFile file(folder / "doc.pdf");
    ASSERT_TRUE(OpenWith(file, kMine));
    file.BeforeExchange([&] { row.Act(folder); });

    EXPECT_FALSE(file.CommitOver(read.Opened())) << row.Name;
    EXPECT_TRUE(file.TargetChanged()) << row.Name;
    EXPECT_EQ(FilesIn(folder), row.Expected) << row.Name;
  }
}

// A second save over the same name expects the file the first one placed
// there, and replaces it as long as that is unchanged.
TEST(ReplacementFile, CommitOverExpectsWhatTheLastCommitPlaced) {
  TempFolder folder;
  WriteTextFile(folder / "doc.pdf", kRead);
  TMappedFile read;
  ASSERT_TRUE(read.Open(folder / "doc.pdf", TMapReading::Cached));
  TFileStamp current = read.Opened();
  for (const char* version : {"first", "second"}) {
    TReplacementFile file(folder / "doc.pdf");
    ASSERT_TRUE(OpenWith(file, version));
    ASSERT_TRUE(file.CommitOver(current)) << version << ": " << file.ErrorText();
    current = file.Placed();
    EXPECT_EQ(ReadTextFile(folder / "doc.pdf"), version);
  }
  ASSERT_TRUE(FileClockPassed(folder / "doc.pdf"));
  WriteTextFile(folder / "doc.pdf", "third");
  TReplacementFile late(folder / "doc.pdf");
  ASSERT_TRUE(late.Open());
  EXPECT_FALSE(late.CommitOver(current));
  EXPECT_EQ(ReadTextFile(folder / "doc.pdf"), "third");
  EXPECT_EQ(NamesIn(folder.Path()), std::set<std::string>{"doc.pdf"});
}

// Through a link the check is made at its final target, where the new file
// goes, and the link stays; a link turned to another file is refused.
TEST(ReplacementFile, CommitOverThroughALinkChecksItsFinalTarget) {
  for (const bool retargeted : {false, true}) {
    TempFolder folder;
    WriteTextFile(folder / "doc.pdf", kRead);
    WriteTextFile(folder / "other.pdf", kOther);
    ASSERT_EQ(symlink("doc.pdf", (folder / "link.pdf").c_str()), 0);
    TMappedFile read;
    ASSERT_TRUE(read.Open(folder / "link.pdf", TMapReading::Cached));
    TReplacementFile file(folder / "link.pdf");
    ASSERT_TRUE(OpenWith(file, kMine));
    if (retargeted) {
      ASSERT_EQ(unlink((folder / "link.pdf").c_str()), 0);
      ASSERT_EQ(symlink("other.pdf", (folder / "link.pdf").c_str()), 0);
    }
    EXPECT_EQ(file.CommitOver(read.Opened()), !retargeted) << retargeted;
    EXPECT_EQ(ReadTextFile(folder / "doc.pdf"), retargeted ? kRead : kMine);
    EXPECT_EQ(ReadTextFile(folder / "other.pdf"), kOther);
    EXPECT_EQ(fs::read_symlink(folder / "link.pdf"), retargeted ? "other.pdf" : "doc.pdf");
    EXPECT_EQ(NamesIn(folder.Path()), (std::set<std::string>{"doc.pdf", "link.pdf", "other.pdf"}));
  }
}

}  // namespace
