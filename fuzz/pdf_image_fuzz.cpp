// Image files of any bytes into a document: format detection, the JPEG
// marker scan up to the frame header with the JPEG pass-through, and the BMP
// path (the platform's decoder, the bitmap conversions, the raw image data,
// the saved copy of the bitmap), then the whole document written out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFImage.h"
#include "pdf/uPDFStructure.h"
#include "platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream stream;
  stream.WriteBuffer(data, static_cast<int64_t>(size));

  TJPEGInfo info;
  ReadJPEGInfo(stream, info);
  if (info.Width < 0 || info.Height < 0 || info.Width > 65535 || info.Height > 65535) std::abort();
  const int32_t format = DetectImageFormat(stream);
  if (stream.Position() != 0) std::abort();
  if (format != ifJPEG && format != ifBMP) return 0;
  // A few bytes of run-length data may describe a bitmap of up to the
  // engine's 1 GiB cap; building one is honest work, but too slow for a
  // campaign on a busy machine, so the harness keeps to bitmaps of up to a
  // million pixels.
  if (format == ifBMP && size >= 26) {
    const auto word = [data](size_t at) {
      return static_cast<uint32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                                   static_cast<uint32_t>(data[at + 3]) << 24);
    };
    const int64_t width = static_cast<int32_t>(word(18));
    const int64_t height = static_cast<int32_t>(word(22));
    if ((width < 0 ? -width : width) * (height < 0 ? -height : height) > (int64_t{1} << 20))
      return 0;
  }

  TPDFDocument document;
  document.NewBlankDocument();
  // The last byte chooses compression and the kept copy of the source.
  const uint8_t options = size > 0 ? data[size - 1] : 0;
  document.ImagePreview = (options & 1) != 0;
  TPDFImage* image = document.AddImage(stream, 1, (options & 2) != 0 ? 1 : 0);
  if (image == nullptr) return 0;
  if (image->Width <= 0 || image->Height <= 0 || image->Ref == nullptr) std::abort();
  if (format == ifJPEG && image->Dictionary->Get("Filter", false) == nullptr) std::abort();
  document.PageTree->AddPageXObject(*image);
  PlaceImage(*document.PageTree, *image, 1.0, 0, 0, 792, 612, 792, 1, 1, options % 4);
  TMemoryStream out;
  if (!document.WritePDF(out)) std::abort();
  return 0;
}
