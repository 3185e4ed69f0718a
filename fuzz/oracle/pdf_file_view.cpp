/*
 * Reads a PDF file's bytes the way lenient readers do, so a fuzz oracle can ask which objects a
 * file holds and what they contain. The constructor first scans every "N G obj" header and every
 * standalone "xref" or "trailer" keyword, whose positions bound each object. It then follows the
 * cross-reference chain from the last "startxref" through classic, stream and hybrid sections;
 * when that chain fails, the last trailer naming a catalog and the scanned headers stand in for
 * it. Objects are read on demand through Find, which caches each result (or its absence) in
 * objects_ and decoded object-stream data in streamData_, while reading_ and a depth limit stop
 * reference loops. An encrypted file needs Open with a password before its strings and streams
 * read deciphered; Open empties both caches so objects are read again with the key.
 */
#include "fuzz/oracle/pdf_file_view.h"

#include <algorithm>
#include <utility>

#include "pdf/uPDFAscii85.h"
#include "pdf/uPDFDigest.h"
#include "pdf/uPDFEncrypt.h"
#include "pdf/uPDFFlate.h"
#include "pdf/uPDFLZW.h"

namespace {

// Tokens of one object read at most; a longer one is taken as not closing.
constexpr size_t kMaxTokens = size_t{1} << 20;
// Cross-reference sections of one file read at most.
constexpr int kMaxSections = 4096;
// Objects followed from one (a /Length, an object stream, a filter).
constexpr int kMaxDepth = 8;
// Members of one object stream read at most.
constexpr int64_t kMaxMembers = int64_t{1} << 20;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a canonical integer text, when it is one that fits.
std::optional<int64_t> IntegerOf(const TPdfToken& token) {
  // Only Number tokens count, and at most 18 digits after an optional sign, so value * 10 + digit
  // never leaves int64 (18 nines is below 9.22e18). "+007" gives 7; "1.5" and a bare "-" give
  // none, the first because '.' is no digit, the second because no digits follow the sign.
  if (token.Kind != TPdfTokenKind::Number) return std::nullopt;
  const std::string& text = token.Value;
  const bool negative = !text.empty() && text[0] == '-';
  const size_t first = negative || (!text.empty() && text[0] == '+') ? 1 : 0;
  // The emptiness test uses size() == first, so a lone sign is refused rather than read as 0.
  if (text.size() - first > 18 || text.size() == first) return std::nullopt;
  int64_t value = 0;
  for (size_t at = first; at < text.size(); ++at) {
    if (!IsDigit(text[at])) return std::nullopt;
    value = value * 10 + (text[at] - '0');
  }
  return negative ? -value : value;
}

// The digits at `at` (at most 10) as a number, `at` moved past them.
std::optional<int64_t> TakeDigits(std::string_view text, size_t& at) {
  // Ten digits give at most 9,999,999,999, well inside int64. A run with an eleventh digit is
  // refused, though `at` has then already moved past the first ten; callers that need `at`
  // unchanged pass a copy.
  const size_t start = at;
  int64_t value = 0;
  while (at < text.size() && IsDigit(text[at]) && at - start < 10)
    value = value * 10 + (text[at++] - '0');
  // An empty run (no digit at `at`) and a run longer than ten digits both read as none.
  if (at == start || (at < text.size() && IsDigit(text[at]))) return std::nullopt;
  return value;
}

// Where the body of the object with this header at `at` starts (just after
// "obj"); none when "number generation obj" does not stand there.
std::optional<size_t> HeaderBody(std::string_view text, size_t at, int64_t number,
                                 int64_t* generation) {
  // Filler is skipped before the number and must separate number and generation ("12 0 obj"
  // passes, "12R" does not); after "obj" a regular character refuses the header, so "12 0 objx" is
  // no header.
  at = SkipPdfFiller(text, at);
  const std::optional<int64_t> found = TakeDigits(text, at);
  if (!found || *found != number) return std::nullopt;
  const size_t gap = at;
  at = SkipPdfFiller(text, at);
  if (at == gap) return std::nullopt;
  const std::optional<int64_t> gen = TakeDigits(text, at);
  if (!gen) return std::nullopt;
  at = SkipPdfFiller(text, at);
  // substr clamps at the text's end, so a header cut short just compares unequal instead of
  // reading past the view.
  if (text.substr(at, 3) != "obj") return std::nullopt;
  at += 3;
  if (at < text.size() && IsPdfRegular(text[at])) return std::nullopt;
  if (generation != nullptr) *generation = *gen;
  return at;
}

// The digest comes back as raw bytes, so substr(0, KeyBytes) takes key bytes directly; KeyBytes is
// never above 16.
std::string Md5(const std::string& bytes) { return DigestToBytes(MD5OfString(bytes)); }

// Revision 3 encrypts with 19 further RC4 passes whose key is the file key with every byte XORed
// with the pass number (1 to 19).
std::string XorEach(const std::string& key, int value) {
  std::string out = key;
  for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) ^ value);
  return out;
}

// Least significant byte first: value 0x12345 with 3 bytes appends 0x45, 0x23, 0x01; bytes above
// `bytes` are dropped.
void AppendLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The standard handler's entries (RC4, revisions 2 and 3) and what opens it.
struct TStandardHandler {
  // Revision is 2 or 3 once Open accepts the dictionary; KeyBytes stays 5 (40 bits) for revision 2
  // and is set from /Length for 3. Owner and User hold the /O and /U strings, Identifier the first
  // string of the trailer's /ID, or empty.
  int64_t Revision = 0;
  size_t KeyBytes = 5;
  std::string Owner;
  std::string User;
  uint32_t Permissions = 0;
  std::string Identifier;

  // The file key from the padded user password.
  std::string KeyOf(const std::string& padded) const {
    // The digest input is the padded password, the first 32 bytes of /O, /P as four little-endian
    // bytes and the identifier; /P of -4 becomes 0xFFFFFFFC and appends FC FF FF FF. Revision 3
    // then rehashes the first KeyBytes bytes fifty times.
    std::string input = padded + Owner.substr(0, 32);
    AppendLittleEndian(input, Permissions, 4);
    input += Identifier;
    std::string digest = Md5(input);
    if (Revision >= 3)
      for (int i = 0; i < 50; ++i) digest = Md5(digest.substr(0, KeyBytes));
    return digest.substr(0, KeyBytes);
  }
  bool OpensWith(const std::string& key) const {
    // Revision 2 checks that the padding encrypted with the key equals /U in full; revision 3
    // compares only the first 16 bytes of /U against the padding-and-identifier digest after
    // twenty RC4 passes (key, then the key XORed with 1 to 19).
    if (Revision == 2) return RC4Crypt(key, kPDFPasswordPadding) == User;
    std::string check = RC4Crypt(key, Md5(kPDFPasswordPadding + Identifier));
    for (int i = 1; i <= 19; ++i) check = RC4Crypt(XorEach(key, i), check);
    return User.size() >= 16 && check == User.substr(0, 16);
  }
  // The file key when the password is the user or the owner password.
  std::string Key(const std::string& password) const {
    // The password is tried first as the user password. Failing that it is taken as the owner
    // password: its padded digest (rehashed fifty times for revision 3) keys the decryption of /O,
    // which yields the user password, and that is tried in turn. An empty string means neither
    // opened the file.
    const std::string padded = PadPassword(password);
    std::string key = KeyOf(padded);
    if (OpensWith(key)) return key;
    std::string digest = Md5(padded);
    if (Revision >= 3)
      for (int i = 0; i < 50; ++i) digest = Md5(digest);
    const std::string ownerKey = digest.substr(0, KeyBytes);
    std::string user = Owner;
    if (Revision == 2) {
      user = RC4Crypt(ownerKey, user);
    } else {
      // Counting down from 19 to 0 undoes passes that encrypted with the key XORed with 0 up to
      // 19.
      for (int i = 19; i >= 0; --i) user = RC4Crypt(XorEach(ownerKey, i), user);
    }
    key = KeyOf(PadPassword(user));
    return OpensWith(key) ? key : std::string();
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// TPdfFileObject

size_t TPdfFileObject::ItemEnd(size_t at) const {
  // Returns the index just past the item starting at `at`. A dictionary or array runs to its
  // closer, and an unclosed one, whose Closer is Tokens.size(), runs to the end; a reference takes
  // three tokens. Tokens "[ 1 0 R ]" with Closer[0] = 4 give 5 for index 0 and 4 for index 1.
  if (at >= Tokens.size()) return Tokens.size();
  if (Tokens[at].IsDelimiter("<<") || Tokens[at].IsDelimiter("["))
    return std::min(Closer[at] + 1, Tokens.size());
  if (IsReference(at)) return at + 3;
  return at + 1;
}

// Both numbers must also read through IntegerOf and be nonnegative, so "-1 0 R" and "1 -0 R" are
// no references even though each part is an integer token.
bool TPdfFileObject::IsReference(size_t at, int64_t* number) const {
  if (at + 2 >= Tokens.size() || !Tokens[at].IsInteger(Text) || !Tokens[at + 1].IsInteger(Text) ||
      !Tokens[at + 2].IsWord("R"))
    return false;
  const std::optional<int64_t> value = IntegerOf(Tokens[at]);
  const std::optional<int64_t> generation = IntegerOf(Tokens[at + 1]);
  if (!value || !generation || *value < 0 || *generation < 0) return false;
  if (number != nullptr) *number = *value;
  return true;
}

// Keys pair with the single item after them; a token standing where a key should be becomes an
// entry with Key npos, so a malformed dictionary still advances. "<< /A /B 1 >>" gives /A with
// value /B, then a keyless entry for 1.
std::vector<TPdfFileObject::TEntry> TPdfFileObject::Entries(size_t open) const {
  std::vector<TEntry> entries;
  if (open >= Tokens.size() || !Tokens[open].IsDelimiter("<<")) return entries;
  const size_t end = std::min(Closer[open], Tokens.size());
  size_t at = open + 1;
  while (at < end) {
    if (Tokens[at].Kind == TPdfTokenKind::Name) {
      const size_t value = at + 1;
      // A key right before the closer gets an empty value (Begin == End == end).
      const size_t stop = value < end ? std::min(ItemEnd(value), end) : end;
      entries.push_back({at, value, stop});
      // max keeps the walk moving when the value is empty, so a trailing key cannot stall the
      // loop.
      at = std::max(stop, value);
    } else {
      const size_t stop = std::min(ItemEnd(at), end);
      entries.push_back({std::string::npos, at, stop});
      at = stop;
    }
  }
  return entries;
}

// The first entry with this key wins, so a repeated key reads as its first value; `open` lets a
// dictionary nested in the object be searched.
std::optional<TPdfFileObject::TEntry> TPdfFileObject::Find(std::string_view key,
                                                           size_t open) const {
  for (const TEntry& entry : Entries(open))
    if (entry.Key != std::string::npos && Tokens[entry.Key].Value == key) return entry;
  return std::nullopt;
}

// Walks dictionary values and array items depth first from token 0 with an explicit stack, so deep
// nesting costs no call depth. Keyless entries and stream data are not looked into; a number may
// appear more than once, in stack order rather than text order.
std::vector<int64_t> TPdfFileObject::References() const {
  std::vector<int64_t> numbers;
  std::vector<size_t> pending;
  if (!Tokens.empty()) pending.push_back(0);
  while (!pending.empty()) {
    const size_t at = pending.back();
    pending.pop_back();
    int64_t number = 0;
    if (IsReference(at, &number)) {
      numbers.push_back(number);
    } else if (Tokens[at].IsDelimiter("<<")) {
      for (const TEntry& entry : Entries(at))
        if (entry.Key != std::string::npos && entry.End > entry.Begin)
          pending.push_back(entry.Begin);
    } else if (Tokens[at].IsDelimiter("[")) {
      const size_t end = std::min(Closer[at], Tokens.size());
      for (size_t item = at + 1; item < end; item = ItemEnd(item)) pending.push_back(item);
    }
  }
  return numbers;
}

// Each token in its canonical spelling joined by single spaces, so texts differing only in spacing
// or number spelling compare equal.
std::string TPdfFileObject::CanonicalText(size_t begin, size_t end) const {
  std::string text;
  for (size_t at = begin; at < end && at < Tokens.size(); ++at) {
    if (!text.empty()) text += ' ';
    text += Tokens[at].Canonical();
  }
  return text;
}

// /Type must be a single Name token; an indirect or array value, or none, gives an empty name.
std::string TPdfFileObject::TypeName() const {
  const std::optional<TEntry> type = Find("Type");
  if (!type || type->End != type->Begin + 1 || Tokens[type->Begin].Kind != TPdfTokenKind::Name)
    return {};
  return Tokens[type->Begin].Value;
}

// ---------------------------------------------------------------------------
// TPdfFileView

TPdfFileView::TPdfFileView(std::string_view file) : file_(file) {
  // Text must be set before any token test on the trailer, as IsInteger and IsPlainInteger read
  // through it.
  trailer_.Text = file_;
  // The header scan comes first: ReadObject bounds every object at the next start it finds.
  ScanHeaders();
  ReadTable();
  // Without a whole chain, the scanned headers and the last trailer naming a catalog take the
  // table's place.
  if (!tableRead_) UseScannedTrailer();
  // What was read on the way (a /Length, an object stream) was found
  // through a table not yet whole.
  objects_.clear();
  streamData_.clear();
  // Decided from whichever trailer was kept, the newest section's or the scanned one.
  encrypted_ = trailer_.Find("Encrypt").has_value();
}

// Each standalone "obj" is walked back over whitespace, up to ten generation digits, whitespace
// and up to ten number digits. A number met again gets the later header's body and generation and
// a higher Count; FindAt and UseScannedTrailer pass over headers whose Count is above 1.
void TPdfFileView::ScanHeaders() {
  // Headers are found from the end of each "obj", in the order of the file.
  for (size_t obj = file_.find("obj"); obj != std::string_view::npos;
       obj = file_.find("obj", obj + 1)) {
    // Rejects words such as "objects"; the "obj" ending "endobj" falls out below, as no digits
    // precede it.
    if (obj + 3 < file_.size() && IsPdfRegular(file_[obj + 3])) continue;
    size_t at = obj;
    while (at > 0 && IsPdfWhiteSpace(file_[at - 1])) --at;
    const size_t genEnd = at;
    while (at > 0 && IsDigit(file_[at - 1]) && genEnd - at < 10) --at;
    if (at == genEnd) continue;
    const size_t genStart = at;
    while (at > 0 && IsPdfWhiteSpace(file_[at - 1])) --at;
    if (at == genStart) continue;
    const size_t numberEnd = at;
    while (at > 0 && IsDigit(file_[at - 1]) && numberEnd - at < 10) --at;
    // A regular character before the number refuses it, so "x12 0 obj" and an eleven-digit number
    // are no headers.
    if (at == numberEnd || (at > 0 && IsPdfRegular(file_[at - 1]))) continue;
    size_t digits = at;
    const std::optional<int64_t> number = TakeDigits(file_, digits);
    // Both numbers are read forward from where the backward walk found them; the walk capped each
    // at ten digits, so TakeDigits accepts them.
    digits = genStart;
    const std::optional<int64_t> generation = TakeDigits(file_, digits);
    if (!number || !generation) continue;
    starts_.push_back(at);
    const auto [header, first] = headers_.try_emplace(*number, THeader{*generation, obj + 3});
    if (!first) header->second = {*generation, obj + 3, header->second.Count + 1};
  }
  // A table or a trailer ends the object before it too.
  for (const std::string_view keyword : {"xref", "trailer"}) {
    for (size_t at = file_.find(keyword); at != std::string_view::npos;
         at = file_.find(keyword, at + 1)) {
      const size_t end = at + keyword.size();
      if ((at == 0 || !IsPdfRegular(file_[at - 1])) &&
          (end == file_.size() || !IsPdfRegular(file_[end]))) {
        starts_.push_back(at);
        keywordStarts_.push_back(at);
      }
    }
  }
  // The file's end is the last start, so an object body before it always finds a bound above it.
  starts_.push_back(file_.size());
  std::sort(starts_.begin(), starts_.end());
}

// Each section is read through ReadSection, and any failure empties entries_ and trailer_ so the
// constructor falls back to the scanned headers. tableRead_ is set only once the whole chain has
// read.
void TPdfFileView::ReadTable() {
  const size_t startxref = file_.rfind("startxref");
  if (startxref == std::string_view::npos) return;
  TPdfTokenizer tokenizer(file_, startxref + 9);
  const TPdfToken offset = tokenizer.Next();
  const std::optional<int64_t> start = IntegerOf(offset);
  // The offset after "startxref" must be a plain integer inside the file, else no table is read at
  // all.
  if (!offset.IsPlainInteger(file_) || !start || *start >= static_cast<int64_t>(file_.size()))
    return;
  std::set<size_t> visited;
  std::vector<size_t> pending{static_cast<size_t>(*start)};
  int sections = 0;
  while (!pending.empty()) {
    const size_t position = pending.back();
    pending.pop_back();
    // A section met again closes a loop: no table readers would follow.
    if (!visited.insert(position).second || ++sections > kMaxSections ||
        !ReadSection(position, pending)) {
      // One bad section discards the entries of the good ones too: readers would rebuild the whole
      // table, not part of it.
      entries_.clear();
      trailer_ = TPdfFileObject{};
      return;
    }
  }
  tableRead_ = true;
  // Readers read a listed object from its entry on: a header inside its
  // string is no object to them, one the table lists is another object.
  listedStarts_ = keywordStarts_;
  // Offset 0 is left out: no object starts there for a reader, and Numbers treats such entries
  // apart.
  for (const auto& [number, entry] : entries_)
    if (entry.Kind == 'n' && entry.First > 0 && entry.First < static_cast<int64_t>(file_.size()))
      listedStarts_.push_back(static_cast<size_t>(entry.First));
  listedStarts_.push_back(file_.size());
  std::sort(listedStarts_.begin(), listedStarts_.end());
}

bool TPdfFileView::ReadSection(size_t position, std::vector<size_t>& pending) {
  // The newest section's trailer is the file's; each reader below keeps the
  // first one it is given.
  std::map<int64_t, TEntry> section;
  int64_t prev = -1;
  int64_t stream = -1;
  const size_t at = SkipPdfFiller(file_, position);
  // A standalone "xref" opens a classic section; anything else must be a cross-reference stream's
  // header.
  if (file_.substr(at, 4) == "xref" && (at + 4 >= file_.size() || !IsPdfRegular(file_[at + 4]))) {
    // prev and stream stay -1 when the trailer has no /Prev or /XRefStm.
    if (!ReadClassicSection(at + 4, section, prev, stream)) return false;
    // A hybrid file's stream section adds what its table leaves free or out.
    std::map<int64_t, TEntry> added;
    int64_t ignored = -1;
    if (stream >= 0 && stream < static_cast<int64_t>(file_.size()) &&
        ReadStreamSection(static_cast<size_t>(stream), added, ignored)) {
      for (const auto& [number, entry] : added) {
        auto found = section.find(number);
        // Only numbers the classic section lacks or marks free take the stream's entry; a stream
        // section that does not read is passed over, not failed.
        if (found == section.end() || found->second.Kind == 'f') section[number] = entry;
      }
    }
  } else if (!ReadStreamSection(at, section, prev)) {
    return false;
  }
  // Newer sections were read first: their entries stand.
  for (const auto& [number, entry] : section) entries_.emplace(number, entry);
  if (prev >= 0) {
    // A /Prev beyond the file fails the whole chain.
    if (prev >= static_cast<int64_t>(file_.size())) return false;
    pending.push_back(static_cast<size_t>(prev));
  }
  return true;
}

// Subsections of "first count" then count entries of "offset generation n|f" repeat until
// "trailer"; its dictionary must close. A /Prev that is not a nonnegative integer fails the
// section, while an unusable /XRefStm is just ignored.
bool TPdfFileView::ReadClassicSection(size_t at, std::map<int64_t, TEntry>& entries, int64_t& prev,
                                      int64_t& stream) {
  TPdfTokenizer tokenizer(file_, at);
  for (;;) {
    const TPdfToken token = tokenizer.Next();
    if (token.IsWord("trailer")) {
      TPdfFileObject trailer = ReadObject(file_, token.Stop, false, 0);
      if (!trailer.IsDictionary() || !trailer.Closed) return false;
      // The chain is read newest first, so the first trailer kept is the newest one.
      if (trailer_.Tokens.empty()) trailer_ = trailer;
      const std::optional<TPdfFileObject::TEntry> prevEntry = trailer.Find("Prev");
      if (prevEntry) {
        const std::optional<int64_t> value = IntegerOf(trailer.Tokens[prevEntry->Begin]);
        if (!value || *value < 0) return false;
        prev = *value;
      }
      if (const auto xrefStm = trailer.Find("XRefStm")) {
        const std::optional<int64_t> value = IntegerOf(trailer.Tokens[xrefStm->Begin]);
        if (value && *value >= 0) stream = *value;
      }
      return true;
    }
    const std::optional<int64_t> first = IntegerOf(token);
    const TPdfToken countToken = tokenizer.Next();
    const std::optional<int64_t> count = IntegerOf(countToken);
    if (!token.IsPlainInteger(file_) || !countToken.IsPlainInteger(file_) || !first || !count)
      return false;
    // An entry takes at least six bytes ("0 0 n "): a count beyond that is
    // no count of this file.
    if (*count > static_cast<int64_t>(file_.size() - countToken.Stop) / 6 + 1) return false;
    for (int64_t k = 0; k < *count; ++k) {
      const TPdfToken offset = tokenizer.Next();
      const TPdfToken generation = tokenizer.Next();
      const TPdfToken kind = tokenizer.Next();
      const std::optional<int64_t> offsetValue = IntegerOf(offset);
      const std::optional<int64_t> generationValue = IntegerOf(generation);
      if (!offset.IsPlainInteger(file_) || !generation.IsPlainInteger(file_) || !offsetValue ||
          !generationValue || (!kind.IsWord("n") && !kind.IsWord("f")))
        return false;
      // Within one section the first entry for a number stays.
      entries.emplace(*first + k, TEntry{kind.Value[0], *offsetValue, *generationValue});
    }
  }
}

// The text at `at` must be a header whose number matches its own digits, and the object must be a
// stream typed /XRef. Rows are read big-endian with the /W field widths, over the /Index ranges or
// 0 to /Size. Data ending mid-row ends the section without failing it.
bool TPdfFileView::ReadStreamSection(size_t at, std::map<int64_t, TEntry>& entries, int64_t& prev) {
  at = SkipPdfFiller(file_, at);
  size_t digits = at;
  const std::optional<int64_t> number = TakeDigits(file_, digits);
  if (!number) return false;
  int64_t generation = 0;
  const std::optional<size_t> body = HeaderBody(file_, at, *number, &generation);
  if (!body) return false;
  TPdfFileObject object = ReadObject(file_, *body, true, 0);
  if (!object.IsStream || object.TypeName() != "XRef") return false;
  int64_t widths[3] = {0, 0, 0};
  const std::optional<TPdfFileObject::TEntry> w = object.Find("W");
  // Readers take the first three items and pass over any after them.
  if (!w || !object.Tokens[w->Begin].IsDelimiter("[") || w->End - w->Begin < 5) return false;
  for (int i = 0; i < 3; ++i) {
    const std::optional<int64_t> width = IntegerOf(object.Tokens[w->Begin + 1 + i]);
    // Widths above 8 bytes would not fit the 64-bit field.
    if (!width || *width < 0 || *width > 8) return false;
    widths[i] = *width;
  }
  const std::optional<int64_t> size = IntegerValue(object, "Size", 0);
  std::vector<int64_t> index;
  if (const auto given = object.Find("Index")) {
    if (!object.Tokens[given->Begin].IsDelimiter("[")) return false;
    // i + 1 < End stops before the closing "]"; an odd count of numbers fails the section.
    for (size_t i = given->Begin + 1; i + 1 < given->End; ++i) {
      const std::optional<int64_t> value = IntegerOf(object.Tokens[i]);
      if (!value || *value < 0) return false;
      index.push_back(*value);
    }
    if (index.size() % 2 != 0) return false;
  } else {
    if (!size || *size < 0) return false;
    index = {0, *size};
  }
  if (const auto prevEntry = object.Find("Prev")) {
    const std::optional<int64_t> value = IntegerOf(object.Tokens[prevEntry->Begin]);
    if (!value || *value < 0) return false;
    prev = *value;
  }
  const std::optional<std::string> data = Decoded(object);
  if (!data) return false;
  // A stream section that reads first supplies the trailer dictionary.
  if (trailer_.Tokens.empty()) trailer_ = object;
  const int64_t row = widths[0] + widths[1] + widths[2];
  if (row == 0) return false;
  size_t offset = 0;
  for (size_t pair = 0; pair < index.size(); pair += 2) {
    for (int64_t k = 0; k < index[pair + 1]; ++k) {
      // Rows cut short end the section early but count as read; entries gathered so far stay.
      if (offset + static_cast<size_t>(row) > data->size()) return true;
      // A zero-width type field defaults to 1, in use. With /W [1 2 1], bytes 01 00 0F 00 give an
      // 'n' entry at offset 15, generation 0.
      int64_t fields[3] = {widths[0] == 0 ? 1 : 0, 0, 0};
      for (int i = 0; i < 3; ++i) {
        if (widths[i] == 0) continue;
        uint64_t value = 0;
        for (int64_t b = 0; b < widths[i]; ++b)
          value = (value << 8) | static_cast<unsigned char>((*data)[offset++]);
        fields[i] = static_cast<int64_t>(value);
      }
      // Types other than 0, 1 and 2 give no entry.
      const char kind = fields[0] == 0 ? 'f' : fields[0] == 1 ? 'n' : fields[0] == 2 ? 'c' : 0;
      if (kind != 0) entries.emplace(index[pair] + k, TEntry{kind, fields[1], fields[2]});
    }
  }
  return true;
}

// The trailer search runs from the file's end backwards, so the last trailer whose dictionary has
// a reference /Root wins.
void TPdfFileView::UseScannedTrailer() {
  entries_.clear();
  trailer_ = TPdfFileObject{};
  trailer_.Text = file_;
  // The last trailer that names a catalog, as readers that rebuild a table
  // take it; failing one, the last cross-reference stream that does.
  for (size_t at = file_.rfind("trailer"); at != std::string_view::npos;
       at = at > 0 ? file_.rfind("trailer", at - 1) : std::string_view::npos) {
    TPdfFileObject trailer = ReadObject(file_, at + 7, false, 0);
    const std::optional<TPdfFileObject::TEntry> root = trailer.Find("Root");
    if (trailer.IsDictionary() && root && trailer.IsReference(root->Begin)) {
      trailer_ = std::move(trailer);
      break;
    }
    // at == 0 would make at - 1 wrap, so the search stops here.
    if (at == 0) break;
  }
  // Every header stands for its object, and each object stream for the
  // members no header of their own stands for.
  for (const auto& [number, header] : headers_) entries_[number] = TEntry{'n', -1, 0};
  std::optional<TPdfFileObject> streamTrailer;
  size_t streamTrailerAt = 0;
  // Headers met more than once are passed over. The latest XRef stream with /Root by position is
  // kept as a fallback trailer, and each ObjStm lists members from its pair list.
  for (const auto& [number, header] : headers_) {
    if (header.Count > 1) continue;
    const TPdfFileObject* object = ReadAt(number, header.Body, header.Generation, 0);
    if (object == nullptr || !object->IsStream) continue;
    if (object->TypeName() == "XRef" && object->Find("Root") &&
        (!streamTrailer || header.Body > streamTrailerAt)) {
      streamTrailer = *object;
      streamTrailerAt = header.Body;
    }
    if (object->TypeName() != "ObjStm") continue;
    const std::optional<std::string> data = Decoded(*object);
    const std::optional<int64_t> count = IntegerValue(*object, "N", 0);
    if (!data || !count || *count < 0) continue;
    TPdfTokenizer pairs(*data);
    for (int64_t i = 0; i < std::min(*count, kMaxMembers); ++i) {
      const std::optional<int64_t> member = IntegerOf(pairs.Next());
      // The second of each pair, the member's offset, is not needed here; the pair's position is
      // recorded as the index.
      pairs.Next();
      if (!member) break;
      // emplace keeps an entry a header of the member's own already made.
      entries_.emplace(*member, TEntry{'c', number, i});
    }
  }
  if (trailer_.Tokens.empty() && streamTrailer) trailer_ = std::move(*streamTrailer);
}

// Top-level objects stop at the next start after `body`, at "endobj", or at a second header's
// "obj"; members of an object stream are read up to their text's end. Tokens are gathered until
// every bracket opened is closed. Closer then maps each opener to its matching token, or to
// Tokens.size() when unmatched.
TPdfFileObject TPdfFileView::ReadObject(std::string_view text, size_t body, bool topLevel,
                                        int depth) {
  TPdfFileObject object;
  object.Text = text;
  // An object of the file ends where the next object starts (with the
  // table read, the next one it lists), whatever a string or a stream
  // without its end would swallow: what stands beyond is another object's
  // text, which the engine may write anew.
  const std::vector<size_t>& starts = tableRead_ ? listedStarts_ : starts_;
  // Starts end with the file's size, so upper_bound finds a bound for any body before it.
  const size_t limit =
      topLevel ? *std::upper_bound(starts.begin(), starts.end(), body) : text.size();
  TPdfTokenizer tokenizer(text.substr(0, limit), body);
  std::vector<char> open;
  bool complete = false;
  for (;;) {
    TPdfToken token = tokenizer.Next();
    // "stream" inside an unclosed bracket ends the object, which is then not closed.
    if (token.Kind == TPdfTokenKind::End || (topLevel && token.IsWord("endobj")) ||
        (token.IsWord("stream") && !open.empty()))
      break;
    const size_t count = object.Tokens.size();
    if (token.IsWord("obj") && count >= 2 && object.Tokens[count - 1].IsPlainInteger(text) &&
        object.Tokens[count - 2].IsPlainInteger(text)) {
      // The next object's header: this one lacks its end.
      object.Tokens.resize(count - 2);
      break;
    }
    object.Tokens.push_back(std::move(token));
    const TPdfToken& last = object.Tokens.back();
    if (last.IsDelimiter("<<")) {
      open.push_back('<');
    } else if (last.IsDelimiter("[")) {
      open.push_back('[');
    } else if (!open.empty() && ((last.IsDelimiter(">>") && open.back() == '<') ||
                                 (last.IsDelimiter("]") && open.back() == '['))) {
      open.pop_back();
    }
    if (open.empty()) {
      complete = true;
      // A number may be the first of a reference.
      if (object.Tokens.size() == 1 && last.IsPlainInteger(text)) {
        const size_t after = tokenizer.Position();
        TPdfToken generation = tokenizer.Next();
        TPdfToken r = tokenizer.Next();
        if (generation.IsPlainInteger(text) && r.IsWord("R")) {
          object.Tokens.push_back(std::move(generation));
          object.Tokens.push_back(std::move(r));
        } else {
          tokenizer.SetPosition(after);
        }
      }
      break;
    }
    // An object reaching kMaxTokens tokens stops here unclosed.
    if (object.Tokens.size() >= kMaxTokens) break;
  }
  // An object with no tokens at all also counts as closed.
  object.Closed = complete || object.Tokens.empty();

  object.Closer.assign(object.Tokens.size(), object.Tokens.size());
  std::vector<size_t> stack;
  for (size_t i = 0; i < object.Tokens.size(); ++i) {
    const TPdfToken& token = object.Tokens[i];
    if (token.IsDelimiter("<<") || token.IsDelimiter("[")) {
      stack.push_back(i);
    } else if (!stack.empty() &&
               ((token.IsDelimiter(">>") && object.Tokens[stack.back()].IsDelimiter("<<")) ||
                (token.IsDelimiter("]") && object.Tokens[stack.back()].IsDelimiter("[")))) {
      object.Closer[stack.back()] = i;
      stack.pop_back();
    }
  }

  // Only a closed top-level dictionary followed by "stream" has data.
  if (!topLevel || !complete || !object.IsDictionary()) return object;
  const TPdfToken keyword = tokenizer.Next();
  if (!keyword.IsWord("stream")) return object;
  object.IsStream = true;
  size_t start = keyword.Stop;
  // One CR, one LF, or CR LF after "stream" is skipped before the data.
  if (start < text.size() && text[start] == '\r') ++start;
  if (start < text.size() && text[start] == '\n') ++start;
  // The data ends where /Length says when "endstream" follows there; else
  // at the next "endstream", which readers look for past the headers of
  // other objects too; failing one, where /Length says after all, or at the
  // object's "endobj" or end.
  const std::optional<int64_t> length = IntegerValue(object, "Length", depth + 1);
  const bool lengthFits =
      length && *length >= 0 && static_cast<uint64_t>(*length) <= text.size() - start;
  if (lengthFits) {
    const size_t end = start + static_cast<size_t>(*length);
    size_t after = end;
    while (after < text.size() && IsPdfWhiteSpace(text[after])) ++after;
    // /Length 5, data "hello" and "\nendstream" after it give Data "hello".
    if (text.substr(after, 9) == "endstream") {
      object.Data = std::string(text.substr(start, end - start));
      return object;
    }
  }
  const std::string_view own = text.substr(0, std::max(limit, start));
  // The next "endstream" is searched in the whole text, past other objects' headers.
  size_t end = text.find("endstream", start);
  if (end == std::string_view::npos && lengthFits) {
    object.Data = std::string(text.substr(start, static_cast<size_t>(*length)));
    return object;
  }
  // Without any "endstream", the data runs to this object's "endobj" or bound; the trailing LF and
  // CR are trimmed below.
  if (end == std::string_view::npos) end = own.find("endobj", start);
  if (end == std::string_view::npos) end = own.size();
  if (end > start && text[end - 1] == '\n') --end;
  if (end > start && text[end - 1] == '\r') --end;
  object.Data = std::string(text.substr(start, end - start));
  return object;
}

// A direct value must be one integer token; an indirect one must point at an object that is a
// single integer token. A '.' refuses the value as a real number.
std::optional<int64_t> TPdfFileView::IntegerValue(const TPdfFileObject& object,
                                                  std::string_view key, int depth) {
  const std::optional<TPdfFileObject::TEntry> entry = object.Find(key);
  if (!entry || entry->Begin >= entry->End) return std::nullopt;
  if (entry->End == entry->Begin + 1) {
    const TPdfToken& token = object.Tokens[entry->Begin];
    if (token.Value.find('.') != std::string::npos) return std::nullopt;
    return IntegerOf(token);
  }
  int64_t number = 0;
  if (!object.IsReference(entry->Begin, &number)) return std::nullopt;
  // depth + 1 carries the caller's depth, so a chain of /Length references ends at kMaxDepth.
  const TPdfFileObject* target = FindAt(number, depth + 1);
  if (target == nullptr || target->Tokens.size() != 1 ||
      target->Tokens[0].Value.find('.') != std::string::npos)
    return std::nullopt;
  return IntegerOf(target->Tokens[0]);
}

bool TPdfFileView::Encrypted() const { return encrypted_; }

// -1 when the key is missing or its value is not a reference.
int64_t TPdfFileView::TrailerReference(std::string_view key) const {
  const std::optional<TPdfFileObject::TEntry> entry = trailer_.Find(key);
  int64_t number = -1;
  if (!entry || !trailer_.IsReference(entry->Begin, &number)) return -1;
  return number;
}

// An unencrypted file opens with any password. The Encrypt dictionary is the referenced object, or
// the "<<" inside the trailer when /Encrypt is direct; only the standard handler with V 1 or 2 and
// R 2 or 3 is accepted.
bool TPdfFileView::Open(const std::string& password) {
  if (!encrypted_) return true;
  key_.clear();
  encryptNumber_ = TrailerReference("Encrypt");
  const TPdfFileObject* dict = nullptr;
  size_t open = 0;
  if (encryptNumber_ >= 0) {
    dict = Find(encryptNumber_);
  } else {
    dict = &trailer_;
    // encrypted_ is set only when the trailer has /Encrypt, so Find has a value here.
    open = trailer_.Find("Encrypt")->Begin;
  }
  if (dict == nullptr || open >= dict->Tokens.size() || !dict->Tokens[open].IsDelimiter("<<"))
    return false;
  // Each value must be one token; an indirect or array value counts as missing.
  const auto single = [&](std::string_view key) -> const TPdfToken* {
    const std::optional<TPdfFileObject::TEntry> entry = dict->Find(key, open);
    return entry && entry->End == entry->Begin + 1 ? &dict->Tokens[entry->Begin] : nullptr;
  };
  const auto integer = [&](std::string_view key) -> std::optional<int64_t> {
    const TPdfToken* token = single(key);
    return token != nullptr ? IntegerOf(*token) : std::nullopt;
  };
  const TPdfToken* filter = single("Filter");
  const std::optional<int64_t> version = integer("V");
  const std::optional<int64_t> revision = integer("R");
  const std::optional<int64_t> permissions = integer("P");
  const TPdfToken* owner = single("O");
  const TPdfToken* user = single("U");
  if (filter == nullptr || !filter->Is(TPdfTokenKind::Name, "Standard") || !version ||
      (*version != 1 && *version != 2) || !revision || (*revision != 2 && *revision != 3) ||
      !permissions || owner == nullptr || owner->Kind != TPdfTokenKind::String || user == nullptr ||
      user->Kind != TPdfTokenKind::String)
    return false;
  TStandardHandler handler;
  handler.Revision = *revision;
  if (*revision >= 3) {
    // /Length is read only for V 2 and defaults to 40 bits; below 40 the file does not open.
    const std::optional<int64_t> bits = *version == 2 ? integer("Length") : std::nullopt;
    const int64_t length = bits.value_or(40);
    if (length < 40) return false;
    // The key is at most the digest's 16 bytes: readers take a longer length
    // (or one of odd bits) as what the digest gives of it.
    handler.KeyBytes = static_cast<size_t>(std::min<int64_t>(length / 8, 16));
  }
  handler.Owner = owner->Value;
  handler.User = user->Value;
  // Only the low 32 bits of /P are kept: -4 becomes 0xFFFFFFFC.
  handler.Permissions = static_cast<uint32_t>(static_cast<uint64_t>(*permissions) & 0xFFFFFFFFu);
  if (const auto id = trailer_.Find("ID")) {
    if (trailer_.Tokens[id->Begin].IsDelimiter("[") && id->Begin + 1 < id->End &&
        trailer_.Tokens[id->Begin + 1].Kind == TPdfTokenKind::String)
      handler.Identifier = trailer_.Tokens[id->Begin + 1].Value;
  }
  key_ = handler.Key(password);
  // Objects read before the key existed were not deciphered; emptying the caches makes them read
  // again.
  objects_.clear();
  streamData_.clear();
  return !key_.empty();
}

// The object key is MD5 of the file key, the number's low 3 bytes and the generation's low 2
// bytes, cut to the file key's length plus 5 and at most 16: a 5-byte key gives 10 bytes. Members
// of object streams, the Encrypt dictionary and XRef streams are left as read.
void TPdfFileView::Decipher(TPdfFileObject& object) const {
  if (!encrypted_ || key_.empty() || object.InObjectStream || object.Number == encryptNumber_ ||
      object.TypeName() == "XRef")
    return;
  std::string input = key_;
  AppendLittleEndian(input, static_cast<uint64_t>(object.Number), 3);
  AppendLittleEndian(input, static_cast<uint64_t>(object.Generation), 2);
  const std::string key = Md5(input).substr(0, std::min<size_t>(key_.size() + 5, 16));
  for (TPdfToken& token : object.Tokens)
    if (token.Kind == TPdfTokenKind::String) token.Value = RC4Crypt(key, token.Value);
  if (object.IsStream) object.Data = RC4Crypt(key, object.Data);
}

const TPdfFileObject* TPdfFileView::Find(int64_t number) { return FindAt(number, 0); }

const TPdfFileObject* TPdfFileView::FindAt(int64_t number, int depth) {
  // Numbers 0 and below never name an object, and a depth above kMaxDepth yields nothing.
  if (number <= 0 || depth > kMaxDepth) return nullptr;
  if (auto cached = objects_.find(number); cached != objects_.end())
    return cached->second ? &*cached->second : nullptr;
  // A number already being read is a loop, such as a /Length pointing back into its own object; it
  // gives nullptr and is not cached.
  if (!reading_.insert(number).second) return nullptr;
  const TPdfFileObject* found = nullptr;
  const auto entry = entries_.find(number);
  auto header = headers_.find(number);
  // A number with several headers has no header to repair from.
  if (header != headers_.end() && header->second.Count > 1) header = headers_.end();
  if (entry != entries_.end() && entry->second.Kind == 'n') {
    int64_t generation = 0;
    std::optional<size_t> body;
    if (entry->second.First >= 0 && entry->second.First < static_cast<int64_t>(file_.size()))
      body = HeaderBody(file_, static_cast<size_t>(entry->second.First), number, &generation);
    // The entry is used only when a header with this number and the entry's generation stands at
    // its offset; otherwise the header found by the scan, if any, is read.
    if (body && generation == entry->second.Second) {
      found = ReadAt(number, *body, generation, depth);
    } else if (header != headers_.end()) {
      // Where a table entry misleads, readers repair from the headers.
      found = ReadAt(number, header->second.Body, header->second.Generation, depth);
    }
  } else if (entry != entries_.end() && entry->second.Kind == 'c') {
    found = Member(number, entry->second.First, entry->second.Second, depth);
  } else if (entry == entries_.end() && header != headers_.end()) {
    found = ReadAt(number, header->second.Body, header->second.Generation, depth);
  }
  reading_.erase(number);
  // Failures are cached too, so a missing object is not searched for again until the cache is
  // emptied.
  if (found == nullptr) objects_[number] = std::nullopt;
  return found;
}

// A cached read wins, so a number's first read body stays until Open empties the cache.
const TPdfFileObject* TPdfFileView::ReadAt(int64_t number, size_t body, int64_t generation,
                                           int depth) {
  if (auto cached = objects_.find(number); cached != objects_.end())
    return cached->second ? &*cached->second : nullptr;
  TPdfFileObject object = ReadObject(file_, body, true, depth);
  object.Number = number;
  object.Generation = generation;
  Decipher(object);
  return &*(objects_[number] = std::move(object));
}

// The container must be in use as a stream, not a member itself, with positive /N and nonnegative
// /First. Its decoded data is cached per stream. The member's offset counts from /First; members
// are read without stream data and are not deciphered, as their container already was.
const TPdfFileObject* TPdfFileView::Member(int64_t number, int64_t stream, int64_t index,
                                           int depth) {
  const auto streamEntry = entries_.find(stream);
  if (streamEntry != entries_.end() && streamEntry->second.Kind == 'c') return nullptr;
  const TPdfFileObject* container = FindAt(stream, depth + 1);
  if (container == nullptr || !container->IsStream || index < 0 || index >= kMaxMembers)
    return nullptr;
  const std::optional<int64_t> count = IntegerValue(*container, "N", depth + 1);
  const std::optional<int64_t> first = IntegerValue(*container, "First", depth + 1);
  if (!count || !first || *first < 0 || *count <= 0) return nullptr;
  auto data = streamData_.find(stream);
  if (data == streamData_.end()) {
    std::optional<std::string> decoded = Decoded(*container);
    if (!decoded) return nullptr;
    data = streamData_.emplace(stream, std::move(*decoded)).first;
  }
  const std::string_view text = data->second;
  if (static_cast<uint64_t>(*first) > text.size()) return nullptr;
  // The member under its index, or where the header lists its number.
  TPdfTokenizer pairs(text.substr(0, static_cast<size_t>(*first)));
  std::optional<int64_t> offset;
  std::optional<int64_t> listed;
  for (int64_t i = 0; i < std::min(*count, kMaxMembers); ++i) {
    const std::optional<int64_t> member = IntegerOf(pairs.Next());
    const std::optional<int64_t> at = IntegerOf(pairs.Next());
    if (!member || !at) break;
    if (*member != number) continue;
    if (i == index) offset = at;
    if (!listed) listed = at;
  }
  // The pair at the entry's index wins when it names this number; else the first pair naming it.
  if (!offset) offset = listed;
  if (!offset || *offset < 0 || static_cast<uint64_t>(*offset) > text.size() - *first)
    return nullptr;
  TPdfFileObject object = ReadObject(text, static_cast<size_t>(*first + *offset), false, depth);
  object.Number = number;
  object.InObjectStream = true;
  return &*(objects_[number] = std::move(object));
}

const TPdfFileObject* TPdfFileView::Resolve(const TPdfFileObject& from, size_t at) {
  int64_t number = 0;
  if (!from.IsReference(at, &number)) return nullptr;
  return Find(number);
}

// With a table, every listed in-use object that reads is taken, then references from the trailer
// and those objects reach unlisted ones. Without a table, only what the trailer reaches counts. If
// 2 sits at offset 0 and 1 refers to it, 2 enters only through that reference.
std::set<int64_t> TPdfFileView::Numbers() {
  std::set<int64_t> numbers;
  std::vector<const TPdfFileObject*> pending{&trailer_};
  // An entry in use at offset 0 points at no object: readers find that
  // object by its header only where a reference asks for it.
  const auto atNoOffset = [this](int64_t number) {
    const auto entry = entries_.find(number);
    return entry != entries_.end() && entry->second.Kind == 'n' && entry->second.First == 0;
  };
  if (tableRead_) {
    for (const auto& [number, entry] : entries_) {
      if (entry.Kind == 'f' || atNoOffset(number)) continue;
      if (const TPdfFileObject* object = Find(number)) {
        numbers.insert(number);
        pending.push_back(object);
      }
    }
  }
  // What a reference reaches that the table does not list, readers find by
  // its header.
  while (!pending.empty()) {
    const TPdfFileObject* object = pending.back();
    pending.pop_back();
    for (const int64_t number : object->References()) {
      // Listed numbers were already tried above, except those at offset 0, which only a reference
      // brings in.
      if (numbers.count(number) != 0 ||
          (tableRead_ && entries_.count(number) != 0 && !atNoOffset(number)))
        continue;
      if (const TPdfFileObject* target = Find(number)) {
        numbers.insert(number);
        pending.push_back(target);
      }
    }
  }
  return numbers;
}

// Filters apply in order to the raw data; no /Filter gives the data as it stands, and any filter
// not handled here gives none. Each step's parameters come from /DecodeParms (or /DP): one
// dictionary for the first step, or an array matched by position, where a non-dictionary item
// leaves that step's defaults.
std::optional<std::string> TPdfFileView::Decoded(const TPdfFileObject& stream) {
  // The filters and each one's parameters: a name or an array of names, a
  // dictionary or an array of dictionaries (or nulls), each maybe indirect.
  struct TStep {
    std::string Name;
    const TPdfFileObject* Holder = nullptr;
    size_t Parameters = std::string::npos;  // the "<<" of its parameters in Holder
  };
  std::vector<TStep> steps;
  const auto valueOf = [&](std::string_view key, const TPdfFileObject*& holder, size_t& begin,
                           size_t& end) {
    holder = &stream;
    std::optional<TPdfFileObject::TEntry> entry = stream.Find(key);
    if (!entry) return false;
    begin = entry->Begin;
    end = entry->End;
    int64_t number = 0;
    if (stream.IsReference(begin, &number)) {
      // An indirect value is the whole referenced object, read at depth 1.
      holder = FindAt(number, 1);
      if (holder == nullptr) return false;
      begin = 0;
      end = holder->Tokens.size();
    }
    return begin < end;
  };
  const TPdfFileObject* holder = nullptr;
  size_t begin = 0;
  size_t end = 0;
  // A /Filter that is neither a name nor an array names no filter: readers
  // pass it over.
  if (valueOf("Filter", holder, begin, end) && (holder->Tokens[begin].Kind == TPdfTokenKind::Name ||
                                                holder->Tokens[begin].IsDelimiter("["))) {
    const bool list = holder->Tokens[begin].IsDelimiter("[");
    for (size_t at = list ? begin + 1 : begin; at < (list ? end - 1 : end);
         at = holder->ItemEnd(at)) {
      // A non-name item in a filter array makes the stream undecodable.
      if (holder->Tokens[at].Kind != TPdfTokenKind::Name) return std::nullopt;
      steps.push_back({holder->Tokens[at].Value});
    }
  }
  if (steps.empty()) return stream.Data;
  // DP is tried only when DecodeParms is missing or empty.
  if (valueOf("DecodeParms", holder, begin, end) || valueOf("DP", holder, begin, end)) {
    if (holder->Tokens[begin].IsDelimiter("<<")) {
      steps[0].Holder = holder;
      steps[0].Parameters = begin;
    } else if (holder->Tokens[begin].IsDelimiter("[")) {
      size_t step = 0;
      for (size_t at = begin + 1; at + 1 < end && step < steps.size();
           at = holder->ItemEnd(at), ++step) {
        if (holder->Tokens[at].IsDelimiter("<<")) {
          steps[step].Holder = holder;
          steps[step].Parameters = at;
        }
      }
    }
  }

  std::string data = stream.Data;
  for (const TStep& step : steps) {
    // A parameter must be a single integer token within int32; anything else takes the fallback.
    const auto parameter = [&](std::string_view key, int32_t fallback) {
      if (step.Holder == nullptr) return fallback;
      const std::optional<TPdfFileObject::TEntry> entry = step.Holder->Find(key, step.Parameters);
      if (!entry || entry->End != entry->Begin + 1) return fallback;
      const std::optional<int64_t> value = IntegerOf(step.Holder->Tokens[entry->Begin]);
      return value && *value >= INT32_MIN && *value <= INT32_MAX ? static_cast<int32_t>(*value)
                                                                 : fallback;
    };
    TPredictorParams predictor;
    predictor.Predictor = parameter("Predictor", 1);
    predictor.Colors = parameter("Colors", 1);
    predictor.BitsPerComponent = parameter("BitsPerComponent", 8);
    predictor.Columns = parameter("Columns", 1);
    if (step.Name == "FlateDecode" || step.Name == "Fl") {
      data =
          predictor.Predictor > 1 ? DecodePredictor(data, predictor) : FlateDecompressString(data);
    } else if (step.Name == "LZWDecode" || step.Name == "LZW") {
      TPDFLZWDecompressor decoder;
      decoder.MSBFirst = true;
      decoder.InitialCodeWidth = 9;
      // LZW starts at 9-bit codes, MSB first; EarlyChange is on unless the parameter is an integer
      // other than 1.
      decoder.EarlyChange = parameter("EarlyChange", 1) == 1;
      data = decoder.Decompress(data);
      if (predictor.Predictor > 1) data = UndoPredictor(data, predictor);
    } else if (step.Name == "ASCII85Decode" || step.Name == "A85") {
      data = Ascii85Decode(data);
    } else {
      // Filters such as image codecs are not decoded: the stream's data counts as unreadable.
      return std::nullopt;
    }
  }
  return data;
}
