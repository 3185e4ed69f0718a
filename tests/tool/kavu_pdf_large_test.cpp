// kavu appending to documents of several gigabytes, made as sparse files so
// that they cost no disk: one just past 2 GiB gets its page as a small one
// does (read back by poppler: the old page's text and image, the new page's
// JPEG), and one beyond the largest document a save can write is refused
// before it is read, left exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "pdf/uPDFFacade.h"
#include "tests/pdf/sparse_pdf.h"
#include "tests/tool/kavu_sandbox.h"
#include "tests/tool/pdf_probe.h"

namespace {

namespace fs = std::filesystem;

using kavu_test::ExtractedName;
using kavu_test::ExtractImages;
using kavu_test::InfoLine;
using kavu_test::KavuSandbox;
using kavu_test::PageSizeOf;
using kavu_test::PdfInfo;
using kavu_test::Quoted;
using kavu_test::ReadWholeFile;
using kavu_test::ToolOutput;

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(KavuPdfLarge, AppendsAPageToADocumentPastTwoGiB) {
  KavuSandbox box;
  ASSERT_EQ(box.Run({"jpg", "NoADF"}), 0);
  const std::string jpeg = ReadWholeFile(box.Path("page001.jpg"));
  fs::remove(box.Path("page001.jpg"));

  // Its image's data ends past 2 GiB, and every other object after it.
  TSparsePdf document;
  SparseOnePageDocument(document, 32769);
  document.Table(0, {0, 1, 2, 3, 4, 5, 6}, "/Size 7 /Root 1 0 R").StartXRef("xref");
  const std::string pdf = box.Path("doc.pdf");
  ASSERT_TRUE(document.Write(pdf));
  ASSERT_GT(document.At("4"), int64_t{1} << 31);

  // Far above what writing the 2 GiB takes on a busy machine.
  ASSERT_EQ(box.Run({"pdf", "NoADF", "Append", "filename", "doc.pdf"}, 900), 0);
  EXPECT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(box.DonePages(), "1");
  EXPECT_GT(fs::file_size(pdf), uint64_t{1} << 31);
  EXPECT_EQ(InfoLine(PdfInfo(pdf), "Pages"), "2");
  EXPECT_EQ(PageSizeOf(pdf, 1).width, 612);
  EXPECT_EQ(PageSizeOf(pdf, 1).height, 792);
  EXPECT_NE(ToolOutput("pdftotext -f 1 -l 1 " + Quoted(pdf) + " -").find(kSparsePageText),
            std::string::npos);
  const std::string images = ToolOutput("pdfimages -list " + Quoted(pdf));
  EXPECT_NE(images.find("   1     0 image   65536 32769  gray    1   8  image"), std::string::npos)
      << images;
  const std::string prefix = box.Root() + "/new";
  ASSERT_TRUE(ExtractImages(pdf, prefix, "-f 2 -l 2"));
  EXPECT_TRUE(ReadWholeFile(ExtractedName(prefix, 0, "jpg")) == jpeg);
  EXPECT_EQ(NamesIn(box.Dir()), (std::set<std::string>{".doc.pdf.lock", "doc.pdf", "kavu",
                                                       "libplatform.so", "vx_done.dat"}));
}

TEST(KavuPdfLarge, ADocumentBeyondTheLargestSaveIsRefusedBeforeItIsRead) {
  KavuSandbox box;
  TSparsePdf document;
  SparseOnePageDocument(document, kPDFMaxDocumentBytes / 65536 + 1);
  document.XRefStream(7, 0, {0, 1, 2, 3, 4, 5, 6, 7}, 5, "/Size 8 /Root 1 0 R")
      .StartXRef("xrefstm");
  const std::string pdf = box.Path("doc.pdf");
  ASSERT_TRUE(document.Write(pdf));
  struct stat before {};
  ASSERT_EQ(::stat(pdf.c_str(), &before), 0);

  ASSERT_EQ(box.Run({"pdf", "NoADF", "Append", "filename", "doc.pdf"}), 0);
  EXPECT_EQ(box.DoneMessage(), "Cannot append to " + pdf + ": it has " +
                                   std::to_string(document.Size()) +
                                   " bytes, and kavu appends to documents of up to 9999999999 "
                                   "bytes (the positions its cross-reference table can give)" +
                                   box.KeptNote(pdf));
  struct stat after {};
  ASSERT_EQ(::stat(pdf.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(NamesIn(box.Dir()),
            (std::set<std::string>{".doc.pdf.lock", "doc.pdf", "doc.pdf unsaved pages 1", "kavu",
                                   "libplatform.so", "vx_done.dat"}));
  EXPECT_EQ(box.CountKeptPages(pdf), 1);
}

}  // namespace
