#pragma once
// What the TIFF, PNG and GIF input tests share: their fixtures, a one-page PDF
// that shows one image XObject at its pixel size, and the outside tools that
// read such a PDF back (pdfimages, pdftoppm, qpdf, ImageMagick's compare).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/uPDFImage.h"
#include "pdf/uPDFStructure.h"
#include "platform/Streams.h"
#include "tests/platform/TempFolder.h"

namespace image_input_test {

inline std::string FixturePath(const std::string& name) {
  const char* folder = std::getenv("MERVANE_TEST_DATA");
  return std::string(folder != nullptr ? folder : ".") + "/image_inputs/" + name;
}

inline std::string Fixture(const std::string& name) {
  const std::string bytes = ReadTextFile(FixturePath(name));
  EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
  return bytes;
}

// Runs a command line (our own file names only) and gives its exit status and
// what it printed on standard output and standard error.
inline int RunCommand(const std::string& commandLine, std::string& output) {
  output.clear();
  FILE* pipe = ::popen((commandLine + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string RunTool(const std::string& commandLine) {
  std::string output;
  EXPECT_EQ(RunCommand(commandLine, output), 0) << commandLine << "\n" << output;
  return output;
}

// One image XObject made in an arena of its own, numbered as a document
// would number it, and written into a one-page PDF whose page is the image at
// one point per pixel.
class TImagePDF {
 public:
  TImagePDF() {
    Owner.OnRegisterObject = [this](void*, int32_t& number, int32_t& generation,
                                    TPDFObject* object) {
      Objects.push_back(object);
      number = static_cast<int32_t>(Objects.size());
      generation = 0;
      object->MarkIndirect(number, generation);
    };
    Image = std::make_unique<TPDFImage>(&Owner, "vUDUIm0badcafe");
  }

  bool Load(const std::string& bytes, int32_t index = 1) {
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return Image->LoadFromStream(stream, index);
  }

  // The registered objects, then catalog, page tree, page and content.
  std::string Text() const {
    std::vector<std::string> bodies;
    for (const TPDFObject* object : Objects) bodies.push_back(object->WriteText());
    const size_t first = bodies.size() + 1;
    auto ref = [](size_t number) { return std::to_string(number) + " 0 R"; };
    const std::string width = std::to_string(Image->Width), height = std::to_string(Image->Height);
    const std::string content =
        "q " + width + " 0 0 " + height + " 0 0 cm /" + Image->Name + " Do Q\n";
    bodies.push_back("<< /Type /Catalog /Pages " + ref(first + 1) + " >>");
    bodies.push_back("<< /Type /Pages /Kids [ " + ref(first + 2) + " ] /Count 1 >>");
    bodies.push_back("<< /Type /Page /Parent " + ref(first + 1) + " /MediaBox [ 0 0 " + width +
                     " " + height + " ] /Resources << /XObject << /" + Image->Name + " " +
                     Image->Ref->WriteText() + " >> >> /Contents " + ref(first + 3) + " >>");
    bodies.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                     "\nendstream");
    std::string pdf = "%PDF-1.5\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies.size(); ++i) {
      offsets.push_back(pdf.size());
      pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root " + ref(first) +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
  }

  void Save(const std::string& path) const { WriteTextFile(path, Text()); }

  TPDFStructure Owner;
  std::vector<TPDFObject*> Objects;
  std::unique_ptr<TPDFImage> Image;
};

// One row of `pdfimages -list`.
struct TListedImage {
  std::string Type, Color, Encoding;
  int Width = 0, Height = 0, Components = 0, Bits = 0;
};

inline std::vector<TListedImage> ListImages(const std::string& pdfPath) {
  std::istringstream lines(RunTool("pdfimages -list " + pdfPath));
  std::vector<TListedImage> images;
  std::string line;
  for (int skipped = 0; skipped < 2 && std::getline(lines, line); ++skipped) {
  }
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    int page = 0, number = 0;
    TListedImage image;
    if (fields >> page >> number >> image.Type >> image.Width >> image.Height >> image.Color >>
        image.Components >> image.Bits >> image.Encoding)
      images.push_back(image);
  }
  return images;
}

// `qpdf --check` passes.
inline void ExpectQpdfCheck(const std::string& pdfPath) {
  std::string output;
  EXPECT_EQ(RunCommand("qpdf --check " + pdfPath, output), 0) << output;
}

// The number of pixels in which the page rendered at 72 dpi differs from the
// reference picture (ImageMagick's compare -metric AE, with the given fuzz
// for rounding); -1 when the tools fail. The page is rendered by poppler
// (pdftocairo: pdftoppm smooths images even at one pixel per point) and by
// MuPDF (mutool draw), two CCITT, Flate and run-length decoders; the larger
// difference counts.
inline long RenderedDifference(const std::string& pdfPath, const std::string& referencePath,
                               const TempFolder& folder, int fuzzPercent = 0) {
  const std::string poppler = folder / "poppler", mupdf = folder / "mupdf.png";
  const std::string commands[] = {"pdftocairo -r 72 -singlefile -png " + pdfPath + " " + poppler,
                                  "mutool draw -q -r 72 -o " + mupdf + " " + pdfPath + " 1"};
  long largest = 0;
  for (const std::string& rendered : {poppler + ".png", mupdf}) {
    std::string output;
    const std::string& command = rendered == mupdf ? commands[1] : commands[0];
    if (RunCommand(command, output) != 0) {
      ADD_FAILURE() << command << "\n" << output;
      return -1;
    }
    const int status = RunCommand("compare -metric AE -fuzz " + std::to_string(fuzzPercent) + "% " +
                                      rendered + " " + referencePath + " null:",
                                  output);
    if (status != 0 && status != 1) {
      ADD_FAILURE() << output;
      return -1;
    }
    largest = std::max(largest, std::atol(output.c_str()));
  }
  return largest;
}

// Whether this build runs under AddressSanitizer, whose shadow memory does not
// fit in a limited address space.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool SanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool SanitizedBuild = true;
#else
inline constexpr bool SanitizedBuild = false;
#endif
#else
inline constexpr bool SanitizedBuild = false;
#endif

// How one load of hostile bytes went in a child process whose address space
// is limited as by `ulimit -v 2000000` (not in sanitized builds), with the
// processor time it took.
struct TBoundedLoad {
  bool Finished = false;  // the child ended normally, image or not
  bool Loaded = false;
  double Seconds = 0;
};

inline TBoundedLoad LoadWithinLimits(const std::string& bytes, int32_t index = 1) {
  TBoundedLoad result;
  const pid_t child = fork();
  if (child == 0) {
    if (!SanitizedBuild) {
      const rlimit limit{2000000ull * 1024, 2000000ull * 1024};
      setrlimit(RLIMIT_AS, &limit);
    }
    TImagePDF pdf;
    const bool loaded = pdf.Load(bytes, index);
    _exit(loaded ? 10 : 11);
  }
  // Processor time, not wall time: the bound is about the work the file causes.
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  result.Seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.Finished = WIFEXITED(status) && (WEXITSTATUS(status) == 10 || WEXITSTATUS(status) == 11);
  result.Loaded = result.Finished && WEXITSTATUS(status) == 10;
  return result;
}

// A hostile file is turned down (or loaded) within its memory (2 GB) and
// without running away. The time bound is a guard against a hang or a cost
// that grows without limit, far above what any case takes under the
// sanitizers on a busy machine; how fast a load is lives in bench/.
inline constexpr double kRunawayLoadSeconds = 60.0;

inline void ExpectBoundedLoad(const std::string& bytes, bool expectLoaded = false) {
  const TBoundedLoad load = LoadWithinLimits(bytes);
  EXPECT_TRUE(load.Finished);
  EXPECT_EQ(load.Loaded, expectLoaded);
  EXPECT_LT(load.Seconds, kRunawayLoadSeconds);
}

}  // namespace image_input_test
