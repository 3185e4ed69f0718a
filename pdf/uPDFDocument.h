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
};

// The largest object number numbering gives out: the format's own limit for
// readers. A document whose numbers already reach it takes no new object.
inline constexpr int32_t MaxObjectNumber = 8388607;

// What a saved file must hold when it is loaded again, before it takes the
// old file's place.
struct TPDFExpectedPages {
  int32_t Count = 0;       // pages in all, each reached once
  int32_t FirstDrawn = 0;  // each page from this one on draws an image; 0: none checked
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
  // The decoded data of an object stream and the numbers of its header list
  // (object number and offset of each member in turn).
  struct TObjectStreamHeader {
    std::string Decoded;
    int64_t First = 0;
    int64_t Count = 0;
    std::vector<int64_t> Numbers;
    std::vector<bool> IsNumber;
    // Element i of the list, when it is a number.
    bool NumberAt(int64_t i, int64_t& value) const;
    // Whether the member at `index` is listed as object `objNum`.
    bool Lists(int64_t index, int32_t objNum) const;
  };
  // False when object `streamObjNum` is no readable object stream with a
  // header list of /N members.
  bool ReadObjectStreamHeader(int32_t streamObjNum, TObjectStreamHeader& header);
  // Start and length of a stream's data in the text after "obj", which
  // begins with the stream's dictionary.
  bool FindStreamData(std::string_view text, int64_t& start, int64_t& length);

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
  // pages; on failure the old file stays as it was, and SaveFailure says why.
  bool SavePDFFile(const std::string& fileName, const TPDFExpectedPages* expected = nullptr);
  bool WritePDF(TStream& stream);
  std::string SaveFailure;
  // The written entries by number, one for each number.
  void SortWrittenEntries();
  // The classic table of the written entries.
  std::string XRefTableText() const;

  // Loading (uPDFXRef.cpp)
  bool LoadPDF(TStream& stream);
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
  void ClearFileText();
  bool LoadEnded(bool loaded);
  bool ParseFileText();
  bool ReadHeader();
  bool ReadXRef();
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
  // Where the object's own text begins in `text`, just past its header
  // "objNum genNum obj" (white space and comments may come first); npos when
  // `text` does not begin with that header.
  static size_t ObjectBodyStart(std::string_view text, int32_t objNum, int32_t genNum);
  void NoteReferencedNumbers();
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
  void ComputeKeys();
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
  // Loading: the entries the file's tables give. Saving: entry 0 and one
  // for each object written, by number.
  std::vector<TPDFXRefEntry> XRefEntries;
  int32_t XRefCount = 0;
  int32_t ImageCounter = 0;
  std::vector<int64_t> XRefSections;
  std::string Version;
  std::string FileText;
  std::unique_ptr<TMappedFile> MappedText;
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
  int32_t PValue = 0;
  TPDFPermissions BasicPermissions = 0;
  TPDFPermissions ExtendedPermissions = 0;
  bool Strength128 = false;
  std::string WorkO;
  std::string WorkU;
  std::string WorkOwnerPassword;
  std::string WorkUserPassword;
  bool ShortP = false;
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
  void NewPageTree();
  TPDFIndObj* TakeDeferredObj(int32_t objNum, int32_t genNum);
  void ClearEncryptionState();
};
