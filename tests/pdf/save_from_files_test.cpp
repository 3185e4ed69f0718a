// Image data that stays in its page file until the document is saved: a file
// changed, cut, replaced or removed after it was added fails the save and
// leaves the old document; enciphered documents carry the same pictures as
// plain ones, save after save; and a long batch does not hold its pages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFFacade.h"
#include "tests/pdf/image_input_support.h"
#include "tests/pdf/sparse_pdf.h"
#include "tests/platform/TempFolder.h"

namespace {

using image_input_test::FixturePath;
using image_input_test::RunCommand;
using image_input_test::RunTool;

// One page of the image, the image filling it.
void AddPage(TPDFFacade& pdf, const std::string& file) {
  pdf.SetMeasurementUnits(kPDFUnitInches);
  ASSERT_EQ(pdf.SetPageDimensions(3, 2), 1);
  ASSERT_GT(pdf.AddImageFromFile(file, 0), 0) << file;
  ASSERT_EQ(pdf.FitImage(0, 0, 3, 2, kPDFAlignCentre, kPDFAlignMiddle, kPDFRotateNone), 1);
}

std::string CopyFixture(const TempFolder& folder, const std::string& fixture) {
  const std::string path = folder / fixture;
  WriteTextFile(path, ReadTextFile(FixturePath(fixture)));
  return path;
}

// What happens to the page file between adding it and saving.
struct TChangeCase {
  std::string name;
  std::string fixture;
  std::function<void(const std::string& path)> change;
};

void PrintTo(const TChangeCase& row, std::ostream* out) { *out << row.name; }

// One byte flipped, the size and the modification time put back as they were.
void RewriteKeepingSizeAndTime(const std::string& path) {
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  std::string bytes = ReadTextFile(path);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
  WriteTextFile(path, bytes);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void Truncate(const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 100), 0); }

void Remove(const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }

// Another file of the same bytes renamed over it.
void Replace(const std::string& path) {
  WriteTextFile(path + ".new", ReadTextFile(path));
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

class SaveFromChangedFile : public testing::TestWithParam<TChangeCase> {};

TEST_P(SaveFromChangedFile, FailsAndKeepsTheOldDocument) {
  TempFolder folder;
  const std::string page = CopyFixture(folder, GetParam().fixture);
  const std::string out = folder / "out.pdf";
  WriteTextFile(out, "%PDF-1.4 the old document\n");
  TPDFFacade pdf;
  AddPage(pdf, page);
  GetParam().change(page);
  EXPECT_EQ(pdf.SaveToFile(out), 0);
  EXPECT_EQ(ReadTextFile(out), "%PDF-1.4 the old document\n");
  // Nothing is left beside the document but the page file.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    left.push_back(entry.path().filename().string());
  for (const std::string& name : left)
    EXPECT_TRUE(name == "out.pdf" || name == GetParam().fixture) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SaveFromChangedFile,
    testing::Values(TChangeCase{"JpegRewritten", "jpeg_rgb.jpg", RewriteKeepingSizeAndTime},
                    TChangeCase{"JpegTruncated", "jpeg_rgb.jpg", Truncate},
                    TChangeCase{"JpegRemoved", "jpeg_rgb.jpg", Remove},
                    TChangeCase{"JpegReplaced", "jpeg_rgb.jpg", Replace},
                    TChangeCase{"Group4Rewritten", "tiff_g4.tif", RewriteKeepingSizeAndTime},
                    TChangeCase{"Group4StripsTruncated", "tiff_g4_strips.tif", Truncate},
                    TChangeCase{"Group4StripsRemoved", "tiff_g4_strips.tif", Remove}),
    CaseName<TChangeCase>);

// The pages of a JPEG, a one-strip and a several-strip Group 4 file.
void AddThreePages(TPDFFacade& pdf, const TempFolder& folder) {
  ASSERT_EQ(pdf.NewPages(2), 3);
  const char* fixtures[] = {"jpeg_rgb.jpg", "tiff_g4.tif", "tiff_g4_strips.tif"};
  for (int32_t page = 1; page <= 3; ++page) {
    ASSERT_EQ(pdf.SelectPage(page), 1);
    AddPage(pdf, CopyFixture(folder, fixtures[page - 1]));
  }
  pdf.CompressContent();
}

std::string Rendered(const std::string& pdf, const std::string& options) {
  return RunTool("pdftoppm -r 40 " + options + " '" + pdf + "'");
}

struct TStrengthCase {
  std::string name;
  int32_t strength;
};

class SaveFromFilesEnciphered : public testing::TestWithParam<TStrengthCase> {};

TEST_P(SaveFromFilesEnciphered, ShowsThePlainPagesSaveAfterSave) {
  TempFolder folder;
  const std::string plain = folder / "plain.pdf";
  {
    TPDFFacade pdf;
    AddThreePages(pdf, folder);
    ASSERT_EQ(pdf.SaveToFile(plain), 1);
  }
  TPDFFacade pdf;
  AddThreePages(pdf, folder);
  ASSERT_EQ(pdf.Encrypt("own", "usr", GetParam().strength, pdf.Permissions(1, 1, 1, 1, 1, 1, 1, 1)),
            1);
  const std::string expected = Rendered(plain, "");
  ASSERT_FALSE(expected.empty());
  for (const std::string name : {"first.pdf", "second.pdf"}) {
    const std::string out = folder / name;
    ASSERT_EQ(pdf.SaveToFile(out), 1);
    RunTool("qpdf --password=usr --check '" + out + "'");
    EXPECT_TRUE(Rendered(out, "-upw usr") == expected) << name;
    const std::string jpeg = folder / (name + "-image");
    RunTool("pdfimages -j -f 1 -l 1 -upw usr '" + out + "' '" + jpeg + "'");
    EXPECT_TRUE(ReadTextFile(jpeg + "-000.jpg") == ReadTextFile(FixturePath("jpeg_rgb.jpg")));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveFromFilesEnciphered,
                         testing::Values(TStrengthCase{"rc4_40", kPDFStrength40},
                                         TStrengthCase{"rc4_128", kPDFStrength128}),
                         CaseName<TStrengthCase>);

int64_t PeakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(SaveFromFiles, ALongBatchHoldsNoPage) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer keeps freed blocks aside for a while: its peak says nothing.
  GTEST_SKIP() << "peak memory is not measured under AddressSanitizer";
#endif
  TempFolder folder;
  // A JPEG of 8 MiB: the page's bytes and data after its end, which the
  // document carries as they are.
  constexpr int64_t kFileBytes = int64_t{8} << 20;
  std::string jpeg = ReadTextFile(FixturePath("jpeg_rgb.jpg"));
  jpeg.resize(static_cast<size_t>(kFileBytes), '\x5A');
  const std::string page = folder / "page.jpg";
  WriteTextFile(page, jpeg);
  jpeg.clear();
  jpeg.shrink_to_fit();
  constexpr int kPages = 40;
  const pid_t child = fork();
  if (child == 0) {
    const int64_t start = PeakKib();
    TPDFDocument document;
    document.NewBlankDocument();
    for (int i = 0; i < kPages; ++i) {
      TFileStream stream(page, TFileMode::OpenRead);
      if (document.AddImage(stream, 0, 0) == nullptr) _exit(2);
    }
    TDiscard out;
    if (!document.WritePDF(out) || out.Position() < kPages * kFileBytes) _exit(3);
    // The pages would be 320 MiB; a few of them at once is what reading,
    // scanning and writing one may take.
    _exit(PeakKib() - start < 4 * (kFileBytes >> 10) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
