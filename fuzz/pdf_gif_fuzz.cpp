// GIF files of any bytes through the GIF branch of the image objects: the
// block walk, the LZW decoding of the first image, its painting onto the
// logical screen and the bitmap path into a Flate-compressed RGB image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "pdf/uPDFGIF.h"
#include "pdf/uPDFImage.h"
#include "pdf/uPDFStructure.h"
#include "platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream stream;
  stream.WriteBuffer(data, static_cast<int64_t>(size));
  TPDFBitmap bitmap;
  if (!RenderGIFImage(stream, bitmap)) return 0;
  if (bitmap.PixelFormat() != TPixelFormat::Bit24 || bitmap.Width() <= 0 || bitmap.Height() <= 0)
    std::abort();
  TPDFStructure owner;
  int32_t objects = 0;
  owner.OnRegisterObject = [&objects](void*, int32_t& number, int32_t& generation, TPDFObject*) {
    number = ++objects;
    generation = 0;
  };
  TPDFImage image(&owner, "vUDUIm00000000");
  image.Compress = 1;
  image.LoadBitmap(bitmap, std::nullopt, false);
  return 0;
}
