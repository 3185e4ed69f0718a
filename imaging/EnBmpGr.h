#pragma once
// The BMP page writer.
#include <string>

#include "imaging/EnDiGrph.h"

// A page image that saves itself as a Windows BMP file: the file header, the
// held info header, the palette entries and the held bottom-up rows, exactly
// as the image keeps them. Every colour format is accepted. It is also the
// class of the scanning tool's in-memory page images.
class TBitmapGraphic : public TDibGraphic {
 public:
  std::string ClassName() const override { return "TBitmapGraphic"; }
  // Writes one BMP file at the stream's position; a stream that takes fewer
  // bytes than it is given raises its write error. An empty image raises
  // EZaroraroError "Empty BMP image" and writes nothing.
  void SaveToStream(TStream& stream) override;
};
