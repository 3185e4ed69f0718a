#pragma once
// The graphic base class and the bitmap and palette records of the platform:
// what a page image needs to be drawn, assigned and saved like any other
// graphic, and the layouts in which packed bitmaps and palettes travel.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/Streams.h"

class TCanvas;

// The largest pixel buffer or decoded bitmap the platform hands out; larger
// requests are refused as the system would refuse a DIB section.
inline constexpr int64_t MaxBitmapBytes = int64_t{1} << 30;

// A bitmap that the platform cannot describe or decode.
class EInvalidGraphic : public Exception {
  using Exception::Exception;
};
// An assignment between two classes that do not know each other.
class EConvertError : public Exception {
  using Exception::Exception;
};

// Root of the classes whose callbacks name the object that reports and whose
// messages name the object's class. Every concrete class gives its own name.
class TObject {
 public:
  virtual ~TObject() = default;
  virtual std::string ClassName() const { return "TObject"; }
};

// An object that can copy itself from another. Assign asks the source to copy
// itself into this object; when neither side knows the other, the assignment is
// refused with EConvertError "Cannot assign a <source> to a <dest>".
class TPersistent : public TObject {
 public:
  std::string ClassName() const override { return "TPersistent"; }
  virtual void Assign(const TPersistent* source) {
    if (source != nullptr) {
      source->AssignTo(this);
      return;
    }
    RefuseAssign(nullptr);
  }
  virtual void AssignTo(TPersistent* dest) const { dest->RefuseAssign(this); }

 protected:
  [[noreturn]] void RefuseAssign(const TPersistent* source) const {
    throw EConvertError("Cannot assign a " + (source ? source->ClassName() : std::string("nil")) +
                        " to a " + ClassName());
  }
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
};

// Packed-bitmap header, little-endian as in the file; rows bottom-up when
// biHeight is positive. Every field lies on its natural boundary, so the
// record needs no packing and keeps the 4-byte alignment of its fields.
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40 && alignof(BITMAPINFOHEADER) == 4);

inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_RLE8 = 1;
inline constexpr uint32_t BI_RLE4 = 2;
inline constexpr uint32_t BI_BITFIELDS = 3;

// A colour-table entry of a packed bitmap.
struct RGBQUAD {
  uint8_t rgbBlue;
  uint8_t rgbGreen;
  uint8_t rgbRed;
  uint8_t rgbReserved;
};
static_assert(sizeof(RGBQUAD) == 4);

// A palette entry: red, green, blue, flags.
struct PALETTEENTRY {
  uint8_t peRed;
  uint8_t peGreen;
  uint8_t peBlue;
  uint8_t peFlags;
};
static_assert(sizeof(PALETTEENTRY) == 4);

// A logical palette with room for the 256 entries that any bitmap can index;
// palNumEntries says how many are in use.
inline constexpr int MaxPaletteEntries = 256;
struct LOGPALETTE {
  uint16_t palVersion;
  uint16_t palNumEntries;
  PALETTEENTRY palPalEntry[MaxPaletteEntries];
};

// A header with its full colour table, as a page image keeps it.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[MaxPaletteEntries];
};

// A palette object made from a logical palette; its entries are read back with
// GetPaletteEntries.
struct TPaletteObject {
  std::vector<PALETTEENTRY> Entries;
};
using HPALETTE = const TPaletteObject*;

// Copies up to `count` entries from `start` into `entries` (all of them may be
// asked for with a null `entries`, which only counts); returns the number copied.
inline uint32_t GetPaletteEntries(HPALETTE palette, uint32_t start, uint32_t count,
                                  PALETTEENTRY* entries) {
  if (palette == nullptr || start >= palette->Entries.size()) return 0;
  const uint32_t available = static_cast<uint32_t>(palette->Entries.size()) - start;
  if (entries == nullptr) return available;
  const uint32_t copied = count < available ? count : available;
  for (uint32_t i = 0; i < copied; ++i) entries[i] = palette->Entries[start + i];
  return copied;
}

// Base of everything that can be drawn on a canvas and saved to a stream.
// Width and height are the graphic's own; SaveToFile creates the file and
// hands it to SaveToStream, LoadFromFile opens it for LoadFromStream.
class TGraphic : public TPersistent {
 public:
  std::string ClassName() const override { return "TGraphic"; }
  virtual void Draw(TCanvas& canvas, const TRect& rect) const = 0;
  virtual bool GetEmpty() const = 0;
  virtual int32_t GetHeight() const = 0;
  virtual int32_t GetWidth() const = 0;
  virtual void SetHeight(int32_t height) = 0;
  virtual void SetWidth(int32_t width) = 0;
  virtual void LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, TFileMode::OpenRead);
    LoadFromStream(stream);
  }
  virtual void SaveToFile(const std::string& fileName) {
    TFileStream stream(fileName, TFileMode::Create);
    SaveToStream(stream);
  }
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) = 0;
};
