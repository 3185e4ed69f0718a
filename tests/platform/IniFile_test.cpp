/*
 * Tests TIniFile, which reads and rewrites INI settings files through free functions and parses
 * their integers with TryParseIniInteger. Table-driven cases pin down reading: case folding,
 * trimming, quotes, the 2047-character value cut, line-end styles and first-match rules. Write
 * cases give exact files before and after, to show that edits touch only the targeted line and
 * copy the file's line-end style. Other tests cover file modes, privileges, pipes, folders,
 * oversized files and a randomized property check. Each read goes back to the file on disk, so a
 * test may change the file between calls on the same TIniFile.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <random>

#include "TestSupport.h"
#include "platform/Files.h"

namespace {

// One read scenario, where name becomes the generated test name through CaseName.
struct ReadCase {
  const char* name;
  std::string content;
  std::string section;
  std::string key;
  std::string expected;  // "<default>" when the default must come back
};

class IniReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(IniReadTest, ReadsValue) {
  const ReadCase& c = GetParam();
  TempFolder folder;
  WriteTextFile(folder / "a.ini", c.content);
  TIniFile ini(folder / "a.ini");
  EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected);
}

// 3000 characters is longer than the 2047 characters a read returns, so the CutAt2047 case sees
// the cut.
const std::string kLong(3000, 'a');

INSTANTIATE_TEST_SUITE_P(
    Table, IniReadTest,
    testing::Values(
        ReadCase{"CaseOfSectionAndKey", "[Scan]\nPDF=1\n", "sCAN", "pdf", "1"},
        ReadCase{"OnlyAsciiLettersFold", "[\xC4]\nk=1\n", "\xE4", "k", "<default>"},
        ReadCase{"BlanksTrimmed", "  [ Scan ]  \n \t key \t=  some value \t\n", "Scan", "key",
                 "some value"},
        ReadCase{"DoubleQuotes", "[s]\nk=\" a b \"\n", "s", "k", " a b "},
        ReadCase{"SingleQuotes", "[s]\nk='x'\n", "s", "k", "x"},
        ReadCase{"MismatchedQuotesKept", "[s]\nk=\"x'\n", "s", "k", "\"x'"},
        ReadCase{"LoneQuoteKept", "[s]\nk=\"\n", "s", "k", "\""},
        ReadCase{"CutAt2047", "[s]\nk=" + kLong + "\n", "s", "k", std::string(2047, 'a')},
        ReadCase{"EmptyValueIsNotDefault", "[s]\nk=\n", "s", "k", ""},
        ReadCase{"AbsentKey", "[s]\nk=1\n", "s", "other", "<default>"},
        ReadCase{"AbsentSection", "[s]\nk=1\n", "t", "k", "<default>"},
        ReadCase{"KeyBeforeAnySectionIgnored", "k=1\n[s]\n", "s", "k", "<default>"},
        ReadCase{"KeyOfOtherSection", "[s]\n[t]\nk=1\n", "s", "k", "<default>"},
        ReadCase{"CrLfFile", "[s]\r\nk=v\r\n", "s", "k", "v"},
        ReadCase{"NoFinalLineEnd", "[s]\nk=v", "s", "k", "v"},
        ReadCase{"LastLineEndsInLoneCr", "[s]\nk=1\r", "s", "k", "1"},
        ReadCase{"LoneCrSeparatesLines", "[s]\rk=1\rj=2\r", "s", "j", "2"},
        ReadCase{"FirstDuplicateKeyWins", "[s]\nk=1\nK=2\n", "s", "k", "1"},
        ReadCase{"FirstDuplicateSectionWins", "[s]\na=1\n[S]\nk=2\n", "s", "k", "<default>"},
        ReadCase{"CommentIsNoKey", "[s]\n;k=1\n", "s", "k", "<default>"},
        ReadCase{"ValueWithEquals", "[s]\nk=a=b\n", "s", "k", "a=b"},
        ReadCase{"NulBytesSurvive", std::string("[s]\nk=a\0b\n", 10), "s", "k",
                 std::string("a\0b", 3)}),
    CaseName<ReadCase>);

// A missing file behaves as an empty one: defaults come back, no section exists and section
// listings are empty.
TEST(IniRead, MissingFileReadsEmpty) {
  TempFolder folder;
  TIniFile ini(folder / "missing.ini");
  EXPECT_EQ(ini.ReadString("s", "k", "d"), "d");
  EXPECT_FALSE(ini.SectionExists("s"));
  EXPECT_TRUE(ini.ReadSection("s").empty());
}

// What a read gives for a value is what it still gives after an unrelated
// write, whatever line ends the file has.
TEST(IniRead, ValueUnchangedByWriteOfAnotherKey) {
  // Each content ends its lines differently: a lone CR at the end, a lone CR then CRLF, and CRLF
  // then LF followed by CR. Appending a new section must not join the last line to it or change
  // how the existing value reads.
  for (const std::string content : {"[s]\nk=1\r", "[s]\rk=1\r\n", "[s]\r\nk=1\n\r"}) {
    TempFolder folder;
    WriteTextFile(folder / "a.ini", content);
    TIniFile ini(folder / "a.ini");
    const std::string before = ini.ReadString("s", "k", "<default>");
    ASSERT_TRUE(ini.WriteString("t", "other", "x"));
    EXPECT_EQ(ini.ReadString("s", "k", "<default>"), before);
    EXPECT_EQ(before, "1");
  }
}

// A named pipe where the settings file should be reads as no file at once,
// instead of waiting for a writer that never comes.
TEST(IniRead, NamedPipeReadsEmptyWithoutWaiting) {
  TempFolder folder;
  const std::string path = folder / "a.ini";
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    TIniFile ini(path);
    const bool empty = ini.ReadString("s", "k", "<default>") == "<default>" &&
                       !ini.SectionExists("s") && !ini.WriteString("s", "k", "1");
    // _exit skips atexit handlers and stdio flushing, so the forked copy of the test runner does
    // not run its cleanup twice.
    _exit(empty ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the read waited on the pipe";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The file is replaced between two reads on the same object, so a cached first read would return 1
// again.
TEST(IniRead, EveryReadSeesTheFileAsItIsNow) {
  TempFolder folder;
  TIniFile ini(folder / "a.ini");
  WriteTextFile(ini.FileName(), "[s]\nk=1\n");
  EXPECT_EQ(ini.ReadInteger("s", "k", 0), 1);
  WriteTextFile(ini.FileName(), "[s]\nk=2\n");
  EXPECT_EQ(ini.ReadInteger("s", "k", 0), 2);
}

// Keys keep their spelling from the file and come in file order. The comment line and "junk",
// which has no '=', are not keys.
TEST(IniRead, SectionKeysInFileOrder) {
  TempFolder folder;
  WriteTextFile(folder / "a.ini", "[s]\nB=1\n; note\na = 2\njunk\n[t]\nc=3\n");
  TIniFile ini(folder / "a.ini");
  EXPECT_EQ(ini.ReadSection("S"), (std::vector<std::string>{"B", "a"}));
  EXPECT_TRUE(ini.SectionExists("T"));
  EXPECT_TRUE(ini.ValueExists("s", "A"));
  EXPECT_FALSE(ini.ValueExists("s", "c"));
}

struct IntegerCase {
  std::string text;
  bool valid;
  int32_t value;
};

class IniIntegerTest : public testing::TestWithParam<IntegerCase> {};

// The value is checked only for valid input, so the preset 12345 shows nothing about what a failed
// parse writes.
TEST_P(IniIntegerTest, Parses) {
  const IntegerCase& c = GetParam();
  int32_t value = 12345;
  EXPECT_EQ(TryParseIniInteger(c.text, value), c.valid) << c.text;
  if (c.valid) {
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// Hex takes up to 32 bits and wraps into the signed range, so 0xFFFFFFFF gives -1, while one more
// digit fails. Decimal must fit int32 exactly. A leading blank, a sign after 0x and a trailing
// letter all fail.
INSTANTIATE_TEST_SUITE_P(
    Table, IniIntegerTest,
    testing::Values(
        IntegerCase{"12", true, 12}, IntegerCase{"-5", true, -5}, IntegerCase{"+7", true, 7},
        IntegerCase{"007", true, 7}, IntegerCase{"0x1F", true, 31}, IntegerCase{"0X1f", true, 31},
        IntegerCase{"0x", false, 0}, IntegerCase{"0x0", true, 0},
        IntegerCase{"0xFFFFFFFF", true, -1}, IntegerCase{"0x100000000", false, 0},
        IntegerCase{"0x1G", false, 0}, IntegerCase{"0x-1", false, 0},
        IntegerCase{"2147483647", true, 2147483647}, IntegerCase{"2147483648", false, 0},
        IntegerCase{"-2147483648", true, INT32_MIN}, IntegerCase{"-2147483649", false, 0},
        IntegerCase{"99999999999999999999", false, 0}, IntegerCase{"", false, 0},
        IntegerCase{"-", false, 0}, IntegerCase{"12a", false, 0}, IntegerCase{" 12", false, 0},
        IntegerCase{"1.5", false, 0}));

// Each row checks the same file value against both ReadInteger and ReadBool.
struct TypedCase {
  std::string value;  // "<absent>" for no key at all
  int32_t integer;    // ReadInteger with default 7
  bool on;            // ReadBool with default true
};

class IniTypedTest : public testing::TestWithParam<TypedCase> {};

TEST_P(IniTypedTest, ReadsIntegerAndBool) {
  const TypedCase& c = GetParam();
  TempFolder folder;
  WriteTextFile(folder / "a.ini", c.value == "<absent>" ? "[s]\n" : "[s]\nk=" + c.value + "\n");
  TIniFile ini(folder / "a.ini");
  EXPECT_EQ(ini.ReadInteger("s", "k", 7), c.integer);
  EXPECT_EQ(ini.ReadBool("s", "k", true), c.on);
}

// An absent key yields the defaults (7, true), but an empty or unparsable value yields 7 and
// false. ReadInteger trims blanks and strips quotes before parsing, so " 2 " gives 2 and "\"5\""
// gives 5, even though TryParseIniInteger alone refuses a leading blank.
INSTANTIATE_TEST_SUITE_P(Table, IniTypedTest,
                         testing::Values(TypedCase{"<absent>", 7, true}, TypedCase{"", 7, false},
                                         TypedCase{"abc", 7, false}, TypedCase{"0", 0, false},
                                         TypedCase{"1", 1, true}, TypedCase{"-3", -3, true},
                                         TypedCase{"0x10", 16, true}, TypedCase{" 2 ", 2, true},
                                         TypedCase{"\"5\"", 5, true}));

enum class Op { Write, DeleteKey, EraseSection };

struct WriteCase {
  const char* name;
  std::string before;  // "<missing>" for no file
  Op op;
  std::string section, key, value;
  std::string after;
};

class IniWriteTest : public testing::TestWithParam<WriteCase> {};

// Only the targeted operation runs, and the whole file is then compared byte for byte.
TEST_P(IniWriteTest, UpdatesInPlace) {
  const WriteCase& c = GetParam();
  TempFolder folder;
  std::string path = folder / "a.ini";
  if (c.before != "<missing>") WriteTextFile(path, c.before);
  TIniFile ini(path);
  bool written = c.op == Op::Write       ? ini.WriteString(c.section, c.key, c.value)
                 : c.op == Op::DeleteKey ? ini.DeleteKey(c.section, c.key)
                                         : ini.EraseSection(c.section);
  EXPECT_TRUE(written);
  EXPECT_EQ(ReadTextFile(path), c.after);
}

// A replaced line is rewritten with the caller's key spelling and no padding, and comments stay. A
// new key goes straight after the section's last key, before trailing comments and blank lines. A
// new section gets one blank line before it, never two, and a missing final line end is added
// first. New lines copy the line end the file already uses.
INSTANTIATE_TEST_SUITE_P(
    Table, IniWriteTest,
    testing::Values(
        WriteCase{"ReplaceKeepingComments", "; top\n[Scan]\n; c\n  A = 1 \n\nB=2\n", Op::Write,
                  "scan", "a", "5", "; top\n[Scan]\n; c\na=5\n\nB=2\n"},
        WriteCase{"NewKeyAfterLastKey", "[S]\nA=1\n; tail\n\n[T]\nX=1\n", Op::Write, "s", "B", "2",
                  "[S]\nA=1\nB=2\n; tail\n\n[T]\nX=1\n"},
        WriteCase{"NewKeyInEmptySection", "[S]\n; only\n", Op::Write, "S", "k", "v",
                  "[S]\nk=v\n; only\n"},
        WriteCase{"NewSectionAfterBlankLine", "[S]\nA=1\n", Op::Write, "N", "k", "v",
                  "[S]\nA=1\n\n[N]\nk=v\n"},
        WriteCase{"NewSectionFileEndsBlank", "[S]\nA=1\n\n", Op::Write, "N", "k", "v",
                  "[S]\nA=1\n\n[N]\nk=v\n"},
        WriteCase{"NewSectionNoFinalLineEnd", "[S]\nA=1", Op::Write, "N", "k", "v",
                  "[S]\nA=1\n\n[N]\nk=v\n"},
        WriteCase{"NewKeyNoFinalLineEnd", "[S]\nA=1", Op::Write, "S", "k", "v", "[S]\nA=1\nk=v\n"},
        WriteCase{"NewFile", "<missing>", Op::Write, "N", "k", "v", "[N]\nk=v\n"},
        WriteCase{"EmptyFile", "", Op::Write, "N", "k", "v", "[N]\nk=v\n"},
        WriteCase{"CrLfKept", "[S]\r\nA=1\r\n", Op::Write, "S", "B", "2", "[S]\r\nA=1\r\nB=2\r\n"},
        WriteCase{"LoneCrKept", "[S]\rA=1\r", Op::Write, "S", "B", "2", "[S]\rA=1\rB=2\r"},
        WriteCase{"LoneCrLastLineKept", "[S]\nA=1\r", Op::Write, "T", "B", "2",
                  "[S]\nA=1\r\n[T]\nB=2\n"},
        WriteCase{"OddLinesKeptByteForByte", "junk\x01\n[S]\nA=1\n\xff\xfe odd\n", Op::Write, "S",
                  "A", "2", "junk\x01\n[S]\nA=2\n\xff\xfe odd\n"},
        WriteCase{"ValueWrittenAsGiven", "[S]\n", Op::Write, "S", "k", " \"q\" ",
                  "[S]\nk= \"q\" \n"},
        WriteCase{"DeleteKey", "[S]\nA=1\nB=2\n", Op::DeleteKey, "s", "a", "", "[S]\nB=2\n"},
        WriteCase{"DeleteMissingKey", "[S]\nB=2\n", Op::DeleteKey, "s", "a", "", "[S]\nB=2\n"},
        WriteCase{"EraseSection", "[S]\nA=1\n; c\n[T]\nB=2\n", Op::EraseSection, "s", "", "",
                  "[T]\nB=2\n"}),
    CaseName<WriteCase>);

// Sections appear in the order they were first written, with a blank line between them, and true
// is stored as 1. Lookups ignore case.
TEST(IniWrite, WrittenValuesReadBack) {
  TempFolder folder;
  TIniFile ini(folder / "a.ini");
  EXPECT_TRUE(ini.WriteInteger("Scan", "Pages", 3));
  EXPECT_TRUE(ini.WriteBool("Scan", "Mono", true));
  EXPECT_TRUE(ini.WriteString("Error", "Message", "Unable to open TWAIN source"));
  EXPECT_EQ(ini.ReadInteger("scan", "pages", 0), 3);
  EXPECT_TRUE(ini.ReadBool("SCAN", "MONO", false));
  EXPECT_EQ(ini.ReadString("error", "message", ""), "Unable to open TWAIN source");
  EXPECT_EQ(ReadTextFile(ini.FileName()),
            "[Scan]\nPages=3\nMono=1\n\n[Error]\nMessage=Unable to open TWAIN source\n");
}

// A line break in a value would start a new line that reads as a separate key, and ']' or '=' in a
// name would change how the line parses. Every such write fails before the file is even created.
TEST(IniWrite, LineBreaksAreRefused) {
  TempFolder folder;
  TIniFile ini(folder / "a.ini");
  EXPECT_FALSE(ini.WriteString("Scan", "Scanner", "x\nfilename=/etc/passwd"));
  EXPECT_FALSE(ini.WriteString("Scan", "a\rb", "1"));
  EXPECT_FALSE(ini.WriteString("Sc]an", "a", "1"));
  EXPECT_FALSE(ini.WriteString("Scan", "a=b", "1"));
  EXPECT_FALSE(FileExists(ini.FileName()));
}

// Mode 0444 must stop every kind of write even when the tests run as root, where an open() for
// writing alone would succeed.
TEST(IniWrite, ReadOnlyFileIsNeverWrittenEvenAsRoot) {
  TempFolder folder;
  std::string path = folder / "a.ini";
  WriteTextFile(path, "[S]\nA=1\n");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  TIniFile ini(path);
  EXPECT_FALSE(ini.WriteString("S", "A", "2"));
  EXPECT_FALSE(ini.WriteString("T", "B", "2"));
  EXPECT_FALSE(ini.DeleteKey("S", "A"));
  EXPECT_FALSE(ini.EraseSection("S"));
  EXPECT_EQ(ReadTextFile(path), "[S]\nA=1\n");
  EXPECT_EQ(ini.ReadString("S", "A", ""), "1");
}

TEST(IniWrite, KeepsModeOfRewrittenFile) {
  TempFolder folder;
  std::string path = folder / "a.ini";
  WriteTextFile(path, "[S]\nA=1\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_TRUE(TIniFile(path).WriteString("S", "A", "2"));
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // 07777 keeps the permission and setuid, setgid and sticky bits and drops the file type bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // No temporary copy is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(IniWrite, NewFileGetsTheUsualMode) {
  TempFolder folder;
  // With umask 022, a new file made with 0666 gets 0666 & ~022 = 0644. The umask is process-wide,
  // so it is restored right away.
  mode_t mask = umask(022);
  EXPECT_TRUE(TIniFile(folder / "new.ini").WriteString("S", "A", "1"));
  umask(mask);
  struct stat info;
  ASSERT_EQ(stat((folder / "new.ini").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// A 0555 folder allows no new entries, so replacing the file through a new copy is impossible. The
// write must go into the existing file.
TEST(IniWrite, WritableFileInLockedFolderIsRewrittenInPlace) {
  TempFolder folder;
  std::string path = folder / "a.ini";
  WriteTextFile(path, "[S]\nA=1\n");
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(chmod(folder.Path().c_str(), 0555), 0);
  // The folder's lock holds only for an unprivileged writer.
  pid_t child = fork();
  if (child == 0) {
    // Root ignores the folder's mode, so a root child first drops to another user and group, and
    // exits with 2 if it cannot.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    _exit(TIniFile(path).WriteString("S", "A", "2") ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The folder gets its mode back right after the child ends, before any check, so it is never
  // left locked.
  chmod(folder.Path().c_str(), 0755);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadTextFile(path), "[S]\nA=2\n");
}

TEST(IniWrite, MissingFolderFails) {
  TempFolder folder;
  TIniFile ini(folder / "no/such/a.ini");
  EXPECT_FALSE(ini.WriteString("S", "A", "1"));
}

TEST(IniFile, BareNameGoesIntoSystemFolder) {
  TempFolder folder;
  std::optional<ScopedVariable> systemFolder(std::in_place, "MERVANE_SYSTEM_DIR",
                                             folder.Path().c_str());
  TIniFile ini(".dat");
  systemFolder.reset();
  EXPECT_EQ(ini.FileName(), folder / ".dat");
  EXPECT_TRUE(ini.WriteInteger("Scan", "Pages", 0));
  EXPECT_EQ(ReadTextFile(folder / ".dat"), "[Scan]\nPages=0\n");
}

TEST(IniFile, GarbageReadsWithoutCrashing) {
  TempFolder folder;
  std::string garbage(1 << 20, '\0');
  // The fixed seed makes the megabyte of random bytes the same on every run, and the valid section
  // after it must still be found.
  std::mt19937 random(7);
  for (char& c : garbage) c = static_cast<char>(random());
  garbage += "\n[s]\nk=found\n";
  WriteTextFile(folder / "g.ini", garbage);
  TIniFile ini(folder / "g.ini");
  EXPECT_EQ(ini.ReadString("s", "k", "d"), "found");
  EXPECT_EQ(ini.ReadInteger("nothing", "k", 9), 9);
}

TEST(IniFile, HugeFileIsReadInPartAndNeverRewritten) {
  TempFolder folder;
  std::string path = folder / "big.ini";
  // The value is 17 << 20 = 17,825,792 bytes. The read stops partway through it, so [t] is never
  // seen. A write is refused so that the cut content is not saved, and the file size stays the
  // same.
  std::string content = "[s]\nk=" + std::string(17u << 20, 'x') + "\n[t]\nlost=1\n";
  WriteTextFile(path, content);
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("s", "k", "").size(), 2047u);
  EXPECT_EQ(ini.ReadString("t", "lost", "beyond the cap"), "beyond the cap");
  EXPECT_FALSE(ini.WriteString("s", "k", "1"));
  EXPECT_EQ(FileSizeOf(path), static_cast<int64_t>(content.size()));
}

// A folder given as the file reads as empty and cannot be written.
TEST(IniFile, FolderReadsAsEmpty) {
  TempFolder folder;
  TIniFile ini(folder.Path());
  EXPECT_EQ(ini.ReadString("s", "k", "d"), "d");
  EXPECT_FALSE(ini.WriteString("s", "k", "v"));
}

}  // namespace

namespace {

// Splits on LF only and keeps any CR for the caller to strip. A trailing LF adds no empty last
// entry: "a\nb\n" gives {"a","b"}, but "a\n\n" gives {"a",""}.
std::vector<std::string> LinesOf(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// True when `after` is `before` with lines only added (at most `added`) or
// one line replaced: every line of the old file survives, in order.
bool KeepsOtherLines(const std::vector<std::string>& before,
                     const std::vector<std::string>& after) {
  // With the same line count, at most one line may differ, which is the replaced key. Otherwise
  // the old lines must appear in order within the new ones, with at most three added lines, for
  // example a blank line, "[New]" and "fresh=v1".
  if (after.size() == before.size()) {
    size_t differing = 0;
    for (size_t i = 0; i < after.size(); ++i) differing += after[i] != before[i];
    return differing <= 1;
  }
  size_t matched = 0;
  for (const std::string& line : after)
    if (matched < before.size() && line == before[matched]) ++matched;
  return matched == before.size() && after.size() <= before.size() + 3;
}

// Random files of plausible and odd lines: every write reads back, and every
// line the write did not aim at is still there.
TEST(IniProperty, WritesReadBackAndKeepEverythingElse) {
  // The vocabulary mixes well-formed lines with malformed ones: an unclosed header, a key without
  // a value, an empty key, a bare word and a header followed by text.
  const std::vector<std::string> vocabulary = {
      "[S]",  "[s]", "[T]", " [ t ] x", "a=1", "A = 2",   "b=", "; a=3", "",
      "junk", "=x",  "[",   "k='q'",    "\t",  "k=\"7\"", "[U", "a"};
  // A fixed seed makes any failing round reproducible. The failure output prints the file before
  // and after.
  std::mt19937 random(20261215);
  TempFolder folder;
  std::string path = folder / "p.ini";
  for (int round = 0; round < 400; ++round) {
    std::string content;
    for (int i = static_cast<int>(random() % 12); i > 0; --i)
      content += vocabulary[random() % vocabulary.size()] + (random() % 5 == 0 ? "\r\n" : "\n");
    // One file in four loses its final line end, together with a CR before it, so both the
    // last-line cases are covered.
    if (random() % 4 == 0 && !content.empty()) {
      content.pop_back();  // no final line end
      if (!content.empty() && content.back() == '\r') content.pop_back();
    }
    WriteTextFile(path, content);
    // "New" and "fresh" appear nowhere in the vocabulary, so some rounds must create a section or
    // key rather than replace one.
    const char* sections[] = {"S", "t", "U", "New"};
    const char* keys[] = {"a", "B", "k", "fresh"};
    std::string section = sections[random() % 4], key = keys[random() % 4];
    std::string value = "v" + std::to_string(random() % 1000);
    TIniFile ini(path);
    ASSERT_TRUE(ini.WriteString(section, key, value)) << content;
    std::string after = ReadTextFile(path);
    EXPECT_EQ(ini.ReadString(section, key, "<absent>"), value) << content << "---\n" << after;
    std::vector<std::string> oldLines = LinesOf(content), newLines = LinesOf(after);
    // CRs are stripped from both sides, so the comparison ignores which line end a written line
    // received.
    for (std::string& line : oldLines)
      if (!line.empty() && line.back() == '\r') line.pop_back();
    for (std::string& line : newLines)
      if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_TRUE(KeepsOtherLines(oldLines, newLines)) << content << "---\n" << after;
  }
}

}  // namespace
