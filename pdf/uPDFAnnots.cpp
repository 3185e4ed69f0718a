/*
 * Clear resets the array, selection and all three caches, while SetAnnots replaces only the array.
 */
#include "pdf/uPDFAnnots.h"

TPDFAnnots::TPDFAnnots() { Clear(); }

void TPDFAnnots::SetAnnots(TPDFArray* annots) { Annots = annots; }

void TPDFAnnots::Clear() {
  Annots = nullptr;
  SelectedAnnot = -1;
  ClearCaches();
}

void TPDFAnnots::ClearCaches() {
  AnnotDicts.clear();
  AnnotTypes.clear();
  AnnotRects.clear();
}
