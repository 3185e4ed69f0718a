// TIFF files of any bytes through the TIFF branch of the image objects: the
// directory chain, the strips, the decoders and the XObject builders; the
// page index comes from the input's length. Also the Exif reading of the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/uPDFImage.h"
#include "pdf/uPDFStructure.h"
#include "pdf/uPDFTIFF.h"
#include "platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  TPDFStructure owner;
  int32_t objects = 0;
  owner.OnRegisterObject = [&objects](void*, int32_t& number, int32_t& generation, TPDFObject*) {
    number = ++objects;
    generation = 0;
  };
  TPDFImage image(&owner, "vUDUIm00000000");
  try {
    LoadTIFFImage(image, stream, static_cast<int32_t>(size % 4));
  } catch (const Exception&) {
    // a page larger than a bitmap may be
  }
  if (image.Dictionary != nullptr) (void)image.Dictionary->WriteText();
  int32_t xDpi = 0, yDpi = 0;
  ReadExifResolution(bytes, xDpi, yDpi);
  return 0;
}
