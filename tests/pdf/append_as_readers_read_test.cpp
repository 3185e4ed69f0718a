// Appending to documents that readers read in more than one way: bytes before
// the header (a byte-order mark, a line a download left), padding after the
// end marker, and a stream whose stated length ends before its data does,
// with the word "endstream" inside a string of the data. poppler, qpdf,
// MuPDF and ghostscript each take the table's offsets from the file's start,
// from the header, or rebuild the table from the objects' headers; a stream
// cut at the word is drawn blank by one and whole by another. Each document
// is either appended to, with the saved file passing qpdf --check, its old
// page drawn by poppler (pdftoppm) and MuPDF (mutool draw) as the document
// without the quirk draws it and its new page there, or refused with the file
// byte for byte as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pdf/uPDFFacade.h"
#include "tests/pdf/handmade_pdf.h"
#include "tests/pdf/load_fixtures.h"
#include "tests/tool/pdf_probe.h"

namespace {

const std::string kHeader = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
const std::string kByteOrderMark = "\xEF\xBB\xBF";
const std::string kDownloadLine = "Content-Type: application/pdf\r\n\r\n";

// A blue rectangle and a word, or a word that is the stream's closing keyword
// inside a string, then the rectangle.
const std::string kDrawing = "0 0 1 rg 100 100 300 400 re f BT /F1 48 Tf 120 600 Td (Hello) Tj ET";
const std::string kKeywordInAString =
    "BT /F1 24 Tf 100 650 Td (endstream) Tj ET 0 0 1 rg 100 100 300 400 re f";

// The objects of a one-page document drawing `content`, whose stated length
// is `length` (the content's own when negative).
std::vector<THandmadeObject> PageObjects(const std::string& content, int64_t length = -1) {
  const int64_t stated = length < 0 ? static_cast<int64_t>(content.size()) : length;
  return {
      {1, "<< /Type /Catalog /Pages 2 0 R >>", ""},
      {2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>", ""},
      {3,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources "
       "<< /Font << /F1 5 0 R >> >> >>",
       ""},
      {4, "<< /Length " + std::to_string(stated) + " >>\nstream\n" + content + "\nendstream", ""},
      {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", ""}};
}

const std::string kTrailer = "/Size 6 /Root 1 0 R";

// `before` the header; the table's offsets from the header (as a file that
// was written and then had bytes put in front of it), or from the file's
// start (as a writer that wrote the bytes itself).
std::string Prefixed(const std::string& before, bool offsetsFromHeader,
                     const std::string& content = kDrawing) {
  if (offsetsFromHeader)
    return before + MakePdfWithTable(kHeader, PageObjects(content), {1, 2, 3, 4, 5}, kTrailer);
  return MakePdfWithTable(before + kHeader, PageObjects(content), {1, 2, 3, 4, 5}, kTrailer);
}

std::string Plain(const std::string& content = kDrawing, int64_t length = -1) {
  return MakePdfWithTable(kHeader, PageObjects(content, length), {1, 2, 3, 4, 5}, kTrailer);
}

// The document with a second content object 4 after the listed one, drawing
// red, which the table does not list: a reader that rebuilds the table from
// the objects' headers takes it, one that reads the table does not.
std::string WithAnUnlistedLaterVersion(std::string text) {
  const std::string red = "1 0 0 rg 100 100 300 400 re f";
  const size_t table = text.rfind("\nxref\n") + 1;
  const std::string object = "4 0 obj\n<< /Length " + std::to_string(red.size()) + " >>\nstream\n" +
                             red + "\nendstream\nendobj\n";
  text.insert(table, object);
  // The table and startxref move on by the object's size.
  const size_t start = text.rfind("startxref\n") + 10;
  const size_t end = text.find('\n', start);
  const int64_t position = std::stoll(text.substr(start, end - start));
  return text.replace(start, end - start,
                      std::to_string(position + static_cast<int64_t>(object.size())));
}

// The document updated in place, as an editor appends a section: the
// content, object 4, drawn red by a newer version that the new section lists,
// which points back to the old one with /Prev. The old version's header
// stays before the new one's, where a rebuilt table passes over it.
const std::string kRed = "1 0 0 rg 100 100 300 400 re f";

std::string Updated(std::string text) {
  const size_t start = text.rfind("startxref\n") + 10;
  const std::string previous = text.substr(start, text.find('\n', start) - start);
  const auto object = static_cast<int64_t>(text.size());
  text += "4 0 obj\n<< /Length " + std::to_string(kRed.size()) + " >>\nstream\n" + kRed +
          "\nendstream\nendobj\n";
  const auto table = static_cast<int64_t>(text.size());
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(object));
  return text + "xref\n4 1\n" + entry + "trailer\n<< " + kTrailer + " /Prev " + previous +
         " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
}

struct TQuirkCase {
  std::string name;
  std::function<std::string()> document;
  bool appended;
  // The document whose first page the old page draws as (poppler and MuPDF).
  std::function<std::string()> drawnAs = [] { return Plain(); };
};

std::string PopplerPage(const std::string& pdf, int page) {
  const std::string number = std::to_string(page);
  return ToolOutput("pdftoppm -r 20 -f " + number + " -l " + number + " " + Quoted(pdf));
}

std::string MuPdfPage(const std::string& pdf, int page) {
  return ToolOutput("mutool draw -q -r 20 -F pnm -o - " + Quoted(pdf) + " " + std::to_string(page));
}

int PopplerPageCount(const std::string& folder, const std::string& pdf) {
  const std::string prefix = folder + "/counted";
  ToolOutput("rm -f " + Quoted(prefix) + "-*.ppm; pdftoppm -r 5 " + Quoted(pdf) + " " +
             Quoted(prefix));
  return std::stoi(ToolOutput("ls " + Quoted(folder) + " | grep -c '^counted-.*\\.ppm$'"));
}

// Cases print as their names, not as their bytes.
void PrintTo(const TQuirkCase& c, std::ostream* out) { *out << c.name; }

class AppendAsReadersRead : public testing::TestWithParam<TQuirkCase> {};

TEST_P(AppendAsReadersRead, AppendsWhereReadersAgreeOrRefusesUntouched) {
  const TQuirkCase& c = GetParam();
  TempFolder folder;
  const std::string document = c.document();
  const std::string pdf = folder / "doc.pdf";
  WriteTextFile(pdf, document);
  const std::string jpeg = folder / "page.jpg";
  ASSERT_TRUE(kavu_test::MakeJpeg(jpeg, 60, 60, 30));
  bool saved = false;
  {
    TPDFFacade pdfFile;
    if (pdfFile.LoadFromFile(pdf) == 1) {
      ASSERT_EQ(pdfFile.PageCount(), 1);
      ASSERT_EQ(pdfFile.NewPages(1), 2);
      pdfFile.SetMeasurementUnits(kPDFUnitInches);
      ASSERT_EQ(pdfFile.SetPageDimensions(2, 2), 1);
      ASSERT_GT(pdfFile.AddImageFromFile(jpeg, 0), 0);
      ASSERT_EQ(pdfFile.FitImage(0, 0, 2, 2, kPDFAlignCentre, kPDFAlignMiddle, kPDFRotateNone), 1);
      saved = pdfFile.SaveToFile(pdf) == 1;
      if (!saved) {
        EXPECT_TRUE(pdfFile.LastErrorFromReading()) << pdfFile.LastErrorText();
      }
    }
  }
  if (!c.appended) {
    EXPECT_FALSE(saved);
    EXPECT_TRUE(ReadTextFile(pdf) == document) << "the refused document was changed";
    return;
  }
  ASSERT_TRUE(saved);
  const TCommandResult check = RunCommand("qpdf --check " + Quoted(pdf) + " 2>&1");
  EXPECT_EQ(check.Status, 0) << check.Output;
  EXPECT_EQ(PopplerPageCount(folder.Path(), pdf), 2);
  const std::string original = folder / "original.pdf";
  WriteTextFile(original, c.drawnAs());
  const std::string drawn = PopplerPage(original, 1);
  ASSERT_EQ(drawn.substr(0, 2), "P6");
  EXPECT_TRUE(PopplerPage(pdf, 1) == drawn) << "poppler draws the old page otherwise";
  EXPECT_TRUE(MuPdfPage(pdf, 1) == MuPdfPage(original, 1)) << "MuPDF draws the old page otherwise";
  EXPECT_EQ(MuPdfPage(pdf, 2).substr(0, 1), "P");
}

std::string Padded(const std::string& padding) { return Plain() + padding; }

INSTANTIATE_TEST_SUITE_P(
    Documents, AppendAsReadersRead,
    testing::Values(
        TQuirkCase{"Plain", [] { return Plain(); }, true},
        // Every reader reads these, some from the table and some rebuilding
        // it, and all find the same objects.
        TQuirkCase{"AByteOrderMarkOffsetsFromTheHeader",
                   [] { return Prefixed(kByteOrderMark, true); }, true},
        TQuirkCase{"AByteOrderMarkOffsetsFromTheStart",
                   [] { return Prefixed(kByteOrderMark, false); }, true},
        TQuirkCase{"ADownloadLineOffsetsFromTheHeader",
                   [] { return Prefixed(kDownloadLine, true); }, true},
        TQuirkCase{"ADownloadLineOffsetsFromTheStart",
                   [] { return Prefixed(kDownloadLine, false); }, true},
        TQuirkCase{"AByteOrderMarkBeforeAnUpdatedDocument",
                   [] { return Updated(Prefixed(kByteOrderMark, false)); }, true,
                   [] { return Plain(kRed); }},
        TQuirkCase{"ANearlyFullKilobyteBeforeTheHeader",
                   [] { return Prefixed(std::string(1000, ' ') + "\n", true); }, true},
        // The header beyond the first kilobyte is no header to readers.
        TQuirkCase{"MoreThanAKilobyteBeforeTheHeader",
                   [] { return Prefixed(std::string(1100, ' ') + "\n", true); }, false},
        // Where readers that rebuild the table find other objects than the
        // ones it lists, the readers that read it draw another page.
        TQuirkCase{"AByteOrderMarkAndAnObjectRebuildingFinds",
                   [] { return WithAnUnlistedLaterVersion(Prefixed(kByteOrderMark, true)); },
                   false},
        TQuirkCase{"ADownloadLineAndAnObjectRebuildingFinds",
                   [] { return WithAnUnlistedLaterVersion(Prefixed(kDownloadLine, false)); },
                   false},
        TQuirkCase{"NulsAfterTheMarker", [] { return Padded(std::string(100, '\0')); }, true},
        TQuirkCase{"WhiteSpaceAfterTheMarker", [] { return Padded(" \r\n\t\f\r\n"); }, true},
        TQuirkCase{"NulsInPlaceOfTheLastLineEnd",
                   [] {
                     std::string text = Plain();
                     text.pop_back();
                     return text + std::string(40, '\0');
                   },
                   true},
        // Past the last kilobyte that readers look in, some rebuild the
        // table: what they find is the table's own.
        TQuirkCase{"TwoKilobytesOfNulsAfterTheMarker",
                   [] { return Padded(std::string(2048, '\0')); }, true},
        TQuirkCase{"TwoKilobytesOfNulsAndAnObjectRebuildingFinds",
                   [] { return WithAnUnlistedLaterVersion(Plain()) + std::string(2048, '\0'); },
                   false},
        TQuirkCase{"APageOfNulsAfterTheMarker", [] { return Padded(std::string(70000, '\0')); },
                   true},
        // Bytes other than padding after the marker are no padding.
        TQuirkCase{"TwoKilobytesOfTextAfterTheMarker",
                   [] { return Padded(std::string(2048, 'x')); }, false},
        // A wrong length whose data ends at the only closing keyword is read
        // to there by all.
        TQuirkCase{"AShortLength",
                   [] { return Plain(kDrawing, static_cast<int64_t>(kDrawing.size()) - 12); },
                   true},
        TQuirkCase{"ALongLength",
                   [] { return Plain(kDrawing, static_cast<int64_t>(kDrawing.size()) + 30); },
                   true},
        // The right length passes over the keyword in the string.
        TQuirkCase{"TheKeywordInAStringWithTheRightLength", [] { return Plain(kKeywordInAString); },
                   true, [] { return Plain(kKeywordInAString); }},
        // poppler draws the page whole, MuPDF cuts it at the word and draws
        // nothing.
        TQuirkCase{"TheKeywordInAStringAfterAShortLength",
                   [] { return Plain(kKeywordInAString, 10); }, false},
        TQuirkCase{"TheKeywordInAStringWithNoLength",
                   [] {
                     std::string text = Plain(kKeywordInAString);
                     const size_t length = text.find("/Length ");
                     return text.replace(length, 7, "/Foobar");
                   },
                   false}),
    [](const testing::TestParamInfo<TQuirkCase>& row) { return row.param.name; });

}  // namespace
