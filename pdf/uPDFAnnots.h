#pragma once
// The annotation holder of the selected page.
#include <cstdint>
#include <vector>

class TPDFArray;
class TPDFDictionary;

// Holds the selected page's /Annots array (not owned; none when the page has
// none), three per-annotation caches and the selected annotation's index
// (-1 when none). The page tree sets and clears it on every page selection.
class TPDFAnnots {
 public:
  TPDFAnnots();
  // Holds the array; the caches and the index stay as they are.
  void SetAnnots(TPDFArray* annots);
  // Drops the array, index -1, empty caches.
  void Clear();
  void ClearCaches();

  TPDFArray* Annots = nullptr;
  std::vector<TPDFDictionary*> AnnotDicts;
  std::vector<int32_t> AnnotTypes;
  std::vector<double> AnnotRects;
  int32_t SelectedAnnot = -1;
};
