// Another program saves the document while kavu appends to it: a new file
// renamed over it, its bytes rewritten in place with the times set back, the
// name deleted or renamed away. kavu is stopped (SIGSTOP) the moment its new
// file appears beside the document, the other program runs as a process of
// its own, and kavu goes on: its append must then be refused with the page
// files kept, and what the other program left must stay as it left it, so
// that no edit is lost. Documents are read back by qpdf and poppler.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "platform/Files.h"
#include "tests/pdf/sparse_pdf.h"
#include "tests/platform/TestSupport.h"
#include "tests/tool/document_probe.h"
#include "tests/tool/kavu_sandbox.h"
#include "tests/tool/pdf_probe.h"

namespace {

namespace fs = std::filesystem;

using kavu_test::CheckedPdfPages;
using kavu_test::KavuSandbox;
using kavu_test::NamesIn;
using kavu_test::Quoted;
using kavu_test::ReadWholeFile;
using kavu_test::ToolOutput;

// The other program, run by the shell with DOC set to the document's path and
// OTHER to a document of another program's (3 pages); what qpdf and poppler
// then read in the document and in DOC.moved (-1: no such file), and a text
// the document's first page shows.
struct OtherSaveCase {
  std::string name;
  std::string command;
  int documentPages;
  int movedPages;
  std::string firstPageText;
};

void PrintTo(const OtherSaveCase& row, std::ostream* os) { *os << row.name; }

const OtherSaveCase kOtherSaves[] = {
    {"saved_by_rename",
     "/usr/bin/python3 -c 'import os, sys; new = sys.argv[1] + \".new\"; "
     "open(new, \"wb\").write(open(sys.argv[2], \"rb\").read()); os.replace(new, sys.argv[1])' "
     "\"$DOC\" \"$OTHER\"",
     3, -1, "Page 1"},
    // As many bytes as were there, and the old times: only the change time
    // tells.
    {"rewritten_in_place_with_its_times_set_back",
     "/usr/bin/python3 -c 'import os, sys; path = sys.argv[1]; before = os.stat(path); "
     "at = open(path, \"rb\").read().index(b\"gigabytes\"); f = open(path, \"r+b\"); f.seek(at); "
     "f.write(b\"terabytes\"); f.close(); "
     "os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))' \"$DOC\"",
     1, -1, "Past the terabytes"},
    {"deleted", "rm -- \"$DOC\"", -1, -1, ""},
    {"renamed_away", "mv -- \"$DOC\" \"$DOC.moved\"", -1, 1, ""},
};

// The files the other program's act concerns, with their bytes.
std::map<std::string, std::string> DocumentFiles(const std::string& document) {
  std::map<std::string, std::string> files;
  for (const std::string& path : {document, document + ".moved"}) {
    if (fs::exists(path)) files[path] = ReadWholeFile(path);
  }
  return files;
}

// Whether the process has ended (it is left to be reaped).
bool Ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Stops kavu as soon as a new file of its own appears beside `document`;
// false when kavu ended first. The bound guards against a hang.
bool StopWhenItsNewFileAppears(pid_t pid, int watch, const std::string& document) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  alignas(inotify_event) char events[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{watch, POLLIN, 0};
    if (poll(&ready, 1, 20) > 0) {
      const ssize_t got = read(watch, events, sizeof events);
      for (ssize_t at = 0; got > 0 && at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && IsTempNameBeside(document, event->name)) {
          kill(pid, SIGSTOP);
          siginfo_t info{};
          // Either stopped now, or it ended before the signal came.
          waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT);
          return info.si_code == CLD_STOPPED;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (Ended(pid)) return false;
  }
  return false;
}

class KavuOtherSave : public testing::TestWithParam<OtherSaveCase> {};

TEST_P(KavuOtherSave, NeverUndoesTheOtherProgramsSave) {
  const OtherSaveCase& row = GetParam();
  KavuSandbox box;
  const std::string folder = box.Root() + "/docs/";
  fs::create_directories(folder);
  const std::string document = folder + "doc.pdf";
  const std::string other = box.Root() + "/other.pdf";
  ASSERT_TRUE(kavu_test::MakeGhostscriptPdf(other, 3));
  // Large enough that writing its copy keeps kavu's new file there for a
  // while (a hole on the disk: it costs nothing to make).
  TSparsePdf large;
  SparseOnePageDocument(large, 512);
  large.Table(0, {0, 1, 2, 3, 4, 5, 6}, "/Size 7 /Root 1 0 R").StartXRef("xref");
  ASSERT_TRUE(large.Write(document));
  ASSERT_EQ(CheckedPdfPages(document), 1);
  struct stat original {};
  ASSERT_EQ(stat(document.c_str(), &original), 0);
  ASSERT_TRUE(FileClockPassed(document));
  setenv("DOC", document.c_str(), 1);
  setenv("OTHER", other.c_str(), 1);

  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  const pid_t pid = box.Start({"pdf", "NoADF", "Append", "filename", document});
  const bool stopped = StopWhenItsNewFileAppears(pid, watch, document);
  close(watch);
  struct stat now {};
  // Stopped while the name still leads to the document it read: its new
  // file has not taken the document's place.
  const bool withinTheAppend =
      stopped && stat(document.c_str(), &now) == 0 && now.st_ino == original.st_ino;
  int otherStatus = 0;
  std::map<std::string, std::string> left;
  if (withinTheAppend) {
    otherStatus = std::system(row.command.c_str());
    left = DocumentFiles(document);
  }
  if (stopped) kill(pid, SIGCONT);
  ASSERT_EQ(KavuSandbox::Finish(pid), 0);
  ASSERT_EQ(otherStatus, 0);
  if (!withinTheAppend) {
    // The append came first, and succeeded; the other program's act would
    // come after it, into a case that tells nothing.
    EXPECT_EQ(box.DoneMessage(), "<none>");
    EXPECT_EQ(CheckedPdfPages(document), 2);
    GTEST_SKIP() << "kavu's append ended before it could be stopped";
  }
  EXPECT_EQ(box.DoneMessage(),
            "The PDF document could not be saved as " + document +
                ": the document was changed by another program while it was read" +
                box.KeptNote(document));
  EXPECT_EQ(box.CountKeptPages(document), 1);
  EXPECT_EQ(box.CountPages("page%03d.jpg"), 0);

  // What the other program left is there byte for byte, and nothing of
  // kavu's but its lock file.
  const std::map<std::string, std::string> found = DocumentFiles(document);
  EXPECT_EQ(found.size(), left.size());
  for (const auto& [path, bytes] : left) {
    EXPECT_TRUE(found.count(path) == 1 && found.at(path) == bytes) << path;
  }
  std::set<std::string> names;
  for (const auto& [path, bytes] : left) names.insert(fs::path(path).filename().string());
  names.insert(".doc.pdf.lock");
  EXPECT_EQ(NamesIn(folder), names);
  const auto pagesOf = [](const std::string& path) {
    return fs::exists(path) ? CheckedPdfPages(path) : -1;
  };
  EXPECT_EQ(pagesOf(document), row.documentPages);
  EXPECT_EQ(pagesOf(document + ".moved"), row.movedPages);
  if (!row.firstPageText.empty()) {
    EXPECT_NE(ToolOutput("pdftotext -f 1 -l 1 " + Quoted(document) + " -").find(row.firstPageText),
              std::string::npos);
  }
  unsetenv("DOC");
  unsetenv("OTHER");
}

INSTANTIATE_TEST_SUITE_P(Rows, KavuOtherSave, testing::ValuesIn(kOtherSaves),
                         CaseName<OtherSaveCase>);

}  // namespace
