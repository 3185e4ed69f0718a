// Whole "kavu pdf Append" runs onto small hand-made documents with the faults
// other writers leave: signed numbers, words no writer should write where a
// value stands (and words readers split otherwise), stray delimiters, stream
// lengths that do not end at "endstream", a word before the stream keyword,
// a content reference of another generation, a table one entry short, a
// garbled table, table entries of other lengths and headers of other forms,
// bytes before the header and padding after the end marker, a closing
// keyword inside a string, and an RC4 document with a word in its trailer.
// Each document is either appended to, with every old page drawn by poppler
// (pdftoppm) and by MuPDF (mutool draw) as the document drew it (or as the
// undamaged document, where the fault cost it a drawing) and qpdf finding no
// fault the document did not have, or refused with the document byte for
// byte as it was and the page file kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/pdf/handmade_pdf.h"
#include "tests/platform/TestSupport.h"
#include "tests/tool/kavu_sandbox.h"
#include "tests/tool/pdf_probe.h"

namespace {

using kavu_test::KavuSandbox;
using kavu_test::Quoted;
using kavu_test::ReadWholeFile;
using kavu_test::RenderedPage;
using kavu_test::ToolAccepts;
using kavu_test::ToolOutput;
using kavu_test::WriteWholeFile;

constexpr char kPassword[] = "pw";

// The content of the one page: a filled rectangle and a word of Helvetica.
const std::string kDrawing = "0 0 1 rg 100 100 300 400 re f BT /F1 48 Tf 120 600 Td (Hello) Tj ET";

// The parts of the one-page document, each given as the text of its object.
struct TParts {
  std::string Catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string Pages = "<< /Type /Pages /Count 1 /Kids [3 0 R] >>";
  std::string Page =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources "
      "<< /Font << /F1 5 0 R >> >> >>";
  std::string ContentDictionary = "<< /Length " + std::to_string(kDrawing.size()) + " >>";
  std::string Font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  std::string Trailer = "/Size 6 /Root 1 0 R";
  std::set<int32_t> Listed = {1, 2, 3, 4, 5};
  std::string FontBefore;    // bytes in front of the font's header, where its entry points
  std::string AfterContent;  // bytes after the content's "endstream", before its "endobj"
  std::string Image;         // an image object 6 before the content, where not empty
};

std::string Document(const TParts& parts) {
  std::vector<THandmadeObject> objects = {
      {1, parts.Catalog, ""},
      {2, parts.Pages, ""},
      {3, parts.Page, ""},
      {4, parts.ContentDictionary + "\nstream\n" + kDrawing + "\nendstream" + parts.AfterContent,
       ""},
      {5, parts.Font, parts.FontBefore}};
  if (!parts.Image.empty()) objects.insert(objects.begin() + 3, {6, parts.Image, ""});
  return MakePdfWithTable("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", objects, parts.Listed, parts.Trailer);
}

// The undamaged document with one of its parts changed.
template <class Change>
std::string With(Change change) {
  TParts parts;
  change(parts);
  return Document(parts);
}

std::string Undamaged() { return Document(TParts()); }

// The text with the first `what` replaced (a damage of the same length keeps
// every offset).
std::string Replaced(std::string text, const std::string& what, const std::string& by) {
  const size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), by);
  return text;
}

// The document with a 2 x 1 gray image drawn from `image`, the text of
// object 6: the page's own objects read and written anew, the image never
// looked at, its text copied.
std::string WithImage(const std::string& image) {
  return With([&](TParts& p) {
    p.Image = image;
    p.Listed.insert(6);
    p.Trailer = "/Size 7 /Root 1 0 R";
    p.Page = Replaced(p.Page, "/Font <<", "/XObject << /Im0 6 0 R >> /Font <<");
  });
}
const std::string kImageHead =
    "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
    "/BitsPerComponent 8 /Length 2 >>\nstream\n\x40\xC0\n";

// A maker of the undamaged document with the first `what` of one part
// replaced by `by`.
using TMaker = std::function<std::string(const std::string& folder)>;
TMaker Edit(std::string TParts::*part, std::string what, std::string by) {
  return [=](const std::string&) {
    return With([&](TParts& parts) { parts.*part = Replaced(parts.*part, what, by); });
  };
}

// A maker of the undamaged document with `before` in front of its header
// (its positions counting from the header) and `after` behind its marker.
TMaker Around(std::string before, std::string after) {
  return [=](const std::string&) { return before + Undamaged() + after; };
}

// A maker of the document whose content's first closing keyword stands
// inside a string of its data, after a length that ends before it.
TMaker KeywordInAStringAfterAShortLength() {
  return [](const std::string&) {
    std::string text = With([](TParts& parts) {
      parts.ContentDictionary = "<< /Length " + std::to_string(kDrawing.size() - 12) + " >>";
    });
    const std::string word = "F1 48 Tf 120 600 Td (Hello) Tj";
    return text.replace(text.find(word), word.size(), "F1 4 Tf 12 60 Td (endstream)Tj");
  };
}

// A maker of the undamaged document with one part set to `text`.
TMaker Set(std::string TParts::*part, std::string text) {
  return [=](const std::string&) { return With([&](TParts& parts) { parts.*part = text; }); };
}

// The document with every table entry ending in a space, CR and LF: lines of
// 21 bytes, which startxref, before them, does not see.
std::string WithEntriesOf21Bytes(std::string text) {
  const size_t table = text.rfind("\nxref\n");
  return text.substr(0, table) +
         std::regex_replace(text.substr(table), std::regex("( [nf]) \n"), "$1 \r\n");
}

// The undamaged document protected by qpdf with RC4 (128 bits, user and
// owner password kPassword), its trailer then edited: `before` is put in
// front of /Encrypt.
std::string Rc4Document(const std::string& folder, const std::string& before) {
  const std::string plain = folder + "/plain.pdf";
  const std::string protectedPdf = folder + "/rc4.pdf";
  WriteWholeFile(plain, Undamaged());
  if (!ToolAccepts("qpdf --allow-weak-crypto --encrypt " + std::string(kPassword) + " " +
                   kPassword + " 128 --use-aes=n -- " + Quoted(plain) + " " + Quoted(protectedPdf)))
    return {};
  std::string text = ReadWholeFile(protectedPdf);
  const size_t trailer = text.rfind("trailer");
  const size_t encrypt = text.find("/Encrypt", trailer);
  if (trailer == std::string::npos || encrypt == std::string::npos) return {};
  return text.insert(encrypt, before + " ");
}

std::string MuPdfPage(const std::string& pdf, int page, const std::string& password) {
  return ToolOutput("mutool draw -q -r 20 -F pnm -o - " +
                    (password.empty() ? "" : "-p " + std::string(password) + " ") + Quoted(pdf) +
                    " " + std::to_string(page));
}

std::string PopplerPage(const std::string& pdf, int page, const std::string& password) {
  return RenderedPage(pdf, page, password.empty() ? "" : "-upw " + password);
}

// What qpdf --check warns of (on its error output), without file names and
// offsets, so that the faults of two files can be compared.
std::set<std::string> QpdfWarnings(const std::string& pdf, const std::string& password) {
  const std::string output =
      ToolOutput("qpdf --check " + (password.empty() ? "" : "--password=" + password + " ") +
                 Quoted(pdf) + " 2>&1 | cat");
  std::set<std::string> warnings;
  static const std::regex location(
      R"(^WARNING: [^:]*: |\(object [0-9]+ 0, offset [0-9]+\): |, object [0-9]+ 0 at offset [0-9]+:)");
  size_t start = 0;
  while (start < output.size()) {
    const size_t end = output.find('\n', start);
    const std::string line = output.substr(start, end - start);
    if (line.rfind("WARNING", 0) == 0) warnings.insert(std::regex_replace(line, location, ""));
    start = end == std::string::npos ? output.size() : end + 1;
  }
  return warnings;
}

// The in-use entries of the file's last table whose offset is not where
// their own header "n g obj" begins.
std::vector<int> EntriesOffTheirHeader(const std::string& file) {
  std::vector<int> faults;
  size_t line = file.rfind("\nxref\n");
  if (line == std::string::npos) return {-1};
  line += 6;
  int first = 0;
  int count = 0;
  while (std::sscanf(file.c_str() + line, "%d %d\n", &first, &count) == 2) {
    line = file.find('\n', line) + 1;
    for (int number = first; number < first + count; ++number, line += 20) {
      if (file.compare(line + 17, 1, "n") != 0) continue;
      const size_t offset = std::stoull(file.substr(line, 10));
      const std::string header = std::to_string(number) + " " +
                                 std::to_string(std::stoi(file.substr(line + 11, 5))) + " obj";
      if (file.compare(offset, header.size(), header) != 0) faults.push_back(number);
    }
  }
  return faults;
}

int QpdfPages(const std::string& pdf, const std::string& password) {
  const std::string count =
      ToolOutput("qpdf --show-npages " + (password.empty() ? "" : "--password=" + password + " ") +
                 Quoted(pdf));
  return count.empty() ? -1 : std::stoi(count);
}

// How a run ends: the pages appended, or the document refused with a message
// that begins so.
using TOutcome = const char*;
constexpr TOutcome kAppended = nullptr;
constexpr TOutcome kRefusedAsRead = "Cannot append to ";
constexpr TOutcome kRefusedByTheReadBack = "The PDF document could not be saved as ";

struct TReadCase {
  std::string name;
  TMaker document;
  TOutcome outcome;
  // The document whose page the old page must draw as; empty: the document.
  std::function<std::string()> drawnAs = nullptr;
  std::string password = "";
};

class KavuReadWhole : public testing::TestWithParam<TReadCase> {};

TEST_P(KavuReadWhole, AppendsToWhatItReadWholeOrRefusesAndKeepsEverything) {
  const TReadCase& c = GetParam();
  KavuSandbox box;
  box.UseDsmConfig("[SANE]\nEnabled=0\n[DSM]\nSources=1\n[Source0]\nProductName=V\n");
  const std::string document = c.document(box.Root());
  ASSERT_FALSE(document.empty());
  box.Write("doc.pdf", document);
  const std::string original = box.Root() + "/original.pdf";
  WriteWholeFile(original, c.drawnAs ? c.drawnAs() : document);
  std::vector<std::string> arguments = {"pdf", "NoADF", "Append", "filename", "doc.pdf"};
  if (!c.password.empty()) arguments.insert(arguments.end(), {"PDFPassword", c.password});
  ASSERT_EQ(box.Run(arguments), 0);
  const std::string pdf = box.Path("doc.pdf");
  if (c.outcome != kAppended) {
    EXPECT_EQ(box.DoneMessage().rfind(c.outcome, 0), 0u) << box.DoneMessage();
    EXPECT_TRUE(ReadWholeFile(pdf) == document);
    EXPECT_EQ(box.CountKeptPages("doc.pdf"), 1);
    return;
  }
  ASSERT_EQ(box.DoneMessage(), "<none>");
  EXPECT_EQ(box.DonePages(), "1");
  EXPECT_EQ(box.CountPages("page%03d.jpg"), 0);
  EXPECT_EQ(QpdfPages(pdf, c.password), 2);
  EXPECT_EQ(EntriesOffTheirHeader(ReadWholeFile(pdf)), std::vector<int>{});
  // A protected document stays protected.
  EXPECT_EQ(ToolAccepts("qpdf --requires-password " + Quoted(pdf)), !c.password.empty());
  // No fault beyond those the document brought.
  const std::string input = box.Root() + "/in.pdf";
  WriteWholeFile(input, document);
  const std::set<std::string> brought = QpdfWarnings(input, c.password);
  for (const std::string& warning : QpdfWarnings(pdf, c.password))
    EXPECT_NE(brought.count(warning), 0u) << warning;
  const std::string drawn = PopplerPage(original, 1, c.password);
  EXPECT_EQ(drawn.substr(0, 2), "P6");
  EXPECT_TRUE(PopplerPage(pdf, 1, c.password) == drawn);
  // MuPDF reads no page of a document whose catalog holds a stray
  // delimiter, before and after.
  EXPECT_TRUE(MuPdfPage(pdf, 1, c.password) == MuPdfPage(original, 1, c.password));
  EXPECT_EQ(PopplerPage(pdf, 2, c.password).substr(0, 2), "P6");
}

const std::string kShortLength = "<< /Length " + std::to_string(kDrawing.size() - 12) + " >>";
const std::string kLongLength = "<< /Length " + std::to_string(kDrawing.size() + 30) + " >>";

INSTANTIATE_TEST_SUITE_P(
    Documents, KavuReadWhole,
    testing::Values(
        TReadCase{"Undamaged", [](const std::string&) { return Undamaged(); }, kAppended},
        TReadCase{"SignedNumbers",
                  Edit(&TParts::Page, "/MediaBox [0 0 612 792]",
                       "/Rotate +0 /UserUnit +1.0 /MediaBox [+0 -.0 +612 792]"),
                  kAppended},
        // Words no writer should write, where a value stands: kept as
        // they are, the rest of the object read on.
        TReadCase{"AWordInThePage", Edit(&TParts::Page, "/Contents", "/Rotate nan /Contents"),
                  kAppended},
        TReadCase{"AWordInTheResources", Edit(&TParts::Page, "/Font <<", "/ProcSet @x /Font <<"),
                  kAppended},
        TReadCase{"AWordInTheFont", Edit(&TParts::Font, "/BaseFont", "/Foo nan /BaseFont"),
                  kAppended},
        TReadCase{"AWordInTheContentDictionary",
                  Edit(&TParts::ContentDictionary, "/Length", "/Foo @x /Length"), kAppended},
        TReadCase{"AWordInTheMediaBox", Edit(&TParts::Page, "[0 0 612 792]", "[0 0 612 inf 792]"),
                  kAppended},
        // The read-back takes a kid that is no page for a tree it cannot
        // follow, where the page tree passes over it.
        TReadCase{"AWordInTheKids", Edit(&TParts::Pages, "3 0 R]", "3 0 R nan]"),
                  kRefusedByTheReadBack},
        TReadCase{"AWordInTheCatalog", Edit(&TParts::Catalog, "/Pages", "/PageMode nan /Pages"),
                  kAppended},
        // Words that readers read otherwise than as one word (some read "1.2.3"
        // and "0x" as numbers, some split them, all end a word or a name at a
        // brace): kept as their text, or the append is refused.
        TReadCase{"AWordLikeANumberInTheKids", Edit(&TParts::Pages, "3 0 R]", "3 0 R 1.2.3]"),
                  kRefusedAsRead},
        TReadCase{"AWordLikeANumberInThePage",
                  Edit(&TParts::Page, "/Contents", "/Rotate 0x /Contents"), kRefusedAsRead},
        // A content stream not read whole that the append leaves alone is
        // kept as its own text, its page as it was.
        TReadCase{"AWordLikeANumberAsTheContentLength",
                  Set(&TParts::ContentDictionary,
                      "<< /Length " + std::to_string(kDrawing.size()) + "- >>"),
                  kAppended},
        TReadCase{"AReferenceRunOnByABraceInTheKids", Edit(&TParts::Pages, "3 0 R]", "3 0 R}]"),
                  kRefusedAsRead},
        TReadCase{"ANameWithABraceInThePage", Edit(&TParts::Page, "/Contents", "/Fo}o 1 /Contents"),
                  kRefusedAsRead},
        TReadCase{"ANameWithABraceInTheCatalog",
                  Edit(&TParts::Catalog, " >>", " /Page}Mode /UseNone >>"), kAppended},
        // Objects not read to their end: kept as their own text where the
        // append leaves them as they were, else the append is refused.
        TReadCase{"AStrayDelimiterInTheCatalog",
                  Edit(&TParts::Catalog, " >>", " ] /PageMode /UseNone >>"), kAppended},
        TReadCase{"AStrayDelimiterInThePage", Edit(&TParts::Page, "/MediaBox", "]bad /MediaBox"),
                  kRefusedAsRead},
        TReadCase{"AWordAsAKeyOfThePage", Edit(&TParts::Page, "/MediaBox", "@x /MediaBox"),
                  kRefusedAsRead},
        TReadCase{"AStructuralWordInTheResources",
                  Edit(&TParts::Page, "/Font <<", "/X obj /Font <<"), kRefusedAsRead},
        TReadCase{"AStrayDelimiterInTheContentDictionary",
                  Edit(&TParts::ContentDictionary, " >>", " ] /Foo 1 >>"), kAppended},
        // The data runs to its closing keyword, as it does in the undamaged
        // document.
        TReadCase{"AShortLength", Set(&TParts::ContentDictionary, kShortLength), kAppended,
                  Undamaged},
        TReadCase{"ALongLength", Set(&TParts::ContentDictionary, kLongLength), kAppended,
                  Undamaged},
        // ... the first one, where the content's text runs on over an object
        // the table leaves out (one that would paint the page red).
        TReadCase{"AShortLengthBeforeAnObjectTheTableLeavesOut",
                  [](const std::string&) {
                    return With([](TParts& p) {
                      p.ContentDictionary = kShortLength;
                      p.AfterContent =
                          "\nendobj\n6 0 obj\n<< /Length 25 >>\nstream\n1 0 0 rg 0 0 612 792 re "
                          "f\nendstream";
                    });
                  },
                  kAppended, Undamaged},
        // A dictionary with a word and then the stream keyword is no stream
        // to readers, who draw nothing: neither does the saved page.
        TReadCase{"AWordBetweenTheContentDictionaryAndItsKeyword",
                  Edit(&TParts::ContentDictionary, " >>", " >> junk"), kAppended},
        // A content item that is no stream to the engine, which MuPDF still
        // draws (it resolves the reference by its number), stays as it is.
        TReadCase{"AContentOfAnotherGeneration",
                  Edit(&TParts::Page, "/Contents 4 0 R", "/Contents [4 1 R]"), kAppended},
        // An image whose data readers take up to the next "endstream", the
        // content's after it: copied, it would run on into the content
        // written anew.
        TReadCase{"AnImageClosed",
                  [](const std::string&) { return WithImage(kImageHead + "endstream"); },
                  kAppended},
        TReadCase{"AnImageNotClosed",
                  [](const std::string&) { return WithImage(kImageHead + "endst+eam"); },
                  kRefusedAsRead},
        // The font stands in the file, but the table stops one entry short.
        TReadCase{"ATableShortOfAnObject",
                  [](const std::string&) {
                    return With([](TParts& p) { p.Listed = {1, 2, 3, 4}; });
                  },
                  kRefusedAsRead},
        // A table readers rebuild from the objects' headers, as they do not
        // read it: they may find other objects than it gives.
        TReadCase{
            "AGarbledTableEntry",
            [](const std::string&) { return Replaced(Undamaged(), " 00000 n \n", " 000+0 n \n"); },
            kRefusedAsRead},
        // A NUL byte is white space between an entry's words.
        TReadCase{"ANulInATableEntry",
                  [](const std::string&) {
                    std::string text = Undamaged();
                    return text.insert(text.rfind(" 00000 n "), 1, '\0');
                  },
                  kAppended},
        // Readers take the last start position, marker or not.
        TReadCase{"AStartPositionPastTheMarker",
                  [](const std::string&) { return Undamaged() + "startxref\n9\n"; },
                  kRefusedAsRead},
        // A start position a few bytes before the table: readers find no
        // table there and rebuild one.
        TReadCase{"AStartPositionAFewBytesOff",
                  [](const std::string&) {
                    std::string text = Undamaged();
                    const size_t at = text.rfind("startxref\n") + 10;
                    const size_t end = text.find('\n', at);
                    const long start = std::stol(text.substr(at, end - at));
                    return text.replace(at, end - at, std::to_string(start - 7));
                  },
                  kRefusedAsRead},
        TReadCase{"AKeywordGluedToTheTable",
                  [](const std::string&) { return Replaced(Undamaged(), "\nxref\n", "\nxref0\n"); },
                  kRefusedAsRead},
        TReadCase{
            "AGarbledStartKeyword",
            [](const std::string&) { return Replaced(Undamaged(), "startxref\n", "startxreHH\n"); },
            kRefusedAsRead},
        // Entries and headers as readers take them; the saved table points
        // at the headers the writer writes.
        TReadCase{"EntriesOf21Bytes",
                  [](const std::string&) { return WithEntriesOf21Bytes(Undamaged()); }, kAppended},
        TReadCase{"AnEntryAtTheWhiteSpaceBeforeAHeader", Set(&TParts::FontBefore, " \n\n  "),
                  kAppended},
        TReadCase{
            "AHeaderOfAnotherForm",
            [](const std::string&) { return Replaced(Undamaged(), "\n5 0 obj", "\n5 00obj"); },
            kAppended, Undamaged},
        // A protected document is never taken as plain: a word kept as it
        // is, or the document refused.
        TReadCase{"AnRc4DocumentWithAWordInItsTrailer",
                  [](const std::string& folder) { return Rc4Document(folder, "/Note nan"); },
                  kAppended, nullptr, kPassword},
        TReadCase{"AnRc4DocumentWithAWordAsAKeyOfItsTrailer",
                  [](const std::string& folder) { return Rc4Document(folder, "nan"); },
                  kRefusedAsRead, nullptr, kPassword},
        // Keys of 127 and 64 bits, the file's made of 128: readers make
        // one of 15 and 8 bytes (or refuse odd bits) and open nothing; the
        // engine does not open them either.
        TReadCase{"AnRc4KeyOfOddBits",
                  [](const std::string& folder) {
                    return Replaced(Rc4Document(folder, ""), "/Length 128 /O", "/Length 127 /O");
                  },
                  kRefusedAsRead, nullptr, kPassword},
        // Readers make the key of /P as it stands: -2, whose reserved bit
        // the permissions do not give back, makes a key that opens nothing.
        TReadCase{"AnRc4PermissionWithAReservedBit",
                  [](const std::string& folder) {
                    return Replaced(Rc4Document(folder, ""), "/P -4 ", "/P -2 ");
                  },
                  kRefusedAsRead, nullptr, kPassword},
        TReadCase{"AnRc4DictionaryReadInPart",
                  [](const std::string& folder) {
                    return Replaced(Rc4Document(folder, ""), "/V 2 >>", "/V 2 1x >>");
                  },
                  kRefusedAsRead, nullptr, kPassword},
        TReadCase{"AnRc4KeyOf64Bits",
                  [](const std::string& folder) {
                    return Replaced(Rc4Document(folder, ""), "/Length 128 /O", "/Length 064 /O");
                  },
                  kRefusedAsRead, nullptr, kPassword}),
    CaseName<TReadCase>);

// Documents that readers read in more than one way. Bytes before the header
// and padding after the marker, as a download or a mail program leaves them:
// readers that rebuild the table find the objects it lists. A closing
// keyword inside a string after a short length: poppler passes over it,
// MuPDF cuts the data there.
INSTANTIATE_TEST_SUITE_P(
    ReadAsReaders, KavuReadWhole,
    testing::Values(TReadCase{"AByteOrderMarkBeforeTheHeader", Around("\xEF\xBB\xBF", ""),
                              kAppended, Undamaged},
                    TReadCase{"NulPaddingAfterTheMarker", Around("", std::string(4096, '\0')),
                              kAppended, Undamaged},
                    TReadCase{"TheClosingKeywordInAStringAfterAShortLength",
                              KeywordInAStringAfterAShortLength(), kRefusedAsRead}),
    CaseName<TReadCase>);

}  // namespace
