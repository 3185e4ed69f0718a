// The bytes of documents appended to as the scanning tool appends (load, new
// pages each holding an image, every page's content compressed, save through
// the façade), held against files saved by an earlier build: the page tree's
// lookups may change, what it writes may not. What differs from run to run
// is masked: the dates of the save (in the Info dictionary and in XMP
// metadata) and the drawn image names (a digest of the clock), also inside
// the compressed drawing streams, which are compared inflated, so the
// cross-reference offsets are checked against the file itself instead of
// compared.
//
// MERVANE_WRITE_APPEND_BYTES=1 writes the expected files anew instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "pdf/uPDFFacade.h"
#include "pdf/uPDFFlate.h"
#include "tests/pdf/handmade_pdf.h"
#include "tests/platform/TestSupport.h"

namespace {

std::string FixturePath(const std::string& name) {
  return std::string(std::getenv("MERVANE_TEST_DATA")) + "/fixtures/append_bytes/" + name;
}

// Every in-use entry of the last cross-reference table points at its own
// "n g obj" and startxref at the table: "" when so, else what is wrong.
std::string XRefFaults(const std::string& file) {
  const size_t table = file.rfind("\nxref\n");
  if (table == std::string::npos) return "no table";
  std::string faults;
  const size_t start = file.rfind("startxref\n");
  if (start == std::string::npos || std::stoull(file.substr(start + 10)) != table + 1)
    faults += "startxref; ";
  size_t line = file.find('\n', table + 6) + 1;
  int32_t first = 0;
  int32_t count = 0;
  std::sscanf(file.c_str() + table + 6, "%d %d", &first, &count);
  for (int32_t number = first; number < first + count; ++number, line += 20) {
    if (file.compare(line + 17, 1, "n") != 0) continue;
    const size_t offset = std::stoull(file.substr(line, 10));
    const std::string own = std::to_string(number) + " " +
                            std::to_string(std::stoi(file.substr(line + 11, 5))) + " obj";
    if (file.compare(offset, own.size(), own) != 0)
      faults += "object " + std::to_string(number) + "; ";
  }
  return faults;
}

// The file with the drawing streams inflated, the offsets of the table
// blanked, and dates and image names masked to their own length.
std::string Normalised(const std::string& file) {
  const std::string drawing = "\n/LC /vUDU\n/Filter /FlateDecode\n>>\nstream\n";
  std::string out;
  size_t pos = 0;
  for (size_t at = file.find(drawing); at != std::string::npos; at = file.find(drawing, pos)) {
    const size_t length = file.rfind("/Length ", at);
    const size_t data = at + drawing.size();
    out += file.substr(pos, length - pos) + "/Length of the drawing" + drawing;
    const size_t bytes = std::stoull(file.substr(length + 8, at - length - 8));
    out += FlateDecompressString(file.substr(data, bytes));
    pos = data + bytes;
  }
  out += file.substr(pos);
  const auto blank = [&out](const std::regex& pattern, size_t skip, char fill) {
    const std::string copy = out;
    for (auto it = std::sregex_iterator(copy.begin(), copy.end(), pattern);
         it != std::sregex_iterator(); ++it) {
      const auto end = static_cast<size_t>(it->position() + it->length());
      for (size_t i = static_cast<size_t>(it->position()) + skip; i < end; ++i) {
        if (out[i] != ')' && out[i] != '\'' && out[i] != ' ') out[i] = fill;
      }
    }
  };
  blank(std::regex(R"(\(D:[0-9Z+\-']+\))"), 3, '0');
  // The same instants in the XMP metadata the append writes.
  blank(std::regex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]+(Z|[+\-][0-9]{2}:[0-9]{2})?)"), 0, '0');
  blank(std::regex("vUDUIm[0-9a-f]{8}"), 6, 'x');
  blank(std::regex("[0-9]{10} [0-9]{5} n"), 0, '#');
  blank(std::regex("startxref\n[0-9]+"), 10, '#');
  return out;
}

// Appends `pages` pages, each a 2 x 1.5 inch page with the image filling it,
// with the calls and in the order of the tool's PDF assembly.
void AppendAsTheToolDoes(TPDFFacade& pdf, const std::string& jpeg, int32_t pages) {
  const int32_t before = pdf.PageCount();
  pdf.SelectPage(before);
  pdf.SetInformation(kPDFInfoAuthor, "Tandrel Ltd");
  pdf.SetInformation(kPDFInfoTitle, "Quillory Document");
  pdf.SetInformation(kPDFInfoSubject, "");
  pdf.SetInformation(kPDFInfoKeywords, "");
  pdf.SetInformation(kPDFInfoCreator, "Tandrel Ltd");
  pdf.SetInformation(kPDFInfoProducer, "Tandrel Ltd");
  pdf.SetOrigin(kPDFOriginTopLeft);
  pdf.SetMeasurementUnits(kPDFUnitMillimetres);
  ASSERT_EQ(pdf.NewPages(pages), before + pages);
  for (int32_t page = 1; page <= pages; ++page) {
    ASSERT_EQ(pdf.SelectPage(before + page), 1);
    pdf.SetMeasurementUnits(kPDFUnitInches);
    ASSERT_EQ(pdf.SetPageDimensions(2, 1.5), 1);
    ASSERT_GT(pdf.AddImageFromFile(jpeg, 0), 0);
    const double width = pdf.GetPageBox(kPDFMediaBox, kPDFBoxWidth);
    const double height = pdf.GetPageBox(kPDFMediaBox, kPDFBoxHeight);
    ASSERT_EQ(pdf.FitImage(0, 0, width, height, kPDFAlignCentre, kPDFAlignMiddle, kPDFRotateNone),
              1);
  }
  EXPECT_EQ(pdf.CompressContent(), 1);
}

struct TBytesCase {
  std::string name;
  std::string input;  // a fixture file, or the file itself when it starts with %PDF
  int32_t pages;
};

std::string InputBytes(const TBytesCase& c) {
  return c.input.rfind("%PDF", 0) == 0 ? c.input : ReadTextFile(FixturePath(c.input));
}

// A root over two Pages nodes of 2 and 1 pages, the pages with plain content.
std::string NestedTree() {
  return MakePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 3 /MediaBox [ 0 0 300 400 ] >>",
                  "<< /Type /Pages /Parent 2 0 R /Kids [ 5 0 R 6 0 R ] /Count 2 >>",
                  "<< /Type /Pages /Parent 2 0 R /Kids [ 7 0 R ] /Count 1 >>",
                  "<< /Type /Page /Parent 3 0 R /Contents 8 0 R >>",
                  "<< /Type /Page /Parent 3 0 R >>",
                  "<< /Type /Page /Parent 4 0 R /MediaBox [ 0 0 200 200 ] /Contents 8 0 R >>",
                  "<< /Length 17 >>\nstream\n0 0 m 50 50 l S\nendstream"});
}

// Two pages: one with a plain content stream, one with an array of a plain
// and an ASCII85 stream.
std::string PlainOldContent() {
  return MakePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 2 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] /Contents 5 0 R >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] /Contents [ 5 0 R 6 0 "
                  "R ] >>",
                  "<< /Length 19 >>\nstream\n0 0 m 100 100 l S\nendstream",
                  "<< /Length 24 /Filter /ASCII85Decode >>\nstream\n0H`%lD'1Pe0H`)(0Hb0S;Z~>"
                  "\nendstream"});
}

class AppendBytes : public testing::TestWithParam<TBytesCase> {};

TEST_P(AppendBytes, AreThoseOfTheEarlierBuild) {
  const TBytesCase& c = GetParam();
  TempFolder folder;
  const std::string in = folder / "in.pdf";
  const std::string out = folder / "out.pdf";
  WriteTextFile(in, InputBytes(c));
  {
    TPDFFacade pdf;
    ASSERT_EQ(pdf.LoadFromFile(in), 1);
    AppendAsTheToolDoes(pdf, FixturePath("page.jpg"), c.pages);
    ASSERT_EQ(pdf.SaveToFile(out), 1);
  }
  const std::string saved = ReadTextFile(out);
  EXPECT_EQ(XRefFaults(saved), "");
  const std::string actual = Normalised(saved);
  const std::string expectedPath = FixturePath(c.name + ".pdf");
  if (std::getenv("MERVANE_WRITE_APPEND_BYTES") != nullptr) WriteTextFile(expectedPath, actual);
  const std::string expected = ReadTextFile(expectedPath);
  size_t differ = 0;
  while (differ < actual.size() && differ < expected.size() && actual[differ] == expected[differ])
    ++differ;
  EXPECT_TRUE(actual == expected) << "first difference at byte " << differ << " of "
                                  << actual.size() << " (expected " << expected.size() << ")";
}

INSTANTIATE_TEST_SUITE_P(Table, AppendBytes,
                         testing::Values(TBytesCase{"Ghostscript", "ghostscript3.pdf", 2},
                                         TBytesCase{"NestedTree", NestedTree(), 2},
                                         TBytesCase{"PlainOldContent", PlainOldContent(), 1}),
                         CaseName<TBytesCase>);

}  // namespace
