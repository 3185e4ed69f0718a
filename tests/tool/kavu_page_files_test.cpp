// Whole runs of kavu and what they do to what lies where they write: names
// that something other than an old page file has (a named pipe, a device, a
// socket, a folder, a link), files the run does not write, lock files that
// are no regular file, the temporary files a killed run left beside its
// document, a crop outside the page, names without a file part, a transfer
// that brings no image, and more pages than the process has descriptors.
// What kavu wrote is read back with identify, djpeg, tiffinfo, qpdf and
// pdfimages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/TestSupport.h"
#include "tests/tool/document_probe.h"
#include "tests/tool/kavu_sandbox.h"
#include "tests/tool/pdf_probe.h"

namespace {

namespace fs = std::filesystem;

using kavu_test::CheckedPages;
using kavu_test::CheckedPdfPages;
using kavu_test::CheckedTiffPages;
using kavu_test::IsPdf;
using kavu_test::KavuSandbox;
using kavu_test::MakeDocument;
using kavu_test::NamesIn;
using kavu_test::Quoted;
using kavu_test::ReadWholeFile;
using kavu_test::SingleSource;
using kavu_test::ToolAccepts;

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// What can lie under a name.
enum class TKind { RegularFile, NamedPipe, Folder, Socket, Device, Link, DanglingLink };

const char* KindName(TKind kind) {
  switch (kind) {
    case TKind::RegularFile:
      return "regular file";
    case TKind::NamedPipe:
      return "named pipe";
    case TKind::Folder:
      return "folder";
    case TKind::Socket:
      return "socket";
    case TKind::Device:
      return "device";
    case TKind::Link:
      return "link";
    case TKind::DanglingLink:
      return "dangling link";
  }
  return "?";
}

// Makes the thing at `path`; false when this process may not (a device node
// takes root).
bool Make(TKind kind, const std::string& path) {
  switch (kind) {
    case TKind::RegularFile:
      kavu_test::WriteWholeFile(path, "someone's data\n");
      return true;
    case TKind::NamedPipe:
      return mkfifo(path.c_str(), 0644) == 0;
    case TKind::Folder:
      return mkdir(path.c_str(), 0755) == 0;
    case TKind::Socket:
      return MakeSocketFile(path);
    case TKind::Device:
      // The machine's null device, as a node of the test's own.
      return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case TKind::Link:
      kavu_test::WriteWholeFile(path + ".target", "the link's target\n");
      return symlink((fs::path(path).filename().string() + ".target").c_str(), path.c_str()) == 0;
    case TKind::DanglingLink:
      return symlink("nowhere", path.c_str()) == 0;
  }
  return false;
}

// How a name looks, to tell that nothing under it changed: kind, inode, and
// the bytes of a regular file or of a link's target.
std::string Look(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return "missing";
  std::string look = std::to_string(info.st_mode & S_IFMT) + " " + std::to_string(info.st_ino);
  if (S_ISREG(info.st_mode)) look += " " + ReadWholeFile(path);
  if (S_ISLNK(info.st_mode)) {
    look += " -> " + fs::read_symlink(path).string() + " " + ReadWholeFile(path);
  }
  return look;
}

// What lies under a name where a run without Append writes, or under the
// name it is given: it stays exactly as it was. A regular file the run does
// not write is not deleted; anything that is no regular file ends the run at
// the page whose name it has, or, as a document, at its save (a PDF run's
// temporary page file goes under the next number instead).
struct KeptRow {
  std::string name;
  std::vector<std::string> arguments;
  std::string thing;  // in the program folder
  TKind kind;
  std::string page;  // where the page is found afterwards; "" for none
  // What the completion file's message starts with, "{prog}" standing for
  // the program folder; "<none>" for no message.
  std::string message;
  int pages;  // the completion file's count
};

std::string InFolder(std::string text, const std::string& folder) {
  const std::string mark = "{prog}";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
    text.replace(at, mark.size(), folder);
  }
  return text;
}

void PrintTo(const KeptRow& row, std::ostream* os) { *os << row.name; }

class KavuKeeps : public testing::TestWithParam<KeptRow> {};

TEST_P(KavuKeeps, WhatItDoesNotWriteAndAnythingButARegularFile) {
  const KeptRow& row = GetParam();
  KavuSandbox box;
  const std::string thing = box.Path(row.thing);
  if (!Make(row.kind, thing)) GTEST_SKIP() << "cannot make a " << KindName(row.kind) << " here";
  const std::string before = Look(thing);
  std::vector<std::string> arguments = row.arguments;
  arguments.push_back("NoADF");
  ASSERT_EQ(box.Run(arguments), 0);
  EXPECT_EQ(Look(thing), before) << KindName(row.kind);
  EXPECT_EQ(box.DonePages(), std::to_string(row.pages));
  const std::string message = box.DoneMessage();
  if (row.message == "<none>") {
    EXPECT_EQ(message, "<none>");
  } else {
    EXPECT_TRUE(StartsWith(message, InFolder(row.message, box.Dir()))) << message;
  }
  if (row.page.empty()) return;
  const std::string page = box.Path(row.page);
  if (fs::path(page).extension() == ".pdf") {
    EXPECT_EQ(CheckedPdfPages(page), 1);
  } else {
    EXPECT_NE(kavu_test::IdentifySize(page), "") << row.page;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KavuKeeps,
    testing::Values(
        KeptRow{"PdfNameOfAJpegRun",
                {"jpg", "filename", "doc.pdf"},
                "doc.pdf",
                TKind::RegularFile,
                "doc.jpg",
                "<none>",
                1},
        KeptRow{"NameWithoutExtension",
                {"jpg", "filename", "out"},
                "out",
                TKind::RegularFile,
                "out.jpg",
                "<none>",
                1},
        KeptRow{"DeviceAsTheName",
                {"jpg", "filename", "null"},
                "null",
                TKind::Device,
                "null.jpg",
                "<none>",
                1},
        KeptRow{"PipeAsTheFirstPage",
                {"jpg", "filename", "scan.jpg"},
                "scan.jpg",
                TKind::NamedPipe,
                "",
                "{prog}scan.jpg cannot be replaced: it is a named pipe, not a regular file",
                0},
        KeptRow{"FolderAsTheFirstPage",
                {"bmp", "filename", "scan.bmp"},
                "scan.bmp",
                TKind::Folder,
                "",
                "{prog}scan.bmp cannot be replaced: it is a folder, not a regular file",
                0},
        KeptRow{"SocketAsTheFirstPage",
                {"tif", "filename", "scan.tif"},
                "scan.tif",
                TKind::Socket,
                "",
                "{prog}scan.tif cannot be replaced: it is a socket, not a regular file",
                0},
        KeptRow{"DeviceAsTheFirstPage",
                {"jpg"},
                "page001.jpg",
                TKind::Device,
                "",
                "{prog}page001.jpg cannot be replaced: it is a device, not a regular file",
                0},
        KeptRow{"LinkAsTheFirstPage",
                {"jpg"},
                "page001.jpg",
                TKind::Link,
                "",
                "{prog}page001.jpg cannot be replaced: it is a symbolic link, not a regular file",
                0},
        KeptRow{"DanglingLinkAsAPdfPage",
                {"pdf"},
                "page001.jpg",
                TKind::DanglingLink,
                "pages.pdf",
                "<none>",
                1},
        KeptRow{"PipeAsTheMultiPageFile",
                {"multi_tif", "filename", "all.tif"},
                "all.tif",
                TKind::NamedPipe,
                "",
                "The multi-page TIFF file could not be written as {prog}all.tif: ",
                0},
        KeptRow{"PipeAsTheDocument",
                {"pdf", "filename", "doc.pdf"},
                "doc.pdf",
                TKind::NamedPipe,
                "doc.pdf unsaved pages 1/page001.jpg",
                "The PDF document could not be saved as {prog}doc.pdf: ",
                1},
        KeptRow{"FolderAsTheDocument",
                {"pdf", "filename", "doc.pdf"},
                "doc.pdf",
                TKind::Folder,
                "doc.pdf unsaved pages 1/page001.jpg",
                "The PDF document could not be saved as {prog}doc.pdf: ",
                1}),
    [](const testing::TestParamInfo<KeptRow>& row) { return row.param.name; });

// Only a regular file serves as a document's lock file: anything else in its
// place ends the run at once with an error (no waiting for a writer of a
// named pipe), the document and the PDF run's page file kept. A multi-page
// run takes the lock for its first page, which is then not written.
struct LockRow {
  std::string name;
  std::string format;
  TKind kind;
};

void PrintTo(const LockRow& row, std::ostream* os) { *os << row.name; }

class KavuLockFile : public testing::TestWithParam<LockRow> {};

TEST_P(KavuLockFile, ThatIsNoRegularFileEndsTheRunAtOnce) {
  const LockRow& row = GetParam();
  KavuSandbox box;
  const std::string folder = box.Root() + "/docs/";
  fs::create_directories(folder);
  const std::string name = IsPdf(row.format) ? "doc.pdf" : "doc.tif";
  const std::string document = folder + name;
  ASSERT_TRUE(MakeDocument(box, row.format, document, 2));
  const std::string lockFile = folder + "." + name + ".lock";
  fs::remove(lockFile);
  if (!Make(row.kind, lockFile)) GTEST_SKIP() << "cannot make a " << KindName(row.kind) << " here";
  const std::string lockBefore = Look(lockFile);
  const std::string documentBefore = ReadWholeFile(document);
  box.UseDsmConfig(SingleSource(""));
  ASSERT_EQ(box.Run({row.format, "Append", "NoADF", "filename", document}), 0);
  const std::string message = box.DoneMessage();
  EXPECT_NE(message.find("its lock file " + lockFile + " is not a regular file"), std::string::npos)
      << message;
  EXPECT_EQ(box.DonePages(), IsPdf(row.format) ? "1" : "0");
  EXPECT_TRUE(ReadWholeFile(document) == documentBefore);
  EXPECT_EQ(Look(lockFile), lockBefore);
  if (IsPdf(row.format)) {
    EXPECT_TRUE(ToolAccepts("djpeg -outfile /dev/null " +
                            Quoted(box.Path("doc.pdf unsaved pages 1/page001.jpg"))));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, KavuLockFile,
                         testing::Values(LockRow{"PdfPipe", "pdf", TKind::NamedPipe},
                                         LockRow{"PdfFolder", "pdf", TKind::Folder},
                                         LockRow{"PdfSocket", "pdf", TKind::Socket},
                                         LockRow{"PdfDevice", "pdf", TKind::Device},
                                         LockRow{"PdfLink", "pdf", TKind::Link},
                                         LockRow{"PdfDanglingLink", "pdf", TKind::DanglingLink},
                                         LockRow{"TiffPipe", "multi_tif", TKind::NamedPipe},
                                         LockRow{"TiffFolder", "multi_tif", TKind::Folder},
                                         LockRow{"TiffDevice", "multi_tif", TKind::Device},
                                         LockRow{"TiffLink", "multi_tif", TKind::Link}),
                         [](const testing::TestParamInfo<LockRow>& row) { return row.param.name; });

// The temporary file of a save that never finished (the process killed)
// goes with the next run on the document, which holds its lock. Only that:
// other names, and a folder or a pipe under its own pattern, stay.
struct LeftoverRow {
  std::string name;
  std::string format;
  bool append;
  int pagesAfter;
};

void PrintTo(const LeftoverRow& row, std::ostream* os) { *os << row.name; }

class KavuLeftovers : public testing::TestWithParam<LeftoverRow> {};

TEST_P(KavuLeftovers, OfAnEarlierSaveGoWithTheNextRunOnTheDocument) {
  const LeftoverRow& row = GetParam();
  KavuSandbox box;
  const std::string folder = box.Root() + "/docs/";
  fs::create_directories(folder);
  const std::string name = IsPdf(row.format) ? "doc.pdf" : "doc.tif";
  ASSERT_TRUE(MakeDocument(box, row.format, folder + name, 2));
  const std::string leftover = "." + name + ".0123abcd.tmp";
  kavu_test::WriteWholeFile(folder + leftover, std::string(65536, 'x'));
  const std::vector<std::string> regularDecoys = {
      "." + name + ".0123ABCD.tmp", "." + name + ".0123abc.tmp", "." + name + ".0123abcd.tmp.x",
      ".other.pdf.0123abcd.tmp", name + ".0123abcd.tmp"};
  for (const std::string& decoy : regularDecoys) kavu_test::WriteWholeFile(folder + decoy, "mine");
  ASSERT_TRUE(Make(TKind::Folder, folder + "." + name + ".89abcdef.tmp"));
  ASSERT_TRUE(Make(TKind::NamedPipe, folder + "." + name + ".fedcba98.tmp"));
  std::set<std::string> expected = NamesIn(folder);
  expected.erase(leftover);
  expected.insert("." + name + ".lock");

  box.UseDsmConfig(SingleSource(""));
  std::vector<std::string> arguments = {row.format, "NoADF", "filename", folder + name};
  if (row.append) arguments.push_back("Append");
  ASSERT_EQ(box.Run(arguments), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(NamesIn(folder), expected);
  for (const std::string& decoy : regularDecoys) EXPECT_EQ(ReadWholeFile(folder + decoy), "mine");
  EXPECT_EQ(CheckedPages(row.format, folder + name), row.pagesAfter);
}

INSTANTIATE_TEST_SUITE_P(Rows, KavuLeftovers,
                         testing::Values(LeftoverRow{"PdfAppend", "pdf", true, 3},
                                         LeftoverRow{"PdfNew", "pdf", false, 1},
                                         LeftoverRow{"TiffAppend", "multi_tif", true, 3},
                                         LeftoverRow{"TiffNew", "multi_tif", false, 1}),
                         [](const testing::TestParamInfo<LeftoverRow>& row) {
                           return row.param.name;
                         });

// The same with a real kill: a multi-page run without Append writes its new
// file beside the old one from its first page on, and is killed meanwhile.
TEST(KavuLeftovers, AKilledRunsNewFileGoesWithTheNextRun) {
  KavuSandbox box;
  const std::string folder = box.Root() + "/docs/";
  fs::create_directories(folder);
  box.UseDsmConfig(SingleSource("FeederPages=2000\n"));
  const pid_t pid = box.Start({"multi_tif", "Resolution", "50", "filename", folder + "all.tif"});
  ASSERT_GT(pid, 0);
  const auto isTemporary = [](const std::string& entry) {
    return StartsWith(entry, ".all.tif.") && entry.size() > 4 &&
           entry.compare(entry.size() - 4, 4, ".tmp") == 0;
  };
  std::string temporary;
  // A bound against a hang only: the file comes with the run's first page.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (temporary.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& entry : NamesIn(folder)) {
      if (isTemporary(entry)) temporary = entry;
    }
    if (temporary.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_NE(temporary, "") << "the run wrote no new file beside all.tif";
  ASSERT_TRUE(fs::exists(folder + temporary));
  ASSERT_FALSE(fs::exists(folder + "all.tif"));

  box.UseDsmConfig(SingleSource(""));
  ASSERT_EQ(box.Run({"multi_tif", "NoADF", "filename", folder + "all.tif"}), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"all.tif", ".all.tif.lock"}));
  EXPECT_EQ(CheckedTiffPages(folder + "all.tif"), 1);
}

// A crop area that keeps nothing of the page (wholly outside it, or
// negative) fails with the crop's own error; one reaching beyond the page is
// clipped to it. A4 at 200 dpi on a page of 216 x 297 mm (1701 x 2339).
struct AreaRow {
  std::string name;
  std::string area;
  std::string size;  // of the page written; "" when the crop fails
};

void PrintTo(const AreaRow& row, std::ostream* os) { *os << row.name; }

class KavuScanArea : public testing::TestWithParam<AreaRow> {};

TEST_P(KavuScanArea, ThatKeepsNothingIsAnInvalidCrop) {
  const AreaRow& row = GetParam();
  KavuSandbox box;
  ASSERT_EQ(box.Run({"A4", "NoADF", "ScanArea", row.area}), 0);
  // A page that failed is in no file and not counted.
  EXPECT_EQ(box.DonePages(), row.size.empty() ? "0" : "1");
  if (row.size.empty()) {
    EXPECT_EQ(box.DoneMessage(), "Invalid crop parameters");
    EXPECT_FALSE(box.Exists("page001.jpg"));
  } else {
    EXPECT_EQ(box.DoneMessage(), "<none>");
    EXPECT_EQ(kavu_test::IdentifySize(box.Path("page001.jpg")), row.size);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, KavuScanArea,
                         testing::Values(AreaRow{"RightOfThePage", "250,0,260,10", ""},
                                         AreaRow{"BelowThePage", "0,400,100,500", ""},
                                         AreaRow{"BeyondBothEdges", "300,300,400,400", ""},
                                         AreaRow{"Negative", "-50,-50,-10,-10", ""},
                                         AreaRow{"ClippedAtTheCorner", "200,280,300,400",
                                                 "126 134"}),
                         [](const testing::TestParamInfo<AreaRow>& row) { return row.param.name; });

// A file name that names no file ends the run before anything is scanned or
// deleted: the old page files stay, and nothing new appears.
struct NoFilePartRow {
  std::string name;
  std::vector<std::string> arguments;
};

void PrintTo(const NoFilePartRow& row, std::ostream* os) { *os << row.name; }

class KavuNoFilePart : public testing::TestWithParam<NoFilePartRow> {};

TEST_P(KavuNoFilePart, EndsTheRunBeforeScanning) {
  KavuSandbox box;
  box.Write("page001.jpg", "old");
  box.Write("page001.tif", "old");
  const std::set<std::string> before = NamesIn(box.Dir());
  ASSERT_EQ(box.Run(GetParam().arguments), 0);
  EXPECT_NE(box.DoneMessage().find("has no file part"), std::string::npos) << box.DoneMessage();
  EXPECT_EQ(box.DonePages(), "0");
  std::set<std::string> after = NamesIn(box.Dir());
  after.erase("vx_done.dat");
  EXPECT_EQ(after, before);
  EXPECT_EQ(ReadWholeFile(box.Path("page001.jpg")), "old");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KavuNoFilePart,
    testing::Values(NoFilePartRow{"Dot", {"filename", "."}},
                    NoFilePartRow{"DotDot", {"filename", ".."}},
                    NoFilePartRow{"Folder", {"filename", "sub/"}},
                    NoFilePartRow{"FolderDot", {"filename", "sub/."}},
                    NoFilePartRow{"OnlyAnExtension", {"filename", ".jpg"}},
                    NoFilePartRow{"MultiPageOnlyAnExtension", {"multi_tif", "filename", ".tif"}},
                    NoFilePartRow{"PdfDot", {"pdf", "filename", "."}},
                    NoFilePartRow{"PdfFolder", {"pdf", "Append", "filename", "sub/"}}),
    [](const testing::TestParamInfo<NoFilePartRow>& row) { return row.param.name; });

// A transfer that the source calls done but that brings no image ends the
// batch with an error naming the page, numbered after the pages kept.
struct NoImageRow {
  std::string name;
  std::string format;
  int existingPages;  // page files there before, with Append
  int faultAt;        // of the batch's transfers
  int pages;          // the completion file's count
  std::string message;
};

void PrintTo(const NoImageRow& row, std::ostream* os) { *os << row.name; }

class KavuNoImage : public testing::TestWithParam<NoImageRow> {};

TEST_P(KavuNoImage, EndsTheBatchNamingThePage) {
  const NoImageRow& row = GetParam();
  KavuSandbox box;
  box.UseDsmConfig(
      SingleSource("FeederPages=5\nXferDoneNoHandleAtPage=" + std::to_string(row.faultAt) + "\n"));
  for (int page = 1; page <= row.existingPages; ++page) {
    char name[32];
    std::snprintf(name, sizeof name, "page%03d.jpg", page);
    box.Write(name, "old");
  }
  std::vector<std::string> arguments = {row.format};
  if (row.existingPages > 0) arguments.push_back("Append");
  ASSERT_EQ(box.Run(arguments), 0);
  EXPECT_EQ(box.DoneMessage(), row.message);
  EXPECT_EQ(box.DonePages(), std::to_string(row.pages));
  const int kept = row.faultAt - 1;
  if (row.format == "jpg") {
    EXPECT_EQ(box.CountPages("page%03d.jpg"), row.pages);
    char last[32];
    std::snprintf(last, sizeof last, "page%03d.jpg", row.pages);
    EXPECT_TRUE(ToolAccepts("djpeg -outfile /dev/null " + Quoted(box.Path(last))));
  } else if (IsPdf(row.format)) {
    EXPECT_EQ(CheckedPdfPages(box.Path("pages.pdf")), kept);
    EXPECT_EQ(kavu_test::PdfImageWidths(box.Path("pages.pdf")).size(), static_cast<size_t>(kept));
    EXPECT_EQ(box.CountPages("page%03d.jpg"), 0);
  } else {
    EXPECT_EQ(CheckedTiffPages(box.Path("pages.tif")), kept);
  }
}

const char kNoImage[] = " failed: the scanner sent no image";

INSTANTIATE_TEST_SUITE_P(
    Rows, KavuNoImage,
    testing::Values(NoImageRow{"JpegAppend", "jpg", 2, 3, 4,
                               std::string("Transfer of page 5") + kNoImage},
                    NoImageRow{"Pdf", "pdf", 0, 2, 1, std::string("Transfer of page 2") + kNoImage},
                    NoImageRow{"MultiPageTiff", "multi_tif", 0, 3, 2,
                               std::string("Transfer of page 3") + kNoImage}),
    [](const testing::TestParamInfo<NoImageRow>& row) { return row.param.name; });

// Each page file is held to the end of the run, one descriptor each. kavu
// raises its soft limit for them; where the hard limit is too low, the page
// whose file cannot be made ends the run, not counted, the pages before it
// kept and the page's own file not left behind.
struct OpenFilesRow {
  std::string name;
  uint64_t soft;
  uint64_t hard;  // 0: as the test has it
  int pages;
  bool allWritten;
};

void PrintTo(const OpenFilesRow& row, std::ostream* os) { *os << row.name; }

class KavuOpenFiles : public testing::TestWithParam<OpenFilesRow> {};

TEST_P(KavuOpenFiles, BoundTheRunsPagesOnlyThroughTheHardLimit) {
  const OpenFilesRow& row = GetParam();
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (row.hard == 0 && own.rlim_max != RLIM_INFINITY && own.rlim_max < 1256) {
    GTEST_SKIP() << "the hard limit here is " << own.rlim_max;
  }
  KavuSandbox box;
  box.UseDsmConfig(SingleSource("FeederPages=" + std::to_string(row.pages) + "\n"));
  box.LimitOpenFiles(row.soft, row.hard);
  ASSERT_EQ(box.Run({"Resolution", "25"}), 0);
  const int written = box.CountPages("page%03d.jpg");
  char last[32];
  std::snprintf(last, sizeof last, "page%03d.jpg", written);
  EXPECT_TRUE(ToolAccepts("djpeg -outfile /dev/null " + Quoted(box.Path(last)))) << last;
  if (row.allWritten) {
    EXPECT_EQ(box.DoneMessage(), "<none>");
    EXPECT_EQ(box.DonePages(), std::to_string(row.pages));
    EXPECT_EQ(written, row.pages);
    return;
  }
  char failing[32];
  std::snprintf(failing, sizeof failing, "page%03d.jpg", written + 1);
  EXPECT_EQ(box.DoneMessage(),
            "Cannot create file \"" + box.Path(failing) + "\". Too many open files");
  EXPECT_EQ(box.DonePages(), std::to_string(written));
  EXPECT_GT(written, 0);
  EXPECT_LT(written, row.pages);
  EXPECT_FALSE(box.Exists(failing));
}

INSTANTIATE_TEST_SUITE_P(Rows, KavuOpenFiles,
                         testing::Values(OpenFilesRow{"HardLimitTooLow", 32, 32, 60, false},
                                         OpenFilesRow{"SoftLimitRaised", 32, 0, 60, true},
                                         OpenFilesRow{"AThousandPages", 1024, 0, 1000, true}),
                         [](const testing::TestParamInfo<OpenFilesRow>& row) {
                           return row.param.name;
                         });

}  // namespace
