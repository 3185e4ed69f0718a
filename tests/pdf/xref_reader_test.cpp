// The cross-reference reader over hand-made files: classic tables with their
// line ends and subsections, cross-reference streams with their widths and
// index, the /Prev and /XRefStm chains, and the claims of hostile files.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "pdf/uPDFFlate.h"
#include "pdf/uPDFXRef.h"
#include "tests/platform/TestSupport.h"

namespace {

// One reported entry; for a compressed entry, kind 'c', Offset holds the stream's object number
// and Generation the index within it, as the stream cases show.
struct TEntry {
  int64_t ObjNum, Offset, Generation;
  char Kind;
  bool operator==(const TEntry& other) const {
    return ObjNum == other.ObjNum && Offset == other.Offset && Generation == other.Generation &&
           Kind == other.Kind;
  }
};

// Prints an entry in braces so a failed comparison of vectors shows every entry.
std::ostream& operator<<(std::ostream& out, const TEntry& e) {
  return out << "{" << e.ObjNum << " " << e.Offset << " " << e.Generation << " '" << e.Kind << "'}";
}

// What one read reported.
struct TRead {
  bool Result = false;
  // Every entry OnXRefEntry reported, in reporting order, including objects a newer section has
  // already given.
  std::vector<TEntry> Entries;
  std::vector<std::string> Trailers;
  // The position of each section the reader visited, a failing one included.
  std::vector<int64_t> Sections;
  // Copied from the reader after the read; set for tables that are read but that other readers
  // would rebuild.
  bool Damaged = false;
};

// Reads from the position startxref names, following the chain of sections; the callbacks push
// into read by reference, which outlives the reader.
TRead ReadFile(const std::string& bytes) {
  TRead read;
  TPDFXRefReader reader(bytes);
  reader.OnXRefEntry = [&](int64_t n, int64_t offset, int64_t generation, char kind) {
    read.Entries.push_back({n, offset, generation, kind});
  };
  reader.OnTrailer = [&](const std::string& text) { read.Trailers.push_back(text); };
  reader.OnXRefSection = [&](int64_t position) { read.Sections.push_back(position); };
  read.Result = reader.ReadSection(reader.FindStartXRef());
  read.Damaged = reader.Damaged;
  return read;
}

// A file put together from chunks, with the positions of named chunks, so that
// sections can point at each other.
class TFileBuilder {
 public:
  TFileBuilder& Add(const std::string& bytes) {
    text_ += bytes;
    return *this;
  }
  // Records the current length, which is where the next chunk starts; marking a name again moves
  // it.
  TFileBuilder& Mark(const std::string& name) {
    marks_[name] = static_cast<int64_t>(text_.size());
    return *this;
  }
  // Throws for a name never marked, through std::map::at.
  int64_t At(const std::string& name) const { return marks_.at(name); }
  std::string Position(const std::string& name) const { return std::to_string(At(name)); }
  // "startxref", the position of the named chunk and "%%EOF".
  std::string Finish(const std::string& start) {
    return text_ + "startxref\n" + Position(start) + "\n%%EOF\n";
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
  std::map<std::string, int64_t> marks_;
};

// Ten offset digits, a space, five generation digits, a space and the kind make 18 bytes before
// end, so " \n" gives the usual 20-byte entry; 0, 65535 and 'f' give "0000000000 65535 f".
std::string Entry(int64_t offset, int generation, char kind, const std::string& end) {
  char line[32];
  snprintf(line, sizeof line, "%010lld %05d %c", static_cast<long long>(offset), generation, kind);
  return line + end;
}

// The subsection "7 3" numbers its three entries 7, 8 and 9, and the free entry of object 8
// reports offset 0.
TEST(XRefReader, ClassicTableEntriesWithEveryLineEnd) {
  // Entries of 19, 20 and 21 bytes, as readers take them.
  for (const std::string end : {" \n", "\r\n", "\n", " \r", " \r\n", "\t\n", "  \n"}) {
    TFileBuilder file;
    file.Add("%PDF-1.4\n").Mark("xref");
    file.Add("xref\n0 1\n" + Entry(0, 65535, 'f', end) + "7 3\n" + Entry(17, 0, 'n', end) +
             Entry(0, 0, 'f', end) + Entry(123456, 2, 'n', end) +
             "trailer\n<< /Size 10 /Root 1 0 R >>\n");
    const TRead read = ReadFile(file.Finish("xref"));
    EXPECT_TRUE(read.Result);
    const std::vector<TEntry> expected = {
        {0, 0, 65535, 'f'}, {7, 17, 0, 'n'}, {8, 0, 0, 'f'}, {9, 123456, 2, 'n'}};
    EXPECT_EQ(read.Entries, expected) << "line end of " << end.size() << " bytes";
    ASSERT_EQ(read.Trailers.size(), 1u);
    EXPECT_NE(read.Trailers[0].find("/Root 1 0 R"), std::string::npos);
    EXPECT_EQ(read.Sections, std::vector<int64_t>{file.At("xref")});
  }
}

// The earlier startxref naming 1 is stale; only the number before the last %%EOF counts, and no
// marker, a blank number or an empty file give 0.
TEST(XRefReader, StartXRefIsTheNumberBeforeTheLastEndOfFile) {
  TFileBuilder file;
  file.Add("%PDF-1.4\n")
      .Mark("old")
      .Add("xref\n0 1\n" + Entry(0, 65535, 'f', " \n") + "trailer\n<< /Size 1 >>\n");
  file.Add("startxref\n1\n%%EOF\n").Mark("new");
  file.Add("xref\n0 1\n" + Entry(0, 65535, 'f', " \n") + "trailer\n<< /Size 2 >>\n");
  const std::string bytes = file.Finish("new");
  TPDFXRefReader reader(bytes);
  EXPECT_EQ(reader.FindStartXRef(), file.At("new"));
  EXPECT_EQ(TPDFXRefReader("no end here").FindStartXRef(), 0);
  EXPECT_EQ(TPDFXRefReader("startxref\n   \n%%EOF").FindStartXRef(), 0);
  EXPECT_EQ(TPDFXRefReader("").FindStartXRef(), 0);
}

// Padding after the marker is passed over up to MaxEndPadding; once it puts
// the keyword out of the file's last kilobyte, readers that look there only
// miss it.
TEST(XRefReader, StartXRefIsFoundBeforeThePaddingAfterTheMarker) {
  const std::string end = "startxref\n123\n%%EOF";
  struct TPadding {
    std::string bytes;
    int64_t start;
    bool outOfReach;
  };
  // Short whitespace or NULs are passed over; 2048 bytes of padding or more still find 123 but set
  // StartOutOfReach, even exactly MaxEndPadding; past that the result is 0, and 2048 x's are no
  // padding at all.
  for (const TPadding& padding :
       {TPadding{"\n", 123, false}, TPadding{std::string(100, '\0'), 123, false},
        TPadding{"\r\n \t\f" + std::string(40, '\0'), 123, false},
        TPadding{std::string(2048, '\0'), 123, true}, TPadding{std::string(70000, ' '), 123, true},
        TPadding{std::string(MaxEndPadding, '\0'), 123, true},
        TPadding{std::string(MaxEndPadding + 2048, '\0'), 0, false},
        TPadding{std::string(2048, 'x'), 0, false}}) {
    const std::string bytes = end + padding.bytes;
    TPDFXRefReader reader(bytes);
    EXPECT_EQ(reader.FindStartXRef(), padding.start) << padding.bytes.size() << " bytes";
    EXPECT_EQ(reader.StartOutOfReach, padding.outOfReach) << padding.bytes.size() << " bytes";
  }
}

// A base moves every position the file states, an entry's offset 0 and a
// member's stream number excepted.
TEST(XRefReader, TheBaseMovesTheStatedPositions) {
  // The three BOM bytes put before the file shift every object by 3; with Base 3, Based turns the
  // stated startxref into the real position.
  TFileBuilder file;
  file.Add("%PDF-1.4\n").Mark("old");
  file.Add("xref\n0 2\n" + Entry(0, 65535, 'f', " \n") + Entry(9, 0, 'n', " \n") +
           "trailer\n<< /Size 2 >>\n")
      .Mark("new");
  file.Add("xref\n0 3\n" + Entry(0, 65535, 'f', " \n") + Entry(0, 0, 'n', " \n") +
           Entry(20, 0, 'n', " \n") + "trailer\n<< /Size 3 /Prev " +
           std::to_string(file.At("old")) + " >>\n");
  const std::string bytes = "\xEF\xBB\xBF" + file.Finish("new");
  TPDFXRefReader reader(bytes);
  reader.Base = 3;
  std::vector<std::pair<int64_t, int64_t>> entries;
  reader.OnXRefEntry = [&](int64_t number, int64_t offset, int64_t, char kind) {
    if (kind == 'n') entries.emplace_back(number, offset);
  };
  EXPECT_TRUE(reader.ReadSection(reader.Based(reader.FindStartXRef())));
  EXPECT_FALSE(reader.Damaged);
  // In the new section object 1 has offset 0, which stays 0, and object 2 at 20 becomes 23; the
  // /Prev value is moved as well, and the old section's object 1 at 9 becomes 12.
  const std::vector<std::pair<int64_t, int64_t>> expected = {{1, 0}, {2, 23}, {1, 12}};
  EXPECT_EQ(entries, expected);
}

TEST(XRefReader, ReadRangeStaysInsideTheBytes) {
  const std::string bytes = "0123456789";
  TPDFXRefReader reader(bytes);
  // A negative start is clamped to 0 and a length past the end is cut; a negative length or a
  // start at or past the end gives nothing, and INT64_MAX arguments must not overflow.
  EXPECT_EQ(reader.ReadRange(-5, 3), "012");
  EXPECT_EQ(reader.ReadRange(8, 100), "89");
  EXPECT_EQ(reader.ReadRange(10, 1), "");
  EXPECT_EQ(reader.ReadRange(3, -1), "");
  EXPECT_EQ(reader.ReadRange(INT64_MAX, INT64_MAX), "");
  EXPECT_EQ(reader.ReadRange(2, INT64_MAX), "23456789");
}

// Sections are read newest first and each reports its entries, so object 1 comes twice: at 200
// from the new section, then at 15 from the section its /Prev names.
TEST(XRefReader, IncrementalUpdateReadsTheNewestSectionFirst) {
  TFileBuilder file;
  file.Add("%PDF-1.4\n").Mark("old");
  file.Add("xref\n0 2\n" + Entry(0, 65535, 'f', " \n") + Entry(15, 0, 'n', " \n") +
           "trailer\n<< /Size 2 >>\nstartxref\n9\n%%EOF\n");
  file.Mark("new");
  file.Add("xref\n1 1\n" + Entry(200, 0, 'n', " \n") + "trailer\n<< /Size 2 /Prev " +
           file.Position("old") + " >>\n");
  const TRead read = ReadFile(file.Finish("new"));
  EXPECT_TRUE(read.Result);
  const std::vector<TEntry> expected = {{1, 200, 0, 'n'}, {0, 0, 65535, 'f'}, {1, 15, 0, 'n'}};
  EXPECT_EQ(read.Entries, expected);
  EXPECT_EQ(read.Sections, (std::vector<int64_t>{file.At("new"), file.At("old")}));
  ASSERT_EQ(read.Trailers.size(), 2u);
  EXPECT_NE(read.Trailers[0].find("/Prev"), std::string::npos);
}

// A classic section whose trailer holds `links`.
std::string TableSection(const std::string& links) {
  // One free entry and a trailer holding the links; its length depends only on links, which the
  // loop case below relies on.
  return "xref\n0 1\n" + Entry(0, 65535, 'f', " \n") + "trailer\n<< /Size 1 " + links + " >>\n";
}

TEST(XRefReader, ChainsThatLoopFailAndPrevZeroIsAbsent) {
  {
    TFileBuilder file;
    file.Add("%PDF-1.4\n").Mark("a");
    // The header is 9 bytes, so the section at 9 names itself.
    file.Add(TableSection("/Prev 9"));  // points at itself
    EXPECT_FALSE(ReadFile(file.Finish("a")).Result);
  }
  {
    // a -> b -> a through /Prev; a's link is written with three digits so that
    // its length is known before b's position is.
    const std::string head = "%PDF-1.4\n";
    const size_t a = head.size();
    // b follows from a's length: "/Prev 000" is as long as the three-digit link written in its
    // place, which holds while b stays under 1000.
    const size_t b = a + TableSection("/Prev 000").size();
    char link[16];
    snprintf(link, sizeof link, "/Prev %03zu", b);
    const std::string bytes = head + TableSection(link) +
                              TableSection("/Prev " + std::to_string(a)) + "startxref\n" +
                              std::to_string(a) + "\n%%EOF\n";
    const TRead read = ReadFile(bytes);
    EXPECT_FALSE(read.Result);
    // Both sections are recorded before the return to a is seen and the read fails.
    EXPECT_EQ(read.Sections,
              (std::vector<int64_t>{static_cast<int64_t>(a), static_cast<int64_t>(b)}));
  }
  {
    // A loop through /XRefStm fails too, though a failing /XRefStm section
    // would not.
    TFileBuilder file;
    file.Add("%PDF-1.4\n").Mark("a");
    file.Add(TableSection("/XRefStm 9"));
    EXPECT_FALSE(ReadFile(file.Finish("a")).Result);
  }
  {
    TFileBuilder file;
    file.Add("%PDF-1.4\n%" + std::string(60, '-') + "\n").Mark("a");
    // /Prev 0 counts as no /Prev; the /XRefStm at 5 lands inside the header and fails, yet the
    // table's result stands and 5 is still among the sections.
    file.Add(TableSection("/Prev 0 /XRefStm 5"));
    const TRead read = ReadFile(file.Finish("a"));
    EXPECT_TRUE(read.Result);  // the /XRefStm section at 5 fails, which does not count
    EXPECT_EQ(read.Sections, (std::vector<int64_t>{file.At("a"), 5}));
  }
}

TEST(XRefReader, ADeepChainStopsAtTheSectionCap) {
  // Each section's /Prev names the one marked before it and startxref names the last, so the chain
  // holds all the sections; only MaxXRefSections + 1 must fail.
  for (const int64_t sections : {int64_t{100}, MaxXRefSections + 1}) {
    TFileBuilder file;
    file.Add("%PDF-1.4\n");
    std::string previous;
    for (int64_t i = 0; i < sections; ++i) {
      const std::string name = std::to_string(i);
      file.Mark(name).Add(TableSection(previous.empty() ? "" : "/Prev " + file.Position(previous)));
      previous = name;
    }
    const auto started = std::chrono::steady_clock::now();
    const TRead read = ReadFile(file.Finish(previous));
    // A hang guard, far above the 0.1 s the chain takes sanitized.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(read.Result, sections <= MaxXRefSections) << sections << " sections";
  }
}

TEST(XRefReader, SubsectionClaimsBeyondTheDataReadWhatThereIs) {
  // Headers claiming far more entries than the two written, some past 32 bits; the reader stops at
  // the data, keeping the two real entries and reading at most two more from the bytes after them.
  for (const std::string header : {"0 2147483647", "5 9999999999999", "3 4000000000"}) {
    TFileBuilder file;
    file.Add("%PDF-1.4\n").Mark("xref");
    file.Add("xref\n" + header + "\n" + Entry(10, 0, 'n', " \n") + Entry(20, 0, 'n', " \n") +
             "trailer\n<< /Size 2147483647 >>\n");
    const auto started = std::chrono::steady_clock::now();
    const TRead read = ReadFile(file.Finish("xref"));
    // A hang guard: reading what there is takes milliseconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_GE(read.Entries.size(), 2u) << header;
    EXPECT_LE(read.Entries.size(), 4u) << header;
    EXPECT_EQ(read.Entries[1].Offset, 20);
  }
  // A first object number beyond 32 bits ends the subsections.
  TFileBuilder file;
  file.Add("%PDF-1.4\n").Mark("xref");
  // 2147483648 is one more than the largest int32.
  file.Add("xref\n2147483648 1\n" + Entry(10, 0, 'n', " \n") + "trailer\n<< /Size 1 >>\n");
  const TRead read = ReadFile(file.Finish("xref"));
  EXPECT_TRUE(read.Result);
  EXPECT_TRUE(read.Entries.empty());
}

TEST(XRefReader, EntriesAreReadAsTheirWords) {
  struct TCase {
    std::string entry;
    TEntry read;
  };
  // Short words, doubled spaces and tabs are read as words. Where the entry is no such word list,
  // byte 17, where a 20-byte entry has its kind, gives 'x' in one case and a space in the other.
  const TCase cases[] = {
      {"0000000017 00000 n \n", {1, 17, 0, 'n'}},
      {"17 0 n\n", {1, 17, 0, 'n'}},
      {"0000000017  00002  n\r\n", {1, 17, 2, 'n'}},
      {"0000000017\t00000\tf\n", {1, 17, 0, 'f'}},
      // Not three words: the fields where a 20-byte entry has them.
      {"0000000017 00000 x \n", {1, 17, 0, 'x'}},
      {"000000001700000 n  \n", {1, 17, 0, ' '}},
  };
  for (const TCase& c : cases) {
    TFileBuilder file;
    file.Add("%PDF-1.4\n").Mark("xref");
    // The subsection starts at 1, so the case's entry is object 1 and Entry(99) is object 2.
    file.Add("xref\n1 2\n" + c.entry + Entry(99, 0, 'n', " \n") + "trailer\n<< /Size 3 >>\n");
    const TRead read = ReadFile(file.Finish("xref"));
    EXPECT_TRUE(read.Result) << c.entry;
    const std::vector<TEntry> expected = {c.read, {2, 99, 0, 'n'}};
    EXPECT_EQ(read.Entries, expected) << c.entry;
  }
}

// What readers do not read as a table they rebuild from the objects'
// headers, and may find other objects than the table gives: such a table is
// read all the same, and said to be damaged.
TEST(XRefReader, TablesReadersDoNotReadAreDamaged) {
  struct TCase {
    std::string name;
    std::string table;  // after "xref"
    std::string start;  // before the position at the end
    bool damaged;
  };
  const std::string free = Entry(0, 65535, 'f', " \n");
  const std::string used = Entry(9, 0, 'n', " \n");
  const std::string trailer = "trailer\n<< /Size 2 >>\n";
  // Short words and a NUL between words are read as other readers read them; a garbled header,
  // offset or kind, a count beyond the entries, a stray byte, a garbled or unspaced startxref, or
  // a /Prev or /XRefStm that is a reference, 0 or a fraction mark the table damaged, and every
  // case is still read.
  const TCase cases[] = {
      {"Sound", "0 2\n" + free + used + trailer, "startxref\n", false},
      {"LinesOf19And21Bytes",
       "0 2\n" + Entry(0, 65535, 'f', "\n") + Entry(9, 0, 'n', " \r\n") + trailer, "startxref\n",
       false},
      {"TwoSubsections", "0 1\n" + free + "5 1\n" + used + trailer, "startxref\n", false},
      {"EntriesOfShortWords", "0 2\n0 65535 f\n9 0 n\n" + trailer, "startxref\n", false},
      {"AGarbledHeader", "0\xA0 2\n" + free + used + trailer, "startxref\n", true},
      {"AGarbledOffset", "0 2\n" + free + "00000+0009 00000 n \n" + trailer, "startxref\n", true},
      {"AnotherKind", "0 2\n" + free + Entry(9, 0, 'x', " \n") + trailer, "startxref\n", true},
      {"ACountBeyondTheEntries", "0 5\n" + free + used + trailer, "startxref\n", true},
      {"AByteBeforeTheTrailer", "0 2\n" + free + used + "@" + trailer, "startxref\n", true},
      {"AGarbledStartKeyword", "0 2\n" + free + used + trailer, "startxreHH\n", true},
      {"NoBlankAfterTheStartKeyword", "0 2\n" + free + used + trailer, "startxref", true},
      {"ANulBetweenEntryWords", "0 2\n" + free + "0000000009" + '\0' + " 00000 n \n" + trailer,
       "startxref\n", false},
      // One reader follows "/Prev 3 0 R" to position 3, another to object 3's
      // value; a fraction is cut by one and refused by another.
      {"AKindGluedToTheKeyword", "0 2\n" + free + "0000000009 00000 ntrailer\n<< /Size 2 >>\n",
       "startxref\n", true},
      {"AReferenceAsPrev", "0 2\n" + free + used + "trailer\n<< /Size 2 /Prev 3 0 R >>\n",
       "startxref\n", true},
      {"PrevAtTheHeader", "0 2\n" + free + used + "trailer\n<< /Size 2 /Prev 0 >>\n", "startxref\n",
       true},
      {"AFractionAsPrev", "0 2\n" + free + used + "trailer\n<< /Size 2 /Prev 4.5 >>\n",
       "startxref\n", true},
      {"AReferenceAsXRefStm", "0 2\n" + free + used + "trailer\n<< /Size 2 /XRefStm 3 0 R >>\n",
       "startxref\n", true},
  };
  for (const TCase& c : cases) {
    // The table always starts at byte 9, right after the header, and the closing position 9 names
    // it.
    const std::string bytes = "%PDF-1.4\nxref\n" + c.table + c.start + "9\n%%EOF\n";
    const TRead read = ReadFile(bytes);
    EXPECT_TRUE(read.Result) << c.name;
    EXPECT_EQ(read.Damaged, c.damaged) << c.name;
  }
}

TEST(XRefReader, BrokenTablesFail) {
  const std::string start = "%PDF-1.4\n";
  // Each table fails outright rather than being read as damaged: no trailer dictionary, a header
  // too far from its keyword, no table at all, or a trailer that cannot be read to its end, a
  // repeated /Size included.
  const std::vector<std::string> tables = {
      "xref\n0 1\n" + Entry(0, 65535, 'f', " \n") + "<< /Size 1 >>\n",       // no "trailer"
      "xref\n0 1\n" + Entry(0, 65535, 'f', " \n") + "trailer\n/Size 1\n",    // no "<<"
      "xref\n0 1\n" + Entry(0, 65535, 'f', " \n") + "trailer\n[ << >> ]\n",  // no dictionary
      "xref\n                          0 1\n",  // header runs past its window
      "nothing at all here, not a table\n",
      // Trailers not read whole: what follows the fault (an /Encrypt) would
      // be lost.
      "xref\n0 1\n" + Entry(0, 65535, 'f', " \n") + "trailer\n<< /Size 1 ] /Encrypt 5 0 R >>\n",
      "xref\n0 1\n" + Entry(0, 65535, 'f', " \n") + "trailer\n<< /Size 1 obj /Encrypt 5 0 R >>\n",
      "xref\n0 1\n" + Entry(0, 65535, 'f', " \n") + "trailer\n<< /Size 1 /Size 2 >>\n",
      "xref\n0 1\n" + Entry(0, 65535, 'f', " \n") + "trailer\n<< /Size 1 /Root (1 >>\n",
  };
  for (const std::string& table : tables) {
    const std::string bytes = start + table + "startxref\n9\n%%EOF\n";
    EXPECT_FALSE(ReadFile(bytes).Result) << table;
  }
}

// A cross-reference stream object with the dictionary entries and rows.
std::string XRefStream(int number, const std::string& entries, const std::string& rows,
                       bool compress) {
  // /Length is the length of the stored data, after compression when asked, so the same rows test
  // both the plain and the Flate path.
  const std::string data = compress ? FlateCompressString(rows) : rows;
  return std::to_string(number) + " 0 obj\n<< /Type /XRef " + entries +
         (compress ? " /Filter /FlateDecode" : "") + " /Length " + std::to_string(data.size()) +
         " >>\nstream\n" + data + "\nendstream\nendobj\n";
}

// Each int is cut to one char, so values 0 to 255 give that byte.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes += static_cast<char>(v);
  return bytes;
}

struct TStreamCase {
  std::string name;
  std::string entries;
  std::string rows;
  std::vector<TEntry> expected;
  bool damaged = false;  // readers rebuild the table
};

class XRefStreamRows : public testing::TestWithParam<TStreamCase> {};

// Each case is read plain and Flate-compressed and must give the same entries and damage flag both
// times; the trailer reported is the stream's dictionary.
TEST_P(XRefStreamRows, AreReadByTheirWidths) {
  const TStreamCase& c = GetParam();
  for (const bool compress : {false, true}) {
    TFileBuilder file;
    file.Add("%PDF-1.5\n").Mark("xref");
    file.Add(XRefStream(9, c.entries, c.rows, compress));
    const TRead read = ReadFile(file.Finish("xref"));
    EXPECT_TRUE(read.Result);
    EXPECT_EQ(read.Entries, c.expected) << (compress ? "compressed" : "plain");
    EXPECT_EQ(read.Damaged, c.damaged);
    ASSERT_EQ(read.Trailers.size(), 1u);
    EXPECT_NE(read.Trailers[0].find("/XRef"), std::string::npos);
  }
}

// Fields are big-endian numbers of the widths in /W. In W121 the row 1, 0x01 0x10, 0 gives offset
// 0x110, and type 2 gives 'c' with stream 7, index 4. A type field of width 0 means type 1, so
// W030's row 0, 1, 0 is offset 256. /Index [3 2 10 1] numbers the rows 3, 4 and 10. An unknown
// type reports kind ' ' yet the next row still starts three bytes on; a width of 9 gives nothing;
// a one-byte last row reads its missing fields as 0.
INSTANTIATE_TEST_SUITE_P(
    Widths, XRefStreamRows,
    testing::Values(
        TStreamCase{"W121_NoIndex",
                    "/Size 3 /W [1 2 1]",
                    Bytes({0, 0, 0, 255, 1, 0x01, 0x10, 0, 2, 0, 7, 4}),
                    {{0, 0, 255, 'f'}, {1, 0x110, 0, 'n'}, {2, 7, 4, 'c'}}},
        TStreamCase{"W030_AllInUse",
                    "/Size 2 /W [0 3 0]",
                    Bytes({0, 0, 15, 0, 1, 0}),
                    {{0, 15, 0, 'n'}, {1, 256, 0, 'n'}}},
        TStreamCase{"W142_WideOffsets",
                    "/Size 2 /W [1 4 2]",
                    Bytes({1, 0x01, 0x20, 0x00, 0x00, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 3}),
                    {{0, 0x01200000, 0, 'n'}, {1, 0xFFFFFFFFLL, 3, 'n'}}},
        TStreamCase{"W182_EightByteOffsets",
                    "/Size 1 /W [1 8 2]",
                    Bytes({1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0}),
                    {{0, 0x100000005LL, 0, 'n'}}},
        TStreamCase{"Index",
                    "/Size 20 /Index [3 2 10 1] /W [1 1 1]",
                    Bytes({1, 10, 0, 1, 20, 1, 2, 5, 0}),
                    {{3, 10, 0, 'n'}, {4, 20, 1, 'n'}, {10, 5, 0, 'c'}}},
        TStreamCase{"UnknownTypeKeepsStep",
                    "/Size 3 /W [1 1 1]",
                    Bytes({1, 10, 0, 7, 99, 99, 1, 30, 0}),
                    {{0, 10, 0, 'n'}, {1, 0, 0, ' '}, {2, 30, 0, 'n'}},
                    true},
        TStreamCase{
            "NoGenerationField", "/Size 1 /W [1 2 0]", Bytes({1, 0, 40}), {{0, 40, 0, 'n'}}},
        TStreamCase{"TooWideGivesNoEntries",
                    "/Size 1 /W [1 9 1]",
                    Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0}),
                    {}},
        TStreamCase{"HugeSizeReadsTheRowsThereAre",
                    "/Size 2147483647 /W [1 1 1]",
                    Bytes({1, 10, 0, 1, 20, 0}),
                    {{0, 10, 0, 'n'}, {1, 20, 0, 'n'}},
                    true},
        TStreamCase{"HugeIndexReadsTheRowsThereAre",
                    "/Size 5 /Index [0 2000000000] /W [1 1 1]",
                    Bytes({1, 10, 0}),
                    {{0, 10, 0, 'n'}},
                    true},
        TStreamCase{"ARowCutShort",
                    "/Size 2 /W [1 1 1]",
                    Bytes({1, 10, 0, 1}),
                    {{0, 10, 0, 'n'}, {1, 0, 0, 'n'}},
                    true}),
    CaseName<TStreamCase>);

TEST(XRefReader, StreamKeywordCountsOnlyRightAfterTheDictionary) {
  // "stream" inside a string of the dictionary is not where the data starts.
  TFileBuilder file;
  file.Add("%PDF-1.5\n").Mark("xref");
  // With /W [1 2 1] this row is type 1, offset 33, generation 0.
  const std::string rows = Bytes({1, 0, 33, 0});
  // The /Note string holds "upstream" and a newline, which contain the stream keyword and a line
  // end before the real one.
  file.Add("9 0 obj\n<< /Type /XRef /Note (upstream\n) /Size 1 /W [1 2 1] /Length 4 >>\nstream\n" +
           rows + "\nendstream\nendobj\n");
  const TRead read = ReadFile(file.Finish("xref"));
  EXPECT_TRUE(read.Result);
  EXPECT_EQ(read.Entries, (std::vector<TEntry>{{0, 33, 0, 'n'}}));
}

TEST(XRefReader, StreamsWithoutUsableDataGiveTheirTrailerOnly) {
  // Length 0, an indirect Length, no stream keyword, or no /W leave no rows to read, but the
  // dictionary still counts as the trailer and the read succeeds.
  const std::vector<std::string> objects = {
      "9 0 obj\n<< /Type /XRef /Size 1 /W [1 2 1] /Length 0 >>\nstream\n\nendstream\n",
      "9 0 obj\n<< /Type /XRef /Size 1 /W [1 2 1] /Length 9 0 R >>\nstream\nabcd\nendstream\n",
      "9 0 obj\n<< /Type /XRef /Size 1 /W [1 2 1] /Length 4 >>\nendobj\n",
      "9 0 obj\n<< /Type /XRef /Size 1 /Length 4 >>\nstream\nabcd\nendstream\n",
  };
  for (const std::string& object : objects) {
    TFileBuilder file;
    file.Add("%PDF-1.5\n").Mark("xref").Add(object);
    const TRead read = ReadFile(file.Finish("xref"));
    EXPECT_TRUE(read.Result) << object;
    EXPECT_TRUE(read.Entries.empty()) << object;
    EXPECT_EQ(read.Trailers.size(), 1u) << object;
  }
  // A wrong /Type, no /Size, or an array in place of a dictionary keep the object from being a
  // cross-reference stream, and the read fails.
  for (const std::string& object : {std::string("9 0 obj\n<< /Type /XRefX /Size 1 >>\n"),
                                    std::string("9 0 obj\n<< /Type /XRef >>\n"),
                                    std::string("9 0 obj\n[ /Type /XRef /Size 1 ]\n")}) {
    TFileBuilder file;
    file.Add("%PDF-1.5\n").Mark("xref").Add(object);
    EXPECT_FALSE(ReadFile(file.Finish("xref")).Result) << object;
  }
}

TEST(XRefReader, SectionDictionariesAreReadWholeOrTheSectionFails) {
  // Longer than the usual window: read again in a larger one.
  const std::string note = "/Note (" + std::string(30000, 'x') + ")";
  TFileBuilder table;
  table.Add("%PDF-1.4\n").Mark("xref");
  table.Add("xref\n0 1\n" + Entry(0, 65535, 'f', " \n") + "trailer\n<< /Size 1 " + note +
            " /Encrypt 5 0 R >>\n");
  // /Encrypt comes after the 30000-byte note, so finding it in the trailer shows the dictionary
  // was read to its end.
  const TRead longTrailer = ReadFile(table.Finish("xref"));
  EXPECT_TRUE(longTrailer.Result);
  ASSERT_EQ(longTrailer.Trailers.size(), 1u);
  EXPECT_NE(longTrailer.Trailers[0].find("/Encrypt 5 0 R"), std::string::npos);

  TFileBuilder stream;
  stream.Add("%PDF-1.5\n").Mark("xref");
  stream.Add(XRefStream(9, "/Size 2 " + note + " /W [1 2 1] /Encrypt 5 0 R",
                        Bytes({0, 0, 0, 255, 1, 0, 9, 0}), false));
  const TRead longDictionary = ReadFile(stream.Finish("xref"));
  EXPECT_TRUE(longDictionary.Result);
  EXPECT_EQ(longDictionary.Entries.size(), 2u);
  ASSERT_EQ(longDictionary.Trailers.size(), 1u);
  EXPECT_NE(longDictionary.Trailers[0].find("/Encrypt 5 0 R"), std::string::npos);

  // A fault before /Encrypt fails the section.
  for (const std::string entries :
       {"/Size 2 /W [1 2 1] ] /Encrypt 5 0 R", "/Size 2 /W [1 2 1] endobj /Encrypt 5 0 R"}) {
    TFileBuilder file;
    file.Add("%PDF-1.5\n").Mark("xref");
    file.Add(XRefStream(9, entries, Bytes({0, 0, 0, 255, 1, 0, 9, 0}), false));
    EXPECT_FALSE(ReadFile(file.Finish("xref")).Result) << entries;
  }
}

// The table's own entry for object 2 comes first, then the rows of its /XRefStm, object 2 in
// stream 5 at index 0 and object 3 at 66, then the older table its /Prev names.
TEST(XRefReader, HybridFileReadsTheTableThenItsStreamThenPrev) {
  TFileBuilder file;
  file.Add("%PDF-1.5\n").Mark("old");
  file.Add("xref\n0 1\n" + Entry(0, 65535, 'f', " \n") + "trailer\n<< /Size 1 >>\n");
  file.Mark("stream").Add(
      XRefStream(8, "/Size 4 /Index [2 2] /W [1 1 1]", Bytes({2, 5, 0, 1, 66, 0}), true));
  file.Mark("table");
  file.Add("xref\n2 1\n" + Entry(99, 0, 'n', " \n") + "trailer\n<< /Size 4 /XRefStm " +
           file.Position("stream") + " /Prev " + file.Position("old") + " >>\n");
  const TRead read = ReadFile(file.Finish("table"));
  EXPECT_TRUE(read.Result);
  const std::vector<TEntry> expected = {
      {2, 99, 0, 'n'}, {2, 5, 0, 'c'}, {3, 66, 0, 'n'}, {0, 0, 65535, 'f'}};
  EXPECT_EQ(read.Entries, expected);
  EXPECT_EQ(read.Sections,
            (std::vector<int64_t>{file.At("table"), file.At("stream"), file.At("old")}));
}

TEST(XRefReader, StartXRefAtAStartxrefKeywordIsNoTable) {
  // The "xref" of "startxref" does not count as a table keyword.
  const std::string bytes = "%PDF-1.4\nstartxref\n9\n%%EOF\n";
  // Position 9 is where the startxref keyword itself begins, right after the 9-byte header.
  EXPECT_FALSE(ReadFile(bytes).Result);
}

}  // namespace
