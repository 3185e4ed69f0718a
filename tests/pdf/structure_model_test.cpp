// The object model and its arena: registration order, freeing only what no
// registered container holds, shared key names, dictionary and array
// semantics, references through the resolve event, and stream decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pdf/uPDFFlate.h"
#include "pdf/uPDFStructure.h"
#include "platform/Streams.h"

namespace {

// Lists the registered objects by index, from 0 up to ObjectCount() - 1, in the table order the
// tests compare.
std::vector<TPDFObject*> Table(const TPDFStructure& arena) {
  std::vector<TPDFObject*> objects;
  for (int32_t i = 0; i < arena.ObjectCount(); ++i) objects.push_back(arena.ObjectAt(i));
  return objects;
}

// The table grows when fewer than 100 slots are free, to the object count plus 1000. That is 0 +
// 1000 = 1000 for the first object. For the 902nd, which found 99 free, it is 901 + 1000 = 1901,
// leaving 1901 - 902 = 999 free.
TEST(StructureArena, TableGrowsInBlocksOfAThousand) {
  TPDFStructure arena;
  EXPECT_EQ(arena.ObjectCount(), 0);
  EXPECT_EQ(arena.FreeSlots(), 0);
  arena.NewNull();
  EXPECT_EQ(arena.TableLength(), 1000);
  EXPECT_EQ(arena.FreeSlots(), 999);
  for (int i = 1; i < 901; ++i) arena.NewNull();
  EXPECT_EQ(arena.FreeSlots(), 99);
  arena.NewNull();  // the 902nd finds 99 free entries
  EXPECT_EQ(arena.TableLength(), 1901);
  EXPECT_EQ(arena.ObjectCount(), 902);
  // Index 902 equals ObjectCount() and -1 lies below zero. Both are outside the registered objects
  // and give nullptr.
  EXPECT_EQ(arena.ObjectAt(902), nullptr);
  EXPECT_EQ(arena.ObjectAt(-1), nullptr);
  // ReserveSlots makes at least that many slots free and never shrinks the table: 5000 are free
  // after the first call and still 5000 after asking for 10.
  arena.ReserveSlots(5000);
  EXPECT_EQ(arena.FreeSlots(), 5000);
  arena.ReserveSlots(10);
  EXPECT_EQ(arena.FreeSlots(), 5000);
  arena.ReserveSlots(std::numeric_limits<int32_t>::max());  // a count, not an allocation
  // 902 objects plus 2147483647 free slots would not fit in an int32, so the length stops at the
  // int32 maximum.
  EXPECT_EQ(arena.TableLength(), std::numeric_limits<int32_t>::max());
}

TEST(StructureArena, FreedEntriesLeaveTheOthersInRegistrationOrder) {
  TPDFStructure arena;
  std::vector<TPDFObject*> objects;
  for (int i = 0; i < 5000; ++i) objects.push_back(arena.NewNumber(i));
  // i runs 4999, 4996, ..., 1, freeing the 1667 objects whose index leaves 1 after division by 3.
  // Index 0 is never among them.
  for (int i = 4999; i >= 0; i -= 3) arena.FreeObject(objects[static_cast<size_t>(i)]);
  EXPECT_EQ(arena.ObjectAt(0), objects[0]);  // before the first gap
  std::vector<TPDFObject*> expected;
  for (int i = 0; i < 5000; ++i)
    if ((4999 - i) % 3 != 0) expected.push_back(objects[static_cast<size_t>(i)]);
  EXPECT_EQ(Table(arena), expected);
  // expected begins 0, 2, 3, 5, ... Freeing its entries 1 and 2 (objects 2 and 3) moves object 5,
  // which is expected[3], to index 1.
  arena.FreeObject(expected[1]);
  arena.FreeObject(expected[2]);
  EXPECT_EQ(arena.ObjectAt(1), expected[3]);
  EXPECT_EQ(arena.ObjectCount(), static_cast<int32_t>(expected.size()) - 2);
  // Reading and freeing in turns, forward through a large table.
  TPDFStructure large;
  std::vector<TPDFObject*> many;
  for (int i = 0; i < 200000; ++i) many.push_back(large.NewNull());
  // At step i, indices 0..i hold many[0], many[2], ..., many[2i], and index i + 1 holds many[2i +
  // 1]. Freeing it pulls many[2i + 2] up, until the last step frees many[199999] and nothing
  // follows.
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(large.ObjectAt(i), many[static_cast<size_t>(2 * i)]);
    large.FreeObject(large.ObjectAt(i + 1));
    ASSERT_EQ(large.ObjectAt(i + 1),
              i + 1 < 100000 ? many[static_cast<size_t>(2 * i + 2)] : nullptr);
  }
  // 200000 objects minus 100000 freed.
  EXPECT_EQ(large.ObjectCount(), 100000);
  // Freed objects stay readable until the arena is cleared.
  EXPECT_EQ(dynamic_cast<TPDFNumeric*>(objects[4999])->Number, 4999);
}

TEST(StructureArena, FactoriesRegisterInCallOrder) {
  TPDFStructure arena;
  // The stream's Length number holds the data size, 5 for "HELLO".
  TPDFStream* stream = arena.NewStream("HELLO");
  // The stream's dictionary, the length number, the shared "Length" key, then
  // the stream itself.
  const std::vector<TPDFObject*> table = Table(arena);
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0], stream->Dictionary);
  EXPECT_EQ(dynamic_cast<TPDFNumeric*>(table[1])->Number, 5);
  EXPECT_EQ(dynamic_cast<TPDFName*>(table[2])->Text, "Length");
  EXPECT_EQ(table[3], stream);
  EXPECT_EQ(stream->Dictionary->Get("Length", false), table[1]);
  EXPECT_EQ(stream->Dictionary->Get("Filter", false), nullptr);

  // A second stream shares the "Length" key.
  arena.NewStream("");
  // The second stream adds only its dictionary, its length and itself: 4 + 3 = 7.
  EXPECT_EQ(arena.ObjectCount(), 7);

  TPDFArray* numbers = arena.NewIntegerArray({1, 2, 3});
  // NewIntegerArray registers its three numbers first and the array last, so the first item sits
  // four entries from the end.
  EXPECT_EQ(arena.ObjectAt(arena.ObjectCount() - 1), numbers);
  EXPECT_EQ(arena.ObjectAt(arena.ObjectCount() - 4), numbers->Item(0));
  EXPECT_EQ(numbers->Count(), 3);
  EXPECT_EQ(numbers->WriteText(), "[ 1 2 3 ]");
  TPDFArray* reals = arena.NewRealArray({0.5, 612});
  EXPECT_EQ(reals->WriteText(), "[ 0.5 612 ]");
  // KindCode marks the containers: 'A' for an array, 'S' for a stream, 'D' for a dictionary. A
  // number has 0.
  EXPECT_EQ(numbers->KindCode, 'A');
  EXPECT_EQ(stream->KindCode, 'S');
  EXPECT_EQ(stream->Dictionary->KindCode, 'D');
  EXPECT_EQ(arena.NewNumber(1)->KindCode, 0);
}

TEST(StructureArena, FreeObjectLeavesWhatIsHeld) {
  TPDFStructure arena;
  TPDFDictionary* dictionary = arena.NewDictionary();
  TPDFNumeric* inDictionary = arena.NewNumber(1);
  dictionary->Put("Width", inDictionary);
  TPDFArray* array = arena.NewArray();
  TPDFNumeric* inArray = arena.NewNumber(2);
  array->Add(inArray);
  TPDFStream* stream = arena.NewStream("x");
  TPDFNumeric* inStream = arena.NewNumber(3);
  stream->Dictionary->Put("K", inStream);
  TPDFName* kept = arena.CommonName("Type");
  const int32_t count = arena.ObjectCount();

  // Each of these is held: by the dictionary, by the array, by the stream's dictionary, or as a
  // kept common name. FreeObject leaves all four registered.
  for (TPDFObject* held : std::vector<TPDFObject*>{inDictionary, inArray, inStream, kept})
    arena.FreeObject(held);
  EXPECT_EQ(arena.ObjectCount(), count);

  TPDFStructure other;
  // An object of another arena, nullptr, and any object offered to an empty arena are all ignored.
  arena.FreeObject(other.NewNull());  // not in this table
  arena.FreeObject(nullptr);
  EXPECT_EQ(arena.ObjectCount(), count);
  TPDFStructure empty;
  empty.FreeObject(inArray);
  EXPECT_EQ(empty.ObjectCount(), 0);

  // Freed: out of the table, the rest keeps its order.
  TPDFNumeric* loose = arena.NewNumber(4);
  TPDFNumeric* last = arena.NewNumber(5);
  arena.FreeObject(loose);
  EXPECT_TRUE(loose->Freed());
  EXPECT_EQ(arena.ObjectCount(), count + 1);
  EXPECT_EQ(arena.ObjectAt(count), last);
  arena.FreeObject(loose);  // a second offer changes nothing
  EXPECT_EQ(arena.ObjectCount(), count + 1);
}

TEST(StructureArena, ReleasedDictionaryGoesAloneAndItsFormerHoldingsCanGoLater) {
  TPDFStructure arena;
  TPDFDictionary* page = arena.NewDictionary();
  TPDFDictionary* resources = arena.NewDictionary();
  page->Put("Resources", resources);
  TPDFNumeric* number = arena.NewNumber(9);
  resources->Put("Count", number);
  const int32_t count = arena.ObjectCount();
  // Release frees the page even though it holds resources. The page goes alone and takes nothing
  // it held with it.
  page->Release();
  EXPECT_EQ(arena.ObjectCount(), count - 1);
  EXPECT_TRUE(page->Freed());
  // The freed page no longer counts as a holder.
  resources->Release();
  EXPECT_EQ(arena.ObjectCount(), count - 2);
  // With its only holder freed, number is no longer held, so FreeObject takes it.
  arena.FreeObject(number);
  EXPECT_EQ(arena.ObjectCount(), count - 3);
}

TEST(StructureArena, CommonNamesAreSharedOtherKeysAreFresh) {
  TPDFStructure arena;
  // "Type" comes back as one shared object, while each "Width" is a new name. Both kinds are
  // marked Kept.
  EXPECT_EQ(arena.CommonName("Type"), arena.CommonName("Type"));
  TPDFName* width1 = arena.CommonName("Width");
  TPDFName* width2 = arena.CommonName("Width");
  EXPECT_NE(width1, width2);
  EXPECT_TRUE(width1->Kept);
  EXPECT_TRUE(width2->Kept);

  TPDFStructure second;
  TPDFName* plain = second.NewName("Page");
  EXPECT_FALSE(plain->Kept);
  // CommonName reuses this arena's existing "Page" name and marks it Kept.
  EXPECT_EQ(second.CommonName("Page"), plain);
  EXPECT_TRUE(plain->Kept);
  EXPECT_EQ(second.FindName("Page"), plain);
  EXPECT_EQ(second.FindName("Nothing"), nullptr);

  // The first name in table order wins; freeing it hands over to the next.
  TPDFStructure third;
  TPDFName* first = third.NewName("Font");
  TPDFName* later = third.NewName("Font");
  EXPECT_EQ(third.FindName("Font"), first);
  third.FreeObject(first);
  EXPECT_EQ(third.FindName("Font"), later);
  // SetValue renames the object in place, so lookups follow its new bytes.
  later->SetValue("Other");
  EXPECT_EQ(third.FindName("Font"), nullptr);
  EXPECT_EQ(third.FindName("Other"), later);

  // The check is exact and case-sensitive: a prefix of "MediaBox", the empty name and a lower-case
  // "width" all fail it.
  EXPECT_TRUE(IsPDFCommonName("vUDU"));
  EXPECT_TRUE(IsPDFCommonName("MediaBox"));
  EXPECT_FALSE(IsPDFCommonName("Media"));
  EXPECT_FALSE(IsPDFCommonName(""));
  EXPECT_FALSE(IsPDFCommonName("width"));
}

TEST(StructureDictionary, PutGetAndTheirDefaults) {
  TPDFStructure arena;
  TPDFDictionary* d = arena.NewDictionary();
  // Putting a dictionary into itself is refused, so the count stays 0.
  d->Put("Self", d);
  EXPECT_EQ(d->Count(), 0);
  // On a missing key each getter gives its fallback: nullptr, the given default, the empty text,
  // and -1 for IndexOfKey. PairAt past the end gives a pair with a null key.
  EXPECT_EQ(d->Get("Missing", true), nullptr);
  EXPECT_EQ(d->GetInteger("Missing", 42), 42);
  EXPECT_EQ(d->GetText("Missing"), "");
  EXPECT_EQ(d->TypeName(), "");
  EXPECT_EQ(d->PairAt(0).Key, nullptr);
  EXPECT_EQ(d->IndexOfKey("Missing"), -1);

  d->Put("Type", arena.NewName("Page"));
  d->Put("Count", arena.NewNumber(2.5));
  d->Put("Title", arena.NewString("T", false));
  d->Put("Type", arena.NewName("Pages"));  // keeps its place
  EXPECT_EQ(d->Count(), 3);
  EXPECT_EQ(d->PairAt(0).Key->Text, "Type");
  EXPECT_EQ(d->TypeName(), "Pages");
  EXPECT_EQ(d->GetInteger("Count", 0), 2);  // halves to even
  EXPECT_EQ(d->GetText("Title"), "T");
  EXPECT_EQ(d->GetText("Type"), "Pages");
  // GetInteger gives the default for a value that is not a number, such as this string.
  EXPECT_EQ(d->GetInteger("Title", -1), -1);

  // Detach drops "Count" from index 1, so "Title" moves from 2 to 1. Remove then drops a pair by
  // key as well.
  d->Detach("Count");
  EXPECT_EQ(d->Count(), 2);
  EXPECT_EQ(d->IndexOfKey("Title"), 1);
  d->Remove("Title");
  EXPECT_EQ(d->Count(), 1);
  d->Clear();
  EXPECT_EQ(d->Count(), 0);
}

TEST(StructureDictionary, ReferencesResolveOnceThroughTheEvent) {
  TPDFStructure arena;
  TPDFNumeric* target = arena.NewNumber(17);
  std::vector<std::pair<int32_t, int32_t>> asked;
  // The event receives the reference, its number and its generation, and sets result. A null
  // result makes the lookup fail, as for object 6.
  arena.OnResolveReference = [&](TPDFIndRef*, int32_t number, int32_t generation,
                                 TPDFObject*& result) {
    asked.emplace_back(number, generation);
    result = number == 5 ? target : nullptr;
  };
  TPDFDictionary* d = arena.NewDictionary();
  d->Put("Length", arena.NewReference(5, 0));
  d->Put("Other", arena.NewReference(6, 1));
  d->Put("Type", arena.NewReference(5, 0));
  // Get with true resolves through the event; with false it gives the reference object itself.
  EXPECT_EQ(d->Get("Length", true), target);
  EXPECT_NE(d->Get("Length", false), target);
  EXPECT_EQ(d->GetInteger("Length", 0), 17);
  EXPECT_EQ(d->Get("Other", true), nullptr);
  EXPECT_EQ(d->GetInteger("Other", -3), -3);
  EXPECT_EQ(d->TypeName(), "");  // a reference is not resolved
  // Each resolving call asks the event again. Get and GetInteger on "Length" make entries 0 and 1,
  // so the lookup of "Other" is entry 2.
  EXPECT_EQ(asked.front(), std::make_pair(5, 0));
  EXPECT_EQ(asked[2], std::make_pair(6, 1));

  // With no event set, a reference resolves to nothing and GetInteger falls back to its default.
  arena.OnResolveReference = nullptr;
  EXPECT_EQ(d->Get("Length", true), nullptr);
  EXPECT_EQ(d->GetInteger("Length", 8), 8);
}

TEST(StructureDictionary, LargeDictionariesKeepLastMatchAndPlaces) {
  TPDFStructure arena;
  TPDFDictionary* d = arena.NewDictionary();
  // Keys K0 to K1999 each sit at the index of their number.
  for (int i = 0; i < 2000; ++i) d->Put("K" + std::to_string(i), arena.NewNumber(i));
  EXPECT_EQ(d->Count(), 2000);
  EXPECT_EQ(d->IndexOfKey("K1234"), 1234);
  // Putting an existing key replaces its value at its old index, 10, instead of appending.
  d->Put("K10", arena.NewNumber(-1));
  EXPECT_EQ(d->IndexOfKey("K10"), 10);
  EXPECT_EQ(d->GetInteger("K10", 0), -1);
  // Detaching K0 shifts every later pair down by one: K1234 moves from 1234 to 1233, and the pair
  // at index 5 is now K6.
  d->Detach("K0");
  EXPECT_EQ(d->IndexOfKey("K1234"), 1233);
  EXPECT_EQ(d->IndexOfKey("K0"), -1);
  // A key renamed through SetValue is found under its new bytes.
  d->PairAt(5).Key->SetValue("Renamed");
  EXPECT_EQ(d->IndexOfKey("Renamed"), 5);
  // The old bytes "K6" no longer find the renamed key.
  EXPECT_EQ(d->IndexOfKey("K6"), -1);
  d->Put("New", arena.NewNull());
  EXPECT_EQ(d->IndexOfKey("New"), d->Count() - 1);
}

TEST(StructureDictionary, AssignSharesWithinAnArenaAndCopiesAcross) {
  TPDFStructure arena;
  TPDFDictionary* source = arena.NewDictionary();
  TPDFNumeric* number = arena.NewNumber(3);
  source->Put("N", number);
  source->Put("R", arena.NewReference(4, 0));
  TPDFDictionary* same = arena.NewDictionary();
  same->Put("Old", arena.NewNull());
  // Within one arena, Assign drops the old pairs ("Old" is gone) and puts in the very same value
  // objects.
  same->Assign(source);
  EXPECT_EQ(same->Count(), 2);
  EXPECT_EQ(same->Get("N", false), number);

  TPDFStructure other;
  TPDFDictionary* copy = other.NewDictionary();
  // Across arenas, Assign builds new objects in the target's arena: the pointers differ, the text
  // is the same, and Structure names the other arena.
  copy->Assign(source);
  EXPECT_EQ(copy->Count(), 2);
  EXPECT_NE(copy->Get("N", false), number);
  EXPECT_EQ(copy->WriteText(), source->WriteText());
  EXPECT_EQ(copy->Get("N", false)->Structure, &other);
}

TEST(StructureArray, SlotsCountsAndMoves) {
  TPDFStructure arena;
  TPDFArray* a = arena.NewArray();
  // Reserve(5) then three Adds leaves 2 spare. Delete lowers the count but leaves Spare at 2, and
  // the appended 9 then takes one, leaving 1.
  a->Reserve(5);
  for (int i = 0; i < 3; ++i) a->Add(arena.NewNumber(i));
  EXPECT_EQ(a->Count(), 3);
  EXPECT_EQ(a->Spare(), 2);
  a->Delete(0);
  EXPECT_EQ(a->Count(), 2);
  EXPECT_EQ(a->Spare(), 2);
  a->Insert(a->Count(), arena.NewNumber(9));  // appends
  EXPECT_EQ(a->WriteText(), "[ 1 2 9 ]");
  EXPECT_EQ(a->Spare(), 1);
  a->Insert(a->Count() + 1, arena.NewNumber(8));  // nothing
  // A negative index is refused too, so the count stays 3.
  a->Insert(-1, arena.NewNumber(8));
  EXPECT_EQ(a->Count(), 3);
  a->Insert(0, arena.NewNumber(0));
  EXPECT_EQ(a->WriteText(), "[ 0 1 2 9 ]");
  // Move takes the item out and puts it in at the new index. The 0 moved from the front to the end
  // gives [ 1 2 9 0 ], then the 0 moved from index 3 to index 1 gives [ 1 0 2 9 ].
  a->Move(0, 3);
  EXPECT_EQ(a->WriteText(), "[ 1 2 9 0 ]");
  a->Move(3, 1);
  EXPECT_EQ(a->WriteText(), "[ 1 0 2 9 ]");
  a->Replace(0, arena.NewName("X"));
  a->Put(1, arena.NewBoolean(true));
  EXPECT_EQ(a->WriteText(), "[ /X true 2 9 ]");
  // IndexOfText compares by written text, so a fresh number 2 finds the array's 2 at index 2.
  EXPECT_EQ(a->IndexOfText(arena.NewNumber(2)), 2);
  EXPECT_TRUE(a->ContainsText("9"));
  EXPECT_FALSE(a->ContainsText("7"));
  // With true, a different object of the same text is enough to remove the 9. With false, the item
  // passed is the array's own.
  a->Remove(arena.NewNumber(9), true);
  EXPECT_EQ(a->WriteText(), "[ /X true 2 ]");
  a->Remove(a->Item(0), false);
  EXPECT_EQ(a->WriteText(), "[ true 2 ]");
  EXPECT_EQ(a->Item(2), nullptr);
  EXPECT_EQ(a->Item(-1), nullptr);
  // Clear also drops the reserve, so Spare falls to 0.
  a->Clear();
  EXPECT_EQ(a->Count(), 0);
  EXPECT_EQ(a->Spare(), 0);
  a->Reserve(std::numeric_limits<int32_t>::max());  // a count, not an allocation
  EXPECT_EQ(a->Count(), 0);
}

TEST(StructureStream, SetDictionaryFreesTheOldOneAndNeverConsultsItAgain) {
  TPDFStructure arena;
  TPDFStream* stream = arena.NewStream("abc");
  TPDFDictionary* old = stream->Dictionary;
  TPDFObject* length = old->Get("Length", false);
  TPDFDictionary* fresh = arena.NewDictionary();
  const int32_t count = arena.ObjectCount();
  // Setting the stream's own dictionary again changes nothing and frees nothing.
  stream->SetDictionary(stream->Dictionary);  // its own: nothing
  EXPECT_FALSE(old->Freed());
  // Replacing the dictionary frees the old one, leaving one object fewer.
  stream->SetDictionary(fresh);
  EXPECT_TRUE(old->Freed());
  EXPECT_EQ(arena.ObjectCount(), count - 1);
  EXPECT_EQ(stream->Dictionary, fresh);
  arena.FreeObject(length);  // no longer held by a registered dictionary
  EXPECT_EQ(arena.ObjectCount(), count - 2);

  // A stream that something holds outlives its released dictionary.
  TPDFArray* holder = arena.NewArray();
  // The array holds the stream, so Release frees only the stream's dictionary and the stream stays
  // registered.
  holder->Add(stream);
  stream->Dictionary->Put("Key", arena.NewNumber(1));
  stream->Release();
  EXPECT_TRUE(fresh->Freed());
  EXPECT_FALSE(stream->Freed());
  EXPECT_FALSE(stream->Contains(fresh->Get("Key", false)));
  // The stream then writes an empty dictionary. It still decodes its data, since no Filter is left
  // to apply.
  EXPECT_EQ(stream->WriteText(), "<<\n>>\nstream\nabc\nendstream");
  EXPECT_EQ(stream->DecodedData(), "abc");
}

TEST(StructureStream, SetDataAndLoadFromStream) {
  TPDFStructure arena;
  TPDFStream* stream = arena.NewStream("");
  TPDFObject* length = stream->Dictionary->Get("Length", false);
  const std::string text(3000, 'q');
  // With true the data is Flate-compressed. A "Filter" of FlateDecode follows Length at index 1,
  // and Length's number object is kept but set to the compressed size. The 3000 repeated bytes
  // come out shorter.
  stream->SetData(text, true);
  EXPECT_EQ(stream->Dictionary->GetText("Filter"), "FlateDecode");
  EXPECT_EQ(stream->Dictionary->Get("Length", false), length);  // updated in place
  EXPECT_EQ(stream->Dictionary->GetInteger("Length", 0),
            static_cast<int32_t>(stream->RawData().size()));
  EXPECT_LT(stream->RawData().size(), text.size());
  EXPECT_EQ(stream->DecodedData(), text);
  EXPECT_EQ(stream->Dictionary->PairAt(1).Key->Text, "Filter");

  // With false the data is stored as given and the Filter entry goes.
  stream->SetData("plain", false);
  EXPECT_EQ(stream->Dictionary->Get("Filter", false), nullptr);
  EXPECT_EQ(stream->RawData(), "plain");
  EXPECT_EQ(stream->Dictionary->GetInteger("Length", 0), 5);

  // Nothing to compress: stored as is, without a filter.
  stream->SetData("", true);
  EXPECT_EQ(stream->Dictionary->Get("Filter", false), nullptr);
  EXPECT_EQ(stream->Dictionary->GetInteger("Length", -1), 0);

  // A Length that is a reference is replaced by a number.
  stream->Dictionary->Put("Length", arena.NewReference(9, 0));
  stream->SetRawData("12");
  EXPECT_EQ(stream->Dictionary->Get("Length", false)->WriteText(), "2");

  // LoadFromStream takes all 3000 bytes of source both times. With true it compresses them, with
  // false it stores them raw, and Filter and Length are set to match.
  TMemoryStream source;
  source.Write(text.data(), static_cast<int64_t>(text.size()));
  stream->LoadFromStream(source, true);
  EXPECT_EQ(stream->Dictionary->GetText("Filter"), "FlateDecode");
  EXPECT_EQ(stream->DecodedData(), text);
  stream->LoadFromStream(source, false);
  EXPECT_EQ(stream->RawData(), text);
  EXPECT_EQ(stream->Dictionary->Get("Filter", false), nullptr);
  EXPECT_EQ(stream->Dictionary->GetInteger("Length", 0), 3000);
}

// Rows of a PNG-predicted image (type byte first) and what they decode to.
const std::string kPredictedRows =
    std::string("\x02\x01\x02\x03\x04\x05", 6) + std::string("\x02\x01\x01\x01\x01\x01", 6);
// PNG type 2 adds the byte above. The first row, over a row of zeros, stays 1 2 3 4 5, and the
// second adds 1 to each, giving 2 3 4 5 6.
const std::string kPredictedDecoded = std::string("\x01\x02\x03\x04\x05\x02\x03\x04\x05\x06", 10);

TEST(StructureStream, DecodeParmsOrItsAbbreviationGoToTheFilter) {
  for (const char* key : {"DecodeParms", "DP"}) {
    TPDFStructure arena;
    TPDFStream* stream = arena.NewStream(FlateCompressString(kPredictedRows));
    stream->Dictionary->Put("Filter", arena.NewName("FlateDecode"));
    TPDFDictionary* parms = arena.NewDictionary();
    // Predictor 12 with 5 columns and one byte per sample by default gives rows of 5 bytes after
    // their type byte, matching the 6-byte rows.
    parms->Put("Predictor", arena.NewNumber(12));
    parms->Put("Columns", arena.NewNumber(5));
    stream->Dictionary->Put(key, parms);
    EXPECT_EQ(stream->DecodedData(), kPredictedDecoded) << key;
  }
}

TEST(StructureStream, FilterChainsSkipUnknownFiltersAndPairParameters) {
  TPDFStructure arena;
  const std::string compressed = FlateCompressString(kPredictedRows);
  TPDFStream* stream = arena.NewStream(compressed);
  TPDFArray* filters = arena.NewArray();
  filters->Add(arena.NewName("ASCIIHexDecode"));
  filters->Add(arena.NewName("Fl"));
  stream->Dictionary->Put("Filter", filters);
  // The result is the inflated rows alone: "Fl" acts as FlateDecode, and the ASCIIHexDecode entry
  // leaves these bytes unchanged.
  EXPECT_EQ(stream->DecodedData(), kPredictedRows);

  // Parameters by position: none for the first filter, a predictor for the second.
  TPDFDictionary* parms = arena.NewDictionary();
  parms->Put("Predictor", arena.NewNumber(12));
  parms->Put("Columns", arena.NewNumber(5));
  TPDFArray* list = arena.NewArray();
  // The null holds the first place, so the predictor dictionary pairs with the second filter.
  list->Add(arena.NewNull());
  list->Add(parms);
  stream->Dictionary->Put("DecodeParms", list);
  EXPECT_EQ(stream->DecodedData(), kPredictedDecoded);

  // Not a name or an array: the data as stored.
  stream->Dictionary->Put("Filter", arena.NewNumber(1));
  EXPECT_EQ(stream->DecodedData(), compressed);

  // ASCII85 then Flate.
  TPDFStream* ascii = arena.NewStream("87cURDZ~>");
  ascii->Dictionary->Put("Filter", arena.NewName("ASCII85Decode"));
  EXPECT_EQ(ascii->DecodedData(), "Hello");
}

// LZW codes of the bytes one by one (no string codes), packed most significant
// bit first, with the code width growing as a decoder with or without early
// change expects it.
std::string LzwLiterals(const std::string& bytes, bool earlyChange) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  int width = 9;
  const auto emit = [&](uint32_t code) {
    // Codes are shifted into buffer most significant bit first. After each emit fewer than 8 bits
    // remain, so at most 7 + 12 bits are ever held.
    buffer = buffer << width | code;
    bits += width;
    while (bits >= 8) {
      out += static_cast<char>(buffer >> (bits - 8) & 0xFF);
      bits -= 8;
    }
  };
  // The clear code 256 comes first and the end code 257 last. The final partial byte is padded
  // with zero bits at its low end.
  emit(256);
  // next follows the decoder's count of table entries, starting from 258. A decoder adds its first
  // entry only at the second code, hence the skip at byte 0.
  uint32_t next = 258;
  for (size_t i = 0; i < bytes.size(); ++i) {
    emit(static_cast<unsigned char>(bytes[i]));
    if (i == 0) continue;
    // At width 9 the switch comes when next reaches 510 with early change or 511 without. next is
    // 258 + i - 1 at byte i, so width 10 starts after byte 253 or after byte 254. For 700 bytes
    // next ends at 956, short of 1022, so the width never reaches 11.
    const uint32_t change = (1u << width) - (earlyChange ? 2 : 1);
    if (next == change && width < 12) ++width;
    ++next;
  }
  emit(257);
  if (bits > 0) out += static_cast<char>(buffer << (8 - bits) & 0xFF);
  return out;
}

TEST(StructureStream, LzwEarlyChangeIsOnUnlessTheParametersSayOtherwise) {
  std::string text;
  // 700 bytes, enough to pass the change from 9 to 10 bits.
  for (int i = 0; i < 700; ++i) text += static_cast<char>('a' + i % 26);
  struct {
    const char* name;
    int earlyChange;  // -1: no parameters
    bool encodedEarly;
  } cases[] = {{"default", -1, true}, {"one", 1, true}, {"zero", 0, false}, {"two", 2, false}};
  for (const auto& c : cases) {
    TPDFStructure arena;
    TPDFStream* stream = arena.NewStream(LzwLiterals(text, c.encodedEarly));
    stream->Dictionary->Put("Filter", arena.NewName("LZWDecode"));
    if (c.earlyChange >= 0) {
      TPDFDictionary* parms = arena.NewDictionary();
      parms->Put("EarlyChange", arena.NewNumber(c.earlyChange));
      stream->Dictionary->Put("DecodeParms", parms);
    }
    EXPECT_EQ(stream->DecodedData(), text) << c.name;
  }
  // Decoded with the wrong width change, the same codes give other bytes.
  TPDFStructure arena;
  TPDFStream* stream = arena.NewStream(LzwLiterals(text, false));
  stream->Dictionary->Put("Filter", arena.NewName("LZWDecode"));
  // The default reads 10-bit codes one code earlier than they were written, so the bytes differ.
  EXPECT_NE(stream->DecodedData(), text);
}

TEST(StructureNumbers, AsIntegerRoundsHalvesToEvenAndSaturates) {
  TPDFStructure arena;
  struct {
    double value;
    int32_t expected;
  } cases[] = {{2.5, 2},
               {3.5, 4},
               {-2.5, -2},
               {-0.6, -1},
               {1e20, std::numeric_limits<int32_t>::max()},
               {-1e20, std::numeric_limits<int32_t>::min()},
               {std::nan(""), 0},
               {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max()}};
  // Rounding is to the nearest, with halves to even: 2.5 gives 2, 3.5 gives 4, -0.6 gives -1.
  // Out-of-range values and infinity clamp to the int32 limits, and NaN gives 0.
  for (const auto& c : cases) EXPECT_EQ(arena.NewNumber(c.value)->AsInteger(), c.expected);
}

TEST(StructureReferences, RenumberWrapsAroundAndReachesNestedReferences) {
  TPDFStructure arena;
  TPDFDictionary* page = arena.NewDictionary();
  TPDFIndRef* parent = arena.NewReference(3, 2);
  page->Put("Parent", parent);
  TPDFArray* kids = arena.NewArray();
  TPDFIndRef* highest = arena.NewReference(std::numeric_limits<int32_t>::max(), 0);
  kids->Add(highest);
  page->Put("Kids", kids);
  TPDFIndRef* loose = arena.NewReference(10, 7);
  // Renumber adds its delta to every reference the page reaches: 3 becomes 4, and the int32
  // maximum wraps to the minimum. loose is not reached.
  page->Renumber(1);
  EXPECT_EQ(parent->ObjectNumber, 4);
  EXPECT_EQ(highest->ObjectNumber, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(loose->ObjectNumber, 10);
  // RenumberReferences reaches every reference of the arena, loose included. Adding the minimum
  // wraps the former minimum to 0, and true sets each generation to 0.
  arena.RenumberReferences(std::numeric_limits<int32_t>::min(), true);
  EXPECT_EQ(loose->ObjectNumber, 10 + std::numeric_limits<int32_t>::min());
  EXPECT_EQ(loose->Generation, 0);
  EXPECT_EQ(parent->Generation, 0);
  EXPECT_EQ(highest->ObjectNumber, 0);
  // Negative numbers are written as given.
  EXPECT_EQ(arena.NewReference(-4, -1)->WriteText(), "-4 -1 R");
}

TEST(StructureWalks, CyclesAndDeepNestingEndInsteadOfRecursingForever) {
  TPDFStructure arena;
  TPDFArray* selfHolding = arena.NewArray();
  selfHolding->Add(selfHolding);
  selfHolding->Add(arena.NewReference(1, 0));
  selfHolding->Add(selfHolding);
  // A container met again inside itself is written as null.
  EXPECT_EQ(selfHolding->WriteText(), "[ null 1 0 R null ]");
  // The reference is renumbered once, from 1 to 2, even though the array holds itself twice.
  selfHolding->Renumber(1);
  EXPECT_EQ(selfHolding->Item(1)->WriteText(), "2 0 R");

  TPDFDictionary* a = arena.NewDictionary();
  TPDFDictionary* b = arena.NewDictionary();
  a->Put("B", b);
  b->Put("A", a);
  b->Put("Again", a);
  // Within b, both entries that lead back to a are written as null.
  EXPECT_EQ(a->WriteText(), "<<\n/B <<\n/A null\n/Again null\n>>\n>>\n");
  const int32_t count = arena.ObjectCount();
  a->Release();  // each holds the other: nothing goes
  EXPECT_EQ(arena.ObjectCount(), count);

  TPDFArray* outer = arena.NewArray();
  TPDFArray* inner = outer;
  for (int i = 0; i < 300; ++i) {
    TPDFArray* next = arena.NewArray();
    inner->Add(next);
    inner = next;
  }
  const std::string text = outer->WriteText();
  // The 301 nested arrays are written only to kPDFMaxNesting levels, with null in place of the
  // deeper ones.
  EXPECT_EQ(std::count(text.begin(), text.end(), '['), kPDFMaxNesting);
  EXPECT_NE(text.find("null"), std::string::npos);
  // Release and Renumber on the deep chain must end too.
  outer->Release();
  outer->Renumber(5);
}

TEST(StructureArena, ClearEmptiesTheTableAndResetsTheDecimals) {
  TPDFStructure arena;
  // Set to 8 so that the reset to 4 shows.
  arena.DecimalPlaces = 8;
  arena.NewStream("data");
  arena.FreeObject(arena.NewNull());
  arena.Clear();
  EXPECT_EQ(arena.ObjectCount(), 0);
  EXPECT_EQ(arena.FreeSlots(), 0);
  EXPECT_EQ(arena.DecimalPlaces, 4);
  // The "Length" name that NewStream registered is gone with the rest.
  EXPECT_EQ(arena.FindName("Length"), nullptr);
  arena.NewNull();
  // Growth starts over as in a fresh arena: 0 + 1000.
  EXPECT_EQ(arena.TableLength(), 1000);
}

TEST(StructureObjects, MarkIndirectAndScalarAccessors) {
  TPDFStructure arena;
  TPDFBoolean* truth = arena.NewBoolean(false);
  truth->SetValue(true);
  EXPECT_TRUE(truth->GetValue());
  TPDFNumeric* number = arena.NewNumber(1);
  number->SetValue(2.25);
  EXPECT_EQ(number->GetValue(), 2.25);
  // NewString's second argument sets Hex, and SetValue leaves it as it is.
  TPDFString* text = arena.NewString("a", true);
  text->SetValue("b");
  EXPECT_EQ(text->GetValue(), "b");
  EXPECT_TRUE(text->Hex);
  EXPECT_FALSE(number->Indirect);
  // MarkIndirect sets Indirect together with the object's number and generation.
  number->MarkIndirect(12, 3);
  EXPECT_TRUE(number->Indirect);
  EXPECT_EQ(number->IndirectNumber, 12);
  EXPECT_EQ(number->IndirectGeneration, 3);
}

}  // namespace
