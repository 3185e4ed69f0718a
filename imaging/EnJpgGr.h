#pragma once
// The JPEG page writer.
#include <cstdint>
#include <string>

#include "imaging/EnCLib.h"
#include "imaging/EnDiGrph.h"

// A page image that saves itself as a baseline (or progressive) JFIF file
// through libjpeg, with its resolution as the density in dots per inch. Only
// 256-grey and true-colour images can be written; anything else raises
// EJpegError before a byte is written. An image without pixels, of any
// format, raises libjpeg's own "Empty JPEG image" instead. After a failure the stream keeps what
// was written, nothing of libjpeg's stays allocated and no progress 100 is
// reported.
class TJpegGraphic : public TDibGraphic {
 public:
  std::string ClassName() const override { return "TJpegGraphic"; }
  void SaveToStream(TStream& stream) override;

  uint8_t Quality = 80;  // 0..100
  bool Progressive = false;
  bool OptimizeCoding = false;  // optimal Huffman tables
};
