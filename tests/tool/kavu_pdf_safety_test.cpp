// Whole runs of kavu that must never lose a page or a document: two runs
// writing one document at once, batches that bring no page onto an existing
// document, documents reached through symbolic links or owned by someone
// else, and saves that the system refuses (a file-size limit, a full disk, a
// read-only file). Every PDF document is read back by qpdf and poppler,
// every multi-page TIFF file by libtiff's tiffinfo.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileLock.h"
#include "tests/platform/TestSupport.h"
#include "tests/tool/document_probe.h"
#include "tests/tool/kavu_sandbox.h"
#include "tests/tool/pdf_probe.h"

namespace {

namespace fs = std::filesystem;

using kavu_test::CheckedPages;
using kavu_test::InfoLine;
using kavu_test::IsPdf;
using kavu_test::KavuSandbox;
using kavu_test::MakeDocument;
using kavu_test::NamesIn;
using kavu_test::PdfInfo;
using kavu_test::Quoted;
using kavu_test::ReadWholeFile;
using kavu_test::SingleSource;
using kavu_test::ToolAccepts;
using kavu_test::ToolOutput;
using kavu_test::Within;

// What a folder holding only the document may hold after any run: the
// document and its lock file, and no temporary file.
std::set<std::string> DocumentAndLock(const std::string& name) {
  return {name, "." + name + ".lock"};
}

// True while the box's kavu has `path` open: a run that waits for a lock
// holds its lock file open while it tries again and again.
bool KavuHasOpen(const KavuSandbox& box, const std::string& path) {
  std::error_code ignored;
  const fs::path program = fs::weakly_canonical(box.Path("kavu"), ignored);
  const fs::path wanted = fs::weakly_canonical(path, ignored);
  for (const auto& process : fs::directory_iterator("/proc", ignored)) {
    std::error_code gone;
    if (fs::read_symlink(process.path() / "exe", gone) != program) continue;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", gone)) {
      if (fs::read_symlink(fd.path(), gone) == wanted) return true;
    }
  }
  return false;
}

// Two runs in two program folders adding three pages each to one document at
// once. The test holds the document's lock until both have scanned, so that
// both want to write it at the same moment.
class KavuTwoRuns : public testing::TestWithParam<std::string> {};

TEST_P(KavuTwoRuns, BothAppendTheirPagesOneAfterTheOther) {
  const std::string format = GetParam();
  KavuSandbox first;
  KavuSandbox second;
  const std::string folder = first.Root() + "/docs";
  fs::create_directories(folder);
  const std::string document = folder + (IsPdf(format) ? "/doc.pdf" : "/doc.tif");
  ASSERT_TRUE(MakeDocument(first, format, document, 2));
  for (KavuSandbox* box : {&first, &second}) box->UseDsmConfig(SingleSource("FeederPages=3\n"));

  TFileLock held;
  ASSERT_TRUE(held.Acquire(document, std::chrono::milliseconds(0)));
  const std::vector<std::string> arguments = {format, "Append", "filename", document};
  int firstStatus = -1;
  int secondStatus = -1;
  std::thread firstRun([&] { firstStatus = first.Run(arguments); });
  std::thread secondRun([&] { secondStatus = second.Run(arguments); });
  if (IsPdf(format)) {
    // The page files are written before the document is wanted.
    EXPECT_TRUE(Within(60, [&] { return fs::exists(first.Path("page003.jpg")); }));
    EXPECT_TRUE(Within(60, [&] { return fs::exists(second.Path("page003.jpg")); }));
  }
  // A multi-page file is wanted from the first page on. Both runs wait at the
  // lock before it is let go.
  const std::string lockFile = folder + "/." + fs::path(document).filename().string() + ".lock";
  for (KavuSandbox* box : {&first, &second}) {
    EXPECT_TRUE(Within(60, [&] { return KavuHasOpen(*box, lockFile); })) << "not at the lock";
  }
  held.Release();
  firstRun.join();
  secondRun.join();

  EXPECT_EQ(firstStatus, 0);
  EXPECT_EQ(secondStatus, 0);
  for (KavuSandbox* box : {&first, &second}) {
    EXPECT_EQ(box->DoneMessage(), "<none>");
    EXPECT_EQ(box->DonePages(), "3");
    EXPECT_EQ(box->CountPages("page%03d.jpg"), 0);
  }
  EXPECT_EQ(CheckedPages(format, document), 8);
  EXPECT_EQ(NamesIn(folder), DocumentAndLock(fs::path(document).filename()));
  if (IsPdf(format)) {
    // Every new page carries its image.
    const std::string list = ToolOutput("pdfimages -list " + Quoted(document));
    int images = 0;
    for (size_t at = list.find(" image "); at != std::string::npos;
         at = list.find(" image ", at + 1)) {
      ++images;
    }
    EXPECT_EQ(images, 6) << list;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, KavuTwoRuns, testing::Values("pdf", "multi_tif"));

TEST(KavuLock, ARunThatCannotGetTheLockEndsWithAnErrorAndKeepsItsPageFiles) {
  KavuSandbox box;
  const std::string document = box.Path("doc.pdf");
  ASSERT_TRUE(kavu_test::MakeGhostscriptPdf(document, 2));
  const std::string before = ReadWholeFile(document);
  TFileLock held;
  ASSERT_TRUE(held.Acquire(document, std::chrono::milliseconds(0)));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(box.Run({"pdf", "NoADF", "Append", "filename", "doc.pdf"}, 150), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_NE(box.DoneMessage().find("The PDF document could not be saved as " + document +
                                   ": another program kept it locked for 60 s"),
            std::string::npos)
      << box.DoneMessage();
  EXPECT_EQ(box.CountKeptPages("doc.pdf"), 1);
  EXPECT_TRUE(ReadWholeFile(document) == before);
}

// A batch without pages, or failing at its first page, onto an existing
// document without Append: the document stays as it was. A batch that brings
// pages replaces it whole, also when a later page fails.
struct ReplaceCase {
  std::string name;
  std::string format;
  std::string sourceKeys;
  int pagesAfter;       // 0: the old document is kept byte for byte
  std::string message;  // what the completion file's message starts with
};

void PrintTo(const ReplaceCase& row, std::ostream* os) { *os << row.name; }

class KavuReplace : public testing::TestWithParam<ReplaceCase> {};

TEST_P(KavuReplace, TheOldDocumentStaysUntilTheNewOneIsComplete) {
  const ReplaceCase& row = GetParam();
  KavuSandbox box;
  const std::string folder = box.Root() + "/docs";
  fs::create_directories(folder);
  const std::string name = IsPdf(row.format) ? "doc.pdf" : "doc.tif";
  const std::string document = folder + "/" + name;
  ASSERT_TRUE(MakeDocument(box, row.format, document, 2));
  const std::string before = ReadWholeFile(document);
  box.UseDsmConfig(SingleSource(row.sourceKeys));
  ASSERT_EQ(box.Run({row.format, "filename", document}), 0);
  EXPECT_EQ(box.DoneMessage().substr(0, row.message.size()), row.message) << box.DoneMessage();
  if (row.pagesAfter == 0) {
    EXPECT_TRUE(ReadWholeFile(document) == before);
  } else {
    EXPECT_EQ(CheckedPages(row.format, document), row.pagesAfter);
  }
  const std::set<std::string> names = NamesIn(folder);
  EXPECT_TRUE(names == DocumentAndLock(name) || names == std::set<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KavuReplace,
    testing::Values(
        ReplaceCase{"pdf_cancelled", "pdf", "CancelAtPage=1\n", 0, "<none>"},
        ReplaceCase{"pdf_failing", "pdf", "FailAtPage=1\n", 0, "Transfer of page 1 failed"},
        ReplaceCase{"pdf_replaced", "pdf", "FeederPages=3\n", 3, "<none>"},
        ReplaceCase{"tif_cancelled", "multi_tif", "CancelAtPage=1\n", 0, "<none>"},
        ReplaceCase{"tif_failing", "multi_tif", "FailAtPage=1\n", 0, "Transfer of page 1 failed"},
        ReplaceCase{"tif_replaced", "multi_tif", "FeederPages=3\n", 3, "<none>"},
        ReplaceCase{"tif_failing_later", "multi_tif", "FailAtPage=3\n", 2,
                    "Transfer of page 3 failed"}),
    CaseName<ReplaceCase>);

// A document named through a symbolic link: the link stays a link and its
// final target gets the pages.
struct LinkCase {
  std::string name;
  std::string format;
  bool append;
  int pagesBefore;  // 0: the link dangles
  int pagesAfter;
};

void PrintTo(const LinkCase& row, std::ostream* os) { *os << row.name; }

class KavuLink : public testing::TestWithParam<LinkCase> {};

TEST_P(KavuLink, TheTargetGetsThePagesAndTheLinkStays) {
  const LinkCase& row = GetParam();
  KavuSandbox box;
  const std::string extension = IsPdf(row.format) ? ".pdf" : ".tif";
  const std::string real = box.Root() + "/real";
  fs::create_directories(real);
  const std::string target = real + "/doc" + extension;
  if (row.pagesBefore > 0) {
    ASSERT_TRUE(MakeDocument(box, row.format, target, row.pagesBefore));
  }
  // Two links, the first one relative: both are followed.
  const std::string middle = box.Root() + "/middle" + extension;
  fs::create_symlink("real/doc" + extension, middle);
  const std::string link = box.Path("link" + extension);
  fs::create_symlink(middle, link);
  box.UseDsmConfig(SingleSource("FeederPages=2\n"));
  std::vector<std::string> arguments = {row.format, "filename", link};
  if (row.append) arguments.push_back("Append");
  ASSERT_EQ(box.Run(arguments), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(middle));
  EXPECT_EQ(fs::read_symlink(middle), "real/doc" + extension);
  EXPECT_EQ(CheckedPages(row.format, target), row.pagesAfter);
  EXPECT_EQ(NamesIn(real), DocumentAndLock("doc" + extension));
}

INSTANTIATE_TEST_SUITE_P(Rows, KavuLink,
                         testing::Values(LinkCase{"pdf_append", "pdf", true, 2, 4},
                                         LinkCase{"pdf_replace", "pdf", false, 2, 2},
                                         LinkCase{"pdf_dangling", "pdf", false, 0, 2},
                                         LinkCase{"pdf_dangling_append", "pdf", true, 0, 2},
                                         LinkCase{"tif_append", "multi_tif", true, 2, 4},
                                         LinkCase{"tif_dangling", "multi_tif", false, 0, 2}),
                         CaseName<LinkCase>);

// A document of another user, extended or replaced by a run as root.
class KavuOwner : public testing::TestWithParam<std::string> {};

TEST_P(KavuOwner, OwnerGroupAndModeStay) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const std::string format = GetParam();
  KavuSandbox box;
  const std::string document = box.Path(IsPdf(format) ? "doc.pdf" : "doc.tif");
  ASSERT_TRUE(MakeDocument(box, format, document, 1));
  ASSERT_EQ(chown(document.c_str(), 4242, 4343), 0);
  ASSERT_EQ(chmod(document.c_str(), 0640), 0);
  box.UseDsmConfig(SingleSource("FeederPages=2\n"));
  // The PDF document is extended, the TIFF file replaced by a new one.
  std::vector<std::string> arguments = {format, "filename", document};
  if (IsPdf(format)) arguments.push_back("Append");
  ASSERT_EQ(box.Run(arguments), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(CheckedPages(format, document), IsPdf(format) ? 3 : 2);
  struct stat info {};
  ASSERT_EQ(stat(document.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4242u);
  EXPECT_EQ(info.st_gid, 4343u);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

INSTANTIATE_TEST_SUITE_P(Formats, KavuOwner, testing::Values("pdf", "multi_tif"));

// Saves the system refuses: the run ends with the system's reason, the old
// document (when there is one) and every page file stay (kept beside kavu),
// and nothing is left beside the document but its lock file.
struct RefusedSaveCase {
  std::string name;
  // Prepares the run; returns the document's folder, "" to skip the row
  // (with the reason in `skip`).
  std::function<std::string(KavuSandbox&, std::string& skip)> setUp;
  std::string reason;
  bool oldDocument;
};

void PrintTo(const RefusedSaveCase& row, std::ostream* os) { *os << row.name; }

// A folder on a file system of 64 KiB, too small for the document.
class TTinyFileSystem {
 public:
  explicit TTinyFileSystem(std::string folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~TTinyFileSystem() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

std::unique_ptr<TTinyFileSystem> tinyFileSystem;

const RefusedSaveCase kRefusedSaves[] = {
    {"file_size_limit",
     [](KavuSandbox& box, std::string&) {
       // A limit above the old document and every page file, below the new
       // document of all of them.
       box.UseDsmConfig(SingleSource("FeederPages=1\n"));
       box.Run({"pdf", "filename", "doc.pdf"});
       const auto size = static_cast<uint64_t>(fs::file_size(box.Path("doc.pdf")));
       box.LimitFileSize(size + size / 2);
       box.UseDsmConfig(SingleSource("FeederPages=3\n"));
       return box.Dir();
     },
     "File too large", true},
    {"full_disk",
     [](KavuSandbox& box, std::string& skip) {
       tinyFileSystem = std::make_unique<TTinyFileSystem>(box.Root() + "/small");
       if (!tinyFileSystem->Mounted()) skip = "a tmpfs cannot be mounted here";
       box.UseDsmConfig(SingleSource("FeederPages=1\n"));
       return box.Root() + "/small/";
     },
     "No space left on device", false},
    {"read_only_document",
     [](KavuSandbox& box, std::string&) {
       box.UseDsmConfig(SingleSource("FeederPages=1\n"));
       box.Run({"pdf", "filename", "doc.pdf"});
       fs::permissions(box.Path("doc.pdf"), fs::perms::owner_read | fs::perms::group_read);
       return box.Dir();
     },
     "the file is read-only", true},
};

class KavuRefusedSave : public testing::TestWithParam<RefusedSaveCase> {};

TEST_P(KavuRefusedSave, SaysWhyAndKeepsTheDocumentAndThePageFiles) {
  const RefusedSaveCase& row = GetParam();
  KavuSandbox box;
  std::string skip;
  const std::string folder = row.setUp(box, skip);
  if (!skip.empty()) {
    tinyFileSystem.reset();
    GTEST_SKIP() << skip;
  }
  const std::string document = folder + "doc.pdf";
  const std::string before = row.oldDocument ? ReadWholeFile(document) : "";
  const std::set<std::string> namesBefore = NamesIn(folder);
  std::vector<std::string> arguments = {"pdf", "filename", document};
  if (row.oldDocument) arguments.push_back("Append");
  ASSERT_EQ(box.Run(arguments), 0);
  EXPECT_EQ(box.DoneMessage(), "The PDF document could not be saved as " + document + ": " +
                                   row.reason + box.KeptNote(document));
  EXPECT_GE(box.CountKeptPages(document), 1);
  EXPECT_EQ(box.CountPages("page%03d.jpg"), 0);
  if (row.oldDocument) {
    EXPECT_TRUE(ReadWholeFile(document) == before);
  } else {
    EXPECT_FALSE(fs::exists(document));
  }
  std::set<std::string> names = NamesIn(folder);
  for (const std::string& name : namesBefore) names.erase(name);
  for (const char* name : {"doc.pdf unsaved pages 1", "vx_done.dat"}) names.erase(name);
  EXPECT_TRUE(names.empty() || names == std::set<std::string>{".doc.pdf.lock"}) << *names.begin();
  tinyFileSystem.reset();
}

INSTANTIATE_TEST_SUITE_P(Rows, KavuRefusedSave, testing::ValuesIn(kRefusedSaves),
                         CaseName<RefusedSaveCase>);

}  // namespace
