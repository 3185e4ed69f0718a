#include "pdf/uPDFXRef.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFExtra.h"
#include "pdf/uPDFFlate.h"
#include "pdf/uPDFStructure.h"

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsWhitespace(char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

int64_t Find(std::string_view text, std::string_view what, size_t from = 0) {
  const size_t at = text.find(what, from);
  return at == std::string_view::npos ? -1 : static_cast<int64_t>(at);
}

// A run of digits as a number, saturating instead of overflowing.
// Where the header "n g" of the object whose " obj" is at `obj` begins: back
// over the two numbers and the white space around them.
int64_t HeaderStartBefore(std::string_view text, size_t obj) {
  size_t at = obj;
  for (int word = 0; word < 2; ++word) {
    while (at > 0 && IsWhitespace(text[at - 1])) --at;
    while (at > 0 && IsDigit(text[at - 1])) --at;
  }
  return static_cast<int64_t>(at);
}

int64_t DigitsValue(std::string_view digits) {
  int64_t value = 0;
  for (char c : digits) {
    if (value > (std::numeric_limits<int64_t>::max() - 9) / 10)
      return std::numeric_limits<int64_t>::max();
    value = value * 10 + (c - '0');
  }
  return value;
}

// A fixed-width field of a table entry: its value when every byte is a digit,
// else 0.
int64_t EntryField(std::string_view field) {
  if (field.empty() || !std::all_of(field.begin(), field.end(), IsDigit)) return 0;
  return DigitsValue(field);
}

// A number value of a dictionary entry (not resolved) as a whole number of
// 64 bits; false when the entry is missing, no number or out of range.
bool NumberEntry(TPDFDictionary* dict, const std::string& key, int64_t& value) {
  auto* number = dynamic_cast<TPDFNumeric*>(dict->Get(key, false));
  if (number == nullptr) return false;
  const double v = std::nearbyint(number->GetValue());
  if (!(v >= -9.0e18 && v <= 9.0e18)) return false;
  value = static_cast<int64_t>(v);
  return true;
}

int64_t NumberOrZero(TPDFObject* object) {
  auto* number = dynamic_cast<TPDFNumeric*>(object);
  if (number == nullptr) return 0;
  const double v = std::nearbyint(number->GetValue());
  return v >= -9.0e18 && v <= 9.0e18 ? static_cast<int64_t>(v) : 0;
}

// The rows of a cross-reference stream: its data with the filters undone.
// The usual Flate data is inflated only as far as the rows it may hold need,
// so a compression bomb costs no more than a stream of MaxXRefStreamRows.
std::string StreamRows(TPDFStructure& scratch, TPDFDictionary* dict, std::string_view data,
                       const std::vector<int64_t>& index, const int64_t widths[3]) {
  const int64_t rowWidth = widths[0] + widths[1] + widths[2];
  int64_t rows = 0;
  for (size_t pair = 0; pair + 1 < index.size(); pair += 2)
    rows = std::min(MaxXRefStreamRows,
                    rows + std::clamp<int64_t>(index[pair + 1], 0, MaxXRefStreamRows));
  auto* filter = dynamic_cast<TPDFName*>(dict->Get("Filter", false));
  if (filter != nullptr && (filter->Text == "FlateDecode" || filter->Text == "Fl")) {
    TPredictorParams predictor;
    if (auto* parms = dynamic_cast<TPDFDictionary*>(dict->Get("DecodeParms", false))) {
      predictor.Predictor = parms->GetInteger("Predictor", 1);
      predictor.Colors = parms->GetInteger("Colors", 1);
      predictor.BitsPerComponent = parms->GetInteger("BitsPerComponent", 8);
      predictor.Columns = parms->GetInteger("Columns", 1);
    }
    // A PNG predictor adds one byte to each of its rows, which are normally
    // as wide as the entries.
    const int64_t stored =
        std::max<int64_t>(rowWidth, int64_t{predictor.Columns} * predictor.Colors) + 1;
    const uint64_t limit =
        static_cast<uint64_t>(rows) * static_cast<uint64_t>(std::clamp<int64_t>(stored, 1, 1024)) +
        4096;
    TInflateEnd end;
    const std::string inflated =
        FlateDecompressString(std::string(data), &end, std::min(limit, kMaxDecodedBytes));
    return predictor.Predictor > 1 ? UndoPredictor(inflated, predictor) : inflated;
  }
  TPDFStream* stream = scratch.NewStream(std::string(data));
  stream->SetDictionary(dict);
  return stream->DecodedData();
}

}  // namespace

std::string_view TPDFXRefReader::ReadRange(int64_t position, int64_t count) const {
  const auto size = static_cast<int64_t>(bytes_.size());
  if (position < 0) position = 0;
  if (count <= 0 || position >= size) return {};
  return bytes_.substr(static_cast<size_t>(position),
                       static_cast<size_t>(std::min(count, size - position)));
}

int64_t TPDFXRefReader::FindStartXRef() {
  const auto size = static_cast<int64_t>(bytes_.size());
  int64_t unpadded = size;
  while (unpadded > 0 && size - unpadded < MaxEndPadding &&
         IsWhitespace(bytes_[static_cast<size_t>(unpadded - 1)]))
    --unpadded;
  const int64_t tailStart = std::max<int64_t>(0, unpadded - ReadersLookBytes);
  const std::string_view tail = ReadRange(tailStart, unpadded - tailStart);
  const size_t eof = tail.rfind("%%EOF");
  if (eof == std::string_view::npos) return 0;
  const int64_t eofPosition = tailStart + static_cast<int64_t>(eof);
  const int64_t before = std::max<int64_t>(0, eofPosition - 5000);
  const std::string_view text = ReadRange(before, eofPosition - before);
  size_t end = text.size();
  while (end > 0 && IsWhitespace(text[end - 1])) --end;
  size_t start = end;
  while (start > 0 && IsDigit(text[start - 1])) --start;
  size_t keyword = start;
  while (keyword > 0 && IsWhitespace(text[keyword - 1])) --keyword;
  if (keyword == start || keyword < 9 || text.substr(keyword - 9, 9) != "startxref") Damaged = true;
  // Readers take the last "startxref" near the end, with or without a
  // marker after it: one past the marker's gives them another table.
  const size_t lastStart = tail.rfind("startxref");
  if (lastStart != std::string_view::npos && lastStart > eof) Damaged = true;
  // A keyword (and its number) not wholly in the file's last kilobyte is
  // one that readers may miss, what readers count it from may differ by a
  // line end or two.
  constexpr int64_t kMargin = 64;
  if (lastStart == std::string_view::npos ||
      tailStart + static_cast<int64_t>(lastStart) < size - ReadersLookBytes + kMargin)
    StartOutOfReach = unpadded < size;
  return DigitsValue(text.substr(start, end - start));
}

bool TPDFXRefReader::LinkEntry(TPDFDictionary* dict, const std::string& key, int64_t& position) {
  TPDFObject* value = dict->Get(key, false);
  if (value == nullptr) return false;
  auto* number = dynamic_cast<TPDFNumeric*>(value);
  // Position 0 is the file's header, no section: one reader follows it and
  // rebuilds the table, another takes it as no link.
  if (number == nullptr || number->GetValue() != std::floor(number->GetValue()) ||
      !(number->GetValue() > 0)) {
    Damaged = true;
    return false;
  }
  if (!NumberEntry(dict, key, position)) return false;
  position = Based(position);
  return true;
}

int64_t TPDFXRefReader::Based(int64_t position) const {
  if (position <= 0) return position;
  return position > std::numeric_limits<int64_t>::max() - Base ? std::numeric_limits<int64_t>::max()
                                                               : position + Base;
}

bool TPDFXRefReader::ReadSection(int64_t position) { return Walk(position, TSectionKind::Unknown); }

bool TPDFXRefReader::ReadXRefTable(int64_t position) { return Walk(position, TSectionKind::Table); }

bool TPDFXRefReader::ReadXRefStream(int64_t position) {
  return Walk(position, TSectionKind::Stream);
}

// Depth first, the /XRefStm section of a table before its /Prev, as the
// newest-first rule of the document's table needs. A section is reached on a
// path of sections still being read (its ancestors); reaching one of them
// again is a loop and fails the walk. A section already read along another
// path would give nothing new and is not read again. Only failures on the
// /Prev chain from the first section count.
bool TPDFXRefReader::Walk(int64_t position, TSectionKind kind) {
  struct TPending {
    int64_t Position;
    TSectionKind Kind;
    bool Required;
    size_t Depth;
  };
  std::vector<TPending> pending{{position, kind, true, 0}};
  std::vector<int64_t> path;
  std::unordered_set<int64_t> onPath;
  std::unordered_set<int64_t> read;
  int64_t sections = 0;
  while (!pending.empty()) {
    const TPending node = pending.back();
    pending.pop_back();
    while (path.size() > node.Depth) {
      onPath.erase(path.back());
      path.pop_back();
    }
    if (onPath.count(node.Position) != 0) return false;
    if (!read.insert(node.Position).second) continue;
    if (++sections > MaxXRefSections) return false;
    TLinks links;
    if (!ReadOneSection(node.Position, node.Kind, links)) {
      if (node.Required) return false;
      continue;
    }
    path.push_back(node.Position);
    onPath.insert(node.Position);
    if (links.Prev > 0)
      pending.push_back({links.Prev, TSectionKind::Unknown, node.Required, node.Depth + 1});
    if (links.XRefStm > 0)
      pending.push_back({links.XRefStm, TSectionKind::Unknown, false, node.Depth + 1});
  }
  return true;
}

bool TPDFXRefReader::ReadOneSection(int64_t position, TSectionKind kind, TLinks& links) {
  if (kind == TSectionKind::Table) return ReadTableSection(position, links);
  if (kind == TSectionKind::Stream) return ReadStreamSection(position, links);
  const int64_t windowStart = std::max<int64_t>(0, position - 10);
  const std::string_view window = ReadRange(windowStart, 40);
  const int64_t txref = Find(window, "txref");
  int64_t xref = Find(window, "xref");
  const int64_t obj = Find(window, " obj");
  // The "xref" of a "startxref" is no table.
  if (txref >= 0 && xref == txref + 1) xref = -1;
  // The section is marked where it begins, which a position a few bytes off
  // does not say: the object before it runs up to there.
  const auto marked = [this](int64_t start) {
    if (OnXRefSection) OnXRefSection(start);
  };
  // Readers look for the section right at its position, after white space:
  // one that begins a few bytes off is none to them.
  int64_t at = std::max<int64_t>(position, 0);
  for (const std::string_view from = ReadRange(at, 40);
       at - position < static_cast<int64_t>(from.size()) &&
       IsWhitespace(from[static_cast<size_t>(at - position)]);)
    ++at;
  const auto begins = [&](int64_t start) {
    if (start != at) Damaged = true;
    marked(start);
  };
  if (xref < 0 && obj >= 0) {
    begins(windowStart + HeaderStartBefore(window, static_cast<size_t>(obj)));
    return ReadStreamSection(windowStart + obj + 4, links);
  }
  if (xref >= 0 && (obj < 0 || obj > xref)) {
    begins(windowStart + xref);
    // "xref0" is one word, no keyword, to readers.
    const auto after = static_cast<size_t>(xref) + 4;
    if (after < window.size() && !IsWhitespace(window[after])) Damaged = true;
    return ReadTableSection(windowStart + xref + 4, links);
  }
  marked(position);
  return false;
}

namespace {

// Whether the text between "xref" and "trailer" is a table as readers read
// it, word by word: subsections of a header "first count" and `count`
// entries "offset generation kind", the numbers digits alone and the kind
// "n" or "f", white space between them.
bool TableWordsSound(std::string_view text) {
  size_t at = 0;
  std::string_view word;
  const auto next = [&] {
    while (at < text.size() && IsWhitespace(text[at])) ++at;
    const size_t start = at;
    while (at < text.size() && !IsWhitespace(text[at])) ++at;
    word = text.substr(start, at - start);
    return !word.empty();
  };
  const auto number = [&](int64_t* value) {
    if (!next() || word.size() > 18 ||
        !std::all_of(word.begin(), word.end(), [](char c) { return IsDigit(c); }))
      return false;
    if (value != nullptr) *value = DigitsValue(word);
    return true;
  };
  while (next()) {
    at -= word.size();
    int64_t count = 0;
    if (!number(nullptr) || !number(&count)) return false;
    // Each entry takes words of the text: a count beyond them runs out.
    for (int64_t k = 0; k < count; ++k) {
      if (!number(nullptr) || !number(nullptr) || !next() || (word != "n" && word != "f"))
        return false;
    }
  }
  return true;
}

}  // namespace

bool TPDFXRefReader::ReadTableSection(int64_t position, TLinks& links) {
  int64_t p = position;
  // Subsections, each a header "first count" and its entries. Every round
  // consumes at least the header's digits, so the loop ends at the data's end.
  for (;;) {
    const std::string_view head = ReadRange(p, 20);
    if (Find(head, "trailer") >= 0) break;
    size_t i = 0;
    while (i < head.size() && !IsDigit(head[i])) ++i;
    size_t start = i;
    while (i < head.size() && IsDigit(head[i])) ++i;
    const int64_t first = DigitsValue(head.substr(start, i - start));
    if (i >= head.size()) return false;
    ++i;
    while (i < head.size() && !IsDigit(head[i])) ++i;
    start = i;
    while (i < head.size() && IsDigit(head[i])) ++i;
    const int64_t count = DigitsValue(head.substr(start, i - start));
    if (i >= head.size()) return false;
    ++i;
    while (i < head.size() && !IsDigit(head[i])) ++i;
    if (i >= head.size()) return false;
    p += static_cast<int64_t>(i);
    if (first > kInt32Max || count <= 0) break;
    // A count beyond what the data holds reads what there is.
    const int64_t left = static_cast<int64_t>(bytes_.size()) - p;
    int64_t consumed = 0;
    ReadTableEntries(ReadRange(p, left), first, count, consumed);
    p += consumed;
  }

  const std::string_view tail = ReadRange(p, 2048);
  const int64_t keyword = Find(tail, "trailer");
  if (keyword < 0) return false;
  if (!TableWordsSound(ReadRange(position, p + keyword - position))) Damaged = true;
  // The keyword is a word of its own: "ntrailer" after an entry is no
  // entry's kind and no keyword to readers.
  const std::string_view around = ReadRange(p + keyword - 1, 9);
  if (p + keyword > 0 && !IsWhitespace(around[0])) Damaged = true;
  if (around.size() == 9 && !IsWhitespace(around[8]) && around[8] != '<') Damaged = true;
  const int64_t dictionary = p + keyword + 7;
  // The dictionary must begin near the keyword; its end is where reading it
  // whole finds it.
  if (Find(tail.substr(static_cast<size_t>(keyword) + 7), "<<") < 0) return false;
  TPDFStructure scratch;
  auto* trailer = dynamic_cast<TPDFDictionary*>(ParseWholeDictionary(scratch, dictionary));
  if (trailer == nullptr) return false;
  if (OnTrailer) OnTrailer(trailer->WriteText());
  int64_t value = 0;
  if (LinkEntry(trailer, "XRefStm", value)) links.XRefStm = value;
  if (LinkEntry(trailer, "Prev", value)) links.Prev = value;
  return true;
}

namespace {

// An entry as readers take it: its offset, generation and kind as three words
// ("0000000009 00000 n"), whatever the white space between them (a NUL byte
// too) and the line end after them (one or two bytes, or the space and CR LF
// of a 21-byte line).
bool EntryWords(std::string_view text, size_t& at, int64_t& offset, int64_t& generation,
                char& kind) {
  size_t k = at;
  const auto number = [&](int64_t& value) {
    const size_t start = k;
    while (k < text.size() && IsDigit(text[k]) && k - start < 20) ++k;
    if (k == start || (k < text.size() && IsDigit(text[k]))) return false;
    value = DigitsValue(text.substr(start, k - start));
    return true;
  };
  const auto blanks = [&] {
    const size_t start = k;
    while (k < text.size() && IsWhitespace(text[k])) ++k;
    return k > start;
  };
  if (!number(offset) || !blanks() || !number(generation) || !blanks()) return false;
  if (k >= text.size() || (text[k] != 'n' && text[k] != 'f')) return false;
  kind = text[k++];
  if (k < text.size() && !IsWhitespace(text[k])) return false;
  at = k;
  return true;
}

}  // namespace

void TPDFXRefReader::ReadTableEntries(std::string_view entries, int64_t first, int64_t count,
                                      int64_t& consumed) {
  size_t k = 0;
  for (int64_t number = first; number < first + count && number <= kInt32Max; ++number) {
    int64_t offset = 0;
    int64_t generation = 0;
    char kind = ' ';
    size_t next = k;
    if (!EntryWords(entries, next, offset, generation, kind)) {
      // Not three words: the fields of a 20-byte entry where they stand, so
      // that the entries after it stay in step. Other bytes end the entries.
      if (k + 18 > entries.size() || !IsDigit(entries[k])) break;
      offset = EntryField(entries.substr(k, 10));
      generation = EntryField(entries.substr(k + 11, 5));
      kind = entries[k + 17];
      next = k + 18;
    }
    Entry(number, offset, generation, kind);
    k = next;
    while (k < entries.size() && IsWhitespace(entries[k])) ++k;
  }
  consumed = static_cast<int64_t>(k);
}

TPDFObject* TPDFXRefReader::ParseWholeDictionary(TPDFStructure& scratch, int64_t position,
                                                 size_t* end) const {
  // The usual window first; a dictionary that runs past it is read again
  // in the largest one.
  for (const int64_t window : {int64_t{20480}, MaxSectionDictionaryBytes}) {
    const std::string_view text = ReadRange(position, window);
    size_t parsed = 0;
    bool whole = false;
    TPDFObject* object = scratch.ParseObject(text, parsed, whole);
    if (whole) {
      if (end != nullptr) *end = parsed;
      return object;
    }
    if (static_cast<int64_t>(text.size()) < window) break;
  }
  return nullptr;
}

bool TPDFXRefReader::ReadStreamSection(int64_t position, TLinks& links) {
  TPDFStructure scratch;
  size_t dictEnd = 0;
  // A dictionary read in part would leave out what follows the fault: an
  // /Encrypt there would make the document read as plain.
  auto* dict = dynamic_cast<TPDFDictionary*>(ParseWholeDictionary(scratch, position, &dictEnd));
  if (dict == nullptr || dict->TypeName() != "XRef") return false;
  const std::string_view window = ReadRange(position, static_cast<int64_t>(dictEnd) + 20480);
  int64_t size = 0;
  if (!NumberEntry(dict, "Size", size)) return false;

  std::vector<int64_t> index;
  if (auto* pairs = dynamic_cast<TPDFArray*>(dict->Get("Index", false))) {
    for (int32_t i = 0; i + 1 < pairs->Count(); i += 2) {
      index.push_back(NumberOrZero(pairs->Item(i)));
      index.push_back(NumberOrZero(pairs->Item(i + 1)));
    }
  } else {
    index = {0, size};
  }
  int64_t prev = 0;
  LinkEntry(dict, "Prev", prev);

  auto* widthArray = dynamic_cast<TPDFArray*>(dict->Get("W", false));
  if (widthArray != nullptr && widthArray->Count() >= 3) {
    const int64_t widths[3] = {NumberOrZero(widthArray->Item(0)), NumberOrZero(widthArray->Item(1)),
                               NumberOrZero(widthArray->Item(2))};
    const bool widthsValid = std::all_of(std::begin(widths), std::end(widths), [](int64_t w) {
      return w >= 0 && w <= MaxXRefFieldWidth;
    });
    // The keyword must follow the dictionary (after white space): a "stream"
    // inside the dictionary's strings or names is not it.
    size_t at = dictEnd;
    while (at < window.size() && IsWhitespace(window[at])) ++at;
    int64_t length = 0;
    if (widthsValid && window.substr(at, 6) == "stream" && NumberEntry(dict, "Length", length)) {
      int64_t dataStart = position + static_cast<int64_t>(at) + 6;
      const std::string_view after = ReadRange(dataStart, 1);
      if (after == "\n")
        dataStart += 1;
      else if (after == "\r")
        dataStart += 2;
      const std::string_view data = ReadRange(dataStart, length);
      if (!data.empty())
        ReadStreamEntries(StreamRows(scratch, dict, data, index, widths), index, widths);
    }
  }
  if (OnTrailer) OnTrailer(dict->WriteText());
  if (prev > 0) links.Prev = prev;
  return true;
}

void TPDFXRefReader::ReadStreamEntries(std::string_view rows, const std::vector<int64_t>& index,
                                       const int64_t widths[3]) {
  const int64_t rowWidth = widths[0] + widths[1] + widths[2];
  // Rows of no bytes would give any number of entries at offset 0, which name
  // nothing; the rows the data holds are read, no more.
  if (rowWidth == 0) return;
  size_t at = 0;
  auto field = [&](int64_t width) {
    uint64_t value = 0;
    for (int64_t i = 0; i < width; ++i) {
      value = at < rows.size() ? (value << 8) | static_cast<uint8_t>(rows[at]) : 0;
      ++at;
    }
    return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
  };
  for (size_t pair = 0; pair + 1 < index.size(); pair += 2) {
    const int64_t first = index[pair];
    const int64_t count = index[pair + 1];
    int64_t n = 0;
    for (; n < count && at < rows.size(); ++n) {
      const int64_t number = first + n;
      const int64_t type = widths[0] == 0 ? 1 : field(widths[0]);
      const int64_t second = field(widths[1]);
      const int64_t third = field(widths[2]);
      if (number < 0 || number > kInt32Max) continue;
      switch (type) {
        case 0:
          Entry(number, second, third, 'f');
          break;
        case 1:
          Entry(number, second, widths[2] > 0 ? third : 0, 'n');
          break;
        case 2:
          Entry(number, second, third, 'c');
          break;
        default:
          // A kind of entry readers do not know: they rebuild the table.
          Damaged = true;
          Entry(number, 0, 0, ' ');
          break;
      }
    }
    // Rows that run out before the count, or end inside a row: readers fail
    // such a section and rebuild the table.
    if (n < count) Damaged = true;
  }
  if (at > rows.size()) Damaged = true;
}

void TPDFXRefReader::Entry(int64_t objNum, int64_t offset, int64_t generation, char kind) {
  // Only an offset in use is a position; a member's is its stream's number.
  if (kind == 'n') offset = Based(offset);
  if (OnXRefEntry) OnXRefEntry(objNum, offset, generation, kind);
}

// Loading of TPDFDocument.

namespace {

// A document's table holds at most this many entries, and no more than one
// per 8 bytes of file beyond a floor: an object takes far more room than
// that in any real file, so a claim beyond it cannot be real.
constexpr int64_t kMaxTableEntries = int64_t{1} << 22;
constexpr int64_t kTableEntriesFloor = 65536;

// The run of bytes from "0123456789." at the start of `text`, when it is a
// valid version number (at most one "."; an empty run counts as valid).
bool VersionRun(std::string_view text, std::string& version) {
  size_t end = 0;
  while (end < text.size() && (IsDigit(text[end]) || text[end] == '.')) ++end;
  const std::string run(text.substr(0, end));
  if (!IsPDFNumber(run)) return false;
  version = run;
  return true;
}

}  // namespace

bool TPDFDocument::LoadPDF(TStream& stream) {
  bool loaded = false;
  WalkedMembers.clear();
  LoadedForChecking = false;
  try {
    const int64_t size = stream.Size();
    ClearFileText();
    if (size > 0 && static_cast<uint64_t>(size) < FileText.max_size()) {
      FileText.resize(static_cast<size_t>(size));
      stream.SetPosition(0);
      stream.ReadBuffer(FileText.data(), size);
    }
    loaded = ParseFileText();
  } catch (...) {
    loaded = false;
  }
  return LoadEnded(loaded);
}

namespace {

// Objects of at most this size on average put a header on nearly every page
// of a file, so the check that every entry leads to its object reads all of
// it.
constexpr int64_t kDenseObjectBytes = 32 * 1024;
// The size of an entry of a classic table.
constexpr int64_t kTableEntryBytes = 20;

// Loading reads the cross-reference data at the end of the file in order, and
// the first bytes of every object, which for small objects is every page of
// the file: those are read ahead. A file of large objects (scanned pages) is
// read only where the load looks, so its pages stay on the disk.
void ReadAheadWhereLoadingReads(const TMappedFile& file) {
  const std::string_view bytes = file.Bytes();
  const auto size = static_cast<int64_t>(bytes.size());
  const int64_t table = TPDFXRefReader(bytes).FindStartXRef();
  if (table <= 0 || table >= size) return;
  file.ReadAhead(static_cast<size_t>(table), static_cast<size_t>(size - table));
  const int64_t entries = (size - table) / kTableEntryBytes;
  if (entries > 0 && size / entries <= kDenseObjectBytes) file.ReadAhead(0, bytes.size());
}

}  // namespace

bool TPDFDocument::LoadPDFMapped(const std::string& path, TMapReading reading) {
  return LoadMapped(path, reading, false);
}

bool TPDFDocument::LoadForChecking(const std::string& path) {
  return LoadMapped(path, TMapReading::FromDisk, true);
}

bool TPDFDocument::LoadMapped(const std::string& path, TMapReading reading, bool forChecking) {
  bool loaded = false;
  WalkedMembers.clear();
  LoadedForChecking = forChecking;
  try {
    ClearFileText();
    auto mapped = std::make_shared<TMappedFile>();
    if (mapped->Open(path, reading)) {
      if (forChecking) ReadAheadWhereLoadingReads(*mapped);
      MappedText = std::move(mapped);
      FileUnderName = MappedText->Opened();
      // Bytes of a file cut short or written while it was read are not the
      // file's: nothing read from them counts.
      loaded = ParseFileText() && MappedText->Intact();
    }
  } catch (...) {
    loaded = false;
  }
  return LoadEnded(loaded);
}

bool TPDFDocument::LoadEnded(bool loaded) {
  if (!loaded) ResetDocument();
  AcceptPassword("");
  return loaded;
}

void TPDFDocument::ClearFileText() {
  FileText.clear();
  MappedText.reset();
  LastEndstream = -2;
}

bool TPDFDocument::ParseFileText() {
  if (!ReadHeader()) return false;
  if (!ReadXRef()) return false;
  if (!ObjectHeadersMatch()) return false;
  if (RebuiltBySome && !RebuildFindsTheTable()) return false;
  // A file read back to be checked takes no new object, so the numbers its
  // objects name need not be noted.
  if (!LoadedForChecking) {
    NoteReferencedNumbers();
    if (!TableListsReferencedObjects()) return false;
  }
  // An encrypted file's object streams can only be read once a password is
  // accepted: members taken out of them before would read as null objects
  // for good. So the empty password is tried first, and a document that it
  // does not open gets its page tree when a password is accepted.
  AcceptPassword("");
  if (ChangesAllowed() && !StreamMembersMatch()) return false;
  if (ChangesAllowed() && PageTree->Root == nullptr && !SelectFirstPage()) return false;

  const std::string_view head = FileBytes().substr(0, 1024);
  Linearized = false;
  if (head.find("/Linearized") == std::string_view::npos) return true;
  const size_t obj = head.find(" obj");
  if (obj == std::string_view::npos) return true;
  size_t at = obj;
  auto digitsBefore = [&](int64_t& value) {
    while (at > 0 && !IsDigit(head[at - 1])) --at;
    const size_t end = at;
    while (at > 0 && IsDigit(head[at - 1])) --at;
    value = DigitsValue(head.substr(at, end - at));
    return end > at;
  };
  int64_t generation = 0;
  int64_t number = 0;
  if (!digitsBefore(generation) || !digitsBefore(number)) return true;
  if (number > kInt32Max || generation > kInt32Max) return false;
  TPDFIndObj* entry = FindIndObj(static_cast<int32_t>(number), static_cast<int32_t>(generation));
  if (entry == nullptr) return false;
  auto* parameters = dynamic_cast<TPDFDictionary*>(entry->GetPDFObject());
  if (parameters != nullptr && parameters->IndexOfKey("Linearized") >= 0) {
    Linearized = true;
    parameters->Clear();
  }
  return true;
}

bool TPDFDocument::SelectFirstPage() {
  // Without a page tree under the catalog the file is no document this
  // engine can add pages to; saving it would drop whatever it holds.
  auto* root = dynamic_cast<TPDFDictionary*>(Trailer->Get("Root", true));
  auto* pages = root != nullptr ? dynamic_cast<TPDFDictionary*>(root->Get("Pages", true)) : nullptr;
  if (pages == nullptr || dynamic_cast<TPDFArray*>(pages->Get("Kids", true)) == nullptr)
    return false;
  // The engine's page tree walks every page and prepares page 1 for drawing,
  // which a document that is only read has no use for.
  if (!LoadedForChecking) NewPageTree();
  return true;
}

bool TPDFDocument::ReadHeader() {
  const std::string_view head = FileBytes().substr(0, ReadersLookBytes);
  const size_t pdf = head.find("%PDF-");
  HeaderOffset = 0;
  if (pdf != std::string_view::npos) {
    HeaderOffset = static_cast<int64_t>(pdf);
    return VersionRun(head.substr(pdf + 5, 10), Version);
  }
  const size_t ps = head.find("%!PS-Adobe-");
  if (ps == std::string_view::npos) return false;
  const std::string_view after = head.substr(ps + 11, 20);
  const size_t marker = after.find("PDF-");
  if (marker == std::string_view::npos) return false;
  return VersionRun(after.substr(marker + 4, 10), Version);
}

bool TPDFDocument::ReadXRef() {
  // With bytes before the header, some readers count the table's positions
  // from the file's first byte and others from the header: a table that
  // leads to its objects either way is read so.
  if (ReadXRefFrom(0) && (HeaderOffset == 0 || ObjectHeadersMatch())) return true;
  return HeaderOffset > 0 && ReadXRefFrom(HeaderOffset);
}

bool TPDFDocument::ReadXRefFrom(int64_t base) {
  TPDFXRefReader reader(FileBytes());
  reader.Base = base;
  HighestFileNumber = 0;
  MembersCheck = TMembersCheck::NotYet;
  reader.OnXRefEntry = [this](int64_t objNum, int64_t offset, int64_t generation, char kind) {
    // Numbers beyond 32 bits name no object this engine can hold.
    if (objNum < 0 || objNum > kInt32Max) return;
    HighestFileNumber = std::max(HighestFileNumber, static_cast<int32_t>(objNum));
    if (kind == 'c' && (offset < 0 || offset > kInt32Max)) return;
    XRefEntryFound(static_cast<int32_t>(objNum), offset,
                   static_cast<int32_t>(std::clamp<int64_t>(generation, -1, kInt32Max)), kind);
  };
  reader.OnTrailer = [this](const std::string& text) { TrailerFound(text); };
  reader.OnXRefSection = [this](int64_t position) { XRefSectionFound(position); };

  Trailer = nullptr;
  XRefEntries.clear();
  XRefCount = 0;
  XRefSections.clear();
  const int64_t start = reader.Based(reader.FindStartXRef());
  // Room for the entries a classic table from the start position to the end
  // of the file can hold (20 bytes each), so that a large one is not copied
  // as it grows; bounded, as the position is the file's word.
  const auto tableBytes = static_cast<int64_t>(FileBytes().size()) - start;
  XRefEntries.reserve(static_cast<size_t>(std::clamp<int64_t>(tableBytes / 20, 1000, 1 << 21)));
  bool read = reader.ReadSection(start);
  // No table readers read as this one: they rebuild it from the objects'
  // headers, and may show other objects than this engine would save.
  if (reader.Damaged) read = false;
  // Readers that take the positions the other way, miss the header or the
  // start position rebuild it: those others must be the table's.
  RebuiltBySome = HeaderOffset > 0 || reader.StartOutOfReach;
  XRefEntries.resize(static_cast<size_t>(XRefCount));
  KeepFirstEntryOfEachNumber();
  BuildObjectTable();
  // A document loaded for checking is never saved, and the table made from
  // the entries holds all it needs of them.
  if (LoadedForChecking) {
    XRefEntries = {};
    XRefCount = 0;
  }
  if (Trailer == nullptr) return false;
  // A /Size beyond the largest object number the format allows is no count
  // of real objects: believing it would leave no number for a new one.
  int64_t claimedSize = 0;
  if (NumberEntry(Trailer, "Size", claimedSize) && claimedSize > 1 &&
      claimedSize - 1 <= MaxObjectNumber)
    HighestFileNumber = std::max(HighestFileNumber, static_cast<int32_t>(claimedSize - 1));
  // The table written on saving runs to the highest object number: /Size must
  // say so, whatever the file claimed.
  int32_t highest = 0;
  for (const auto& indObj : IndObjs) highest = std::max(highest, indObj->ObjNum);
  for (const TDeferredObj& object : DeferredObjs) highest = std::max(highest, object.ObjNum);
  Trailer->Put("Size", Structure->NewNumber(static_cast<double>(highest) + 1));
  return read;
}

void TPDFDocument::XRefEntryFound(int32_t objNum, int64_t offset, int32_t generation, char kind) {
  if (kind != 'n' && kind != 'c') return;
  const int64_t limit = std::min<int64_t>(
      kMaxTableEntries, static_cast<int64_t>(FileBytes().size() / 8) + kTableEntriesFloor);
  if (XRefCount >= limit) return;
  TPDFXRefEntry entry;
  entry.ObjNum = objNum;
  entry.InUse = true;
  if (kind == 'n') {
    entry.GenNum = generation;
    entry.Offset = offset;
  } else {
    entry.Compressed = true;
    entry.StreamObjNum = static_cast<int32_t>(offset);
    entry.StreamIndex = generation;
  }
  XRefEntries.resize(static_cast<size_t>(XRefCount));
  XRefEntries.push_back(entry);
  ++XRefCount;
}

// The sections are read newest first, so the first entry of a number is its
// newest; the later ones are dropped. One sort of positions instead of a
// lookup structure per entry keeps a table of a million objects cheap.
void TPDFDocument::KeepFirstEntryOfEachNumber() {
  // One table listing each number once in order, as a saved file has, keeps
  // every entry.
  const auto notAscending = [](const TPDFXRefEntry& a, const TPDFXRefEntry& b) {
    return a.ObjNum >= b.ObjNum;
  };
  if (std::adjacent_find(XRefEntries.begin(), XRefEntries.end(), notAscending) == XRefEntries.end())
    return;
  std::vector<uint32_t> order(XRefEntries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
    return XRefEntries[a].ObjNum < XRefEntries[b].ObjNum;
  });
  std::vector<bool> keep(XRefEntries.size(), false);
  for (size_t k = 0; k < order.size(); ++k)
    keep[order[k]] = k == 0 || XRefEntries[order[k]].ObjNum != XRefEntries[order[k - 1]].ObjNum;
  size_t kept = 0;
  for (size_t i = 0; i < XRefEntries.size(); ++i)
    if (keep[i]) XRefEntries[kept++] = XRefEntries[i];
  XRefEntries.resize(kept);
  XRefCount = static_cast<int32_t>(kept);
}

void TPDFDocument::TrailerFound(const std::string& text) {
  if (Trailer != nullptr) return;
  auto* dict = dynamic_cast<TPDFDictionary*>(Structure->ParseObject(text));
  if (dict == nullptr) return;
  Trailer = dict;
  for (const char* key :
       {"Prev", "Type", "W", "Index", "Length", "Filter", "DecodeParms", "XRefStm"})
    Trailer->Remove(key);
}

void TPDFDocument::XRefSectionFound(int64_t position) { XRefSections.push_back(position); }

void TPDFDocument::BuildObjectTable() {
  // (position, entry index); sections are end marks only (-1) and sort before
  // an entry at the same position, so a cross-reference stream keeps its text.
  std::vector<std::pair<int64_t, int64_t>> marks;
  marks.reserve(XRefSections.size() + XRefEntries.size());
  for (size_t i = 0; i < XRefEntries.size(); ++i)
    if (XRefEntries[i].InUse) marks.emplace_back(XRefEntries[i].Offset, static_cast<int64_t>(i));
  for (int64_t position : XRefSections) marks.emplace_back(position, -1);
  // Objects and sections usually come in the order of their positions.
  if (!std::is_sorted(marks.begin(), marks.end())) std::sort(marks.begin(), marks.end());
  IndObjs.clear();
  DeferredObjs.clear();
  if (LoadedForChecking)
    DeferredObjs.reserve(marks.size());
  else
    IndObjs.reserve(marks.size());
  ForgetObjectIndex();
  const auto fileLength = static_cast<int64_t>(FileBytes().size());
  for (size_t m = 0; m < marks.size(); ++m) {
    if (marks[m].second < 0) continue;
    const TPDFXRefEntry& entry = XRefEntries[static_cast<size_t>(marks[m].second)];
    if (!entry.InUse || entry.GenNum < 0) continue;
    const int64_t end = m + 1 < marks.size() ? marks[m + 1].first : fileLength;
    // An offset outside the file, or one shared with another entry, gives no
    // text: the object reads as the null object.
    const int64_t length = entry.Offset >= 0 && entry.Offset < fileLength
                               ? std::max<int64_t>(0, std::min(end, fileLength) - entry.Offset)
                               : 0;
    if (LoadedForChecking && !entry.Compressed) {
      DeferredObjs.push_back({entry.ObjNum, entry.GenNum, entry.Offset, length, false});
      continue;
    }
    auto indObj = std::make_unique<TPDFIndObj>(this);
    indObj->ObjNum = entry.ObjNum;
    indObj->GenNum = entry.GenNum;
    indObj->Compressed = entry.Compressed;
    indObj->StreamObjNum = entry.StreamObjNum;
    indObj->StreamIndex = entry.StreamIndex;
    indObj->Offset = entry.Offset;
    indObj->Length = length;
    IndObjs.push_back(std::move(indObj));
  }
  const auto byNumber = [](const TDeferredObj& a, const TDeferredObj& b) {
    return std::pair(a.ObjNum, a.GenNum) < std::pair(b.ObjNum, b.GenNum);
  };
  if (!std::is_sorted(DeferredObjs.begin(), DeferredObjs.end(), byNumber))
    std::sort(DeferredObjs.begin(), DeferredObjs.end(), byNumber);
}

namespace {

bool IsRegular(char c) {
  return !IsWhitespace(c) && std::string_view("()<>[]{}/%").find(c) == std::string_view::npos;
}

}  // namespace

bool TPDFDocument::ObjectHeadersMatch() const {
  const std::string_view file = FileBytes();
  const auto matches = [file](int32_t objNum, int32_t genNum, int64_t offset, int64_t length) {
    // Offset 0 is no position: some writers mark missing objects so, and the
    // object reads as the null object as it always has.
    if (offset == 0) return true;
    if (offset < 0 || length <= 0) return false;
    const std::string_view text =
        file.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
    return PDFObjectHeaderEnd(text, objNum, genNum) != std::string_view::npos;
  };
  for (const auto& entry : IndObjs) {
    if (!entry->Compressed && !matches(entry->ObjNum, entry->GenNum, entry->Offset, entry->Length))
      return false;
  }
  for (const TDeferredObj& object : DeferredObjs) {
    if (!object.Taken && !matches(object.ObjNum, object.GenNum, object.Offset, object.Length))
      return false;
  }
  return true;
}

namespace {

// Calls `visit` with the object and generation number of each reference
// "n g R" in `text` whose object number is not beyond MaxObjectNumber; the
// generation may run into the R ("7 0R"), as readers' lexers end a number
// at any other byte. A reference inside a string counts too, which only
// leaves a number unused.
template <class Visit>
void ForEachReferenceIn(std::string_view text, Visit&& visit) {
  for (size_t r = text.find('R'); r != std::string_view::npos; r = text.find('R', r + 1)) {
    if (r + 1 < text.size() && IsRegular(text[r + 1])) continue;
    size_t at = r;
    const auto skipBlanks = [&] {
      const size_t end = at;
      while (at > 0 && IsWhitespace(text[at - 1])) --at;
      return at < end;
    };
    const auto skipDigits = [&] {
      const size_t end = at;
      while (at > 0 && IsDigit(text[at - 1]) && end - at < 10) --at;
      return at < end;
    };
    skipBlanks();
    const size_t generationEnd = at;
    // A generation with a sign or a point ("30 -0 R", "30 .0 R"), which
    // the engine's parser makes a reference of too: its number is kept.
    const auto numeric = [](char c) { return IsDigit(c) || c == '.' || c == '+' || c == '-'; };
    bool digits = false;
    while (at > 0 && numeric(text[at - 1]) && generationEnd - at < 20)
      digits = IsDigit(text[--at]) || digits;
    if (!digits) continue;
    const size_t generationStart = at;
    if (!skipBlanks()) continue;
    const size_t numberEnd = at;
    if (!skipDigits() || (at > 0 && IsRegular(text[at - 1]))) continue;
    const int64_t number = DigitsValue(text.substr(at, numberEnd - at));
    const std::string_view generationText =
        text.substr(generationStart, generationEnd - generationStart);
    const bool plain = std::all_of(generationText.begin(), generationText.end(), IsDigit);
    const int64_t generation = plain ? DigitsValue(generationText) : 0;
    if (number <= MaxObjectNumber && generation <= kInt32Max)
      visit(static_cast<int32_t>(number), static_cast<int32_t>(generation));
  }
}

// Calls `visit` with the object number, generation and position of each
// header "n g obj" in `text`, in the order they stand, as readers that
// rebuild a table find them, until it returns false; the numbers saturate.
template <class Visit>
void ForEachObjectHeaderIn(std::string_view text, Visit&& visit) {
  for (size_t obj = text.find("obj"); obj != std::string_view::npos;
       obj = text.find("obj", obj + 3)) {
    if (obj + 3 < text.size() && IsRegular(text[obj + 3])) continue;
    size_t at = obj;
    const auto back = [&](bool digits) {
      const size_t end = at;
      while (at > 0 && (digits ? IsDigit(text[at - 1]) : IsWhitespace(text[at - 1])) &&
             end - at < 10)
        --at;
      return at < end;
    };
    back(false);
    const size_t generationEnd = at;
    if (!back(true)) continue;
    const size_t generationStart = at;
    if (!back(false)) continue;
    const size_t numberEnd = at;
    if (!back(true) || (at > 0 && IsRegular(text[at - 1]))) continue;
    const int64_t number = DigitsValue(text.substr(at, numberEnd - at));
    const std::string_view generationText =
        text.substr(generationStart, generationEnd - generationStart);
    if (!visit(number, DigitsValue(generationText), at)) return;
  }
}

// Whether `text` holds the header "n g obj" of one of the objects.
bool HoldsHeaderOf(std::string_view text, const std::set<std::pair<int32_t, int32_t>>& objects) {
  bool held = false;
  ForEachObjectHeaderIn(text, [&](int64_t number, int64_t generation, size_t) {
    held = number <= kInt32Max && generation <= kInt32Max &&
           objects.count({static_cast<int32_t>(number), static_cast<int32_t>(generation)}) != 0;
    return !held;
  });
  return held;
}

}  // namespace

void TPDFDocument::NoteReferencedNumbers() {
  // Objects that are never parsed are saved as their own text, references and
  // all: a new object must not take a number one of them names. Stream data
  // is passed over, as it holds no references.
  ListedNumbers.clear();
  UnlistedReferences.clear();
  const std::string_view file = FileBytes();
  for (const auto& entry : IndObjs) {
    if (entry->Compressed || entry->Offset <= 0 || entry->Length <= 0) continue;
    std::string_view text =
        file.substr(static_cast<size_t>(entry->Offset), static_cast<size_t>(entry->Length));
    NoteReferencesIn(text.substr(0, PDFStreamKeywordAt(text)));
  }
  if (Trailer != nullptr) NoteReferencesIn(Trailer->WriteText());
}

void TPDFDocument::NoteReferencesIn(std::string_view text) {
  if (ListedNumbers.empty()) {
    // References name numbers up to MaxObjectNumber only.
    int32_t highest = 0;
    for (const auto& entry : IndObjs) highest = std::max(highest, entry->ObjNum);
    ListedNumbers.assign(static_cast<size_t>(std::min(highest, MaxObjectNumber)) + 1, false);
    // An entry at offset 0 gives no position (a garbled entry reads so too):
    // it does not list its object.
    for (const auto& entry : IndObjs)
      if (entry->ObjNum >= 0 && entry->ObjNum <= MaxObjectNumber &&
          (entry->Compressed || entry->Offset > 0))
        ListedNumbers[static_cast<size_t>(entry->ObjNum)] = true;
  }
  ForEachReferenceIn(text, [this](int32_t number, int32_t generation) {
    HighestFileNumber = std::max(HighestFileNumber, number);
    if (static_cast<size_t>(number) >= ListedNumbers.size() ||
        !ListedNumbers[static_cast<size_t>(number)])
      UnlistedReferences.insert({number, generation});
  });
}

bool TPDFDocument::RebuildFindsTheTable() const {
  // The last header of each number is the object a rebuilt table gives it.
  std::unordered_map<int32_t, std::pair<int32_t, int64_t>> rebuilt;
  bool numbered = true;
  const std::string_view file = FileBytes();
  ForEachObjectHeaderIn(file, [&](int64_t number, int64_t generation, size_t at) {
    numbered = number <= kInt32Max && generation <= kInt32Max;
    if (numbered)
      rebuilt[static_cast<int32_t>(number)] = {static_cast<int32_t>(generation),
                                               static_cast<int64_t>(at)};
    return numbered;
  });
  if (!numbered) return false;
  // Each object the table lists at a position is that header, its entry
  // pointing at it or at the white space and comments before it; a member of
  // an object stream, or an object at no position, has none.
  size_t matched = 0;
  const auto agrees = [&](int32_t number, int32_t generation, int64_t offset, bool positioned) {
    const auto found = rebuilt.find(number);
    if (!positioned) return found == rebuilt.end();
    if (found == rebuilt.end() || found->second.first != generation) return false;
    const int64_t at = found->second.second;
    const size_t end =
        PDFObjectHeaderEnd(file.substr(static_cast<size_t>(offset)), number, generation);
    ++matched;
    return at >= offset && end != std::string_view::npos && at < offset + static_cast<int64_t>(end);
  };
  for (const auto& entry : IndObjs)
    if (!agrees(entry->ObjNum, entry->GenNum, entry->Offset,
                !entry->Compressed && entry->Offset > 0))
      return false;
  for (const TDeferredObj& object : DeferredObjs)
    if (!object.Taken && !agrees(object.ObjNum, object.GenNum, object.Offset, object.Offset > 0))
      return false;
  // And no header stands for a number the table leaves out.
  return matched == rebuilt.size();
}

bool TPDFDocument::TableListsReferencedObjects() {
  // A reference to a number that no table lists is legal and reads as null;
  // but when the file holds that object under its own header, the table is
  // short of it, and the saved file would lose it.
  const bool listed = UnlistedReferences.empty() || !HoldsHeaderOf(FileBytes(), UnlistedReferences);
  UnlistedReferences.clear();
  return listed;
}

bool TPDFDocument::StreamMembersMatch() {
  if (MembersCheck == TMembersCheck::NotYet)
    MembersCheck = CheckStreamMembers() ? TMembersCheck::Sound : TMembersCheck::Damaged;
  return MembersCheck == TMembersCheck::Sound;
}

bool TPDFDocument::CheckStreamMembers() {
  // Grouped by their object stream, so that each is decoded once.
  std::vector<const TPDFIndObj*> members;
  for (const auto& entry : IndObjs)
    if (entry->Compressed) members.push_back(entry.get());
  std::stable_sort(members.begin(), members.end(), [](const TPDFIndObj* a, const TPDFIndObj* b) {
    return a->StreamObjNum < b->StreamObjNum;
  });
  std::shared_ptr<const TObjectStreamHeader> header;
  for (size_t i = 0; i < members.size(); ++i) {
    const TPDFIndObj& member = *members[i];
    if (i == 0 || members[i - 1]->StreamObjNum != member.StreamObjNum) {
      header = ObjectStreamHeader(member.StreamObjNum);
      if (header == nullptr) return false;
      // Members are parsed only when the document is saved, after new objects
      // were numbered: the numbers their text names are kept from them too
      // (a file read back to be checked takes no new object).
      const std::string_view decoded = header->Decoded;
      if (!LoadedForChecking)
        NoteReferencesIn(decoded.substr(static_cast<size_t>(
            std::min<int64_t>(header->First, static_cast<int64_t>(decoded.size())))));
    }
    if (!header->Lists(member.StreamIndex, member.ObjNum)) return false;
  }
  return LoadedForChecking || TableListsReferencedObjects();
}
