// The new blank document, the indirect-object table and its numbering, the
// lazy parse of objects from file text, and the Info dictionary.
#include <gtest/gtest.h>

#include <string>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFStructure.h"
#include "tests/platform/TestSupport.h"

namespace {

TPDFDictionary* Dict(TPDFObject* object) { return dynamic_cast<TPDFDictionary*>(object); }

TEST(BlankDocument, HoldsPagesPageCatalogAndInfoInThatOrder) {
  TPDFDocument document;
  ASSERT_TRUE(document.NewBlankDocument());
  EXPECT_EQ(document.Version, "1.4");
  // The page's drawing stream, made when page 1 is selected, comes after them.
  ASSERT_GE(document.IndObjs.size(), 4u);
  const char* types[] = {"Pages", "Page", "Catalog", ""};
  for (int i = 0; i < 4; ++i) {
    const TPDFIndObj& entry = *document.IndObjs[static_cast<size_t>(i)];
    EXPECT_EQ(entry.ObjNum, i + 1);
    EXPECT_EQ(entry.GenNum, 0);
    ASSERT_NE(Dict(entry.Obj), nullptr);
    EXPECT_EQ(Dict(entry.Obj)->TypeName(), types[i]);
  }
  EXPECT_EQ(Dict(document.IndObjs[3]->Obj)->Count(), 0);
  EXPECT_EQ(document.IndObjs[1]->Obj->WriteText(),
            "<<\n/Type /Page\n/Parent 1 0 R\n/MediaBox [ 0 0 612 792 ]\n"
            "/CropBox [ 0 0 612 792 ]\n/Resources <<\n"
            "/ProcSet [ /PDF /Text /ImageB /ImageC /ImageI ]\n>>\n"
            "/Contents [ 5 0 R ]\n>>\n");
  EXPECT_EQ(document.GetPageCount(), 1);
  EXPECT_EQ(document.PageTree->CurrentPage, 1);
}

TEST(BlankDocument, TrailerHasSizeRootInfoAndTwoEqualIdentifiers) {
  TPDFDocument document;
  document.NewBlankDocument();
  const TPDFDictionary& trailer = *document.Trailer;
  ASSERT_EQ(trailer.Count(), 4);
  EXPECT_EQ(trailer.PairAt(0).Key->Text, "Size");
  EXPECT_EQ(trailer.PairAt(1).Key->Text, "Root");
  EXPECT_EQ(trailer.PairAt(1).Value->WriteText(), "3 0 R");
  EXPECT_EQ(trailer.PairAt(2).Value->WriteText(), "4 0 R");
  auto* ids = dynamic_cast<TPDFArray*>(trailer.PairAt(3).Value);
  ASSERT_NE(ids, nullptr);
  ASSERT_EQ(ids->Count(), 2);
  auto* id = dynamic_cast<TPDFString*>(ids->Item(0));
  ASSERT_NE(id, nullptr);
  EXPECT_TRUE(id->Hex);
  EXPECT_EQ(id->Text.size(), 16u);
  EXPECT_EQ(ids->Item(1), ids->Item(0));
  // One more than the highest number given out (the drawing stream is 5).
  EXPECT_EQ(trailer.GetInteger("Size", 0), 6);
}

TEST(Numbering, FollowsTheHighestNumberAndKeepsSizeOneAbove) {
  TPDFDocument document;
  document.NewBlankDocument();
  auto old = std::make_unique<TPDFIndObj>(&document);
  old->ObjNum = 57;
  document.IndObjs.push_back(std::move(old));
  document.Trailer->Put("Size", document.Structure->NewNumber(300));
  EXPECT_EQ(document.AddIndObj(document.Structure->NewNull())->ObjNum, 58);
  EXPECT_EQ(document.Trailer->GetInteger("Size", 0), 59);
  TPDFIndRef* ref = document.AddIndObjRef(document.Structure->NewNull());
  EXPECT_EQ(ref->WriteText(), "59 0 R");
  EXPECT_EQ(document.Trailer->GetInteger("Size", 0), 60);
  EXPECT_EQ(document.FindIndObj(59, 0), document.IndObjs.back().get());
  EXPECT_EQ(document.FindIndObj(59, 1), nullptr);
}

TEST(Numbering, LookupsFollowTheTableThroughAppendsDuplicatesAndRemovals) {
  TPDFDocument document;
  const auto add = [&](int32_t number, int32_t generation) {
    auto entry = std::make_unique<TPDFIndObj>(&document);
    entry->ObjNum = number;
    entry->GenNum = generation;
    document.IndObjs.push_back(std::move(entry));
    return document.IndObjs.back().get();
  };
  const TPDFIndObj* first = add(7, 0);
  EXPECT_EQ(document.FindIndObj(7, 0), first);
  add(7, 0);  // a second entry of the same object: the first one answers
  const TPDFIndObj* later = add(3, 2);
  EXPECT_EQ(document.FindIndObj(7, 0), first);
  EXPECT_EQ(document.FindIndObj(3, 2), later);
  EXPECT_EQ(document.FindIndObj(3, 0), nullptr);
  EXPECT_EQ(document.AddIndObj(document.Structure->NewNull())->ObjNum, 8);

  // The table emptied and filled anew, as loading does.
  document.IndObjs.clear();
  document.ForgetObjectIndex();
  EXPECT_EQ(document.FindIndObj(7, 0), nullptr);
  const TPDFIndObj* reloaded = add(2, 0);
  EXPECT_EQ(document.FindIndObj(2, 0), reloaded);
  EXPECT_EQ(document.AddIndObj(document.Structure->NewNull())->ObjNum, 3);
}

// Numbers that fall on one slot of the index however large it grows
// (multiples of a large power of two), runs of consecutive numbers, and one
// number under many generations, each appended as the table grows: every
// entry is found, the first of a number and generation answers, and nothing
// else is found.
TEST(Numbering, LookupsFindEveryEntryOfALargeTableWithCollidingNumbers) {
  TPDFDocument document;
  std::vector<std::pair<int32_t, int32_t>> keys;
  for (int32_t k = 1; k <= 64; ++k) keys.emplace_back(k << 17, 0);
  for (int32_t number = 1; number <= 5000; ++number) keys.emplace_back(number, 0);
  for (int32_t generation = 1; generation <= 300; ++generation) keys.emplace_back(7, generation);
  std::vector<const TPDFIndObj*> firsts;
  for (const auto& [number, generation] : keys) {
    auto entry = std::make_unique<TPDFIndObj>(&document);
    entry->ObjNum = number;
    entry->GenNum = generation;
    document.IndObjs.push_back(std::move(entry));
    firsts.push_back(document.IndObjs.back().get());
    // A lookup between appends, so the index grows as it takes them in.
    if (firsts.size() % 97 == 0) {
      EXPECT_EQ(document.FindIndObj(number, generation), firsts.back());
    }
  }
  // Later entries under numbers already listed do not answer.
  for (int32_t number : {1 << 17, 3, 7}) {
    auto entry = std::make_unique<TPDFIndObj>(&document);
    entry->ObjNum = number;
    document.IndObjs.push_back(std::move(entry));
  }
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(document.FindIndObj(keys[i].first, keys[i].second), firsts[i]) << i;
  for (const auto& [number, generation] :
       std::vector<std::pair<int32_t, int32_t>>{{65 << 17, 0}, {5001, 0}, {7, 301}, {8, 1}, {0, 0}})
    EXPECT_EQ(document.FindIndObj(number, generation), nullptr) << number << " " << generation;
}

// A document whose file text holds the given objects, each entry pointing
// at its own text.
struct TFileObjects {
  TPDFDocument Document;
  void Add(int32_t number, int32_t generation, const std::string& text) {
    auto entry = std::make_unique<TPDFIndObj>(&Document);
    entry->ObjNum = number;
    entry->GenNum = generation;
    entry->Offset = static_cast<int64_t>(Document.FileText.size()) + 1;
    entry->Length = static_cast<int64_t>(text.size());
    Document.FileText += " " + text;
    Document.IndObjs.push_back(std::move(entry));
  }
  TPDFObject* Object(int32_t number, int32_t generation = 0) {
    return Document.FindIndObj(number, generation)->GetPDFObject();
  }
  // Object stream 3 of `list` (its pairs of numbers and offsets) and the
  // members' `data`, and table entries for objects 10 to 10 + entries - 1 at
  // its indexes 0 on.
  void AddObjectStream(const std::string& list, const std::string& data, int32_t members,
                       int32_t entries) {
    const std::string text = list + data;
    Add(3, 0,
        "3 0 obj\n<< /Type /ObjStm /N " + std::to_string(members) + " /First " +
            std::to_string(list.size()) + " /Length " + std::to_string(text.size()) +
            " >>\nstream\n" + text + "\nendstream\n");
    for (int32_t index = 0; index < entries; ++index) {
      auto entry = std::make_unique<TPDFIndObj>(&Document);
      entry->ObjNum = 10 + index;
      entry->Compressed = true;
      entry->StreamObjNum = 3;
      entry->StreamIndex = index;
      Document.IndObjs.push_back(std::move(entry));
    }
  }
};

struct TParseCase {
  const char* name;
  int32_t number;
  int32_t generation;
  const char* source;
  const char* expected;  // WriteText of the parsed object
  bool whole = true;     // the object's text was read to its end
};

class LazyParse : public testing::TestWithParam<TParseCase> {};

TEST_P(LazyParse, ReadsTheObjectOrTheNullObject) {
  const TParseCase& c = GetParam();
  TFileObjects file;
  file.Add(c.number, c.generation, c.source);
  file.Add(5, 0, "5 0 obj 4 endobj\n");
  file.Add(6, 0, "6 0 obj 4\x01 endobj\n");
  TPDFObject* object = file.Object(c.number, c.generation);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->WriteText(), c.expected);
  EXPECT_TRUE(object->Indirect);
  EXPECT_EQ(object->IndirectNumber, c.number);
  const TPDFIndObj* entry = file.Document.FindIndObj(c.number, c.generation);
  EXPECT_TRUE(entry->Parsed);
  EXPECT_EQ(entry->ReadWhole, c.whole);
  // An object read in part keeps the digest of what was read.
  EXPECT_EQ(entry->ParsedDigest.empty(), c.whole);
}

constexpr bool kPart = false;  // not read whole

const TParseCase kParseCases[] = {
    {"Plain", 7, 0, "7 0 obj\n<< /A 1 >>\nendobj\n", "<<\n/A 1\n>>\n"},
    {"DictionaryRightAfterKeyword", 7, 0, "7 0 obj<</A 1>>endobj", "<<\n/A 1\n>>\n"},
    {"ArrayRightAfterKeyword", 7, 0, "7 0 obj[1 2]endobj", "[ 1 2 ]"},
    // "obj" ends at a delimiter, as readers take it.
    {"StringRightAfterKeyword", 7, 0, "7 0 obj(x)endobj", "(x)"},
    {"NameRightAfterKeyword", 7, 0, "7 0 obj/N endobj", "/N"},
    {"HeaderAfterAComment", 7, 0, "% v1.2\n7 0 obj 3 endobj", "3"},
    {"HeaderOfAnotherForm", 7, 0, "7 00obj 3 endobj", "3"},
    {"OtherNumbers", 12, 1, "12 0 obj 1 endobj", "null"},
    {"NotObj", 7, 0, "7 0 xobj 1 endobj", "null"},
    {"Garbage", 7, 0, "7 0 obj )", "null", kPart},
    {"NothingAfterTheHeader", 7, 0, "7 0 obj\nendobj", "null", kPart},
    {"TokenKept", 7, 0, "7 0 obj << /Rotate nan /Type /Page >> endobj",
     "<<\n/Rotate nan\n/Type /Page\n>>\n"},
    {"StrayDelimiter", 7, 0, "7 0 obj << /A 1 ] /B 2 >> endobj", "<<\n/A 1\n>>\n", kPart},
    // Data that does not end where its /Length says runs to the closing
    // keyword, as it does without a length.
    {"StreamLengthShort", 7, 0,
     "7 0 obj\n<< /Length 10 >>\nstream\n0123456789AB\nendstream\nendobj\n",
     "<<\n/Length 12\n>>\nstream\n0123456789AB\nendstream"},
    {"StreamLengthLong", 7, 0, "7 0 obj\n<< /Length 14 >>\nstream\nABC\nendstream\nendobj\n",
     "<<\n/Length 3\n>>\nstream\nABC\nendstream"},
    {"StreamLengthBeyondText", 7, 0, "7 0 obj\n<< /Length 99 >>\nstream\r\nABC\nendstream",
     "<<\n/Length 3\n>>\nstream\nABC\nendstream"},
    {"StreamLengthNegative", 7, 0, "7 0 obj\n<< /Length -2 >>\nstream\nABC\r\nendstream",
     "<<\n/Length 3\n>>\nstream\nABC\nendstream"},
    {"StreamLengthThenBlanks", 7, 0, "7 0 obj\n<< /Length 3 >>\nstream\nABC  \r\n endstream",
     "<<\n/Length 3\n>>\nstream\nABC\nendstream"},
    {"StreamLengthBeyond32Bits", 7, 0, "7 0 obj\n<< /Length 4294967299 >>\nstream\nABC\nendstream",
     "<<\n/Length 3\n>>\nstream\nABC\nendstream"},
    {"StreamAfterLoneCR", 7, 0, "7 0 obj\n<< /Length 3 >>\nstream\rABC\nendstream",
     "<<\n/Length 3\n>>\nstream\nABC\nendstream"},
    {"StreamLengthByReference", 7, 0, "7 0 obj\n<< /Length 5 0 R >>\nstream\nABCD\nendstream",
     "<<\n/Length 4\n>>\nstream\nABCD\nendstream"},
    {"StreamLengthByReferenceShort", 7, 0,
     "7 0 obj\n<< /Length 5 0 R >>\nstream\nABCDEFG\nendstream",
     "<<\n/Length 7\n>>\nstream\nABCDEFG\nendstream"},
    // A length object read in part may hold another number for readers
    // ("4" of "4\x01"): the data's end is not known.
    {"StreamLengthReadInPart", 7, 0, "7 0 obj\n<< /Length 6 0 R >>\nstream\nABCD\nendstream",
     "<<\n/Length 6 0 R\n>>\n", kPart},
    // A length that cannot be read ends the data at its closing keyword.
    {"StreamLengthMissingObject", 7, 0, "7 0 obj\n<< /Length 9 0 R >>\nstream\nABCD\nendstream",
     "<<\n/Length 4\n>>\nstream\nABCD\nendstream"},
    {"StreamLengthNotANumber", 7, 0, "7 0 obj\n<< /Length (4) >>\nstream\nABCD\r\nendstream",
     "<<\n/Length 4\n>>\nstream\nABCD\nendstream"},
    // Without the closing keyword the length stands, and without a length
    // too the data cannot be told.
    {"StreamLengthWithoutClosingKeyword", 7, 0, "7 0 obj\n<< /Length 3 >>\nstream\nABCD",
     "<<\n/Length 3\n>>\nstream\nABC\nendstream"},
    {"StreamWithoutLengthOrKeyword", 7, 0, "7 0 obj\n<< >>\nstream\nABCD", "<<\n>>\n", kPart},
    // Readers take such a length on past the object's text.
    {"StreamLengthPastTheTextWithoutKeyword", 7, 0, "7 0 obj\n<< /Length 9 >>\nstream\nABCD",
     "<<\n/Length 9\n>>\n", kPart},
    {"StreamWithoutLineEnd", 7, 0, "7 0 obj\n<< /Length 4 >>\nstream ABCD\nendstream",
     "<<\n/Length 4\n>>\n", kPart},
    {"StreamKeywordInsideDictionary", 7, 0,
     "7 0 obj\n<< /Name (a stream) /Length 2 >>\nstream\nAB\nendstream",
     "<<\n/Name (a stream)\n/Length 2\n>>\nstream\nAB\nendstream"},
    {"StreamOfADictionaryReadInPart", 7, 0,
     "7 0 obj\n<< /Length 2 /A [1 >> /B 2 >>\nstream\nAB\nendstream",
     "<<\n/Length 2\n/A [ 1 ]\n>>\nstream\nAB\nendstream", kPart},
};
INSTANTIATE_TEST_SUITE_P(Table, LazyParse, testing::ValuesIn(kParseCases), CaseName<TParseCase>);

TEST(LazyParse, ALengthReferringToItselfIsTakenFromTheClosingKeyword) {
  TFileObjects file;
  file.Add(7, 0, "7 0 obj\n<< /Length 7 0 R >>\nstream\nABCD\nendstream");
  EXPECT_EQ(file.Object(7)->WriteText(), "<<\n/Length 4\n>>\nstream\nABCD\nendstream");
}

TEST(LazyParse, LongLengthChainsEndWithoutExhaustingTheStack) {
  TFileObjects file;
  const int count = 5000;
  for (int i = 1; i <= count; ++i) {
    file.Add(i, 0,
             std::to_string(i) + " 0 obj << /Length " + std::to_string(i + 1) +
                 " 0 R >>\nstream\nAB\nendstream\n");
  }
  file.Add(count + 1, 0, std::to_string(count + 1) + " 0 obj 2 endobj");
  // Past the nesting bound an object is not read: no stream along the chain
  // knows its length, and each stays its own text.
  EXPECT_NE(dynamic_cast<TPDFDictionary*>(file.Object(1)), nullptr);
  EXPECT_FALSE(file.Document.FindIndObj(1, 0)->ReadWhole);
}

TEST(ObjectStreams, MembersAreCutFromTheDecodedStream) {
  TFileObjects file;
  file.AddObjectStream("10 0 11 11 ", "<< /A 1 >> [ 2 3 ]", 2, 3);
  EXPECT_EQ(file.Object(10)->WriteText(), "<<\n/A 1\n>>\n");
  EXPECT_EQ(file.Object(11)->WriteText(), "[ 2 3 ]");
  EXPECT_TRUE(file.Document.FindIndObj(11, 0)->Decrypted);
  // Index 2 lies beyond /N.
  EXPECT_EQ(file.Object(12)->WriteText(), "null");
}

TEST(ObjectStreams, AMemberRunsUpToTheNextMemberWhereverItIsListed) {
  TFileObjects file;
  // Member 10 lies after member 11, which is listed after it.
  file.AddObjectStream("10 11 11 0 ", "[ 2 3 ]    << /A 1 >>", 2, 2);
  EXPECT_EQ(file.Object(10)->WriteText(), "<<\n/A 1\n>>\n");
  EXPECT_EQ(file.Object(11)->WriteText(), "[ 2 3 ]");
  EXPECT_EQ(file.Document.FindIndObj(11, 0)->GetSourceText(), "11 0 obj\r[ 2 3 ]    ");
}

// An object read in part is written as its own text only while that text is
// right for the saved file: as it was parsed, and enciphered as the file
// enciphers it; a member of an object stream is plain, as its deciphered
// stream holds it; and its value must end before the next object's text.
struct TOwnTextCase {
  const char* name;
  bool member;             // stored in an object stream
  bool changed;            // changed since its parse
  bool encryptionChanged;  // removed or set since the load
  bool encryptedSave;
  const char* refusal;
  const char* text = "<< /A 1 ] /B 2 >>";
  const char* end = " endobj";  // after the text of an object outside object streams
};

class OwnText : public testing::TestWithParam<TOwnTextCase> {};

TEST_P(OwnText, IsWrittenOnlyWhereItIsRight) {
  const TOwnTextCase& c = GetParam();
  TFileObjects file;
  const std::string partial = c.text;
  if (c.member) {
    // Member 10 and, after it, member 11.
    file.AddObjectStream("10 0 11 " + std::to_string(partial.size() + 1) + " ",
                         partial + " [ (11) >> ] ]", 2, 2);
  } else {
    file.Add(10, 0, "10 0 obj " + partial + c.end);
  }
  TPDFObject* object = file.Object(10);
  auto* dictionary = dynamic_cast<TPDFDictionary*>(object);
  if (auto* stream = dynamic_cast<TPDFStream*>(object)) dictionary = stream->Dictionary;
  ASSERT_NE(dictionary, nullptr);
  TPDFIndObj& entry = *file.Document.FindIndObj(10, 0);
  ASSERT_FALSE(entry.ReadWhole);
  if (c.changed) dictionary->Put("C", file.Document.Structure->NewNumber(3));
  file.Document.EncryptionChanged = c.encryptionChanged;
  const std::string memberText = c.member ? entry.GetSourceText() : std::string();
  EXPECT_EQ(file.Document.OwnTextRefusal(entry, c.encryptedSave, memberText), c.refusal);
}

constexpr char kChanged[] = "and saving would change it";
constexpr char kEnciphered[] = "and its text cannot be enciphered for the saved document";
constexpr char kRunsOn[] = "and its text runs on into the objects after it";

const TOwnTextCase kOwnTextCases[] = {
    {"AsParsedInAPlainDocument", false, false, false, false, ""},
    {"AsParsedUnderTheFilesEncryption", false, false, false, true, ""},
    {"Changed", false, true, false, false, kChanged},
    {"UnderAnotherEncryption", false, false, true, false, kEnciphered},
    {"AMemberSavedPlain", true, false, false, false, ""},
    {"AMemberOfADocumentMadePlain", true, false, true, false, ""},
    {"AMemberSavedEnciphered", true, false, false, true, kEnciphered},
    {"AMemberChanged", true, true, false, false, kChanged},
    // Readers read the value on into member 11, up to its ">>".
    {"AMemberThatDoesNotClose", true, false, false, false, kRunsOn, "<< /A 1 ] /B 2"},
    {"AMemberWithAStringThatDoesNotClose", true, false, false, false, kRunsOn,
     "<< /A 1 ] /B (2 >>"},
    {"AMemberWithAStrayCloserThatCloses", true, false, false, false, "", "<< /A [ 1 >> ] >>"},
    {"AnObjectEndedByItsKeyword", false, false, false, false, "", "<< /A 1 ] /B 2"},
    // Readers read on into the next object's header and text.
    {"AnObjectThatRunsOnIntoTheNext", false, false, false, false, kRunsOn, "<< /A 1 ] /B 2",
     " endobja "},
    {"AStreamWithoutItsClosingKeyword", false, false, false, false, kRunsOn,
     "<< /A 1 ] >>\nstream\nabc", "\n"},
    {"AStreamWithItsClosingKeyword", false, false, false, false, "",
     "<< /A 1 ] >>\nstream\nabc\nendstream"},
};
INSTANTIATE_TEST_SUITE_P(Table, OwnText, testing::ValuesIn(kOwnTextCases), CaseName<TOwnTextCase>);

TEST(InfoDictionary, ReadsWritesAndRemovesValues) {
  TPDFDocument document;
  document.NewBlankDocument();
  EXPECT_EQ(document.GetInfoValue("Title"), "");
  document.SetInfoValue("Title", "Scan \x80");
  EXPECT_EQ(document.GetInfoValue("Title"), "Scan \x80");
  auto* title = dynamic_cast<TPDFString*>(document.GetInfoDict()->Get("Title", false));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->Text, "Scan \xA0");  // PDFDocEncoding of the euro sign
  title->Hex = true;
  document.SetInfoValue("Title", "Again");
  EXPECT_EQ(document.GetInfoDict()->Get("Title", false), title);
  EXPECT_TRUE(title->Hex);
  document.SetInfoValue("Title", "");
  EXPECT_EQ(document.GetInfoDict()->Get("Title", false), nullptr);
}

TEST(InfoDictionary, IsCreatedWhenMissing) {
  TPDFDocument document;
  document.NewBlankDocument();
  document.Trailer->Remove("Info");
  const size_t before = document.IndObjs.size();
  EXPECT_EQ(document.GetInfoValue("Author"), "");
  EXPECT_EQ(document.IndObjs.size(), before + 1);
  EXPECT_EQ(document.Trailer->Get("Info", false)->WriteText(),
            std::to_string(document.IndObjs.back()->ObjNum) + " 0 R");
}

TEST(Images, GetImageOutsideTheListGivesNone) {
  TPDFDocument document;
  document.NewBlankDocument();
  EXPECT_EQ(document.GetImage(-1), nullptr);
  EXPECT_EQ(document.GetImage(0), nullptr);
  EXPECT_EQ(document.GetFont(0), nullptr);
  EXPECT_EQ(document.ImageCount(), 0);
}

}  // namespace
