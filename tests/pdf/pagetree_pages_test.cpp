// The page tree: finding and selecting pages, the drawing stream, page sizes
// and boxes with their inheritance, paper sizes, units and origin, inserted
// pages, content compression, and trees from files that are cyclic or claim
// more pages than they hold.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFFlate.h"
#include "pdf/uPDFStructure.h"
#include "tests/imaging/writers_test_support.h"
#include "tests/pdf/handmade_pdf.h"
#include "tests/platform/TestSupport.h"

namespace {

// A document loaded from those objects.
struct TLoaded {
  // The document the file was loaded into; Tree() and PageEntry() read its PageTree, so each test
  // works on the tree as the load left it.
  TPDFDocument Document;
  // Builds the file with MakePdf, with object 1 first, writes it into a memory stream and loads it
  // from there. A failed load is recorded with EXPECT_TRUE rather than ASSERT, so the test runs on
  // and its own checks report what went wrong.
  explicit TLoaded(const std::vector<std::string>& objects) {
    TMemoryStream stream;
    const std::string file = MakePdf(objects);
    stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    EXPECT_TRUE(Document.LoadPDF(stream));
  }
  TPDFPageTree& Tree() { return *Document.PageTree; }
  // Turns an entry into its PDF text, or "none" when it is absent, so a missing key can be
  // compared like any other value.
  std::string Text(TPDFObject* object) { return object != nullptr ? object->WriteText() : "none"; }
  // Reads the key from the selected page's own dictionary (PageDict), as the loaded or selected
  // page left it.
  std::string PageEntry(const std::string& key) { return Text(Tree().PageDict->Get(key, false)); }
};

// A new blank document has one page whose /Contents holds a single stream, object 5, with /Length
// 0 and the /LC entry the test expects. The painter starts empty and ContentIndex is 1, the first
// and only stream.
TEST(PageSelection, BlankDocumentDrawsOnOneEmptyMarkedStream) {
  TPDFDocument document;
  document.NewBlankDocument();
  TPDFPageTree& tree = *document.PageTree;
  EXPECT_EQ(tree.PageCount(), 1);
  ASSERT_EQ(tree.Streams.size(), 1u);
  EXPECT_EQ(tree.Streams[0]->Dictionary->WriteText(), "<<\n/Length 0\n/LC /vUDU\n>>\n");
  EXPECT_EQ(tree.PageDict->Get("Contents", false)->WriteText(), "[ 5 0 R ]");
  EXPECT_EQ(tree.Painter->Content, "");
  EXPECT_EQ(tree.ContentIndex, 1);
}

// The page already draws with stream 4, so loading appends a marked stream, object 5, for new
// drawing. Selecting the page again must find that stream and not add a third, so /Contents stays
// [ 4 0 R 5 0 R ].
TEST(PageSelection, ForeignContentGetsAMarkedStreamOnce) {
  TLoaded loaded({"<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                  "<< /Length 8 >>\nstream\n0 0 m S\n\nendstream"});
  EXPECT_EQ(loaded.PageEntry("Contents"), "[ 4 0 R 5 0 R ]");
  ASSERT_EQ(loaded.Tree().Streams.size(), 2u);
  EXPECT_EQ(loaded.Tree().Painter->Content, "");
  loaded.Tree().SelectPage(1);
  EXPECT_EQ(loaded.PageEntry("Contents"), "[ 4 0 R 5 0 R ]");
}

// streams is the size of the tree's Streams after loading, and objects the size of the document's
// IndObjs.
struct TContentItemsCase {
  std::string name;
  std::string contents;  // the page's /Contents; object 4 is a stream
  std::string after;     // its text once the page is selected
  size_t streams;
  size_t objects;  // in the table then
};

class ContentItems : public testing::TestWithParam<TContentItemsCase> {};

// A reference that a reader may draw stays where it stands, though the
// engine takes it as no stream: one to another generation of an object the
// file holds (readers that resolve by the number alone draw that object).
// Any other item that is no stream gives way to an empty stream, as nothing
// is lost. The drawing stream joins the items at the end.
TEST_P(ContentItems, ThatReadersMayDrawStayAsTheyStand) {
  // Object 4 is a real stream, and objects 1 to 3 are catalog, root and page.
  const TContentItemsCase& c = GetParam();
  TLoaded loaded(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " + c.contents + " >>",
       "<< /Length 8 >>\nstream\n0 0 m S\n\nendstream"});
  // Worked case ANumberAndANull: "[7 4 0 R null]" becomes [ 6 0 R 4 0 R 7 0 R 5 0 R ]. Object 5 is
  // the drawing stream, 6 replaces the number 7, 7 replaces the null and 4 stays, so Streams holds
  // 4 entries and the table 7 objects.
  EXPECT_EQ(loaded.PageEntry("Contents"), c.after);
  EXPECT_EQ(loaded.Tree().Streams.size(), c.streams);
  EXPECT_EQ(loaded.Document.IndObjs.size(), c.objects);
  // Selecting the page a second time must leave /Contents exactly as loading made it.
  loaded.Tree().SelectPage(1);
  EXPECT_EQ(loaded.PageEntry("Contents"), c.after);
}

// In AnObjectTheFileDoesNotHold, the single reference 9 0 R is made into an array: the drawing
// stream gets 10, the empty stream for 9 gets 11, and the table holds 1 to 4 plus 10 and 11.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentItems,
    testing::Values(
        TContentItemsCase{"AnotherGeneration", "[4 1 R]", "[ 4 1 R 5 0 R ]", 1, 5},
        TContentItemsCase{"AnObjectThatIsNoStream", "[1 0 R 4 0 R]", "[ 6 0 R 4 0 R 5 0 R ]", 3, 6},
        // References name numbers up to 9: new objects are numbered above.
        TContentItemsCase{"AnObjectTheFileDoesNotHold", "9 0 R", "[ 11 0 R 10 0 R ]", 2, 6},
        TContentItemsCase{"ANumberAndANull", "[7 4 0 R null]", "[ 6 0 R 4 0 R 7 0 R 5 0 R ]", 4,
                          7}),
    CaseName<TContentItemsCase>);

// bytes is how many bytes the blank page's stream is filled with, and streams is how many content
// streams the tree holds after reselecting.
struct TMarkedCase {
  std::string name;
  size_t bytes;
  size_t streams;
};

class MarkedStreamSize : public testing::TestWithParam<TMarkedCase> {};

// Fills the one marked stream with spaces, then reselects page 1. At 500000 bytes the stream is
// reused. At 500001 a second stream is appended, and ContentIndex, counted from 1, points at it.
TEST_P(MarkedStreamSize, ReusedUpToTheLimit) {
  TPDFDocument document;
  document.NewBlankDocument();
  TPDFPageTree& tree = *document.PageTree;
  tree.Streams[0]->SetData(std::string(GetParam().bytes, ' '), false);
  tree.SelectPage(1);
  EXPECT_EQ(tree.Streams.size(), GetParam().streams);
  EXPECT_EQ(tree.ContentIndex, static_cast<int32_t>(GetParam().streams));
}

INSTANTIATE_TEST_SUITE_P(Table, MarkedStreamSize,
                         testing::Values(TMarkedCase{"AtLimit", 500000, 1},
                                         TMarkedCase{"AboveLimit", 500001, 2}),
                         CaseName<TMarkedCase>);

// A root over two Pages nodes of 3 and 2 pages (objects 3 and 4; pages are
// objects 5 to 9).
std::vector<std::string> NestedTree(const std::string& rootExtra = "") {
  // Object 2 is the root, objects 3 and 4 its two Pages nodes. rootExtra lets a test put
  // inheritable entries on the root.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 5 " + rootExtra + ">>",
      "<< /Type /Pages /Parent 2 0 R /Kids [ 5 0 R 6 0 R 7 0 R ] /Count 3 >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [ 8 0 R 9 0 R ] /Count 2 >>"};
  // Pages 5 to 7 hang under node 3 and 8 to 9 under node 4. Each /Tag equals the page's object
  // number, so page n carries Tag n + 4.
  for (int page = 5; page <= 9; ++page)
    objects.push_back("<< /Type /Page /Parent " + std::string(page <= 7 ? "3" : "4") +
                      " 0 R /Tag " + std::to_string(page) + " >>");
  return objects;
}

// Page numbers count from 1 across both nodes, and 0 or 6 give null. Finding page 4 (object 8)
// leaves ParentNode on node 4, the node that holds it.
TEST(PageSearch, CountsThroughNestedNodes) {
  TLoaded loaded(NestedTree("/MediaBox [ 0 0 595 842 ] "));
  for (int page = 1; page <= 5; ++page) {
    TPDFDictionary* found = loaded.Tree().FindPage(page);
    ASSERT_NE(found, nullptr) << page;
    EXPECT_EQ(found->GetInteger("Tag", 0), page + 4);
  }
  EXPECT_EQ(loaded.Tree().FindPage(0), nullptr);
  EXPECT_EQ(loaded.Tree().FindPage(6), nullptr);
  loaded.Tree().FindPage(4);
  EXPECT_EQ(loaded.Tree().ParentNode->IndirectNumber, 4);
  // Sizes come from the root's box; the page gets none of its own.
  loaded.Tree().SelectPage(4);
  EXPECT_EQ(loaded.Tree().PageWidth(), 595);
  EXPECT_EQ(loaded.Tree().PageHeight(), 842);
  EXPECT_EQ(loaded.PageEntry("MediaBox"), "none");
}

// Position 6 is past the last of the 5 pages, so both new pages join the root's Kids after nodes 3
// and 4, giving 4 kids. The first new page, Kids item 2, is the one selected as page 6, and the
// root's /Count becomes 5 + 2 = 7.
TEST(PageInsertion, AfterTheLastPageGoesIntoTheRootsKids) {
  TLoaded loaded(NestedTree());
  loaded.Tree().InsertPages(6, 2, 300, 400);
  EXPECT_EQ(loaded.Tree().PageCount(), 7);
  EXPECT_EQ(loaded.Tree().CurrentPage, 6);
  TPDFDictionary* root = loaded.Tree().Root;
  auto* kids = dynamic_cast<TPDFArray*>(root->Get("Kids", false));
  ASSERT_NE(kids, nullptr);
  ASSERT_EQ(kids->Count(), 4);
  EXPECT_EQ(kids->Item(2)->WriteText(),
            std::to_string(loaded.Tree().PageDict->IndirectNumber) + " 0 R");
  EXPECT_EQ(root->GetInteger("Count", 0), 7);
  EXPECT_EQ(loaded.PageEntry("Parent"), "2 0 R");
  EXPECT_EQ(loaded.PageEntry("MediaBox"), "[ 0 0 300 400 ]");
  EXPECT_EQ(loaded.PageEntry("Rotate"), "0");
  EXPECT_EQ(loaded.Tree().PageWidth(), 300);
  // The old pages keep their places.
  EXPECT_EQ(loaded.Tree().FindPage(5)->GetInteger("Tag", 0), 9);
}

// Page 3 is inserted after page 2 (object 6) inside node 3, so that node's /Count grows from 3 to
// 4. The old page 3 (Tag 7) moves to page 4.
TEST(PageInsertion, InTheMiddleGoesAfterThePreviousPageInItsNode) {
  TLoaded loaded(NestedTree());
  loaded.Tree().InsertPages(3, 1, 100, 100);
  EXPECT_EQ(loaded.Tree().PageCount(), 6);
  EXPECT_EQ(loaded.Tree().CurrentPage, 3);
  EXPECT_EQ(loaded.PageEntry("Parent"), "3 0 R");
  TPDFIndObj* node = loaded.Document.FindIndObj(3, 0);
  EXPECT_EQ(dynamic_cast<TPDFDictionary*>(node->GetPDFObject())->GetInteger("Count", 0), 4);
  EXPECT_EQ(loaded.Tree().FindPage(4)->GetInteger("Tag", 0), 7);
}

// Width and height come from the box's extent: 622 − 10 = 612 and 812 − 20 = 792. Setting the
// width writes a MediaBox and a CropBox from the origin, both keeping the height 792.
TEST(PageSize, OffsetBoxReadsItsExtentAndSettingGivesOwnBoxes) {
  TLoaded loaded({"<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [ 10 20 622 812 ] >>"});
  EXPECT_EQ(loaded.Tree().PageWidth(), 612);
  EXPECT_EQ(loaded.Tree().PageHeight(), 792);
  loaded.Tree().SetPageWidth(500);
  EXPECT_EQ(loaded.PageEntry("MediaBox"), "[ 0 0 500 792 ]");
  EXPECT_EQ(loaded.PageEntry("CropBox"), "[ 0 0 500 792 ]");
}

// With no box on the page or its parents, the size falls back to Letter, 612 × 792. Reading the
// width writes that box into the page.
TEST(PageSize, NoBoxAnywhereGivesLetter) {
  TLoaded loaded({"<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R >>"});
  EXPECT_EQ(loaded.Tree().PageWidth(), 612);
  EXPECT_EQ(loaded.PageEntry("MediaBox"), "[ 0 0 612 792 ]");
  EXPECT_EQ(loaded.Tree().PageHeight(), 792);
}

// A box may stand in what was not read of a parent: the page keeps none of
// its own, which would hide that box from readers.
TEST(PageSize, AParentReadInPartGivesThePageNoBox) {
  // The root's dictionary has a stray ] after /Count 1, which comes before its /MediaBox.
  TLoaded loaded({"<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 ] /MediaBox [ 0 0 200 100 ] >>",
                  "<< /Type /Page /Parent 2 0 R >>"});
  // The size still falls back to 612, unlike the fully read tree above, but no box is written into
  // the page.
  EXPECT_EQ(loaded.Tree().PageWidth(), 612);
  EXPECT_EQ(loaded.PageEntry("MediaBox"), "none");
}

struct TPaperCase {
  std::string name;
  std::string paper;
  bool known;
  double width;
  double height;
};

class PaperSize : public testing::TestWithParam<TPaperCase> {};

// ApplyPaperSize returns whether the name was known. An unknown name leaves the blank page at 612
// × 792. Known names match in any letter case and with landscape before or after the size; a
// leading space is not matched.
TEST_P(PaperSize, SetsThePageInPoints) {
  const TPaperCase& c = GetParam();
  TPDFDocument document;
  document.NewBlankDocument();
  TPDFPageTree& tree = *document.PageTree;
  EXPECT_EQ(ApplyPaperSize(tree, c.paper), c.known);
  EXPECT_NEAR(tree.PageWidth(), c.width, 1e-4);
  EXPECT_NEAR(tree.PageHeight(), c.height, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PaperSize,
    testing::Values(TPaperCase{"Letter", "Letter", true, 612, 792},
                    TPaperCase{"A4Landscape", "a4 landscape", true, 841.8898, 595.2756},
                    TPaperCase{"LandscapeFirst", "LANDSCAPE A4", true, 841.8898, 595.2756},
                    TPaperCase{"LedgerLandscape", "LEDGER LANDSCAPE", true, 1224, 792},
                    TPaperCase{"JisB5", "B5", true, 515.9055, 728.5039},
                    TPaperCase{"IsoB5", "isob5", true, 498.8976, 708.6614},
                    TPaperCase{"Envelope", "DL", true, 311.8110, 623.6220},
                    TPaperCase{"LeadingSpace", " A4", false, 612, 792},
                    TPaperCase{"Unknown", "A11", false, 612, 792}),
    CaseName<TPaperCase>);

// Widths in the table are millimetres: A4 at index 11 holds 210, which the page gets as 210 × 72 /
// 25.4 = 595.2756 points.
TEST(PaperSize, TableHoldsFortyNineDistinctNames) {
  std::set<std::string> names;
  for (const TPaperSize& size : PaperSizes) names.insert(size.Name);
  EXPECT_EQ(names.size(), 49u);
  EXPECT_STREQ(PaperSizes[11].Name, "A4");
  EXPECT_EQ(PaperSizes[11].Width, 210);
  EXPECT_STREQ(PaperSizes.back().Name, "DL");
}

// box is the PDF text of the array that is parsed.
struct TRectangleCase {
  std::string name;
  std::string box;
  bool valid;
  std::vector<double> dimensions;  // left, top, width, height, right, bottom
};

class Rectangle : public testing::TestWithParam<TRectangleCase> {};

// Dimension takes codes 0 to 5 in the order of the dimensions field, and code 7 gives 0. An
// invalid box gives 0 for every code.
TEST_P(Rectangle, IsNormalisedOrInvalid) {
  TPDFStructure arena;
  const TPDFRectangle rectangle(arena.ParseObject(GetParam().box));
  EXPECT_EQ(rectangle.IsValid(), GetParam().valid);
  for (int code = 0; code < 6; ++code)
    EXPECT_EQ(rectangle.Dimension(code), GetParam().dimensions[static_cast<size_t>(code)]) << code;
  EXPECT_EQ(rectangle.Dimension(7), 0);
}

// Turned: [612 792 0 0] is normalised to left 0, bottom 0, right 612 and top 792. Offset: [10 20
// 30 60] gives width 30 − 10 = 20 and height 60 − 20 = 40.
INSTANTIATE_TEST_SUITE_P(
    Table, Rectangle,
    testing::Values(TRectangleCase{"Turned", "[612 792 0 0]", true, {0, 792, 612, 792, 612, 0}},
                    TRectangleCase{"Offset", "[10 20 30 60]", true, {10, 60, 20, 40, 30, 20}},
                    TRectangleCase{"ThreeItems", "[0 0 612]", false, {0, 0, 0, 0, 0, 0}},
                    TRectangleCase{"Reference", "[0 0 612 5 0 R]", false, {0, 0, 0, 0, 0, 0}},
                    TRectangleCase{"NotArray", "<< >>", false, {0, 0, 0, 0, 0, 0}}),
    CaseName<TRectangleCase>);

// MediaBox width (code 2) is 200 from the page. The CropBox's right (code 4), 100, comes from the
// root. The absent ArtBox falls to that CropBox, whose left (code 0) is 5. The TrimBox is read
// through the reference to object 4, whose top (code 1) is 4.
TEST(PageBoxes, FallBackToCropBoxThenMediaBoxThroughTheParents) {
  TLoaded loaded({"<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 /CropBox [ 5 5 100 100 ] >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 200 300 ] /TrimBox 4 0 R >>",
                  "[ 1 2 3 4 ]"});
  TPDFPageTree& tree = loaded.Tree();
  EXPECT_EQ(tree.PageBoxDimension("MediaBox", 2), 200);
  EXPECT_EQ(tree.PageBoxDimension("CropBox", 4), 100);
  EXPECT_EQ(tree.PageBoxDimension("ArtBox", 0), 5);
  EXPECT_EQ(tree.PageBoxDimension("TrimBox", 1), 4);
}

// With the CropBox removed, every box resolves to the MediaBox, whose height (code 3) is 792.
TEST(PageBoxes, OnlyAMediaBoxServesEveryBox) {
  TPDFDocument document;
  document.NewBlankDocument();
  document.PageTree->PageDict->Remove("CropBox");
  for (const char* box : {"MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox"})
    EXPECT_EQ(document.PageTree->PageBoxDimension(box, 3), 792) << box;
}

TEST(UnitsAndOrigin, MillimetresFromTheTopLeft) {
  TPDFDocument document;
  document.NewBlankDocument();
  TPDFPageTree& tree = *document.PageTree;
  tree.SetPageWidth(595.2756);
  tree.SetPageHeight(841.8898);
  const double mm = 25.4 / 72;
  EXPECT_NEAR(UserBoxValue(tree, mm, 1, 1, 1), 0, 1e-9);
  EXPECT_NEAR(UserBoxValue(tree, mm, 1, 1, 5), 297, 1e-4);
  EXPECT_NEAR(UserBoxValue(tree, mm, 1, 1, 2), 210, 1e-4);
  EXPECT_NEAR(UserBoxValue(tree, mm, 2, 1, 0), 210, 1e-4);
  EXPECT_NEAR(UserBoxValue(tree, mm, 0, 1, 0), 0, 1e-9);
  // 10 mm is 10 / mm ≈ 28.35 points, measured back from the right edge here and from the top edge
  // in the next line. With origin code 3, Y counts up from the bottom.
  EXPECT_NEAR(XToPoints(tree, mm, 3, 10), 595.2756 - 10 / mm, 1e-9);
  EXPECT_NEAR(YToPoints(tree, mm, 2, 10), 841.8898 - 10 / mm, 1e-9);
  EXPECT_NEAR(YToPoints(tree, mm, 3, 10), 10 / mm, 1e-9);
  // Box code 0 names no box, and code 5 is ArtBox.
  EXPECT_EQ(PageBoxName(0), "");
  EXPECT_EQ(PageBoxName(5), "ArtBox");
}

// Content streams under various filters, each drawing one line.
struct TFilterCase {
  std::string name;
  std::string filterEntries;  // dictionary entries after /Length
  std::string storedData;
  bool recompressed;
};

class ContentCompression : public testing::TestWithParam<TFilterCase> {};

// The plain and ASCII85 streams are rewritten as Flate. The ASCII85-then-RunLengthDecode chain and
// plain Flate keep their stored bytes. Flate given as /Fl with a predictor is rewritten, and its
// /DecodeParms dropped.
TEST_P(ContentCompression, RecompressesOnlyWhatItCanDecode) {
  const TFilterCase& c = GetParam();
  TLoaded loaded({"<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                  "<< /Length " + std::to_string(c.storedData.size()) + " " + c.filterEntries +
                      " >>\nstream\n" + c.storedData + "\nendstream"});
  TPDFStream* stream = loaded.Tree().Streams.at(0);
  const std::string before = stream->RawData();
  const std::string decodedBefore = stream->DecodedData();
  loaded.Document.CompressAllContent();
  // When a stream is rewritten, its decoded content must equal what it decoded to before.
  EXPECT_EQ(stream->RawData() != before, c.recompressed);
  if (c.recompressed) {
    EXPECT_EQ(stream->Dictionary->GetText("Filter"), "FlateDecode");
    EXPECT_EQ(stream->Dictionary->Get("DecodeParms", false), nullptr);
    EXPECT_EQ(stream->DecodedData(), decodedBefore);
  }
  TempFolder folder;
  TMemoryStream out;
  ASSERT_TRUE(loaded.Document.WritePDF(out));
  const std::string path = folder / "page.pdf";
  // Copies the written bytes out of the memory stream into a file, so qpdf can check it.
  WriteTextFile(path, std::string(reinterpret_cast<const char*>(out.Memory()), out.Bytes().size()));
  // Any WARNING in qpdf's report fails the case.
  const std::string check = writers_test::RunTool("qpdf --check '" + path + "'");
  EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ContentCompression,
    testing::Values(
        TFilterCase{"Plain", "", "0 0 m 100 100 l S", true},
        TFilterCase{"Ascii85", "/Filter /ASCII85Decode", "0H`%lD'1Pe0H`)(0Hb0S;Z~>", true},
        TFilterCase{"Ascii85ThenUnknown", "/Filter [ /ASCII85Decode /RunLengthDecode ]",
                    "\"u%/R+Di6\"J,~>", false},
        TFilterCase{"Flate", "/Filter /FlateDecode", FlateCompressString("0 0 m 9 9 l S"), false},
        TFilterCase{"FlateWithPredictor", "/Filter /Fl /DecodeParms << /Predictor 12 /Columns 4 >>",
                    FlateCompressString(std::string("\x00"
                                                    "0 0 \x00"
                                                    "m S ",
                                                    10)),
                    true}),
    CaseName<TFilterCase>);

// Trees that point back into themselves, with counts they cannot hold: the
// pages are what the walk reaches, each once, whatever /Count says.
TEST(HostileTrees, CyclesAndHugeCountsEndQuickly) {
  // The whole test must finish within 20 seconds, so a walk that follows the loops without end
  // shows as a failure.
  const auto start = std::chrono::steady_clock::now();
  // The root lists itself, and node 3 lists the root and itself, so only object 4 is a page. Its
  // /Parent points at itself.
  TLoaded loaded({"<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [ 3 0 R 2 0 R ] /Count 2147483647 >>",
                  "<< /Type /Pages /Parent 3 0 R /Kids [ 2 0 R 3 0 R 4 0 R ] /Count 2147483000 >>",
                  "<< /Type /Page /Parent 4 0 R >>"});
  TPDFPageTree& tree = loaded.Tree();
  // Whatever the /Count values claim, only the one reachable page counts.
  EXPECT_EQ(tree.PageCount(), 1);
  EXPECT_NE(tree.FindPage(1), nullptr);
  EXPECT_EQ(tree.FindPage(2), nullptr);
  EXPECT_EQ(tree.FindPage(2147483647), nullptr);
  tree.SelectPage(1);
  // The page's parent chain is a loop without any box.
  EXPECT_EQ(tree.PageWidth(), 612);
  EXPECT_EQ(tree.PageBoxDimension("ArtBox", 2), 612);
  // After the insert, the root's /Count is rewritten to 2. Node 3 holds only the old page, so its
  // /Count becomes 1.
  tree.InsertPages(2, 1, 100, 100);
  EXPECT_EQ(tree.PageCount(), 2);
  EXPECT_EQ(tree.Root->GetInteger("Count", 0), 2);
  EXPECT_EQ(dynamic_cast<TPDFDictionary*>(loaded.Document.FindIndObj(3, 0)->GetPDFObject())
                ->GetInteger("Count", 0),
            1);
  EXPECT_TRUE(loaded.Document.CompressAllContent());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// 2000 Pages nodes, objects 2 to 2001, each list the next. The page is object 2002, below the
// depth the walk goes, so the tree holds no page and FindPage(1) is null.
TEST(HostileTrees, DeepNestingEndsAtTheDepthBound) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
  const int depth = 2000;
  for (int node = 2; node < depth + 2; ++node)
    objects.push_back("<< /Type /Pages /Kids [ " + std::to_string(node + 1) + " 0 R ] /Count 1 >>");
  objects.push_back("<< /Type /Page /MediaBox [ 0 0 10 10 ] >>");
  TLoaded loaded(objects);
  EXPECT_EQ(loaded.Tree().PageCount(), 0);
  EXPECT_EQ(loaded.Tree().FindPage(1), nullptr);
}

}  // namespace
