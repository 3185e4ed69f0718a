/*
 * Tests the path, file and command-line helpers and the module loader. Path splitting is pure
 * string work on the last slash and the last dot after it. The file helpers refuse rather than
 * overwrite or treat folders as files, and NameTaken sees any directory entry, dangling links
 * included. GetWindowsDirectory takes kSystemFolderVariable when set, else the program's folder;
 * LoadLibrary and GetProcAddress answer null on a missing module, symbol or handle.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Module.h"

namespace {

struct PathCase {
  // Each row gives a path and the folder, name and extension it should split into, plus its
  // expected form with the extension changed to ".dat".
  std::string path, folder, name, extension, changed;  // changed: ChangeFileExt(path, ".dat")
};

class PathPartsTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathPartsTest, Splits) {
  const PathCase& c = GetParam();
  EXPECT_EQ(ExtractFilePath(c.path), c.folder);
  EXPECT_EQ(ExtractFileName(c.path), c.name);
  EXPECT_EQ(ExtractFileExt(c.path), c.extension);
  EXPECT_EQ(ChangeFileExt(c.path, ".dat"), c.changed);
}

// Only the last dot of the name counts: "scan.tar.gz" has extension ".gz" and becomes
// "scan.tar.dat"; a dot in the folder, as in "/a.b/scan", gives no extension, so ".dat" is
// appended; an empty path becomes ".dat".
INSTANTIATE_TEST_SUITE_P(
    Table, PathPartsTest,
    testing::Values(PathCase{"/out/scan.pdf", "/out/", "scan.pdf", ".pdf", "/out/scan.dat"},
                    PathCase{"scan.tar.gz", "", "scan.tar.gz", ".gz", "scan.tar.dat"},
                    PathCase{"/a.b/scan", "/a.b/", "scan", "", "/a.b/scan.dat"},
                    PathCase{"", "", "", "", ".dat"}, PathCase{"/", "/", "", "", "/.dat"},
                    PathCase{"dir/", "dir/", "", "", "dir/.dat"}));

TEST(Files, TrailingDelimiter) {
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
  // An empty path becomes the root delimiter alone.
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "/");
}

TEST(Files, ExistsDeleteRename) {
  TempFolder folder;
  std::string a = folder / "a", b = folder / "b";
  EXPECT_FALSE(FileExists(a));
  EXPECT_FALSE(DeleteFile(a));
  WriteTextFile(a, "1");
  EXPECT_TRUE(FileExists(a));
  EXPECT_FALSE(DirectoryExists(a));
  EXPECT_EQ(FileSizeOf(a), 1);
  // A missing file has size -1, not 0.
  EXPECT_EQ(FileSizeOf(b), -1);
  EXPECT_TRUE(RenameFile(a, b));
  EXPECT_FALSE(FileExists(a));
  WriteTextFile(a, "2");
  // RenameFile refuses an existing target and leaves its content, here "1", in place.
  EXPECT_FALSE(RenameFile(a, b)) << "an existing target is not replaced";
  EXPECT_EQ(ReadTextFile(b), "1");
  EXPECT_TRUE(DeleteFile(b));
  // DeleteFile and FileExists reject a folder, while DirectoryExists accepts it.
  EXPECT_FALSE(DeleteFile(folder.Path())) << "folders are not files";
  EXPECT_FALSE(FileExists(folder.Path()));
  EXPECT_TRUE(DirectoryExists(folder.Path()));
}

// Any kind of thing takes a name, a link whose target is missing too.
TEST(Files, NameTakenByAnyKindOfFile) {
  TempFolder folder;
  WriteTextFile(folder / "file", "");
  ASSERT_EQ(mkdir((folder / "folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(symlink("missing", (folder / "dangling").c_str()), 0);
  for (const char* name : {"file", "folder", "pipe", "dangling"}) {
    EXPECT_TRUE(NameTaken(folder / name)) << name;
  }
  EXPECT_FALSE(NameTaken(folder / "missing"));
  EXPECT_FALSE(NameTaken(""));
  // A dangling link takes a name, yet FileExists, which looks at the target, does not count it.
  EXPECT_FALSE(FileExists(folder / "dangling"));
}

TEST(Files, FolderEntriesAreTheNamesWithoutDots) {
  TempFolder folder;
  WriteTextFile(folder / "a", "");
  WriteTextFile(folder / ".hidden", "");
  ASSERT_EQ(mkdir((folder / "sub").c_str(), 0755), 0);
  // Entries come in no promised order, so they are sorted before comparing; only . and .. are left
  // out, hidden names stay.
  std::vector<std::string> names = FolderEntries(folder.Path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a", "sub"}));
  EXPECT_TRUE(FolderEntries(folder / "missing").empty());
}

// Every name TempNameBeside gives is one IsTempNameBeside knows, and only
// such names are.
TEST(Files, TemporaryNamesBesideAFileAreKnownAgain) {
  // Names are drawn a hundred times, since each call can give a different one; each must stay in
  // the same folder and match only its own file name.
  for (int i = 0; i < 100; ++i) {
    const std::string name = TempNameBeside("/docs/doc.pdf");
    ASSERT_EQ(ExtractFilePath(name), "/docs/");
    EXPECT_TRUE(IsTempNameBeside("/docs/doc.pdf", ExtractFileName(name))) << name;
    EXPECT_FALSE(IsTempNameBeside("/docs/doc.pd", ExtractFileName(name))) << name;
  }
  // Refused in turn: upper-case digits, seven digits, no digits, no leading dot, a longer suffix
  // and an empty name.
  for (const char* name : {".doc.pdf.0123ABCD.tmp", ".doc.pdf.0123abc.tmp", ".doc.pdf..tmp",
                           "doc.pdf.0123abcd.tmp", ".doc.pdf.0123abcd.tmpx", ""}) {
    EXPECT_FALSE(IsTempNameBeside("doc.pdf", name)) << name;
  }
  // The accepted form is a dot, the file name, a dot, eight lower-case characters such as
  // 0123abcd, and ".tmp".
  EXPECT_TRUE(IsTempNameBeside("doc.pdf", ".doc.pdf.0123abcd.tmp"));
}

TEST(Files, ReadOnlyMeansNoWriteBit) {
  TempFolder folder;
  std::string a = folder / "a";
  WriteTextFile(a, "1");
  EXPECT_FALSE(FileIsReadOnly(a));
  EXPECT_TRUE(SetFileReadOnly(a, true));
  EXPECT_TRUE(FileIsReadOnly(a));
  struct stat info;
  stat(a.c_str(), &info);
  // Read-only clears every write bit, for owner, group and others alike.
  EXPECT_EQ(info.st_mode & 0222, 0u);
  EXPECT_TRUE(SetFileReadOnly(a, false));
  EXPECT_FALSE(FileIsReadOnly(a));
  // A missing file is neither read-only nor made so.
  EXPECT_FALSE(FileIsReadOnly(folder / "missing"));
  EXPECT_FALSE(SetFileReadOnly(folder / "missing", true));
}

TEST(Files, ForceDirectoriesMakesParents) {
  TempFolder folder;
  // A trailing slash is accepted, and every missing parent is made.
  EXPECT_TRUE(ForceDirectories(folder / "x/y/z/"));
  EXPECT_TRUE(DirectoryExists(folder / "x/y/z"));
  EXPECT_TRUE(ForceDirectories(folder / "x/y"));
  WriteTextFile(folder / "file", "");
  // A path under a regular file cannot become a folder, and an empty path fails.
  EXPECT_FALSE(ForceDirectories(folder / "file/sub"));
  EXPECT_FALSE(ForceDirectories(""));
}

TEST(Files, ProgramPathAndArguments) {
  std::string program = ProgramPath();
  EXPECT_EQ(ExtractFileName(program), "Files_test");
  EXPECT_TRUE(FileExists(program));
  char arg0[] = "whatever", arg1[] = "pdf", arg2[] = "Banner";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  // With argc 3 there are two parameters; ParamStr(0) is the real program path, not argv[0], and
  // indices out of range give an empty string.
  SetCommandLine(3, argv);
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(0), program);
  EXPECT_EQ(ParamStr(1), "pdf");
  EXPECT_EQ(ParamStr(2), "Banner");
  EXPECT_EQ(ParamStr(3), "");
  EXPECT_EQ(ParamStr(-1), "");
}

TEST(Files, TempPathEndsInDelimiter) {
  std::string temp = GetTempPath();
  EXPECT_EQ(temp.back(), '/');
  EXPECT_TRUE(DirectoryExists(temp));
}

TEST(Module, SystemFolderFromEnvironmentElseProgramFolder) {
  std::string folder;
  {
    // The variable's trailing slash is dropped in the result.
    ScopedVariable configured(kSystemFolderVariable, "/some/where/");
    ASSERT_TRUE(GetWindowsDirectory(folder));
    EXPECT_EQ(folder, "/some/where");
  }
  ScopedVariable unset(kSystemFolderVariable, nullptr);
  ASSERT_TRUE(GetWindowsDirectory(folder));
  // Without the variable, the result is the program's folder without its trailing slash.
  EXPECT_EQ(folder + "/", ExtractFilePath(ProgramPath()));
}

TEST(Module, LoadsModulesAndFindsSymbols) {
  EXPECT_EQ(LoadLibrary("/no/such/TWAIN_32.so"), nullptr);
  HMODULE libc = LoadLibrary("libc.so.6");
  ASSERT_NE(libc, nullptr);
  EXPECT_NE(GetProcAddress(libc, "strlen"), nullptr);
  EXPECT_EQ(GetProcAddress(libc, "DSM_Entry"), nullptr);
  // A null module handle gives null rather than a search of all modules.
  EXPECT_EQ(GetProcAddress(nullptr, "strlen"), nullptr);
  FreeLibrary(libc);
  const char* bin = std::getenv("MERVANE_BIN_DIR");
  // The second half needs the built module in MERVANE_BIN_DIR and is skipped without it.
  if (bin == nullptr) GTEST_SKIP() << "MERVANE_BIN_DIR not set";
  std::string dsm = std::string(bin) + "/" + kDsmModuleFileName;
  if (!FileExists(dsm)) GTEST_SKIP() << dsm << " not built";
  HMODULE module = LoadLibrary(dsm);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "DSM_Entry"), nullptr);
  FreeLibrary(module);
}

}  // namespace
