#pragma once
// A PDF file's objects as a reader finds them, read with the oracle's own
// tokenizer (pdf_tokens.h), for checks against what the engine wrote.
//
// TPdfFileView finds each object as readers do: through the cross-reference
// data (classic tables and cross-reference streams, newest section first,
// /Prev and /XRefStm followed, an entry of a newer section hiding the older
// ones, a free entry included). A table entry whose offset does not lead to
// the object's header ("n g obj", white space and comments before it, "obj"
// right after the generation allowed), and a number the table does not list
// at all, are looked for where readers that repair a file look: the last
// header of that number in the file. A table that does not read (no
// startxref, a section that is none, an entry that is no entry) is set
// aside as a whole and every object is taken from the headers in the file,
// the trailer from the last "trailer" of the file. Where the file has more
// than one header of a number that is looked for so, readers that trust
// another part of the table may take another one: such an object counts as
// not found, and so is compared by nobody. Object stream members are
// read from the decoded data of their stream. Only the engine's codecs (Flate,
// predictors, LZW, ASCII85, MD5, RC4) are used, on bytes this reader cut out.
//
// An object is its first value: one token, a reference "n g R", or a
// container up to its matching closer, where a closer of the other kind
// inside it is one more token of it; readers pass over what stands between
// that value and "endobj". An object of the file ends at the next header,
// table or trailer at the latest, even inside a string. A container that
// does not close before "endobj", "stream" or that end makes the object
// every token up to there. A dictionary followed by "stream" holds the data after
// the keyword's line end: /Length bytes when "endstream" follows them (white
// space aside), up to the next "endstream" (less one line end) otherwise,
// which readers look for past other objects' headers too, and /Length bytes
// after all where none follows. A /Filter that is no name nor array is no
// filter.
//
// An encrypted file (standard handler, RC4, V 1 or 2, R 2 or 3) is opened
// with a password as the user password or as the owner password; then the
// strings and stream data of every object outside object streams, but for
// the encryption dictionary and cross-reference streams, read deciphered.
//
// Bounded: sections, tokens per object, nesting, object stream members and
// the references followed are capped, and every offset is checked against
// the text, so no file makes it loop, recurse deeply or allocate beyond a
// small multiple of its size.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/oracle/pdf_tokens.h"

// One object: its value's tokens, and for a stream its data.
struct TPdfFileObject {
  int64_t Number = 0;
  int64_t Generation = 0;
  std::vector<TPdfToken> Tokens;
  // For each token that opens a container, the index of its closer;
  // Tokens.size() when it does not close.
  std::vector<size_t> Closer;
  bool Closed = true;  // every container of the value closed
  bool IsStream = false;
  std::string Data;  // raw stream data, deciphered
  bool InObjectStream = false;
  std::string_view Text;  // what the tokens' positions refer to

  bool IsNull() const { return Tokens.empty() || (Tokens.size() == 1 && Tokens[0].IsWord("null")); }
  bool IsDictionary() const { return !Tokens.empty() && Tokens[0].IsDelimiter("<<"); }
  // One past the last token of the item that starts at `at`: a container
  // with everything up to its closer, a reference's three tokens, or one.
  size_t ItemEnd(size_t at) const;
  // Whether the tokens from `at` are "n g R"; its number then.
  bool IsReference(size_t at, int64_t* number = nullptr) const;
  // The entries of the dictionary whose "<<" stands at `open` (0: the
  // object's own): a name and the item after it. A token in a key's place
  // that is no name stands alone, with Key npos.
  struct TEntry {
    size_t Key;
    size_t Begin;
    size_t End;
  };
  std::vector<TEntry> Entries(size_t open = 0) const;
  // The value of the first entry of `key` in that dictionary.
  std::optional<TEntry> Find(std::string_view key, size_t open = 0) const;
  // The numbers that references name where readers follow them: as the
  // value, an entry's value or an array's item, at any depth.
  std::vector<int64_t> References() const;
  // The canonical texts of the tokens [begin, end), one space between.
  std::string CanonicalText(size_t begin, size_t end) const;
  // The name a dictionary's /Type gives; empty when it gives none.
  std::string TypeName() const;
};

class TPdfFileView {
 public:
  explicit TPdfFileView(std::string_view file);

  // Whether the newest trailer has an /Encrypt entry.
  bool Encrypted() const;
  // Opens an encrypted file with the password; true for a file that is not
  // encrypted. Objects read before it stay as they were read.
  bool Open(const std::string& password);
  bool Opened() const { return !encrypted_ || !key_.empty(); }

  const TPdfFileObject& Trailer() const { return trailer_; }
  // The object under the number as a reader finds it; none for a free or
  // unknown number and for one whose object does not read.
  const TPdfFileObject* Find(int64_t number);
  // The object a reference at `at` of `from` names; none when it is no
  // reference or names nothing.
  const TPdfFileObject* Resolve(const TPdfFileObject& from, size_t at);
  // The objects of the file: every number its table gives in use, and every
  // number it does not list that a reference reaches (from the trailer or
  // such an object), where a header of it stands in the file. Without a
  // table, what references reach from the trailer.
  std::set<int64_t> Numbers();
  // The number of the object the trailer's entry names, or -1.
  int64_t TrailerReference(std::string_view key) const;
  bool TableRead() const { return tableRead_; }

  // A stream's data with its filters undone; none when a filter is one the
  // engine's codecs do not undo.
  std::optional<std::string> Decoded(const TPdfFileObject& stream);

 private:
  struct TEntry {
    char Kind;       // 'n', 'c' or 'f'
    int64_t First;   // offset, or the object stream's number
    int64_t Second;  // generation, or the index in the object stream
  };
  struct THeader {
    int64_t Generation;
    size_t Body;    // just after "obj"
    int Count = 1;  // headers of this number in the file
  };

  void ReadTable();
  bool ReadSection(size_t position, std::vector<size_t>& pending);
  bool ReadClassicSection(size_t at, std::map<int64_t, TEntry>& entries, int64_t& prev,
                          int64_t& stream);
  bool ReadStreamSection(size_t at, std::map<int64_t, TEntry>& entries, int64_t& prev);
  void ScanHeaders();
  void UseScannedTrailer();
  TPdfFileObject ReadObject(std::string_view text, size_t body, bool topLevel, int depth);
  const TPdfFileObject* ReadAt(int64_t number, size_t body, int64_t generation, int depth);
  const TPdfFileObject* Member(int64_t number, int64_t stream, int64_t index, int depth);
  const TPdfFileObject* FindAt(int64_t number, int depth);
  std::optional<int64_t> IntegerValue(const TPdfFileObject& object, std::string_view key,
                                      int depth);
  void Decipher(TPdfFileObject& object) const;

  std::string_view file_;
  std::map<int64_t, TEntry> entries_;
  std::map<int64_t, THeader> headers_;  // the last header of each number in the file
  std::vector<size_t> starts_;          // where headers, tables and trailers start, and the end
  std::vector<size_t> keywordStarts_;   // where tables and trailers start
  // With the table read: where the objects it lists, tables and trailers
  // start, and the end.
  std::vector<size_t> listedStarts_;
  bool tableRead_ = false;
  TPdfFileObject trailer_;
  std::map<int64_t, std::optional<TPdfFileObject>> objects_;
  std::map<int64_t, std::string> streamData_;  // decoded object streams
  std::set<int64_t> reading_;                  // numbers being read, against cycles
  bool encrypted_ = false;
  int64_t encryptNumber_ = -1;
  std::string key_;
};
