#include "pdf/uPDFDocument.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "pdf/uPDFDigest.h"
#include "pdf/uPDFFontConst.h"
#include "pdf/uPDFStructure.h"
#include "platform/DateTime.h"
#include "platform/Random.h"

namespace {

// How many object parses may nest: a stream's /Length or an object-stream
// member reaches another object, which is parsed first. Chains from hostile
// files end here instead of exhausting the stack.
constexpr int kMaxNestedParses = 32;

// The class of every byte, looked up once per byte by the scans of object
// text below, which go through every byte of every object a save copies.
enum : uint8_t { kWhitespaceByte = 1, kDelimiterByte = 2 };
constexpr std::array<uint8_t, 256> kByteClasses = [] {
  std::array<uint8_t, 256> classes{};
  for (const unsigned char c : std::string_view("\0\t\n\f\r ", 6)) classes[c] = kWhitespaceByte;
  for (const unsigned char c : std::string_view("()<>[]{}/%")) classes[c] = kDelimiterByte;
  return classes;
}();

bool IsWhitespace(char c) { return kByteClasses[static_cast<unsigned char>(c)] == kWhitespaceByte; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsDelimiter(char c) { return kByteClasses[static_cast<unsigned char>(c)] == kDelimiterByte; }

// Skips white space and comments from `at`.
size_t SkipFiller(std::string_view text, size_t at) {
  while (at < text.size()) {
    if (IsWhitespace(text[at])) {
      ++at;
    } else if (text[at] == '%') {
      while (at < text.size() && text[at] != '\n' && text[at] != '\r') ++at;
    } else {
      break;
    }
  }
  return at;
}

// Takes the run of digits at `at` and whether it is `expected`.
bool TakeDigits(std::string_view text, size_t& at, int64_t expected) {
  const size_t start = at;
  int64_t value = 0;
  while (at < text.size() && IsDigit(text[at])) {
    if (at - start < 18) value = value * 10 + (text[at] - '0');
    ++at;
  }
  return at > start && at - start <= 10 && value == expected;
}

// The current time as decimal text, which seeds document identifiers and
// image names.
std::string NowText() {
  char text[64];
  std::snprintf(text, sizeof text, "%.10f", static_cast<double>(Now()));
  return text;
}

thread_local int nestedParses = 0;

class TParseNesting {
 public:
  TParseNesting() { ++nestedParses; }
  ~TParseNesting() { --nestedParses; }
  TParseNesting(const TParseNesting&) = delete;
  TParseNesting& operator=(const TParseNesting&) = delete;
  bool TooDeep() const { return nestedParses > kMaxNestedParses; }
};

}  // namespace

// ---------------------------------------------------------------------------
// TPDFIndObj

TPDFObject* TPDFIndObj::GetPDFObject() {
  if (!Parsed) LoadObject();
  return Obj;
}

void TPDFIndObj::LoadObject() {
  Parsed = true;
  ReadWhole = true;
  TPDFStructure& arena = *Document->Structure;
  TPDFObject* result = nullptr;
  const TParseNesting nesting;
  try {
    if (nesting.TooDeep()) throw Exception("Objects nest too deeply");
    std::string member;
    const std::string_view source = Document->ObjectSource(*this, member);
    if (Compressed) Decrypted = true;
    // Text that is not this object's reads as the null object; so does none.
    const size_t body = PDFObjectHeaderEnd(source, ObjNum, GenNum);
    if (body != std::string::npos) {
      std::string_view text = std::string_view(source).substr(body);
      size_t start = 0;
      while (start < text.size() && IsWhitespace(text[start])) ++start;
      text.remove_prefix(start);
      size_t end = 0;
      result = arena.ParseObject(text, end, ReadWhole);
      if (auto* dict = dynamic_cast<TPDFDictionary*>(result)) {
        int64_t dataStart = 0;
        int64_t dataLength = 0;
        const auto data = Document->FindStreamData(text, dataStart, dataLength);
        // Readers look for the closing keyword past the object's end: where
        // one stands there, they take the data up to it.
        if (data == TPDFDocument::TStreamData::Unclosed &&
            (Compressed || Document->HoldsEndstreamFrom(Offset + Length)))
          ReadWhole = false;
        if (data == TPDFDocument::TStreamData::Found ||
            data == TPDFDocument::TStreamData::Unclosed) {
          const int64_t dataOffset =
              Compressed ? -1
                         : Offset + static_cast<int64_t>(text.data() - source.data()) + dataStart;
          TPDFStream* stream = Document->NewLoadedStream(
              text.substr(static_cast<size_t>(dataStart), static_cast<size_t>(dataLength)),
              dataOffset);
          stream->Dictionary->Assign(dict);
          stream->Dictionary->Put("Length", arena.NewNumber(static_cast<double>(dataLength)));
          result = stream;
        } else if (data == TPDFDocument::TStreamData::Unreadable ||
                   data == TPDFDocument::TStreamData::Disputed) {
          ReadWhole = false;
        }
      }
    }
  } catch (...) {
    result = nullptr;
    ReadWhole = false;
  }
  if (result == nullptr) result = arena.NewNull();
  Obj = result;
  Obj->MarkIndirect(ObjNum, GenNum);
  if (!ReadWhole) ParsedDigest = TextDigest();
}

std::string TPDFIndObj::TextDigest() const {
  return Obj != nullptr ? DigestToBytes(MD5OfString(Obj->WriteText())) : std::string();
}

std::string TPDFIndObj::GetSourceText() { return Document->GetObjectSourceText(*this); }

std::string TPDFIndObj::GetObjectText() {
  TPDFObject* object = GetPDFObject();
  std::string text = std::to_string(ObjNum) + " " + std::to_string(GenNum) + " obj\n";
  text += object->WriteText();
  if (text.back() != '\n') text += '\n';
  text += "endobj\n";
  return text;
}

// ---------------------------------------------------------------------------
// TPDFDocument: life cycle

TPDFDocument::TPDFDocument() {
  InitDocument();
  ResetDocument();
}

TPDFDocument::~TPDFDocument() {
  // The arena goes first: nothing below touches an object while going.
  Structure.reset();
  IndObjs.clear();
  Images.clear();
  Fonts.clear();
  PageTree.reset();
}

void TPDFDocument::InitDocument() {
  ImageCounter = 0;
  ClearFileText();
  Structure = std::make_unique<TPDFStructure>();
  Structure->OnResolveReference = [this](TPDFIndRef*, int32_t number, int32_t generation,
                                         TPDFObject*& result) {
    result = IndObjLookup(number, generation);
  };
  Structure->OnRegisterObject = [this](void*, int32_t& number, int32_t& generation,
                                       TPDFObject* object) {
    NewIndObj(object, number, generation);
  };
  IndObjs.clear();
  ForgetObjectIndex();
  Images.clear();
  Fonts.clear();
  UnitsPerPoint = 1.0;
  Origin = 0;
  ImageCompression = 0;
  ImagePreview = false;
  XRefEntries.clear();
  AcceptedPassword.clear();
}

void TPDFDocument::ClearEncryptionState() {
  HasEncryptDict = false;
  EncryptionRead = false;
  KeyLength = 0;
  EncryptRevision = 0;
  EncryptVersion = 0;
  OwnerEntry.clear();
  UserEntry.clear();
  PermissionEntry = 0;
  PermissionsUnreadable = false;
  AcceptedPassword.clear();
  EncryptionChanged = false;
}

void TPDFDocument::ResetDocument() {
  // The old tree points into the arena; it goes before the arena is cleared.
  PageTree.reset();
  Structure->Clear();
  Trailer = Structure->NewDictionary();
  IndObjs.clear();
  DeferredObjs.clear();
  ForgetObjectIndex();
  ClearFileText();
  HighestFileNumber = 0;
  MembersCheck = TMembersCheck::NotYet;
  ListedNumbers.clear();
  UnlistedReferences.clear();
  Images.clear();
  Fonts.clear();
  PageTree = std::make_unique<TPDFPageTree>(nullptr);
  ClearEncryptionState();
}

void TPDFDocument::NewPageTree() {
  PageTree.reset();
  PageTree = std::make_unique<TPDFPageTree>(GetPagesRoot());
  PageTree->OnPageReference = [this](int32_t number, int32_t generation) {
    DecryptObjectTree(number, generation);
  };
  PageTree->ReadAsReaders = [this](int32_t number, int32_t generation) {
    return ReadAsReaders(number, generation);
  };
  PageTree->SelectPage(1);
}

bool TPDFDocument::HoldsEndstreamFrom(int64_t position) {
  if (LastEndstream == -2) {
    const size_t last = FileBytes().rfind("endstream");
    LastEndstream = last == std::string_view::npos ? -1 : static_cast<int64_t>(last);
  }
  return LastEndstream >= position;
}

bool TPDFDocument::ReadAsReaders(int32_t objNum, int32_t genNum) {
  if (TPDFIndObj* entry = FindIndObj(objNum, genNum)) {
    entry->GetPDFObject();
    return entry->ReadWhole;
  }
  // Some readers resolve a reference by its number alone.
  return !ListsObjectNumber(objNum);
}

bool TPDFDocument::NewBlankDocument() {
  ResetDocument();
  Version = "1.4";
  TPDFStructure& arena = *Structure;
  TPDFDictionary* info = arena.NewDictionary();
  TPDFDictionary* catalog = arena.NewDictionary();
  TPDFDictionary* pages = arena.NewDictionary();
  TPDFDictionary* page = arena.NewDictionary();
  TPDFDictionary* resources = arena.NewDictionary();

  const TPDFIndObj* pagesObj = AddIndObj(pages);
  page->Put("Type", arena.CommonName("Page"));
  page->Put("Parent", arena.NewReference(pagesObj->ObjNum, 0));
  page->Put("MediaBox", arena.NewIntegerArray({0, 0, 612, 792}));
  page->Put("CropBox", arena.NewIntegerArray({0, 0, 612, 792}));
  page->Put("Resources", resources);
  resources->Put("ProcSet", arena.ParseObject("[/PDF /Text /ImageB /ImageC /ImageI]"));

  pages->Put("Type", arena.CommonName("Pages"));
  pages->Put("Count", arena.NewNumber(1));
  const TPDFIndObj* pageObj = AddIndObj(page);
  pages->Put("Kids",
             arena.NewArray(std::vector<TPDFObject*>{arena.NewReference(pageObj->ObjNum, 0)}));

  catalog->Put("Type", arena.CommonName("Catalog"));
  catalog->Put("Pages", arena.NewReference(pagesObj->ObjNum, 0));

  TPDFString* id = arena.NewString(DigestToBytes(MD5OfString(NowText())), true);
  TPDFArray* ids = arena.NewArray(std::vector<TPDFObject*>{id, id});

  Trailer->Put("Root", AddIndObjRef(catalog));
  Trailer->Put("Info", AddIndObjRef(info));
  Trailer->Put("ID", ids);

  NewPageTree();
  return true;
}

// ---------------------------------------------------------------------------
// The indirect-object table

namespace {

uint64_t IndexKey(int32_t objNum, int32_t genNum) {
  return uint64_t{static_cast<uint32_t>(objNum)} << 32 | static_cast<uint32_t>(genNum);
}

}  // namespace

namespace {

size_t SlotOf(uint64_t key, size_t mask) {
  // Consecutive numbers of generation 0, as tables have them, take
  // consecutive slots, which keeps indexing a large table within the cache;
  // other generations are spread.
  const uint64_t number = key >> 32;
  const uint64_t generation = key & 0xFFFFFFFFu;
  return static_cast<size_t>(number + generation * 0x9E3779B97F4A7C15ull) & mask;
}

}  // namespace

int64_t TPDFDocument::TObjectIndex::Find(uint64_t key) const {
  if (Slots.empty()) return -1;
  const size_t mask = Slots.size() - 1;
  for (size_t slot = SlotOf(key, mask); Slots[slot] != 0; slot = (slot + 1) & mask) {
    if (Keys[slot] == key) return int64_t{Slots[slot]} - 1;
  }
  return -1;
}

void TPDFDocument::TObjectIndex::Reserve(size_t entries) {
  size_t capacity = 16;
  while (capacity < 2 * entries) capacity *= 2;
  if (capacity <= Slots.size()) return;
  std::vector<uint64_t> oldKeys = std::move(Keys);
  std::vector<uint32_t> oldSlots = std::move(Slots);
  Keys.assign(capacity, 0);
  Slots.assign(capacity, 0);
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < oldSlots.size(); ++i) {
    if (oldSlots[i] == 0) continue;
    size_t slot = SlotOf(oldKeys[i], mask);
    while (Slots[slot] != 0) slot = (slot + 1) & mask;
    Keys[slot] = oldKeys[i];
    Slots[slot] = oldSlots[i];
  }
}

void TPDFDocument::TObjectIndex::Insert(uint64_t key, size_t position) {
  if (2 * (Used + 1) > Slots.size()) Reserve(2 * (Used + 1));
  const size_t mask = Slots.size() - 1;
  size_t slot = SlotOf(key, mask);
  for (; Slots[slot] != 0; slot = (slot + 1) & mask) {
    if (Keys[slot] == key) return;
  }
  Keys[slot] = key;
  Slots[slot] = static_cast<uint32_t>(position + 1);
  ++Used;
}

void TPDFDocument::ForgetObjectIndex() {
  ObjectIndex = TObjectIndex{};
  // The streams held are known by their entries, which may be gone now.
  ObjectStreams.Clear();
}

// Takes in the entries appended since the last call; the whole table again
// when it shrank.
TPDFDocument::TObjectIndex& TPDFDocument::CurrentObjectIndex() {
  if (ObjectIndex.Indexed > IndObjs.size()) ForgetObjectIndex();
  if (ObjectIndex.Indexed < IndObjs.size()) ObjectIndex.Reserve(IndObjs.size());
  for (size_t i = ObjectIndex.Indexed; i < IndObjs.size(); ++i) {
    const TPDFIndObj& entry = *IndObjs[i];
    ObjectIndex.Insert(IndexKey(entry.ObjNum, entry.GenNum), i);
    ObjectIndex.Highest = std::max(ObjectIndex.Highest, entry.ObjNum);
  }
  ObjectIndex.Indexed = IndObjs.size();
  return ObjectIndex;
}

TPDFIndObj* TPDFDocument::FindIndObj(int32_t objNum, int32_t genNum) {
  const int64_t found = CurrentObjectIndex().Find(IndexKey(objNum, genNum));
  if (found < 0) return DeferredObjs.empty() ? nullptr : TakeDeferredObj(objNum, genNum);
  TPDFIndObj* entry = IndObjs[static_cast<size_t>(found)].get();
  if (entry->ObjNum == objNum && entry->GenNum == genNum) return entry;
  // The table was changed without ForgetObjectIndex: index it afresh.
  ForgetObjectIndex();
  const int64_t again = CurrentObjectIndex().Find(IndexKey(objNum, genNum));
  return again >= 0 ? IndObjs[static_cast<size_t>(again)].get() : nullptr;
}

// The entry of a deferred object, made once: it is found through the index
// from then on.
TPDFIndObj* TPDFDocument::TakeDeferredObj(int32_t objNum, int32_t genNum) {
  const auto at =
      std::lower_bound(DeferredObjs.begin(), DeferredObjs.end(), IndexKey(objNum, genNum),
                       [](const TDeferredObj& object, uint64_t key) {
                         return IndexKey(object.ObjNum, object.GenNum) < key;
                       });
  if (at == DeferredObjs.end() || at->ObjNum != objNum || at->GenNum != genNum || at->Taken)
    return nullptr;
  auto entry = std::make_unique<TPDFIndObj>(this);
  entry->ObjNum = objNum;
  entry->GenNum = genNum;
  entry->Offset = at->Offset;
  entry->Length = at->Length;
  at->Taken = true;
  IndObjs.push_back(std::move(entry));
  return IndObjs.back().get();
}

TPDFIndObj* TPDFDocument::AddIndObj(TPDFObject* obj) {
  auto* size = dynamic_cast<TPDFNumeric*>(Trailer->Get("Size", false));
  if (size == nullptr) {
    size = Structure->NewNumber(1);
    Trailer->Put("Size", size);
  }
  const int32_t highest =
      std::max({CurrentObjectIndex().Highest, HighestFileNumber, Structure->HighestReferenced()});
  if (highest >= MaxObjectNumber) throw Exception("No object number is left for a new object");
  const int32_t number = highest + 1;
  auto entry = std::make_unique<TPDFIndObj>(this);
  entry->ObjNum = number;
  entry->GenNum = 0;
  entry->Obj = obj;
  entry->Parsed = true;
  // A new object holds plain data; in an encrypted document saving must
  // encipher it like every other deciphered object.
  entry->Decrypted = EncryptionState() == 1;
  if (obj != nullptr) obj->MarkIndirect(number, 0);
  IndObjs.push_back(std::move(entry));
  size->SetValue(static_cast<double>(int64_t{number} + 1));
  return IndObjs.back().get();
}

TPDFIndRef* TPDFDocument::AddIndObjRef(TPDFObject* obj) {
  const TPDFIndObj* entry = AddIndObj(obj);
  return Structure->NewReference(entry->ObjNum, 0);
}

TPDFObject* TPDFDocument::IndObjLookup(int32_t objNum, int32_t genNum) {
  TPDFIndObj* entry = FindIndObj(objNum, genNum);
  return entry != nullptr ? entry->GetPDFObject() : nullptr;
}

void TPDFDocument::NewIndObj(TPDFObject* obj, int32_t& objNum, int32_t& genNum) {
  const TPDFIndObj* entry = AddIndObj(obj);
  objNum = entry->ObjNum;
  genNum = entry->GenNum;
}

void TPDFDocument::ReserveObjects(int32_t count) {
  if (count > 0) IndObjs.reserve(IndObjs.size() + static_cast<size_t>(count));
}

size_t PDFObjectHeaderEnd(std::string_view text, int32_t objNum, int32_t genNum) {
  size_t at = SkipFiller(text, 0);
  if (!TakeDigits(text, at, objNum)) return std::string_view::npos;
  const size_t gap = at;
  at = SkipFiller(text, at);
  if (at == gap || !TakeDigits(text, at, genNum)) return std::string_view::npos;
  at = SkipFiller(text, at);
  if (text.substr(at, 3) != "obj") return std::string_view::npos;
  at += 3;
  if (at < text.size() && !IsWhitespace(text[at]) && !IsDelimiter(text[at]))
    return std::string_view::npos;
  return at;
}

namespace {

// One word of object text as readers cut it, for a look at text the parser
// does not read: a literal string with its nesting and escapes, a hex string,
// a name, a run of regular bytes, or one delimiter ("<<" and ">>" as one).
// Comments and white space are passed over.
struct TTextWord {
  size_t Start = 0;
  size_t Stop = 0;        // one past its last byte; Start == Stop at the end
  bool Unclosed = false;  // a string the text ends in
};

TTextWord NextTextWord(std::string_view text, size_t at) {
  for (;;) {
    while (at < text.size() && IsWhitespace(text[at])) ++at;
    if (at >= text.size() || text[at] != '%') break;
    while (at < text.size() && text[at] != '\n' && text[at] != '\r') ++at;
  }
  TTextWord word{at, at};
  if (at >= text.size()) return word;
  const char c = text[at];
  const bool pair = at + 1 < text.size() && text[at + 1] == c;
  if (c == '(') {
    int depth = 0;
    for (; at < text.size(); ++at) {
      if (text[at] == '\\') {
        ++at;
      } else if (text[at] == '(') {
        ++depth;
      } else if (text[at] == ')' && --depth == 0) {
        break;
      }
    }
    word.Unclosed = at >= text.size();
    word.Stop = std::min(at + 1, text.size());
  } else if (c == '<' && !pair) {
    const size_t close = text.find('>', at);
    word.Unclosed = close == std::string_view::npos;
    word.Stop = word.Unclosed ? text.size() : close + 1;
  } else if ((c == '<' || c == '>') && pair) {
    word.Stop = at + 2;
  } else if (c == '/' || (!IsWhitespace(c) && !IsDelimiter(c))) {
    ++at;
    while (at < text.size() && !IsWhitespace(text[at]) && !IsDelimiter(text[at])) ++at;
    word.Stop = at;
  } else {
    word.Stop = at + 1;
  }
  return word;
}

}  // namespace

size_t PDFStreamKeywordAt(std::string_view text) {
  // Most objects hold no such word at all: the walk is spared them.
  if (text.find("stream") == std::string_view::npos) return text.size();
  for (TTextWord word = NextTextWord(text, 0); word.Stop > word.Start;
       word = NextTextWord(text, word.Stop)) {
    if (text.substr(word.Start, word.Stop - word.Start) == "stream") return word.Start;
  }
  return text.size();
}

bool PDFValueEndsWithin(std::string_view text) {
  // The containers open, innermost last; a closer of the other kind is one
  // more word inside, as readers pass over it. The keywords that end an
  // object end its value too.
  std::string open;
  for (TTextWord word = NextTextWord(text, 0); word.Stop > word.Start;
       word = NextTextWord(text, word.Stop)) {
    if (word.Unclosed) return false;
    const std::string_view bytes = text.substr(word.Start, word.Stop - word.Start);
    if (bytes == "endobj" || (bytes == "stream" && !open.empty())) return true;
    if (bytes == "<<" || bytes == "[") {
      open += bytes[0];
    } else if (!open.empty() &&
               ((bytes == ">>" && open.back() == '<') || (bytes == "]" && open.back() == '['))) {
      open.pop_back();
    }
    if (!open.empty()) continue;
    // A stream's data runs on to its closing keyword.
    const TTextWord after = NextTextWord(text, word.Stop);
    if (text.substr(after.Start, after.Stop - after.Start) != "stream") return true;
    // Looked for from the end, where it stands in all but damaged streams.
    const size_t closing = text.rfind("endstream");
    return closing != std::string_view::npos && closing >= after.Stop;
  }
  return false;
}

namespace {

bool IsStructureKeyword(std::string_view word) {
  return word == "obj" || word == "endobj" || word == "stream" || word == "endstream" ||
         word == "xref" || word == "trailer" || word == "startxref";
}

bool IsNumberWord(std::string_view word) {
  bool digit = false;
  for (const char c : word) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '+' && c != '-' && c != '.')
      return false;
  }
  return digit;
}

// Whether a value may begin with this word, as readers take it.
bool BeginsValue(std::string_view word) {
  const char c = word.front();
  return c == '/' || c == '(' || c == '<' || c == '[' || IsNumberWord(word) || word == "true" ||
         word == "false" || word == "null";
}

}  // namespace

bool PDFTextIsOneValue(std::string_view text) {
  // The containers open, innermost last, as in PDFValueEndsWithin. Nothing
  // may follow the value: readers of an object stream take "11 0 R" there
  // as the integer 11, where between "obj" and "endobj" it is a reference.
  std::string open;
  bool closed = false;
  for (TTextWord word = NextTextWord(text, 0); word.Stop > word.Start;
       word = NextTextWord(text, word.Stop)) {
    if (word.Unclosed || closed) return false;
    const std::string_view bytes = text.substr(word.Start, word.Stop - word.Start);
    if (IsStructureKeyword(bytes)) return false;
    if (open.empty() && !BeginsValue(bytes)) return false;
    if (bytes == "<<" || bytes == "[") {
      open += bytes[0];
    } else if (!open.empty() &&
               ((bytes == ">>" && open.back() == '<') || (bytes == "]" && open.back() == '['))) {
      open.pop_back();
    }
    closed = open.empty();
  }
  return closed;
}

namespace {

// Whether "endstream" follows `at` after white space.
bool ClosesStream(std::string_view text, size_t at) {
  while (at < text.size() && IsWhitespace(text[at])) ++at;
  return text.substr(at, 9) == "endstream";
}

}  // namespace

TPDFDocument::TStreamData TPDFDocument::FindStreamData(std::string_view text, int64_t& start,
                                                       int64_t& length) {
  // The dictionary is parsed apart, so that the document's arena keeps
  // nothing of this look-up. The keyword is the word right after it, as
  // readers take it: a word further on ("junk stream") or the end of
  // "endstream" makes the object a dictionary, to them as to the engine.
  // Where the dictionary was not read to its end, where it ends is not
  // known: the keyword is then the first word "stream" after what was read,
  // before the object's end. Text without the keyword anywhere holds no
  // stream, and most objects are no streams.
  if (text.find("stream") == std::string_view::npos) return TStreamData::None;
  TPDFStructure scratch;
  size_t end = 0;
  bool whole = false;
  auto* dict = dynamic_cast<TPDFDictionary*>(scratch.ParseObject(text, end, whole));
  if (dict == nullptr) return TStreamData::None;
  size_t keyword = SkipFiller(text, end);
  if (!whole) {
    const std::string_view rest = text.substr(end);
    const size_t found = PDFStreamKeywordAt(rest);
    if (rest.substr(0, found).find("endobj") != std::string_view::npos) return TStreamData::None;
    keyword = end + found;
  }
  size_t data = keyword + 6;
  if (text.substr(keyword, 6) != "stream" ||
      (data < text.size() && !IsWhitespace(text[data]) && !IsDelimiter(text[data])))
    return TStreamData::None;
  // From here on the object is a stream: data that cannot be found leaves it
  // read in part.
  if (data >= text.size()) return TStreamData::Unreadable;
  if (text[data] == '\r') {
    data += (data + 1 < text.size() && text[data + 1] == '\n') ? 2 : 1;
  } else if (text[data] == '\n') {
    data += 1;
  } else {
    return TStreamData::Unreadable;
  }
  start = static_cast<int64_t>(data);
  TPDFObject* value = dict->Get("Length", false);
  if (auto* reference = dynamic_cast<TPDFIndRef*>(value)) {
    TPDFIndObj* target = FindIndObj(reference->ObjectNumber, reference->Generation);
    value = target != nullptr ? target->GetPDFObject() : nullptr;
    // A length object not read whole may hold another number for readers
    // ("61" of "61\x01"), and one of another generation than the table's is
    // taken by some readers and not by others: where the data ends is not
    // known.
    if (!ReadAsReaders(reference->ObjectNumber, reference->Generation))
      return TStreamData::Unreadable;
  }
  const auto* number = dynamic_cast<const TPDFNumeric*>(value);
  const int64_t stated = number != nullptr ? number->AsInt64() : -1;
  const int64_t left = static_cast<int64_t>(text.size() - data);
  const bool statedFits = stated >= 0 && stated <= left;
  if (statedFits && ClosesStream(text, data + static_cast<size_t>(stated))) {
    length = stated;
    return TStreamData::Found;
  }
  // A length that does not end at the closing keyword, or none, is no
  // measure of the data: readers take the data up to the first keyword
  // after it (the text may run on over objects the table does not list).
  // Without it the stated length stands, and without that the data runs to
  // "endobj". The line end before the keyword is not data.
  size_t stop = text.find("endstream", data);
  TStreamData found = TStreamData::Found;
  if (stop == std::string_view::npos) {
    if (statedFits) {
      length = stated;
      return TStreamData::Unclosed;
    }
    // Readers take a length past the object's text, there being no keyword
    // to end the data before: its data is not in the text.
    if (stated > left) return TStreamData::Unreadable;
    stop = text.find("endobj", data);
    found = TStreamData::Unclosed;
  }
  if (stop == std::string_view::npos) return TStreamData::Unreadable;
  // A second keyword before the object's "endobj" leaves the data's end in
  // dispute: the first may stand inside a string of the data ("(endstream)
  // Tj"), which some readers pass over and others cut the data at.
  if (found == TStreamData::Found) {
    const size_t after = stop + 9;
    const size_t again = text.find("endstream", after);
    if (again != std::string_view::npos && again < text.find("endobj", after))
      return TStreamData::Disputed;
  }
  if (stop > data && text[stop - 1] == '\n') --stop;
  if (stop > data && text[stop - 1] == '\r') --stop;
  length = static_cast<int64_t>(stop - data);
  return found;
}

bool TPDFDocument::SourceSpan(const TPDFIndObj& indObj, int64_t& offset, int64_t& length) const {
  const auto size = static_cast<int64_t>(FileBytes().size());
  if (indObj.Compressed || indObj.Offset <= 0 || indObj.Offset >= size) return false;
  offset = indObj.Offset;
  length = std::clamp<int64_t>(indObj.Length, 0, size - indObj.Offset);
  return length > 0;
}

void TPDFDocument::CopyFileBytes(int64_t offset, int64_t length, TStream& stream) const {
  if (MappedText != nullptr) {
    MappedText->CopyRange(offset, length, [&stream](const char* bytes, size_t count) {
      stream.WriteBuffer(bytes, static_cast<int64_t>(count));
    });
    return;
  }
  const std::string_view file = FileBytes();
  if (offset < 0 || length < 0 || offset > static_cast<int64_t>(file.size()) ||
      length > static_cast<int64_t>(file.size()) - offset)
    throw EReadError("Stream read error");
  stream.WriteBuffer(file.data() + offset, length);
}

std::string_view TPDFDocument::ObjectSource(TPDFIndObj& indObj, std::string& member) {
  if (indObj.Compressed) {
    member = GetObjectSourceText(indObj);
    return member;
  }
  int64_t offset = 0;
  int64_t length = 0;
  if (!SourceSpan(indObj, offset, length)) return {};
  return FileBytes().substr(static_cast<size_t>(offset), static_cast<size_t>(length));
}

TPDFStream* TPDFDocument::NewLoadedStream(std::string_view data, int64_t fileOffset) {
  const auto length = static_cast<int64_t>(data.size());
  if (MappedText == nullptr || fileOffset < 0 || length < LargeStreamBytes)
    return Structure->NewStream(std::string(data));
  TPDFStream* stream = Structure->NewStream(std::string());
  TPDFFileData part;
  part.Document = MappedText;
  part.Offset = fileOffset;
  part.Length = length;
  stream->SetFileData(std::move(part));
  return stream;
}

std::string TPDFDocument::GetObjectSourceText(TPDFIndObj& indObj) {
  if (!indObj.Compressed) {
    std::string unused;
    return std::string(ObjectSource(indObj, unused));
  }
  const std::string header =
      std::to_string(indObj.ObjNum) + " " + std::to_string(indObj.GenNum) + " obj\r";
  const std::shared_ptr<const TObjectStreamHeader> list = ObjectStreamHeader(indObj.StreamObjNum);
  std::string_view text;
  if (list == nullptr || !list->Lists(indObj.StreamIndex, indObj.ObjNum) ||
      !list->MemberText(indObj.StreamIndex, text))
    return header + "null\rendobj";
  return header + std::string(text);
}

bool TPDFObjectStreamHeader::NumberAt(int64_t i, int64_t& value) const {
  if (i < 0 || i >= static_cast<int64_t>(Numbers.size()) || !IsNumber[static_cast<size_t>(i)])
    return false;
  value = Numbers[static_cast<size_t>(i)];
  return true;
}

bool TPDFObjectStreamHeader::Lists(int64_t index, int32_t objNum) const {
  int64_t listed = 0;
  return index >= 0 && index < Count && NumberAt(2 * index, listed) && listed == objNum;
}

bool TPDFObjectStreamHeader::MemberText(int64_t index, std::string_view& text) const {
  int64_t offset = 0;
  if (index < 0 || index >= Count || !NumberAt(2 * index + 1, offset)) return false;
  const auto decodedSize = static_cast<int64_t>(Decoded.size());
  // The member's text runs up to the next member's, which is usually listed
  // next but need not be: readers read it from its offset on, whatever the
  // order of the list.
  int64_t end = decodedSize - First;
  int64_t next = 0;
  if (index + 1 < Count && NumberAt(2 * index + 3, next) && next > offset) {
    end = next;
  } else {
    const auto after = std::upper_bound(SortedOffsets.begin(), SortedOffsets.end(), offset);
    if (after != SortedOffsets.end()) end = std::min(end, *after);
  }
  const int64_t from = First + offset;
  if (offset < 0 || from > decodedSize) return false;
  const int64_t length = std::min(end - offset, decodedSize - from);
  text = std::string_view(Decoded).substr(static_cast<size_t>(from), static_cast<size_t>(length));
  return true;
}

int64_t TPDFObjectStreamHeader::HeldBytes() const {
  return static_cast<int64_t>(Decoded.size() + Numbers.size() * (sizeof(int64_t) + 1) +
                              SortedOffsets.size() * sizeof(int64_t));
}

bool TPDFObjectStreamCache::Find(const TKey& key,
                                 std::shared_ptr<const TPDFObjectStreamHeader>& header) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].Key.StreamObjNum != key.StreamObjNum) continue;
    if (!(entries_[i].Key == key)) {
      // The stream changed since it was read: what was read of it is no
      // longer its content.
      bytes_ -= entries_[i].Bytes;
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
      return false;
    }
    std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i),
                entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    header = entries_.front().Header;
    return true;
  }
  return false;
}

void TPDFObjectStreamCache::MakeRoom() { Trim(0); }

void TPDFObjectStreamCache::Keep(const TKey& key,
                                 std::shared_ptr<const TPDFObjectStreamHeader> header) {
  // A stream read again while it was being read (its /Filter names one of
  // its own members, say) is held once, as read last.
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].Key.StreamObjNum != key.StreamObjNum) continue;
    bytes_ -= entries_[i].Bytes;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  const int64_t bytes = header != nullptr ? header->HeldBytes() : 0;
  entries_.insert(entries_.begin(), TEntry{key, std::move(header), bytes});
  bytes_ += bytes;
  Trim(1);
}

void TPDFObjectStreamCache::Trim(size_t kept) {
  // After each Keep the entries fit MaxBytes, or the one read last stands
  // alone: dropping from the oldest takes no stream that fits while a larger
  // one stays.
  while (entries_.size() > kept && (entries_.size() > MaxStreams || bytes_ > MaxBytes)) {
    bytes_ -= entries_.back().Bytes;
    entries_.pop_back();
  }
}

void TPDFObjectStreamCache::Clear() {
  entries_.clear();
  bytes_ = 0;
}

std::shared_ptr<const TPDFDocument::TObjectStreamHeader> TPDFDocument::ObjectStreamHeader(
    int32_t streamObjNum) {
  TPDFIndObj* container = FindIndObj(streamObjNum, 0);
  if (container == nullptr) return nullptr;
  auto* stream = dynamic_cast<TPDFStream*>(container->GetPDFObject());
  if (stream == nullptr || stream->Dictionary->TypeName() != "ObjStm") return nullptr;
  if (EncryptionState() == 1 && !AcceptedPassword.empty()) {
    RekeyFromAcceptedPassword();
    container->DecryptInPlace();
  }
  const TPDFFileData* fileData = stream->FileData();
  const TPDFObjectStreamCache::TKey key{
      streamObjNum, container, stream, container->Decrypted,
      fileData != nullptr ? fileData->Length : static_cast<int64_t>(stream->Content.size())};
  std::shared_ptr<const TObjectStreamHeader> found;
  if (ObjectStreams.Find(key, found)) return found;
  ObjectStreams.MakeRoom();
  auto header = std::make_shared<TObjectStreamHeader>();
  if (!ReadObjectStreamHeader(*stream, *header)) header.reset();
  ObjectStreams.Keep(key, header);
  return header;
}

namespace {

// Reads text of nothing but unsigned integers of at most nine digits apart
// by spaces, tabs and line ends, the list of an object stream as writers
// write it, into `numbers`: each is the value the parser would give it, as
// it cannot be read otherwise. False for any other text (a sign, a real, a
// comment, "R", another byte), which the parser is then left to read.
bool ReadSmallIntegers(std::string_view text, std::vector<int64_t>& numbers) {
  constexpr size_t kMostDigits = 9;
  numbers.clear();
  size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      ++at;
      continue;
    }
    int64_t value = 0;
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (at - start == kMostDigits) return false;
      value = value * 10 + (text[at] - '0');
      ++at;
    }
    if (at == start) return false;
    if (at < text.size() && text[at] != ' ' && text[at] != '\n' && text[at] != '\r' &&
        text[at] != '\t')
      return false;
    numbers.push_back(value);
  }
  return true;
}

}  // namespace

bool TPDFDocument::ReadObjectStreamHeader(const TPDFStream& stream, TObjectStreamHeader& header) {
  const auto* firstValue = dynamic_cast<const TPDFNumeric*>(stream.Dictionary->Get("First", true));
  const auto* countValue = dynamic_cast<const TPDFNumeric*>(stream.Dictionary->Get("N", true));
  header.First = firstValue != nullptr ? firstValue->AsInteger() : 0;
  header.Count = countValue != nullptr ? countValue->AsInteger() : 0;
  if (header.First <= 0 || header.Count <= 0) return false;
  header.Decoded = stream.DecodedData();
  const int64_t decodedSize = static_cast<int64_t>(header.Decoded.size());
  const std::string_view listText =
      std::string_view(header.Decoded)
          .substr(0, static_cast<size_t>(std::min(header.First, decodedSize)));
  if (ReadSmallIntegers(listText, header.Numbers)) {
    if (static_cast<int64_t>(header.Numbers.size()) < 2 * header.Count) return false;
    header.IsNumber.assign(header.Numbers.size(), true);
  } else {
    // The list is read in an arena of its own, so that the document's arena
    // keeps nothing of it.
    TPDFStructure scratch;
    const std::string list = "[ " + std::string(listText) + " ]";
    auto* numbers = dynamic_cast<TPDFArray*>(scratch.ParseObject(list));
    if (numbers == nullptr || numbers->Count() < 2 * header.Count) return false;
    header.Numbers.assign(static_cast<size_t>(numbers->Count()), 0);
    header.IsNumber.assign(static_cast<size_t>(numbers->Count()), false);
    for (int32_t i = 0; i < numbers->Count(); ++i) {
      if (const auto* item = dynamic_cast<const TPDFNumeric*>(numbers->Item(i))) {
        header.Numbers[static_cast<size_t>(i)] = item->AsInteger();
        header.IsNumber[static_cast<size_t>(i)] = true;
      }
    }
  }
  header.SortedOffsets.reserve(static_cast<size_t>(header.Count));
  for (int64_t member = 0; member < header.Count; ++member) {
    int64_t offset = 0;
    if (header.NumberAt(2 * member + 1, offset)) header.SortedOffsets.push_back(offset);
  }
  std::sort(header.SortedOffsets.begin(), header.SortedOffsets.end());
  return true;
}

// ---------------------------------------------------------------------------
// Catalog, pages, version

TPDFDictionary* TPDFDocument::GetRoot() {
  if (auto* root = dynamic_cast<TPDFDictionary*>(Trailer->Get("Root", true))) return root;
  TPDFDictionary* root = Structure->NewDictionary();
  Trailer->Put("Root", AddIndObjRef(root));
  return root;
}

TPDFDictionary* TPDFDocument::GetPagesRoot() {
  return dynamic_cast<TPDFDictionary*>(GetRoot()->Get("Pages", true));
}

int32_t TPDFDocument::GetPageCount() { return PageTree->PageCount(); }

void TPDFDocument::SetVersion(const std::string& text) { Version = text; }

// ---------------------------------------------------------------------------
// Info dictionary

// A trailer /Info that names the catalog, a page or a Pages node is not an
// Info dictionary: the entries written into it would change that object. Such a
// document is treated as having none, and gets an Info dictionary of its own.
TPDFDictionary* TPDFDocument::ExistingInfoDict() {
  auto* info = dynamic_cast<TPDFDictionary*>(Trailer->Get("Info", true));
  if (info == nullptr) return nullptr;
  const std::string type = info->TypeName();
  const bool structure = type == "Catalog" || type == "Pages" || type == "Page" ||
                         info == dynamic_cast<TPDFDictionary*>(Trailer->Get("Root", true));
  return structure ? nullptr : info;
}

TPDFDictionary* TPDFDocument::GetInfoDict() {
  if (TPDFDictionary* info = ExistingInfoDict()) return info;
  TPDFDictionary* info = Structure->NewDictionary();
  Trailer->Put("Info", AddIndObjRef(info));
  return info;
}

TPDFIndObj* TPDFDocument::GetInfoIndObj() {
  auto* reference = dynamic_cast<TPDFIndRef*>(Trailer->Get("Info", false));
  if (reference == nullptr || ExistingInfoDict() == nullptr) return nullptr;
  return FindIndObj(reference->ObjectNumber, reference->Generation);
}

std::string TPDFDocument::GetInfoValue(const std::string& key) {
  const int32_t state = EncryptionState();
  if (state == 1 && !AcceptedPassword.empty()) {
    RekeyFromAcceptedPassword();
    TPDFIndObj* info = GetInfoIndObj();
    if (info == nullptr) return {};
    info->DecryptInPlace();
  } else if (state != 0) {
    return {};
  }
  TPDFObject* value = GetInfoDict()->Get(key, true);
  if (const auto* text = dynamic_cast<const TPDFString*>(value)) return PDFTextToAnsi(text->Text);
  if (const auto* stream = dynamic_cast<const TPDFStream*>(value))
    return PDFTextToAnsi(stream->DecodedData());
  return {};
}

void TPDFDocument::SetInfoValue(const std::string& key, const std::string& value) {
  if (EncryptionState() != 0) return;
  TPDFDictionary* info = GetInfoDict();
  if (value.empty()) {
    info->Detach(key);
    return;
  }
  TPDFObject* current = info->Get(key, true);
  if (auto* stream = dynamic_cast<TPDFStream*>(current)) {
    stream->SetData(std::string(), false);
    info->Put(key, Structure->NewString(AnsiToPDFText(value), false));
  } else if (auto* text = dynamic_cast<TPDFString*>(current)) {
    text->SetValue(AnsiToPDFText(value));
  } else {
    info->Put(key, Structure->NewString(AnsiToPDFText(value), false));
  }
}

// ---------------------------------------------------------------------------
// Images, fonts, page contents

TPDFImage* TPDFDocument::AddImage(TStream& stream, int32_t index, int32_t compress) {
  ++ImageCounter;
  uint8_t randomByte = 0;
  RandomBytes(&randomByte, 1);
  const std::string seed = NowText() + static_cast<char>(randomByte) +
                           std::to_string(ImageCounter) +
                           std::to_string(reinterpret_cast<uintptr_t>(this));
  const std::string name = "vUDUIm" + DigestToHex(MD5OfString(seed)).substr(0, 8);
  auto image = std::make_unique<TPDFImage>(Structure.get(), name);
  image->Compress = compress;
  image->KeepSource = ImagePreview;
  if (!Fonts.empty()) image->Font = Fonts.front().get();
  if (!image->LoadFromStream(stream, index)) return nullptr;
  Images.push_back(std::move(image));
  return Images.back().get();
}

bool TPDFDocument::CompressAllContent() {
  const int32_t pages = GetPageCount();
  for (int32_t page = 1; page <= pages; ++page) CompressPageContent(page);
  return true;
}

void TPDFDocument::CompressPageContent(int32_t page) {
  PageTree->SelectPage(page);
  PageTree->CompressPageContents();
}

int32_t TPDFDocument::ImageCount() const { return static_cast<int32_t>(Images.size()); }

TPDFImage* TPDFDocument::GetImage(int32_t index) const {
  if (index < 0 || index >= ImageCount()) return nullptr;
  return Images[static_cast<size_t>(index)].get();
}

int32_t TPDFDocument::FontCount() const { return static_cast<int32_t>(Fonts.size()); }

TPDFFont* TPDFDocument::GetFont(int32_t index) const {
  if (index < 0 || index >= FontCount()) return nullptr;
  return Fonts[static_cast<size_t>(index)].get();
}

bool TPDFDocument::HasFont(const TPDFFont* font) const {
  return std::any_of(Fonts.begin(), Fonts.end(), [font](const std::unique_ptr<TPDFFont>& entry) {
    return entry.get() == font;
  });
}
