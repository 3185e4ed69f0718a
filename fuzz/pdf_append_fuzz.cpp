// The scanning tool's whole append road on a document of outside origin: the
// document is loaded through the façade, given one page with a JPEG image in
// the calls and the order the tool makes them, compressed, saved with the
// tool's read-back and then read back with the engine. A save the read-back
// refuses writes nothing, which must hold too. When the load and every step of
// the road succeeded, the saved document must hold the old pages unchanged
// plus the new one:
// - the page count one higher, the new page the last one the engine finds;
// - every page reached once through /Kids (when the old tree was so), the old
//   ones in their order and under their object numbers, the new one last;
// - each node's /Count equal to the pages below it (when the old tree was so);
// - each old page drawing the same content bytes with the same resources and
//   other entries as before, followed through every reference;
// - the new page drawing the image, sized as asked;
// - no new object under a number the file already used: an object of its
//   table, a number a reference reachable from its trailer names, or one below
//   its trailer's /Size (when that is within the largest object number).
// The old state is read from the input with the engine's reader alone, which
// adds no object (a full load prepares page 1 for drawing, which may), so a
// numbering fault cannot hide on both sides of the comparison.
//
// The old objects are compared once more by the fuzz targets' own reader
// (fuzz/oracle), which shares no code with the engine's parser, so that an
// object the engine read only in part cannot pass as whole on both sides.
// Every object the original holds as readers find it (through its table, by
// its header where the table misses it, or by the headers alone, as readers
// rebuild a table, where its table does not read; an object with two headers
// found so is left out) must stand in the saved document, whose table must
// read, under its number and generation with the same tokens, compared by
// value: numbers by their value ("0.50" as "0.5", "+1" as "1", and ended
// where readers end them, so "1 00R" is "1 0 R"), names and strings by their
// bytes (a literal string as a hex string of the same bytes), other words by
// their bytes; white space, comments and whatever stands between an object's
// value and its "endobj" count for nothing, as readers pass over them. A
// missing object counts as the null object. The append may change:
// - in pages, /Parent and /Contents, whose streams must stay in their order
//   (new ones may join); a page without a box on it or up its parents may be
//   given a default one (US Letter, or the root node's box at the origin) in
//   place of its /MediaBox entry that is no box;
// - in page tree nodes, /Count, /Parent and /Kids, whose items must stay as
//   they were with references to the new pages added;
// - in the content streams of pages, /Length, /Filter, /DecodeParms and the
//   data, which must decode to the same bytes (line ends at the end aside);
// - in every other stream, /Length, the data staying the same or decoding to
//   the same bytes;
// - in the catalog, /Metadata where it had one, which may name a new
//   unfiltered metadata stream (/Type /Metadata /Subtype /XML): the append
//   makes the document's XMP metadata agree with its Info dictionary;
// - the Info dictionary (the one either trailer names), the encryption
//   dictionary, cross-reference streams, the linearization dictionary (which
//   no longer holds), the /Kids and /Contents arrays of their own (checked
//   through their nodes and pages), and the trailer.
// An encrypted original must not be appended to on the road without a
// password; on the road with one, it opens with the empty password (a file
// whose table does not read and whose trailer with the catalog does not open
// so is left alone: the engine's trailer may be another) and the saved
// document with the new one, and strings and stream data compare deciphered.
//
// The first byte chooses the road and is not part of the document. Even: the
// road without a password, where an encrypted document is refused as the tool
// refuses it. Odd: the road with a password, where a document encrypted with
// an empty user password is opened and made plain, and the saved document is
// encrypted with the password and read back with it.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fuzz/oracle/pdf_file_view.h"
#include "fuzz/oracle/pdf_tokens.h"
#include "imaging/EnJpgGr.h"
#include "pdf/uPDFDocument.h"
#include "pdf/uPDFFacade.h"
#include "pdf/uPDFPageTree.h"
#include "pdf/uPDFStructure.h"
#include "pdf/uPDFXRef.h"
#include "platform/Streams.h"

namespace {

// The scan: a small grey JPEG of the tool's own writer, at 100 dpi.
constexpr int32_t kScanWidth = 32;
constexpr int32_t kScanHeight = 16;
constexpr uint16_t kScanDpi = 100;
constexpr char kPassword[] = "scan";
// A fingerprint stops growing here; both sides stop alike when they are equal.
constexpr size_t kMaxFingerprint = size_t{1} << 22;

// A folder in memory where there is one: every save syncs the file and its
// folder, which on a disk would cost most of the time of a run.
std::filesystem::path TempFolder() {
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

std::string TempPath(const char* extension) {
  return (TempFolder() / ("mervane_pdf_append_fuzz." + std::to_string(::getpid()) + extension))
      .string();
}

// The scan's file and the saved document, both of this process.
const std::string& ScanPath() {
  static const std::string path = TempPath(".jpg");
  return path;
}
const std::string& SavedPath() {
  static const std::string path = TempPath(".pdf");
  return path;
}

// The document the current input saved, for a failure to show.
std::string_view CurrentSaved;

// The check that failed, and with MERVANE_PDF_APPEND_KEEP naming a file, the
// saved document written there for a closer look.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "pdf_append: %s\n", what.c_str());
  if (const char* keep = std::getenv("MERVANE_PDF_APPEND_KEEP")) {
    std::ofstream out(keep, std::ios::binary);
    out.write(CurrentSaved.data(), static_cast<std::streamsize>(CurrentSaved.size()));
  }
  std::error_code ignored;
  std::filesystem::remove(ScanPath(), ignored);
  std::filesystem::remove(SavedPath(), ignored);
  std::abort();
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where two texts first differ, with some text before, for a failure to show.
std::string Around(const std::string& was, const std::string& is) {
  const size_t at = static_cast<size_t>(
      std::mismatch(was.begin(), was.end(), is.begin(), is.end()).first - was.begin());
  const size_t from = at > 40 ? at - 40 : 0;
  return "was [" + was.substr(from, 100) + "], is [" + is.substr(from, 100) + "]";
}

// The scan's file, written once per process and removed at its exit, and its
// bytes, which the saved image must carry unchanged.
struct TScanFile {
  std::string Path = ScanPath();
  std::string Bytes;

  TScanFile() {
    TJpegGraphic page;
    page.NewImage(kScanWidth, kScanHeight, cf256Grays, nullptr, kScanDpi, kScanDpi);
    for (int32_t x = 0; x < kScanWidth; ++x) page.SetPixelIndex(x, x % kScanHeight, 200);
    page.SaveToFile(Path);
    Bytes = ReadFileBytes(Path);
    if (Bytes.empty()) Fail("the scan could not be written");
  }
  ~TScanFile() {
    std::error_code ignored;
    std::filesystem::remove(Path, ignored);
  }
  TScanFile(const TScanFile&) = delete;
  TScanFile& operator=(const TScanFile&) = delete;
  static const TScanFile& Scan() {
    static const TScanFile scan;
    return scan;
  }
};

template <class T>
T* As(TPDFObject* object) {
  return dynamic_cast<T*>(object);
}

TPDFObject* Resolved(TPDFObject* object) {
  if (auto* reference = As<TPDFIndRef>(object)) return reference->Resolve();
  return object;
}

// The document as its file holds it: the header, the cross-reference data
// and the trailer read, objects parsed when reached, nothing added; made plain
// with the password when it is encrypted with the standard handler. None when
// the file does not read so or does not open with the password.
std::unique_ptr<TPDFDocument> FileView(std::string_view bytes, const std::string& password) {
  auto document = std::make_unique<TPDFDocument>();
  try {
    document->FileText.assign(bytes);
    if (!document->ReadHeader() || !document->ReadXRef()) return nullptr;
    // Without a tree, accepting a password cannot make one (and its objects).
    document->PageTree.reset();
    const int32_t encryption = document->EncryptionState();
    if (encryption == kPDFEncryptedUnsupported) return nullptr;
    if (encryption == kPDFEncryptedSupported) {
      if (!document->CheckUserPassword(password)) return nullptr;
      document->AcceptPassword(password);
      if (!document->RemoveEncryption()) return nullptr;
    }
  } catch (...) {
    return nullptr;
  }
  return document;
}

// The /Size of the newest trailer as the file states it (the reader's
// document replaces it); -1 when it is no number.
double StatedSize(std::string_view bytes) {
  std::string newest;
  TPDFXRefReader reader(bytes);
  reader.OnTrailer = [&](const std::string& text) {
    if (newest.empty()) newest = text;
  };
  reader.ReadSection(reader.FindStartXRef());
  TPDFStructure scratch;
  auto* trailer = As<TPDFDictionary>(scratch.ParseObject(newest));
  auto* size = trailer != nullptr ? As<TPDFNumeric>(trailer->Get("Size", false)) : nullptr;
  return size != nullptr ? size->GetValue() : -1;
}

// The pages reached from the catalog's /Pages through references in /Kids, in
// order, each node and page entered once. Clean: nothing was reached twice
// and the depth bound was not met. Consistent: every node's /Count equals the
// pages found below it.
struct TPageWalk {
  std::vector<TPDFDictionary*> Pages;
  std::vector<int32_t> Numbers;  // the object number each page was reached by
  bool Clean = true;
  bool Consistent = true;

  explicit TPageWalk(TPDFDocument& document) {
    auto* catalog = As<TPDFDictionary>(document.Trailer->Get("Root", true));
    auto* root = catalog != nullptr ? As<TPDFDictionary>(catalog->Get("Pages", true)) : nullptr;
    if (root == nullptr) return;
    seen_.insert(root);
    CheckCount(root, Walk(root, 1));
  }

 private:
  int64_t Walk(TPDFDictionary* node, int32_t depth) {
    auto* kids = As<TPDFArray>(node->Get("Kids", true));
    if (kids == nullptr) return 0;
    if (depth > MaxPageTreeDepth) {
      Clean = false;
      return 0;
    }
    int64_t found = 0;
    for (int32_t i = 0; i < kids->Count(); ++i) {
      auto* reference = As<TPDFIndRef>(kids->Item(i));
      if (reference == nullptr) continue;
      auto* kid = As<TPDFDictionary>(reference->Resolve());
      if (kid == nullptr) continue;
      if (!seen_.insert(kid).second) {
        Clean = false;
        continue;
      }
      const std::string type = kid->TypeName();
      if (type == "Pages") {
        const int64_t below = Walk(kid, depth + 1);
        CheckCount(kid, below);
        found += below;
      } else if (type == "Page") {
        Pages.push_back(kid);
        Numbers.push_back(reference->ObjectNumber);
        ++found;
      }
    }
    return found;
  }

  void CheckCount(TPDFDictionary* node, int64_t pages) {
    auto* count = As<TPDFNumeric>(node->Get("Count", true));
    if (count == nullptr || count->GetValue() != static_cast<double>(pages)) Consistent = false;
  }

  std::unordered_set<const TPDFObject*> seen_;
};

// Every object number a reference reachable from the trailer names, whether
// or not an object stands under it.
std::set<int32_t> ReferencedNumbers(TPDFDocument& document) {
  std::set<int32_t> numbers;
  std::unordered_set<const TPDFObject*> seen;
  std::vector<std::pair<TPDFObject*, int32_t>> pending{{document.Trailer, 0}};
  while (!pending.empty()) {
    auto [object, depth] = pending.back();
    pending.pop_back();
    if (object == nullptr || depth > kPDFMaxNesting || !seen.insert(object).second) continue;
    if (auto* reference = As<TPDFIndRef>(object)) {
      numbers.insert(reference->ObjectNumber);
      pending.emplace_back(reference->Resolve(), 0);
    } else if (auto* dict = As<TPDFDictionary>(object)) {
      for (const TPDFPair& pair : dict->Pairs()) pending.emplace_back(pair.Value, depth + 1);
    } else if (auto* array = As<TPDFArray>(object)) {
      for (TPDFObject* item : array->Slots()) pending.emplace_back(item, depth + 1);
    } else if (auto* stream = As<TPDFStream>(object)) {
      pending.emplace_back(stream->Dictionary, depth + 1);
    }
  }
  return numbers;
}

std::set<int32_t> TableNumbers(const TPDFDocument& document) {
  std::set<int32_t> numbers;
  for (const auto& indObj : document.IndObjs) numbers.insert(indObj->ObjNum);
  return numbers;
}

// A stream's decoded data without the line ends it ends in: a /Length that
// runs past the data reads up to the next object, and a copied object's text
// is given a line end when it has none.
std::string StreamBytes(const TPDFStream& stream) {
  std::string data = stream.DecodedData();
  while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.pop_back();
  return data;
}

// The filters the engine undoes, and so may replace by its own compression.
bool UndoneFilter(const std::string& name) {
  return name == "FlateDecode" || name == "Fl" || name == "ASCII85Decode" || name == "A85" ||
         name == "LZWDecode" || name == "LZW";
}

// A text that two reads of one object graph give alike and that differs where
// the graphs differ: references are followed (each object written out at its
// first meeting, later by the order of that meeting), stream data decoded and
// the dictionary keys that compression changes left out. Pages, page tree
// nodes (typed or holding /Kids), the Info dictionary (when the trailer names
// one the engine takes as such), the linearization dictionary (which the
// engine empties, as the saved file is not linearized) and the page's content
// objects (met again through other objects) are not entered: the road changes
// them. What the content draws is compared on its own.
class TFingerprint {
 public:
  TFingerprint(TPDFDocument& document, const std::set<int64_t>& linearization)
      : info_(document.ExistingInfoDict()), linearization_(linearization) {}

  void SkipContentsOf(TPDFDictionary* page) {
    TPDFObject* contents = Resolved(page->Get("Contents", false));
    if (As<TPDFArray>(contents) != nullptr || As<TPDFStream>(contents) != nullptr)
      contents_.insert(contents);
    // An item that is no stream is no content; the road puts an empty stream
    // in its place, and the object itself stays as it was.
    if (auto* array = As<TPDFArray>(contents))
      for (TPDFObject* item : array->Slots())
        if (As<TPDFStream>(Resolved(item)) != nullptr) contents_.insert(Resolved(item));
  }

  void Add(TPDFObject* object, int32_t depth = 0) {
    if (text_.size() > kMaxFingerprint) return;
    if (object == nullptr) {
      text_ += "null ";
      return;
    }
    if (depth > kPDFMaxNesting) {
      text_ += "deep ";
      return;
    }
    if (auto* reference = As<TPDFIndRef>(object)) {
      TPDFObject* target = reference->Resolve();
      if (target == nullptr || As<TPDFNull>(target) != nullptr) {
        text_ += "null ";
        return;
      }
      const auto [met, first] = met_.emplace(target, met_.size());
      text_ += "@" + std::to_string(met->second) + " ";
      if (!first) return;
      if (target == info_) {
        text_ += "info ";
        return;
      }
      if (linearization_.count(reference->ObjectNumber) != 0) {
        text_ += "linearization ";
        return;
      }
      if (contents_.count(target) != 0) {
        text_ += "contents ";
        return;
      }
      if (auto* dict = As<TPDFDictionary>(target)) {
        const std::string type = dict->TypeName();
        // A node may lack its /Type; /Kids makes it one all the same.
        if (type == "Page" || type == "Pages" || dict->Get("Kids", false) != nullptr) {
          text_ += "node ";
          return;
        }
      }
      Add(target, depth + 1);
    } else if (auto* dict = As<TPDFDictionary>(object)) {
      AddDictionary(dict, {}, depth);
    } else if (auto* array = As<TPDFArray>(object)) {
      text_ += "[ ";
      for (TPDFObject* item : array->Slots()) Add(item, depth + 1);
      text_ += "] ";
    } else if (auto* stream = As<TPDFStream>(object)) {
      AddDictionary(stream->Dictionary, {"Length", "Filter", "DecodeParms"}, depth);
      AddKeptFilters(stream->Dictionary);
      text_ += "stream " + StreamBytes(*stream) + " endstream ";
    } else {
      text_ += object->WriteText() + " ";
    }
  }

  void AddDictionary(TPDFDictionary* dict, const std::set<std::string>& skipped, int32_t depth) {
    if (dict == nullptr) {
      text_ += "<< >> ";
      return;
    }
    text_ += "<< ";
    for (const TPDFPair& pair : dict->Pairs()) {
      if (pair.Key == nullptr) continue;
      if (skipped.count(pair.Key->Text) != 0) continue;
      text_ += pair.Key->WriteText() + " ";
      Add(pair.Value, depth + 1);
    }
    text_ += ">> ";
  }

  void AddText(const std::string& text) { text_ += text; }
  const std::string& Text() const { return text_; }

 private:
  // The filters of a stream that compression must keep, in order.
  void AddKeptFilters(TPDFDictionary* dict) {
    if (dict == nullptr) return;
    TPDFObject* filter = Resolved(dict->Get("Filter", false));
    std::vector<TPDFObject*> names;
    if (auto* array = As<TPDFArray>(filter)) {
      names = array->Slots();
    } else if (filter != nullptr) {
      names.push_back(filter);
    }
    text_ += "filters ";
    for (TPDFObject* item : names) {
      auto* name = As<TPDFName>(Resolved(item));
      if (name == nullptr || !UndoneFilter(name->Text))
        text_ += (item != nullptr ? item->WriteText() : "null") + " ";
    }
  }

  const TPDFObject* info_;
  const std::set<int64_t>& linearization_;
  std::unordered_set<const TPDFObject*> contents_;
  std::unordered_map<const TPDFObject*, size_t> met_;
  std::string text_;
};

// The decoded bytes of a page's content streams, one after the other.
std::string ContentBytes(TPDFDictionary* page) {
  TPDFObject* contents = Resolved(page->Get("Contents", false));
  std::vector<TPDFObject*> items;
  if (auto* array = As<TPDFArray>(contents)) {
    items = array->Slots();
  } else {
    items.push_back(contents);
  }
  std::string bytes;
  for (TPDFObject* item : items) {
    auto* stream = As<TPDFStream>(Resolved(item));
    // Streams join as if white space stood between them; an empty one adds nothing.
    const std::string data = stream != nullptr ? StreamBytes(*stream) : std::string();
    if (!data.empty()) bytes += data + "\n";
  }
  return bytes;
}

// The resources of a page, its own or the nearest up its parents.
TPDFObject* PageResources(TPDFDictionary* page) {
  std::unordered_set<const TPDFObject*> seen;
  for (TPDFDictionary* node = page; node != nullptr && seen.insert(node).second &&
                                    seen.size() <= static_cast<size_t>(MaxPageTreeDepth);
       node = As<TPDFDictionary>(node->Get("Parent", true))) {
    if (TPDFObject* resources = node->Get("Resources", false)) return resources;
  }
  return nullptr;
}

// What an old page shows: its content bytes, its resources and its other
// entries. A page without a /MediaBox array may be given the default one.
std::string PageFingerprint(TPDFDocument& document, TPDFDictionary* page, bool ownMediaBox,
                            const std::set<int64_t>& linearization) {
  TFingerprint print(document, linearization);
  print.SkipContentsOf(page);
  std::set<std::string> skipped{"Contents", "Parent", "Resources"};
  if (!ownMediaBox) skipped.insert("MediaBox");
  print.AddDictionary(page, skipped, 0);
  print.AddText("resources ");
  print.Add(PageResources(page));
  print.AddText("content " + ContentBytes(page));
  return print.Text();
}

// Whether the page draws the scan: its content paints an image XObject of its
// resources that carries the scan's bytes.
bool DrawsScan(TPDFDictionary* page) {
  auto* resources = As<TPDFDictionary>(Resolved(page->Get("Resources", false)));
  auto* xobjects =
      resources != nullptr ? As<TPDFDictionary>(resources->Get("XObject", true)) : nullptr;
  if (xobjects == nullptr) return false;
  const std::string content = ContentBytes(page);
  for (const TPDFPair& pair : xobjects->Pairs()) {
    if (pair.Key == nullptr) continue;
    auto* image = As<TPDFStream>(Resolved(pair.Value));
    if (image == nullptr || image->Dictionary == nullptr ||
        image->Dictionary->GetText("Subtype") != "Image" ||
        image->RawData() != TScanFile::Scan().Bytes)
      continue;
    if (content.find(pair.Key->WriteText() + " Do") != std::string::npos) return true;
  }
  return false;
}

bool IsWhite(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// Whether the text at `offset` begins with "number generation obj", white
// space (and comments before it) allowed around the words; "obj" may follow
// the generation at once, as the engine's loader takes it (and copies such an
// object as it stands).
bool ObjectStartsAt(std::string_view text, int64_t offset, int32_t number, int32_t generation) {
  if (offset < 0 || static_cast<uint64_t>(offset) >= text.size()) return false;
  size_t at = static_cast<size_t>(offset);
  // White space and comments may come first, as the loader allows.
  while (at < text.size() && (IsWhite(text[at]) || text[at] == '%')) {
    if (text[at] == '%')
      while (at < text.size() && text[at] != '\n' && text[at] != '\r') ++at;
    else
      ++at;
  }
  offset = static_cast<int64_t>(at);
  // The two numbers by value (a generation may be written "00"), each after
  // white space but for the first.
  for (const int64_t expected : {int64_t{number}, int64_t{generation}}) {
    const size_t start = at;
    while (at < text.size() && IsWhite(text[at])) ++at;
    if (at == start && start != static_cast<size_t>(offset)) return false;
    const size_t digits = at;
    int64_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - digits < 12)
      value = value * 10 + (text[at++] - '0');
    if (at == digits || value != expected) return false;
  }
  while (at < text.size() && IsWhite(text[at])) ++at;
  if (text.substr(at, 3) != "obj") return false;
  at += 3;
  // Any delimiter ends the keyword, a stray closer too.
  return at == text.size() || !IsPdfRegular(text[at]);
}

// Whether the page's own /MediaBox is [0 0 width height] in points.
bool SizedAs(TPDFDictionary* page, double width, double height) {
  auto* box = As<TPDFArray>(Resolved(page->Get("MediaBox", false)));
  if (box == nullptr || box->Count() != 4) return false;
  const double expected[4] = {0, 0, width, height};
  for (int32_t i = 0; i < 4; ++i) {
    auto* value = As<TPDFNumeric>(box->Item(i));
    if (value == nullptr || std::fabs(value->GetValue() - expected[i]) > 0.01) return false;
  }
  return true;
}

// The tool's road onto the loaded document; true when every step succeeded.
bool AppendScan(TPDFFacade& pdf, int32_t before, bool withPassword, const std::string& target,
                bool& savedOk) {
  bool ok = pdf.SelectPage(before) == 1;
  const char* values[] = {"Tandrel Ltd", "Quillory Document", "", "", "Tandrel Ltd", "Tandrel Ltd"};
  for (int32_t key = kPDFInfoAuthor; key <= kPDFInfoProducer; ++key)
    ok = pdf.SetInformation(key, values[key - kPDFInfoAuthor]) == 1 && ok;
  ok = pdf.SetOrigin(kPDFOriginTopLeft) == 1 && ok;
  ok = pdf.SetMeasurementUnits(kPDFUnitMillimetres) == 1 && ok;
  ok = pdf.NewPages(1) == before + 1 && ok;
  ok = pdf.SelectPage(before + 1) == 1 && ok;
  ok = pdf.SetMeasurementUnits(kPDFUnitInches) == 1 && ok;
  ok = pdf.SetPageDimensions(static_cast<double>(kScanWidth) / kScanDpi,
                             static_cast<double>(kScanHeight) / kScanDpi) == 1 &&
       ok;
  ok = pdf.AddImageFromFile(TScanFile::Scan().Path, 0) != 0 && ok;
  const double width = pdf.GetPageBox(kPDFMediaBox, kPDFBoxWidth);
  const double height = pdf.GetPageBox(kPDFMediaBox, kPDFBoxHeight);
  ok = pdf.FitImage(0, 0, width, height, kPDFAlignCentre, kPDFAlignMiddle, kPDFRotateNone) == 1 &&
       ok;
  ok = pdf.CompressContent() == 1 && ok;
  if (withPassword) {
    ok = pdf.Encrypt(kPassword, kPassword, kPDFStrength128,
                     pdf.Permissions(1, 1, 1, 1, 1, 1, 1, 1)) == 1 &&
         ok;
  }
  // Saved as the tool saves: read back before it replaces anything, and
  // refused when it does not hold the old pages and the new one.
  savedOk = pdf.SaveToFileChecked(target, before + 1, before + 1) == 1;
  return savedOk && ok;
}

void CheckSaved(std::string_view input, int32_t before, bool withPassword,
                const std::string& saved) {
  std::unique_ptr<TPDFDocument> old = FileView(input, "");
  if (old == nullptr) return;  // the reader alone refuses what the full load took
  std::unique_ptr<TPDFDocument> now = FileView(saved, withPassword ? kPassword : "");
  if (now == nullptr) Fail("the saved document does not read back");
  if (withPassword && now->Trailer->Get("Encrypt", false) != nullptr)
    Fail("the saved document keeps an encryption it cannot remove");
  for (const TPDFXRefEntry& entry : now->XRefEntries) {
    if (entry.InUse && !entry.Compressed &&
        !ObjectStartsAt(saved, entry.Offset, entry.ObjNum, entry.GenNum))
      Fail("the saved table points at bytes that are not its object " +
           std::to_string(entry.ObjNum));
  }

  // The engine's own view: the count one higher, the new page the last.
  TPDFDocument loaded;
  TMemoryStream stream;
  stream.Write(saved.data(), static_cast<int64_t>(saved.size()));
  if (!loaded.LoadPDF(stream)) Fail("the saved document does not load");
  if (withPassword) loaded.AcceptPassword(kPassword);
  if (loaded.GetPageCount() != before + 1)
    Fail("the page count is " + std::to_string(loaded.GetPageCount()) + ", not " +
         std::to_string(before) + " + 1");

  // The linearization dictionary, by the file's own tokens.
  std::set<int64_t> linearization;
  TPdfFileView file(input);
  for (const int64_t number : file.Numbers())
    if (const TPdfFileObject* object = file.Find(number);
        object != nullptr && object->IsDictionary() && object->Find("Linearized"))
      linearization.insert(number);

  TPageWalk oldPages(*old);
  TPageWalk newPages(*now);
  if (newPages.Pages.size() != oldPages.Pages.size() + 1)
    Fail("the pages reached through /Kids are " + std::to_string(newPages.Pages.size()) + ", not " +
         std::to_string(oldPages.Pages.size()) + " + 1");
  if (!oldPages.Clean) return;
  if (!newPages.Clean) Fail("a node or page is reached twice");
  if (oldPages.Consistent && !newPages.Consistent) Fail("a /Count differs from its pages");
  TPDFDictionary* last = loaded.PageTree->FindPage(loaded.GetPageCount());
  if (last == nullptr || !last->Indirect || last->IndirectNumber != newPages.Numbers.back())
    Fail("the last page by count is not the new page");

  for (size_t i = 0; i < oldPages.Pages.size(); ++i) {
    const std::string which = "old page " + std::to_string(i + 1);
    if (newPages.Numbers[i] != oldPages.Numbers[i]) Fail(which + " changed its number");
    // A box that is no array is no box: the engine gives such a page the
    // default one, as it does a page without a box.
    const bool ownBox =
        As<TPDFArray>(Resolved(oldPages.Pages[i]->Get("MediaBox", false))) != nullptr;
    const std::string was = PageFingerprint(*old, oldPages.Pages[i], ownBox, linearization);
    const std::string is = PageFingerprint(*now, newPages.Pages[i], ownBox, linearization);
    if (was != is) Fail(which + " draws other content or resources: " + Around(was, is));
  }

  TPDFDictionary* page = newPages.Pages.back();
  if (!DrawsScan(page)) Fail("the new page does not draw the scan");
  if (!SizedAs(page, kScanWidth * 72.0 / kScanDpi, kScanHeight * 72.0 / kScanDpi))
    Fail("the new page is not sized as asked");

  const std::set<int32_t> oldTable = TableNumbers(*old);
  const std::set<int32_t> referenced = ReferencedNumbers(*old);
  const double size = StatedSize(input);
  for (int32_t number : TableNumbers(*now)) {
    if (oldTable.count(number) != 0) continue;
    const std::string which = "new object " + std::to_string(number);
    if (referenced.count(number) != 0) Fail(which + " takes a number that a reference names");
    // A claim beyond the largest object number binds nothing: no object can
    // hold such a number.
    if (size - 1 <= MaxObjectNumber && static_cast<double>(number) < size)
      Fail(which + " takes a number below /Size " + std::to_string(size));
  }
}

// ---------------------------------------------------------------------------
// The old objects by the oracle's own reading (fuzz/oracle): what the file
// held against what the save wrote, token by token, without the engine's
// parser on either side.

// The pages and page tree nodes of a file as its /Root leads to them, the
// arrays their /Kids and /Contents name, and the content streams of pages.
struct TOldRoles {
  std::set<int64_t> Pages;
  std::set<int64_t> Nodes;
  std::set<int64_t> Arrays;  // /Kids and /Contents arrays of their own
  std::set<int64_t> ContentStreams;
  int64_t Catalog = -1;
};

// The items of an array value at `begin` of `holder`, or of the array object
// a reference there names (its number in `array`).
struct TArrayItems {
  const TPdfFileObject* Holder = nullptr;
  size_t Begin = 0;
  size_t End = 0;
  int64_t Array = -1;
};

std::optional<TArrayItems> ArrayAt(TPdfFileView& view, const TPdfFileObject& holder, size_t begin) {
  TArrayItems items;
  items.Holder = &holder;
  items.Begin = begin;
  if (holder.IsReference(begin, &items.Array)) {
    items.Holder = view.Find(items.Array);
    items.Begin = 0;
    if (items.Holder == nullptr) return std::nullopt;
  }
  const TPdfFileObject& array = *items.Holder;
  if (items.Begin >= array.Tokens.size() || !array.Tokens[items.Begin].IsDelimiter("["))
    return std::nullopt;
  items.End = std::min(array.Closer[items.Begin], array.Tokens.size());
  ++items.Begin;
  return items;
}

// The content streams a page's /Contents names, in order, by number: one
// reference to a stream, or the references to streams in its array.
std::vector<int64_t> ContentStreamsOf(TPdfFileView& view, const TPdfFileObject& page,
                                      int64_t* array = nullptr) {
  std::vector<int64_t> streams;
  const std::optional<TPdfFileObject::TEntry> contents = page.Find("Contents");
  if (!contents) return streams;
  int64_t number = 0;
  if (page.IsReference(contents->Begin, &number)) {
    const TPdfFileObject* target = view.Find(number);
    if (target != nullptr && target->IsStream) return {number};
  }
  const std::optional<TArrayItems> items = ArrayAt(view, page, contents->Begin);
  if (!items) return streams;
  if (array != nullptr) *array = items->Array;
  for (size_t at = items->Begin; at < items->End; at = items->Holder->ItemEnd(at)) {
    const TPdfFileObject* target =
        items->Holder->IsReference(at, &number) ? view.Find(number) : nullptr;
    if (target != nullptr && target->IsStream) streams.push_back(number);
  }
  return streams;
}

// The items of a node's /Kids: each one's canonical text, and the number
// it refers to (-1 for an item that is no reference).
std::vector<std::pair<std::string, int64_t>> KidsOf(TPdfFileView& view,
                                                    const TPdfFileObject& node) {
  std::vector<std::pair<std::string, int64_t>> kids;
  const std::optional<TPdfFileObject::TEntry> entry = node.Find("Kids");
  const std::optional<TArrayItems> items = entry ? ArrayAt(view, node, entry->Begin) : std::nullopt;
  if (!items) return kids;
  for (size_t at = items->Begin; at < items->End;) {
    const size_t end = items->Holder->ItemEnd(at);
    int64_t number = -1;
    if (!items->Holder->IsReference(at, &number)) number = -1;
    kids.emplace_back(items->Holder->CanonicalText(at, end), number);
    at = end;
  }
  return kids;
}

TOldRoles OldRoles(TPdfFileView& view, const std::set<int64_t>& numbers) {
  TOldRoles roles;
  // Typed pages and nodes wherever they stand; untyped ones as the tree
  // from /Root reaches them.
  for (int64_t number : numbers) {
    const TPdfFileObject* object = view.Find(number);
    const std::string type = object != nullptr ? object->TypeName() : std::string();
    if (type == "Page") roles.Pages.insert(number);
    if (type == "Pages") roles.Nodes.insert(number);
  }
  const TPdfFileObject* catalog = nullptr;
  if (const auto root = view.Trailer().Find("Root")) {
    catalog = view.Resolve(view.Trailer(), root->Begin);
    view.Trailer().IsReference(root->Begin, &roles.Catalog);
  }
  std::vector<std::pair<int64_t, int32_t>> pending;
  int64_t number = 0;
  if (catalog != nullptr)
    if (const auto pages = catalog->Find("Pages"))
      if (catalog->IsReference(pages->Begin, &number)) pending.emplace_back(number, 0);
  std::set<int64_t> seen;
  while (!pending.empty()) {
    const auto [current, depth] = pending.back();
    pending.pop_back();
    if (depth > MaxPageTreeDepth || !seen.insert(current).second) continue;
    const TPdfFileObject* object = view.Find(current);
    if (object == nullptr || !object->IsDictionary()) continue;
    const std::optional<TPdfFileObject::TEntry> kids = object->Find("Kids");
    if (!kids && object->TypeName() != "Pages") {
      roles.Pages.insert(current);
      continue;
    }
    roles.Nodes.insert(current);
    const std::optional<TArrayItems> items =
        kids ? ArrayAt(view, *object, kids->Begin) : std::nullopt;
    if (!items) continue;
    if (items->Array >= 0) roles.Arrays.insert(items->Array);
    for (size_t at = items->Begin; at < items->End; at = items->Holder->ItemEnd(at))
      if (items->Holder->IsReference(at, &number)) pending.emplace_back(number, depth + 1);
  }
  for (int64_t page : roles.Pages) {
    const TPdfFileObject* object = view.Find(page);
    if (object == nullptr) continue;
    int64_t array = -1;
    for (int64_t stream : ContentStreamsOf(view, *object, &array))
      roles.ContentStreams.insert(stream);
    if (array >= 0) roles.Arrays.insert(array);
  }
  return roles;
}

// Whether a /MediaBox array stands on the page or up its /Parent chain: where
// none does, readers draw the page on the default box, which the engine then
// writes on the page.
bool HasBoxArray(TPdfFileView& view, const TPdfFileObject& page) {
  std::set<const TPdfFileObject*> seen;
  for (const TPdfFileObject* node = &page;
       node != nullptr && seen.insert(node).second && seen.size() <= MaxPageTreeDepth;
       node = node->Find("Parent") ? view.Resolve(*node, node->Find("Parent")->Begin) : nullptr) {
    const std::optional<TPdfFileObject::TEntry> box = node->Find("MediaBox");
    if (!box) continue;
    const TPdfFileObject* holder = node;
    size_t begin = box->Begin;
    if (node->IsReference(begin)) {
      holder = view.Resolve(*node, begin);
      begin = 0;
    }
    if (holder != nullptr && begin < holder->Tokens.size() &&
        holder->Tokens[begin].IsDelimiter("["))
      return true;
  }
  return false;
}

// The four numbers of a box array at `at`, when it is one.
std::optional<std::array<double, 4>> BoxAt(const TPdfFileObject& holder, size_t at) {
  if (at + 5 >= holder.Tokens.size() || !holder.Tokens[at].IsDelimiter("[") ||
      holder.Closer[at] != at + 5)
    return std::nullopt;
  std::array<double, 4> box{};
  for (size_t i = 0; i < 4; ++i) {
    const TPdfToken& token = holder.Tokens[at + 1 + i];
    if (token.Kind != TPdfTokenKind::Number) return std::nullopt;
    box[i] = std::strtod(token.Value.c_str(), nullptr);
  }
  return box;
}

// Whether the box at `at` of a saved page that had none is a default one:
// the US Letter box readers take, or the box of the root node that readers
// walking down the tree pass on, moved to the origin (as the engine gives it).
bool DefaultBox(TPdfFileView& before, const TPdfFileObject& page, size_t at) {
  const std::optional<std::array<double, 4>> box = BoxAt(page, at);
  if (!box) return false;
  const auto is = [&](double width, double height) {
    return (*box)[0] == 0 && (*box)[1] == 0 && std::fabs((*box)[2] - width) < 0.001 &&
           std::fabs((*box)[3] - height) < 0.001;
  };
  if (is(612, 792)) return true;
  const TPdfFileObject* catalog = nullptr;
  if (const auto root = before.Trailer().Find("Root"))
    catalog = before.Resolve(before.Trailer(), root->Begin);
  const auto pages = catalog != nullptr ? catalog->Find("Pages") : std::nullopt;
  const TPdfFileObject* node = pages ? before.Resolve(*catalog, pages->Begin) : nullptr;
  const auto rootBox = node != nullptr ? node->Find("MediaBox") : std::nullopt;
  const auto given = rootBox ? BoxAt(*node, rootBox->Begin) : std::nullopt;
  return given && is(std::fabs((*given)[2] - (*given)[0]), std::fabs((*given)[3] - (*given)[1]));
}

// An object's value as canonical text, without the entries of its top
// dictionary that the append may change.
std::string CanonicalWithout(const TPdfFileObject& object, const std::set<std::string>& skipped) {
  if (!object.IsDictionary()) return object.CanonicalText(0, object.Tokens.size());
  std::string text = "<<";
  for (const TPdfFileObject::TEntry& entry : object.Entries()) {
    if (entry.Key != std::string::npos) {
      if (skipped.count(object.Tokens[entry.Key].Value) != 0) continue;
      text += " " + object.Tokens[entry.Key].Canonical();
    }
    if (entry.End > entry.Begin) text += " " + object.CanonicalText(entry.Begin, entry.End);
  }
  if (object.Closed) text += " >>";
  return text;
}

std::string WithoutLineEnds(std::string data) {
  while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.pop_back();
  return data;
}

// What readers take from a stream: its decoded bytes, or where a filter is
// not undone, its filters and raw bytes.
std::string StreamContent(TPdfFileView& view, const TPdfFileObject& stream) {
  if (std::optional<std::string> decoded = view.Decoded(stream))
    return "decoded " + WithoutLineEnds(std::move(*decoded));
  std::string filters;
  if (const auto filter = stream.Find("Filter"))
    filters = stream.CanonicalText(filter->Begin, filter->End);
  return "raw " + filters + " " + WithoutLineEnds(stream.Data);
}

// The first way in which the saved object `is` does not hold the old object
// `was` of that number (named `which`); empty when it holds it.
std::string ObjectDifference(TPdfFileView& before, TPdfFileView& after,
                             const std::set<int64_t>& numbers, const TOldRoles& roles,
                             int64_t number, const TPdfFileObject& was, const TPdfFileObject& is,
                             const std::string& which) {
  if (is.Generation != was.Generation) return which + " changed its generation";
  if (is.IsStream != was.IsStream) return which + " is a stream on one side only";

  std::set<std::string> skipped;
  if (roles.Pages.count(number) != 0) {
    skipped.insert({"Contents", "Parent"});
    if (!HasBoxArray(before, was)) {
      skipped.insert("MediaBox");
      // A /MediaBox entry that is no box may stay as it was.
      const std::optional<TPdfFileObject::TEntry> box = is.Find("MediaBox");
      const std::optional<TPdfFileObject::TEntry> old = was.Find("MediaBox");
      const bool kept =
          box && old &&
          is.CanonicalText(box->Begin, box->End) == was.CanonicalText(old->Begin, old->End);
      if (box && !kept && !DefaultBox(before, is, box->Begin))
        return which + " (a page without a box) was given another box than the default";
    }
    // New streams are not the old content.
    std::vector<int64_t> now = ContentStreamsOf(after, is);
    now.erase(std::remove_if(now.begin(), now.end(),
                             [&](int64_t stream) { return numbers.count(stream) == 0; }),
              now.end());
    if (now != ContentStreamsOf(before, was))
      return which + " (a page) lists other old content streams";
  }
  if (roles.Nodes.count(number) != 0) {
    skipped.insert({"Kids", "Count", "Parent"});
    // The new pages' references are the only items the append adds; a
    // reference to no old object (a new page, or nothing in the original)
    // counts on neither side.
    const auto oldItems = [&](std::vector<std::pair<std::string, int64_t>> kids) {
      kids.erase(std::remove_if(kids.begin(), kids.end(),
                                [&](const auto& kid) {
                                  return kid.second >= 0 && numbers.count(kid.second) == 0;
                                }),
                 kids.end());
      return kids;
    };
    const auto now = oldItems(KidsOf(after, is));
    const auto then = oldItems(KidsOf(before, was));
    if (now != then) {
      std::string wasKids;
      std::string isKids;
      for (const auto& kid : then) wasKids += kid.first + " ";
      for (const auto& kid : now) isKids += kid.first + " ";
      return which + " (a page tree node) has other /Kids: " + Around(wasKids, isKids);
    }
  }
  if (number == roles.Catalog && was.Find("Metadata")) {
    skipped.insert("Metadata");
    const std::optional<TPdfFileObject::TEntry> now = is.Find("Metadata");
    const std::optional<TPdfFileObject::TEntry> then = was.Find("Metadata");
    int64_t target = -1;
    const TPdfFileObject* stream =
        now && is.IsReference(now->Begin, &target) ? after.Find(target) : nullptr;
    const std::optional<TPdfFileObject::TEntry> subtype =
        stream != nullptr ? stream->Find("Subtype") : std::nullopt;
    const bool kept =
        now && is.CanonicalText(now->Begin, now->End) == was.CanonicalText(then->Begin, then->End);
    const bool metadata = stream != nullptr && stream->IsStream && !stream->Find("Filter") &&
                          stream->TypeName() == "Metadata" && subtype &&
                          stream->CanonicalText(subtype->Begin, subtype->End) == "/XML";
    if (!kept && !metadata) return which + " (the catalog) names no unfiltered metadata stream";
  }
  // A stream without filters that the save compresses (the engine does so
  // for every page's content, where it may see a page that this view does
  // not) still gives readers its bytes: it is compared by what it decodes to.
  const bool compressed = was.IsStream && is.IsStream && !was.Find("Filter") && is.Find("Filter");
  const bool content = roles.ContentStreams.count(number) != 0 || compressed;
  if (was.IsStream) {
    skipped.insert("Length");
    if (content) skipped.insert({"Filter", "DecodeParms", "DP"});
  }
  const std::string wasText = CanonicalWithout(was, skipped);
  const std::string isText = CanonicalWithout(is, skipped);
  if (wasText != isText) return which + " differs: " + Around(wasText, isText);
  if (!was.IsStream) return {};
  // Raw bytes that differ may still decode alike (bytes after the end of
  // compressed data, which a reader never sees); a content stream is
  // compared by what it draws alone, as compression changes its bytes.
  if (!content && WithoutLineEnds(was.Data) == WithoutLineEnds(is.Data)) return {};
  const std::string wasContent = StreamContent(before, was);
  const std::string isContent = StreamContent(after, is);
  if (wasContent == isContent) return {};
  return which +
         (content ? " (a content stream) draws other bytes: " : " (a stream) holds other data: ") +
         Around(wasContent, isContent);
}

// The first way in which the saved document does not hold an old object as
// the original held it; empty when it holds every one.
std::string OldObjectDifference(std::string_view input, std::string_view saved, bool withPassword) {
  TPdfFileView before(input);
  TPdfFileView after(saved);
  // Where the table does not read, readers rebuild it from the headers; a
  // file without a trailer that names a catalog is not rebuilt so.
  if (!before.TableRead() && !before.Trailer().Find("Root")) return {};
  if (!after.TableRead()) return "the saved document's table does not read";
  if (before.Encrypted()) {
    if (!withPassword) return "an encrypted document was appended to without its password";
    // Rebuilt from the headers, the trailer with the file's /ID may be
    // another one than the engine's.
    if (!before.Open(""))
      return before.TableRead()
                 ? "an encrypted document was appended to that the empty password does not open"
                 : std::string();
  }
  if (withPassword && (!after.Encrypted() || !after.Open(kPassword)))
    return "the saved document does not open with its password";

  const std::set<int64_t> numbers = before.Numbers();
  const TOldRoles roles = OldRoles(before, numbers);
  const int64_t encryption = before.TrailerReference("Encrypt");
  // The Info dictionary the append changes is the one the saved trailer
  // names; it must be the original's, when that has one the engine takes.
  int64_t info = before.TrailerReference("Info");
  if (const TPdfFileObject* dict = before.Find(info);
      dict == nullptr || dict->IsStream || !dict->IsDictionary())
    info = -1;
  // Rebuilt from the headers, the original's trailer may be another one than
  // the engine's.
  const int64_t savedInfo = after.TrailerReference("Info");
  if (savedInfo != info && numbers.count(savedInfo) != 0 && before.TableRead())
    return "the Info dictionary moved to old object " + std::to_string(savedInfo);

  for (const int64_t number : numbers) {
    const TPdfFileObject* was = before.Find(number);
    if (was == nullptr || number == info || number == savedInfo || number == encryption ||
        roles.Arrays.count(number) != 0 || was->TypeName() == "XRef" ||
        (was->IsDictionary() && was->Find("Linearized")))
      continue;
    const std::string which =
        (before.TableRead() ? "object " : "object (by its header) ") + std::to_string(number);
    const TPdfFileObject* is = after.Find(number);
    if (is == nullptr) {
      if (was->IsNull()) continue;
      return which + " is gone: was [" + was->CanonicalText(0, 30) + "]";
    }
    std::string difference =
        ObjectDifference(before, after, numbers, roles, number, *was, *is, which);
    if (!difference.empty()) return difference;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool withPassword = (data[0] & 1) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  TPDFFacade pdf;
  TMemoryStream stream;
  stream.Write(input.data(), static_cast<int64_t>(input.size()));
  if (pdf.LoadFromStream(stream) == 0) return 0;
  // Refused as the tool refuses it: encrypted otherwise, or with no password
  // at hand, or not opened and made plain by the empty one.
  const int32_t encryption = pdf.Encrypted();
  if (encryption == kPDFEncryptedUnsupported) return 0;
  if (encryption == kPDFEncryptedSupported) {
    if (!withPassword) return 0;
    const int32_t accepted = pdf.SetPassword("");
    if (accepted != kPDFPasswordUser && accepted != kPDFPasswordOwner &&
        accepted != kPDFPasswordUserAndOwner)
      return 0;
    if (pdf.Unencrypt() == 0) return 0;
  }

  const int32_t before = pdf.PageCount();
  bool savedOk = false;
  const bool ok = AppendScan(pdf, before, withPassword, SavedPath(), savedOk);
  const bool written = std::filesystem::exists(SavedPath());
  const std::string saved = ReadFileBytes(SavedPath());
  std::filesystem::remove(SavedPath());
  if (!savedOk && written) Fail("a refused save left a file");
  CurrentSaved = saved;
  if (ok) {
    CheckSaved(input, before, withPassword, saved);
    const std::string difference = OldObjectDifference(input, saved, withPassword);
    if (!difference.empty()) Fail("old objects: " + difference);
  }
  CurrentSaved = {};
  return 0;
}
