// Loading does not trust what a file says about itself: new objects are
// numbered above every number the file uses, a table whose entries point at
// other bytes than their objects fails the load, and a document whose numbers
// reach the format's largest refuses new objects. Each case loads a small
// hand-made file, appends a page through the façade, saves, and reads the
// result back with this engine, qpdf and pdfinfo.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFFacade.h"
#include "pdf/uPDFPageTree.h"
#include "pdf/uPDFStructure.h"
#include "platform/Exception.h"
#include "tests/pdf/handmade_pdf.h"
#include "tests/pdf/load_fixtures.h"
#include "tests/platform/TestSupport.h"

namespace {

using TObject = THandmadeObject;

std::string MakeFile(const std::vector<TObject>& objects, const std::set<int32_t>& listed,
                     const std::string& trailer, const THandmadeDamage& damage = nullptr) {
  return MakePdfWithTable("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", objects, listed, trailer, damage);
}

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kContent = "<< /Length 19 >>\nstream\n0 0 m 100 100 l S\nendstream";

// Every object number the file's bytes name: headers, references, table.
int32_t HighestNumberNamed(const std::string& text) {
  int32_t highest = 0;
  static const std::regex reference(R"((\d+)\s+\d+\s*(R|obj)\b)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), reference);
       it != std::sregex_iterator(); ++it)
    highest = std::max(highest, std::stoi((*it)[1]));
  return highest;
}

// The object numbers of a page's content streams.
std::vector<int32_t> ContentNumbers(TPDFDictionary* page) {
  std::vector<int32_t> numbers;
  TPDFObject* contents = page->Get("Contents", false);
  if (auto* reference = dynamic_cast<TPDFIndRef*>(contents)) {
    numbers.push_back(reference->ObjectNumber);
  } else if (auto* array = dynamic_cast<TPDFArray*>(contents)) {
    for (int32_t i = 0; i < array->Count(); ++i)
      if (auto* item = dynamic_cast<TPDFIndRef*>(array->Item(i)))
        numbers.push_back(item->ObjectNumber);
  }
  return numbers;
}

struct TAppended {
  bool Loaded = false;
  bool Saved = false;
  int32_t PagesBefore = 0;
  int32_t PagesAfter = 0;
};

// Loads the file through the façade, appends one page and saves it as `out`.
TAppended AppendOnePage(const std::string& in, const std::string& out) {
  TAppended result;
  TPDFFacade facade;
  result.Loaded = facade.LoadFromFile(in) != 0;
  if (!result.Loaded) return result;
  result.PagesBefore = facade.PageCount();
  if (facade.NewPages(1) == 0) return result;
  facade.CompressContent();
  result.Saved = facade.SaveToFile(out) != 0;
  result.PagesAfter = facade.PageCount();
  return result;
}

// Checks the saved document: one page more, old pages keep their content
// objects, no content object serves two pages, and every object that is new
// has a number the input never named, so that no old reference reaches it.
void ExpectSoundAppend(const std::string& in, const std::string& out, bool inputSound) {
  const std::string input = ReadTextFile(in);
  const TAppended appended = AppendOnePage(in, out);
  ASSERT_TRUE(appended.Loaded);
  ASSERT_TRUE(appended.Saved);
  EXPECT_EQ(appended.PagesAfter, appended.PagesBefore + 1);

  auto before = LoadDocument(in);
  auto after = LoadDocument(out);
  ASSERT_NE(before, nullptr);
  ASSERT_NE(after, nullptr);
  ASSERT_EQ(after->GetPageCount(), before->GetPageCount() + 1);
  std::set<int32_t> oldNumbers;
  for (const auto& indObj : before->IndObjs) oldNumbers.insert(indObj->ObjNum);
  const int32_t named = HighestNumberNamed(input);
  for (const auto& indObj : after->IndObjs)
    if (oldNumbers.count(indObj->ObjNum) == 0) {
      EXPECT_GT(indObj->ObjNum, named);
    }
  // A kid the input misses is no page either side; the walk below needs
  // every page present.
  if (!inputSound) return;
  std::set<int32_t> seen;
  for (int32_t n = 1; n <= after->GetPageCount(); ++n) {
    TPDFDictionary* page = after->PageTree->FindPage(n);
    if (n <= before->GetPageCount()) {
      TPDFDictionary* old = before->PageTree->FindPage(n);
      ASSERT_NE(old, nullptr) << "page " << n;
      ASSERT_NE(page, nullptr) << "page " << n;
      EXPECT_EQ(ContentNumbers(page), ContentNumbers(old)) << "page " << n;
    }
    ASSERT_NE(page, nullptr) << "page " << n;
    for (int32_t number : ContentNumbers(page))
      EXPECT_TRUE(seen.insert(number).second) << "content " << number << " of page " << n;
  }
  const TCommandResult check = RunCommand("qpdf --check " + Quoted(out) + " 2>&1");
  EXPECT_EQ(check.Status, 0) << check.Output;
  const std::string info = ToolOutput("pdfinfo " + Quoted(out));
  EXPECT_NE(info.find("Pages:           " + std::to_string(after->GetPageCount()) + "\n"),
            std::string::npos)
      << info;
}

// ---------------------------------------------------------------------------
// New numbers above every number the file uses

struct TNumberingCase {
  std::string name;
  std::vector<TObject> objects;
  std::set<int32_t> listed;
  std::string trailer;
  bool inputSound;  // qpdf reads the input without warnings
};

class LoadNumbering : public testing::TestWithParam<TNumberingCase> {};

TEST_P(LoadNumbering, NewObjectsTakeNoNumberTheFileUses) {
  const TNumberingCase& c = GetParam();
  TempFolder folder;
  WriteTextFile(folder / "in.pdf", MakeFile(c.objects, c.listed, c.trailer));
  ExpectSoundAppend(folder / "in.pdf", folder / "out.pdf", c.inputSound);
}

const std::string kOnePage = "<< /Type /Pages /Count 1 /Kids [3 0 R] >>";

// A catalog, a page tree of one page, the page and its content.
std::vector<TObject> FourObjects(const std::string& before3 = "") {
  return {{1, kCatalog, ""},
          {2, kOnePage, ""},
          {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>", before3},
          {4, kContent, ""}};
}

// The objects and one more.
std::vector<TObject> WithObject(std::vector<TObject> objects, const TObject& object) {
  objects.push_back(object);
  return objects;
}

// The four objects and an Info dictionary, object 5.
std::vector<TObject> WithInfo(std::vector<TObject> objects) {
  return WithObject(std::move(objects), {5, "<< /Title (Kept) >>", ""});
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadNumbering,
    testing::Values(
        TNumberingCase{"ContentsAndImageBeyondTheTable",
                       {{1, kCatalog, ""},
                        {2, kOnePage, ""},
                        {3,
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
                         "/Resources << /XObject << /Im1 7 0 R >> >> >>",
                         ""}},
                       {1, 2, 3},
                       "/Size 4 /Root 1 0 R",
                       true},
        TNumberingCase{
            "KidBeyondTheTable",
            {{1, kCatalog, ""},
             {2, "<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>", ""},
             {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>", ""},
             {5, kContent, ""}},
            {1, 2, 3, 5},
            "/Size 6 /Root 1 0 R",
            false},
        TNumberingCase{"InfoBeyondTheTable",
                       FourObjects(),
                       {1, 2, 3, 4},
                       "/Size 5 /Root 1 0 R /Info 9 0 R",
                       true},
        TNumberingCase{
            "SizeAboveTheTable", FourObjects(), {1, 2, 3, 4}, "/Size 12 /Root 1 0 R", true},
        // An object never parsed is copied with its references; the word in
        // its string is no stream keyword, before which they would end.
        TNumberingCase{
            "AReferenceAfterAStringThatSaysStream",
            WithObject(FourObjects(), {5, "<< /T (stream) /S /stream /Next 9 0 R >>", ""}),
            {1, 2, 3, 4, 5},
            "/Size 6 /Root 1 0 R",
            true},
        // Readers end the generation at the R: "9 0R" names object 9.
        TNumberingCase{"AReferenceWhoseGenerationRunsIntoR",
                       WithObject(FourObjects(), {5, "<< /Next 9 0R >>", ""}),
                       {1, 2, 3, 4, 5},
                       "/Size 6 /Root 1 0 R",
                       false}),
    CaseName<TNumberingCase>);

TEST(LoadNumbering, AClaimedSizeIsHonoured) {
  TempFolder folder;
  WriteTextFile(folder / "in.pdf", MakeFile(FourObjects(), {1, 2, 3, 4}, "/Size 12 /Root 1 0 R"));
  auto document = LoadDocument(folder / "in.pdf");
  ASSERT_NE(document, nullptr);
  // Selecting page 1 for drawing may already have numbered a content stream.
  int32_t lowestNew = document->AddIndObj(document->Structure->NewNull())->ObjNum;
  for (const auto& indObj : document->IndObjs)
    if (indObj->ObjNum > 4) lowestNew = std::min(lowestNew, indObj->ObjNum);
  EXPECT_EQ(lowestNew, 12);
}

// New objects above a far claimed /Size: the saved table lists the objects,
// not every number below them.
TEST(LoadNumbering, AFarSizeDoesNotGrowTheTable) {
  TempFolder folder;
  WriteTextFile(folder / "in.pdf",
                MakeFile(FourObjects(), {1, 2, 3, 4}, "/Size 4000000 /Root 1 0 R"));
  ExpectSoundAppend(folder / "in.pdf", folder / "out.pdf", true);
  EXPECT_LT(std::filesystem::file_size(folder / "out.pdf"), 8000u);
  const std::string saved = ReadTextFile(folder / "out.pdf");
  EXPECT_NE(saved.find("\nxref\n0 5\n"), std::string::npos) << "the old objects, then a gap";
  EXPECT_NE(saved.find("\n4000000 "), std::string::npos) << saved.substr(saved.rfind("\nxref\n"));
}

// A member of an object stream is parsed only when the document is saved, after
// new objects were numbered: the numbers its text names are kept from them too.
TEST(LoadNumbering, AnObjectStreamMembersReferencesKeepTheirNumbers) {
  TempFolder folder;
  WriteTextFile(folder / "in.pdf",
                MakePdfWithObjectStream(
                    {{1, kCatalog, ""}, {2, kOnePage, ""}, {4, kContent, ""}},
                    {{3,
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                      "/Resources << /XObject << /Im1 9 0 R >> >> >>",
                      ""},
                     {6, "<< /Note 12 0 R >>", ""}},
                    5, "/Root 1 0 R"));
  ExpectSoundAppend(folder / "in.pdf", folder / "out.pdf", true);
}

// ---------------------------------------------------------------------------
// Entries that point at other bytes than their objects

struct TOffsetCase {
  std::string name;
  std::vector<TObject> objects;
  THandmadeDamage damage;
  bool loads;
};

class LoadOffsets : public testing::TestWithParam<TOffsetCase> {};

// The file appended to soundly, or not loaded and left as it was.
void ExpectSoundAppendOrNoLoad(const std::string& file, bool loads, bool inputSound) {
  TempFolder folder;
  WriteTextFile(folder / "in.pdf", file);
  if (loads) {
    ExpectSoundAppend(folder / "in.pdf", folder / "out.pdf", inputSound);
    return;
  }
  const TAppended appended = AppendOnePage(folder / "in.pdf", folder / "out.pdf");
  EXPECT_FALSE(appended.Loaded);
  EXPECT_EQ(ReadTextFile(folder / "in.pdf"), file);
  EXPECT_FALSE(std::filesystem::exists(folder / "out.pdf"));
}

TEST_P(LoadOffsets, AnEntryMustLeadToItsOwnObject) {
  const TOffsetCase& c = GetParam();
  const std::string file = MakeFile(c.objects, {1, 2, 3, 4}, "/Size 5 /Root 1 0 R", c.damage);
  // The check of a saved file refuses what loading refuses, though it makes
  // entries only for the objects it reaches.
  TempFolder folder;
  WriteTextFile(folder / "in.pdf", file);
  TPDFDocument checked;
  EXPECT_EQ(checked.LoadForChecking(folder / "in.pdf"), c.loads);
  ExpectSoundAppendOrNoLoad(file, c.loads, true);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadOffsets,
    testing::Values(
        TOffsetCase{"TheTableAsWritten", FourObjects(), nullptr, true},
        TOffsetCase{"AtTheLineEndBeforeTheObject", FourObjects(),
                    [](std::vector<int64_t>& offsets) { offsets[2] -= 1; }, true},
        TOffsetCase{"AtWhiteSpaceAndACommentBeforeTheObject", FourObjects("  \r\n% note\n"),
                    nullptr, true},
        TOffsetCase{
            "EveryOffsetShortAfterACommentLineWasInserted",
            {{1, kCatalog, "% note\n"}, FourObjects()[1], FourObjects()[2], FourObjects()[3]},
            [](std::vector<int64_t>& offsets) {
              for (size_t i = 1; i < offsets.size(); ++i) offsets[i] -= 7;
            },
            false},
        TOffsetCase{"OneOffsetIntoItsObject", FourObjects(),
                    [](std::vector<int64_t>& offsets) { offsets[3] += 2; }, false},
        TOffsetCase{"OneOffsetAtTheEndOfThePreviousObject", FourObjects(),
                    [](std::vector<int64_t>& offsets) { offsets[2] -= 7; }, false},
        TOffsetCase{"TwoOffsetsSwapped", FourObjects(),
                    [](std::vector<int64_t>& offsets) { std::swap(offsets[1], offsets[2]); },
                    false},
        TOffsetCase{"AnOffsetBeyondTheFile", FourObjects(),
                    [](std::vector<int64_t>& offsets) { offsets[3] = 99999; }, false},
        TOffsetCase{"AnOtherGenerationAtTheOffset",
                    {FourObjects()[0],
                     FourObjects()[1],
                     FourObjects()[2],
                     {4, kContent, "4 1 obj\nnull\nendobj\n"}},
                    nullptr,
                    false}),
    CaseName<TOffsetCase>);

// A document loaded for checking reads every object as loading does, those in
// object streams too, makes none up, and is never saved: it holds entries only
// for the objects that were asked for.
TEST(LoadForChecking, ObjectsReadAsLoadingReadsThem) {
  TempFolder folder;
  const std::string page =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>";
  const std::vector<std::string> files = {
      MakeFile({{1, kCatalog, ""}, {2, kOnePage, ""}, {3, page, ""}, {4, kContent, ""}},
               {1, 2, 3, 4}, "/Size 5 /Root 1 0 R"),
      MakePdfWithObjectStream({{1, kCatalog, ""}, {4, kContent, ""}},
                              {{2, kOnePage, ""}, {3, page, ""}}, 5, "/Root 1 0 R")};
  for (const std::string& file : files) {
    WriteTextFile(folder / "in.pdf", file);
    TPDFDocument loaded;
    {
      TFileStream stream(folder / "in.pdf", TFileMode::OpenRead);
      ASSERT_TRUE(loaded.LoadPDF(stream));
    }
    TPDFDocument checked;
    ASSERT_TRUE(checked.LoadForChecking(folder / "in.pdf"));
    // Out of order, and a number the file does not use. Loading prepared the
    // page for drawing; the check reads it as the file has it.
    for (int32_t number : {4, 2, 9, 1, 3, 0}) {
      TPDFObject* found = checked.IndObjLookup(number, 0);
      TPDFObject* expected =
          number == 3 ? loaded.Structure->ParseObject(page) : loaded.IndObjLookup(number, 0);
      ASSERT_EQ(found == nullptr, expected == nullptr) << number;
      if (found != nullptr) {
        EXPECT_EQ(found->WriteText(), expected->WriteText()) << number;
      }
      EXPECT_EQ(checked.FindIndObj(number, 0), checked.FindIndObj(number, 0)) << "made once";
    }
    EXPECT_EQ(checked.IndObjLookup(3, 1), nullptr);
    TMemoryStream out;
    EXPECT_FALSE(checked.WritePDF(out));
  }
}

// ---------------------------------------------------------------------------
// The largest object number

struct TLimitCase {
  std::string name;
  std::string extra;   // more of the page's dictionary
  std::string number;  // a number the table lists besides 0 to 4, or empty
  bool free;           // that entry is free
};

// The façade fails at the first step that needs a new object number.
class LoadLimit : public testing::TestWithParam<TLimitCase> {};

TEST_P(LoadLimit, NoNewObjectBeyondTheLargestNumber) {
  const TLimitCase& c = GetParam();
  TempFolder folder;
  std::string file = MakeFile(
      {{1, kCatalog, ""},
       {2, kOnePage, ""},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " + c.extra + ">>",
        ""},
       {4, kContent, ""}},
      {1, 2, 3, 4}, "/Size 5 /Root 1 0 R");
  if (!c.number.empty()) {
    // The object before the table, its subsection after the first one.
    const size_t xref = file.find("xref\n");
    const std::string object = c.number + " 0 obj\n(last)\nendobj\n";
    file.insert(xref, object);
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 %c \n", c.free ? size_t{0} : xref,
                  c.free ? 'f' : 'n');
    file.insert(file.find("trailer\n"), c.number + " 1\n" + entry);
    const size_t start = file.rfind("startxref\n") + 10;
    file.replace(start, file.find('\n', start) - start, std::to_string(xref + object.size()));
  }
  WriteTextFile(folder / "in.pdf", file);
  // Selecting page 1 for drawing may already need a number while loading.
  TPDFFacade facade;
  if (facade.LoadFromFile(folder / "in.pdf") == 0) return;
  EXPECT_EQ(facade.PageCount(), 1);
  EXPECT_EQ(facade.NewPages(1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadLimit,
    testing::Values(TLimitCase{"TheTableListsTheHighest32BitNumber", "", "2147483647", false},
                    TLimitCase{"TheTableListsTheLargestNumber", "", "8388607", false},
                    TLimitCase{"TheTableFreesTheHighest32BitNumber", "", "2147483647", true},
                    TLimitCase{"APageRefersToTheHighest32BitNumber", "/Thumb 2147483647 0 R ", "",
                               false}),
    CaseName<TLimitCase>);

TEST(LoadLimit, TheLargestNumberIsGivenOutOnce) {
  TempFolder folder;
  WriteTextFile(
      folder / "in.pdf",
      MakeFile({{1, kCatalog, ""},
                {2, kOnePage, ""},
                {3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Thumb 8388606 0 R >>", ""},
                {4, kContent, ""}},
               {1, 2, 3, 4}, "/Size 5 /Root 1 0 R"));
  auto document = LoadDocument(folder / "in.pdf");
  ASSERT_NE(document, nullptr);
  // Selecting page 1 for drawing may already have taken a number.
  int32_t last = 0;
  for (const auto& indObj : document->IndObjs) last = std::max(last, indObj->ObjNum);
  while (last < MaxObjectNumber) last = document->AddIndObj(document->Structure->NewNull())->ObjNum;
  EXPECT_EQ(last, MaxObjectNumber);
  EXPECT_THROW(document->AddIndObj(document->Structure->NewNull()), Exception);
}

// ---------------------------------------------------------------------------
// An /Info that names a structure object of the document

struct TInfoCase {
  std::string name;
  int32_t infoNumber;  // the object the trailer's /Info names
  bool plain;          // a dictionary of its own, kept as the Info
};

class LoadInfo : public testing::TestWithParam<TInfoCase> {};

// The save writes the modification date into the Info dictionary; only a
// plain one may take it, never the catalog, a Pages node or a page.
TEST_P(LoadInfo, TheDocumentsInformationGoesOnlyIntoAnInfoDictionary) {
  const TInfoCase& c = GetParam();
  TempFolder folder;
  std::vector<TObject> objects = FourObjects();
  objects.push_back({5, "<< /Title (Kept) >>", ""});
  WriteTextFile(folder / "in.pdf",
                MakeFile(objects, {1, 2, 3, 4, 5},
                         "/Size 6 /Root 1 0 R /Info " + std::to_string(c.infoNumber) + " 0 R"));
  ExpectSoundAppend(folder / "in.pdf", folder / "out.pdf", true);

  auto after = LoadDocument(folder / "out.pdf");
  ASSERT_NE(after, nullptr);
  auto* named = dynamic_cast<TPDFDictionary*>(after->FindIndObj(c.infoNumber, 0)->GetPDFObject());
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->Get("ModDate", false) != nullptr, c.plain) << named->WriteText();
  auto* info = dynamic_cast<TPDFIndRef*>(after->Trailer->Get("Info", false));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->ObjectNumber == c.infoNumber, c.plain);
  EXPECT_NE(after->ExistingInfoDict(), nullptr);
  EXPECT_NE(after->ExistingInfoDict()->Get("ModDate", false), nullptr);
  EXPECT_EQ(after->GetPageCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Files, LoadInfo,
                         testing::Values(TInfoCase{"ACatalog", 1, false},
                                         TInfoCase{"APagesNode", 2, false},
                                         TInfoCase{"APage", 3, false},
                                         TInfoCase{"AnInfoDictionary", 5, true}),
                         CaseName<TInfoCase>);

// ---------------------------------------------------------------------------
// Streams whose dictionary is faulty or gives no length

struct TStreamCase {
  std::string name;
  std::string content;  // object 4, page 1's content
  std::string data;     // the data the page keeps
};

class LoadStreams : public testing::TestWithParam<TStreamCase> {};

// The four objects as a file, object 4 (page 1's content) being `content`.
void WriteWithContent(const std::string& path, const std::string& content) {
  std::vector<TObject> objects = FourObjects();
  objects[3].Body = content;
  WriteTextFile(path, MakeFile(objects, {1, 2, 3, 4}, "/Size 5 /Root 1 0 R"));
}

// Read as its bare dictionary, such a stream would be saved without its data
// and the page would lose what it draws; qpdf and mutool recover it the same.
TEST_P(LoadStreams, AFaultyStreamKeepsItsData) {
  const TStreamCase& c = GetParam();
  TempFolder folder;
  WriteWithContent(folder / "in.pdf", c.content);
  ExpectSoundAppend(folder / "in.pdf", folder / "out.pdf", true);

  auto after = LoadDocument(folder / "out.pdf");
  ASSERT_NE(after, nullptr);
  auto* stream = dynamic_cast<TPDFStream*>(after->FindIndObj(4, 0)->GetPDFObject());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->DecodedData(), c.data);
  EXPECT_EQ(ToolOutput("qpdf --show-object=4 --filtered-stream-data " + Quoted(folder / "out.pdf")),
            c.data);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadStreams,
    testing::Values(
        TStreamCase{"NoLength", "<< >>\nstream\n0 0 m 100 100 l S\nendstream", "0 0 m 100 100 l S"},
        TStreamCase{"ALengthOfAMissingObject",
                    "<< /Length 9 0 R >>\nstream\r\n0 0 m 100 100 l S\r\nendstream",
                    "0 0 m 100 100 l S"},
        TStreamCase{"NoLengthAndNoClosingKeyword",
                    "<< /Lengyh 16 >>\nstream\n0 0 m 100 100 l S\nstendream",
                    "0 0 m 100 100 l S\nstendream"},
        TStreamCase{"ALengthAndNoClosingKeyword", "<< /Length 17 >>\nstream\n0 0 m 100 100 l S\n",
                    "0 0 m 100 100 l S"},
        TStreamCase{"AShortLength", "<< /Length 9 >>\nstream\n0 0 m 100 100 l S\nendstream",
                    "0 0 m 100 100 l S"},
        TStreamCase{"ALongLength", "<< /Length 40 >>\nstream\n0 0 m 100 100 l S\r\nendstream",
                    "0 0 m 100 100 l S"},
        TStreamCase{"TheKeywordRightAfterTheDictionary",
                    "<< /Length 17 >>stream\n0 0 m 100 100 l S\nendstream", "0 0 m 100 100 l S"},
        TStreamCase{"TheKeywordAfterAComment",
                    "<< /Length 17 >> % note\nstream\n0 0 m 100 100 l S\nendstream",
                    "0 0 m 100 100 l S"},
        // The object's text runs on over an older copy of it that the table
        // leaves out: the data ends at the first closing keyword, as readers
        // end it.
        TStreamCase{"AShortLengthBeforeAnotherCopyOfTheObject",
                    "<< /Length 9 >>\nstream\n0 0 m 100 100 l S\nendstream\nendobj\n4 0 obj\n<< "
                    "/Length 8 >>\nstream\n1 0 0 rg\nendstream",
                    "0 0 m 100 100 l S"}),
    CaseName<TStreamCase>);

struct TKeywordCase {
  std::string name;
  std::string content;  // object 4, page 1's content
  bool stream;          // readers take the object as a stream
};

class LoadStreamKeyword : public testing::TestWithParam<TKeywordCase> {};

// The keyword is the word right after the dictionary. Found further on, in
// the word "endstream" or after another word, it would make a stream of what
// readers take as a dictionary, and the save would write one.
TEST_P(LoadStreamKeyword, IsTheWordAfterTheDictionary) {
  const TKeywordCase& c = GetParam();
  TempFolder folder;
  WriteWithContent(folder / "in.pdf", c.content);
  // qpdf warns of what stands between a dictionary and its keyword.
  const auto qpdfSaysStream = [&](const std::string& file) {
    return RunCommand("qpdf --show-object=4 " + Quoted(folder / file))
               .Output.rfind("Object is stream.", 0) == 0;
  };
  EXPECT_EQ(qpdfSaysStream("in.pdf"), c.stream);
  // A page whose content is no stream is no sound page to qpdf.
  ExpectSoundAppend(folder / "in.pdf", folder / "out.pdf", c.stream);
  for (const std::string file : {"in.pdf", "out.pdf"}) {
    auto document = LoadDocument(folder / file);
    ASSERT_NE(document, nullptr);
    TPDFObject* object = document->FindIndObj(4, 0)->GetPDFObject();
    EXPECT_EQ(dynamic_cast<TPDFStream*>(object) != nullptr, c.stream) << file;
    EXPECT_NE(dynamic_cast<TPDFDictionary*>(object) != nullptr, c.stream) << file;
  }
  EXPECT_EQ(qpdfSaysStream("out.pdf"), c.stream);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadStreamKeyword,
    testing::Values(TKeywordCase{"OnItsOwnLine",
                                 "<< /Length 17 >>\nstream\n0 0 m 100 100 l S\nendstream", true},
                    TKeywordCase{"AfterAWord",
                                 "<< /Length 17 >> junk\nstream\n0 0 m 100 100 l S\nendstream",
                                 false},
                    TKeywordCase{"InALongerWord",
                                 "<< /Length 17 >>\nstreams\n0 0 m 100 100 l S\nendstream", false},
                    TKeywordCase{"OnlyInTheClosingKeyword",
                                 "<< /Length 17 >>\nst1mr0ae\n0 0 m 100 100 l S\nendstream", false},
                    TKeywordCase{"SplitByALineEnd",
                                 "<< /Length 17 >>\ns\ntream\n0 0 m 100 100 l S\nendstream",
                                 false}),
    CaseName<TKeywordCase>);

// ---------------------------------------------------------------------------
// Objects that a reference names and the table does not list

struct TUnlistedCase {
  std::string name;
  std::function<std::string()> file;
  bool loads;
};

class LoadUnlisted : public testing::TestWithParam<TUnlistedCase> {};

// Such a reference is legal and names the null object; but when the file
// holds that object, the table is short of it and a save would lose it.
TEST_P(LoadUnlisted, AReferredObjectThatTheFileHoldsMustBeListed) {
  ExpectSoundAppendOrNoLoad(GetParam().file(), GetParam().loads, false);
}

// The catalog, the page tree and a page whose content is object 4 in an
// object stream, and object 6 of `body`, which the table lists.
std::string MembersReferringToObject4(const std::string& body) {
  return MakePdfWithObjectStream(
      {{6, body, ""}},
      {{1, kCatalog, ""},
       {2, kOnePage, ""},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>", ""}},
      7, "/Root 1 0 R");
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadUnlisted,
    testing::Values(
        TUnlistedCase{"ContentsInAnObjectTheTableLeavesOut",
                      [] {
                        return MakeFile(FourObjects(), {1, 2, 3}, "/Size 4 /Root 1 0 R");
                      },
                      false},
        TUnlistedCase{"InfoInAnObjectTheTableLeavesOut",
                      [] {
                        return MakeFile(WithInfo(FourObjects()), {1, 2, 3, 4},
                                        "/Size 6 /Root 1 0 R /Info 5 0 R");
                      },
                      false},
        TUnlistedCase{
            "AReferenceOfAMemberToAnObjectTheTableLeavesOut",
            // Object 4 stands in the file behind object 6, whose
            // text ends early; no entry lists it.
            [] { return MembersReferringToObject4("<< >>\nendobj\n4 0 obj\n" + kContent); }, false},
        // Objects that the file does not hold read as null.
        TUnlistedCase{"AReferenceOfAMemberToAnObjectNowhere",
                      [] { return MembersReferringToObject4("<< >>"); }, true},
        TUnlistedCase{
            "AReferenceToAnObjectNowhere",
            [] {
              return MakeFile(FourObjects(), {1, 2, 3, 4}, "/Size 5 /Root 1 0 R /Info 9 0 R");
            },
            true},
        TUnlistedCase{"AnotherGenerationOfAnObjectTheFileHolds",
                      [] {
                        std::vector<TObject> objects = FourObjects();
                        objects[2].Body =
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                            "/Contents 4 0 R /Annots [5 1 R] >>";
                        return MakeFile(WithInfo(objects), {1, 2, 3, 4}, "/Size 5 /Root 1 0 R");
                      },
                      true}),
    CaseName<TUnlistedCase>);

// ---------------------------------------------------------------------------
// Objects that the load could not read to their end

struct TPartCase {
  std::string name;
  std::function<std::string()> file;
  int32_t refused;                             // the object whose change the save refuses; 0: saved
  std::string ownText;                         // saved: the object's text in the saved file
  std::string why = "saving would change it";  // refused: why
};

class LoadReadInPart : public testing::TestWithParam<TPartCase> {};

// Written anew, such an object would lose what was not read of it: it is
// saved as its own text while the append leaves it as it was, and the save
// is refused where the append changes it.
TEST_P(LoadReadInPart, IsSavedAsItsOwnTextOrTheSaveIsRefused) {
  const TPartCase& c = GetParam();
  TempFolder folder;
  WriteTextFile(folder / "in.pdf", c.file());
  TPDFFacade facade;
  ASSERT_EQ(facade.LoadFromFile(folder / "in.pdf"), 1);
  ASSERT_EQ(facade.NewPages(1), 2);
  facade.CompressContent();
  const int32_t saved = facade.SaveToFile(folder / "out.pdf");
  if (c.refused != 0) {
    EXPECT_EQ(saved, 0);
    EXPECT_TRUE(facade.LastErrorFromReading());
    EXPECT_EQ(facade.LastErrorText(), "object " + std::to_string(c.refused) +
                                          " of the document could not be read whole, and " + c.why);
    EXPECT_FALSE(std::filesystem::exists(folder / "out.pdf"));
    // A save that fails for a reason of its own says so.
    EXPECT_EQ(facade.SaveToFile(folder / "missing/out.pdf"), 0);
    EXPECT_FALSE(facade.LastErrorFromReading());
    return;
  }
  ASSERT_EQ(saved, 1);
  EXPECT_FALSE(facade.LastErrorFromReading());
  const std::string out = ReadTextFile(folder / "out.pdf");
  EXPECT_NE(out.find(c.ownText), std::string::npos) << out;
  // The table points at the headers, and the document reads as before.
  auto after = LoadDocument(folder / "out.pdf");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->GetPageCount(), 2);
  EXPECT_EQ(RunCommand("qpdf --show-npages " + Quoted(folder / "out.pdf")).Output, "2\n");
}

const std::string kCatalogInPart = "<< /Type /Catalog /Pages 2 0 R ] /PageMode /UseNone >>";

INSTANTIATE_TEST_SUITE_P(
    Files, LoadReadInPart,
    testing::Values(
        // The page's content, which the append leaves as it is: the page
        // gets no stream to draw on.
        TPartCase{"AContentDictionary",
                  [] {
                    std::vector<TObject> objects = FourObjects();
                    objects[3].Body =
                        "<< /Length 17 /Filt a/ecode >>\nstream\n0 0 m 100 100 l S\nendstream";
                    return MakeFile(objects, {1, 2, 3, 4}, "/Size 5 /Root 1 0 R");
                  },
                  0, "<< /Length 17 /Filt a/ecode >>\nstream\n0 0 m 100 100 l S\nendstream"},
        // No "endstream" before the next object: readers take the data on
        // up to that object's.
        TPartCase{"AStreamThatRunsOnIntoTheNextObject",
                  [] {
                    std::vector<TObject> objects = WithInfo(FourObjects());
                    objects[3].Body = "<< /Length 99 >>\nstream\n0 0 m 100 100 l S";
                    objects[4].Body = kContent;
                    return MakeFile(objects, {1, 2, 3, 4, 5}, "/Size 6 /Root 1 0 R");
                  },
                  4, "", "its text runs on into the objects after it"},
        TPartCase{"AnInfoDictionary",
                  [] {
                    std::vector<TObject> objects = WithInfo(FourObjects());
                    objects[4].Body = "<< /Title (Kept) ] /Author (Lost) >>";
                    return MakeFile(objects, {1, 2, 3, 4, 5}, "/Size 6 /Root 1 0 R /Info 5 0 R");
                  },
                  5, ""},
        TPartCase{"ACatalog",
                  [] {
                    std::vector<TObject> objects = FourObjects();
                    objects[0].Body = kCatalogInPart;
                    return MakeFile(objects, {1, 2, 3, 4}, "/Size 5 /Root 1 0 R");
                  },
                  0, "\n1 0 obj\n" + kCatalogInPart + "\nendobj\n"},
        TPartCase{"ACatalogAfterACommentAndUnderAHeaderOfAnotherForm",
                  [] {
                    std::vector<TObject> objects = FourObjects();
                    objects[0] = {1, kCatalogInPart, "% note\n"};
                    std::string file = MakeFile(objects, {1, 2, 3, 4}, "/Size 5 /Root 1 0 R");
                    return file.replace(file.find("\n1 0 obj"), 8, "\n1 00obj");
                  },
                  0, "\n1 0 obj\n" + kCatalogInPart + "\nendobj\n"},
        TPartCase{"AMemberOfAnObjectStream",
                  [] {
                    return MakePdfWithObjectStream(
                        {{4, kContent, ""}},
                        {{1, kCatalogInPart, ""},
                         {2, kOnePage, ""},
                         {3,
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                          ">>",
                          ""}},
                        5, "/Root 1 0 R");
                  },
                  0, "\n1 0 obj\n" + kCatalogInPart + "\n\nendobj\n"}),
    CaseName<TPartCase>);

// An object's own text holds its strings and data as its file enciphers
// them: it is written so while the document keeps that encryption, and a
// save that removes it is refused.
TEST(LoadReadInPart, AnEncryptedObjectKeepsItsTextOnlyUnderItsOwnKey) {
  TempFolder folder;
  const std::string plain = folder / "plain.pdf";
  WriteTextFile(plain, MakeFile(FourObjects(), {1, 2, 3, 4}, "/Size 5 /Root 1 0 R"));
  const std::string encrypted = folder / "rc4.pdf";
  // qpdf warns of the content's length, which it mends.
  RunCommand("qpdf --allow-weak-crypto --encrypt pw pw 128 --use-aes=n -- " + Quoted(plain) + " " +
             Quoted(encrypted));
  // The catalog read in part, every offset kept.
  std::string file = ReadTextFile(encrypted);
  const size_t catalog = file.find("/Type /Catalog >>");
  ASSERT_NE(catalog, std::string::npos);
  file.replace(catalog, 17, "/Type/Catalog ]>>");
  WriteTextFile(encrypted, file);
  for (const bool removed : {false, true}) {
    TPDFFacade facade;
    ASSERT_EQ(facade.LoadFromFile(encrypted), 1);
    ASSERT_EQ(facade.SetPassword("pw"), kPDFPasswordUserAndOwner);
    if (removed) {
      ASSERT_EQ(facade.Unencrypt(), 1);
    }
    ASSERT_EQ(facade.NewPages(1), 2);
    const std::string out = folder / (removed ? "plain-out.pdf" : "rc4-out.pdf");
    EXPECT_EQ(facade.SaveToFile(out), removed ? 0 : 1) << removed;
    if (removed) {
      EXPECT_TRUE(facade.LastErrorFromReading());
      EXPECT_EQ(facade.LastErrorText(),
                "object 1 of the document could not be read whole, and its text cannot be "
                "enciphered for the saved document");
      continue;
    }
    EXPECT_NE(ReadTextFile(out).find("/Type/Catalog ]>>"), std::string::npos);
    // qpdf warns of the catalog, as it does reading the file loaded.
    EXPECT_EQ(RunCommand("qpdf --show-npages --password=pw " + Quoted(out)).Output, "2\n");
  }
}

}  // namespace
