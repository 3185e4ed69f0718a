// Two real kavu processes at once, in several rounds, started together or
// made to overlap (a race shows only when they do): two installations writing pages
// under one file name, and two runs of one installation writing two PDF
// documents from page files beside kavu. No run writes over, removes or
// takes into its document a page file of the other: with Append each takes
// the next free names, without it the run that comes to a name the other
// holds ends there. The runs scan at two resolutions, so that every page
// file, and every image of a document, says by its width (as identify and
// pdfimages read it) which run made it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/tool/document_probe.h"
#include "tests/tool/kavu_sandbox.h"
#include "tests/tool/pdf_probe.h"

namespace {

namespace fs = std::filesystem;

using kavu_test::KavuSandbox;
using kavu_test::Quoted;
using kavu_test::SingleSource;
using kavu_test::ToolAccepts;
using kavu_test::ToolOutput;

constexpr int kRounds = 5;

// One of the two runs of a round.
struct TRunPlan {
  int resolution;
  int pages;
};

// The page files of a named batch in a folder, from the first on, up to the
// first name missing.
std::vector<std::string> NamedPages(const std::string& folder, const std::string& stem,
                                    const std::string& extension) {
  std::vector<std::string> pages;
  for (int page = 1;; ++page) {
    char suffix[16] = "";
    if (page >= 2) std::snprintf(suffix, sizeof suffix, "_%02d", page);
    const std::string path = folder + stem + suffix + extension;
    if (!fs::exists(path)) return pages;
    pages.push_back(path);
  }
}

// How many of the widths each run's pages have: the lower resolution gives
// the narrower page.
std::map<int, int> CountByWidth(const std::vector<int>& widths) {
  std::map<int, int> counts;
  for (const int width : widths) ++counts[width];
  return counts;
}

std::vector<int> SortedCounts(const std::map<int, int>& byWidth) {
  std::vector<int> counts;
  for (const auto& [width, count] : byWidth) counts.push_back(count);
  return counts;
}

// Whether the two runs' pages lie interleaved in the numbering: the runs
// overlapped and had to pass over each other's numbers.
bool Interleaved(const std::vector<int>& widths) {
  int changes = 0;
  for (size_t i = 1; i < widths.size(); ++i) changes += widths[i] != widths[i - 1];
  return changes > 1;
}

// Waits until the condition holds; the time is a bound against a hang only.
void WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!condition() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// How the two runs of a round are started.
enum class TStart {
  // Both at once: which one prepares its batch first is the machine's
  // choice, and on a busy machine one may be over before the other starts.
  Together,
  // The second while the first is stopped after its first page file, the
  // first going on once the second has made one too: the second prepares its
  // batch while the first is going on, and the two then run at once, however
  // busy the machine. (Without Append a run that was over before the other
  // prepared its batch would have left an ended run's pages, which the other
  // deletes first, as it should.)
  Overlapping,
};

// Starts the two runs; `pageFiles` counts the page files the runs made.
std::pair<pid_t, pid_t> StartRuns(TStart how, const std::function<pid_t()>& startFirst,
                                  const std::function<pid_t()>& startSecond,
                                  const std::function<int()>& pageFiles) {
  const pid_t first = startFirst();
  if (how == TStart::Together) return {first, startSecond()};
  WaitFor([&] { return pageFiles() >= 1; });
  kill(first, SIGSTOP);
  const int made = pageFiles();
  const pid_t second = startSecond();
  WaitFor([&] {
    siginfo_t ended{};
    // The second may also end first (without making a page).
    return pageFiles() > made ||
           (waitid(P_PID, second, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid != 0);
  });
  kill(first, SIGCONT);
  return {first, second};
}

int PageFilesIn(const std::string& folder, const std::string& extension) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    count += entry.path().extension() == extension;
  }
  return count;
}

struct SharedNameRow {
  std::string name;
  std::string format;
  std::string extension;
  bool append;
  TRunPlan first;
  TRunPlan second;
  bool mayStartTogether;  // odd rounds; the others always overlap
};

void PrintTo(const SharedNameRow& row, std::ostream* os) { *os << row.name; }

class KavuRunsAtOnce : public testing::TestWithParam<SharedNameRow> {};

// Two installations, one file name in a folder they share, with Append.
// Every page of both runs is there, each under a name of its own, and each
// completion file counts its own run's pages. An earlier run's page in the
// numbering is replaced by one of the two.
TEST_P(KavuRunsAtOnce, KeepEveryPageOfBothRuns) {
  const SharedNameRow& row = GetParam();
  KavuSandbox first;
  KavuSandbox second;
  const std::string shared = first.Root() + "/shared/";
  first.UseDsmConfig(SingleSource("FeederPages=" + std::to_string(row.first.pages) + "\n"));
  second.UseDsmConfig(SingleSource("FeederPages=" + std::to_string(row.second.pages) + "\n"));
  const auto arguments = [&](const TRunPlan& plan) {
    std::vector<std::string> list = {row.format, "Resolution", std::to_string(plan.resolution),
                                     "filename", shared + "scan" + row.extension};
    if (row.append) list.push_back("Append");
    return list;
  };
  int overlapped = 0;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(shared);
    fs::create_directories(shared);
    // What an earlier, ended run left in the numbering.
    kavu_test::WriteWholeFile(shared + "scan_03" + row.extension, "an earlier run's page");
    const TStart how =
        row.mayStartTogether && round % 2 == 1 ? TStart::Together : TStart::Overlapping;
    const auto [a, b] = StartRuns(
        how, [&] { return first.Start(arguments(row.first)); },
        [&] { return second.Start(arguments(row.second)); },
        // Less the earlier run's page.
        [&] { return PageFilesIn(shared, row.extension) - 1; });
    ASSERT_EQ(KavuSandbox::Finish(a), 0);
    ASSERT_EQ(KavuSandbox::Finish(b), 0);

    EXPECT_EQ(first.DoneMessage(), "<none>");
    EXPECT_EQ(second.DoneMessage(), "<none>");
    const int total = row.first.pages + row.second.pages;
    // Its own pages, and with Append the pages its numbering continued
    // after: those that lay there from the first on when it started (the
    // other run's, and the earlier run's page once they reached it).
    for (const auto& [box, own] :
         {std::pair{&first, row.first.pages}, {&second, row.second.pages}}) {
      const int counted = std::stoi(box->DonePages());
      EXPECT_GE(counted, own);
      EXPECT_LE(counted, row.append ? total + 1 : own);
    }
    const std::vector<std::string> pages = NamedPages(shared, "scan", row.extension);
    EXPECT_EQ(static_cast<int>(pages.size()), total);
    const std::vector<int> widths = kavu_test::IdentifyWidths(pages);
    const std::map<int, int> byWidth = CountByWidth(widths);
    // The lower resolution first; no file unreadable (-1), none left over.
    const std::vector<int> expected = row.first.resolution < row.second.resolution
                                          ? std::vector<int>{row.first.pages, row.second.pages}
                                          : std::vector<int>{row.second.pages, row.first.pages};
    EXPECT_EQ(SortedCounts(byWidth), expected) << testing::PrintToString(widths);
    EXPECT_EQ(byWidth.count(-1), 0u);
    EXPECT_EQ(
        static_cast<int>(std::distance(fs::directory_iterator(shared), fs::directory_iterator{})),
        total);
    overlapped += Interleaved(widths);
  }
  // Said, not required: the pages of runs started together need not mix.
  std::printf("%d of %d rounds mixed the two runs' pages\n", overlapped, kRounds);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KavuRunsAtOnce,
    testing::Values(SharedNameRow{"JpegAppend", "jpg", ".jpg", true, {50, 30}, {75, 30}, true},
                    SharedNameRow{"BmpAppend", "bmp", ".bmp", true, {25, 30}, {50, 30}, true},
                    SharedNameRow{"TiffAppend", "tif", ".tif", true, {25, 30}, {50, 30}, true},
                    // The fast run is over long before the slow one has made
                    // its next page: the numbers it took are still not free.
                    SharedNameRow{
                        "JpegFastAndSlow", "jpg", ".jpg", true, {300, 4}, {25, 40}, true}),
    [](const testing::TestParamInfo<SharedNameRow>& row) { return row.param.name; });

// The same without Append: each page goes under its own name or nowhere. The
// second run, started while the first is going on, finds its first page's
// name held by the first and ends there with no page; the first writes every
// page, in the place of an earlier run's page in the numbering, and its
// clean-up and pages leave nothing of the second.
TEST(KavuRunsAtOnce, WithoutAppendTheRunThatComesToANameTheOtherHoldsEndsThere) {
  constexpr int kPages = 30;
  KavuSandbox first;
  KavuSandbox second;
  const std::string shared = first.Root() + "/shared/";
  first.UseDsmConfig(SingleSource("FeederPages=" + std::to_string(kPages) + "\n"));
  second.UseDsmConfig(SingleSource("FeederPages=" + std::to_string(kPages) + "\n"));
  const auto arguments = [&](int resolution) {
    return std::vector<std::string>{"jpg", "Resolution", std::to_string(resolution), "filename",
                                    shared + "scan.jpg"};
  };
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(shared);
    fs::create_directories(shared);
    kavu_test::WriteWholeFile(shared + "scan_03.jpg", "an earlier run's page");
    const auto [a, b] = StartRuns(
        TStart::Overlapping, [&] { return first.Start(arguments(75)); },
        [&] { return second.Start(arguments(50)); },
        [&] { return PageFilesIn(shared, ".jpg") - 1; });
    ASSERT_EQ(KavuSandbox::Finish(a), 0);
    ASSERT_EQ(KavuSandbox::Finish(b), 0);
    EXPECT_EQ(first.DoneMessage(), "<none>");
    EXPECT_EQ(first.DonePages(), std::to_string(kPages));
    EXPECT_EQ(second.DoneMessage(), shared + "scan.jpg is held by another running kavu");
    EXPECT_EQ(second.DonePages(), "0");
    const std::vector<std::string> pages = NamedPages(shared, "scan", ".jpg");
    ASSERT_EQ(static_cast<int>(pages.size()), kPages);
    const std::vector<int> widths = kavu_test::IdentifyWidths(pages);
    EXPECT_EQ(CountByWidth(widths).size(), 1u) << testing::PrintToString(widths);
    EXPECT_GT(widths.front(), 0);
    EXPECT_EQ(
        static_cast<int>(std::distance(fs::directory_iterator(shared), fs::directory_iterator{})),
        kPages);
  }
}

struct DocumentRun {
  std::string document;  // in the program folder
  TRunPlan plan;
};

// Runs the two of one installation, one document each, with the completion
// file beside its document; true when both ended normally.
bool RunBoth(TStart how, KavuSandbox& box, const std::vector<DocumentRun>& runs,
             const std::vector<std::string>& extra = {}) {
  const auto start = [&](const DocumentRun& run) {
    std::vector<std::string> arguments = {"pdf",
                                          "Indicator",
                                          "2",
                                          "filename",
                                          run.document,
                                          "Resolution",
                                          std::to_string(run.plan.resolution)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return box.Start(arguments);
  };
  const auto [first, second] = StartRuns(
      how, [&] { return start(runs[0]); }, [&] { return start(runs[1]); },
      [&] { return PageFilesIn(box.Dir(), ".jpg"); });
  const bool firstEnded = KavuSandbox::Finish(first) == 0;
  return KavuSandbox::Finish(second) == 0 && firstEnded;
}

std::string Done(KavuSandbox& box, const std::string& document, const std::string& key) {
  const std::string section = key == "Pages" ? "Scan" : "Error";
  return box.IniValue(box.Path(fs::path(document).stem().string() + ".dat"), section, key);
}

// Two PDF runs of one installation into two documents: their page files lie
// side by side beside kavu, and each document holds exactly its own run's
// pages, with every page file gone once its document is saved.
TEST(KavuPdfRunsAtOnce, EachDocumentHoldsExactlyItsOwnRunsPages) {
  KavuSandbox box;
  constexpr int kPages = 25;
  box.UseDsmConfig(SingleSource("FeederPages=" + std::to_string(kPages) + "\n"));
  const std::vector<DocumentRun> runs = {{"one.pdf", {50, kPages}}, {"two.pdf", {75, kPages}}};
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(RunBoth(round % 2 == 1 ? TStart::Together : TStart::Overlapping, box, runs));
    std::vector<int> documentWidths;
    for (const DocumentRun& run : runs) {
      const std::string pdf = box.Path(run.document);
      EXPECT_EQ(Done(box, run.document, "Message"), "<none>");
      EXPECT_EQ(Done(box, run.document, "Pages"), std::to_string(kPages));
      EXPECT_TRUE(ToolAccepts("qpdf --check " + Quoted(pdf)));
      const std::vector<int> widths = kavu_test::PdfImageWidths(pdf);
      ASSERT_EQ(static_cast<int>(widths.size()), kPages) << run.document;
      // One run, one resolution: every image of the document is as wide.
      EXPECT_EQ(CountByWidth(widths).size(), 1u) << testing::PrintToString(widths);
      documentWidths.push_back(widths.front());
    }
    EXPECT_LT(documentWidths[0], documentWidths[1]);
    EXPECT_EQ(box.CountPages("page%03d.jpg"), 0);
    EXPECT_EQ(box.CountPages("page%03d.tif"), 0);
  }
}

// The same, one of the two runs failing at its end (the document it is to
// append to is no PDF): it keeps every one of its page files, and only its
// own, in a folder of their own that the message names; the other run's
// document is whole, and later rounds leave the kept pages as they are.
TEST(KavuPdfRunsAtOnce, ARunThatFailsKeepsAllOfItsPageFilesAndOnlyThose) {
  KavuSandbox box;
  constexpr int kPages = 25;
  box.UseDsmConfig(SingleSource("FeederPages=" + std::to_string(kPages) + "\n"));
  const std::vector<DocumentRun> runs = {{"broken.pdf", {75, kPages}}, {"good.pdf", {50, kPages}}};
  const auto jpegsIn = [](const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".jpg") files.push_back(entry.path().string());
    }
    return files;
  };
  std::map<std::string, std::string> keptEarlier;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    box.Write("broken.pdf", "no PDF at all\n");
    fs::remove(box.Path("good.pdf"));
    ASSERT_TRUE(
        RunBoth(round % 2 == 1 ? TStart::Together : TStart::Overlapping, box, runs, {"Append"}));
    EXPECT_EQ(Done(box, "broken.pdf", "Message"), "Cannot append to " + box.Path("broken.pdf") +
                                                      ": it cannot be read as a PDF document" +
                                                      box.KeptNote("broken.pdf", round));
    EXPECT_EQ(Done(box, "broken.pdf", "Pages"), std::to_string(kPages));
    EXPECT_EQ(Done(box, "good.pdf", "Message"), "<none>");
    const std::vector<int> documentWidths = kavu_test::PdfImageWidths(box.Path("good.pdf"));
    ASSERT_EQ(static_cast<int>(documentWidths.size()), kPages);
    EXPECT_TRUE(ToolAccepts("qpdf --check " + Quoted(box.Path("good.pdf"))));
    EXPECT_TRUE(jpegsIn(box.Dir()).empty());
    const std::vector<std::string> kept = jpegsIn(box.UnsavedPages("broken.pdf", round));
    const std::vector<int> keptWidths = kavu_test::IdentifyWidths(kept);
    ASSERT_EQ(static_cast<int>(kept.size()), kPages);
    const std::map<int, int> byWidth = CountByWidth(keptWidths);
    ASSERT_EQ(byWidth.size(), 1u) << testing::PrintToString(keptWidths);
    EXPECT_GT(byWidth.begin()->first, documentWidths.front());
    for (const std::string& page : kept) keptEarlier[page] = kavu_test::ReadWholeFile(page);
  }
  // What every round kept is there as it was.
  for (const auto& [page, bytes] : keptEarlier) {
    EXPECT_TRUE(kavu_test::ReadWholeFile(page) == bytes) << page;
  }
}

}  // namespace
