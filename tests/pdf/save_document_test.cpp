// Saving documents as complete PDF files: the layout byte for byte, files of
// many pages checked by readers nobody here wrote, objects of a loaded file
// copied unchanged, and saves that fail without touching the old file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFStructure.h"
#include "tests/imaging/writers_test_support.h"
#include "tests/platform/TestSupport.h"

namespace {

using writers_test::RunTool;

// The expectation marks a failed WritePDF, but the bytes written so far are still returned for the
// checks that follow.
std::string Saved(TPDFDocument& document) {
  TMemoryStream stream;
  EXPECT_TRUE(document.WritePDF(stream));
  return std::string(reinterpret_cast<const char*>(stream.Memory()), stream.Bytes().size());
}

// qpdf finds neither an error nor a warning, and ghostscript renders every
// page without one.
void ExpectReadersAccept(const std::string& path) {
  const std::string check = RunTool("qpdf --check '" + path + "'");
  EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
  EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
  RunTool("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage -dPDFSTOPONERROR '" + path + "'");
}

struct TBox {
  double Width;
  double Height;
};

// The MediaBox of every page as pdfinfo reads it.
std::vector<TBox> MediaBoxes(const std::string& path, int pages) {
  const std::string info =
      RunTool("pdfinfo -box -f 1 -l " + std::to_string(pages) + " '" + path + "'");
  std::vector<TBox> boxes;
  const std::regex line(R"(Page +\d+ MediaBox: +([-\d.]+) +([-\d.]+) +([-\d.]+) +([-\d.]+))");
  for (std::sregex_iterator it(info.begin(), info.end(), line), end; it != end; ++it) {
    boxes.push_back(
        {std::stod((*it)[3]) - std::stod((*it)[1]), std::stod((*it)[4]) - std::stod((*it)[2])});
  }
  return boxes;
}

// The header is 15 bytes: the version line and a comment of four bytes above 127. The table starts
// 9 bytes after xref, and each entry is 20 bytes: 10 digits of offset, 5 of generation, the n or f
// flag and the line end. Object 0 is the free head with generation 65535, and startxref holds the
// offset of the xref keyword.
TEST(SaveLayout, BlankDocumentIsHeaderObjectsTableTrailer) {
  TPDFDocument document;
  document.NewBlankDocument();
  const std::string file = Saved(document);
  ASSERT_EQ(file.substr(0, 15), std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", 15));
  const size_t xref = file.rfind("xref\n0 6\n");
  ASSERT_NE(xref, std::string::npos);
  const std::string table = file.substr(xref + 9, 6 * 20);
  EXPECT_EQ(table.substr(0, 20), "0000000000 65535 f \n");
  for (int number = 1; number <= 5; ++number) {
    const std::string entry = table.substr(static_cast<size_t>(number) * 20, 20);
    ASSERT_EQ(entry.substr(10), " 00000 n \n") << entry;
    const size_t offset = std::stoul(entry.substr(0, 10));
    EXPECT_EQ(file.compare(offset, 8, std::to_string(number) + " 0 obj\n"), 0) << number;
  }
  const std::string tail = file.substr(xref + 9 + 6 * 20);
  EXPECT_EQ(tail.substr(0, 8), "trailer\n");
  EXPECT_NE(tail.find("/Size 6\n/Root 3 0 R\n/Info 4 0 R\n/ID [ <"), std::string::npos) << tail;
  EXPECT_NE(tail.find(">>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n"), std::string::npos);
  EXPECT_EQ(tail.substr(tail.size() - 6), "%%EOF\n");
  // Pages, page, catalog, Info, then the page's empty drawing stream.
  EXPECT_NE(file.find("1 0 obj\n<<\n/Type /Pages\n/Count 1\n/Kids [ 2 0 R ]\n>>\nendobj\n"),
            std::string::npos);
  EXPECT_NE(file.find("4 0 obj\n<<\n>>\nendobj\n"), std::string::npos);
  EXPECT_NE(file.find("5 0 obj\n<<\n/Length 0\n/LC /vUDU\n>>\nstream\n\nendstream\nendobj\n"),
            std::string::npos);
}

// Six bytes are written before the file, and both startxref and the table entries count them, so
// offsets are stream positions rather than positions counted from the header.
TEST(SaveLayout, PositionsAreThoseOfTheStream) {
  TPDFDocument document;
  document.NewBlankDocument();
  TMemoryStream stream;
  stream.WriteBuffer("PREFIX", 6);
  ASSERT_TRUE(document.WritePDF(stream));
  const std::string file(reinterpret_cast<const char*>(stream.Memory()), stream.Bytes().size());
  const size_t xref = file.rfind("\nxref\n") + 1;
  EXPECT_NE(file.find("startxref\n" + std::to_string(xref) + "\n"), std::string::npos);
  const size_t entry1 = std::stoul(file.substr(xref + 9 + 20, 10));
  EXPECT_EQ(file.compare(entry1, 8, "1 0 obj\n"), 0);
}

struct TPagesCase {
  std::string name;
  std::vector<TBox> sizes;  // points; cycled over the pages
  int pages;
};

class SavePages : public testing::TestWithParam<TPagesCase> {};

// InsertPages adds the pages after the first so the count matches, and each page is then selected
// and resized in turn. With 50 pages the five sizes repeat ten times, so page 7 gets 595.2755 by
// 841.8897.
TEST_P(SavePages, ReadersAcceptTheFileAndItsPageSizes) {
  const TPagesCase& c = GetParam();
  TempFolder folder;
  TPDFDocument document;
  document.NewBlankDocument();
  if (c.pages > 1) document.PageTree->InsertPages(2, c.pages - 1, 612, 792);
  ASSERT_EQ(document.GetPageCount(), c.pages);
  for (int page = 1; page <= c.pages; ++page) {
    const TBox& size = c.sizes[static_cast<size_t>(page - 1) % c.sizes.size()];
    document.PageTree->SelectPage(page);
    document.PageTree->SetPageWidth(size.Width);
    document.PageTree->SetPageHeight(size.Height);
  }
  document.CompressAllContent();
  const std::string path = folder / "pages.pdf";
  ASSERT_TRUE(document.SavePDFFile(path));
  ExpectReadersAccept(path);
  const std::vector<TBox> boxes = MediaBoxes(path, c.pages);
  ASSERT_EQ(boxes.size(), static_cast<size_t>(c.pages));
  for (int page = 1; page <= c.pages; ++page) {
    const TBox& size = c.sizes[static_cast<size_t>(page - 1) % c.sizes.size()];
    // pdfinfo prints two decimals; the engine keeps four.
    EXPECT_NEAR(boxes[static_cast<size_t>(page - 1)].Width, size.Width, 0.0051) << page;
    EXPECT_NEAR(boxes[static_cast<size_t>(page - 1)].Height, size.Height, 0.0051) << page;
  }
}

// Portrait, landscape, a tall strip and a wide page, some with fractions of a point.
const std::vector<TBox> kMixedSizes = {
    {612, 792}, {595.2755, 841.8897}, {841.8897, 595.2755}, {100.25, 2000.5}, {1224, 792}};

INSTANTIATE_TEST_SUITE_P(Table, SavePages,
                         testing::Values(TPagesCase{"OnePage", {{612, 792}}, 1},
                                         TPagesCase{"ThreePages", kMixedSizes, 3},
                                         TPagesCase{"FiftyPages", kMixedSizes, 50}),
                         CaseName<TPagesCase>);

// A document whose objects come from a file text, as a load leaves it.
struct TLoadedText {
  TPDFDocument Document;
  void Add(int32_t number, int32_t generation, const std::string& text) {
    auto entry = std::make_unique<TPDFIndObj>(&Document);
    entry->ObjNum = number;
    entry->GenNum = generation;
    entry->Offset = static_cast<int64_t>(Document.FileText.size());
    entry->Length = static_cast<int64_t>(text.size());
    Document.FileText += text;
    Document.IndObjs.push_back(std::move(entry));
  }
};

// Trailer Size 13 gives a table of 13 entries. Object 1 keeps its CR LF line ends and the junk
// comment after endobj, byte for byte, and object 12 keeps generation 2. The numbers 3 to 11,
// which have no object, get free entries of generation 0.
TEST(SaveLoaded, UntouchedObjectsAreCopiedAndNumbersWithoutObjectAreFree) {
  TLoadedText loaded;
  loaded.Document.Version = "1.3";
  loaded.Document.FileText = "%PDF-1.3\n";
  const std::string odd = "1 0 obj\r\n<< /Type /Catalog /Pages 2 0 R >>\r\nendobj\r\n% junk\r\n";
  loaded.Add(1, 0, odd);
  loaded.Add(2, 0, "2 0 obj\n<< /Type /Pages /Kids [ 12 2 R ] /Count 1 >>\nendobj\n");
  loaded.Add(12, 2, "12 2 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>\nendobj");
  loaded.Document.Trailer->Put("Size", loaded.Document.Structure->NewNumber(13));
  loaded.Document.Trailer->Put("Root", loaded.Document.Structure->NewReference(1, 0));
  const std::string file = Saved(loaded.Document);
  EXPECT_EQ(file.substr(0, 9), "%PDF-1.3\n");
  EXPECT_NE(file.find(odd), std::string::npos);
  // The last object gets the line end it lacked.
  EXPECT_NE(file.find("/MediaBox [0 0 200 300] >>\nendobj\nxref\n0 13\n"), std::string::npos);
  // The xref line and the count line together take 10 bytes.
  const size_t table = file.find("xref\n0 13\n") + 10;
  for (int number : {3, 4, 5, 6, 7, 8, 9, 10, 11})
    EXPECT_EQ(file.substr(table + static_cast<size_t>(number) * 20, 20), "0000000000 00000 f \n")
        << number;
  EXPECT_EQ(file.substr(table + 12 * 20 + 10, 10), " 00002 n \n");
  TempFolder folder;
  const std::string path = folder / "loaded.pdf";
  WriteTextFile(path, file);
  ExpectReadersAccept(path);
}

// The cross-reference stream keys are left out of the written trailer, yet the document's own
// trailer still holds them, so saving does not change it.
TEST(SaveLoaded, StaleCrossReferenceKeysLeaveTheTrailer) {
  TPDFDocument document;
  document.NewBlankDocument();
  document.Trailer->Put("XRefStm", document.Structure->NewNumber(12345));
  document.Trailer->Put("DecodeParms", document.Structure->ParseObject("<< /Columns 5 >>"));
  const std::string file = Saved(document);
  EXPECT_EQ(file.find("XRefStm"), std::string::npos);
  EXPECT_EQ(file.find("DecodeParms"), std::string::npos);
  EXPECT_NE(document.Trailer->IndexOfKey("XRefStm"), -1);
}

// A stream that takes only so many bytes.
class TFullStream : public TMemoryStream {
 public:
  explicit TFullStream(int64_t room) : room_(room) {}
  // A write that would pass room_ bytes writes nothing and returns 0. The blank document is longer
  // than 100 bytes, so WritePDF meets such a write.
  int64_t Write(const void* buffer, int64_t count) override {
    if (Position() + count > room_) return 0;
    return TMemoryStream::Write(buffer, count);
  }

 private:
  int64_t room_;
};

TEST(SaveFailure, WriteThatFailsIsReported) {
  TPDFDocument document;
  document.NewBlankDocument();
  TFullStream stream(100);
  EXPECT_FALSE(document.WritePDF(stream));
}

// Known bytes to compare the file with after a save that fails.
std::string OldFile(const std::string& path) {
  const std::string bytes = "%PDF-1.4\nthe user's old document\n%%EOF\n";
  WriteTextFile(path, bytes);
  return bytes;
}

// Lists every name in the folder, so any leftover temporary file would show.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// RLIMIT_FSIZE stops every file of this process at 200 bytes. SIGXFSZ is ignored so that a write
// past the limit fails with an error instead of ending the process. Both are restored before the
// checks. The old file must stay untouched, with no other file left beside it.
TEST(SaveFailure, FileThatCannotBeWrittenWholeLeavesTheOldFile) {
  TempFolder folder;
  const std::string path = folder / "document.pdf";
  const std::string old = OldFile(path);
  TPDFDocument document;
  document.NewBlankDocument();
  // Files of this process may not grow beyond 200 bytes while saving.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 200;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool result = document.SavePDFFile(path);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(result);
  EXPECT_EQ(ReadTextFile(path), old);
  EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"document.pdf"});
}

// The file is made read-only for owner and group, and the save must fail and keep it. A path in a
// folder that does not exist must fail without creating anything.
TEST(SaveFailure, ReadOnlyFileAndMissingFolderAreRefused) {
  TempFolder folder;
  const std::string path = folder / "document.pdf";
  const std::string old = OldFile(path);
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  TPDFDocument document;
  document.NewBlankDocument();
  EXPECT_FALSE(document.SavePDFFile(path));
  EXPECT_EQ(ReadTextFile(path), old);
  EXPECT_FALSE(document.SavePDFFile(folder / "missing/document.pdf"));
  EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"document.pdf"});
}

// The file on disk must equal a second save of the same document in memory, so two saves give the
// same bytes. The owner-only permissions must survive the replacement.
TEST(SaveFailure, SuccessfulSaveReplacesTheFileAndKeepsItsPermissions) {
  TempFolder folder;
  const std::string path = folder / "document.pdf";
  OldFile(path);
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  TPDFDocument document;
  document.NewBlankDocument();
  ASSERT_TRUE(document.SavePDFFile(path));
  EXPECT_EQ(ReadTextFile(path), Saved(document));
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"document.pdf"});
  ExpectReadersAccept(path);
}

}  // namespace
