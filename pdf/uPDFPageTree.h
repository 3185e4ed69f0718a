#pragma once
// The page tree of a document and its selected page, page boxes, the
// measurement units and origin, and the named paper sizes.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "pdf/uPDFAnnots.h"
#include "pdf/uPDFPainter.h"

class TPDFArray;
class TPDFDictionary;
class TPDFImage;
class TPDFNumeric;
class TPDFObject;
class TPDFStream;
class TPDFStructure;

// The deepest chain of Pages nodes, /Parent links or /Kids the tree follows;
// trees from files may be cyclic or absurdly deep.
inline constexpr int32_t MaxPageTreeDepth = 256;

// A page box (an array of exactly four direct numbers) read as a normalised
// rectangle: Left <= Right, Bottom <= Top. The array is never changed. Any
// other object gives an invalid rectangle, whose dimensions read 0.
class TPDFRectangle {
 public:
  explicit TPDFRectangle(TPDFObject* obj);
  bool IsValid() const { return Items != nullptr; }
  double Left() const;
  double Top() const;
  double Width() const;
  double Height() const;
  double Right() const;
  double Bottom() const;
  // 0 left, 1 top, 2 width, 3 height, 4 right, 5 bottom (code modulo 128);
  // 0 for other codes.
  double Dimension(int32_t code) const;

  TPDFArray* Items = nullptr;
  TPDFNumeric* LeftNum = nullptr;
  TPDFNumeric* BottomNum = nullptr;
  TPDFNumeric* RightNum = nullptr;
  TPDFNumeric* TopNum = nullptr;
};

// The engine's view of one document's page tree and of its selected page.
// Selecting a page prepares its last content stream for drawing (a fresh
// marked stream when the last one is not the engine's own or has grown past
// MaxDrawingStreamBytes) and loads the painter with its content; every drawing
// operation then rewrites that stream. Every object the tree makes lives in
// the Owner arena; the tree owns only its painter and annotation holder.
// Nothing raises: pages that cannot be found give none or 0. Walks over the
// tree keep a visited set and a depth bound, so cyclic or deep trees end.
//
// The pages are the leaves one walk of /Kids reaches, in document order; no
// /Count is trusted, since a wrong one would hide pages or invent them. That
// walk is kept as the page index (PageCache) until the tree changes, so
// finding page n costs the same on every page. Inserting pages gives every
// Pages node reached the number of pages beneath it as its /Count.
class TPDFPageTree {
 public:
  // Without a root the tree is empty. No page is selected yet: the owner
  // sets the callbacks first, which a selection already needs.
  explicit TPDFPageTree(TPDFDictionary* root);
  ~TPDFPageTree();
  TPDFPageTree(const TPDFPageTree&) = delete;
  TPDFPageTree& operator=(const TPDFPageTree&) = delete;

  // The number of pages the walk of the tree reaches (0 without a root).
  int32_t PageCount();
  TPDFDictionary* FindPage(int32_t n);
  // An invalid number prepares the current page again.
  void SelectPage(int32_t n);
  double PageWidth();
  double PageHeight();
  void SetPageWidth(double width);
  void SetPageHeight(double height);
  TPDFDictionary* PageResources();
  void AddPageXObject(TPDFImage& image);
  // Count new pages of width x height points, the first becoming page
  // position, which is then selected.
  void InsertPages(int32_t position, int32_t count, double width, double height);
  // Flate-compresses the selected page's content streams whose filters the
  // engine can undo.
  void CompressPageContents();
  // The value of a box (by name, looked up through /Parent) in points, 0
  // when the box is missing or invalid.
  double PageBoxDimension(const std::string& boxName, int32_t code);
  void NotifyPageReference();
  // The painter's content-changed handler: the drawing stream takes the
  // painter's whole text, uncompressed.
  void FlushContent();

  // Stored data above which a new drawing stream is started.
  static constexpr int64_t MaxDrawingStreamBytes = 500000;

  int32_t LastRefNumber = 0;
  int32_t LastRefGeneration = 0;
  double DefaultWidth = 612;
  double DefaultHeight = 792;
  int32_t ContentIndex = 0;
  TPDFStructure* Owner = nullptr;
  TPDFDictionary* Root = nullptr;
  int32_t CurrentPage = 0;
  TPDFDictionary* ParentNode = nullptr;
  TPDFDictionary* PageDict = nullptr;
  std::vector<TPDFStream*> Streams;
  std::unique_ptr<TPDFPainter> Painter;
  // Called as (object number, generation) by NotifyPageReference.
  std::function<void(int32_t number, int32_t generation)> OnPageReference;
  // Whether the engine reads the object a reference names as readers read
  // it: an object read whole, or a number no table lists (null to every
  // reader). Unset, no object counts as read so.
  std::function<bool(int32_t number, int32_t generation)> ReadAsReaders;
  double WidthCache = 0;
  double HeightCache = 0;
  std::unique_ptr<TPDFAnnots> Annots;
  bool WidthKnown = false;
  bool HeightKnown = false;
  // Where the walk met one page.
  struct TPageEntry {
    TPDFDictionary* Page = nullptr;
    TPDFDictionary* Node = nullptr;  // the Pages node whose /Kids holds it
    TPDFArray* Kids = nullptr;       // that /Kids
    int32_t Index = 0;               // the page's position in Kids
    int32_t RefNumber = 0;           // the reference in Kids
    int32_t RefGeneration = 0;
  };
  // Entry n - 1 is page n, for every page the walk reaches; valid while
  // PageCacheValid.
  std::vector<TPageEntry> PageCache;
  bool PageCacheValid = false;

 private:
  // The page index, walked anew when it is not valid.
  const std::vector<TPageEntry>& Pages();
  // Walks the whole tree into PageCache; with fixCounts every Pages node
  // reached gets the number of pages beneath it as /Count.
  void WalkTree(bool fixCounts);
  int64_t WalkKids(TPDFDictionary* node, TPDFArray* kids, int32_t depth, bool fixCounts,
                   std::unordered_set<const TPDFObject*>& visited);
  void SetCount(TPDFDictionary* node, int64_t count);
  TPDFObject* InheritedEntry(TPDFDictionary* dict, const std::string& key);
  void LoadDefaultSize();
  // The page's MediaBox, its own or the nearest up its parents; none when no
  // box stands there, or, with `known` false, when a parent on the way is
  // not read as readers read it, so that a box further up may stand there.
  TPDFArray* FindMediaBox(bool& known);
  // |item high - item low| of the MediaBox found up the parents, or of the
  // default box the page is then given (low 0: width, 1: height).
  double MediaBoxExtent(int32_t low, int32_t high);
  // The page's own MediaBox and CropBox [0 0 width height].
  void PutOwnBoxes(double width, double height);
  TPDFStream* NewMarkedStream(int32_t& number, int32_t& generation);
};

// A named paper size in millimetres.
struct TPaperSize {
  const char* Name;
  double Width;
  double Height;
};
inline constexpr size_t PaperSizeCount = 49;
extern const std::array<TPaperSize, PaperSizeCount> PaperSizes;

// Applies the paper size of the name (case-insensitive, "LANDSCAPE" anywhere
// turns it) to the selected page; false when no size has that name.
bool ApplyPaperSize(TPDFPageTree& tree, const std::string& name);

// Conversions between the user's units and origin and page space (points,
// from the bottom-left corner of the selected page).
double UnitsToPoints(double unitsPerPoint, double value);
double XToPoints(TPDFPageTree& tree, double unitsPerPoint, int32_t origin, double x);
double YToPoints(TPDFPageTree& tree, double unitsPerPoint, int32_t origin, double y);
// A page-box value in the user's units, mirrored for the origin (box code
// 1 MediaBox .. 5 ArtBox, dimension code 0..5).
double UserBoxValue(TPDFPageTree& tree, double unitsPerPoint, int32_t origin, int32_t box,
                    int32_t dimension);
// The box name of box codes 1..5 ("" otherwise).
std::string PageBoxName(int32_t box);
