// PNG files of any bytes through the PNG branch of the image objects: the
// chunk walk, the checks of its header, palette and CRCs, inflating,
// unfiltering and de-interlacing, and the XObject builder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdf/uPDFImage.h"
#include "pdf/uPDFPNG.h"
#include "pdf/uPDFStructure.h"
#include "platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream stream;
  stream.WriteBuffer(data, static_cast<int64_t>(size));
  TPDFStructure owner;
  int32_t objects = 0;
  owner.OnRegisterObject = [&objects](void*, int32_t& number, int32_t& generation, TPDFObject*) {
    number = ++objects;
    generation = 0;
  };
  TPDFImage image(&owner, "vUDUIm00000000");
  const bool loaded = LoadPNGImage(image, stream);
  if (loaded && (image.Width <= 0 || image.Height <= 0 || image.Dictionary == nullptr))
    std::abort();
  return 0;
}
