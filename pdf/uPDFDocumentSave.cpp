// Saving a document as one complete PDF file: header, every object of the
// table in table order, one classic cross-reference table, the trailer and
// the startxref block.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFFileData.h"
#include "pdf/uPDFStructure.h"
#include "platform/Files.h"
#include "platform/MappedFile.h"
#include "platform/ReplacementFile.h"
#include "platform/Streams.h"

namespace {

// The bytes that are white space to readers.
constexpr std::string_view kWhiteSpace("\0\t\n\f\r ", 6);

// Why a save stopped at an object that cannot be written as it was read.
std::string NotReadWhole(const TPDFIndObj& entry, const std::string& why) {
  return "object " + std::to_string(entry.ObjNum) + " of the document could not be read whole, " +
         why;
}

// Trailer keys that describe the cross-reference data of the file the
// document was loaded from; they mean nothing in a file with one classic
// table, and readers would follow the stale offsets.
constexpr const char* kStaleTrailerKeys[] = {"XRefStm", "DecodeParms"};

constexpr const char* kChangedWhileRead =
    "the document was changed by another program while it was read";

std::string TrailerText(const TPDFDictionary& trailer) {
  bool stale = false;
  for (const char* key : kStaleTrailerKeys) stale = stale || trailer.IndexOfKey(key) >= 0;
  if (!stale) return trailer.WriteText();
  TPDFStructure scratch;
  TPDFDictionary* copy = scratch.NewDictionary();
  copy->Assign(&trailer);
  for (const char* key : kStaleTrailerKeys) copy->Remove(key);
  return copy->WriteText();
}

// The header line of an object as the writer writes it, "n g obj" (the
// offset its table entry gives is where these bytes begin), put at `out`,
// which holds at least 32 bytes; its length.
size_t PutObjectHeader(const TPDFIndObj& entry, char* out) {
  char* at = std::to_chars(out, out + 11, entry.ObjNum).ptr;
  *at++ = ' ';
  at = std::to_chars(at, at + 11, entry.GenNum).ptr;
  std::memcpy(at, " obj", 4);
  return static_cast<size_t>(at + 4 - out);
}

std::string ObjectHeader(const TPDFIndObj& entry) {
  char header[32];
  return std::string(header, PutObjectHeader(entry, header));
}

// Whether the value after an object's header (at `body`, npos for none)
// stays open to the end of its text.
bool ValueRunsOn(std::string_view text, size_t body) {
  return body != std::string_view::npos && !PDFValueEndsWithin(text.substr(body));
}

// What GetObjectText puts before the object's own text.
std::string ObjectHeadText(const TPDFIndObj& entry) { return ObjectHeader(entry) + "\n"; }

// A member of an object stream written as its own text (objects of the file
// itself go by WriteOwnTextFromFile): the header written anew, the engine's
// own as its line end, then the bytes after the member's header, which
// readers take as they stand. A member has no "endobj" of its own.
void AppendMemberOwnText(const TPDFIndObj& entry, std::string_view source, std::string& text) {
  size_t body = PDFObjectHeaderEnd(source, entry.ObjNum, entry.GenNum);
  if (body == std::string_view::npos) {
    text.append(source);
    return;
  }
  if (body < source.size() && (source[body] == '\r' || source[body] == '\n')) ++body;
  text += ObjectHeadText(entry);
  text.append(source.substr(body));
  text += "\nendobj\n";
}

std::string XRefLine(int64_t offset, int64_t generation, char kind) {
  char line[48];
  std::snprintf(line, sizeof line, "%010lld %05lld %c \n", static_cast<long long>(offset),
                static_cast<long long>(generation), kind);
  return line;
}

// Writes a classic cross-reference table to a stream through a block of its
// own, which goes to the stream whole when it is full and on Finish. An
// entry is put together by hand, its digits at their fixed places: a
// formatted print for each of a million entries was a sixth of such a save,
// and the table is never held whole in memory. An entry whose generation
// does not fit its five digits (NoteWrittenEntry keeps offsets within ten)
// is printed by XRefLine, wider than the others, as it always was: the
// table's text is the printed one for every entry.
class TXRefTableWriter {
 public:
  static constexpr size_t kEntryBytes = 20;

  explicit TXRefTableWriter(TStream& stream) : stream_(stream), block_(kBlockBytes, '\0') {}

  void Text(std::string_view text) {
    if (used_ + text.size() > block_.size()) Flush();
    if (text.size() > block_.size()) {
      stream_.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
      return;
    }
    text.copy(block_.data() + used_, text.size());
    used_ += text.size();
  }
  void Entry(int64_t offset, int64_t generation, char kind) {
    if (offset < 0 || offset > kMaxOffset || generation < 0 || generation > kMaxGeneration) {
      Text(XRefLine(offset, generation, kind));
      return;
    }
    if (used_ + kEntryBytes > block_.size()) Flush();
    char* line = block_.data() + used_;
    // Ten digits as two runs of five, in 32-bit arithmetic.
    PutDigits(line, static_cast<uint32_t>(offset / 100000));
    PutDigits(line + 5, static_cast<uint32_t>(offset % 100000));
    line[10] = ' ';
    PutDigits(line + 11, static_cast<uint32_t>(generation));
    line[16] = ' ';
    line[17] = kind;
    line[18] = ' ';
    line[19] = '\n';
    used_ += kEntryBytes;
  }
  void Finish() { Flush(); }

 private:
  static constexpr size_t kBlockBytes = size_t{1} << 16;
  static constexpr int64_t kMaxOffset = 9999999999;
  static constexpr int64_t kMaxGeneration = 99999;

  // `value` (below 100000) as five digits, leading zeros included.
  static void PutDigits(char* at, uint32_t value) {
    for (int place = 4; place >= 0; --place) {
      at[place] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  }
  void Flush() {
    stream_.WriteBuffer(block_.data(), static_cast<int64_t>(used_));
    used_ = 0;
  }

  TStream& stream_;
  std::string block_;
  size_t used_ = 0;
};

// A new file written through a buffer: Write raises nothing, a failing write
// is remembered with its errno and reported by Finish, which also flushes the
// buffer.
class TSaveFile : public TStream {
 public:
  explicit TSaveFile(int fd) : fd_(fd) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    const char* bytes = static_cast<const char*>(buffer);
    if (pending_.size() + static_cast<size_t>(count) > kBufferBytes) Drain();
    if (static_cast<size_t>(count) >= kBufferBytes) {
      WriteAll(bytes, static_cast<size_t>(count));
    } else {
      pending_.append(bytes, static_cast<size_t>(count));
    }
    position_ += count;
    return error_ != 0 ? 0 : count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    return offset == 0 && origin != TSeekOrigin::Beginning ? position_ : -1;
  }
  void SetSize(int64_t) override {}
  // 0 when every byte was written, else the errno of the first failure.
  int Finish() {
    Drain();
    return error_;
  }

 private:
  static constexpr size_t kBufferBytes = size_t{1} << 20;
  void Drain() {
    WriteAll(pending_.data(), pending_.size());
    pending_.clear();
  }
  void WriteAll(const char* bytes, size_t count) {
    while (count > 0 && error_ == 0) {
      const ssize_t done = ::write(fd_, bytes, count);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        // A write that takes nothing and gives no reason means a full disk.
        error_ = done < 0 ? errno : ENOSPC;
        break;
      }
      bytes += done;
      count -= static_cast<size_t>(done);
    }
  }

  int fd_;
  std::string pending_;
  int64_t position_ = 0;
  int error_ = 0;
};

TPDFObject* Resolved(TPDFObject* object) {
  auto* reference = dynamic_cast<TPDFIndRef*>(object);
  return reference != nullptr ? reference->Resolve() : object;
}

uint64_t ReferenceKey(int32_t number, int32_t generation) {
  return uint64_t{static_cast<uint32_t>(number)} << 32 | static_cast<uint32_t>(generation);
}

// One walk of a loaded document's page tree, from the catalog's /Pages down
// its /Kids, as readers follow it. A kid is first parsed from the file's text
// into a scratch arena that is emptied for the next one: a page is told from
// its dictionary there and let go, so that walking thousands of pages leaves
// nothing in the document; a Pages node is read through the document, whose
// objects its /Kids are followed in. A node or page counts as the object a
// reference names, so a second reference to it is a second visit. Walk is
// false for a tree that readers would not show as its pages: a kid that is no
// reference to a dictionary (a dictionary written into /Kids is not a page to
// the engine either), an object reached twice, a node nested deeper than
// MaxPageTreeDepth, or a node without /Kids (the root included).
class TPageTreeWalk {
 public:
  explicit TPageTreeWalk(TPDFDocument& document) : document_(document) {}

  bool Walk(TPDFDictionary* catalog) {
    auto* root =
        catalog != nullptr ? dynamic_cast<TPDFDictionary*>(catalog->Get("Pages", true)) : nullptr;
    if (root == nullptr) return false;
    if (const auto* reference = dynamic_cast<const TPDFIndRef*>(catalog->Get("Pages", false)))
      visited_.insert(ReferenceKey(reference->ObjectNumber, reference->Generation));
    return WalkNode(*root, 0);
  }
  // The references of the pages found, in reading order.
  const std::vector<std::pair<int32_t, int32_t>>& Pages() const { return pages_; }

 private:
  enum class TKind { Page, Node, Refused, AskTheDocument };

  // What a kid's dictionary makes it: a page when its /Type says so, or when
  // it has no /Kids and no /Type /Pages; a node otherwise. A dictionary of the
  // scratch arena cannot follow a reference to its /Kids.
  static TKind KindOf(const TPDFDictionary& kid, bool resolvable) {
    const std::string type = kid.TypeName();
    if (type == "Page") return TKind::Page;
    TPDFObject* kids = kid.Get("Kids", false);
    if (!resolvable && dynamic_cast<TPDFIndRef*>(kids) != nullptr) return TKind::AskTheDocument;
    if (resolvable) kids = kid.Get("Kids", true);
    return dynamic_cast<TPDFArray*>(kids) == nullptr && type != "Pages" ? TKind::Page : TKind::Node;
  }

  TKind KindFromText(TPDFIndObj& entry) {
    const std::string text = entry.GetSourceText();
    // Anything but white space before the header (a comment, say) is left to
    // the document, which reads headers its own way.
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos || text[first] < '0' || text[first] > '9')
      return TKind::AskTheDocument;
    const size_t body = PDFObjectHeaderEnd(text, entry.ObjNum, entry.GenNum);
    if (body == std::string::npos) return TKind::AskTheDocument;
    const std::string_view object = std::string_view(text).substr(body);
    scratch_.Clear();
    const auto* kid = dynamic_cast<const TPDFDictionary*>(scratch_.ParseObject(object));
    int64_t dataStart = 0;
    int64_t dataLength = 0;
    // A stream's dictionary is no page, as the document reads the object.
    if (kid == nullptr ||
        document_.FindStreamData(object, dataStart, dataLength) != TPDFDocument::TStreamData::None)
      return TKind::Refused;
    return KindOf(*kid, false);
  }

  bool WalkNode(TPDFDictionary& node, int32_t depth) {
    auto* kids = dynamic_cast<TPDFArray*>(node.Get("Kids", true));
    if (kids == nullptr || depth >= MaxPageTreeDepth) return false;
    for (TPDFObject* kid : kids->Slots()) {
      auto* reference = dynamic_cast<TPDFIndRef*>(kid);
      if (reference == nullptr) return false;
      const int32_t number = reference->ObjectNumber;
      const int32_t generation = reference->Generation;
      if (!visited_.insert(ReferenceKey(number, generation)).second) return false;
      TPDFIndObj* entry = document_.FindIndObj(number, generation);
      if (entry == nullptr) return false;
      TKind kind = entry->Parsed ? TKind::AskTheDocument : KindFromText(*entry);
      TPDFDictionary* child = nullptr;
      if (kind == TKind::AskTheDocument || kind == TKind::Node) {
        child = dynamic_cast<TPDFDictionary*>(entry->GetPDFObject());
        kind = child != nullptr ? KindOf(*child, true) : TKind::Refused;
      }
      if (kind == TKind::Refused) return false;
      if (kind == TKind::Page) {
        pages_.emplace_back(number, generation);
      } else if (!WalkNode(*child, depth + 1)) {
        return false;
      }
    }
    return true;
  }

  TPDFDocument& document_;
  TPDFStructure scratch_;
  std::unordered_set<uint64_t> visited_;
  std::vector<std::pair<int32_t, int32_t>> pages_;
};

// Whether `text` has the operator "Do" with the name operand `name` (as
// written in the resources, so without #-escapes to undo).
bool DrawsName(std::string_view text, const std::string& name) {
  const auto delimiter = [](char c) {
    return std::strchr(" \t\r\n\f/[]<>(){}%", c) != nullptr || c == '\0';
  };
  const std::string operand = "/" + name;
  for (size_t at = text.find(operand); at != std::string_view::npos;
       at = text.find(operand, at + 1)) {
    size_t next = at + operand.size();
    if (next < text.size() && !delimiter(text[next])) continue;
    while (next < text.size() && std::strchr(" \t\r\n\f", text[next]) != nullptr && text[next])
      ++next;
    if (text.substr(next, 2) == "Do" && (next + 2 == text.size() || delimiter(text[next + 2])))
      return true;
  }
  return false;
}

// Whether the object is an image XObject. An image not parsed yet is told
// from its dictionary in the file's text: parsing it would copy its data,
// which is most of the file.
bool IsImageStream(TPDFDocument& document, TPDFObject* value) {
  const auto* reference = dynamic_cast<TPDFIndRef*>(value);
  TPDFIndObj* indObj = reference != nullptr
                           ? document.FindIndObj(reference->ObjectNumber, reference->Generation)
                           : nullptr;
  if (indObj != nullptr && !indObj->Parsed && !indObj->Compressed && indObj->Offset > 0 &&
      indObj->Offset < static_cast<int64_t>(document.FileBytes().size())) {
    std::string_view text =
        document.FileBytes().substr(static_cast<size_t>(indObj->Offset),
                                    static_cast<size_t>(std::max<int64_t>(indObj->Length, 0)));
    const size_t data = PDFStreamKeywordAt(text);
    if (data == text.size()) return false;
    text = text.substr(0, data);
    const size_t key = text.find("/Subtype");
    if (key == std::string_view::npos) return false;
    const size_t name = text.find_first_not_of(" \t\r\n\f", key + 8);
    return name != std::string_view::npos && text.substr(name, 6) == "/Image" &&
           (name + 6 == text.size() || std::strchr(" \t\r\n\f/<>[]()%", text[name + 6]) != nullptr);
  }
  auto* stream = dynamic_cast<TPDFStream*>(Resolved(value));
  if (stream == nullptr || stream->Dictionary == nullptr) return false;
  auto* subtype = dynamic_cast<TPDFName*>(stream->Dictionary->Get("Subtype", true));
  return subtype != nullptr && subtype->Text == "Image";
}

// Whether the page's content draws one of the image XObjects of its
// resources (its own or inherited).
bool DrawsAnImage(TPDFDocument& document, TPDFDictionary* page) {
  TPDFDictionary* resources = nullptr;
  TPDFDictionary* node = page;
  for (int32_t depth = 0; node != nullptr && resources == nullptr && depth <= MaxPageTreeDepth;
       ++depth) {
    resources = dynamic_cast<TPDFDictionary*>(node->Get("Resources", true));
    node = dynamic_cast<TPDFDictionary*>(node->Get("Parent", true));
  }
  auto* xobjects = resources != nullptr
                       ? dynamic_cast<TPDFDictionary*>(resources->Get("XObject", true))
                       : nullptr;
  if (xobjects == nullptr) return false;
  std::vector<std::string> images;
  for (const TPDFPair& pair : xobjects->Pairs()) {
    if (pair.Key != nullptr && IsImageStream(document, pair.Value))
      images.push_back(pair.Key->Text);
  }
  if (images.empty()) return false;
  // Content streams are the one part of a page that is enciphered and read.
  std::vector<TPDFObject*> parts;
  TPDFObject* contents = page->Get("Contents", false);
  if (auto* array = dynamic_cast<TPDFArray*>(Resolved(contents))) {
    parts = array->Slots();
  } else if (contents != nullptr) {
    parts.push_back(contents);
  }
  std::string text;
  for (TPDFObject* part : parts) {
    if (auto* reference = dynamic_cast<TPDFIndRef*>(part)) {
      document.DecryptObjectTree(reference->ObjectNumber, reference->Generation);
    }
    if (auto* stream = dynamic_cast<TPDFStream*>(Resolved(part))) {
      text += stream->DecodedData();
      text += '\n';
    }
  }
  for (const std::string& name : images) {
    if (DrawsName(text, name)) return true;
  }
  return false;
}

// "" when the file holds a document of the expected pages, else what differs.
std::string ReadBackFailure(const std::string& path, const std::string& acceptedPassword,
                            const TPDFExpectedPages& expected) {
  TPDFDocument saved;
  if (!saved.LoadForChecking(path)) return "the saved file does not read back as a PDF document";
  if (saved.EncryptionState() != 0) {
    saved.AcceptPassword(acceptedPassword.empty() ? "" : acceptedPassword.substr(1));
    if (!saved.ChangesAllowed()) return "the saved file does not open with its password";
  }
  auto* catalog = dynamic_cast<TPDFDictionary*>(saved.Trailer->Get("Root", true));
  TPageTreeWalk walk(saved);
  if (!walk.Walk(catalog)) return "the saved file's page tree cannot be followed";
  const auto& pages = walk.Pages();
  auto* tree = dynamic_cast<TPDFDictionary*>(catalog->Get("Pages", true));
  const auto* count = dynamic_cast<TPDFNumeric*>(tree->Get("Count", true));
  const int64_t found = static_cast<int64_t>(pages.size());
  if (found != expected.Count || count == nullptr || count->GetValue() != expected.Count) {
    return "the saved file reads back with " + std::to_string(found) + " pages (/Count " +
           (count != nullptr ? std::to_string(static_cast<int64_t>(count->GetValue())) : "none") +
           ") instead of " + std::to_string(expected.Count);
  }
  for (int32_t page = std::max(expected.FirstDrawn, 1); expected.FirstDrawn > 0 && page <= found;
       ++page) {
    const auto [number, generation] = pages[static_cast<size_t>(page - 1)];
    auto* dictionary = dynamic_cast<TPDFDictionary*>(saved.IndObjLookup(number, generation));
    if (dictionary == nullptr || !DrawsAnImage(saved, dictionary))
      return "page " + std::to_string(page) + " of the saved file draws no image";
  }
  return {};
}

}  // namespace

void TPDFDocument::SortWrittenEntries() {
  const auto byNumber = [](const TPDFXRefEntry& a, const TPDFXRefEntry& b) {
    return a.ObjNum < b.ObjNum;
  };
  // Objects are written in number order but for the rare file that lists
  // them otherwise.
  if (!std::is_sorted(XRefEntries.begin(), XRefEntries.end(), byNumber))
    std::stable_sort(XRefEntries.begin(), XRefEntries.end(), byNumber);
  // Of two objects under one number, the one written last is the one the
  // table names.
  size_t kept = 0;
  for (size_t i = 0; i < XRefEntries.size(); ++i) {
    if (kept > 0 && XRefEntries[kept - 1].ObjNum == XRefEntries[i].ObjNum) --kept;
    XRefEntries[kept++] = XRefEntries[i];
  }
  XRefEntries.resize(kept);
}

void TPDFDocument::WriteXRefTable(TStream& stream) const {
  // Free numbers between objects are listed as free entries, as readers
  // expect of an ordinary table; a longer run of them (a far /Size or
  // reference of the loaded file) starts a new subsection instead, so that
  // the table grows with the objects, not with their numbers.
  constexpr int64_t kMaxListedFreeRun = 1024;
  TXRefTableWriter table(stream);
  table.Text("xref\n");
  for (size_t first = 0; first < XRefEntries.size();) {
    size_t last = first;
    while (last + 1 < XRefEntries.size() &&
           int64_t{XRefEntries[last + 1].ObjNum} - XRefEntries[last].ObjNum - 1 <=
               kMaxListedFreeRun)
      ++last;
    const int32_t start = XRefEntries[first].ObjNum;
    table.Text(std::to_string(start) + " " +
               std::to_string(int64_t{XRefEntries[last].ObjNum} - start + 1) + "\n");
    for (size_t i = first; i <= last; ++i) {
      if (i > first)
        for (int32_t free = XRefEntries[i - 1].ObjNum + 1; free < XRefEntries[i].ObjNum; ++free)
          table.Entry(0, 0, 'f');
      const TPDFXRefEntry& xref = XRefEntries[i];
      table.Entry(xref.InUse ? xref.Offset : 0, xref.GenNum, xref.InUse ? 'n' : 'f');
    }
    first = last + 1;
  }
  table.Finish();
}

std::string TPDFDocument::OwnTextRefusal(const TPDFIndObj& entry, bool encrypted,
                                         std::string_view memberText) {
  if (entry.TextDigest() != entry.ParsedDigest) return "and saving would change it";
  // A member's own text is plain, from its deciphered object stream; the text
  // of any other object is enciphered as its file is.
  if (entry.Compressed ? encrypted : EncryptionChanged)
    return "and its text cannot be enciphered for the saved document";
  if (OwnTextRunsOn(entry, memberText)) return kRunsOn;
  if (StreamDataDisputed(OwnText(entry, memberText))) return kDisputed;
  return {};
}

// An object's text ends where the next object's begins, but readers read its
// value on from there when it does not close before: written on its own, it
// would end where they never ended it (or go on into the next object written
// anew).
bool TPDFDocument::OwnTextRunsOn(const TPDFIndObj& entry, std::string_view memberText) const {
  const TOwnFileText own = OwnText(entry, memberText);
  return ValueRunsOn(own.Text, own.Body);
}

TPDFDocument::TOwnFileText TPDFDocument::OwnText(const TPDFIndObj& entry,
                                                 std::string_view memberText) const {
  TOwnFileText own;
  if (entry.Compressed || !FindOwnFileText(entry, own)) {
    own.Text = memberText;
    own.Body = PDFObjectHeaderEnd(memberText, entry.ObjNum, entry.GenNum);
  }
  return own;
}

bool TPDFDocument::FindOwnFileText(const TPDFIndObj& entry, TOwnFileText& found) const {
  int64_t length = 0;
  if (!SourceSpan(entry, found.Offset, length)) return false;
  found.Text = FileBytes().substr(static_cast<size_t>(found.Offset), static_cast<size_t>(length));
  found.Body = PDFObjectHeaderEnd(found.Text, entry.ObjNum, entry.GenNum);
  return true;
}

bool TPDFDocument::StreamDataDisputed(const TOwnFileText& own) {
  if (own.Body == std::string_view::npos) return false;
  std::string_view body = own.Text.substr(own.Body);
  // Only a text with a second closing keyword before its "endobj" can be
  // disputed: the others are passed by without reading their dictionary (and
  // an indirect length the object names, which would then be parsed).
  const size_t first = body.find("endstream");
  if (first == std::string_view::npos) return false;
  const size_t second = body.find("endstream", first + 9);
  if (second == std::string_view::npos || second > body.find("endobj", first + 9)) return false;
  // The dictionary begins after the header's white space, as LoadObject reads it.
  body.remove_prefix(std::min(body.size(), body.find_first_not_of(kWhiteSpace)));
  int64_t start = 0;
  int64_t length = 0;
  return !body.empty() && FindStreamData(body, start, length) == TStreamData::Disputed;
}

bool TPDFDocument::WritePDF(TStream& stream) {
  ReadingFailure.clear();
  // A document that no password opened (or whose handler is unknown) would be
  // written with new objects left plain among enciphered ones; one loaded
  // for checking would be written without the objects nothing reached.
  if (!ChangesAllowed() || LoadedForChecking) return false;
  try {
    XRefEntries.clear();
    const auto put = [&stream](const std::string& bytes) {
      stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    };
    put("%PDF-" + Version + "\n");
    put("%\xE2\xE3\xCF\xD3\n");

    // Entry 0, then one entry for each object written: numbers no object
    // holds are written as free entries from the table's lines below.
    XRefEntries.reserve(IndObjs.size() + 1);
    XRefEntries.push_back(TPDFXRefEntry{0, 65535, 0, false});

    const bool encrypted = EncryptionState() == 1;
    for (const auto& entry : IndObjs) {
      // A member nothing parsed goes as a plain object does, unparsed.
      if (entry->Compressed && !entry->Parsed && !encrypted && entry->ObjNum >= 0 &&
          WriteMemberOwnText(*entry, stream))
        continue;
      std::string text;
      const TPDFStream* fileStream = nullptr;
      if (entry->Parsed || entry->Compressed) {
        TPDFObject* object = entry->GetPDFObject();
        // Readers take a member's value as the first object of its text: a
        // reference there is the number it begins with, and a dictionary is
        // never a stream, whatever follows. Written as a plain object it
        // would be read as the reference or the stream that the parse makes.
        if (entry->Compressed && (dynamic_cast<const TPDFIndRef*>(object) != nullptr ||
                                  dynamic_cast<const TPDFStream*>(object) != nullptr)) {
          ReadingFailure = NotReadWhole(*entry, kMemberReadApart);
          return false;
        }
        if (encrypted && entry->Decrypted) entry->EncryptInPlace();
        fileStream = dynamic_cast<const TPDFStream*>(object);
        if (fileStream != nullptr && fileStream->FileData() == nullptr) fileStream = nullptr;
        if (!entry->ReadWhole) {
          // What was read of it is not all of it: written anew it would
          // lose the rest.
          const std::string memberText = entry->Compressed ? entry->GetSourceText() : std::string();
          const std::string refusal = OwnTextRefusal(*entry, encrypted, memberText);
          if (!refusal.empty()) {
            ReadingFailure = NotReadWhole(*entry, refusal);
            return false;
          }
          if (TOwnFileText own; !entry->Compressed && FindOwnFileText(*entry, own)) {
            WriteOwnFileText(*entry, own, stream);
            continue;
          }
          AppendMemberOwnText(*entry, entry->Compressed ? memberText : entry->GetSourceText(),
                              text);
          fileStream = nullptr;
        } else if (fileStream != nullptr) {
          // Data still in its file goes from there to the output block by
          // block, between the text before it and the text after it.
          text = ObjectHeadText(*entry) + fileStream->HeadText();
        } else {
          text = entry->GetObjectText();
        }
      } else if (entry->ObjNum >= 0) {
        // Never parsed: copied from the loaded file without a copy of its own
        // in memory, as such an object may be most of a large file. Its text
        // must hold all of its value, as for an object not read whole.
        TOwnFileText own;
        if (!FindOwnFileText(*entry, own)) continue;
        if (ValueRunsOn(own.Text, own.Body)) {
          ReadingFailure = NotReadWhole(*entry, kRunsOn);
          return false;
        }
        if (StreamDataDisputed(own)) {
          ReadingFailure = NotReadWhole(*entry, kDisputed);
          return false;
        }
        WriteOwnFileText(*entry, own, stream);
        continue;
      }
      if (text.empty() || entry->ObjNum < 0) continue;
      if (fileStream == nullptr && text.back() != '\n' && text.back() != '\r') text += '\n';
      NoteWrittenEntry(*entry, stream.Position());
      put(text);
      if (fileStream != nullptr) {
        ReadFileData(*fileStream->FileData(), [&stream](const char* bytes, size_t count) {
          stream.WriteBuffer(bytes, static_cast<int64_t>(count));
        });
        put("\nendstream\nendobj\n");
      }
    }

    SortWrittenEntries();
    const int64_t xrefPosition = stream.Position();
    WriteXRefTable(stream);
    // Objects removed since loading (the encryption dictionary, say) can leave
    // /Size above the table just written.
    auto* size = dynamic_cast<TPDFNumeric*>(Trailer->Get("Size", false));
    if (size != nullptr)
      size->SetValue(static_cast<double>(int64_t{XRefEntries.back().ObjNum} + 1));
    put("trailer\n" + TrailerText(*Trailer));
    put("startxref\n" + std::to_string(xrefPosition) + "\n%%EOF\n");
    // Objects copied from a file that changed meanwhile are not the ones the
    // rest of the document was read from.
    return FileBytesIntact();
  } catch (...) {
    return false;
  }
}

// The header is written anew, then the bytes after the file's header (its
// own line ends, the bytes up to the next object). The file's header itself
// is not copied: white space or a comment in front of it, or a header of
// another form ("5 00obj"), would leave the table pointing elsewhere than at
// a header. A short text goes straight from the loaded file's bytes: the
// check of its value has just read them (all but what follows the value), so
// copying them makes next to nothing resident that was not, and the
// mapping's Intact() after the save tells whether they were the file's. A
// longer one is copied block by block, which makes none of it resident.
void TPDFDocument::WriteOwnFileText(const TPDFIndObj& entry, const TOwnFileText& own,
                                    TStream& stream) {
  constexpr size_t kCopiedFromTheBytes = 4096;
  size_t body = own.Body;
  NoteWrittenEntry(entry, stream.Position());
  if (body == std::string_view::npos) {
    body = 0;
  } else {
    char header[48];
    const size_t length = PutObjectHeader(entry, header);
    stream.WriteBuffer(header, static_cast<int64_t>(length));
  }
  const std::string_view rest = own.Text.substr(body);
  if (rest.size() <= kCopiedFromTheBytes)
    stream.WriteBuffer(rest.data(), static_cast<int64_t>(rest.size()));
  else
    CopyFileBytes(own.Offset + static_cast<int64_t>(body), static_cast<int64_t>(rest.size()),
                  stream);
  if (own.Text.back() != '\n' && own.Text.back() != '\r') stream.WriteBuffer("\n", 1);
}

bool TPDFDocument::WriteMemberOwnText(const TPDFIndObj& entry, TStream& stream) {
  const std::shared_ptr<const TObjectStreamHeader> list = ObjectStreamHeader(entry.StreamObjNum);
  std::string_view text;
  if (list == nullptr || !list->Lists(entry.StreamIndex, entry.ObjNum) ||
      !list->MemberText(entry.StreamIndex, text) || !PDFTextIsOneValue(text))
    return false;
  char header[48];
  size_t length = PutObjectHeader(entry, header);
  header[length++] = '\n';
  NoteWrittenEntry(entry, stream.Position());
  stream.WriteBuffer(header, static_cast<int64_t>(length));
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  stream.WriteBuffer("\nendobj\n", 8);
  return true;
}

void TPDFDocument::NoteWrittenEntry(const TPDFIndObj& entry, int64_t position) {
  if (position > MaxTableOffset) {
    SaveFailure = "the document would be larger than " + std::to_string(MaxTableOffset) +
                  " bytes, the last position a cross-reference table can give";
    throw EWriteError(SaveFailure);
  }
  XRefEntries.push_back(TPDFXRefEntry{entry.ObjNum, std::max(entry.GenNum, 0), position, true});
}

bool TPDFDocument::ReplacesLoadedFile(const std::string& fileName) const {
  if (MappedText == nullptr) return false;
  if (SamePathName(fileName, MappedText->Path())) return true;
  // Another name of the same file: a link to it, or a hard link.
  TFileStamp there;
  return StampOfName(FinalTarget(fileName), there) && there.SameFile(FileUnderName);
}

bool TPDFDocument::SavePDFFile(const std::string& fileName, const TPDFExpectedPages* expected) {
  SaveFailure.clear();
  ReadingFailure.clear();
  TReplacementFile file(fileName);
  if (!file.Open()) {
    SaveFailure = file.ErrorText();
    return false;
  }
  TSaveFile out(file.Fd());
  const bool written = WritePDF(out);
  // A write the system refused stops WritePDF too: its reason comes first.
  if (const int error = out.Finish(); error != 0) {
    SaveFailure = std::strerror(error);
    return false;
  }
  if (!written) {
    if (!FileBytesIntact())
      SaveFailure = kChangedWhileRead;
    else if (!ReadingFailure.empty())
      SaveFailure = ReadingFailure;
    else if (SaveFailure.empty())
      SaveFailure = "the document cannot be written";
    return false;
  }
  if (expected != nullptr) {
    try {
      SaveFailure = ReadBackFailure(file.TempPath(), AcceptedPassword, *expected);
    } catch (...) {
      SaveFailure = "the saved file cannot be read back";
    }
    if (!SaveFailure.empty()) return false;
  }
  // Last of all: a write of the loaded file by another program since it was
  // read would be lost under the rename.
  if (!FileBytesIntact()) {
    SaveFailure = kChangedWhileRead;
    return false;
  }
  // Over the loaded file, the new one takes its place only while the name
  // still leads to it unchanged: a version another program saved there
  // meanwhile, or the name it deleted or renamed away, stays as it left it.
  const bool overLoaded = ReplacesLoadedFile(fileName);
  if (!(overLoaded ? file.CommitOver(FileUnderName) : file.Commit())) {
    SaveFailure = file.TargetChanged() ? kChangedWhileRead : file.ErrorText();
    return false;
  }
  if (overLoaded) {
    // The loaded file's bytes stay readable through the mapping, for a save
    // after this one; the rename that moved it was this one's own.
    FileUnderName = file.Placed();
    MappedText->AcceptOwnChange();
  }
  return true;
}
