/*
 * Holds a device-independent bitmap in memory as a bottom-up pixel buffer, a BITMAPINFO header and
 * a logical palette, and moves it between packed bitmaps in global memory blocks, platform
 * bitmaps, BMP file streams and other graphics. NewImage is the one place that sizes and allocates
 * the buffer. Loaders first check their input and build a header and palette, then call NewImage,
 * then fill the pixels. AttachPixels then rebinds the pixel routines, the palette converter and
 * the canvas to the new state. FreeImage empties the image; NewImage and LoadFromDib call it when
 * they fail after changing the image. Default palettes and the file-format registry are
 * process-wide statics built on first use.
 */
#include "imaging/EnDiGrph.h"

#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

namespace {

const char* const InvalidFormatText = "Internal error: Invalid image format";
const char* const InvalidHdibText = "Invalid HDIB";

// Built once by DefaultPalettes and indexed by TColorFormat for the five palette formats; the
// constructor sets each format's entry count.
struct TDefaultPalettes {
  LOGPALETTE Palettes[5];
  TDefaultPalettes();
};

// Stores one entry with flags 0; every value the tables here pass fits in a byte.
void SetEntry(LOGPALETTE& palette, int index, int red, int green, int blue) {
  palette.palPalEntry[index] = {static_cast<uint8_t>(red), static_cast<uint8_t>(green),
                                static_cast<uint8_t>(blue), 0};
}

// Palettes{} zero-fills every entry, so entry 0 of black and white and every entry not set below
// are black.
TDefaultPalettes::TDefaultPalettes() : Palettes{} {
  const uint16_t counts[5] = {2, 16, 256, 16, 256};
  for (int format = 0; format < 5; ++format) {
    Palettes[format].palVersion = 0x300;
    Palettes[format].palNumEntries = counts[format];
  }
  SetEntry(Palettes[cfBlackWhite], 1, 255, 255, 255);
  // i * 17 spreads the 16 levels evenly from 0 to 255 (15 * 17 = 255).
  for (int i = 0; i < 16; ++i) SetEntry(Palettes[cf16Grays], i, i * 17, i * 17, i * 17);
  for (int i = 0; i < 256; ++i) SetEntry(Palettes[cf256Grays], i, i, i, i);

  static const uint8_t sixteen[16][3] = {
      {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},  {170, 0, 0},   {170, 0, 170},
      {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},  {85, 255, 85}, {85, 255, 255},
      {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255}};
  // The 256-colour palette begins with the same 16 entries as the 16-colour one, then 16 greys at
  // 16 to 31, then the rings from 32.
  LOGPALETTE& colours = Palettes[cf256Colors];
  for (int i = 0; i < 16; ++i) {
    SetEntry(Palettes[cf16Colors], i, sixteen[i][0], sixteen[i][1], sixteen[i][2]);
    SetEntry(colours, i, sixteen[i][0], sixteen[i][1], sixteen[i][2]);
  }
  static const uint8_t greys[16] = {0,   20,  32,  44,  56,  69,  81,  97,
                                    113, 130, 146, 162, 182, 203, 227, 255};
  for (int i = 0; i < 16; ++i) SetEntry(colours, 16 + i, greys[i], greys[i], greys[i]);
  // Each ring walks the hue circle at one lightness: L the low value, H the
  // high one and a < b < c the steps between (indices into the ring's values).
  enum { L, A, B, C, H };
  static const uint8_t walk[24][3] = {
      {L, L, H}, {A, L, H}, {B, L, H}, {C, L, H}, {H, L, H}, {H, L, C}, {H, L, B}, {H, L, A},
      {H, L, L}, {H, A, L}, {H, B, L}, {H, C, L}, {H, H, L}, {C, H, L}, {B, H, L}, {A, H, L},
      {L, H, L}, {L, H, A}, {L, H, B}, {L, H, C}, {L, H, H}, {L, C, H}, {L, B, H}, {L, A, H}};
  // Nine rings of 24 hues fill 216 entries, from 32 to 247.
  static const uint8_t rings[9][5] = {
      {0, 65, 125, 190, 255}, {125, 158, 190, 223, 255}, {182, 199, 219, 235, 255},
      {0, 28, 56, 85, 113},   {56, 69, 85, 97, 113},     {81, 89, 97, 105, 113},
      {0, 16, 32, 48, 65},    {32, 40, 48, 56, 65},      {44, 48, 52, 60, 65}};
  int index = 32;
  for (const auto& ring : rings) {
    for (const auto& step : walk) {
      SetEntry(colours, index++, ring[step[0]], ring[step[1]], ring[step[2]]);
    }
  }
  // Entries 248 to 255 stay black.
}

// Built on the first call, which C++ makes thread-safe, and shared by every caller afterwards.
const TDefaultPalettes& DefaultPalettes() {
  static const TDefaultPalettes palettes;
  return palettes;
}

struct TFileFormat {
  std::string Description;
  TDibGraphicClass GraphicClass;
};

// A function-local static, so it is constructed on first use whatever the order of static
// initialisation between files.
std::map<std::string, TFileFormat>& FileFormats() {
  static std::map<std::string, TFileFormat> formats;
  return formats;
}

// Keys are upper-cased so that extensions match regardless of case; the cast to unsigned char
// keeps toupper defined for bytes above 127.
std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Locks a global memory block for the length of a scope.
class TBlockLock {
 public:
  // The size is read only after a successful lock. A handle that will not lock throws, and as the
  // constructor did not complete, it is never unlocked.
  explicit TBlockLock(HGLOBAL handle)
      : handle_(handle),
        data_(static_cast<const uint8_t*>(GlobalLock(handle))),
        size_(data_ ? GlobalSize(handle) : 0) {
    if (data_ == nullptr) throw EZaroraroError(InvalidHdibText);
  }
  ~TBlockLock() { GlobalUnlock(handle_); }
  TBlockLock(const TBlockLock&) = delete;
  TBlockLock& operator=(const TBlockLock&) = delete;
  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  HGLOBAL handle_;
  const uint8_t* data_;
  size_t size_;
};

// The layout of the packed bitmap in a locked block; a header that does not fit
// the block or claims an impossible colour table is refused.
TPackedBitmapLayout LayoutOf(const TBlockLock& block) {
  TPackedBitmapLayout layout;
  if (!ReadPackedBitmapLayout(block.Data(), block.Size(), layout)) {
    throw EZaroraroError(InvalidHdibText);
  }
  return layout;
}

// A pixel buffer, zero-filled when asked; null when the memory cannot be had.
// A page-sized buffer is aligned to and marked for huge pages, so that its
// first touch costs a few page faults instead of thousands.
uint8_t* AllocatePixels(size_t bytes, bool zeroFill) {
  // Example: a 5 MiB buffer gets 2 MiB alignment and advice on its first 4 MiB, the whole huge
  // pages only; the result of madvise is not checked.
  constexpr size_t HugePage = size_t{2} << 20;
  void* memory = nullptr;
  if (bytes >= HugePage) {
    if (posix_memalign(&memory, HugePage, bytes) != 0) return nullptr;
    madvise(memory, bytes / HugePage * HugePage, MADV_HUGEPAGE);
  } else {
    memory = std::malloc(bytes);
    if (memory == nullptr) return nullptr;
  }
  // Memory from either branch is released with std::free by TFreePixels.
  if (zeroFill) std::memset(memory, 0, bytes);
  return static_cast<uint8_t*>(memory);
}

// The resolution of a platform bitmap: 0 (the display's) for none, and for a
// value that no 16-bit resolution holds.
uint16_t BitmapDpi(int32_t pelsPerMeter) {
  // Zero or a negative value gives 0, which the callers turn into DisplayDpi.
  if (pelsPerMeter <= 0) return 0;
  const int32_t dpi = PelsPerMeterToDpi(pelsPerMeter);
  return dpi > 65535 || dpi < 0 ? 0 : static_cast<uint16_t>(dpi);
}

// Clears the palette first, so entries past count are zero. Each RGBQUAD, stored blue, green, red,
// becomes an entry of red, green and blue with flags 0.
void CopyPalette(const RGBQUAD* table, int64_t count, LOGPALETTE& palette) {
  palette = LOGPALETTE{};
  palette.palVersion = 0x300;
  palette.palNumEntries = static_cast<uint16_t>(count);
  for (int64_t i = 0; i < count; ++i) {
    palette.palPalEntry[i] = {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
  }
}

}  // namespace

// Indices follow TColorFormat order; a value past cfTrueColor gives an empty name instead of an
// exception.
std::string ColorFormatName(TColorFormat format) {
  static const char* const names[] = {"Black and white", "16 shades of gray", "256 shades of gray",
                                      "16 color",        "256 color",         "True color"};
  return format <= cfTrueColor ? names[format] : "";
}

// Unlike ColorFormatName, this throws for an out-of-range format, which makes NewImage reject a
// bad format before it allocates.
uint16_t ColorFormatBitsPerPixel(TColorFormat format) {
  static const uint16_t bits[] = {1, 4, 8, 4, 8, 24};
  if (format > cfTrueColor) throw EZaroraroError(InvalidFormatText);
  return bits[format];
}

// Never returns a grey format: 4 and 8 bits map to the colour formats, so a grey bitmap loaded
// through here holds cf16Colors or cf256Colors with its own palette.
TColorFormat BitCountToColorFormat(uint32_t bitCount) {
  switch (bitCount) {
    case 1:
      return cfBlackWhite;
    case 4:
      return cf16Colors;
    case 8:
      return cf256Colors;
    case 24:
      return cfTrueColor;
    default:
      throw EZaroraroError("Unsupported bit count");
  }
}

// Rows are padded to whole 32-bit words. Width 100 at 1 bit gives (100 + 31) / 32 * 4 = 16 bytes;
// width 3 at 24 bits gives 12.
int64_t BytesPerRow(int64_t width, int64_t bitsPerPixel) {
  return (width * bitsPerPixel + 31) / 32 * 4;
}

// Both conversions round to the nearest integer rather than truncating.
int32_t DpiToPelsPerMeter(uint32_t dpi) {
  return static_cast<int32_t>(std::nearbyint(dpi * InchesPerMetre));
}

int32_t PelsPerMeterToDpi(int32_t pelsPerMeter) {
  return static_cast<int32_t>(std::nearbyint(pelsPerMeter / InchesPerMetre));
}

// True colour has no palette and throws, as does any value past it.
const LOGPALETTE& DefaultPalette(TColorFormat format) {
  if (format >= cfTrueColor) throw EZaroraroError(InvalidFormatText);
  return DefaultPalettes().Palettes[format];
}

// Only whole triples are swapped: with byteCount 8, bytes 0/2 and 3/5 change and bytes 6 and 7
// stay.
void SwapRedBlue(uint8_t* row, int64_t byteCount) {
  for (int64_t i = 0; i + 3 <= byteCount; i += 3) std::swap(row[i], row[i + 2]);
}

// The 14-byte file header is followed by the packed bitmap, copied from the block as it stands.
void WriteBmpStream(HGLOBAL handle, TStream& stream) {
  const TBlockLock block(handle);
  const TPackedBitmapLayout layout = LayoutOf(block);
  // A compressed bitmap must state its image size; with 0, the end of its data cannot be known.
  if (layout.Compressed && layout.ImageSize == 0) throw EZaroraroError(InvalidHdibText);
  // The bit-field masks are part of the packed bitmap and are counted, so the
  // file's offset points at the pixels and its last row is not cut short.
  const int64_t packedSize = layout.PixelOffset + layout.ImageSize;
  if (packedSize > static_cast<int64_t>(block.Size()) || packedSize > MaxBitmapBytes) {
    throw EZaroraroError(InvalidHdibText);
  }
  // Example: pixels starting at 48 in the packed bitmap and 160 image bytes give a file size of 14
  // + 208 = 222 and a pixel offset of 62.
  const int64_t fileSize = 14 + packedSize;
  const int64_t pixelOffset = 14 + layout.PixelOffset;
  // Bytes 6 to 9 stay zero. The size at 2 and the offset at 10 are written low byte first, and
  // only their low 32 bits are kept.
  uint8_t fileHeader[14] = {'B', 'M'};
  for (int i = 0; i < 4; ++i) {
    fileHeader[2 + i] = static_cast<uint8_t>(fileSize >> (8 * i));
    fileHeader[10 + i] = static_cast<uint8_t>(pixelOffset >> (8 * i));
  }
  stream.WriteBuffer(fileHeader, sizeof fileHeader);
  stream.WriteBuffer(block.Data(), packedSize);
}

// Every cache slot starts with index -1, which Search never stores, so an unfilled slot is marked
// as such. The channels are copied into separate arrays.
TRgbToPaletteConverter::TRgbToPaletteConverter(const LOGPALETTE* palette) : Palette(palette) {
  Cache.fill({0, -1});
  count_ = std::min<int>(palette->palNumEntries, MaxPaletteEntries);
  for (int i = 0; i < count_; ++i) {
    reds_[i] = palette->palPalEntry[i].peRed;
    greens_[i] = palette->palPalEntry[i].peGreen;
    blues_[i] = palette->palPalEntry[i].peBlue;
  }
}

// Each call counts one miss and stores the colour and its nearest entry in slot. Red is read from
// bits 16 to 23, green from 8 to 15 and blue from 0 to 7.
int16_t TRgbToPaletteConverter::Search(uint32_t colour, TCacheSlot& slot) {
  ++Misses;
  const int32_t red = colour >> 16 & 0xFF;
  const int32_t green = colour >> 8 & 0xFF;
  const int32_t blue = colour & 0xFF;
  // All distances, their least, then the first entry at it: the same answer
  // as a search that stops at the first exact match, as no distance is below 0.
  std::array<int32_t, MaxPaletteEntries> distances;
  // The largest possible distance is 3 * 255 * 255 = 195075, far below this start. With an empty
  // palette, nothing is compared and the result is 0.
  int32_t best = 2147483647;
  for (int i = 0; i < count_; ++i) {
    const int32_t dr = red - reds_[i];
    const int32_t dg = green - greens_[i];
    const int32_t db = blue - blues_[i];
    distances[i] = dr * dr + dg * dg + db * db;
    best = std::min(best, distances[i]);
  }
  int16_t result = 0;
  // Example: in a black and white palette, 0x808080 is 3 * 128 * 128 = 49152 from black and 3 *
  // 127 * 127 = 48387 from white, so entry 1 is chosen.
  for (int i = 0; i < count_; ++i) {
    if (distances[i] == best) {
      result = static_cast<int16_t>(i);
      break;
    }
  }
  slot = {colour, result};
  return result;
}

// Matches AllocatePixels, both of whose branches return memory for std::free.
void TDibGraphic::TFreePixels::operator()(uint8_t* pixels) const { std::free(pixels); }

TDibGraphic::TDibGraphic() = default;

TDibGraphic::~TDibGraphic() = default;

// Another TDibGraphic copies through its own Assign; any other destination class throws.
void TDibGraphic::AssignTo(TPersistent* dest) const {
  if (auto* image = dynamic_cast<TDibGraphic*>(dest)) {
    image->Assign(this);
    return;
  }
  throw EZaroraroError("Cannot assign a TDibGraphic to a " + dest->ClassName());
}

void TDibGraphic::Assign(const TPersistent* source) {
  if (source == this) return;  // freeing first would lose the pixels
  if (source == nullptr) {
    FreeImage();
    return;
  }
  if (const auto* image = dynamic_cast<const TDibGraphic*>(source)) {
    FreeImage();
    // An empty source leaves this image empty too, after FreeImage.
    if (image->GetWidth() > 0 && image->GetHeight() > 0) {
      const auto xDpi = static_cast<uint16_t>(image->GetXDpi());
      const auto yDpi = static_cast<uint16_t>(image->GetYDpi());
      {
        const TUnfilledNewImage unfilled(*this);  // every byte is copied below
        NewImage(image->GetWidth(), image->GetHeight(), image->FColorFormat, image->GetLogPalette(),
                 xDpi, yDpi);
      }
      // Again, so that a resolution of 0 stays 0 instead of the display's.
      SetXDpi(xDpi);
      SetYDpi(yDpi);
      // The same width, height and format give the same RowStride as the source, so the source's
      // whole buffer fits.
      std::memcpy(Bits, image->Bits, static_cast<size_t>(GetHeight()) * RowStride);
    }
    return;
  }
  if (const auto* graphic = dynamic_cast<const TGraphic*>(source)) {
    // Any other graphic is drawn onto a true-colour image of its size; a width or height of 0
    // makes NewImage throw EOutOfResources.
    NewImage(graphic->GetWidth(), graphic->GetHeight(), cfTrueColor, nullptr, 0, 0);
    graphic->Draw(*FCanvas, TRect{0, 0, graphic->GetWidth(), graphic->GetHeight()});
    return;
  }
  // Sources that are not graphics go to the base class.
  TGraphic::Assign(source);
}

void TDibGraphic::Draw(TCanvas& canvas, const TRect& rect) const {
  if (IsEmpty()) return;
  canvas.StretchDraw(rect, Surface());
}

// The size changes only through NewImage, which reallocates the buffer; both setters always throw.
void TDibGraphic::SetHeight(int32_t) {
  throw EZaroraroError("Dimensions must be change with the NewImage method");
}

void TDibGraphic::SetWidth(int32_t) {
  throw EZaroraroError("Dimensions must be change with the NewImage method");
}

// Reads image 0 through LoadImageFromStream, which in this class does nothing. The hooks below
// likewise save nothing, load nothing and report one image.
void TDibGraphic::LoadFromStream(TStream& stream) { LoadImageFromStream(stream, 0); }

void TDibGraphic::SaveToStream(TStream&) {}

bool TDibGraphic::CanLoadFromStream(TStream&) { return false; }

int TDibGraphic::StreamImageCount(TStream&) { return 1; }

void TDibGraphic::LoadImageFromStream(TStream&, int) {}

// Always throws here, naming the class.
void TDibGraphic::AppendToStream(TStream&) {
  throw EZaroraroError("The " + ClassName() + " format does not support multiple images");
}

void TDibGraphic::NewImage(int32_t width, int32_t height, TColorFormat colorFormat,
                           const LOGPALETTE* palette, uint16_t xDpi, uint16_t yDpi) {
  // The palette may be this image's own (an image made again from itself).
  const LOGPALETTE givenPalette = palette ? *palette : LOGPALETTE{};
  // The palette copy above is taken before anything changes. LogPalette is cleared further down,
  // before entries are copied from palette, so reading LogPalette itself at that point would give
  // zeros.
  FreeImage();
  try {
    FColorFormat = colorFormat;
    // A null palette means the format's default; true colour takes none.
    palette = palette != nullptr           ? &givenPalette
              : colorFormat != cfTrueColor ? &DefaultPalette(colorFormat)
                                           : nullptr;
    const uint16_t bitsPerPixel = ColorFormatBitsPerPixel(colorFormat);
    // Bad sizes are reported as out of resources, the same as a failed allocation.
    if (width <= 0 || height <= 0) RaiseSystemError();
    const int64_t stride = BytesPerRow(width, bitsPerPixel);
    // The stride is checked alone first, so the product is formed only for a row that fits.
    // Example: width 1000 at 24 bits gives a stride of 3000; height 1000 gives a 3,000,000-byte
    // image.
    if (stride > MaxImageBytes || stride * height > MaxImageBytes) RaiseSystemError();
    const int64_t imageSize = stride * height;

    BITMAPINFOHEADER& header = BitmapInfo.bmiHeader;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bitsPerPixel;
    header.biCompression = BI_RGB;
    RowStride = static_cast<int32_t>(stride);
    header.biSizeImage = static_cast<uint32_t>(imageSize);
    header.biClrImportant = 0;
    uint16_t colours = 0;
    if (colorFormat != cfTrueColor) {
      // At most MaxPaletteEntries colours go into the header's table, stored blue, green, red as
      // RGBQUAD lays them out.
      colours = palette->palNumEntries < MaxPaletteEntries ? palette->palNumEntries
                                                           : uint16_t{MaxPaletteEntries};
      for (int i = 0; i < colours; ++i) {
        const PALETTEENTRY& entry = palette->palPalEntry[i];
        BitmapInfo.bmiColors[i] = {entry.peBlue, entry.peGreen, entry.peRed, 0};
      }
    }
    header.biClrUsed = colours;
    // A resolution of 0 means the display's.
    SetXDpi(xDpi > 0 ? xDpi : DisplayDpi);
    SetYDpi(yDpi > 0 ? yDpi : DisplayDpi);

    // FillNewPixels chooses whether the new buffer is zeroed.
    DibSection.reset(AllocatePixels(static_cast<size_t>(imageSize), FillNewPixels));
    if (DibSection == nullptr) RaiseSystemError();
    Bits = DibSection.get();

    LogPalette = LOGPALETTE{};
    if (colorFormat != cfTrueColor) {
      LogPalette.palVersion = 0x300;
      LogPalette.palNumEntries = colours;
      std::memcpy(LogPalette.palPalEntry, palette->palPalEntry, colours * sizeof(PALETTEENTRY));
    }
    // Called last, so that the converter is built from the finished LogPalette.
    AttachPixels();
  } catch (...) {
    // Any failure leaves the image empty rather than half-built.
    FreeImage();
    throw;
  }
}

void TDibGraphic::AttachPixels() {
  // Indexed by TColorFormat; the grey formats share the 4-bit and 8-bit routines with the colour
  // ones.
  static const TPixelReader readers[] = {ReadPixel1, ReadPixel4, ReadPixel8,
                                         ReadPixel4, ReadPixel8, ReadPixel24};
  static const TPixelWriter writers[] = {WritePixel1, WritePixel4, WritePixel8,
                                         WritePixel4, WritePixel8, WritePixel24};
  PixelReader = readers[FColorFormat];
  PixelWriter = writers[FColorFormat];
  // The cached palette handle and converter describe the old palette, so both are dropped. The
  // converter is rebuilt from LogPalette, whose entries it copies at construction.
  PaletteHandle.reset();
  Converter.reset();
  if (FColorFormat != cfTrueColor)
    Converter = std::make_unique<TRgbToPaletteConverter>(&LogPalette);
  // The canvas draws through a surface whose callbacks point at this image.
  FCanvas = std::make_unique<TCanvas>(Surface());
}

void TDibGraphic::TakeImage(TDibGraphic& source) {
  if (&source == this) return;
  FreeImage();
  if (source.IsEmpty()) return;
  // Header, palette and stride are copied before source.FreeImage, which zeroes the source's
  // BitmapInfo; the buffer itself moves without a copy.
  DibSection = std::move(source.DibSection);
  Bits = DibSection.get();
  FColorFormat = source.FColorFormat;
  BitmapInfo = source.BitmapInfo;
  LogPalette = source.LogPalette;
  RowStride = source.RowStride;
  source.FreeImage();
  AttachPixels();
}

void TDibGraphic::KeepRect(int32_t left, int32_t top, int32_t width, int32_t height) {
  // The rectangle must lie inside the image. Example: 24 bits gives 3 bytes per pixel and 8 bits
  // gives 1.
  const int64_t pixelBytes = ColorFormatBitsPerPixel(FColorFormat) / 8;
  // Example: width 10 at 24 bits gives a stride of (240 + 31) / 32 * 4 = 32: 30 pixel bytes and 2
  // padding bytes per row.
  const int64_t stride = BytesPerRow(width, pixelBytes * 8);
  const int32_t oldHeight = GetHeight();
  // Row y of the result lies at or below its source row in the bottom-up
  // buffer (the stride does not grow and the rows above the rectangle are
  // dropped), so moving the bottom row first never overwrites a row still
  // to be moved.
  for (int32_t y = height - 1; y >= 0; --y) {
    uint8_t* to = Bits + static_cast<int64_t>(height - 1 - y) * stride;
    const uint8_t* from =
        Bits + static_cast<int64_t>(oldHeight - 1 - (top + y)) * RowStride + left * pixelBytes;
    std::memmove(to, from, static_cast<size_t>(width * pixelBytes));
    // The padding is zero, as in a new image.
    std::memset(to + width * pixelBytes, 0, static_cast<size_t>(stride - width * pixelBytes));
  }
  // The buffer keeps its allocation; only the header and RowStride shrink to the kept rectangle.
  BITMAPINFOHEADER& header = BitmapInfo.bmiHeader;
  header.biWidth = width;
  header.biHeight = height;
  header.biSizeImage = static_cast<uint32_t>(stride * height);
  RowStride = static_cast<int32_t>(stride);
  const auto xDpi = static_cast<uint16_t>(GetXDpi());
  const auto yDpi = static_cast<uint16_t>(GetYDpi());
  // A stored resolution of 0 is replaced by the display's, as in NewImage.
  SetXDpi(xDpi > 0 ? xDpi : DisplayDpi);
  SetYDpi(yDpi > 0 ? yDpi : DisplayDpi);
  // Rebinds the canvas and the routines to the new width and height.
  AttachPixels();
}

void TDibGraphic::FreeImage() {
  // The canvas and converter are dropped before the pixels they read. FColorFormat, LogPalette and
  // RowStride keep their values; zeroing BitmapInfo clears the size and the resolution.
  FCanvas.reset();
  Converter.reset();
  PaletteHandle.reset();
  DibSection.reset();
  Bits = nullptr;
  PixelReader = nullptr;
  PixelWriter = nullptr;
  BitmapInfo = BITMAPINFO{};
}

// Reads back what SetXDpi stored, converted from pixels per metre.
int32_t TDibGraphic::GetXDpi() const {
  return PelsPerMeterToDpi(BitmapInfo.bmiHeader.biXPelsPerMeter);
}

int32_t TDibGraphic::GetYDpi() const {
  return PelsPerMeterToDpi(BitmapInfo.bmiHeader.biYPelsPerMeter);
}

void TDibGraphic::SetXDpi(uint16_t dpi) {
  BitmapInfo.bmiHeader.biXPelsPerMeter = DpiToPelsPerMeter(dpi);
}

void TDibGraphic::SetYDpi(uint16_t dpi) {
  BitmapInfo.bmiHeader.biYPelsPerMeter = DpiToPelsPerMeter(dpi);
}

// Built on the first request from LogPalette and kept until AttachPixels or FreeImage drops it.
// The image owns it, so the pointer is good only until then.
HPALETTE TDibGraphic::GetPaletteHandle() {
  if (IsEmpty() || FColorFormat == cfTrueColor) return nullptr;
  if (PaletteHandle == nullptr) {
    PaletteHandle = std::make_unique<TPaletteObject>();
    PaletteHandle->Entries.assign(LogPalette.palPalEntry,
                                  LogPalette.palPalEntry + LogPalette.palNumEntries);
  }
  return PaletteHandle.get();
}

// The palette index is the pixel's raw value from the format's PixelReader; the coordinates are
// not checked here.
uint8_t TDibGraphic::GetPixelIndex(int32_t x, int32_t y) const {
  if (FColorFormat == cfTrueColor) throw EZaroraroError("The image does not have a palette");
  return static_cast<uint8_t>(PixelReader(ScanLine(y), x));
}

void TDibGraphic::SetPixelIndex(int32_t x, int32_t y, uint8_t index) {
  if (FColorFormat == cfTrueColor) throw EZaroraroError("The image does not have a palette");
  PixelWriter(ScanLine(y), x, index);
}

TRasterSurface TDibGraphic::Surface() const {
  TRasterSurface surface;
  surface.Width = GetWidth();
  surface.Height = GetHeight();
  // Both callbacks capture this image, so a surface must not outlive it.
  surface.ColourAt = [this](int32_t x, int32_t y) { return GetPixelColor(x, y); };
  // The canvas draws through the image as any caller would; the image's
  // pixel routines and converter are not const, the canvas's drawing is.
  auto* self = const_cast<TDibGraphic*>(this);
  surface.SetColourAt = [self](int32_t x, int32_t y, uint32_t colour) {
    self->SetPixelColor(x, y, colour);
  };
  return surface;
}

// A packed bitmap is a BITMAPINFOHEADER, its colour table and the pixels, all in one block.
void TDibGraphic::LoadFromDib(HGLOBAL handle) {
  const TBlockLock block(handle);
  const TPackedBitmapLayout layout = LayoutOf(block);
  const BITMAPINFOHEADER& header = layout.Header;
  const uint16_t bitCount = header.biBitCount;
  LOGPALETTE palette{};
  // Only 1, 4 and 8 bits carry a colour table, which starts right after the header at four bytes
  // an entry.
  const bool hasPalette = bitCount <= 8;
  if (hasPalette) {
    if (layout.HeaderSize + 4 * layout.Colours > static_cast<int64_t>(block.Size())) {
      throw EZaroraroError(InvalidHdibText);
    }
    CopyPalette(reinterpret_cast<const RGBQUAD*>(block.Data() + layout.HeaderSize), layout.Colours,
                palette);
  }
  const TColorFormat format =
      (bitCount == 16 || bitCount == 32) ? cfTrueColor : BitCountToColorFormat(bitCount);
  // Uncompressed 1, 4, 8 or 24 bits have the same row layout as the image, so their bytes are
  // copied whole.
  const bool direct = bitCount != 16 && bitCount != 32 && header.biCompression == BI_RGB;
  // Checked before the image changes: nothing is read outside the block, and
  // no page-sized buffer is had for a bitmap whose block cannot fill it.
  if (direct && header.biWidth > 0 && header.biHeight > 0 &&
      layout.PixelOffset + layout.ImageSize > static_cast<int64_t>(block.Size())) {
    // Reached only for positive sizes; a width or height of 0 or less is left to NewImage, which
    // refuses it.
    throw EZaroraroError(InvalidHdibText);
  }
  // The other bitmaps are decoded straight into the image's own pixels, as a
  // BMP file image of the packed bitmap would be: the bytes such an image
  // would hold are checked and planned now, the pixels decoded after NewImage.
  // A compressed bitmap of unknown size gets its image first and then fails.
  const bool sizeUnknown = layout.Compressed && layout.ImageSize == 0;
  std::optional<TBitmapDecoder> decoder;
  if (!direct && !sizeUnknown) {
    // The same bound as in WriteBmpStream, so the decoder sees exactly the bytes a BMP file of
    // this bitmap would hold.
    const int64_t packedSize = layout.PixelOffset + layout.ImageSize;
    if (packedSize > static_cast<int64_t>(block.Size()) || packedSize > MaxBitmapBytes) {
      throw EZaroraroError(InvalidHdibText);
    }
    decoder.emplace(TBitmapDecoder::ForPackedBitmap(block.Data(), static_cast<size_t>(packedSize)));
  }
  {
    // The rows of an uncompressed bitmap are copied over the whole buffer.
    std::optional<TUnfilledNewImage> unfilled;
    if (direct) unfilled.emplace(*this);
    // A bit count other than 1, 4, 8, 16, 24 and 32 has already thrown in BitCountToColorFormat,
    // before the image changed.
    NewImage(header.biWidth, header.biHeight, format, hasPalette ? &palette : nullptr,
             static_cast<uint16_t>(PelsPerMeterToDpi(header.biXPelsPerMeter)),
             static_cast<uint16_t>(PelsPerMeterToDpi(header.biYPelsPerMeter)));
  }
  if (direct) {
    std::memcpy(Bits, block.Data() + layout.PixelOffset,
                static_cast<size_t>(RowStride) * GetHeight());
    return;
  }
  // Only a compressed bitmap of unknown size has no decoder.
  if (!decoder) throw EZaroraroError(InvalidHdibText);
  // The decoded bitmap is what a platform bitmap would hand to
  // AssignBitmapHandle: the same size, format and palette as the image now
  // has, and its resolution taken by that operation's rule.
  const BITMAPINFOHEADER& decoded = decoder->Header();
  // The decoded header must match the image just made; otherwise the image is freed and the error
  // raised.
  if (decoded.biWidth != GetWidth() || decoded.biHeight != GetHeight() ||
      decoded.biBitCount != BitmapInfo.bmiHeader.biBitCount) {
    FreeImage();
    throw EZaroraroError("GetDIB failed");
  }
  try {
    // A failure while decoding frees the half-filled image before the error passes on.
    decoder->DecodeInto(Bits, static_cast<size_t>(RowStride) * GetHeight());
  } catch (...) {
    FreeImage();
    throw;
  }
  // A decoded resolution of 0 or out of range falls back to the display's.
  const uint16_t xDpi = BitmapDpi(decoded.biXPelsPerMeter);
  const uint16_t yDpi = BitmapDpi(decoded.biYPelsPerMeter);
  SetXDpi(xDpi > 0 ? xDpi : DisplayDpi);
  SetYDpi(yDpi > 0 ? yDpi : DisplayDpi);
}

HGLOBAL TDibGraphic::SaveToDib() const {
  if (IsEmpty()) return nullptr;
  // The table length follows LogPalette, whose entry count NewImage also writes to biClrUsed, so
  // the header describes the block it heads.
  const size_t tableBytes =
      FColorFormat == cfTrueColor ? 0 : sizeof(RGBQUAD) * LogPalette.palNumEntries;
  const size_t imageBytes = BitmapInfo.bmiHeader.biSizeImage;
  const size_t total = sizeof(BITMAPINFOHEADER) + tableBytes + imageBytes;
  // The caller owns the returned block; an empty image gives null.
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, total);
  if (handle == nullptr) RaiseSystemError();
  auto* data = static_cast<uint8_t*>(GlobalLock(handle));
  std::memcpy(data, &BitmapInfo.bmiHeader, sizeof(BITMAPINFOHEADER));
  std::memcpy(data + sizeof(BITMAPINFOHEADER), BitmapInfo.bmiColors, tableBytes);
  std::memcpy(data + sizeof(BITMAPINFOHEADER) + tableBytes, Bits, imageBytes);
  GlobalUnlock(handle);
  return handle;
}

void TDibGraphic::AssignBitmapHandle(HBITMAP bitmap) {
  if (bitmap == nullptr) throw EInvalidGraphic("Invalid bitmap");
  // Works on a copy of the platform header, reduced to one plane.
  BITMAPINFOHEADER header = bitmap->Header;
  header.biSize = sizeof(BITMAPINFOHEADER);
  // Bits per pixel over all planes: 4 bits on 1 plane and 1 bit on 4 planes both give 4.
  uint32_t bitCount =
      static_cast<uint32_t>(header.biBitCount) * (header.biPlanes ? header.biPlanes : 1);
  if (bitCount == 16 || bitCount == 32) {
    // 16 and 32 bits are stored as true colour, and the size stated for them no longer fits 24
    // bits, so it is computed again.
    bitCount = 24;
    header.biSizeImage = 0;
  }
  header.biBitCount = static_cast<uint16_t>(bitCount);
  header.biPlanes = 1;
  const int64_t height = header.biHeight < 0 ? -int64_t{header.biHeight} : header.biHeight;
  // The size ignores row direction: width 100 at 8 bits with height -50 gives 100 * 50 = 5000
  // bytes.
  const int64_t imageSize =
      header.biSizeImage != 0 ? header.biSizeImage : BytesPerRow(header.biWidth, bitCount) * height;
  // The rows the platform holds must cover the image before it changes.
  if (imageSize <= 0 || static_cast<int64_t>(bitmap->Bits.size()) < imageSize) {
    throw EZaroraroError("GetDIB failed");
  }
  LOGPALETTE palette{};
  // The count is biClrUsed, or else 2 to the power of the bit count for 8 bits or fewer, capped by
  // the entries the platform holds. Outside 1 to MaxPaletteEntries, the format's default palette
  // is used, which is none for true colour.
  int64_t colours = header.biClrUsed;
  if (colours == 0 && bitCount <= 8) colours = int64_t{1} << bitCount;
  colours = std::min<int64_t>(colours, static_cast<int64_t>(bitmap->Colors.size()));
  const bool hasPalette = colours >= 1 && colours <= MaxPaletteEntries;
  if (hasPalette) CopyPalette(bitmap->Colors.data(), colours, palette);
  NewImage(header.biWidth, header.biHeight, BitCountToColorFormat(bitCount),
           hasPalette ? &palette : nullptr, BitmapDpi(header.biXPelsPerMeter),
           BitmapDpi(header.biYPelsPerMeter));
  // Copies no more than either side holds.
  std::memcpy(Bits, bitmap->Bits.data(),
              static_cast<size_t>(std::min<int64_t>(imageSize, int64_t{RowStride} * GetHeight())));
}

// Registering an extension again replaces its description and class.
void TDibGraphic::RegisterFileFormat(const std::string& extension, const std::string& description,
                                     TDibGraphicClass graphicClass) {
  FileFormats()[UpperCase(extension)] = {description, graphicClass};
}

// Null for an extension never registered; the lookup ignores case, as registration did.
TDibGraphicClass TDibGraphic::FileFormatClass(const std::string& extension) {
  const auto found = FileFormats().find(UpperCase(extension));
  return found == FileFormats().end() ? nullptr : found->second.GraphicClass;
}

// Always throws; used for bad image sizes as well as failed allocations.
void TDibGraphic::RaiseSystemError() { throw EOutOfResources("Out of resources"); }
