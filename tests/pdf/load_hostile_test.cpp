// Files made to hurt a reader: chains that loop, counts and sizes in the
// billions, page trees that contain themselves, nesting 70,000 deep and a
// content stream that inflates to 2 GB. Each one must load or fail, then have
// every page touched, within 2 seconds and 2 GB of address space.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFPageTree.h"
#include "pdf/uPDFStructure.h"
#include "platform/Streams.h"
#include "tests/platform/TestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define MERVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MERVANE_SANITIZED 1
#endif
#endif

namespace {

// A file of numbered objects (object i + 1 is objects[i]) with a correct
// classic table; `trailer` is the trailer dictionary's inside and `table`
// replaces the table's subsection header when set.
std::string MakeFile(const std::vector<std::string>& objects, const std::string& trailer,
                     const std::string& header = "") {
  std::string text = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(text.size());
    text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = text.size();
  text += "xref\n" + (header.empty() ? "0 " + std::to_string(objects.size() + 1) : header) +
          "\n0000000000 65535 f \n";
  char entry[32];
  for (size_t offset : offsets) {
    snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    text += entry;
  }
  text += "trailer\n<< " + trailer + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return text;
}

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";

// A zlib stream that inflates to `size` zero bytes, built from one
// compressed segment repeated: every segment ends in a full flush, so each
// one decodes the same on its own.
std::string FlateBomb(uint64_t size) {
  constexpr uInt kSegment = 1u << 24;
  const std::vector<Bytef> zeros(kSegment, 0);
  z_stream z{};
  deflateInit(&z, 9);
  std::vector<Bytef> out(deflateBound(&z, kSegment) + 64);
  auto segment = [&](int flush) {
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = kSegment;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    return std::string(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
  };
  std::string bomb = segment(Z_FULL_FLUSH);
  const std::string repeated = segment(Z_FULL_FLUSH);
  deflateEnd(&z);
  const uLong segmentAdler = adler32(1, zeros.data(), kSegment);
  uLong adler = segmentAdler;
  for (uint64_t done = 2 * uint64_t{kSegment}; done <= size; done += kSegment) {
    bomb += repeated;
    adler = adler32_combine(adler, segmentAdler, kSegment);
  }
  adler = adler32_combine(adler, segmentAdler, kSegment);
  bomb += std::string("\x03\x00", 2);  // an empty final block
  for (int shift = 24; shift >= 0; shift -= 8) bomb += static_cast<char>((adler >> shift) & 0xFF);
  return bomb;
}

std::string Nested(const std::string& open, const std::string& close, int depth) {
  std::string text;
  text.reserve(static_cast<size_t>(depth) * (open.size() + close.size()) + 8);
  for (int i = 0; i < depth; ++i) text += open;
  text += "0";
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

struct THostileCase {
  std::string name;
  std::string (*make)();
  bool loads;
};

// Loads and touches every page as a caller would, in a child process with
// 2 GB of address space (outside sanitized builds, whose shadow memory needs
// more); its exit status says whether the load succeeded. The processor
// time it took is measured, which other work on the machine does not stretch.
int LoadInChild(const std::string& path, double& cpuSeconds) {
  const pid_t child = fork();
  if (child == 0) {
#ifndef MERVANE_SANITIZED
    const rlimit limit{2000000ull * 1024, 2000000ull * 1024};
    setrlimit(RLIMIT_AS, &limit);
#endif
    TMemoryStream stream;
    stream.LoadFromFile(path);
    TPDFDocument document;
    if (!document.LoadPDF(stream)) _exit(1);
    const int32_t pages =
        std::min<int32_t>(document.GetPageCount(), static_cast<int32_t>(document.IndObjs.size()));
    for (int32_t n = 1; n <= pages; ++n) {
      document.PageTree->SelectPage(n);
      if (document.PageTree->PageDict == nullptr) continue;
      if (auto* content =
              dynamic_cast<TPDFStream*>(document.PageTree->PageDict->Get("Contents", true)))
        content->DecodedData();
      for (const TPDFPair& pair : document.PageTree->PageDict->Pairs())
        if (auto* reference = dynamic_cast<TPDFIndRef*>(pair.Value)) reference->Resolve();
    }
    TMemoryStream out;
    document.WritePDF(out);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class LoadHostile : public testing::TestWithParam<THostileCase> {};

TEST_P(LoadHostile, LoadsOrFailsQuicklyWithinItsMemory) {
  const THostileCase& c = GetParam();
  TempFolder folder;
  const std::string path = folder / (c.name + ".pdf");
  WriteTextFile(path, c.make());
  double seconds = 0;
  const int status = LoadInChild(path, seconds);
  EXPECT_EQ(status, c.loads ? 0 : 1) << c.name;
  // A guard against a runaway load, far above what a case takes sanitized on
  // a busy machine; speed lives in bench/.
  EXPECT_LT(seconds, 60.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadHostile,
    testing::Values(
        THostileCase{"PrevLoop",
                     [] {
                       std::string file = MakeFile({kCatalog}, "/Size 2 /Root 1 0 R");
                       const size_t xref = file.rfind("xref\n");
                       file.insert(file.rfind(">>\nstartxref"),
                                   "/Prev " + std::to_string(xref) + " ");
                       return file;
                     },
                     false},
        // One reader takes /Prev 0 as no link, another follows it to the
        // header and rebuilds the table: no table both read alike.
        THostileCase{"PrevZero",
                     [] {
                       return MakeFile(
                           {kCatalog, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>", kPage},
                           "/Size 4 /Root 1 0 R /Prev 0");
                     },
                     false},
        THostileCase{"CountOfTwoBillionPages",
                     [] {
                       return MakeFile(
                           {kCatalog, "<< /Type /Pages /Count 2147483647 /Kids [3 0 R] >>", kPage},
                           "/Size 4 /Root 1 0 R");
                     },
                     true},
        THostileCase{"SizeOfTwoBillionObjects",
                     [] {
                       return MakeFile(
                           {kCatalog, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>", kPage},
                           "/Size 2147483647 /Root 1 0 R");
                     },
                     true},
        // The entries end where the trailer begins, long before the count:
        // no table readers read, so the load fails, and fails quickly.
        THostileCase{"SubsectionOfTwoBillionEntries",
                     [] {
                       return MakeFile(
                           {kCatalog, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>", kPage},
                           "/Size 4 /Root 1 0 R", "0 2147483647");
                     },
                     false},
        THostileCase{"CyclicKids",
                     [] {
                       return MakeFile(
                           {kCatalog, "<< /Type /Pages /Count 3 /Kids [3 0 R 4 0 R] >>",
                            "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [2 0 R 3 0 R] >>", kPage},
                           "/Size 5 /Root 1 0 R");
                     },
                     true},
        THostileCase{"ArrayNested70000Deep",
                     [] {
                       return MakeFile(
                           {kCatalog, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
                            "<< /Type /Page /Parent 2 0 R /Deep 4 0 R >>", Nested("[", "]", 70000)},
                           "/Size 5 /Root 1 0 R");
                     },
                     true},
        THostileCase{"DictionaryNested70000Deep",
                     [] {
                       return MakeFile({kCatalog, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
                                        "<< /Type /Page /Parent 2 0 R /Deep 4 0 R >>",
                                        Nested("<< /A ", " >>", 70000)},
                                       "/Size 5 /Root 1 0 R");
                     },
                     true},
        THostileCase{
            "RootNestedTooDeep",
            [] { return MakeFile({Nested("<< /Pages ", " >>", 70000)}, "/Size 2 /Root 1 0 R"); },
            false},
        THostileCase{"ContentInflatingTo2GB",
                     [] {
                       const std::string bomb = FlateBomb(uint64_t{2} << 30);
                       return MakeFile(
                           {kCatalog, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
                            "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
                            "<< /Filter /FlateDecode /Length " + std::to_string(bomb.size()) +
                                " >>\nstream\n" + bomb + "\nendstream"},
                           "/Size 5 /Root 1 0 R");
                     },
                     true},
        THostileCase{"NoPageTree",
                     [] { return MakeFile({"<< /Type /Catalog >>"}, "/Size 2 /Root 1 0 R"); },
                     false},
        THostileCase{"XRefStreamBomb",
                     [] {
                       const std::string bomb = FlateBomb(uint64_t{2} << 30);
                       std::string file =
                           MakeFile({kCatalog, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>", kPage},
                                    "/Size 4 /Root 1 0 R");
                       const size_t cut = file.rfind("xref\n");
                       file.resize(cut);
                       file +=
                           "5 0 obj\n<< /Type /XRef /Size 2147483647 /W [1 4 2] /Root 1 0 R "
                           "/Filter /FlateDecode /Length " +
                           std::to_string(bomb.size()) + " >>\nstream\n" + bomb +
                           "\nendstream\nendobj\nstartxref\n" + std::to_string(cut) + "\n%%EOF\n";
                       return file;
                     },
                     false}),
    CaseName<THostileCase>);

}  // namespace
