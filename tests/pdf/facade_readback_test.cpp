// The façade's checked save: the saved file is loaded again and must hold the
// pages it was asked for, each new one drawing its image, before it takes the
// old file's place; anything else keeps the old file and says what differed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFFacade.h"
#include "pdf/uPDFStructure.h"
#include "tests/platform/TestSupport.h"
#include "tests/tool/pdf_probe.h"

namespace {

// Lists the names of the entries directly in the folder. The tests count them to show that a save
// leaves no temporary file behind.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// A façade with `pages` pages, each from `firstDrawn` on (0: none) drawing a
// JPEG image, protected with "pw" when asked.
void Build(TPDFFacade& pdf, const std::string& jpeg, int32_t pages, int32_t firstDrawn,
           bool encrypted) {
  // The façade starts with one page, so NewPages(pages - 1) brings the count to `pages` and
  // returns it. A one-page build adds nothing.
  if (pages > 1) {
    ASSERT_EQ(pdf.NewPages(pages - 1), pages);
  }
  // The firstDrawn > 0 test in the loop condition makes 0 draw nothing. With pages 3 and
  // firstDrawn 2, images go on pages 2 and 3 only.
  for (int32_t page = firstDrawn; firstDrawn > 0 && page <= pages; ++page) {
    ASSERT_EQ(pdf.SelectPage(page), 1);
    ASSERT_GT(pdf.AddImageFromFile(jpeg, 0), 0);
    // The image goes in a 100 by 100 box at the origin in the current units; only the fact that
    // the page draws an image matters here.
    ASSERT_EQ(pdf.FitImage(0, 0, 100, 100, kPDFAlignCentre, kPDFAlignMiddle, kPDFRotateNone), 1);
  }
  ASSERT_EQ(pdf.CompressContent(), 1);
  if (encrypted) {
    // "pw" serves as both owner and user password, so the read-back can open the file with it.
    ASSERT_EQ(pdf.Encrypt("pw", "pw", kPDFStrength128, pdf.Permissions(1, 1, 1, 1, 1, 1, 1, 1)), 1);
  }
}

// Pages and drawnFrom shape the built document. expectedCount and expectedDrawnFrom are what the
// checked save is asked to find, and failure is the exact LastErrorText expected.
struct ReadBackCase {
  std::string name;
  int32_t pages;
  int32_t drawnFrom;  // pages drawing an image: from this one on (0: none)
  bool encrypted;
  int32_t expectedCount;
  int32_t expectedDrawnFrom;
  std::string failure;  // "" when the save must succeed
};

void PrintTo(const ReadBackCase& row, std::ostream* os) { *os << row.name; }

class FacadeReadBack : public testing::TestWithParam<ReadBackCase> {};

TEST_P(FacadeReadBack, SavesOnlyWhatReadsBackAsAsked) {
  const ReadBackCase& row = GetParam();
  TempFolder folder;
  const std::string jpeg = folder / "page.jpg";
  ASSERT_TRUE(kavu_test::MakeJpeg(jpeg, 64, 48, 72));
  const std::string path = folder / "doc.pdf";
  const std::string old = "%PDF-1.4\nthe old document\n%%EOF\n";
  WriteTextFile(path, old);
  TPDFFacade pdf;
  Build(pdf, jpeg, row.pages, row.drawnFrom, row.encrypted);
  // The checked save compares the file it wrote with the two expectations before that file
  // replaces the old one.
  const int32_t saved = pdf.SaveToFileChecked(path, row.expectedCount, row.expectedDrawnFrom);
  EXPECT_EQ(pdf.LastErrorText(), row.failure);
  if (row.failure.empty()) {
    EXPECT_EQ(saved, 1);
    EXPECT_TRUE(kavu_test::ToolAccepts("qpdf --check " +
                                       std::string(row.encrypted ? "--password=pw " : "") +
                                       kavu_test::Quoted(path)));
  } else {
    EXPECT_EQ(saved, 0);
    // On failure the old file is left byte for byte.
    EXPECT_EQ(ReadTextFile(path), old);
  }
  // The two entries are page.jpg and doc.pdf; a third would be a temporary file.
  EXPECT_EQ(FolderNames(folder.Path()).size(), 2u) << "no temporary file is left";
}

// In a_page_short, 2 pages are built but 3 expected, so the message reports 2 pages with /Count 2.
// In a_page_without_image the drawing starts at page 2 while page 1 is expected to draw, so page 1
// is named.
INSTANTIATE_TEST_SUITE_P(
    Rows, FacadeReadBack,
    testing::Values(ReadBackCase{"three_drawn", 3, 1, false, 3, 1, ""},
                    ReadBackCase{"last_two_drawn", 3, 2, false, 3, 2, ""},
                    ReadBackCase{"encrypted", 2, 1, true, 2, 1, ""},
                    ReadBackCase{"a_page_short", 2, 1, false, 3, 1,
                                 "the saved file reads back with 2 pages (/Count 2) instead of 3"},
                    ReadBackCase{"a_page_without_image", 3, 2, false, 3, 1,
                                 "page 1 of the saved file draws no image"},
                    ReadBackCase{"encrypted_without_image", 2, 2, true, 2, 1,
                                 "page 1 of the saved file draws no image"}),
    CaseName<ReadBackCase>);

// A saved two-page document loaded again, whose page tree a case changes
// before it is saved with the read-back: the save must keep the old file
// unless the tree still shows the expected pages, each reached once.
struct TreeCase {
  std::string name;
  // The change edits the reloaded document through its root Pages dictionary and that root's Kids
  // array. expectedCount goes to the read-back.
  std::function<void(TPDFDocument&, TPDFDictionary& root, TPDFArray& kids)> change;
  int32_t expectedCount;
  std::string failure;  // "" when the save must succeed
};

void PrintTo(const TreeCase& row, std::ostream* os) { *os << row.name; }

// Makes a new reference object with the same object number and generation as the reference `kid`,
// so the same object can be listed a second time.
TPDFIndRef* Reference(TPDFDocument& document, TPDFObject* kid) {
  auto* reference = dynamic_cast<TPDFIndRef*>(kid);
  return document.Structure->NewReference(reference->ObjectNumber, reference->Generation);
}

// A Pages node over `kids` (references or the objects themselves), as a new
// indirect object; its reference.
TPDFIndRef* NewNode(TPDFDocument& document, TPDFObject* kids) {
  // The node gets only Type and Kids. It is added as an indirect object so that other arrays can
  // point to it.
  TPDFDictionary* node = document.Structure->NewDictionary();
  node->Put("Type", document.Structure->CommonName("Pages"));
  node->Put("Kids", kids);
  return document.AddIndObjRef(node);
}

// Wraps the given objects in a new array of the document.
TPDFArray* KidsOf(TPDFDocument& document, const std::vector<TPDFObject*>& kids) {
  return document.Structure->NewArray(kids);
}

// This failure text is shared by every row whose tree repeats a page or node, names a bad kid or
// goes too deep.
const std::string kNotFollowed = "the saved file's page tree cannot be followed";

class FacadeReadBackTree : public testing::TestWithParam<TreeCase> {};

TEST_P(FacadeReadBackTree, SavesOnlyATreeOfTheExpectedPages) {
  const TreeCase& row = GetParam();
  TempFolder folder;
  const std::string path = folder / "doc.pdf";
  {
    TPDFFacade pdf;
    // The façade first saves a two-page file, so each case starts from a known tree.
    ASSERT_EQ(pdf.NewPages(1), 2);
    ASSERT_EQ(pdf.SaveToFile(path), 1);
  }
  TPDFDocument document;
  {
    // The stream has its own scope, so it is closed before the same path is saved over.
    TFileStream file(path, TFileMode::OpenRead);
    ASSERT_TRUE(document.LoadPDF(file));
  }
  TPDFDictionary* root = document.GetPagesRoot();
  auto* kids = dynamic_cast<TPDFArray*>(root->Get("Kids", true));
  ASSERT_NE(kids, nullptr);
  // The root must list both pages directly, because the changes rely on Item(0) and Item(1) being
  // page references.
  ASSERT_EQ(kids->Count(), 2);
  row.change(document, *root, *kids);
  const std::string before = ReadTextFile(path);
  // The pages are blank, and no page is asked to draw an image, the second field being 0.
  const TPDFExpectedPages expected{row.expectedCount, 0};
  // SavePDFFile returns true exactly when the row expects no failure, and SaveFailure holds the
  // message.
  EXPECT_EQ(document.SavePDFFile(path, &expected), row.failure.empty());
  EXPECT_EQ(document.SaveFailure, row.failure);
  if (!row.failure.empty()) {
    EXPECT_EQ(ReadTextFile(path), before);
  } else {
    EXPECT_TRUE(kavu_test::ToolAccepts("qpdf --check " + kavu_test::Quoted(path)));
    TPDFFacade loaded;
    ASSERT_EQ(loaded.LoadFromFile(path), 1);
    // A façade loading the saved file must count the same pages the read-back did.
    EXPECT_EQ(loaded.PageCount(), row.expectedCount) << "the engine sees the pages the check saw";
  }
  // Only doc.pdf stays in the folder.
  EXPECT_EQ(FolderNames(folder.Path()).size(), 1u) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FacadeReadBackTree,
    testing::Values(
        TreeCase{"as_saved", [](TPDFDocument&, TPDFDictionary&, TPDFArray&) {}, 2, ""},
        TreeCase{"a_page_listed_twice",
                 [](TPDFDocument& document, TPDFDictionary& root, TPDFArray& kids) {
                   // The first page is listed again and Count is raised to 3. The count alone then
                   // matches, but one page is reached twice.
                   kids.Add(Reference(document, kids.Item(0)));
                   root.Put("Count", document.Structure->NewNumber(3));
                 },
                 3, kNotFollowed},
        TreeCase{"a_page_left_out_of_the_tree",
                 [](TPDFDocument&, TPDFDictionary&, TPDFArray& kids) { kids.Delete(1); }, 2,
                 "the saved file reads back with 1 pages (/Count 2) instead of 2"},
        TreeCase{"a_node_listed_twice",
                 [](TPDFDocument& document, TPDFDictionary& root, TPDFArray& kids) {
                   // One node holding both pages is listed twice from the root, through its
                   // reference and through a copy of it. Four pages are reached, matching Count 4,
                   // yet each page is reached twice.
                   TPDFIndRef* node =
                       NewNode(document, KidsOf(document, {Reference(document, kids.Item(0)),
                                                           Reference(document, kids.Item(1))}));
                   root.Put("Kids", KidsOf(document, {node, Reference(document, node)}));
                   root.Put("Count", document.Structure->NewNumber(4));
                 },
                 4, kNotFollowed},
        TreeCase{"a_kid_naming_no_object",
                 [](TPDFDocument& document, TPDFDictionary& root, TPDFArray& kids) {
                   // No object 999 exists in this two-page file, so the kid cannot be followed.
                   kids.Add(document.Structure->NewReference(999, 0));
                   root.Put("Count", document.Structure->NewNumber(3));
                 },
                 3, kNotFollowed},
        TreeCase{"a_kid_that_is_a_content_stream",
                 [](TPDFDocument& document, TPDFDictionary& root, TPDFArray& kids) {
                   // The first page's first content stream is listed as a kid: it is a real
                   // object, but neither a page nor a node.
                   auto* page = dynamic_cast<TPDFDictionary*>(
                       dynamic_cast<TPDFIndRef*>(kids.Item(0))->Resolve());
                   auto* contents = dynamic_cast<TPDFArray*>(page->Get("Contents", true));
                   kids.Add(Reference(document, contents->Item(0)));
                   root.Put("Count", document.Structure->NewNumber(3));
                 },
                 3, kNotFollowed},
        TreeCase{"a_page_written_into_the_kids",
                 [](TPDFDocument& document, TPDFDictionary& root, TPDFArray& kids) {
                   // A page dictionary is written straight into Kids, not as an indirect
                   // reference.
                   kids.Add(document.Structure->ParseObject(
                       "<< /Type /Page /MediaBox [0 0 612 792] >>"));
                   root.Put("Count", document.Structure->NewNumber(3));
                 },
                 3, kNotFollowed},
        TreeCase{"a_node_without_kids",
                 [](TPDFDocument& document, TPDFDictionary& root, TPDFArray& kids) {
                   // This Pages node has no Kids entry. Count stays 2, so the missing Kids alone
                   // is what must fail the tree.
                   TPDFDictionary* node = document.Structure->NewDictionary();
                   node->Put("Type", document.Structure->CommonName("Pages"));
                   kids.Add(document.AddIndObjRef(node));
                   root.Put("Count", document.Structure->NewNumber(2));
                 },
                 2, kNotFollowed},
        TreeCase{"pages_under_a_node_whose_kids_are_a_reference",
                 [](TPDFDocument& document, TPDFDictionary& root, TPDFArray& kids) {
                   // The kids array itself is an indirect object, and the node's Kids entry is a
                   // reference to it. The read-back follows that reference, finds the two pages,
                   // and the save succeeds.
                   TPDFIndRef* list =
                       document.AddIndObjRef(KidsOf(document, {Reference(document, kids.Item(0)),
                                                               Reference(document, kids.Item(1))}));
                   TPDFIndRef* node = NewNode(document, list);
                   root.Put("Kids", KidsOf(document, {node}));
                 },
                 2, ""},
        TreeCase{"a_tree_nested_deeper_than_any_reader_follows",
                 [](TPDFDocument& document, TPDFDictionary& root, TPDFArray& kids) {
                   TPDFIndRef* node =
                       NewNode(document, KidsOf(document, {Reference(document, kids.Item(0)),
                                                           Reference(document, kids.Item(1))}));
                   // MaxPageTreeDepth + 8 further nodes, each holding only the one below it, put
                   // the pages past the depth limit. The tree is refused even though it holds the
                   // right two pages.
                   for (int32_t depth = 0; depth < MaxPageTreeDepth + 8; ++depth)
                     node = NewNode(document, KidsOf(document, {node}));
                   root.Put("Kids", KidsOf(document, {node}));
                 },
                 2, kNotFollowed}),
    CaseName<TreeCase>);

TEST(FacadeReadBackPassword, AFileThatItsPasswordDoesNotOpenIsRefused) {
  TempFolder folder;
  const std::string path = folder / "doc.pdf";
  const std::string old = "%PDF-1.4\nthe old document\n%%EOF\n";
  WriteTextFile(path, old);
  TPDFDocument document;
  // A blank document is enciphered with "pw" as both passwords.
  document.NewBlankDocument();
  ASSERT_TRUE(document.EncryptDocument("pw", "pw", 15, 15, true));
  // The file is enciphered with the key of "pw", and read back with another.
  document.AcceptedPassword = "!other";
  const TPDFExpectedPages one{1, 0};
  // The read-back cannot open the file with the other password, so the save fails with this
  // message and the old file stays.
  EXPECT_FALSE(document.SavePDFFile(path, &one));
  EXPECT_EQ(document.SaveFailure, "the saved file does not open with its password");
  EXPECT_EQ(ReadTextFile(path), old);
  // With its own password the same document is saved.
  document.AcceptedPassword = "!pw";
  // Only AcceptedPassword has changed; now the save succeeds and qpdf opens the file with "pw".
  EXPECT_TRUE(document.SavePDFFile(path, &one));
  EXPECT_TRUE(kavu_test::ToolAccepts("qpdf --check --password=pw " + kavu_test::Quoted(path)));
}

TEST(FacadeReadBackSave, TheReasonOfAFailedSaveIsTheSystems) {
  TempFolder folder;
  TPDFFacade pdf;
  EXPECT_EQ(pdf.SaveToFile(folder / "missing/doc.pdf"), 0);
  // The message is the system's text for the error: here for a missing folder, and below for a
  // directory standing where the file should be.
  EXPECT_EQ(pdf.LastErrorText(), "No such file or directory");
  std::filesystem::create_directories(folder / "folder.pdf");
  EXPECT_EQ(pdf.SaveToFile(folder / "folder.pdf"), 0);
  EXPECT_EQ(pdf.LastErrorText(), "Is a directory");
  EXPECT_EQ(pdf.SaveToFile(folder / "doc.pdf"), 1);
  // A successful save clears the text.
  EXPECT_EQ(pdf.LastErrorText(), "");
}

}  // namespace
