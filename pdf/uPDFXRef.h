#pragma once
// The cross-reference reader of a loaded PDF file.
//
// TPDFXRefReader walks the cross-reference data of a file held in memory:
// classic tables and cross-reference streams, each section's trailer, and the
// /XRefStm and /Prev chains of hybrid and incrementally updated files, from
// the newest section to the oldest. It only reports what it finds, through
// three events; the document (TPDFDocument's loading members, implemented in
// uPDFXRef.cpp) answers them and builds its object table. Every position and
// count the file states is taken in 64 bits and checked against the bytes
// there are; chains are walked without recursion, a section that leads back
// to one still being read fails the walk, and the number of sections is
// capped, so no file makes the reader loop, recurse deeply or allocate more
// than its own size.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TPDFDictionary;
class TPDFObject;
class TPDFStructure;

// How many cross-reference sections one walk reads at most. Files updated
// incrementally many hundred times are rare; more is taken as a hostile chain.
inline constexpr int64_t MaxXRefSections = 4096;

// The widest field of a cross-reference stream row that holds a number (an
// offset, an object number, a generation): 8 bytes, a 64-bit value.
inline constexpr int64_t MaxXRefFieldWidth = 8;

// How many rows of one cross-reference stream are read at most, and so how
// far its data is inflated: a stream claiming more (a compression bomb, a
// /Size in the billions) is read up to there.
inline constexpr int64_t MaxXRefStreamRows = int64_t{1} << 20;

// The longest trailer or cross-reference stream dictionary that is read. One
// that does not end within it is no dictionary read whole, and the section
// fails.
inline constexpr int64_t MaxSectionDictionaryBytes = int64_t{1} << 20;

// The most padding (NUL bytes, white space, as mail programs leave) passed
// over after the end marker to find it. Readers look in the last kilobyte of
// a file only, and rebuild the table when the marker is not there.
inline constexpr int64_t MaxEndPadding = int64_t{1} << 20;

// The bytes from the end of a file that readers look in for the start
// position, and from its start for the header.
inline constexpr int64_t ReadersLookBytes = 1024;

class TPDFXRefReader {
 public:
  // (object number, offset, generation, kind): kind 'n' in use, 'f' free,
  // 'c' stored in an object stream (offset is then the object stream's number
  // and generation the index in it), ' ' a stream entry of an unknown type.
  using TXRefEntryEvent =
      std::function<void(int64_t objNum, int64_t offset, int64_t generation, char kind)>;
  // The PDF text of a section's trailer, or of a cross-reference stream's
  // dictionary.
  using TTrailerEvent = std::function<void(const std::string& text)>;
  // The byte position of each section about to be read.
  using TXRefSectionEvent = std::function<void(int64_t position)>;

  // Reads `bytes`, which must outlive the reader; events unset.
  explicit TPDFXRefReader(std::string_view bytes) : bytes_(bytes) {}

  // At most `count` bytes from `position` (a negative one counts as 0), never
  // past the end; empty when none remain.
  std::string_view ReadRange(int64_t position, int64_t count) const;

  // The number standing before the last "%%EOF" of the last 1024 bytes
  // before the padding at the end (the value of the last "startxref"); 0
  // when there is none. Without the keyword "startxref" right before it,
  // readers take another one (the last keyword's) or rebuild the table: that
  // sets Damaged. A keyword the padding puts out of the last 1024 bytes of the
  // file sets StartOutOfReach.
  int64_t FindStartXRef();

  // The section at `position` and all older ones it chains to; true when every
  // section of the /Prev chain was read (the /XRefStm sections may fail).
  bool ReadSection(int64_t position);
  // One classic table starting right after its "xref" keyword, or one
  // cross-reference stream starting right after its " obj", then the sections
  // they chain to.
  bool ReadXRefTable(int64_t position);
  bool ReadXRefStream(int64_t position);

  TXRefEntryEvent OnXRefEntry;
  TTrailerEvent OnTrailer;
  TXRefSectionEvent OnXRefSection;
  // Set when what was read is no table readers read as such (a start
  // position without its keyword, a section that begins elsewhere than at
  // its position, a table whose words are not subsection headers and
  // entries): they rebuild the table from the objects' headers,
  // and may find other objects than the ones read here.
  bool Damaged = false;
  // Set when padding after the marker puts the start keyword where some
  // readers do not look: they rebuild the table from the objects' headers.
  bool StartOutOfReach = false;
  // Added to every position the file states (the start position, /Prev,
  // /XRefStm, an entry's offset other than 0): the header's position, for a
  // file whose positions count from its header, not from its first byte.
  int64_t Base = 0;
  // A stated position above 0 moved on by Base, saturating.
  int64_t Based(int64_t position) const;

 private:
  enum class TSectionKind { Unknown, Table, Stream };
  // The sections one section points to; 0 for none.
  struct TLinks {
    int64_t Prev = 0;
    int64_t XRefStm = 0;
  };

  bool Walk(int64_t position, TSectionKind kind);
  // The position a section's `key` (/Prev, /XRefStm) links to; false when
  // there is none. A value other than a whole number above 0, which readers
  // take apart (a reference as its number or as the object it names, a
  // fraction cut or refused, 0 followed or not), sets Damaged.
  bool LinkEntry(TPDFDictionary* dict, const std::string& key, int64_t& position);
  bool ReadOneSection(int64_t position, TSectionKind kind, TLinks& links);
  bool ReadTableSection(int64_t position, TLinks& links);
  bool ReadStreamSection(int64_t position, TLinks& links);
  void ReadTableEntries(std::string_view entries, int64_t first, int64_t count, int64_t& consumed);
  // The dictionary at `position`, read whole, in `scratch` (with `end`, the
  // offset after it); none when it is not read whole.
  TPDFObject* ParseWholeDictionary(TPDFStructure& scratch, int64_t position,
                                   size_t* end = nullptr) const;
  void ReadStreamEntries(std::string_view rows, const std::vector<int64_t>& index,
                         const int64_t widths[3]);
  void Entry(int64_t objNum, int64_t offset, int64_t generation, char kind);

  std::string_view bytes_;
};
