/*
 * Keeps an index of a PDF document's pages and lets one page at a time be drawn on, sized and
 * given resources. WalkTree fills PageCache from the root's /Kids. Pages, PageCount and FindPage
 * read that cache, and InsertPages adds pages and then walks the tree again with the counts
 * rewritten. SelectPage must come before the page methods: it sets PageDict, CurrentPage and
 * Streams, gives the page a trailing tagged content stream and loads that stream into the Painter,
 * whose changes FlushContent writes back. Width and height are cached per selected page, and the
 * free functions at the end turn paper names, user units and origins into points through a tree.
 */
#include "pdf/uPDFPageTree.h"

#include <algorithm>
#include <cmath>

#include "pdf/uPDFImage.h"
#include "pdf/uPDFStructure.h"

namespace {

// The key and name that tag the content streams this file creates; IsMarked tests both, so a
// tagged last stream of a page is drawn into again instead of getting another.
constexpr const char* kMarkKey = "LC";
constexpr const char* kMarkName = "vUDU";

// Follows one reference; any other object, null included, comes back unchanged.
TPDFObject* Resolved(TPDFObject* object) {
  if (auto* reference = dynamic_cast<TPDFIndRef*>(object)) return reference->Resolve();
  return object;
}

TPDFDictionary* AsDictionary(TPDFObject* object) { return dynamic_cast<TPDFDictionary*>(object); }
TPDFArray* AsArray(TPDFObject* object) { return dynamic_cast<TPDFArray*>(object); }

// Records the object on first sight and answers true on every later one; the parent walks use it
// to stop at a loop.
bool Seen(std::vector<const TPDFObject*>& visited, const TPDFObject* object) {
  if (std::find(visited.begin(), visited.end(), object) != visited.end()) return true;
  visited.push_back(object);
  return false;
}

// Item i of a box as a number: only direct numbers count, anything else is 0.
double BoxItem(TPDFArray* box, int32_t index) {
  const auto* number = dynamic_cast<const TPDFNumeric*>(box->Item(index));
  return number != nullptr ? number->Number : 0.0;
}

// Whether the array is a box as readers take one: four numbers.
bool IsBox(TPDFArray* box) {
  if (box == nullptr || box->Count() != 4) return false;
  for (int32_t i = 0; i < 4; ++i)
    if (dynamic_cast<const TPDFNumeric*>(box->Item(i)) == nullptr) return false;
  return true;
}

bool IsMarked(const TPDFStream* stream) {
  const auto* mark = dynamic_cast<const TPDFName*>(stream->Dictionary->Get(kMarkKey, false));
  return mark != nullptr && mark->Text == kMarkName;
}

// The filters whose undoing the stream decoder knows; a content stream is
// recompressed only when every filter it lists is one of them.
bool DecodableFilters(TPDFObject* filter) {
  // A missing /Filter means plain data, which counts as decodable; a list passes only when each
  // name in it is known.
  filter = Resolved(filter);
  if (filter == nullptr) return true;
  const auto known = [](const TPDFObject* item) {
    const auto* name = dynamic_cast<const TPDFName*>(item);
    return name != nullptr && (name->Text == "FlateDecode" || name->Text == "Fl" ||
                               name->Text == "ASCII85Decode" || name->Text == "LZWDecode");
  };
  if (auto* names = AsArray(filter)) {
    for (int32_t i = 0; i < names->Count(); ++i)
      if (!known(names->Item(i))) return false;
    return true;
  }
  return known(filter);
}

// There are 25.4 millimetres and 72 points to the inch: the LETTER width of 215.9 mm gives 612
// points.
double MillimetresToPoints(double millimetres) { return millimetres / 25.4 * 72; }

}  // namespace

// ---------------------------------------------------------------------------
// TPDFRectangle

TPDFRectangle::TPDFRectangle(TPDFObject* obj) {
  // Anything but an array of four direct numbers leaves Items and the four number pointers unset.
  auto* array = AsArray(obj);
  if (array == nullptr || array->Count() != 4) return;
  TPDFNumeric* items[4];
  for (int32_t i = 0; i < 4; ++i) {
    items[i] = dynamic_cast<TPDFNumeric*>(array->Item(i));
    if (items[i] == nullptr) return;
  }
  Items = array;
  LeftNum = items[0];
  BottomNum = items[1];
  RightNum = items[2];
  TopNum = items[3];
  // The pointers are put in order so that Left is at most Right and Bottom at most Top: [100 50 0
  // 0] gives Left 0, Bottom 0, Right 100, Top 50. A comparison with NaN also fails, so such a pair
  // is swapped.
  if (!(RightNum->Number >= LeftNum->Number)) std::swap(LeftNum, RightNum);
  if (!(TopNum->Number >= BottomNum->Number)) std::swap(BottomNum, TopNum);
}

double TPDFRectangle::Left() const { return LeftNum->Number; }
double TPDFRectangle::Top() const { return TopNum->Number; }
double TPDFRectangle::Right() const { return RightNum->Number; }
double TPDFRectangle::Bottom() const { return BottomNum->Number; }
double TPDFRectangle::Width() const { return Right() - Left(); }
double TPDFRectangle::Height() const { return Top() - Bottom(); }

// Codes are taken modulo 128, then 0 is left, 1 top, 2 width, 3 height, 4 right and 5 bottom; any
// other remainder, and an invalid rectangle, give 0. Example: code 130 leaves 2, the width.
double TPDFRectangle::Dimension(int32_t code) const {
  if (!IsValid()) return 0;
  switch (code % 128) {
    case 0:
      return Left();
    case 1:
      return Top();
    case 2:
      return Width();
    case 3:
      return Height();
    case 4:
      return Right();
    case 5:
      return Bottom();
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// TPDFPageTree

TPDFPageTree::TPDFPageTree(TPDFDictionary* root)
    : Painter(std::make_unique<TPDFPainter>()), Annots(std::make_unique<TPDFAnnots>()) {
  // Every change the painter reports is written straight into the selected page's drawing stream;
  // without an owner the painter keeps 4 decimal places.
  Painter->OnContentChanged = [this](TPDFPainter*) { FlushContent(); };
  if (root != nullptr) {
    Owner = root->Structure;
    Root = root;
  }
  Painter->DecimalPlaces = Owner != nullptr ? Owner->DecimalPlaces : 4;
}

TPDFPageTree::~TPDFPageTree() = default;

const std::vector<TPDFPageTree::TPageEntry>& TPDFPageTree::Pages() {
  // Built by the first call; WalkTree is the only method here that refills the cache.
  if (!PageCacheValid) WalkTree(false);
  return PageCache;
}

void TPDFPageTree::WalkTree(bool fixCounts) {
  // The cache is cleared and marked valid before anything else, so a tree without a root or /Kids
  // has zero pages and is not walked again.
  PageCache.clear();
  PageCacheValid = true;
  if (Root == nullptr) return;
  auto* kids = AsArray(Root->Get("Kids", true));
  std::unordered_set<const TPDFObject*> visited{Root};
  const int64_t count = kids != nullptr ? WalkKids(Root, kids, 0, fixCounts, visited) : 0;
  if (fixCounts) SetCount(Root, count);
}

int64_t TPDFPageTree::WalkKids(TPDFDictionary* node, TPDFArray* kids, int32_t depth, bool fixCounts,
                               std::unordered_set<const TPDFObject*>& visited) {
  // Each /Kids array is walked at most once and no deeper than MaxPageTreeDepth; one met again, or
  // one past the limit, adds no pages.
  if (depth >= MaxPageTreeDepth || !visited.insert(kids).second) return 0;
  int64_t count = 0;
  for (int32_t i = 0; i < kids->Count(); ++i) {
    // A node or page written directly into /Kids is not a page of the tree.
    auto* reference = dynamic_cast<TPDFIndRef*>(kids->Item(i));
    if (reference == nullptr) continue;
    auto* kid = AsDictionary(reference->Resolve());
    if (kid == nullptr) continue;
    const std::string type = kid->TypeName();
    if (type == "Page") {
      // The entry keeps where the page sits (its node, the /Kids array and the slot) and the
      // reference's number and generation, which InsertPages and FindPage use.
      PageCache.push_back({kid, node, kids, i, reference->ObjectNumber, reference->Generation});
      ++count;
    } else if (type == "Pages") {
      // A node met again is a cycle or a second parent: its pages are counted
      // where the walk met it first.
      if (!visited.insert(kid).second) continue;
      auto* subKids = AsArray(kid->Get("Kids", true));
      const int64_t below =
          subKids != nullptr ? WalkKids(kid, subKids, depth + 1, fixCounts, visited) : 0;
      if (fixCounts) SetCount(kid, below);
      count += below;
    }
  }
  return count;
}

// An existing numeric /Count is changed only when it differs; any other value, or none, is
// replaced by a new number from the owner.
void TPDFPageTree::SetCount(TPDFDictionary* node, int64_t count) {
  const auto value = static_cast<double>(count);
  if (auto* number = dynamic_cast<TPDFNumeric*>(node->Get("Count", true))) {
    if (number->Number != value) number->SetValue(value);
    return;
  }
  node->Put("Count", Owner->NewNumber(value));
}

int32_t TPDFPageTree::PageCount() {
  // Clamped so that a cache past INT32_MAX entries still gives a positive count.
  return static_cast<int32_t>(std::min<size_t>(Pages().size(), INT32_MAX));
}

// Besides the page, records its node and reference for PageResources and NotifyPageReference; an
// out-of-range number gives null and leaves them as they were.
TPDFDictionary* TPDFPageTree::FindPage(int32_t n) {
  if (n <= 0 || n > PageCount()) return nullptr;
  const TPageEntry& entry = PageCache[static_cast<size_t>(n - 1)];
  ParentNode = entry.Node;
  LastRefNumber = entry.RefNumber;
  LastRefGeneration = entry.RefGeneration;
  return entry.Page;
}

TPDFStream* TPDFPageTree::NewMarkedStream(int32_t& number, int32_t& generation) {
  // The new empty stream carries the tag. Its number and generation come from OnRegisterObject and
  // stay 0 when the owner has none.
  TPDFStream* stream = Owner->NewStream(std::string());
  stream->Dictionary->Put(kMarkKey, Owner->CommonName(kMarkName));
  number = 0;
  generation = 0;
  if (Owner->OnRegisterObject) Owner->OnRegisterObject(this, number, generation, stream);
  return stream;
}

void TPDFPageTree::SelectPage(int32_t n) {
  WidthKnown = false;
  HeightKnown = false;
  // An out-of-range number falls back to the current page. If that fails too, PageDict becomes
  // null while CurrentPage and Streams keep their values.
  if (n < 1 || n > PageCount()) n = CurrentPage;
  TPDFDictionary* page = FindPage(n);
  PageDict = page;
  if (page == nullptr) return;
  CurrentPage = n;
  Streams.clear();

  if (auto* annots = AsArray(page->Get("Annots", true)))
    Annots->SetAnnots(annots);
  else
    Annots->Clear();

  int32_t number = 0;
  int32_t generation = 0;
  TPDFObject* contents = page->Get("Contents", false);
  TPDFArray* list = nullptr;
  // A page with no /Contents gets an array holding one new tagged stream.
  if (contents == nullptr) {
    NewMarkedStream(number, generation);
    list = Owner->NewArray();
    page->Put("Contents", list);
    list->Add(Owner->NewReference(number, generation));
  } else if (auto* reference = dynamic_cast<TPDFIndRef*>(contents)) {
    list = AsArray(reference->Resolve());
    // A reference that readers may resolve otherwise than the engine (by
    // its number alone, to an array of streams) stays as it stands: put
    // into an array, what they draw of it would be lost.
    if (list == nullptr && ReadAsReaders &&
        !ReadAsReaders(reference->ObjectNumber, reference->Generation)) {
      ContentIndex = 0;
      return;
    }
    // With no ReadAsReaders callback, or with its consent, a single referenced stream is wrapped
    // in a new array so that a tagged stream can follow it.
    if (list == nullptr) {
      list = Owner->NewArray(std::vector<TPDFObject*>{reference});
      page->Detach("Contents");
      page->Put("Contents", list);
    }
  } else {
    list = AsArray(contents);
  }
  // A direct /Contents that is not an array leaves the page without a drawing stream: ContentIndex
  // 0 makes FlushContent write nothing.
  if (list == nullptr) {
    ContentIndex = 0;
    return;
  }

  // Drawing goes on in the last stream only when it is tagged and no larger than
  // MaxDrawingStreamBytes; otherwise a fresh tagged stream is appended, so that the last item is a
  // tagged stream.
  auto* last = dynamic_cast<TPDFStream*>(Resolved(list->Item(list->Count() - 1)));
  if (last == nullptr || !IsMarked(last) ||
      static_cast<int64_t>(last->RawData().size()) > MaxDrawingStreamBytes) {
    NewMarkedStream(number, generation);
    list->Add(Owner->NewReference(number, generation));
  }

  for (int32_t i = 0; i < list->Count(); ++i) {
    TPDFObject* item = list->Item(i);
    if (auto* stream = dynamic_cast<TPDFStream*>(Resolved(item))) {
      Streams.push_back(stream);
      continue;
    }
    // A reference to an object that the engine does not read as readers do
    // (another generation of an object the table lists, which some readers
    // resolve by its number alone; an object not read whole) stays as it
    // stands: a reader may still draw it, and an empty stream in its place
    // would take that drawing from the page.
    auto* reference = dynamic_cast<TPDFIndRef*>(item);
    // Without a callback every reference is kept. Direct non-stream items, and references the
    // callback accepts, are replaced by new empty registered streams. Kept items add nothing to
    // Streams, so its positions need not match the array's.
    if (reference != nullptr &&
        (!ReadAsReaders || !ReadAsReaders(reference->ObjectNumber, reference->Generation)))
      continue;
    TPDFStream* empty = Owner->NewStream(std::string());
    number = 0;
    generation = 0;
    if (Owner->OnRegisterObject) Owner->OnRegisterObject(this, number, generation, empty);
    list->Replace(i, Owner->NewReference(number, generation));
    Streams.push_back(empty);
  }

  // Unbound around the reset, so that the empty content is not written into
  // the stream of the page selected before.
  Painter->DecimalPlaces = Owner->DecimalPlaces;
  Painter->OnContentChanged = nullptr;
  Painter->Reset();
  Painter->OnContentChanged = [this](TPDFPainter*) { FlushContent(); };
  // The painter starts from the decoded text of the last stream, so new drawing is added after
  // what that stream already holds; ContentIndex points at it, counting from 1.
  Painter->LoadContent(Streams.back()->DecodedData());
  ContentIndex = static_cast<int32_t>(Streams.size());
}

void TPDFPageTree::FlushContent() {
  // Writes the painter's whole text over the stream at ContentIndex; 0, or an index past the end
  // of Streams, writes nothing.
  if (ContentIndex > 0 && static_cast<int32_t>(Streams.size()) >= ContentIndex)
    Streams[static_cast<size_t>(ContentIndex - 1)]->SetData(Painter->ContentText(), false);
}

// Climbs from the page through /Parent until a /MediaBox array turns up, and stops with null at a
// loop or after MaxPageTreeDepth steps. A /Parent reference that ReadAsReaders does not accept, or
// any reference when no callback is set, stops the climb with known false; a direct parent
// dictionary is followed without that check.
TPDFArray* TPDFPageTree::FindMediaBox(bool& known) {
  known = true;
  std::vector<const TPDFObject*> visited;
  TPDFDictionary* node = PageDict;
  for (int32_t depth = 0; node != nullptr && depth < MaxPageTreeDepth; ++depth) {
    if (Seen(visited, node)) return nullptr;
    if (auto* box = AsArray(Resolved(node->Get("MediaBox", false)))) return box;
    TPDFObject* parent = node->Get("Parent", false);
    if (auto* reference = dynamic_cast<TPDFIndRef*>(parent)) {
      if (!ReadAsReaders || !ReadAsReaders(reference->ObjectNumber, reference->Generation)) {
        known = false;
        return nullptr;
      }
    }
    node = AsDictionary(Resolved(parent));
  }
  return nullptr;
}

void TPDFPageTree::LoadDefaultSize() {
  // Letter size in points, unless the root holds a box of four numbers: [0 0 595 842] gives 595 by
  // 842, and reversed corners give the same through fabs.
  DefaultWidth = 612;
  DefaultHeight = 792;
  if (Root == nullptr) return;
  // A root box of other items (a stray word among its numbers) is none.
  if (auto* box = AsArray(Root->Get("MediaBox", false)); IsBox(box)) {
    DefaultWidth = std::fabs(BoxItem(box, 2) - BoxItem(box, 0));
    DefaultHeight = std::fabs(BoxItem(box, 3) - BoxItem(box, 1));
  }
}

double TPDFPageTree::MediaBoxExtent(int32_t low, int32_t high) {
  // low and high are box items: 0 and 2 give the width, 1 and 3 the height. Items that are not
  // numbers count as 0, so [0 0 /A 792] has width 0.
  bool known = true;
  if (TPDFArray* box = FindMediaBox(known))
    return std::fabs(BoxItem(box, high) - BoxItem(box, low));
  // No box anywhere up the parents: the page gets the default one. Where a
  // parent was read otherwise than readers read it, a box they find there
  // would be hidden under one on the page: the page is left as it is.
  LoadDefaultSize();
  if (!known) return low == 0 ? DefaultWidth : DefaultHeight;
  // Otherwise the default is written into the page, so that later lookups and the written file
  // show the same box.
  PageDict->Remove("MediaBox");
  PageDict->Put("MediaBox", Owner->NewRealArray({0, 0, DefaultWidth, DefaultHeight}));
  return low == 0 ? DefaultWidth : DefaultHeight;
}

double TPDFPageTree::PageWidth() {
  // The cache lasts until SelectPage or a Set call; with no page selected the width is 0 and
  // nothing is cached.
  if (WidthKnown) return WidthCache;
  if (PageDict == nullptr) return 0;
  WidthCache = MediaBoxExtent(0, 2);
  WidthKnown = true;
  return WidthCache;
}

double TPDFPageTree::PageHeight() {
  if (HeightKnown) return HeightCache;
  if (PageDict == nullptr) return 0;
  HeightCache = MediaBoxExtent(1, 3);
  HeightKnown = true;
  return HeightCache;
}

// CropBox is replaced too, so that an older crop does not keep showing only part of the new media
// box.
void TPDFPageTree::PutOwnBoxes(double width, double height) {
  PageDict->Remove("MediaBox");
  PageDict->Remove("CropBox");
  PageDict->Put("MediaBox", Owner->NewRealArray({0, 0, width, height}));
  PageDict->Put("CropBox", Owner->NewRealArray({0, 0, width, height}));
}

void TPDFPageTree::SetPageWidth(double width) {
  if (PageDict == nullptr) return;
  // The other side is read first, which may itself write a default /MediaBox, and is then kept as
  // it is.
  const double height = PageHeight();
  WidthCache = width;
  WidthKnown = true;
  PutOwnBoxes(width, height);
}

void TPDFPageTree::SetPageHeight(double height) {
  if (PageDict == nullptr) return;
  const double width = PageWidth();
  HeightCache = height;
  HeightKnown = true;
  PutOwnBoxes(width, height);
}

TPDFDictionary* TPDFPageTree::PageResources() {
  // Takes the page's own resources, else the /Resources of the node that holds the page in /Kids
  // (FindPage sets ParentNode), used in place rather than copied; with neither, a new empty
  // dictionary is put on the page. A value that does not resolve to a dictionary is replaced on
  // the page by an empty one.
  if (PageDict == nullptr) return nullptr;
  TPDFObject* resources = PageDict->Get("Resources", false);
  if (resources == nullptr) {
    FindPage(CurrentPage);
    if (ParentNode != nullptr) resources = ParentNode->Get("Resources", false);
  }
  if (resources == nullptr) {
    resources = Owner->NewDictionary();
    PageDict->Put("Resources", resources);
  }
  resources = Resolved(resources);
  if (AsDictionary(resources) == nullptr) {
    PageDict->Detach("Resources");
    resources = Owner->NewDictionary();
    PageDict->Put("Resources", resources);
  }
  return AsDictionary(resources);
}

void TPDFPageTree::AddPageXObject(TPDFImage& image) {
  TPDFDictionary* resources = PageResources();
  // Needs a selected page and an image reference. An existing entry under the image's name is
  // replaced only when it is a reference to another object; a direct object there is left as it
  // is.
  if (resources == nullptr || image.Ref == nullptr) return;
  TPDFObject* xobjects = resources->Get("XObject", false);
  if (xobjects == nullptr) {
    xobjects = Owner->NewDictionary();
    resources->Put("XObject", xobjects);
  }
  xobjects = Resolved(xobjects);
  auto* table = AsDictionary(xobjects);
  if (table == nullptr) {
    resources->Detach("XObject");
    table = Owner->NewDictionary();
    resources->Put("XObject", table);
  }
  TPDFObject* entry = table->Get(image.Name, false);
  if (entry == nullptr) {
    table->Put(image.Name, image.Ref);
  } else if (auto* reference = dynamic_cast<TPDFIndRef*>(entry)) {
    if (reference->ObjectNumber != image.Ref->ObjectNumber ||
        reference->Generation != image.Ref->Generation) {
      table->Detach(image.Name);
      table->Put(image.Name, image.Ref);
    }
  }
}

void TPDFPageTree::InsertPages(int32_t position, int32_t count, double width, double height) {
  // position counts from 1. Position 1 puts the pages at the start of the root /Kids and
  // PageCount()+1 at its end. Any other position up to PageCount() puts them right after page
  // position−1, at that page's slot plus 1 in its own /Kids. Every other case only selects
  // position.
  if (Root == nullptr || count < 1 || position < 1) {
    SelectPage(position);
    return;
  }
  TPDFDictionary* parent = Root;
  TPDFArray* kids = nullptr;
  int32_t index = 0;
  const int64_t pages = PageCount();
  if (position == 1 || position == pages + 1) {
    kids = AsArray(Root->Get("Kids", true));
    if (kids != nullptr && position == pages + 1) index = kids->Count();
  } else if (position <= pages) {
    // After the page before, in the /Kids that holds it.
    const TPageEntry& before = PageCache[static_cast<size_t>(position - 2)];
    kids = before.Kids;
    index = before.Index + 1;
    parent = before.Node;
    if (auto* parentRef = dynamic_cast<TPDFIndRef*>(before.Page->Get("Parent", false))) {
      if (auto* parentDict = AsDictionary(parentRef->Resolve())) parent = parentDict;
    }
  }
  // Without a /Kids array or a registration callback nothing is inserted.
  if (kids == nullptr || !Owner->OnRegisterObject) {
    SelectPage(position);
    return;
  }
  kids->Reserve(count);
  Owner->ReserveSlots(static_cast<int32_t>(std::min<int64_t>(int64_t{26} * count, INT32_MAX)));
  // Each new page gets a /Parent reference only when its parent is an indirect object. It also
  // gets media and crop boxes of the given size, rotation 0, a /ProcSet resource dictionary and
  // one tagged content stream.
  for (int32_t k = 1; k <= count; ++k) {
    TPDFDictionary* page = Owner->NewDictionary();
    TPDFObject* resources =
        Owner->ParseObject("<< /ProcSet [ /PDF /Text /ImageB /ImageC /ImageI ] >>");
    page->Put("Type", Owner->CommonName("Page"));
    if (parent->Indirect)
      page->Put("Parent", Owner->NewReference(parent->IndirectNumber, parent->IndirectGeneration));
    page->Put("MediaBox", Owner->NewRealArray({0, 0, width, height}));
    page->Put("CropBox", Owner->NewRealArray({0, 0, width, height}));
    page->Put("Rotate", Owner->NewNumber(0));
    page->Put("Resources", resources);
    int32_t number = 0;
    int32_t generation = 0;
    Owner->OnRegisterObject(this, number, generation, page);
    kids->Insert(index, Owner->NewReference(number, generation));
    ++index;
    NewMarkedStream(number, generation);
    TPDFArray* contents = Owner->NewArray();
    page->Put("Contents", contents);
    contents->Add(Owner->NewReference(number, generation));
  }
  // The tree changed: the index is walked again, and every count made true.
  WalkTree(true);
  // The first new page, now at position, becomes the selected one.
  SelectPage(position);
}

void TPDFPageTree::CompressPageContents() {
  // Acts on the selected page's streams only. A stream whose filter text is exactly /FlateDecode
  // or [ /FlateDecode ] is left alone, as is one with any filter DecodableFilters rejects; the
  // rest are stored again from their decoded bytes through SetData(..., true).
  for (TPDFStream* stream : Streams) {
    TPDFObject* filter = stream->Dictionary->Get("Filter", false);
    if (filter != nullptr) {
      const std::string text = filter->WriteText();
      if (text == "/FlateDecode" || text == "[ /FlateDecode ]") continue;
      // Data under a filter the decoder cannot undo would be stored again
      // still encoded under /FlateDecode alone, and the page would lose it.
      if (!DecodableFilters(filter)) continue;
    }
    stream->SetData(stream->DecodedData(), true);
    // The parameters belonged to the filters just undone.
    stream->Dictionary->Remove("DecodeParms");
    stream->Dictionary->Remove("DP");
  }
}

TPDFObject* TPDFPageTree::InheritedEntry(TPDFDictionary* dict, const std::string& key) {
  // Looks up key on dict and then on its ancestors through /Parent references only, returning the
  // first value found; a loop, MaxPageTreeDepth steps or a direct /Parent ends the walk with null.
  std::vector<const TPDFObject*> visited;
  for (int32_t depth = 0; dict != nullptr && depth < MaxPageTreeDepth; ++depth) {
    if (Seen(visited, dict)) return nullptr;
    if (TPDFObject* value = dict->Get(key, false)) return value;
    auto* parent = dynamic_cast<TPDFIndRef*>(dict->Get("Parent", false));
    dict = parent != nullptr ? AsDictionary(parent->Resolve()) : nullptr;
  }
  return nullptr;
}

double TPDFPageTree::PageBoxDimension(const std::string& boxName, int32_t code) {
  // The named box falls back to /CropBox and then to /MediaBox, each looked up with inheritance: a
  // page without /TrimBox but with an inherited /CropBox reports the crop box. The first name
  // found decides, and a value that is not an array, or not a valid rectangle, gives 0 without
  // trying the next name.
  if (PageDict == nullptr) return 0;
  std::vector<std::string> names{boxName};
  if (boxName != "MediaBox") {
    if (boxName != "CropBox") names.emplace_back("CropBox");
    names.emplace_back("MediaBox");
  }
  for (const std::string& name : names) {
    TPDFObject* value = Resolved(InheritedEntry(PageDict, name));
    if (value == nullptr) continue;
    if (AsArray(value) == nullptr) return 0;
    const TPDFRectangle rectangle(value);
    return rectangle.IsValid() ? rectangle.Dimension(code) : 0;
  }
  return 0;
}

void TPDFPageTree::NotifyPageReference() {
  // Reports the number and generation recorded by the last successful FindPage, which SelectPage
  // and PageResources both call.
  if (OnPageReference) OnPageReference(LastRefNumber, LastRefGeneration);
}

// ---------------------------------------------------------------------------
// Paper sizes, units and origin

const std::array<TPaperSize, PaperSizeCount> PaperSizes = {{
    {"LETTER", 215.9, 279.4},
    {"LEGAL", 215.9, 355.6},
    {"STATEMENT", 139.7, 215.9},
    {"TABLOID", 279.4, 431.8},
    {"LEDGER", 431.8, 279.4},
    {"EXECUTIVE", 190.5, 254},
    {"FOLIO", 210, 330},
    {"A0", 841, 1189},
    {"A1", 594, 841},
    {"A2", 420, 594},
    {"A3", 297, 420},
    {"A4", 210, 297},
    {"A5", 148, 210},
    {"A6", 105, 148},
    {"A7", 74, 105},
    {"A8", 52, 74},
    {"A9", 37, 52},
    {"A10", 26, 37},
    {"B0", 1030, 1456},
    {"B1", 728, 1030},
    {"B2", 515, 728},
    {"B3", 364, 515},
    {"B4", 257, 364},
    {"B5", 182, 257},
    {"B6", 128, 182},
    {"B7", 91, 128},
    {"B8", 64, 91},
    {"B9", 45, 64},
    {"B10", 32, 45},
    {"ISOB0", 1000, 1414},
    {"ISOB1", 707, 1000},
    {"ISOB2", 500, 707},
    {"ISOB3", 353, 500},
    {"ISOB4", 250, 353},
    {"ISOB5", 176, 250},
    {"ISOB6", 125, 176},
    {"ISOB7", 88, 125},
    {"ISOB8", 62, 88},
    {"ISOB9", 44, 62},
    {"ISOB10", 31, 44},
    {"C0", 917, 1297},
    {"C1", 648, 917},
    {"C2", 458, 648},
    {"C3", 324, 458},
    {"C4", 229, 324},
    {"C5", 162, 229},
    {"C6", 114, 162},
    {"C7", 81, 114},
    {"DL", 110, 220},
}};

bool ApplyPaperSize(TPDFPageTree& tree, const std::string& name) {
  // Matching is exact after ASCII upper-casing: "a4 landscape" becomes "A4" and sets 841.89 by
  // 595.28 points (297 by 210 mm). Blanks are trimmed only when LANDSCAPE was present, so "A4 "
  // alone matches nothing, and false comes back with the page unchanged.
  std::string upper = name;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  bool landscape = false;
  const size_t at = upper.find("LANDSCAPE");
  if (at != std::string::npos) {
    upper.erase(at, 9);
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!upper.empty() && blank(upper.back())) upper.pop_back();
    size_t start = 0;
    while (start < upper.size() && blank(upper[start])) ++start;
    upper.erase(0, start);
    landscape = true;
  }
  bool matched = false;
  for (const TPaperSize& size : PaperSizes) {
    if (upper != size.Name) continue;
    matched = true;
    // LEDGER is listed wider than tall already, so LANDSCAPE leaves it as listed.
    if (landscape && upper != "LEDGER") {
      tree.SetPageWidth(MillimetresToPoints(size.Height));
      tree.SetPageHeight(MillimetresToPoints(size.Width));
    } else {
      tree.SetPageWidth(MillimetresToPoints(size.Width));
      tree.SetPageHeight(MillimetresToPoints(size.Height));
    }
  }
  return matched;
}

// unitsPerPoint is how many user units make a point; dividing by it gives points.
double UnitsToPoints(double unitsPerPoint, double value) { return value / unitsPerPoint; }

double XToPoints(TPDFPageTree& tree, double unitsPerPoint, int32_t origin, double x) {
  const double points = x / unitsPerPoint;
  // Origins 2 and 3 measure x from the right edge: on a 612-point page at 1 unit per point, x 12
  // gives 600. The others measure from the left.
  return origin == 2 || origin == 3 ? tree.PageWidth() - points : points;
}

double YToPoints(TPDFPageTree& tree, double unitsPerPoint, int32_t origin, double y) {
  const double points = y / unitsPerPoint;
  // Origins 1 and 2 measure y from the top edge; the others measure from the bottom, where PDF's
  // own y starts.
  return origin == 1 || origin == 2 ? tree.PageHeight() - points : points;
}

std::string PageBoxName(int32_t box) {
  // Box codes run from 1 to 5; any other code gives an empty name.
  switch (box) {
    case 1:
      return "MediaBox";
    case 2:
      return "CropBox";
    case 3:
      return "BleedBox";
    case 4:
      return "TrimBox";
    case 5:
      return "ArtBox";
    default:
      return "";
  }
}

double UserBoxValue(TPDFPageTree& tree, double unitsPerPoint, int32_t origin, int32_t box,
                    int32_t dimension) {
  // The box item in user units, mirrored as in XToPoints and YToPoints. Left and right (0, 4) are
  // mirrored against the page width under origins 2 and 3, top and bottom (1, 5) against the page
  // height under origins 1 and 2. Widths and heights are never mirrored, and the mirror uses the
  // media box size whichever box is asked for.
  double value = tree.PageBoxDimension(PageBoxName(box), dimension) * unitsPerPoint;
  if ((dimension == 0 || dimension == 4) && (origin == 2 || origin == 3))
    value = tree.PageWidth() * unitsPerPoint - value;
  if ((dimension == 1 || dimension == 5) && (origin == 1 || origin == 2))
    value = tree.PageHeight() * unitsPerPoint - value;
  return value;
}
