#pragma once
// What the callers of a loaded document do with it before it is saved, for
// the targets that load documents: every page found, selected (its objects
// deciphered when a password was accepted), measured and its content decoded,
// and the Info dictionary read.
#include <algorithm>
#include <cstdint>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFPageTree.h"
#include "pdf/uPDFStructure.h"

inline void TouchEveryPage(TPDFDocument& document) {
  // A page needs an object of its own: a count beyond them is a claim only.
  const int32_t pages =
      std::min<int32_t>(document.GetPageCount(), static_cast<int32_t>(document.IndObjs.size()));
  for (int32_t n = 1; n <= pages; ++n) {
    document.PageTree->SelectPage(n);
    document.PageTree->NotifyPageReference();
    document.PageTree->PageWidth();
    document.PageTree->PageHeight();
    if (document.PageTree->PageDict != nullptr) {
      if (auto* contents =
              dynamic_cast<TPDFStream*>(document.PageTree->PageDict->Get("Contents", true)))
        contents->DecodedData();
    }
  }
  document.GetInfoValue("Title");
}
