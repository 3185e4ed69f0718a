// Pages appended to a TIFF file of outside origin, as kavu adds pages to the
// user's multi-page file: the file is either refused with nothing written, or
// takes the page and then holds one more page that a reader finds, and takes
// the next pages of the batch as well. Appended through file streams, as kavu
// opens one per page (so that a later page goes after the chain end that the
// earlier one left), the pages give the bytes of a memory stream, whose
// chain is walked whole for each page.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/EnTifGr.h"

namespace {

std::vector<uint8_t> BytesOf(TMemoryStream& stream) {
  return {stream.Memory(), stream.Memory() + stream.Size()};
}

// The batch's pages, the same bytes whenever they are written.
void AppendPage(TStream& stream, int number) {
  TTiffGraphic page;
  page.NewImage(5 + number, 3, cfBlackWhite, nullptr, 200, 200);
  page.SetPixelIndex(1, 1, 1);
  page.DateTime = "2026:01:02 03:04:05";
  page.AppendToStream(stream);
}

const std::string& FilePath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() /
       ("mervane_tiff_append_fuzz." + std::to_string(::getpid()) + ".tif"))
          .string();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // an empty file is written anew, not appended to
  TMemoryStream stream;
  stream.WriteBuffer(data, static_cast<int64_t>(size));
  const std::vector<uint8_t> original = BytesOf(stream);
  const int64_t pages = TiffDirectoryCount(stream);

  try {
    AppendPage(stream, 0);
  } catch (const ETiffError&) {
    if (BytesOf(stream) != original) std::abort();  // a refused file was changed
    return 0;
  }
  if (pages < 0) std::abort();  // taken although the chain was refused
  if (TiffDirectoryCount(stream) != pages + 1) std::abort();
  // A file that took one page takes the next ones of the batch.
  for (int number = 1; number <= 2; ++number) {
    AppendPage(stream, number);
    if (TiffDirectoryCount(stream) != pages + 1 + number) std::abort();
  }

  TMemoryStream file;
  file.WriteBuffer(original.data(), static_cast<int64_t>(original.size()));
  file.SaveToFile(FilePath());
  for (int number = 0; number <= 2; ++number) {
    TFileStream pageStream(FilePath(), TFileMode::OpenReadWrite);
    AppendPage(pageStream, number);
  }
  file.LoadFromFile(FilePath());
  std::filesystem::remove(FilePath());
  if (BytesOf(file) != BytesOf(stream)) std::abort();
  return 0;
}
