#pragma once
// One PDF document in memory: its arena of objects, the indirect-object table
// with its lazy parse, the trailer, the page tree, images and fonts; new blank
// documents, the Info dictionary, adding images, compressing page contents,
// saving, and the operations of loading and of the security handler.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/uPDFImage.h"
#include "pdf/uPDFPageTree.h"
#include "pdf/uPDFPainter.h"
#include "platform/MappedFile.h"
#include "platform/Streams.h"

class TPDFArray;
class TPDFDictionary;
class TPDFDocument;
class TPDFIndRef;
class TPDFObject;
class TPDFStream;
class TPDFStructure;

// One cross-reference entry: collected while a file is read and, during a
// save, one per object number.
struct TPDFXRefEntry {
  int32_t ObjNum = 0;
  int32_t GenNum = 0;
  int64_t Offset = 0;  // 0 for an object stored in an object stream
  bool InUse = false;
  int32_t StreamObjNum = 0;
  int32_t StreamIndex = 0;
  bool Compressed = false;
};

// One indirect object of a document. It is parsed from the document's file
// text the first time it is needed, at most once (Parsed is set before the
// parse starts); text that does not hold this very object reads as the null
// object. Obj lives in the document's arena.
class TPDFIndObj {
 public:
  explicit TPDFIndObj(TPDFDocument* document) : Document(document) {}

  // The parsed object (parsing on first use); the null object when parsing
  // failed.
  TPDFObject* GetPDFObject();
  void LoadObject();
  std::string GetSourceText();
  // "<num> <gen> obj", the object's text and "endobj", each ending in LF.
  std::string GetObjectText();
  // The digest of the object's PDF text as it stands.
  std::string TextDigest() const;

  // Encryption (uPDFEncrypt.cpp)
  // Deciphers the object's strings and stream data in place once and sets
  // Decrypted; EncryptInPlace enciphers a deciphered object and clears it.
  void DecryptInPlace();
  void EncryptInPlace();
  // End of encryption

  TPDFDocument* Document = nullptr;
  int32_t ObjNum = 0;
  int32_t GenNum = 0;
  bool Parsed = false;
  TPDFObject* Obj = nullptr;
  int64_t Offset = 0;  // in FileText, 0-based; 0 when not read from the file
  int64_t Length = 0;  // bytes of FileText up to the next object or section
  bool Decrypted = false;
  bool Compressed = false;
  int32_t StreamObjNum = 0;
  int32_t StreamIndex = 0;
  // Whether the parse read the object's text to its end. One it did not read
  // whole stays its own text: saved, it is written as that text, as long as
  // it is as it was parsed (ParsedDigest, its text's digest right after the
  // parse) and its strings and data are enciphered as in the text.
  bool ReadWhole = true;
  std::string ParsedDigest;
};

// Stream data from this size on stays in a mapped loaded file, by default.
inline constexpr int64_t DefaultLargeStreamBytes = int64_t{1} << 20;

// The largest position of an object that saving writes: an entry of the
// classic cross-reference table holds 10 decimal digits. A document whose
// objects would lie beyond it cannot be saved.
inline constexpr int64_t MaxTableOffset = 9999999999;

// Where the header "objNum genNum obj" at the start of `text` ends, or npos
// when the text does not begin with that object's header. White space and
// comments may stand before the header and between its words (the two
// numbers need some), and "obj" must be followed by white space, a
// delimiter or the end.
size_t PDFObjectHeaderEnd(std::string_view text, int32_t objNum, int32_t genNum);

// Where the first word "stream" of an object's text begins, or the text's
// size when it has none: the end of what is no stream data. The word inside
// a string, a name or a comment ("(stream)", "/stream") is not it.
size_t PDFStreamKeywordAt(std::string_view text);

// Whether the first value of `text` ends within it as readers read it: every
// dictionary, array and string that it opens closes before the text ends, or
// before the keyword "endobj" (or "stream" inside a dictionary) ends it, and
// a stream's data is closed by its keyword "endstream".
bool PDFValueEndsWithin(std::string_view text);

// Whether `text` holds one whole value and nothing else but white space and
// comments, the value beginning as a value does (a number, a name, a string,
// a dictionary, an array, true, false or null) and no word of it being a
// keyword of the file's own structure ("obj", "endobj", "stream",
// "endstream", "xref", "trailer", "startxref"). Such text reads the same on
// its own between "n g obj" and "endobj" as in an object stream.
bool PDFTextIsOneValue(std::string_view text);

// The largest object number numbering gives out: the format's own limit for
// readers. A document whose numbers already reach it takes no new object.
inline constexpr int32_t MaxObjectNumber = 8388607;

// What a saved file must hold when it is loaded again, before it takes the
// old file's place.
struct TPDFExpectedPages {
  int32_t Count = 0;       // pages in all, each reached once
  int32_t FirstDrawn = 0;  // each page from this one on draws an image; 0: none checked
};

// The decoded data of an object stream and the numbers of its header list
// (object number and offset of each member in turn), read once so that each
// member is found without reading the list again.
struct TPDFObjectStreamHeader {
  std::string Decoded;
  int64_t First = 0;
  int64_t Count = 0;
  std::vector<int64_t> Numbers;
  std::vector<bool> IsNumber;
  // The offsets of the list's members that are numbers, in ascending order:
  // where a member's text ends when the list does not give its members in
  // the order of their offsets.
  std::vector<int64_t> SortedOffsets;
  // Element i of the list, when it is a number.
  bool NumberAt(int64_t i, int64_t& value) const;
  // Whether the member at `index` is listed as object `objNum`.
  bool Lists(int64_t index, int32_t objNum) const;
  // The text of the member at `index`: from its offset up to the next
  // member's; false when its offset lies outside the decoded data.
  bool MemberText(int64_t index, std::string_view& text) const;
  // What holding it costs, roughly: its data and its list.
  int64_t HeldBytes() const;
};

// The object streams of one loaded document read last, decoded, with their
// header lists parsed. Members of a stream are usually read one after
// another, and each would otherwise inflate the whole stream and parse its
// list again, which made a document of compressed objects many times slower
// than the same objects written plainly. It holds at most MaxStreams streams
// and, together, MaxBytes of their data, dropping the least recently used
// first, so that a file of many or large streams cannot make it grow past
// that; the one stream read last is held even beyond MaxBytes, up to the next
// stream read, so that the members of a large stream do not each inflate it
// again. An entry answers only for the very stream object it was read from
// in the same state (its entry, its parsed object, whether that was
// deciphered, its data's size): a stream deciphered, replaced or changed
// since is read afresh. Streams that cannot be read are kept too (as null),
// so that a damaged stream of many members is not decoded for each. The
// owner empties it whenever its table of objects changes other than by
// growing, and when it enciphers or deciphers all its objects at once.
class TPDFObjectStreamCache {
 public:
  struct TKey {
    int32_t StreamObjNum = 0;
    const TPDFIndObj* Container = nullptr;
    const void* Stream = nullptr;
    bool Decrypted = false;
    int64_t RawBytes = 0;
    bool operator==(const TKey&) const = default;
  };
  // Whether the stream of `key` is held; `header` is then what was read of
  // it (null when it could not be read).
  bool Find(const TKey& key, std::shared_ptr<const TPDFObjectStreamHeader>& header);
  // Before a stream is read: the stream held beyond MaxBytes goes, so that
  // no more than one such stream is alive at a time.
  void MakeRoom();
  void Keep(const TKey& key, std::shared_ptr<const TPDFObjectStreamHeader> header);
  void Clear();
  size_t Size() const { return entries_.size(); }

  size_t MaxStreams = 16;
  int64_t MaxBytes = int64_t{32} << 20;

 private:
  struct TEntry {
    TKey Key;
    std::shared_ptr<const TPDFObjectStreamHeader> Header;
    int64_t Bytes = 0;
  };
  // Drops entries from the least recently used on while the bounds are
  // exceeded, never the `kept` most recent ones.
  void Trim(size_t kept);
  // The most recently used first.
  std::vector<TEntry> entries_;
  int64_t bytes_ = 0;
};

// Permission switches of the security handler, as bits of a set.
using TPDFPermissions = uint8_t;
inline constexpr TPDFPermissions ppPrint = 1;  // basic set
inline constexpr TPDFPermissions ppCopy = 2;
inline constexpr TPDFPermissions ppModify = 4;
inline constexpr TPDFPermissions ppAnnotate = 8;
inline constexpr TPDFPermissions ppFillForms = 1;  // extended set
inline constexpr TPDFPermissions ppExtract = 2;
inline constexpr TPDFPermissions ppAssemble = 4;
inline constexpr TPDFPermissions ppPrintHigh = 8;

// A PDF document. It owns its arena, table, trailer, page tree, images and
// fonts, answers the arena's two events (reference resolution and the
// numbering of new indirect objects: all numbering happens here) and never
// raises to its callers: failures give false, none or empty text, with one
// exception: numbering beyond MaxObjectNumber raises, as no caller could go
// on without the object (the façade turns it into its failure result). A
// new number lies above every number the loaded file uses: its table, its
// /Size and every reference parsed from it. Objects of
// a loaded file are parsed only when reached; FileText stays unchanged, so
// untouched objects are copied from it when saving. Saving never overwrites
// the target in place.
class TPDFDocument {
 public:
  TPDFDocument();
  ~TPDFDocument();
  TPDFDocument(const TPDFDocument&) = delete;
  TPDFDocument& operator=(const TPDFDocument&) = delete;

  void InitDocument();
  void ResetDocument();
  bool NewBlankDocument();

  // Where each number and generation first sits in IndObjs, and the highest
  // number there, over its first Indexed entries: entries appended since are
  // taken in on the next lookup, so building a document stays linear. The
  // positions are kept in one open-addressed table (linear probing, at most
  // half full) rather than a node per entry: a file of a million objects is
  // indexed without a million allocations.
  struct TObjectIndex {
    // The position of the first entry indexed with that key, or -1.
    int64_t Find(uint64_t key) const;
    // Keeps the first position of each key.
    void Insert(uint64_t key, size_t position);
    void Reserve(size_t entries);

    std::vector<uint64_t> Keys;
    std::vector<uint32_t> Slots;  // position + 1; 0 for an empty slot
    size_t Used = 0;
    size_t Indexed = 0;
    int32_t Highest = 0;
  };

  // The first entry of IndObjs with that number and generation; null when none.
  // For a document loaded for checking, an object not asked for before gets
  // its entry now (see DeferredObjs).
  TPDFIndObj* FindIndObj(int32_t objNum, int32_t genNum);
  TPDFIndObj* AddIndObj(TPDFObject* obj);
  // Must follow every change to IndObjs other than appending to it.
  void ForgetObjectIndex();
  TObjectIndex& CurrentObjectIndex();
  TPDFIndRef* AddIndObjRef(TPDFObject* obj);
  TPDFObject* IndObjLookup(int32_t objNum, int32_t genNum);
  void NewIndObj(TPDFObject* obj, int32_t& objNum, int32_t& genNum);
  std::string GetObjectSourceText(TPDFIndObj& indObj);
  // Where the source text of an entry not stored in an object stream lies in
  // the loaded file; false when it has none.
  bool SourceSpan(const TPDFIndObj& indObj, int64_t& offset, int64_t& length) const;
  // The source text of an entry: a view of the loaded file, or, for a member
  // of an object stream, of `member`, which is made to hold it.
  std::string_view ObjectSource(TPDFIndObj& indObj, std::string& member);
  // A new stream of the loaded file holding `data`, which starts at
  // `fileOffset` of the file (-1: it is no part of the file as it stands).
  // Data of at least LargeStreamBytes of a mapped file stays there until it
  // is used or written, so that no large part of a document is held in
  // memory.
  TPDFStream* NewLoadedStream(std::string_view data, int64_t fileOffset);
  int64_t LargeStreamBytes = DefaultLargeStreamBytes;
  using TObjectStreamHeader = TPDFObjectStreamHeader;
  // Object `streamObjNum` as an object stream, decoded with its header list
  // parsed: taken from ObjectStreams, or read and kept there. Null when the
  // object is no readable object stream with a header list of /N members.
  std::shared_ptr<const TObjectStreamHeader> ObjectStreamHeader(int32_t streamObjNum);
  TPDFObjectStreamCache ObjectStreams;
  // Start and length of a stream's data in the text after "obj", which
  // begins with the stream's dictionary: None when the text holds no
  // stream, Unreadable when it does but its data cannot be found, Unclosed
  // when the data was found but no "endstream" in the text closes it,
  // Disputed when its length is wrong and readers end its data at different
  // keywords.
  enum class TStreamData { None, Found, Unclosed, Unreadable, Disputed };
  TStreamData FindStreamData(std::string_view text, int64_t& start, int64_t& length);

  TPDFDictionary* GetRoot();
  TPDFDictionary* GetPagesRoot();
  int32_t GetPageCount();
  void SetVersion(const std::string& text);

  // The trailer's Info dictionary, made when there is none (or it names the
  // catalog or a page tree object).
  TPDFDictionary* GetInfoDict();
  // The trailer's Info dictionary as it is, none when it names the catalog
  // or a page tree object.
  TPDFDictionary* ExistingInfoDict();
  TPDFIndObj* GetInfoIndObj();
  std::string GetInfoValue(const std::string& key);
  void SetInfoValue(const std::string& key, const std::string& value);

  TPDFImage* AddImage(TStream& stream, int32_t index, int32_t compress);
  bool CompressAllContent();
  void CompressPageContent(int32_t page);

  int32_t ImageCount() const;
  TPDFImage* GetImage(int32_t index) const;
  int32_t FontCount() const;
  TPDFFont* GetFont(int32_t index) const;
  bool HasFont(const TPDFFont* font) const;
  void ReserveObjects(int32_t count);

  // Saving (uPDFDocumentSave.cpp): a full rewrite with one classic
  // cross-reference table. SavePDFFile writes a temporary file beside the
  // target's final target and renames it over that only when everything was
  // written and flushed and, with `expected`, the file loads again with those
  // pages, and, over the file the document was loaded from, only while the
  // name still leads to that file unchanged (TReplacementFile::CommitOver);
  // on failure the old file stays as it was, and SaveFailure says why.
  bool SavePDFFile(const std::string& fileName, const TPDFExpectedPages* expected = nullptr);
  // Whether a save as `fileName` replaces the file the document was loaded
  // from: by the name it was loaded by, or by a name that leads to it.
  bool ReplacesLoadedFile(const std::string& fileName) const;
  bool WritePDF(TStream& stream);
  std::string SaveFailure;
  // The table entry of an object written at `position`; raises, with
  // SaveFailure saying why, when the table cannot give that position.
  void NoteWrittenEntry(const TPDFIndObj& entry, int64_t position);
  // An object's own text in the loaded file and where its header ends
  // (npos when the text does not begin with the object's header).
  struct TOwnFileText {
    int64_t Offset = 0;
    std::string_view Text;
    size_t Body = std::string_view::npos;
  };
  // False when the file holds no text for the object.
  bool FindOwnFileText(const TPDFIndObj& entry, TOwnFileText& found) const;
  // Writes an object as its own text, copied from the loaded file under a
  // header of the writer's own (none is written when the file's text does
  // not begin with the object's header).
  void WriteOwnFileText(const TPDFIndObj& entry, const TOwnFileText& own, TStream& stream);
  // Writes a member of an object stream that was never parsed as its own
  // text from its decoded object stream, as a plain object is copied: only
  // when that text is one value by itself (PDFTextIsOneValue). False, with
  // nothing written, otherwise: the member is then parsed and written anew.
  // The text is plain, so the caller does not ask for it where the saved
  // document is enciphered.
  bool WriteMemberOwnText(const TPDFIndObj& entry, TStream& stream);
  // Set when WritePDF refused because of what the load could not read: an
  // object not read whole that the save would change or cannot write as
  // its own text. Empty otherwise.
  std::string ReadingFailure;
  // Why an object not read whole cannot be written as its own text ("" when
  // it can), for a save that enciphers when `encrypted`; `memberText` is the
  // source text of an object stream member.
  std::string OwnTextRefusal(const TPDFIndObj& entry, bool encrypted, std::string_view memberText);
  // Whether the object's own text (`memberText` for an object stream member)
  // leaves its value open, so that readers read it on into what follows.
  bool OwnTextRunsOn(const TPDFIndObj& entry, std::string_view memberText) const;
  static constexpr const char* kRunsOn = "and its text runs on into the objects after it";
  static constexpr const char* kMemberReadApart =
      "and readers take only the first object of its text in its object stream";
  // Whether the object is a stream whose data readers end at different
  // places (FindStreamData's Disputed): saved in any form, the document
  // would settle what readers read apart.
  bool StreamDataDisputed(const TOwnFileText& own);
  static constexpr const char* kDisputed = "as readers end its stream data at different places";
  // The object's own text: its text in the loaded file, or `memberText` for
  // an object stream member (and for an object the file holds no text of).
  TOwnFileText OwnText(const TPDFIndObj& entry, std::string_view memberText) const;
  // The written entries by number, one for each number.
  void SortWrittenEntries();
  // Writes the classic table of the written entries.
  void WriteXRefTable(TStream& stream) const;

  // Metadata (uPDFDocumentMetadata.cpp)
  // Where the catalog has an XMP metadata stream, it is replaced by a new
  // stream object, unfiltered (/Type /Metadata /Subtype /XML), whose packet
  // agrees with the Info dictionary as it stands: dc:title, dc:creator,
  // dc:description, pdf:Keywords, pdf:Producer, xmp:CreatorTool and the
  // dates hold the Info values, and a property whose Info entry is gone is
  // removed. A claim of PDF/A conformance (pdfaid:part and its companions)
  // stays only while the images added to the document keep it true and the
  // document is not encrypted. Metadata that cannot be read stays as it is,
  // unless it names the PDF/A identification schema or is larger than
  // MaxXmpBytes (a claim in it could not be taken back): then the result is
  // false with MetadataFailure saying why. A document without such a stream
  // is left alone.
  bool UpdateXmpMetadata();
  std::string MetadataFailure;
  // Why the last update dropped the claim, "" when it did not.
  std::string ClaimDropReason;
  // End of metadata
  // Loading (uPDFXRef.cpp)
  bool LoadPDF(TStream& stream);
  // Loads a file through a read-only mapping instead of a copy of its bytes,
  // so that only the parts the load looks at become resident, whatever the
  // file's size: a document opened from its file. The load fails when the
  // file was cut short or written while it was read.
  bool LoadPDFMapped(const std::string& path, TMapReading reading = TMapReading::Cached);
  // Loads a file that this process alone writes (a saved temporary file read
  // back to check it) through a read-only mapping instead of a copy of its
  // bytes, so that only the parts the load looks at become resident. The
  // document is only read, never changed or saved: it gets no page tree
  // (the caller walks the catalog's /Pages itself) and the numbers its
  // objects name are not noted, as it takes no new object. Everything that
  // decides whether the file loads is checked as by LoadPDF.
  bool LoadForChecking(const std::string& path);
  // The loaded file's bytes: the mapping, or FileText.
  std::string_view FileBytes() const {
    return MappedText != nullptr ? MappedText->Bytes() : std::string_view(FileText);
  }
  // Whether the loaded file's bytes are still those that were loaded: false
  // once a mapped file was cut short or written by another program.
  bool FileBytesIntact() const { return MappedText == nullptr || MappedText->Intact(); }
  // Gives `length` bytes of the loaded file from `offset` to `stream`; a
  // mapped file is read for it, not its mapping, so that copying a large file
  // makes none of it resident.
  void CopyFileBytes(int64_t offset, int64_t length, TStream& stream) const;
  void ClearFileText();
  bool LoadEnded(bool loaded);
  bool ParseFileText();
  // Finds "%PDF-" in the first kilobyte (HeaderOffset) and its version.
  bool ReadHeader();
  // The table read with its positions from the file's start, or from the
  // header where only that leads to the objects (ReadXRefFrom's `base`).
  bool ReadXRef();
  bool ReadXRefFrom(int64_t base);
  // Whether a table rebuilt from the objects' headers, as the readers of
  // RebuiltBySome make one, gives the objects the table gives: the last
  // header of each number is the one its entry points at, and every header
  // is of a number the table lists at a position.
  bool RebuildFindsTheTable() const;
  int64_t HeaderOffset = 0;
  // Set when some readers rebuild the table instead of reading it: bytes
  // before the header, padding that hides the start position.
  bool RebuiltBySome = false;
  void XRefEntryFound(int32_t objNum, int64_t offset, int32_t generation, char kind);
  void TrailerFound(const std::string& text);
  void XRefSectionFound(int64_t position);
  void BuildObjectTable();
  // Drops every collected entry of a number but its first.
  void KeepFirstEntryOfEachNumber();
  // Whether every entry of the table leads to its own object: the bytes at a
  // file position begin with its "n g obj" (after white space and comments),
  // and an object stream lists a member at its index. A table that points
  // elsewhere is damaged: appending to it would save a file whose objects
  // are not where its new table says.
  bool ObjectHeadersMatch() const;
  void NoteReferencedNumbers();
  // Notes the numbers the references in `text` name (HighestFileNumber), and
  // those that the table does not list (UnlistedReferences).
  void NoteReferencesIn(std::string_view text);
  // False when the file holds an object of UnlistedReferences under its own
  // header: a table short of an object that is referred to is damaged, as one
  // that points elsewhere is. Empties UnlistedReferences.
  bool TableListsReferencedObjects();
  std::set<std::pair<int32_t, int32_t>> UnlistedReferences;
  std::vector<bool> ListedNumbers;  // by object number, the numbers the table lists
  // Whether the loaded table lists an object under the number, whatever its
  // generation.
  bool ListsObjectNumber(int32_t number) const {
    return number >= 0 && static_cast<size_t>(number) < ListedNumbers.size() &&
           ListedNumbers[static_cast<size_t>(number)];
  }
  // Whether the engine reads the object a reference names as readers read
  // it: one read whole, or one under a number that no table lists (null to
  // every reader); not another generation of an object the table lists,
  // which some readers resolve by its number alone.
  bool ReadAsReaders(int32_t objNum, int32_t genNum);
  // Whether every object stream member is listed by its stream at its index;
  // notes the numbers the members' text names as the file's own. Decided once
  // per load, when the streams can be read (for an encrypted file, once a
  // password is accepted).
  bool StreamMembersMatch();
  bool CheckStreamMembers();
  // The page tree over the catalog's /Pages with page 1 selected (for a
  // document loaded for checking, the test alone); false when the catalog
  // reaches no page tree.
  bool SelectFirstPage();
  // End of loading

  // Encryption (uPDFEncrypt.cpp)
  // 0 not encrypted, 1 supported standard handler, 2 encrypted otherwise.
  int32_t EncryptionState();
  void ReadEncryptDict();
  void PermissionsFromP(int32_t p);
  // The P that the permission switches give, for a document encrypted anew.
  uint32_t PFromPermissions() const;
  // The keys of the work passwords and entries, the user key made of `p`:
  // the stored /P when a password is checked, as readers make it.
  void ComputeKeys(uint32_t p);
  TPDFArray* EnsureID();
  bool CheckUserPassword(const std::string& password);
  bool CheckOwnerPassword(const std::string& password);
  void AcceptPassword(const std::string& password);
  std::string ObjectKey(int32_t objNum, int32_t genNum);
  void CryptObject(const std::string& key, TPDFObject* obj);
  void CryptAllObjects();
  void DecryptObjectTree(int32_t objNum, int32_t genNum);
  void DecryptReferenced(TPDFObject* obj);
  bool EncryptDocument(const std::string& ownerPassword, const std::string& userPassword,
                       TPDFPermissions basic, TPDFPermissions extended, bool strength128);
  bool RemoveEncryption();
  // Re-keying from the accepted password (the user check, then the owner
  // check with the same text); DocumentKey is not changed.
  void RekeyFromAcceptedPassword();
  // False while the document is encrypted with an unsupported handler, or
  // with a supported one and no accepted password: its objects cannot be read
  // or written consistently, so it must not be changed or saved.
  bool ChangesAllowed();
  // Members of object streams are held deciphered from their parse on, before
  // anything walked their references: the ones DecryptObjectTree has walked.
  std::set<std::pair<int32_t, int32_t>> WalkedMembers;
  // End of encryption

  // The highest object number the loaded file names: any entry of its
  // cross-reference data (free ones too), its trailer's /Size - 1, and any
  // reference written in its objects' text outside stream data or in the
  // members of its object streams, each only when it is not beyond
  // MaxObjectNumber.
  int32_t HighestFileNumber = 0;
  enum class TMembersCheck { NotYet, Sound, Damaged };
  TMembersCheck MembersCheck = TMembersCheck::NotYet;
  // Whether the loaded file holds the keyword "endstream" at `position` or
  // after it: the last one is looked for once per load.
  bool HoldsEndstreamFrom(int64_t position);
  int64_t LastEndstream = -2;  // -2 not looked for yet, -1 none
  // Loading: the entries the file's tables give. Saving: entry 0 and one
  // for each object written, by number.
  std::vector<TPDFXRefEntry> XRefEntries;
  int32_t XRefCount = 0;
  int32_t ImageCounter = 0;
  std::vector<int64_t> XRefSections;
  std::string Version;
  std::string FileText;
  // Shared with the streams whose data stays in it.
  std::shared_ptr<TMappedFile> MappedText;
  // The file that the name of the loaded file leads to as this document last
  // knew it: the file loaded, or the one its last save over it put there.
  TFileStamp FileUnderName;
  std::unique_ptr<TPDFStructure> Structure;
  std::vector<std::unique_ptr<TPDFIndObj>> IndObjs;
  TObjectIndex ObjectIndex;
  // A document loaded for checking keeps the objects of its file that are not
  // stored in object streams here, by number and generation, instead of an
  // entry each in IndObjs: FindIndObj makes the entry of one when it is first
  // asked for, so that checking a file of a million objects whose page tree
  // reaches a few makes a few entries.
  struct TDeferredObj {
    int32_t ObjNum = 0;
    int32_t GenNum = 0;
    int64_t Offset = 0;
    int64_t Length = 0;
    bool Taken = false;  // its entry is in IndObjs
  };
  std::vector<TDeferredObj> DeferredObjs;
  // Whether the table lists any object, with or without its entry.
  bool HasObjects() const { return !IndObjs.empty() || !DeferredObjs.empty(); }
  TPDFDictionary* Trailer = nullptr;
  std::unique_ptr<TPDFPageTree> PageTree;
  std::vector<std::unique_ptr<TPDFImage>> Images;
  std::vector<std::unique_ptr<TPDFFont>> Fonts;

  // Encryption state (uPDFEncrypt.cpp gives it its meaning)
  bool HasEncryptDict = false;
  bool EncryptionRead = false;
  int32_t KeyLength = 0;
  int32_t EncryptRevision = 0;
  int32_t EncryptVersion = 0;
  std::string OwnerEntry;
  std::string UserEntry;
  int32_t PermissionEntry = 0;
  std::string AcceptedPassword;
  std::string DocumentKey;
  std::string ComputedKey;
  // Whether the standard handler's /P is missing or no whole number, so that
  // no reader agrees on a key: the encryption then counts as unsupported.
  bool PermissionsUnreadable = false;
  int32_t PValue = 0;
  TPDFPermissions BasicPermissions = 0;
  TPDFPermissions ExtendedPermissions = 0;
  bool Strength128 = false;
  std::string WorkO;
  std::string WorkU;
  std::string WorkOwnerPassword;
  std::string WorkUserPassword;
  bool ShortP = false;
  // The encryption was removed or set since the file was loaded, so the
  // file's enciphered bytes no longer fit the document.
  bool EncryptionChanged = false;
  // End of encryption state

  bool Linearized = false;
  // Set by LoadForChecking, cleared by LoadPDF. Such a document is never
  // saved: it holds entries only for the objects that were reached.
  bool LoadedForChecking = false;
  double UnitsPerPoint = 1.0;
  int32_t Origin = 0;
  int32_t ImageCompression = 0;
  bool ImagePreview = false;

 private:
  // Decodes an object stream and reads its header list; false when it has
  // no list of /N members.
  static bool ReadObjectStreamHeader(const TPDFStream& stream, TObjectStreamHeader& header);
  // LoadPDFMapped and LoadForChecking.
  bool LoadMapped(const std::string& path, TMapReading reading, bool forChecking);
  void NewPageTree();
  TPDFIndObj* TakeDeferredObj(int32_t objNum, int32_t genNum);
  void ClearEncryptionState();
};
