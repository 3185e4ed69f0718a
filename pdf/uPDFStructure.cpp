/*
 * Implements an arena of PDF objects. The New* factories make each object and register it in the
 * table. A freed object leaves the table for a graveyard and is deleted only when the arena is
 * cleared or destroyed. Registered containers count the objects they hold in each held object's
 * holders_. FreeObject refuses an object that is held, a kept name, or not registered. Walks over
 * nested objects share one TPDFWalk per call, which stops at cycles and at the nesting bound. A
 * name epoch, bumped by every name change, invalidates both the per-dictionary key indexes and the
 * arena's common-name cache.
 */
#include "pdf/uPDFStructure.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "pdf/uPDFAscii85.h"
#include "pdf/uPDFDigest.h"
#include "pdf/uPDFFlate.h"
#include "pdf/uPDFLZW.h"
#include "platform/Streams.h"

namespace {

// The names every dictionary of an arena shares as keys.
constexpr std::string_view kCommonNames =
    "[MediaBox][Length][CropBox][Type][Subtype][Name][Pages][Page][Parent][Font][Contents]"
    "[BaseFont][PDF][Text][ImageB][ImageC][ImageI][Resources][ProcSet][ExtGState][Type1]"
    "[TrueType][WinAnsiEncoding][Filter][FlateDecode][Annot][URI][Goto][XYZ][vUDU]";

// Dictionaries up to this many pairs are searched directly; larger ones get a
// key index so that building or reading them stays linear.
constexpr size_t kDirectSearchPairs = 16;

// Wrap-around addition of object numbers (a file can give any delta).
int32_t AddWrapping(int32_t value, int32_t delta) {
  // Adding as unsigned avoids signed overflow; the sum wraps modulo 2^32, so INT32_MAX plus 1
  // gives INT32_MIN.
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(delta));
}

}  // namespace

// True only for a name that stands whole between brackets in the list. Example: "Page" is first
// found inside "[Pages]", where 's' follows rather than ']', so the search goes on and matches at
// "[Page]". The search starts at 1 so that at - 1 is always a valid position.
bool IsPDFCommonName(std::string_view bytes) {
  if (bytes.empty() || bytes.size() + 2 > kCommonNames.size()) return false;
  for (size_t at = kCommonNames.find(bytes, 1); at != std::string_view::npos;
       at = kCommonNames.find(bytes, at + 1)) {
    if (kCommonNames[at - 1] == '[' && at + bytes.size() < kCommonNames.size() &&
        kCommonNames[at + bytes.size()] == ']')
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Walk bookkeeping

bool TPDFWalk::Enter(const TPDFObject* container) {
  // Refuses a container when the path is already kPDFMaxNesting deep or when the container is
  // already on the path (a cycle). The caller then skips it, so every walk ends.
  if (path_.size() >= static_cast<size_t>(kPDFMaxNesting)) return false;
  if (std::find(path_.begin(), path_.end(), container) != path_.end()) return false;
  path_.push_back(container);
  return true;
}

// ---------------------------------------------------------------------------
// TPDFObject

void TPDFObject::WriteText(std::string& text) const {
  // Replaces the text, whereas WriteTextTo appends to it. Each call starts its own walk, so cycle
  // detection never carries over between calls.
  text.clear();
  TPDFWalk walk;
  AppendText(text, walk);
}

void TPDFObject::WriteTextTo(std::string& out) const {
  TPDFWalk walk;
  AppendText(out, walk);
}

std::string TPDFObject::WriteText() const {
  std::string text;
  WriteText(text);
  return text;
}

void TPDFObject::Release() {
  TPDFWalk walk;
  ReleaseWalk(walk);
}

void TPDFObject::Renumber(int32_t delta) {
  TPDFWalk walk;
  RenumberWalk(delta, walk);
}

bool TPDFObject::Contains(const TPDFObject*) const { return false; }

void TPDFObject::MarkIndirect(int32_t number, int32_t generation) {
  Indirect = true;
  IndirectNumber = number;
  IndirectGeneration = generation;
}

// A scalar has only itself to release, and FreeObject still refuses it while it is held or kept.
void TPDFObject::ReleaseWalk(TPDFWalk&) { Structure->FreeObject(this); }

void TPDFObject::RenumberWalk(int32_t, TPDFWalk&) {}

void TPDFObject::ForEachHeld(const std::function<void(TPDFObject*)>&) const {}

// Only a registered container counts its holds. An unregistered one has its items counted once,
// through ForEachHeld, when AddObject registers it, so no item is counted twice.
void TPDFObject::Hold(TPDFObject* object) const {
  if (registered_ && object != nullptr) ++object->holders_;
}

void TPDFObject::Unhold(TPDFObject* object) const {
  // A count is never lowered below zero, so an unbalanced unhold cannot wrap.
  if (registered_ && object != nullptr && object->holders_ > 0) --object->holders_;
}

// ---------------------------------------------------------------------------
// Scalars

int32_t TPDFNumeric::AsInteger() const {
  // NaN gives 0. Other values round to the nearest integer in the current rounding mode, so 2.5
  // gives 2 under the default ties-to-even, and are then clamped: 1e10 gives INT32_MAX.
  if (std::isnan(Number)) return 0;
  const double rounded = std::nearbyint(Number);
  if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(rounded);
}

int64_t TPDFNumeric::AsInt64() const {
  if (std::isnan(Number)) return 0;
  const double rounded = std::nearbyint(Number);
  // 2^63 is the first double beyond the range; the lowest value is exact.
  if (rounded >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (rounded <= static_cast<double>(std::numeric_limits<int64_t>::min()))
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rounded);
}

void TPDFName::SetValue(std::string value) {
  Text = std::move(value);
  // Bumping the epoch makes every dictionary key index and the common-name cache rebuild on their
  // next use, since both were built from the old text.
  ++Structure->nameEpoch_;
}

TPDFObject* TPDFIndRef::Resolve() {
  // No resolver bound, or a resolver that throws a std::exception, gives null; the resolver hands
  // back its result through the last argument.
  if (!Structure->OnResolveReference) return nullptr;
  TPDFObject* result = nullptr;
  try {
    Structure->OnResolveReference(this, ObjectNumber, Generation, result);
  } catch (const std::exception&) {
    return nullptr;
  }
  return result;
}

void TPDFIndRef::RenumberWalk(int32_t delta, TPDFWalk&) {
  ObjectNumber = AddWrapping(ObjectNumber, delta);
}

// ---------------------------------------------------------------------------
// TPDFDictionary

TPDFPair TPDFDictionary::PairAt(int32_t index) const {
  // Out-of-range indexes give an empty pair rather than failing.
  if (index < 0 || index >= Count()) return {};
  return pairs_[static_cast<size_t>(index)];
}

void TPDFDictionary::DropIndex() const { index_.reset(); }

int32_t TPDFDictionary::IndexOfKey(std::string_view key) const {
  // Small dictionaries are scanned from the end, so with duplicate keys the last pair wins. The
  // index below is filled in order, so it also keeps the last.
  if (pairs_.size() <= kDirectSearchPairs) {
    for (size_t i = pairs_.size(); i-- > 0;) {
      const TPDFName* name = pairs_[i].Key;
      if (name != nullptr && name->Text == key) return static_cast<int32_t>(i);
    }
    return -1;
  }
  // The index is rebuilt when it is absent or was built under an older name epoch; otherwise a
  // renamed key would still be found under its old text.
  if (!index_ || indexEpoch_ != Structure->nameEpoch_) {
    index_ = std::make_unique<std::unordered_map<std::string, int32_t>>();
    index_->reserve(pairs_.size());
    for (size_t i = 0; i < pairs_.size(); ++i)
      if (pairs_[i].Key != nullptr) (*index_)[pairs_[i].Key->Text] = static_cast<int32_t>(i);
    indexEpoch_ = Structure->nameEpoch_;
  }
  const auto found = index_->find(std::string(key));
  return found == index_->end() ? -1 : found->second;
}

void TPDFDictionary::SetPair(size_t index, TPDFPair pair) {
  // Old holds are dropped before new ones are taken. An object that appears in both dips and comes
  // back to the same count. The key text is unchanged, so the index stays valid.
  Unhold(pairs_[index].Key);
  Unhold(pairs_[index].Value);
  Hold(pair.Key);
  Hold(pair.Value);
  pairs_[index] = pair;
}

void TPDFDictionary::ErasePair(size_t index) {
  // Erasing shifts every later pair down one position, so the key index is dropped rather than
  // patched.
  Unhold(pairs_[index].Key);
  Unhold(pairs_[index].Value);
  pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(index));
  DropIndex();
}

void TPDFDictionary::PutPair(TPDFName* key, TPDFObject* value) {
  // A key already present is replaced in place and keeps its position. A new key is appended and,
  // when an index exists, entered at its position without a rebuild.
  if (key == nullptr) return;
  const int32_t index = IndexOfKey(key->Text);
  if (index >= 0) {
    SetPair(static_cast<size_t>(index), {key, value});
    return;
  }
  pairs_.push_back({key, value});
  Hold(key);
  Hold(value);
  if (index_) (*index_)[key->Text] = Count() - 1;
}

void TPDFDictionary::Put(std::string_view key, TPDFObject* value) {
  // A dictionary is never put into itself. The key comes from CommonName, which marks it kept, so
  // FreeObject never frees a key put this way.
  if (value == this) return;
  PutPair(Structure->CommonName(key), value);
}

TPDFObject* TPDFDictionary::Get(std::string_view key, bool resolve) const {
  const int32_t index = IndexOfKey(key);
  if (index < 0) return nullptr;
  TPDFObject* value = pairs_[static_cast<size_t>(index)].Value;
  // With resolve, a reference value is replaced by what Resolve returns, which is null when it
  // cannot resolve. Other values come back unchanged.
  if (resolve) {
    if (auto* reference = dynamic_cast<TPDFIndRef*>(value)) return reference->Resolve();
  }
  return value;
}

int32_t TPDFDictionary::GetInteger(std::string_view key, int32_t defaultValue) const {
  // A missing key or a non-numeric value gives defaultValue; numbers are rounded and clamped by
  // AsInteger.
  const auto* number = dynamic_cast<const TPDFNumeric*>(Get(key, true));
  return number != nullptr ? number->AsInteger() : defaultValue;
}

std::string TPDFDictionary::GetText(std::string_view key) const {
  TPDFObject* value = Get(key, true);
  if (const auto* name = dynamic_cast<const TPDFName*>(value)) return name->Text;
  if (const auto* text = dynamic_cast<const TPDFString*>(value)) return text->Text;
  return {};
}

std::string TPDFDictionary::TypeName() const {
  // /Type is read without resolving, so an indirect /Type gives an empty string.
  const auto* name = dynamic_cast<const TPDFName*>(Get("Type", false));
  return name != nullptr ? name->Text : std::string();
}

void TPDFDictionary::Assign(const TPDFDictionary* source) {
  if (source == nullptr || source == this) return;
  // A source from another arena is written as text and parsed into this arena, then assigned from
  // that copy. If the text does not parse as a dictionary, nothing changes.
  if (source->Structure != Structure) {
    const auto* copy =
        dynamic_cast<const TPDFDictionary*>(Structure->ParseObject(source->WriteText()));
    if (copy != nullptr) Assign(copy);
    return;
  }
  // Within one arena the pairs are shared, not copied. The source list is taken first, then old
  // holds are dropped and new ones taken, so objects kept across the assignment end with the same
  // count.
  std::vector<TPDFPair> pairs = source->pairs_;
  for (const TPDFPair& pair : pairs_) {
    Unhold(pair.Key);
    Unhold(pair.Value);
  }
  for (const TPDFPair& pair : pairs) {
    Hold(pair.Key);
    Hold(pair.Value);
  }
  pairs_ = std::move(pairs);
  DropIndex();
}

void TPDFDictionary::Detach(std::string_view key) {
  // Takes the pair out without offering its objects for freeing, unlike Remove.
  const int32_t index = IndexOfKey(key);
  if (index >= 0) ErasePair(static_cast<size_t>(index));
}

void TPDFDictionary::Remove(std::string_view key) {
  const int32_t index = IndexOfKey(key);
  if (index < 0) return;
  const TPDFPair pair = pairs_[static_cast<size_t>(index)];
  // Only dictionary and array values are released. Keys that are not common names are offered to
  // FreeObject, which refuses any object still held or kept.
  if (dynamic_cast<TPDFDictionary*>(pair.Value) != nullptr ||
      dynamic_cast<TPDFArray*>(pair.Value) != nullptr)
    pair.Value->Release();
  if (pair.Key != nullptr && !IsPDFCommonName(pair.Key->Text)) Structure->FreeObject(pair.Key);
  // Offering objects never changes a dictionary, but look again rather than
  // trust the index across it.
  const int32_t again = IndexOfKey(key);
  if (again >= 0) ErasePair(static_cast<size_t>(again));
}

void TPDFDictionary::Clear() {
  for (size_t i = 0; i < pairs_.size(); ++i) {
    Structure->FreeObject(pairs_[i].Key);
    Structure->FreeObject(pairs_[i].Value);
  }
  for (const TPDFPair& pair : pairs_) {
    Unhold(pair.Key);
    Unhold(pair.Value);
  }
  pairs_.clear();
  DropIndex();
}

bool TPDFDictionary::Contains(const TPDFObject* object) const {
  if (object == nullptr) return false;
  for (const TPDFPair& pair : pairs_)
    if (pair.Key == object || pair.Value == object) return true;
  return false;
}

void TPDFDictionary::ReleaseWalk(TPDFWalk& walk) {
  // A dictionary already on the path, or one past the nesting bound, is left alone, so each is
  // released once per walk.
  if (!walk.Enter(this)) return;
  for (size_t i = 0; i < pairs_.size(); ++i) {
    if (TPDFName* key = pairs_[i].Key) key->ReleaseWalk(walk);
    // The size is checked again between key and value, so the value is never read past the end of
    // the list.
    if (i < pairs_.size()) {
      if (TPDFObject* value = pairs_[i].Value) value->ReleaseWalk(walk);
    }
  }
  walk.Leave();
  Structure->FreeObject(this);
}

void TPDFDictionary::RenumberWalk(int32_t delta, TPDFWalk& walk) {
  if (!walk.Enter(this)) return;
  // Only values are walked, since keys are names and hold no references.
  for (const TPDFPair& pair : pairs_)
    if (pair.Value != nullptr) pair.Value->RenumberWalk(delta, walk);
  walk.Leave();
}

void TPDFDictionary::ForEachHeld(const std::function<void(TPDFObject*)>& visit) const {
  for (const TPDFPair& pair : pairs_) {
    if (pair.Key != nullptr) visit(pair.Key);
    if (pair.Value != nullptr) visit(pair.Value);
  }
}

// ---------------------------------------------------------------------------
// TPDFArray
//
// The reserved empty slots are a count only: they hold nothing, so only the
// items are stored.

TPDFObject* TPDFArray::Item(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return slots_[static_cast<size_t>(index)];
}

// Drops the hold on the old item and holds the new one. The old item is not offered for freeing,
// which is what separates Put from Replace.
void TPDFArray::SetSlot(size_t index, TPDFObject* object) {
  Unhold(slots_[index]);
  Hold(object);
  slots_[index] = object;
}

void TPDFArray::Add(TPDFObject* object) {
  slots_.push_back(object);
  Hold(object);
  // Each added item uses up one reserved slot while any remain.
  if (spare_ > 0) --spare_;
}

void TPDFArray::Insert(int32_t index, TPDFObject* object) {
  if (index < 0 || index > Count()) return;
  slots_.insert(slots_.begin() + index, object);
  Hold(object);
  if (spare_ > 0) --spare_;
}

void TPDFArray::Delete(int32_t index) {
  if (index < 0 || index >= Count()) return;
  Structure->FreeObject(slots_[static_cast<size_t>(index)]);
  Unhold(slots_[static_cast<size_t>(index)]);
  slots_.erase(slots_.begin() + index);
}

void TPDFArray::Remove(const TPDFObject* object, bool byText) {
  if (object == nullptr) return;
  if (byText) {
    // By text, the first item whose written text equals the object's is deleted; no match gives
    // -1, which Delete ignores.
    Delete(IndexOfText(object));
    return;
  }
  const auto found = std::find(slots_.begin(), slots_.end(), object);
  if (found != slots_.end()) Delete(static_cast<int32_t>(found - slots_.begin()));
}

void TPDFArray::Replace(int32_t index, TPDFObject* object) {
  if (index < 0 || index >= Count()) return;
  Structure->FreeObject(slots_[static_cast<size_t>(index)]);
  SetSlot(static_cast<size_t>(index), object);
}

void TPDFArray::Put(int32_t index, TPDFObject* object) {
  if (index < 0 || index >= Count()) return;
  SetSlot(static_cast<size_t>(index), object);
}

void TPDFArray::Move(int32_t from, int32_t to) {
  // Items move without any change to holds. Example: [A B C D] with Move(0, 2) gives [B C A D],
  // and Move(3, 1) gives [A D B C].
  if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return;
  const auto first = slots_.begin();
  if (from < to)
    std::rotate(first + from, first + from + 1, first + to + 1);
  else
    std::rotate(first + to, first + from, first + from + 1);
}

int32_t TPDFArray::IndexOfText(const TPDFObject* object) const {
  if (object == nullptr) return -1;
  // Items compare by their written text, so equal values match even when they are different
  // objects. A null slot compares as empty text.
  const std::string wanted = object->WriteText();
  std::string text;
  for (size_t i = 0; i < slots_.size(); ++i) {
    text.clear();
    if (slots_[i] != nullptr) slots_[i]->WriteText(text);
    if (text == wanted) return static_cast<int32_t>(i);
  }
  return -1;
}

bool TPDFArray::ContainsText(std::string_view wanted) const {
  std::string text;
  for (const TPDFObject* item : slots_) {
    text.clear();
    if (item != nullptr) item->WriteText(text);
    if (text == wanted) return true;
  }
  return false;
}

void TPDFArray::Reserve(int32_t count) {
  // The spare count only grows, and the vector's reserved room is capped at 65536 items however
  // large count is.
  if (spare_ >= count) return;
  spare_ = count;
  // Room for what is likely to come, bounded: the count may come from a file.
  constexpr size_t kMaxReservedRoom = size_t{1} << 16;
  slots_.reserve(slots_.size() + std::min(static_cast<size_t>(count), kMaxReservedRoom));
}

void TPDFArray::Clear() {
  for (size_t i = 0; i < slots_.size(); ++i) Structure->FreeObject(slots_[i]);
  for (TPDFObject* item : slots_) Unhold(item);
  slots_.clear();
  spare_ = 0;
}

bool TPDFArray::Contains(const TPDFObject* object) const {
  return object != nullptr && std::find(slots_.begin(), slots_.end(), object) != slots_.end();
}

void TPDFArray::ReleaseWalk(TPDFWalk&) {
  // Items are offered to FreeObject directly rather than walked, so containers nested in the array
  // are not released through their own ReleaseWalk here.
  for (size_t i = 0; i < slots_.size(); ++i) Structure->FreeObject(slots_[i]);
  Structure->FreeObject(this);
}

void TPDFArray::RenumberWalk(int32_t delta, TPDFWalk& walk) {
  if (!walk.Enter(this)) return;
  for (TPDFObject* item : slots_)
    if (item != nullptr) item->RenumberWalk(delta, walk);
  walk.Leave();
}

void TPDFArray::ForEachHeld(const std::function<void(TPDFObject*)>& visit) const {
  for (TPDFObject* item : slots_)
    if (item != nullptr) visit(item);
}

// ---------------------------------------------------------------------------
// TPDFStream

const TPDFDictionary* TPDFStream::LiveDictionary() const {
  // A freed dictionary counts as none, so every stream operation below treats the stream as having
  // no dictionary.
  return Dictionary != nullptr && !Dictionary->Freed() ? Dictionary : nullptr;
}

bool TPDFStream::Contains(const TPDFObject* object) const {
  const TPDFDictionary* dictionary = LiveDictionary();
  return dictionary != nullptr && dictionary->Contains(object);
}

const std::string& TPDFStream::RawData() const {
  if (file_ != nullptr) {
    // File-backed data is read into memory on first access and the file handle is dropped.
    // DataCopy reads the same bytes without caching them.
    Content = FileDataBytes(*file_);
    file_.reset();
  }
  return Content;
}

std::string TPDFStream::DataCopy() const {
  return file_ != nullptr ? FileDataBytes(*file_) : Content;
}

std::string TPDFStream::DecodedData() const {
  std::string data = DataCopy();
  const TPDFDictionary* dictionary = LiveDictionary();
  if (dictionary == nullptr) return data;

  // /Filter is a single name or an array of names; array items that are not names are skipped.
  std::vector<std::string> filters;
  TPDFObject* filter = dictionary->Get("Filter", true);
  if (const auto* name = dynamic_cast<const TPDFName*>(filter)) {
    filters.push_back(name->Text);
  } else if (const auto* list = dynamic_cast<const TPDFArray*>(filter)) {
    for (const TPDFObject* item : list->Slots())
      if (const auto* itemName = dynamic_cast<const TPDFName*>(item))
        filters.push_back(itemName->Text);
  }
  if (filters.empty()) return data;

  // /DecodeParms, or else /DP, pairs with the filters by position. A single dictionary goes with
  // the first filter, an array item goes with the filter at the same index, and anything else
  // leaves null.
  std::vector<const TPDFDictionary*> parameters(filters.size(), nullptr);
  TPDFObject* given = dictionary->Get("DecodeParms", true);
  if (given == nullptr) given = dictionary->Get("DP", true);
  if (const auto* single = dynamic_cast<const TPDFDictionary*>(given)) {
    parameters[0] = single;
  } else if (const auto* list = dynamic_cast<const TPDFArray*>(given)) {
    const size_t count = std::min(filters.size(), static_cast<size_t>(list->Count()));
    for (size_t i = 0; i < count; ++i)
      parameters[i] = dynamic_cast<const TPDFDictionary*>(list->Item(static_cast<int32_t>(i)));
  }

  const auto numberOr = [](const TPDFDictionary* from, std::string_view key, int32_t fallback) {
    const auto* number = dynamic_cast<const TPDFNumeric*>(from->Get(key, true));
    return number != nullptr ? number->AsInteger() : fallback;
  };
  // Filters apply in order, and a name not handled below leaves the data unchanged. Flate with
  // parameters goes through DecodePredictor, with defaults of Predictor 1, Colors 1,
  // BitsPerComponent 8 and Columns 1.
  for (size_t i = 0; i < filters.size(); ++i) {
    const std::string& name = filters[i];
    const TPDFDictionary* parms = parameters[i];
    if (name == "FlateDecode" || name == "Fl") {
      if (parms != nullptr) {
        TPredictorParams predictor;
        predictor.Predictor = numberOr(parms, "Predictor", 1);
        predictor.Colors = numberOr(parms, "Colors", 1);
        predictor.BitsPerComponent = numberOr(parms, "BitsPerComponent", 8);
        predictor.Columns = numberOr(parms, "Columns", 1);
        data = DecodePredictor(data, predictor);
      } else {
        data = FlateDecompressString(data);
      }
    } else if (name == "ASCII85Decode") {
      data = Ascii85Decode(data);
    } else if (name == "LZWDecode") {
      TPDFLZWDecompressor decoder;
      decoder.MSBFirst = true;
      decoder.InitialCodeWidth = 9;
      // Early change is on unless the parameters give an /EarlyChange other than 1.
      decoder.EarlyChange = parms == nullptr || numberOr(parms, "EarlyChange", 1) == 1;
      data = decoder.Decompress(data);
    }
  }
  return data;
}

void TPDFStream::UpdateLength() {
  TPDFDictionary* dictionary = Dictionary;
  // /Length becomes the stored, still-encoded byte count, taken from the file data when present.
  // An existing direct number is updated in place; anything else, such as a reference, is replaced
  // by a new number.
  if (LiveDictionary() == nullptr) return;
  const double count =
      static_cast<double>(file_ != nullptr ? file_->Length : static_cast<int64_t>(Content.size()));
  if (auto* length = dynamic_cast<TPDFNumeric*>(dictionary->Get("Length", false)))
    length->SetValue(count);
  else
    dictionary->Put("Length", Structure->NewNumber(count));
}

void TPDFStream::SetRawData(std::string bytes) {
  file_.reset();
  Content = std::move(bytes);
  UpdateLength();
}

void TPDFStream::SetFileData(TPDFFileData data) {
  Content.clear();
  // The in-memory buffer is released, since the file now supplies the data.
  Content.shrink_to_fit();
  file_ = std::make_unique<TPDFFileData>(std::move(data));
  UpdateLength();
}

void TPDFStream::CryptData(const std::string& key) {
  // File-backed data with a key is enciphered in place. Otherwise the bytes are loaded, run
  // through RC4Crypt and stored, which also updates /Length.
  if (file_ != nullptr && !key.empty())
    file_->Encipher(key);
  else
    SetRawData(RC4Crypt(key, RawData()));
}

void TPDFStream::StoreCompressed(const std::string& bytes, bool compress) {
  std::string compressed = compress ? FlateCompressString(bytes) : std::string();
  // A failed compression (an empty result) keeps the bytes as they are, so the
  // stream never claims a filter its data does not have.
  const bool filtered = !compressed.empty();
  SetRawData(filtered ? std::move(compressed) : bytes);
  if (LiveDictionary() == nullptr) return;
  // Any old filter goes first, so the dictionary names Flate only when the stored bytes are
  // compressed.
  Dictionary->Remove("Filter");
  if (filtered) Dictionary->Put("Filter", Structure->NewName("FlateDecode"));
}

void TPDFStream::SetData(const std::string& bytes, bool compress) {
  StoreCompressed(bytes, compress);
}

void TPDFStream::LoadFromStream(TStream& stream, bool compress) {
  std::string bytes;
  try {
    // Reads from the start in 64 KiB blocks. A seek that does not land at 0 reads nothing, and a
    // thrown std::exception discards whatever was read.
    if (stream.Seek(0, TSeekOrigin::Beginning) == 0) {
      char block[65536];
      for (int64_t got; (got = stream.Read(block, sizeof block)) > 0;)
        bytes.append(block, static_cast<size_t>(got));
    }
  } catch (const std::exception&) {
    bytes.clear();
  }
  // Empty input is stored raw, and the dictionary's /Filter is left as it was.
  if (bytes.empty()) {
    SetRawData(std::move(bytes));
    return;
  }
  StoreCompressed(bytes, compress);
}

void TPDFStream::SetDictionary(TPDFDictionary* dictionary) {
  // Null, the current dictionary and a dictionary from another arena are ignored; the old
  // dictionary is offered to FreeObject before it is replaced.
  if (dictionary == nullptr || dictionary == Dictionary || dictionary->Structure != Structure)
    return;
  Structure->FreeObject(Dictionary);
  Dictionary = dictionary;
}

void TPDFStream::ReleaseWalk(TPDFWalk& walk) {
  if (LiveDictionary() != nullptr) Dictionary->ReleaseWalk(walk);
  Structure->FreeObject(this);
}

void TPDFStream::RenumberWalk(int32_t delta, TPDFWalk& walk) {
  if (LiveDictionary() != nullptr) Dictionary->RenumberWalk(delta, walk);
}

// ---------------------------------------------------------------------------
// TPDFStructure

TPDFStructure::TPDFStructure() { Clear(); }

TPDFStructure::~TPDFStructure() { DestroyAll(); }

void TPDFStructure::DestroyAll() {
  // Deletes every object, live and freed. Gaps in the table are null, so deleting them does
  // nothing. A firstGap_ of SIZE_MAX means the table has no gaps.
  for (TPDFObject* object : table_) delete object;
  for (TPDFObject* object : graveyard_) delete object;
  table_.clear();
  graveyard_.clear();
  firstGap_ = SIZE_MAX;
  liveCounts_.clear();
  liveCount_ = 0;
  commonNames_.clear();
}

void TPDFStructure::Clear() {
  DestroyAll();
  table_.shrink_to_fit();
  graveyard_.shrink_to_fit();
  freeSlots_ = 0;
  // Clear also resets the reserved slots, the highest referenced number and the decimal places.
  highestReferenced_ = 0;
  DecimalPlaces = 4;
}

void TPDFStructure::AddObject(TPDFObject* object) {
  // Null, foreign, already registered and already freed objects are ignored, so a freed object
  // never returns to the table.
  if (object == nullptr || object->Structure != this || object->registered_ || object->freed_)
    return;
  // Reserved slots are topped up to 1000 when fewer than 100 remain, and each registration uses
  // one.
  if (freeSlots_ < 100) ReserveSlots(1000);
  table_.push_back(object);
  // The live counts are extended only when they exist; otherwise ObjectAt builds them on demand.
  if (!liveCounts_.empty()) CountLive(table_.size() - 1, 1);
  object->tableIndex_ = static_cast<uint32_t>(table_.size() - 1);
  object->registered_ = true;
  ++liveCount_;
  --freeSlots_;
  // Every item the object already holds gains one holder, matching the holds that Hold skipped
  // while the object was unregistered.
  object->ForEachHeld([](TPDFObject* held) { ++held->holders_; });
  if (const auto* name = dynamic_cast<const TPDFName*>(object)) {
    // When the cache belongs to the current epoch, a common name it recorded as missing (null) is
    // filled with this new name, so FindName need not scan the table.
    if (commonNamesEpoch_ == nameEpoch_) {
      const auto known = commonNames_.find(name->Text);
      if (known != commonNames_.end() && known->second == nullptr)
        known->second = const_cast<TPDFName*>(name);
    }
  }
}

void TPDFStructure::ReserveSlots(int32_t count) {
  if (freeSlots_ < count) freeSlots_ = count;
}

int32_t TPDFStructure::TableLength() const {
  // Live objects plus reserved slots, capped at INT32_MAX.
  const int64_t length = int64_t{ObjectCount()} + FreeSlots();
  return static_cast<int32_t>(std::min<int64_t>(length, std::numeric_limits<int32_t>::max()));
}

// Closes the gaps that freed objects left, from the first one on.
void TPDFStructure::Compact() const {
  // Order is kept: live entries slide down over the gaps and take their new indexes. The live
  // counts are dropped because positions changed, and ObjectAt rebuilds them when needed.
  if (firstGap_ >= table_.size()) return;
  size_t kept = firstGap_;
  for (size_t i = firstGap_; i < table_.size(); ++i) {
    TPDFObject* object = table_[i];
    if (object == nullptr) continue;
    object->tableIndex_ = static_cast<uint32_t>(kept);
    table_[kept++] = object;
  }
  table_.resize(kept);
  firstGap_ = SIZE_MAX;
  liveCounts_.clear();
}

void TPDFStructure::BuildLiveCounts() const {
  const size_t size = table_.size();
  // Builds a 1-based Fenwick tree over the table. Node i covers lowbit(i) entries ending at entry
  // i, and ~i + 1 equals -i, so i & (~i + 1) is the lowest set bit. Each node adds its total to
  // its parent i + lowbit(i), which builds the tree in one pass. Example: [A, gap, B] gives nodes
  // 1, 1, 1, with node 2 covering entries 1..2.
  liveCounts_.assign(size + 1, 0);
  for (size_t i = 1; i <= size; ++i) {
    liveCounts_[i] += table_[i - 1] != nullptr ? 1 : 0;
    const size_t parent = i + (i & (~i + 1));
    if (parent <= size) liveCounts_[parent] += liveCounts_[i];
  }
}

// Adds `change` at a physical entry; an entry one past the end is appended.
void TPDFStructure::CountLive(size_t physical, int32_t change) const {
  const size_t position = physical + 1;
  if (position == liveCounts_.size()) {
    // A new last node covers (position - lowbit, position]: the sum of the
    // nodes below it plus its own entry.
    int32_t sum = 0;
    // Example: appending position 4 (lowbit 4, low 0) sums nodes 3 and 2, which cover entry 3 and
    // entries 1..2.
    const size_t low = position - (position & (~position + 1));
    for (size_t i = position - 1; i > low; i -= i & (~i + 1)) sum += liveCounts_[i];
    liveCounts_.push_back(sum + change);
    return;
  }
  // Otherwise the change climbs from the entry's node through every node that covers it.
  for (size_t i = position; i < liveCounts_.size(); i += i & (~i + 1)) liveCounts_[i] += change;
}

// The physical entry of the index-th registered object (0-based).
size_t TPDFStructure::NthLive(size_t index) const {
  // Descends the Fenwick tree from the largest power of two below its size, keeping the last
  // position whose prefix count is still below index + 1. Example with [A, gap, B] and index 1:
  // step 2 takes node 2 (1 < 2, remaining 1), step 1 rejects node 3 (1 is not below 1), so the
  // result is 2, the physical entry of B.
  size_t position = 0;
  size_t step = 1;
  while (step * 2 < liveCounts_.size()) step *= 2;
  auto remaining = static_cast<int64_t>(index) + 1;
  for (; step > 0; step /= 2) {
    const size_t next = position + step;
    if (next < liveCounts_.size() && liveCounts_[next] < remaining) {
      position = next;
      remaining -= liveCounts_[next];
    }
  }
  return position;  // the 1-based position before the entry, so its 0-based index
}

TPDFObject* TPDFStructure::ObjectAt(int32_t index) const {
  // index counts live objects only. Before the first gap it equals the physical entry.
  if (index < 0 || static_cast<size_t>(index) >= liveCount_) return nullptr;
  const auto wanted = static_cast<size_t>(index);
  if (wanted < firstGap_) return table_[wanted];
  // Gaps near the end are closed; otherwise the entry is counted out, so that
  // reading while freeing does not move the whole table each time.
  if (table_.size() - firstGap_ <= 4096) {
    Compact();
    return table_[wanted];
  }
  if (liveCounts_.empty()) BuildLiveCounts();
  return table_[NthLive(wanted)];
}

void TPDFStructure::FreeObject(TPDFObject* object) {
  // Unregistered, foreign, kept-name and held objects are left as they are; every holder must let
  // go first.
  if (object == nullptr || object->Structure != this || !object->registered_) return;
  if (const auto* name = dynamic_cast<const TPDFName*>(object); name != nullptr && name->Kept)
    return;
  if (object->holders_ > 0) return;

  // Out of the table, in order: the entry becomes a gap that Compact closes.
  table_[object->tableIndex_] = nullptr;
  firstGap_ = std::min<size_t>(firstGap_, object->tableIndex_);
  if (!liveCounts_.empty()) CountLive(object->tableIndex_, -1);
  --liveCount_;
  // The freed object's items lose its hold, so they may be freed in turn.
  object->ForEachHeld([](TPDFObject* held) {
    if (held->holders_ > 0) --held->holders_;
  });
  object->registered_ = false;
  object->freed_ = true;
  if (const auto* name = dynamic_cast<const TPDFName*>(object)) {
    const auto known = commonNames_.find(name->Text);
    // The common-name cache forgets the name only when it is the cached one.
    if (known != commonNames_.end() && known->second == name) commonNames_.erase(known);
  }
  // Kept until the arena is cleared: whoever still points at it stays safe.
  graveyard_.push_back(object);
  // The table compacts once gaps dominate. Example: 1000 live objects in 3025 entries (more than 2
  // x 1000 + 1024) trigger it.
  if (table_.size() > 2 * liveCount_ + 1024) Compact();
}

TPDFName* TPDFStructure::FindName(std::string_view bytes) const {
  const auto scan = [this, bytes]() -> TPDFName* {
    for (TPDFObject* object : table_) {
      auto* name = dynamic_cast<TPDFName*>(object);
      if (name != nullptr && name->Text == bytes) return name;
    }
    return nullptr;
  };
  // Other names are found by a linear scan, first match in table order.
  if (!IsPDFCommonName(bytes)) return scan();
  if (commonNamesEpoch_ != nameEpoch_) {
    commonNames_.clear();
    commonNamesEpoch_ = nameEpoch_;
  }
  const std::string key(bytes);
  const auto known = commonNames_.find(key);
  // A cached null means known absent and stays trusted until AddObject fills it or the epoch
  // changes. A cached name is trusted only while it is still registered with the same text;
  // otherwise the table is scanned and the answer, even null, is cached.
  if (known != commonNames_.end() &&
      (known->second == nullptr || (known->second->registered_ && known->second->Text == bytes)))
    return known->second;
  TPDFName* found = scan();
  commonNames_[key] = found;
  return found;
}

TPDFName* TPDFStructure::CommonName(std::string_view bytes) {
  // Names outside the common list are never shared, so each call makes a new one. Either way the
  // name is marked kept, so FreeObject never frees it.
  TPDFName* name = IsPDFCommonName(bytes) ? FindName(bytes) : nullptr;
  if (name == nullptr) name = NewName(std::string(bytes));
  name->Kept = true;
  return name;
}

void TPDFStructure::RenumberReferences(int32_t delta, bool zeroGenerations) {
  // Every registered reference shifts by delta with wrap-around. The highest number seen is
  // recorded, and here it only ever rises.
  for (TPDFObject* object : table_) {
    auto* reference = dynamic_cast<TPDFIndRef*>(object);
    if (reference == nullptr) continue;
    reference->ObjectNumber = AddWrapping(reference->ObjectNumber, delta);
    highestReferenced_ = std::max(highestReferenced_, reference->ObjectNumber);
    if (zeroGenerations) reference->Generation = 0;
  }
}

template <class T>
T* TPDFStructure::Register(std::unique_ptr<T> object) {
  // Room first, so that registering cannot fail once the object is let go.
  if (table_.size() == table_.capacity())
    table_.reserve(std::max<size_t>(1024, table_.capacity() * 2));
  T* raw = object.release();
  AddObject(raw);
  return raw;
}

TPDFBoolean* TPDFStructure::NewBoolean(bool value) {
  std::unique_ptr<TPDFBoolean> object(new TPDFBoolean(this));
  object->Truth = value;
  return Register(std::move(object));
}

TPDFNull* TPDFStructure::NewNull() {
  return Register(std::unique_ptr<TPDFNull>(new TPDFNull(this)));
}

TPDFNumeric* TPDFStructure::NewNumber(double value) {
  std::unique_ptr<TPDFNumeric> object(new TPDFNumeric(this));
  object->Number = value;
  return Register(std::move(object));
}

TPDFNumeric* TPDFStructure::NewNumber(double value, std::string token) {
  std::unique_ptr<TPDFNumeric> object(new TPDFNumeric(this));
  object->Number = value;
  // The number keeps the token it was read from alongside its value.
  object->sourceToken_ = std::make_unique<std::string>(std::move(token));
  return Register(std::move(object));
}

TPDFToken* TPDFStructure::NewToken(std::string word) {
  std::unique_ptr<TPDFToken> object(new TPDFToken(this));
  object->Text = std::move(word);
  return Register(std::move(object));
}

TPDFString* TPDFStructure::NewString(std::string bytes, bool hex) {
  std::unique_ptr<TPDFString> object(new TPDFString(this));
  object->Text = std::move(bytes);
  object->Hex = hex;
  return Register(std::move(object));
}

TPDFName* TPDFStructure::NewName(std::string bytes) {
  std::unique_ptr<TPDFName> object(new TPDFName(this));
  object->Text = std::move(bytes);
  return Register(std::move(object));
}

TPDFIndRef* TPDFStructure::NewReference(int32_t objectNumber, int32_t generation) {
  std::unique_ptr<TPDFIndRef> object(new TPDFIndRef(this));
  object->ObjectNumber = objectNumber;
  object->Generation = generation;
  // highestReferenced_ tracks the largest number any new reference is given.
  highestReferenced_ = std::max(highestReferenced_, objectNumber);
  return Register(std::move(object));
}

TPDFDictionary* TPDFStructure::NewDictionary() {
  return Register(std::unique_ptr<TPDFDictionary>(new TPDFDictionary(this)));
}

TPDFArray* TPDFStructure::NewArray() {
  return Register(std::unique_ptr<TPDFArray>(new TPDFArray(this)));
}

TPDFArray* TPDFStructure::NewArray(const std::vector<TPDFObject*>& objects) {
  std::unique_ptr<TPDFArray> array(new TPDFArray(this));
  // The array is still unregistered while items are added, so Add takes no holds; AddObject then
  // counts each item once through ForEachHeld.
  for (TPDFObject* object : objects) array->Add(object);
  return Register(std::move(array));
}

TPDFArray* TPDFStructure::NewIntegerArray(const std::vector<int32_t>& values) {
  std::unique_ptr<TPDFArray> array(new TPDFArray(this));
  // Each number is registered before it is added, and the array's holds on the numbers come when
  // the array is registered.
  for (int32_t value : values) array->Add(NewNumber(value));
  return Register(std::move(array));
}

TPDFArray* TPDFStructure::NewRealArray(const std::vector<double>& values) {
  std::unique_ptr<TPDFArray> array(new TPDFArray(this));
  for (double value : values) array->Add(NewNumber(value));
  return Register(std::move(array));
}

TPDFStream* TPDFStructure::NewStream(std::string bytes) {
  std::unique_ptr<TPDFStream> stream(new TPDFStream(this));
  // The dictionary is registered first, so its /Length is held at once; /Length starts as the byte
  // count of the data.
  stream->Dictionary = NewDictionary();
  stream->Content = std::move(bytes);
  TPDFNumeric* length = NewNumber(static_cast<double>(stream->Content.size()));
  stream->Dictionary->Put("Length", length);
  return Register(std::move(stream));
}
