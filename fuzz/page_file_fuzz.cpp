// The virtual source's page files: a BMP file of outside origin becomes the
// packed bitmap of a transfer (the source manager's reader, compiled in here
// because the manager is a module of its own), which kavu then loads into a
// page image. A file the reader takes must load or fail as an image does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/EnDiGrph.h"
#include "platform/GlobalMemory.h"

// The reader itself, as the manager's module builds it.
#include "dsm/Dib.cpp"  // NOLINT(bugprone-suspicious-include)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  std::vector<uint8_t> dib;
  dsm::DibDescription description;
  std::string error;
  const bool taken = dsm::PackedDibFromBmpFile(file, dib, description, error);
  // Read from a stream into a block, the file must be taken or refused alike,
  // with the same bytes and description.
  std::istringstream stream(std::string(data, data + size));
  dsm::DibDescription streamed;
  std::string streamError;
  HGLOBAL block = dsm::ReadPackedDib(stream, size, streamed, streamError);
  if (taken != (block != nullptr) && !(taken && streamError == "out of memory")) std::abort();
  if (!taken) {
    if (error.empty() || streamError.empty()) std::abort();
    return 0;
  }
  if (dib.size() > dsm::kMaxDibBytes || dib.size() < 40) std::abort();
  if (block == nullptr) return 0;
  if (GlobalSize(block) != dib.size() ||
      std::memcmp(GlobalLock(block), dib.data(), dib.size()) != 0 ||
      streamed.Width != description.Width || streamed.Height != description.Height ||
      streamed.BitCount != description.BitCount || streamed.GreyPalette != description.GreyPalette)
    std::abort();
  GlobalUnlock(block);
  {
    TDibGraphic page;
    try {
      page.LoadFromDib(block);
      if (page.GetWidth() != description.Width || page.GetHeight() != description.Height)
        std::abort();
    } catch (const Exception&) {
    }
  }
  GlobalFree(block);
  return 0;
}
