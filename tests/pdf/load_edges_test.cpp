// Loading hand-made files at the edges: headers, free entries in newer
// sections, shared offsets, hybrid files and the trailer kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFPageTree.h"
#include "pdf/uPDFStructure.h"
#include "platform/Exception.h"
#include "platform/Streams.h"
#include "tests/platform/TestSupport.h"

namespace {

// The three objects make the smallest one-page document: catalog 1 names page tree 2, whose only
// kid is page 3. MakeFile numbers objects by their place in the list, so this order must be kept.
const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kPages = "<< /Type /Pages /Count 1 /Kids [3 0 R] >>";
const std::string kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";

// Builds one 20-byte table row: a ten-digit zero-padded offset, generation 00000, the kind ('n' in
// use, 'f' free), then a space and a newline. Offset 9 with 'n' gives "0000000009 00000 n \n",
// which fits the 32-byte buffer with its terminator.
std::string Entry(size_t offset, char kind) {
  char line[32];
  snprintf(line, sizeof line, "%010zu 00000 %c \n", offset, kind);
  return line;
}

// A file of the header and numbered objects with one table; offsets[i] is
// where object i + 1 starts.
struct TFile {
  std::string Text;
  std::vector<size_t> Offsets;
  // The byte position of the "xref" keyword, which startxref names and which an appended update
  // can give as /Prev.
  size_t XRef = 0;
};

// The table starts at object 0 with a free head row, so its count is objects.size() + 1; three
// objects give "0 4". The trailer text is only wrapped in << >>, so /Size and /Root come from the
// caller and may disagree with the table.
TFile MakeFile(const std::string& header, const std::vector<std::string>& objects,
               const std::string& trailer) {
  TFile file;
  file.Text = header;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Recorded before the object is appended, so each offset is the first byte of its "N 0 obj"
    // line.
    file.Offsets.push_back(file.Text.size());
    file.Text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  file.XRef = file.Text.size();
  file.Text += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : file.Offsets) file.Text += Entry(offset, 'n');
  file.Text +=
      "trailer\n<< " + trailer + " >>\nstartxref\n" + std::to_string(file.XRef) + "\n%%EOF\n";
  return file;
}

std::unique_ptr<TPDFDocument> Load(const std::string& bytes) {
  TMemoryStream stream;
  stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  auto document = std::make_unique<TPDFDocument>();
  // A failed load gives null, so tests can compare the result with nullptr.
  if (!document->LoadPDF(stream)) return nullptr;
  return document;
}

// Looks up generation 0 only. An absent object gives "(none)", so a failing EXPECT_EQ still shows
// a readable value.
std::string Text(TPDFDocument& document, int32_t number) {
  TPDFIndObj* indObj = document.FindIndObj(number, 0);
  return indObj != nullptr ? indObj->GetPDFObject()->WriteText() : "(none)";
}

struct THeaderCase {
  std::string name;
  std::string header;
  // Whether LoadPDF must succeed; version is checked only when it does.
  bool loads;
  std::string version;
};

class LoadHeader : public testing::TestWithParam<THeaderCase> {};

TEST_P(LoadHeader, GivesTheVersion) {
  const THeaderCase& c = GetParam();
  // Every case shares the body and trailer, so only the header decides. A longer header shifts
  // every offset, and MakeFile recomputes them.
  auto document = Load(MakeFile(c.header, {kCatalog, kPages, kPage}, "/Size 4 /Root 1 0 R").Text);
  ASSERT_EQ(document != nullptr, c.loads);
  if (c.loads) {
    EXPECT_EQ(document->Version, c.version);
    EXPECT_EQ(document->GetPageCount(), 1);
  }
}

// The cases expect the header to be found after leading text and inside a PostScript comment, an
// empty version when no digits follow, and a failed load for two dots or no "PDF-".
INSTANTIATE_TEST_SUITE_P(
    Headers, LoadHeader,
    testing::Values(THeaderCase{"Pdf17", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", true, "1.7"},
                    THeaderCase{"AfterJunk", "junk before it\n%PDF-1.3\n", true, "1.3"},
                    THeaderCase{"PostScriptWrapped", "%!PS-Adobe-3.0 PDF-1.2\n", true, "1.2"},
                    THeaderCase{"NoDigits", "%PDF-x\n", true, ""},
                    THeaderCase{"TwoDots", "%PDF-1.2.3\n", false, ""},
                    THeaderCase{"None", "%!PS-Adobe-3.0\n", false, ""}),
    CaseName<THeaderCase>);

// The update's only row marks object 4 free at offset 0. The older section's entry must still be
// used, so "(five)" is read. XRefSections is expected newest first, and the kept trailer has no
// /Prev.
TEST(LoadEdges, AFreeEntryInTheNewerSectionHidesNothing) {
  TFile file = MakeFile("%PDF-1.4\n", {kCatalog, kPages, kPage, "(five)"}, "/Size 5 /Root 1 0 R");
  const size_t update = file.Text.size();
  file.Text += "xref\n4 1\n" + Entry(0, 'f') + "trailer\n<< /Size 5 /Root 1 0 R /Prev " +
               std::to_string(file.XRef) + " >>\nstartxref\n" + std::to_string(update) +
               "\n%%EOF\n";
  auto document = Load(file.Text);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Text(*document, 4), "(five)");
  EXPECT_EQ(document->XRefSections,
            (std::vector<int64_t>{static_cast<int64_t>(update), static_cast<int64_t>(file.XRef)}));
  EXPECT_EQ(document->Trailer->IndexOfKey("Prev"), -1);
}

// A sixth row with object 4's offset goes before "trailer", and the count becomes 6, so that row
// is read as object 5.
TEST(LoadEdges, TwoEntriesAtOneOffsetAreADamagedTable) {
  TFile file = MakeFile("%PDF-1.4\n", {kCatalog, kPages, kPage, "(four)"}, "/Size 6 /Root 1 0 R");
  const std::string entry = Entry(file.Offsets[3], 'n');
  file.Text.insert(file.Text.find("trailer"), entry);
  // 8 is the length of "xref\n0 5", so only the count digit changes. The table does not move, but
  // startxref is rewritten from its position found again.
  file.Text.replace(file.Text.find("xref\n0 5"), 8, "xref\n0 6");
  const size_t xref = file.Text.find("xref\n0 6");
  // Adding 10 skips "startxref\n"; replacing to npos drops the old number and %%EOF.
  file.Text.replace(file.Text.rfind("startxref\n") + 10, std::string::npos,
                    std::to_string(xref) + "\n%%EOF\n");
  // The bytes there are object 4; object 5's entry points at no object 5.
  EXPECT_EQ(Load(file.Text), nullptr);
}

// With /Size 2 or no /Size, /Size must become one above the highest loaded number, and a new
// object must take that number and raise /Size by one.
TEST(LoadEdges, TheTrailerSizeCoversTheHighestObject) {
  for (const std::string size : {"/Size 2", ""}) {
    auto document =
        Load(MakeFile("%PDF-1.4\n", {kCatalog, kPages, kPage}, size + " /Root 1 0 R").Text);
    ASSERT_NE(document, nullptr) << size;
    // Selecting page 1 for drawing may have added its content stream.
    int32_t highest = 0;
    for (const auto& indObj : document->IndObjs) highest = std::max(highest, indObj->ObjNum);
    EXPECT_GE(highest, 3);
    EXPECT_EQ(document->Trailer->GetInteger("Size", 0), highest + 1) << size;
    TPDFIndObj* added = document->AddIndObj(document->Structure->NewNull());
    EXPECT_EQ(added->ObjNum, highest + 1);
    EXPECT_EQ(document->Trailer->GetInteger("Size", 0), highest + 2);
  }
}

TEST(LoadEdges, NewNumbersStayAboveAClaimedSize) {
  struct TCase {
    std::string size;
    int32_t first;  // the first new number; 0: numbering fails
  };
  // /Size 50 keeps numbers below 50 unused, so the first new one is 50. 8388608 is expected to
  // leave no number, so AddIndObj throws. 8388609, 2147483647 and -4 are expected to be ignored in
  // favour of highest + 1.
  for (const TCase& c : std::vector<TCase>{{"/Size 50", 50},
                                           {"/Size 8388608", 0},
                                           {"/Size 8388609", 4},
                                           {"/Size 2147483647", 4},
                                           {"/Size -4", 4}}) {
    auto document =
        Load(MakeFile("%PDF-1.4\n", {kCatalog, kPages, kPage}, c.size + " /Root 1 0 R").Text);
    // Selecting page 1 for drawing numbers a content stream when the page has
    // none, so a load may already fail for want of a number.
    if (c.first == 0 && document == nullptr) continue;
    ASSERT_NE(document, nullptr) << c.size;
    if (c.first == 0) {
      EXPECT_THROW(document->AddIndObj(document->Structure->NewNull()), Exception) << c.size;
      continue;
    }
    int32_t highest = 0;
    for (const auto& indObj : document->IndObjs) highest = std::max(highest, indObj->ObjNum);
    // With highest 3 and first 50 this gives 50. With first 4 it gives highest + 1, which is 5
    // when loading added a content stream.
    const int32_t expected = std::max(highest + 1, c.first);
    TPDFIndObj* added = document->AddIndObj(document->Structure->NewNull());
    EXPECT_EQ(added->ObjNum, expected) << c.size;
    EXPECT_EQ(document->Trailer->GetInteger("Size", 0), expected + 1) << c.size;
  }
}

TEST(LoadEdges, AHybridFileTakesTheTableFirstThenItsStream) {
  // Object 3 is in the table and, elsewhere, in the stream; object 4 only in
  // the stream, as a plain object.
  TFile file = MakeFile("%PDF-1.5\n", {kCatalog, kPages, kPage, "(four)", "(wrong three)"},
                        "/Size 6 /Root 1 0 R");
  // Drops MakeFile's table and trailer but keeps objects 1 to 5, so the stream and a new table can
  // follow.
  file.Text.resize(file.XRef);
  const size_t stream = file.Text.size();
  std::string rows;
  // With /W [1 2 0] each row is three bytes: type 1 and a big-endian two-byte offset, with no
  // generation bytes. /Index [3 2] makes the first row object 3, aimed at object 5's bytes, and
  // the second object 4. Two rows give /Length 6, and the offsets fit two bytes in a file this
  // small.
  for (size_t offset : {file.Offsets[4], file.Offsets[3]}) {
    rows += '\x01';
    rows += static_cast<char>((offset >> 8) & 0xFF);
    rows += static_cast<char>(offset & 0xFF);
  }
  file.Text += "6 0 obj\n<< /Type /XRef /Size 7 /Index [3 2] /W [1 2 0] /Length 6 >>\nstream\n" +
               rows + "\nendstream\nendobj\n";
  const size_t table = file.Text.size();
  // The table lists objects 0 to 3 only, so object 4 is reached only through /XRefStm. Object 3 is
  // in both, and the test expects the table's entry to win.
  file.Text += "xref\n0 4\n0000000000 65535 f \n" + Entry(file.Offsets[0], 'n') +
               Entry(file.Offsets[1], 'n') + Entry(file.Offsets[2], 'n') +
               "trailer\n<< /Size 7 /Root 1 0 R /XRefStm " + std::to_string(stream) +
               " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
  auto document = Load(file.Text);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->GetPageCount(), 1);
  EXPECT_NE(Text(*document, 3).find("/Page"), std::string::npos);
  EXPECT_EQ(Text(*document, 4), "(four)");
}

TEST(LoadEdges, BrokenFilesFailAndLeaveAnEmptyDocument) {
  const std::string good =
      MakeFile("%PDF-1.4\n", {kCatalog, kPages, kPage}, "/Size 4 /Root 1 0 R").Text;
  const std::vector<std::string> broken = {
      "", good.substr(0, good.rfind("%%EOF")),                      // no end: reading starts at 0
      good.substr(0, good.find("xref")) + "startxref\n9\n%%EOF\n",  // no section there
      MakeFile("%PDF-1.4\n", {kCatalog, kPages, kPage}, "/Size 4").Text,  // no /Root
  };
  for (const std::string& bytes : broken) {
    TMemoryStream stream;
    stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    // A document built here rather than by Load, so the test can inspect what a failed load leaves
    // behind.
    TPDFDocument document;
    EXPECT_FALSE(document.LoadPDF(stream));
    EXPECT_TRUE(document.IndObjs.empty());
    EXPECT_TRUE(document.FileText.empty());
    EXPECT_EQ(document.GetPageCount(), 0);
  }
}

}  // namespace
