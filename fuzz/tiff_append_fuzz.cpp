// Pages appended to a TIFF file of outside origin, as kavu adds pages to the
// user's multi-page file: the file is either refused with nothing written, or
// takes the page and then holds one more page that a reader finds, and takes
// the next page of the batch as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/EnTifGr.h"

namespace {

std::vector<uint8_t> BytesOf(TMemoryStream& stream) {
  return {stream.Memory(), stream.Memory() + stream.Size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // an empty file is written anew, not appended to
  TMemoryStream stream;
  stream.WriteBuffer(data, static_cast<int64_t>(size));
  const std::vector<uint8_t> original = BytesOf(stream);
  const int64_t pages = TiffDirectoryCount(stream);

  TTiffGraphic page;
  page.NewImage(5, 3, cfBlackWhite, nullptr, 200, 200);
  page.SetPixelIndex(1, 1, 1);
  try {
    page.AppendToStream(stream);
  } catch (const ETiffError&) {
    if (BytesOf(stream) != original) std::abort();  // a refused file was changed
    return 0;
  }
  if (pages < 0) std::abort();  // taken although the chain was refused
  if (TiffDirectoryCount(stream) != pages + 1) std::abort();
  // A file that took one page takes the next one of the batch.
  page.AppendToStream(stream);
  if (TiffDirectoryCount(stream) != pages + 2) std::abort();
  return 0;
}
