#pragma once
// The TIFF page writer, single pages and pages appended to a multi-page file.
#include <array>
#include <cstdint>
#include <string>

#include "imaging/EnCLib.h"
#include "imaging/EnDiGrph.h"

// The compression of a TIFF page: 0 none, 1 PackBits, 2 CCITT Group 3 1D,
// 3 CCITT Group 3 2D, 4 CCITT Group 4, 5 ZLib, 6 JPEG.
using TTiffCompression = uint8_t;
inline constexpr TTiffCompression tcNone = 0;
inline constexpr TTiffCompression tcPackbits = 1;
inline constexpr TTiffCompression tcGroup3_1D = 2;
inline constexpr TTiffCompression tcGroup3_2D = 3;
inline constexpr TTiffCompression tcGroup4 = 4;
inline constexpr TTiffCompression tcZLib = 5;
inline constexpr TTiffCompression tcJpeg = 6;

// "None" ... "JPEG"; empty for a code outside 0..6.
std::string TiffCompressionName(TTiffCompression code);

// The private ASCII tags every page can carry; entry i goes with
// TTiffGraphic::CustomTags entry i.
inline constexpr size_t PrivateTiffTagCount = 20;
inline constexpr std::array<uint16_t, PrivateTiffTagCount> PrivateTiffTags = [] {
  std::array<uint16_t, PrivateTiffTagCount> tags{};
  for (size_t i = 0; i < tags.size(); ++i) tags[i] = static_cast<uint16_t>(40000 + i);
  return tags;
}();

struct TCustomTiffTag {
  bool ReadEnabled = false;
  bool WriteEnabled = false;
  std::string Value;
};

// A page image that saves itself as a TIFF page through libtiff: a new
// one-page file (SaveToStream) or one more page at the end of the TIFF file a
// stream holds (AppendToStream). The compression follows the colour format:
// NewImage resets it to the format's default (Group 4 for black and white,
// PackBits otherwise) and SetCompression accepts only the codes the format
// allows. Every page carries tag 40000 (empty unless set), a Software and a
// DateTime text and its resolution in dots per inch. An empty image raises
// "ETiffError Empty TIFF image" before anything is written. A failure raises
// ETiffError with the operation's text, reports no progress 100 and leaves
// the stream open.
class TTiffGraphic : public TDibGraphic {
 public:
  TTiffGraphic();
  std::string ClassName() const override { return "TTiffGraphic"; }

  // Takes the image and, from another TTiffGraphic, its RowsPerStrip.
  void Assign(const TPersistent* source) override;
  // A whole TIFF file from the stream's position on, its offsets counted from
  // its own start.
  void SaveToStream(TStream& stream) override;
  // A new one-page file in an empty stream; otherwise the page is linked
  // after the last page of the TIFF file that starts at position 0. A stream
  // that holds no TIFF file, or one that TiffDirectoryCount refuses, raises
  // "ETiffError TIFFOpen" and is not changed.
  void AppendToStream(TStream& stream) override;
  void NewImage(int32_t width, int32_t height, TColorFormat colorFormat, const LOGPALETTE* palette,
                uint16_t xDpi, uint16_t yDpi) override;

  TTiffCompression Compression() const { return FCompression; }
  // Raises EZaroraroError "<compression> compression not supported with
  // <format> images" for a code the colour format does not allow.
  void SetCompression(TTiffCompression code);

  // Mode: TiffModeWrite or TiffModeAppend; rowsPerStrip 0 or less leaves the
  // tag to libtiff.
  void WriteTiff(TStream& stream, int mode, int32_t rowsPerStrip);

  int32_t RowsPerStrip = 2147483647;  // one strip per page
  std::array<TCustomTiffTag, PrivateTiffTagCount> CustomTags;
  std::string DocumentName;
  std::string ImageDescription;
  std::string Make;
  std::string Model;
  std::string PageName;
  std::string Software;
  std::string DateTime;
  std::string Artist;
  std::string HostComputer;
  uint8_t JpegQuality = 0;  // for tcJpeg

 private:
  TTiffCompression FCompression = tcNone;
};
