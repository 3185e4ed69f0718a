// The cross-reference table a save writes, as qpdf reads it: offsets of ten
// digits up to the last ones a table can give, a generation of 65535, free
// entries between objects and a new subsection after a long run of free
// numbers. The document is a sparse file (its image data a hole), so that
// its last objects lie just below the largest position of a table entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "pdf/uPDFDocument.h"
#include "platform/Files.h"
#include "tests/pdf/load_fixtures.h"
#include "tests/pdf/sparse_pdf.h"
#include "tests/platform/TestSupport.h"

namespace {

// One entry line of a classic table, as the fixture's own table has it.
std::string EntryLine(int64_t offset, int32_t generation, char kind) {
  char line[32];
  std::snprintf(line, sizeof line, "%010lld %05d %c \n", static_cast<long long>(offset), generation,
                kind);
  return line;
}

// qpdf's "n/g: uncompressed; offset = x" lines: the in-use entries it read
// from the table, by "n/g".
std::map<std::string, int64_t> QpdfEntries(const std::string& path) {
  std::map<std::string, int64_t> entries;
  std::istringstream lines(ToolOutput("qpdf --show-xref " + Quoted(path)));
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": uncompressed; offset = ");
    if (colon == std::string::npos) continue;
    entries[line.substr(0, colon)] = std::stoll(line.substr(colon + 25));
  }
  return entries;
}

TEST(SaveXRefTable, TheEdgesOfItsEntriesReadBackInQpdf) {
  TempFolder folder;
  TSparsePdf pdf;
  // The image's data ends a little below the table's last position, and the
  // objects after it lie there.
  const int64_t rows = (MaxTableOffset - 65536 * 4) / 65536;
  SparseOnePageDocument(pdf, rows);
  // Object 9 of generation 65535, named by the catalog; 7 and 8 are free, and
  // so are the numbers from 10 to 2999, too many to list: 3000 starts a
  // subsection of its own.
  pdf.Mark("9").Add("9 65535 obj\n<< /Title (generation 65535) >>\nendobj\n");
  pdf.Object(3000, "(far)");
  pdf.Mark("xref").Add("xref\n0 10\n" + EntryLine(0, 65535, 'f'));
  for (int32_t number = 1; number <= 6; ++number)
    pdf.Add(EntryLine(pdf.At(std::to_string(number)), 0, 'n'));
  pdf.Add(EntryLine(0, 0, 'f') + EntryLine(0, 0, 'f') + EntryLine(pdf.At("9"), 65535, 'n'));
  pdf.Add("3000 1\n" + EntryLine(pdf.At("3000"), 0, 'n'));
  pdf.Add("trailer\n<< /Size 3001 /Root 1 0 R /Info 9 65535 R >>\n").StartXRef("xref");
  const std::string path = folder / "doc.pdf";
  ASSERT_TRUE(pdf.Write(path));
  ASSERT_GT(pdf.At("1"), int64_t{9999000000});
  ASSERT_EQ(QpdfEntries(path).size(), 8U) << "the fixture, as qpdf reads it";

  TPDFDocument document;
  ASSERT_TRUE(document.LoadPDFMapped(path, TMapReading::Cached));
  const std::string saved = folder / "saved.pdf";
  TSparseOutput out(saved);
  ASSERT_TRUE(document.WritePDF(out)) << document.SaveFailure;
  ASSERT_TRUE(out.Close());

  // qpdf reads the saved table without a warning (it would repair a table
  // it cannot read), every entry it finds in use at its object's header.
  EXPECT_EQ(RunCommand("qpdf --show-xref " + Quoted(saved)).Status, 0);
  const std::map<std::string, int64_t> entries = QpdfEntries(saved);
  for (const std::string name : {"1/0", "2/0", "3/0", "4/0", "5/0", "6/0", "9/65535", "3000/0"})
    ASSERT_EQ(entries.count(name), 1U) << name << " is not in use to qpdf";
  for (const auto& [name, offset] : entries) {
    const int32_t number = std::stoi(name.substr(0, name.find('/')));
    const std::string header =
        std::to_string(number) + " " + name.substr(name.find('/') + 1) + " obj";
    EXPECT_EQ(ReadAt(saved, offset, header.size()), header) << name;
    // The free numbers stay free; the document's own new objects come after
    // the highest.
    EXPECT_TRUE((number >= 1 && number <= 6) || number == 9 || number >= 3000) << name;
    // Every object after the image lies at a position of ten digits.
    if (number != 5) {
      EXPECT_GT(offset, int64_t{9999000000}) << name;
    }
  }
  EXPECT_LE(entries.at("1/0"), MaxTableOffset);
  // The table's text itself: entries of twenty bytes, the free ones between
  // 6 and 9 listed, the far object in a subsection of its own (with the
  // document's new objects after it).
  const std::string tail = ReadAt(saved, FileSizeOf(saved) - 40, 40);
  const int64_t xref = std::stoll(tail.substr(tail.rfind("startxref\n") + 10));
  const std::string table = ReadAt(saved, xref, 4096);
  std::string listed = "xref\n0 10\n" + EntryLine(0, 65535, 'f');
  for (const std::string name : {"1/0", "2/0", "3/0", "4/0", "5/0", "6/0"})
    listed += EntryLine(entries.at(name), 0, 'n');
  listed += EntryLine(0, 0, 'f') + EntryLine(0, 0, 'f') +
            EntryLine(entries.at("9/65535"), 65535, 'n') + "3000 ";
  EXPECT_EQ(table.substr(0, listed.size()), listed);
  const size_t far = table.find('\n', listed.size()) + 1;
  EXPECT_EQ(table.substr(far, 20), EntryLine(entries.at("3000/0"), 0, 'n'));
}

}  // namespace
