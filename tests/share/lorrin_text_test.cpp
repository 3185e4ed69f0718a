// The share server's text helpers: word splitting as the protocol does it, the
// base64 send file (checked against coreutils' base64), page names and numbers,
// and a scan's own folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/Exception.h"
#include "share/main.h"
#include "tests/share/lorrin_harness.h"

namespace {

using namespace lorrin_test;

// FetchToken takes one word and the single blank after it off the front of the text it is given.
// So "GO 1 " gives "GO" and then "1", after which nothing is left for a third call.
struct TokenCase {
  std::string text;
  std::vector<std::string> words;  // successive FetchToken results until empty
};

// Each row's text is split by calling FetchToken until it is empty, and the words are compared in
// order.
class FetchTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(FetchTokenTest, SplitsAtSingleBlanksKeepingEverythingElse) {
  // A copy, because FetchToken shortens the text in place and the loop stops on that text becoming
  // empty.
  std::string text = GetParam().text;
  std::vector<std::string> words;
  while (!text.empty()) words.push_back(FetchToken(text));
  EXPECT_EQ(words, GetParam().words);
}

// Line ends stay inside the last word, and a leading blank gives an empty first word. The last row
// is built with an explicit length of 5 so the zero byte stays inside "A\0B" instead of ending the
// literal.
INSTANTIATE_TEST_SUITE_P(
    Words, FetchTokenTest,
    ::testing::Values(TokenCase{"SCAN 300 adf", {"SCAN", "300", "adf"}},
                      TokenCase{"SCAN 300 adf\r\n", {"SCAN", "300", "adf\r\n"}},
                      TokenCase{"GO", {"GO"}},
                      // Two blanks make an empty word between them.
                      TokenCase{"LOCK  ON", {"LOCK", "", "ON"}}, TokenCase{"GO 1 ", {"GO", "1"}},
                      TokenCase{" x", {"", "x"}},
                      TokenCase{std::string("A\0B C", 5), {std::string("A\0B", 3), "C"}}));

// Once the last word is taken the text is empty. A further call on it gives an empty word rather
// than failing, and the text stays empty.
TEST(FetchToken, LeavesTheTextEmptyAfterTheLastWord) {
  std::string text = "LOCK";
  EXPECT_EQ(FetchToken(text), "LOCK");
  EXPECT_EQ(text, "");
  EXPECT_EQ(FetchToken(text), "");
}

struct NumberCase {
  std::string text;
  int32_t withSign;  // StrToIntDef(text, -1)
  int32_t digits;    // DigitsToIntDef(text, -1)
};

class NumberTest : public ::testing::TestWithParam<NumberCase> {};

// StrToIntDef takes an optional sign, DigitsToIntDef digits only. Both give the default -1 for any
// other text, for blanks or line ends around the number, and for values outside int32.
TEST_P(NumberTest, ParsesOnlyWholeDecimalNumbers) {
  EXPECT_EQ(StrToIntDef(GetParam().text, -1), GetParam().withSign) << GetParam().text;
  EXPECT_EQ(DigitsToIntDef(GetParam().text, -1), GetParam().digits) << GetParam().text;
}

// At the edges, 2147483647 fits both parsers and one more falls back to the default. "-2147483648"
// fits only the signed one, so it gives INT32_MIN there and -1 from the digits-only one.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberTest,
    ::testing::Values(NumberCase{"300", 300, 300}, NumberCase{"0", 0, 0}, NumberCase{"", -1, -1},
                      NumberCase{"abc", -1, -1}, NumberCase{"-5", -5, -1}, NumberCase{"+7", 7, -1},
                      NumberCase{"300\r\n", -1, -1}, NumberCase{"300\nJPG=0", -1, -1},
                      NumberCase{" 300", -1, -1}, NumberCase{"0x10", -1, -1},
                      NumberCase{"2147483647", 2147483647, 2147483647},
                      NumberCase{"2147483648", -1, -1}, NumberCase{"-2147483648", INT32_MIN, -1},
                      NumberCase{"99999999999999999999", -1, -1}, NumberCase{"-", -1, -1}));

// Plain digits from 25 to 2400 are kept as they are. Anything else falls back to 200: 24 and 2401
// just outside, zero, signs, line ends, the empty word and words too large for the range.
TEST(ResolutionFromWord, TakesOnlyWhatAScannerCanTake) {
  const std::vector<std::pair<std::string, int32_t>> cases{
      {"300", 300},   {"25", 25},       {"2400", 2400}, {"24", 200},
      {"2401", 200},  {"0", 200},       {"-300", 200},  {"", 200},
      {"65836", 200}, {"300\r\n", 200}, {"+300", 200},  {"4294967596", 200}};
  for (const auto& [word, resolution] : cases)
    EXPECT_EQ(ResolutionFromWord(word), resolution) << word;
}

// Page 1 carries no number, pages 2 to 99 are padded to two digits, and wider numbers keep all
// their digits (100 gives page_100.jpg). Zero and negative pages have no name, down to INT32_MIN.
TEST(PageFileName, IsTheNameTheToolGivesPageNOfTheBatch) {
  const std::vector<std::pair<int32_t, std::string>> cases{
      {1, "page.jpg"},
      {2, "page_02.jpg"},
      {9, "page_09.jpg"},
      {10, "page_10.jpg"},
      {99, "page_99.jpg"},
      {100, "page_100.jpg"},
      {1000, "page_1000.jpg"},
      {0, ""},
      {-5, ""},
      {std::numeric_limits<int32_t>::min(), ""}};
  for (const auto& [page, name] : cases) EXPECT_EQ(PageFileName(page), name) << page;
}

TEST(ScanFolder, IsNewAndPrivateAndGoesWithAllItHolds) {
  TempFolder parent;
  // Whatever the umask allows, the folder is its owner's alone.
  const mode_t umaskBefore = umask(0);
  TScanFolder first;
  TScanFolder second;
  // Two folders made in the same parent must get distinct paths.
  first.Make(parent.Dir());
  second.Make(parent.Dir());
  // The umask is restored before the first ASSERT, so a failure here does not leave later tests
  // running with umask 0.
  umask(umaskBefore);
  ASSERT_TRUE(first.Made());
  EXPECT_NE(first.Path(), second.Path());
  for (const TScanFolder* scan : {&first, &second}) {
    // Path and Dir both end with a separator. Taking the parent twice of the scan's path and once
    // of Dir therefore names the same folder only when the scan folder sits directly inside
    // `parent`.
    EXPECT_EQ(fs::path(scan->Path()).parent_path().parent_path(),
              fs::path(parent.Dir()).parent_path());
    // With the umask cleared, exactly owner_all (0700) shows the mode comes from Make itself and
    // not from the umask.
    EXPECT_EQ(fs::status(scan->Path()).permissions(), fs::perms::owner_all) << scan->Path();
  }
  // BatchFileName and PagePath(1) name the same file, since page 1 of the batch is the batch name.
  // PagePath(0) is "" just as PageFileName(0) is.
  EXPECT_EQ(first.BatchFileName(), first.Path() + "page.jpg");
  EXPECT_EQ(first.PagePath(1), first.Path() + "page.jpg");
  EXPECT_EQ(first.PagePath(3), first.Path() + "page_03.jpg");
  EXPECT_EQ(first.PagePath(0), "");
  EXPECT_EQ(first.CompletionFile(), first.Path() + "page.dat");
  EXPECT_EQ(first.SendImage(), first.Path() + "pagesend.jpg");
  EXPECT_EQ(first.SendText(), first.Path() + "pagesend.dat");

  // Pages, a folder, and links to things outside it: the links go, never
  // what they lead to.
  const std::string path = first.Path();
  WriteFile(path + "page.jpg", "page");
  fs::create_directory(path + "inner");
  WriteFile(path + "inner/file", "inner");
  WriteFile(parent / "outside", "outside");
  fs::create_directory(parent / "outside-folder");
  WriteFile(parent / "outside-folder/kept", "kept");
  // Remove must delete these link entries without following them, so the file and folder they lead
  // to in `parent` must survive.
  fs::create_symlink(parent / "outside", path + "link");
  fs::create_directory_symlink(parent / "outside-folder", path + "folder-link");
  first.Remove();
  EXPECT_FALSE(first.Made());
  // symlink_status is used so that a dangling link left at the path would still count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_EQ(ReadFile(parent / "outside"), "outside");
  EXPECT_EQ(ReadFile(parent / "outside-folder/kept"), "kept");
  first.Remove();  // nothing is left to remove

  // Made again, a folder replaces the one before; the object's end takes the
  // last one with it.
  std::string last;
  {
    TScanFolder scoped;
    scoped.Make(parent.Dir());
    const std::string earlier = scoped.Path();
    // A second Make on the same object removes the folder it made before.
    scoped.Make(parent.Dir());
    EXPECT_FALSE(fs::exists(earlier));
    last = scoped.Path();
    EXPECT_TRUE(fs::is_directory(last));
  }
  // The destructor removes only its own last folder; `second`, still in scope, keeps its folder.
  EXPECT_FALSE(fs::exists(last));
  EXPECT_TRUE(fs::exists(second.Path()));
}

TEST(ScanFolder, OneThatCannotBeMadeRaisesWithTheReason) {
  TempFolder parent;
  TScanFolder scan;
  try {
    // Make throws Exception with the system's reason in its message, here for a parent that does
    // not exist.
    scan.Make(parent / "missing/");
    ADD_FAILURE() << "no folder can be made in a missing folder";
  } catch (const Exception& error) {
    EXPECT_NE(error.Message.find("No such file or directory"), std::string::npos) << error.Message;
  }
  // After a failed Make the object reports no folder, and every path derived from it is "".
  EXPECT_FALSE(scan.Made());
  EXPECT_EQ(scan.PagePath(1), "");
  EXPECT_EQ(scan.CompletionFile(), "");
}

// What coreutils' base64 makes of the file, without line wrapping.
std::string CoreutilsBase64(const std::string& path) {
  // -w0 turns off line wrapping. The path is put in single quotes so that blanks in it survive the
  // shell.
  const std::string command = "base64 -w0 '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

struct Base64Case {
  size_t size;
  std::string tail;  // how the text must end
};

class EncodeFileBase64Test : public ::testing::TestWithParam<Base64Case> {};

TEST_P(EncodeFileBase64Test, WritesStandardPaddedTextWithoutLineBreaks) {
  TempFolder folder;
  std::string bytes;
  // Each byte is i * 37 + 250 kept as a char, so the values wrap past 255 (i = 1 gives 287, kept
  // as 31). The content is binary, not text.
  for (size_t i = 0; i < GetParam().size; ++i) bytes.push_back(static_cast<char>(i * 37 + 250));
  WriteFile(folder / "pagesend.jpg", bytes);
  WriteFile(folder / "pagesend.dat", std::string(100000, 'x'));  // emptied first

  EncodeFileBase64(folder / "pagesend.jpg", folder / "pagesend.dat");

  const std::string text = ReadFile(folder / "pagesend.dat");
  // Four characters are written for every started group of three bytes: 4 bytes give 8, and
  // 1000001 bytes give 1333336. A longer text would mean the old 100000 bytes were left behind.
  EXPECT_EQ(text.size(), 4 * ((GetParam().size + 2) / 3));
  EXPECT_EQ(text, CoreutilsBase64(folder / "pagesend.jpg"));
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  ASSERT_GE(text.size(), GetParam().tail.size());
  EXPECT_EQ(text.substr(text.size() - GetParam().tail.size()), GetParam().tail);
}

// The padding follows the size modulo 3: remainder 0 ends without "=", 1 ends with "==", and 2
// with "=". For example, 58 = 19 * 3 + 1 ends with "==". A size of 0 gives an empty file.
INSTANTIATE_TEST_SUITE_P(Sizes, EncodeFileBase64Test,
                         ::testing::Values(Base64Case{0, ""}, Base64Case{3, ""},
                                           Base64Case{4, "=="}, Base64Case{5, "="},
                                           Base64Case{57, ""}, Base64Case{58, "=="},
                                           Base64Case{1000001, "="}));

// Without a source file, the destination keeps its old content and is not even truncated.
TEST(EncodeFileBase64, DoesNothingWithoutTheSource) {
  TempFolder folder;
  WriteFile(folder / "pagesend.dat", "old");
  EncodeFileBase64(folder / "missing.jpg", folder / "pagesend.dat");
  EXPECT_EQ(ReadFile(folder / "pagesend.dat"), "old");
}

TEST(AppendLogLine, CreatesTheFileThenAppendsLines) {
  TempFolder folder;
  // The first call creates the file. Each call adds its text followed by a newline.
  AppendLogLine(folder / "tollup.log", "12:00:00: <<GO 1");
  AppendLogLine(folder / "tollup.log", "12:00:01: >><LOCK ON>;");
  EXPECT_EQ(ReadFile(folder / "tollup.log"), "12:00:00: <<GO 1\n12:00:01: >><LOCK ON>;\n");
}

TEST(FileOpenForWriting, TellsAPageStillBeingWrittenFromAFinishedOne) {
  TempFolder folder;
  const std::string page = folder / "page001.jpg";
  const int writer = open(page.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "\xFF\xD8", 2), 2);
  // Only a descriptor open for writing counts as "being written": once it is closed the page
  // counts as finished.
  EXPECT_TRUE(FileOpenForWriting(page));
  close(writer);
  EXPECT_FALSE(FileOpenForWriting(page));

  const int reader = open(page.c_str(), O_RDONLY);
  EXPECT_FALSE(FileOpenForWriting(page)) << "a reader does not make the page unfinished";
  close(reader);
  EXPECT_FALSE(FileOpenForWriting(folder / "missing.jpg"));
}

}  // namespace
