// A scanner's packed bitmap of outside origin, loaded into a page image from
// a global memory block as the transfer loop hands it over: either one of the
// image's failures, or an image whose size, format and packed copy agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/EnDiGrph.h"
#include "platform/GlobalMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block == nullptr) return 0;
  if (size > 0) {
    std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
  }
  {
    TDibGraphic image;
    try {
      image.LoadFromDib(block);
      if (image.IsEmpty() || image.GetWidth() <= 0 || image.GetHeight() <= 0) std::abort();
      if (image.ColorFormat() > cfTrueColor) std::abort();
      // The pixels are all there: the corners read, and a small image packs
      // again (a second copy of a page-sized one would only cost time).
      image.GetPixelColor(image.GetWidth() - 1, image.GetHeight() - 1);
      image.GetPixelColor(0, 0);
      if (image.GetBitmapInfo().bmiHeader.biSizeImage <= (16u << 20)) {
        HGLOBAL again = image.SaveToDib();
        if (again == nullptr) std::abort();
        GlobalFree(again);
      }
    } catch (const Exception&) {
      // EZaroraroError, EInvalidGraphic and EOutOfResources are all refusals.
    }
  }
  GlobalFree(block);
  return 0;
}
