#pragma once
// The PDF object family and the arena that owns every object of one document.
//
// Every value of a PDF document is a TPDFObject made by the factories of its
// TPDFStructure. The arena keeps each object in its table, in registration
// order, and is the only owner: users hold plain pointers and never delete an
// object. An object offered back with FreeObject leaves the table only when no
// registered container holds it; even then its memory stays with the arena
// (in a graveyard) until Clear or destruction, so a pointer kept somewhere else
// never dangles while the arena lives.
//
// Byte strings (names, strings, stream data) are std::string used as bytes and
// may hold any byte, NUL included. No operation raises for bad input: lookups
// give nullptr, -1, "" or the default, and bad indexes change nothing.
//
// Objects of one arena hold only objects of the same arena. A name used as a
// dictionary key changes its text through SetValue only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf/uPDFFileData.h"

class TStream;
class TPDFStructure;
class TPDFObject;
class TPDFName;
class TPDFIndRef;
class TPDFDictionary;

// Containers nested deeper than this are neither parsed (they read as the null
// object) nor walked by WriteText, Release and Renumber.
constexpr int kPDFMaxNesting = 256;

// Resolves a reference: (Sender, ObjectNumber, Generation, out Result).
using TPDFResolveReferenceEvent = std::function<void(TPDFIndRef* sender, int32_t objectNumber,
                                                     int32_t generation, TPDFObject*& result)>;
// Makes an object a new indirect object: (Sender, out ObjectNumber, out
// Generation, Object).
using TPDFRegisterObjectEvent = std::function<void(void* sender, int32_t& objectNumber,
                                                   int32_t& generation, TPDFObject* object)>;

// The containers on the path of one recursive walk, so that the walk stops at
// kPDFMaxNesting and never enters a container it is already inside.
class TPDFWalk {
 public:
  // False (and nothing entered) when the walk is too deep or already inside it.
  bool Enter(const TPDFObject* container);
  void Leave() { path_.pop_back(); }

 private:
  std::vector<const TPDFObject*> path_;
};

// Base of all object classes. Constructed only by the arena's factories and
// owned by that arena; the fields Indirect, IndirectNumber and
// IndirectGeneration say which indirect object of the document it tops.
// Writing never changes an object; the walks (WriteText, Release, Renumber)
// stop at kPDFMaxNesting and at a container they are already inside.
class TPDFObject {
 public:
  virtual ~TPDFObject() = default;
  TPDFObject(const TPDFObject&) = delete;
  TPDFObject& operator=(const TPDFObject&) = delete;

  // The object's PDF text (replaces `text`).
  void WriteText(std::string& text) const;
  std::string WriteText() const;
  // Appends the object's PDF text to `out` (for writers that build one text).
  void WriteTextTo(std::string& out) const;
  // Offers the object's children to the arena, then the object itself.
  void Release();
  // Adds `delta` to the object number of every reference inside the object
  // (wrapping around at 32 bits).
  void Renumber(int32_t delta);
  // Whether this object directly holds that very object (one level).
  virtual bool Contains(const TPDFObject* object) const;
  void MarkIndirect(int32_t number, int32_t generation);

  // Whether the arena has taken the object out of its table (FreeObject, Clear).
  bool Freed() const { return freed_; }

  TPDFStructure* const Structure;
  bool Indirect = false;
  int32_t IndirectNumber = 0;
  int32_t IndirectGeneration = 0;
  uint8_t KindCode = 0;

 protected:
  explicit TPDFObject(TPDFStructure* structure) : Structure(structure) {}
  // Appends the object's text; containers go through `walk`.
  virtual void AppendText(std::string& out, TPDFWalk& walk) const = 0;
  virtual void ReleaseWalk(TPDFWalk& walk);
  virtual void RenumberWalk(int32_t delta, TPDFWalk& walk);
  // Calls `visit` once for every object slot the container holds (nullptr
  // slots skipped), so the arena can keep its holder counts.
  virtual void ForEachHeld(const std::function<void(TPDFObject*)>& visit) const;
  // Holder-count bookkeeping of a registered container.
  void Hold(TPDFObject* object) const;
  void Unhold(TPDFObject* object) const;

  friend class TPDFStructure;
  friend class TPDFDictionary;
  friend class TPDFArray;
  friend class TPDFStream;

 private:
  bool registered_ = false;
  bool freed_ = false;
  uint32_t tableIndex_ = 0;  // physical index in the arena's table while registered
  uint32_t holders_ = 0;     // slots of registered containers that hold this object
};

// true or false.
class TPDFBoolean : public TPDFObject {
 public:
  bool GetValue() const { return Truth; }
  void SetValue(bool value) { Truth = value; }
  bool Truth = false;

 protected:
  using TPDFObject::TPDFObject;
  void AppendText(std::string& out, TPDFWalk& walk) const override;
  friend class TPDFStructure;
};

// The null object; also what a container nested too deeply reads as.
class TPDFNull : public TPDFObject {
 protected:
  using TPDFObject::TPDFObject;
  void AppendText(std::string& out, TPDFWalk& walk) const override;
  friend class TPDFStructure;
};

// A number, integer or real, held as a double and written with the arena's
// DecimalPlaces (cut, never rounded, without trailing zeros). A number read
// from a text whose value that form would not give back (more decimals, more
// digits) keeps the text it was read from and is written as that, until its
// value is set: saving a file never changes a number nobody changed. Number
// is changed through SetValue only.
class TPDFNumeric : public TPDFObject {
 public:
  double GetValue() const { return Number; }
  void SetValue(double value) {
    Number = value;
    sourceToken_.reset();
  }
  // Number rounded to the nearest integer, halves to even; values beyond the
  // 32-bit range saturate and NaN gives 0.
  int32_t AsInteger() const;
  // The same in 64 bits: file offsets and lengths beyond 2 GiB.
  int64_t AsInt64() const;
  // The text the number is written as instead of its own form; none for most.
  const std::string* SourceToken() const { return sourceToken_.get(); }
  double Number = 0;

 protected:
  using TPDFObject::TPDFObject;
  void AppendText(std::string& out, TPDFWalk& walk) const override;
  friend class TPDFStructure;

 private:
  std::unique_ptr<std::string> sourceToken_;
};

// The engine's own text of a number: cut to `decimals` decimals, without
// trailing fraction zeros and without exponent.
std::string PDFNumberText(double value, int32_t decimals);

// A string's bytes with every escape resolved, and the form it is written in.
class TPDFString : public TPDFObject {
 public:
  const std::string& GetValue() const { return Text; }
  void SetValue(std::string value) { Text = std::move(value); }
  std::string Text;
  bool Hex = false;  // written as <hex> rather than (literal)

 protected:
  using TPDFObject::TPDFObject;
  void AppendText(std::string& out, TPDFWalk& walk) const override;
  friend class TPDFStructure;
};

// A name's bytes. Kept names are dictionary keys shared by the arena's
// dictionaries; FreeObject never frees them.
class TPDFName : public TPDFObject {
 public:
  void SetValue(std::string value);
  std::string Text;   // without the "/" and with #xx escapes resolved
  bool Kept = false;  // a dictionary key; FreeObject leaves it alone

 protected:
  explicit TPDFName(TPDFStructure* structure) : TPDFObject(structure) { KindCode = 'N'; }
  void AppendText(std::string& out, TPDFWalk& walk) const override;
  friend class TPDFStructure;
};

// One pair of a dictionary; either part may be nullptr in a pair made by Put
// with a nullptr value.
struct TPDFPair {
  TPDFName* Key = nullptr;
  TPDFObject* Value = nullptr;
};

// An ordered sequence of pairs with unique key bytes: every insertion replaces
// a pair with equal key bytes in place.
class TPDFDictionary : public TPDFObject {
 public:
  int32_t Count() const { return static_cast<int32_t>(pairs_.size()); }
  const std::vector<TPDFPair>& Pairs() const { return pairs_; }
  // The pair at 0 <= index < Count, else {nullptr, nullptr}.
  TPDFPair PairAt(int32_t index) const;
  // Index of the last pair whose key bytes equal `key`, -1 if none.
  int32_t IndexOfKey(std::string_view key) const;
  // Replaces the pair with the key's bytes in place, else appends (a nullptr
  // key does nothing).
  void PutPair(TPDFName* key, TPDFObject* value);
  // Puts under the arena's CommonName of `key`; putting the dictionary into
  // itself does nothing.
  void Put(std::string_view key, TPDFObject* value);
  // The value under `key`; with `resolve` a reference is resolved once.
  TPDFObject* Get(std::string_view key, bool resolve) const;
  int32_t GetInteger(std::string_view key, int32_t defaultValue) const;
  std::string GetText(std::string_view key) const;
  // The name under "Type" (not resolved), else "".
  std::string TypeName() const;
  // The source's pairs: shared within one arena, copied through the source's
  // text from another arena.
  void Assign(const TPDFDictionary* source);
  // Removes the pair without offering anything to the arena.
  void Detach(std::string_view key);
  // Removes the pair after releasing a dictionary or array value and offering
  // a key that is not a common name.
  void Remove(std::string_view key);
  // Offers every key and value to the arena, then holds no pairs.
  void Clear();

  bool Contains(const TPDFObject* object) const override;

 protected:
  explicit TPDFDictionary(TPDFStructure* structure) : TPDFObject(structure) { KindCode = 'D'; }
  void AppendText(std::string& out, TPDFWalk& walk) const override;
  void ReleaseWalk(TPDFWalk& walk) override;
  void RenumberWalk(int32_t delta, TPDFWalk& walk) override;
  void ForEachHeld(const std::function<void(TPDFObject*)>& visit) const override;
  friend class TPDFStructure;
  friend class TPDFStream;

 private:
  void SetPair(size_t index, TPDFPair pair);
  void ErasePair(size_t index);
  void DropIndex() const;

  std::vector<TPDFPair> pairs_;
  // Key bytes to pair index, built for large dictionaries on first lookup.
  mutable std::unique_ptr<std::unordered_map<std::string, int32_t>> index_;
  mutable uint64_t indexEpoch_ = 0;
};

// A sequence of Count items followed by Spare empty slots.
class TPDFArray : public TPDFObject {
 public:
  int32_t Count() const { return static_cast<int32_t>(slots_.size()); }
  int32_t Spare() const { return spare_; }
  // The items; the spare slots are a count only and hold nothing.
  const std::vector<TPDFObject*>& Slots() const { return slots_; }
  TPDFObject* Item(int32_t index) const;
  void Add(TPDFObject* object);
  void Insert(int32_t index, TPDFObject* object);
  void Delete(int32_t index);
  void Remove(const TPDFObject* object, bool byText);
  void Replace(int32_t index, TPDFObject* object);
  void Put(int32_t index, TPDFObject* object);
  void Move(int32_t from, int32_t to);
  int32_t IndexOfText(const TPDFObject* object) const;
  bool ContainsText(std::string_view text) const;
  void Reserve(int32_t count);
  void Clear();

  bool Contains(const TPDFObject* object) const override;

 protected:
  explicit TPDFArray(TPDFStructure* structure) : TPDFObject(structure) { KindCode = 'A'; }
  void AppendText(std::string& out, TPDFWalk& walk) const override;
  void ReleaseWalk(TPDFWalk& walk) override;
  void RenumberWalk(int32_t delta, TPDFWalk& walk) override;
  void ForEachHeld(const std::function<void(TPDFObject*)>& visit) const override;
  friend class TPDFStructure;

 private:
  void SetSlot(size_t index, TPDFObject* object);

  std::vector<TPDFObject*> slots_;
  int32_t spare_ = 0;
};

// A dictionary and the stored (still encoded) data bytes. The stream does not
// count as holding its dictionary; once that dictionary has been freed the
// stream no longer consults it (it writes and decodes as if it were empty).
// The data may also stay in a file (SetFileData) until it is needed: writing
// and decoding read it from there each time, RawData takes it into memory for
// good, and any new data replaces it. Reading such data raises EReadError when
// the file cannot be read or has changed.
class TPDFStream : public TPDFObject {
 public:
  const std::string& RawData() const;
  // Content with the filters of "Filter" undone (FlateDecode/Fl,
  // ASCII85Decode, LZWDecode; other filters are skipped).
  std::string DecodedData() const;
  void SetRawData(std::string bytes);
  // Stores the bytes, Flate-compressed under /Filter /FlateDecode when
  // `compress` (uncompressed and without a /Filter when compression fails).
  void SetData(const std::string& bytes, bool compress);
  void LoadFromStream(TStream& stream, bool compress);
  // Offers the current dictionary to the arena, then holds the given one
  // (nullptr, the current one or one of another arena: nothing happens).
  void SetDictionary(TPDFDictionary* dictionary);
  // The data becomes that part of a file; /Length counts it.
  void SetFileData(TPDFFileData data);
  // The data's file, or none when the data is in memory.
  const TPDFFileData* FileData() const { return file_.get(); }
  // The data XOR the RC4 key stream of the key (none for an empty key, as
  // RC4Crypt gives); data in a file is enciphered as it is read.
  void CryptData(const std::string& key);
  // The text WriteText gives before the data: the dictionary and "stream\n".
  std::string HeadText() const;

  bool Contains(const TPDFObject* object) const override;

  TPDFDictionary* Dictionary = nullptr;
  // The data in memory; empty while it is in a file.
  mutable std::string Content;

 protected:
  explicit TPDFStream(TPDFStructure* structure) : TPDFObject(structure) { KindCode = 'S'; }
  void AppendText(std::string& out, TPDFWalk& walk) const override;
  void ReleaseWalk(TPDFWalk& walk) override;
  void RenumberWalk(int32_t delta, TPDFWalk& walk) override;
  friend class TPDFStructure;

 private:
  // The dictionary while it is alive, else nullptr.
  const TPDFDictionary* LiveDictionary() const;
  void UpdateLength();
  void StoreCompressed(const std::string& bytes, bool compress);
  // The data wherever it is, without taking file data into memory for good.
  std::string DataCopy() const;
  void AppendHead(std::string& out, TPDFWalk& walk) const;

  mutable std::unique_ptr<TPDFFileData> file_;
};

// A word that the syntax does not know (nan, @x, a number with two points),
// met where a value of a dictionary or array stands. Readers pass over such
// words and keep the rest of the object; so does the engine: the token is
// no number, name or any other value to it, and is written back byte for
// byte.
class TPDFToken : public TPDFObject {
 public:
  std::string Text;  // the word as it stands in the text

 protected:
  using TPDFObject::TPDFObject;
  void AppendText(std::string& out, TPDFWalk& walk) const override;
  friend class TPDFStructure;
};

// A reference "ObjectNumber Generation R"; the object it stands for belongs to
// the document and is reached through the arena's OnResolveReference.
class TPDFIndRef : public TPDFObject {
 public:
  // The arena's OnResolveReference answer; nullptr without a handler.
  TPDFObject* Resolve();
  int32_t Generation = 0;
  int32_t ObjectNumber = 0;

 protected:
  explicit TPDFIndRef(TPDFStructure* structure) : TPDFObject(structure) { KindCode = 'I'; }
  void AppendText(std::string& out, TPDFWalk& walk) const override;
  void RenumberWalk(int32_t delta, TPDFWalk& walk) override;
  friend class TPDFStructure;
};

// Whether the bytes are one of the arena's common names (shared dictionary keys).
bool IsPDFCommonName(std::string_view bytes);

// The arena and factory of the objects of one document. Every factory builds
// the object, sets its value and registers it, in that order, so the table
// holds objects in the order they were made. The two events are the only way
// from the objects to the document: one resolves references, one numbers new
// indirect objects. Clear and destruction free every object, registered or
// not, whoever still points at it.
class TPDFStructure {
 public:
  TPDFStructure();
  ~TPDFStructure();
  TPDFStructure(const TPDFStructure&) = delete;
  TPDFStructure& operator=(const TPDFStructure&) = delete;

  // Frees every object, empties the table and sets DecimalPlaces to 4.
  void Clear();
  // Registers an object of this arena that is not registered yet.
  void AddObject(TPDFObject* object);
  void ReserveSlots(int32_t count);
  int32_t ObjectCount() const { return static_cast<int32_t>(liveCount_); }
  int32_t FreeSlots() const { return freeSlots_; }
  // ObjectCount + FreeSlots, at most the 32-bit maximum.
  int32_t TableLength() const;
  TPDFObject* ObjectAt(int32_t index) const;
  // Frees the object unless it is not in the table, is a kept name, or a
  // registered container holds it.
  void FreeObject(TPDFObject* object);
  // The first name in table order with these bytes, or nullptr.
  TPDFName* FindName(std::string_view bytes) const;
  // The kept name to use as a dictionary key for these bytes.
  TPDFName* CommonName(std::string_view bytes);
  void RenumberReferences(int32_t delta, bool zeroGenerations);
  // The highest object number any reference made in this arena since the
  // last Clear names (0 for none). A reference read from a file may name an
  // object that no table lists, so a document numbers new objects above it.
  int32_t HighestReferenced() const { return highestReferenced_; }
  // The first PDF object of the text, built in this arena, or nullptr. The
  // second form also gives the offset just past the object; the third also
  // whether the object was read whole: false when a dictionary or array ended
  // at anything but its own closing delimiter (a structural word such as obj
  // or R, a stray delimiter, a key that is no name or has no value, the end
  // of the text), a key stood twice, a literal string or a hexadecimal string
  // did not end or a hexadecimal string held other bytes than digits and
  // white space, a container nested too deep, a number could not be held
  // exactly, a reference's numbers were no object and generation number, or
  // no object was read at all. Words the syntax does not know stand as
  // tokens (TPDFToken) inside containers and leave the object whole, but for
  // those readers read otherwise: a word that begins as a number ("4-",
  // "1e5"), and a word or name that holds "}", where readers end it.
  TPDFObject* ParseObject(std::string_view text);
  TPDFObject* ParseObject(std::string_view text, size_t& end);
  TPDFObject* ParseObject(std::string_view text, size_t& end, bool& whole);

  TPDFBoolean* NewBoolean(bool value);
  TPDFNull* NewNull();
  TPDFNumeric* NewNumber(double value);
  // A number read from `token`, which it is written as while its value stays.
  TPDFNumeric* NewNumber(double value, std::string token);
  TPDFToken* NewToken(std::string word);
  TPDFString* NewString(std::string bytes, bool hex);
  TPDFName* NewName(std::string bytes);
  TPDFIndRef* NewReference(int32_t objectNumber, int32_t generation);
  TPDFDictionary* NewDictionary();
  TPDFArray* NewArray();
  TPDFArray* NewArray(const std::vector<TPDFObject*>& objects);
  TPDFArray* NewIntegerArray(const std::vector<int32_t>& values);
  TPDFArray* NewRealArray(const std::vector<double>& values);
  TPDFStream* NewStream(std::string bytes);

  TPDFResolveReferenceEvent OnResolveReference;
  TPDFRegisterObjectEvent OnRegisterObject;
  int32_t DecimalPlaces = 4;

 private:
  friend class TPDFName;
  friend class TPDFDictionary;
  template <class T>
  T* Register(std::unique_ptr<T> object);
  void Compact() const;
  // Fenwick tree over the physical table counting the registered entries, so
  // that ObjectAt finds the n-th one without closing the gaps first.
  void BuildLiveCounts() const;
  void CountLive(size_t physical, int32_t change) const;
  size_t NthLive(size_t index) const;
  void DestroyAll();

  // Physical table: registered objects in order, nullptr where one was freed.
  mutable std::vector<TPDFObject*> table_;
  mutable size_t firstGap_ = SIZE_MAX;       // physical index of the first freed entry
  mutable std::vector<int32_t> liveCounts_;  // empty: not built
  size_t liveCount_ = 0;
  int32_t freeSlots_ = 0;
  int32_t highestReferenced_ = 0;
  std::vector<TPDFObject*> graveyard_;
  // Bumped whenever a name's text changes, so that name caches know to rebuild.
  uint64_t nameEpoch_ = 1;
  // Common-name text to the first name in table order with that text (nullptr:
  // none); a missing entry means not known.
  mutable std::unordered_map<std::string, TPDFName*> commonNames_;
  mutable uint64_t commonNamesEpoch_ = 1;
};
