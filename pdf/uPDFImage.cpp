/*
 * Holds the in-memory bitmap with its pixel format conversions and BMP reading and writing,
 * recognises image files by their first bytes, scans JPEG markers for size and density, and turns
 * a loaded image into a PDF image XObject. TPDFImage::LoadFromStream detects the format and
 * dispatches. JPEG bytes become a DCTDecode stream as they are, BMP and GIF images pass through a
 * TPDFBitmap into LoadBitmap, and TIFF, PNG and GIF use the replaceable handlers of
 * ImageFormatHooks. Both paths end in NewImageStream and RegisterXObject, which need Owner set and
 * its OnRegisterObject callback present. ClassifyImage later sorts a registered image's dictionary
 * into stencil mask, grey or other.
 */
#include "pdf/uPDFImage.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "pdf/uPDFFileData.h"
#include "pdf/uPDFFlate.h"
#include "pdf/uPDFGIF.h"
#include "pdf/uPDFPNG.h"
#include "pdf/uPDFStructure.h"
#include "pdf/uPDFTIFF.h"
#include "platform/BmpDecoder.h"

namespace {

// TPDFImage::LoadFromStream catches this along with every other exception and reports false.
[[noreturn]] void RefuseBitmap() { throw EInvalidGraphic("Bitmap image is not valid"); }

// The whole stream from its start, refused beyond the image cap.
std::string ReadWholeStream(TStream& stream) {
  // Seeking to the end gives the size. The stream is rewound both before and after the read, so
  // callers find it at position 0.
  const int64_t size = stream.Seek(0, TSeekOrigin::End);
  if (size < 0 || size > MaxImageBytes) RefuseBitmap();
  stream.Seek(0, TSeekOrigin::Beginning);
  std::string data(static_cast<size_t>(size), '\0');
  if (size > 0) stream.ReadBuffer(data.data(), size);
  stream.Seek(0, TSeekOrigin::Beginning);
  return data;
}

// No bounds check: callers must have checked that offset + 2 bytes exist, as DetectImageFormat
// does with its size tests.
uint16_t LittleU16(std::string_view data, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(data[offset]) |
                               static_cast<uint8_t>(data[offset + 1]) << 8);
}

uint32_t LittleU32(std::string_view data, size_t offset) {
  return static_cast<uint32_t>(LittleU16(data, offset)) |
         static_cast<uint32_t>(LittleU16(data, offset + 2)) << 16;
}

// A read position over bytes that never runs past them: reads beyond the end
// give nothing and set Ended.
class TByteCursor {
 public:
  // Seek clamps a negative target to 0 but may move past the end, and Ended stays set once any
  // read overruns.
  explicit TByteCursor(std::string_view data) : data_(data) {}
  bool Ended() const { return ended_; }
  int64_t Position() const { return position_; }
  void Seek(int64_t position) { position_ = std::max<int64_t>(position, 0); }
  void Skip(int64_t count) { Seek(position_ + count); }
  int ReadByte() {
    if (position_ >= static_cast<int64_t>(data_.size())) {
      ended_ = true;
      return -1;
    }
    return static_cast<uint8_t>(data_[static_cast<size_t>(position_++)]);
  }
  int32_t ReadBigU16() {
    // Both bytes are read before the check, so a single byte left still sets Ended and the result
    // is 0.
    const int high = ReadByte();
    const int low = ReadByte();
    if (ended_) return 0;
    return high << 8 | low;
  }
  std::string_view ReadBytes(int64_t count) {
    const int64_t size = static_cast<int64_t>(data_.size());
    const int64_t start = std::min(position_, size);
    // The take is clamped to what remains: with 10 bytes, position 8 and count 5, it gives 2
    // bytes, sets Ended and leaves the position at 10.
    const int64_t taken = std::clamp<int64_t>(count, 0, size - start);
    if (taken < count) ended_ = true;
    position_ = start + taken;
    return data_.substr(static_cast<size_t>(start), static_cast<size_t>(taken));
  }

 private:
  std::string_view data_;
  int64_t position_ = 0;
  bool ended_ = false;
};

// The info is reset first, so a file that is not JPEG leaves zeros. The data must start FF D8 FF,
// and after each segment the next byte must be FF, or the scan stops with whatever it has found.
void ReadJPEGInfoOf(std::string_view data, TJPEGInfo& info) {
  info = TJPEGInfo{};
  TByteCursor cursor(data);
  if (cursor.ReadByte() != 0xFF || cursor.ReadByte() != 0xD8) return;
  if (cursor.ReadByte() != 0xFF) return;
  while (!cursor.Ended()) {
    const int code = cursor.ReadByte();
    if (code < 0) return;
    // Repeated FF bytes are fill before a marker code.
    if (code == 0xFF) continue;
    if (code == 0xE0 || code == 0xE1) {
      // The length counts its own two bytes, and segment is the position just after it.
      const int32_t length = cursor.ReadBigU16();
      const int64_t segment = cursor.Position();
      const std::string_view id = cursor.ReadBytes(5);
      if (id == std::string_view("JFIF\0", 5) && code == 0xE0) {
        // Skips the two bytes between the identifier and the unit; the densities are stored only
        // when all three values were read.
        cursor.Skip(2);
        const int unit = cursor.ReadByte();
        const int32_t x = cursor.ReadBigU16();
        const int32_t y = cursor.ReadBigU16();
        if (!cursor.Ended()) {
          info.DensityUnit = unit;
          info.XDensity = x;
          info.YDensity = y;
        }
      } else if (id == std::string_view("Exif\0", 5) && code == 0xE1) {
        cursor.Skip(1);
        // What remains of the segment after the length (2), identifier (5) and one skipped byte is
        // handed over as TIFF data: a length of 100 gives 92 bytes.
        const std::string tiffData(cursor.ReadBytes(int64_t{length} - 2 - 6));
        int32_t x = 0;
        int32_t y = 0;
        if (ImageFormatHooks().ExifResolution != nullptr)
          ImageFormatHooks().ExifResolution(tiffData, x, y);
        // The unit is set to 1 even without a hook, leaving both densities at 0.
        info.DensityUnit = 1;
        info.XDensity = x;
        info.YDensity = y;
      }
      // Jumps to the end of the segment whatever was read inside it: length 16 with segment at 6
      // lands at 20.
      cursor.Seek(segment + length - 2);
      if (cursor.ReadByte() != 0xFF) return;
    } else if (code >= 0xC0 && code <= 0xC3) {
      // Skips the segment length and one byte; the height comes before the width, and the scan
      // ends at the first of these four markers.
      cursor.Skip(3);
      const int32_t height = cursor.ReadBigU16();
      const int32_t width = cursor.ReadBigU16();
      const int components = cursor.ReadByte();
      if (cursor.Ended()) return;
      info.Height = height;
      info.Width = width;
      info.Components = components;
      return;
    } else if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
      // These markers have no length field.
      continue;
    } else {
      const int32_t length = cursor.ReadBigU16();
      cursor.Skip(int64_t{length} - 2);
      if (cursor.ReadByte() != 0xFF) return;
    }
  }
}

TPDFObject* NameOf(TPDFStructure& owner, const char* text) { return owner.NewName(text); }

}  // namespace

// ---------------------------------------------------------------------------
// TPDFBitmap

int TPDFBitmap::BitsPerPixel(TPixelFormat format) {
  // Bit15 pixels take 16 bits of storage; any other format gives 0, which callers treat as a
  // format without pixels.
  switch (format) {
    case TPixelFormat::Bit1:
      return 1;
    case TPixelFormat::Bit4:
      return 4;
    case TPixelFormat::Bit8:
      return 8;
    case TPixelFormat::Bit15:
    case TPixelFormat::Bit16:
      return 16;
    case TPixelFormat::Bit24:
      return 24;
    case TPixelFormat::Bit32:
      return 32;
    default:
      return 0;
  }
}

// Rows are packed with no padding and rounded up to a whole byte: width 10 gives 2 bytes at 1 bit
// and 30 at 24 bits.
int64_t TPDFBitmap::RowBytes() const { return (int64_t{width_} * BitsPerPixel(format_) + 7) / 8; }

void TPDFBitmap::SetSize(int32_t width, int32_t height) {
  if (width < 0 || height < 0) RefuseBitmap();
  // Checked at the widest format, so that a later conversion fits too.
  const int64_t widest = int64_t{width} * 4 * height;
  // The limit is tested at 4 bytes per pixel whatever format_ is; the new buffer is zeroed, while
  // format_ and Palette are kept.
  if (widest > MaxImageBytes) RefuseBitmap();
  width_ = width;
  height_ = height;
  pixels_.assign(static_cast<size_t>(RowBytes() * height_), 0);
}

uint8_t* TPDFBitmap::ScanLine(int32_t row) {
  // Null outside 0..height-1 or on an empty buffer. SetSize and SetPixelFormat reassign the
  // buffer, so earlier row pointers must not be kept.
  if (row < 0 || row >= height_ || pixels_.empty()) return nullptr;
  return pixels_.data() + static_cast<size_t>(RowBytes() * row);
}

const uint8_t* TPDFBitmap::ScanLine(int32_t row) const {
  return const_cast<TPDFBitmap*>(this)->ScanLine(row);
}

void TPDFBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == format_) return;
  const int sourceBits = BitsPerPixel(format_);
  const int targetBits = BitsPerPixel(format);
  // Only 24 and 32 bits are conversion targets; any other target, or a source format without bits,
  // discards the pixels for a zeroed buffer.
  if (sourceBits == 0 || targetBits == 0 || (targetBits != 24 && targetBits != 32)) {
    // Nothing to convert from (or to): a new blank buffer in the format.
    format_ = format;
    pixels_.assign(static_cast<size_t>(RowBytes() * height_), 0);
    return;
  }
  const TPixelFormat source = format_;
  const int64_t sourceRow = RowBytes();
  std::vector<uint8_t> old = std::move(pixels_);
  format_ = format;
  const int64_t targetRow = RowBytes();
  const int outBytes = targetBits / 8;
  pixels_.assign(static_cast<size_t>(targetRow * height_), 0);
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* in = old.data() + static_cast<size_t>(sourceRow * y);
    uint8_t* out = pixels_.data() + static_cast<size_t>(targetRow * y);
    for (int32_t x = 0; x < width_; ++x, out += outBytes) {
      uint8_t blue = 0;
      uint8_t green = 0;
      uint8_t red = 0;
      uint8_t fourth = 0;
      if (sourceBits <= 8) {
        unsigned index = 0;
        // One-bit pixels are read from the high bit down and four-bit pixels high nibble first; an
        // index beyond the palette stays black.
        if (sourceBits == 1) index = in[x / 8] >> (7 - x % 8) & 1u;
        if (sourceBits == 4) index = in[x / 2] >> (x % 2 == 0 ? 4 : 0) & 0xFu;
        if (sourceBits == 8) index = in[x];
        if (index < Palette.size()) {
          red = Palette[index].peRed;
          green = Palette[index].peGreen;
          blue = Palette[index].peBlue;
        }
      } else if (sourceBits == 16) {
        // Sixteen-bit pixels are little-endian words, five bits per channel for Bit15 and five,
        // six, five for Bit16.
        const unsigned value = static_cast<unsigned>(in[2 * x] | in[2 * x + 1] << 8);
        const auto widen = [](unsigned field, int bits) {
          // The top bits are repeated into the low bits so full scale stays full: 5-bit 31 gives
          // 248 | 7 = 255, 6-bit 63 gives 255, and 5-bit 16 gives 132.
          return static_cast<uint8_t>(field << (8 - bits) | field >> (2 * bits - 8));
        };
        if (source == TPixelFormat::Bit15) {
          red = widen(value >> 10 & 31u, 5);
          green = widen(value >> 5 & 31u, 5);
        } else {
          red = widen(value >> 11 & 31u, 5);
          green = widen(value >> 5 & 63u, 6);
        }
        blue = widen(value & 31u, 5);
      } else {
        const uint8_t* pixel = in + static_cast<size_t>(x) * (sourceBits / 8);
        blue = pixel[0];
        green = pixel[1];
        red = pixel[2];
        // The fourth byte survives only from 32 bits; it is 0 when converting from 24 and dropped
        // when going to 24.
        if (sourceBits == 32) fourth = pixel[3];
      }
      out[0] = blue;
      out[1] = green;
      out[2] = red;
      if (outBytes == 4) out[3] = fourth;
    }
  }
}

void TPDFBitmap::LoadFromStream(TStream& stream) {
  const std::string file = ReadWholeStream(stream);
  const TDecodedBitmap decoded =
      DecodeBmpFile(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  const BITMAPINFOHEADER& header = decoded.Header;
  TPixelFormat format = TPixelFormat::Bit24;
  if (header.biBitCount == 1) format = TPixelFormat::Bit1;
  if (header.biBitCount == 4) format = TPixelFormat::Bit4;
  if (header.biBitCount == 8) format = TPixelFormat::Bit8;
  // Only 1, 4, 8 and 24 bits per pixel are accepted.
  if (header.biBitCount != 1 && header.biBitCount != 4 && header.biBitCount != 8 &&
      header.biBitCount != 24) {
    RefuseBitmap();
  }
  // format_ is set before SetSize so that RowBytes uses the file's depth.
  format_ = format;
  SetSize(header.biWidth, header.biHeight);
  // File rows are padded to 4 bytes: width 10 at 24 bits gives 32 file bytes, of which RowBytes
  // copies 30.
  const int64_t sourceRow = (int64_t{header.biWidth} * header.biBitCount + 31) / 32 * 4;
  const int64_t row = RowBytes();
  // The check runs before any copy, so a short pixel array is refused rather than read past.
  if (static_cast<int64_t>(decoded.Bits.size()) < sourceRow * height_) RefuseBitmap();
  for (int32_t y = 0; y < height_; ++y) {
    // The decoder's rows run bottom-up.
    const uint8_t* in = decoded.Bits.data() + static_cast<size_t>(sourceRow * (height_ - 1 - y));
    std::memcpy(ScanLine(y), in, static_cast<size_t>(row));
  }
  Palette.clear();
  // The palette is rebuilt from the decoded colours with the flags byte 0.
  for (const RGBQUAD& colour : decoded.Colors)
    Palette.push_back(PALETTEENTRY{colour.rgbRed, colour.rgbGreen, colour.rgbBlue, 0});
}

void TPDFBitmap::SaveToStream(TStream& stream) const {
  // Bit15 and Bit16 are refused because the header is always written as BI_RGB.
  const int bits = BitsPerPixel(format_);
  if (bits == 0 || bits == 16) throw EInvalidGraphic("Bitmap format cannot be saved");
  const int64_t fileRow = (int64_t{width_} * bits + 31) / 32 * 4;
  const int64_t colours = bits <= 8 ? std::min<int64_t>(int64_t{1} << bits, 256) : 0;
  // A 14-byte file header and a 40-byte info header precede the palette. For 1 bit, width 10 and
  // height 2 this gives a file row of 4, 2 colours, pixel offset 62 and file size 70.
  const int64_t pixelOffset = 14 + 40 + colours * 4;
  const int64_t fileSize = pixelOffset + fileRow * height_;
  std::string out;
  out.reserve(static_cast<size_t>(fileSize));
  const auto put16 = [&out](uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8 & 0xFF);
  };
  const auto put32 = [&](uint32_t value) {
    put16(value & 0xFFFF);
    put16(value >> 16);
  };
  out += "BM";
  put32(static_cast<uint32_t>(fileSize));
  put32(0);
  put32(static_cast<uint32_t>(pixelOffset));
  put32(40);
  put32(static_cast<uint32_t>(width_));
  put32(static_cast<uint32_t>(height_));
  put16(1);
  put16(static_cast<uint32_t>(bits));
  put32(BI_RGB);
  put32(static_cast<uint32_t>(fileRow * height_));
  put32(0);
  put32(0);
  put32(static_cast<uint32_t>(colours));
  put32(0);
  for (int64_t i = 0; i < colours; ++i) {
    PALETTEENTRY entry{0, 0, 0, 0};
    // Palette entries missing from Palette are written black.
    if (i < static_cast<int64_t>(Palette.size())) entry = Palette[static_cast<size_t>(i)];
    out += static_cast<char>(entry.peBlue);
    out += static_cast<char>(entry.peGreen);
    out += static_cast<char>(entry.peRed);
    out += '\0';
  }
  const int64_t row = RowBytes();
  // Rows are written bottom-up, each padded with zeros to the 4-byte file row.
  for (int32_t y = height_ - 1; y >= 0; --y) {
    const size_t start = out.size();
    out.append(reinterpret_cast<const char*>(ScanLine(y)), static_cast<size_t>(row));
    out.resize(start + static_cast<size_t>(fileRow), '\0');
  }
  stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

// ---------------------------------------------------------------------------
// Format detection and the JPEG marker scan

int32_t DetectImageFormat(TStream& stream) {
  // Reads up to 100 bytes and rewinds. The tests run in this order, so the two-byte TIFF test only
  // wins over formats not matched before it.
  stream.Seek(0, TSeekOrigin::Beginning);
  char buffer[100];
  const int64_t got = std::max<int64_t>(stream.Read(buffer, sizeof buffer), 0);
  stream.Seek(0, TSeekOrigin::Beginning);
  const std::string_view head(buffer, static_cast<size_t>(got));
  if (head.size() >= 22 && LittleU32(head, 0) == 0x9AC6CDD7u) {
    uint16_t check = 0;
    // The 16-bit words at offsets 0 to 18 XORed together must equal the word at 20.
    for (size_t offset = 0; offset <= 18; offset += 2) check ^= LittleU16(head, offset);
    if (check == LittleU16(head, 20)) return ifPlaceableMetafile;
  }
  if (head.size() >= 100 && LittleU32(head, 0) == 1 && LittleU32(head, 40) == 0x464D4520u)
    return ifEnhancedMetafile;
  // The reserved words at 6 and 8 must be zero, which keeps text that happens to start with BM
  // out.
  if (head.size() >= 14 && head.substr(0, 2) == "BM" && LittleU16(head, 6) == 0 &&
      LittleU16(head, 8) == 0) {
    return ifBMP;
  }
  if (head.size() >= 2 && static_cast<uint8_t>(head[0]) == 0xFF &&
      static_cast<uint8_t>(head[1]) == 0xD8) {
    return ifJPEG;
  }
  if (head.size() >= 2 && (head.substr(0, 2) == "II" || head.substr(0, 2) == "MM")) return ifTIFF;
  if (head.size() >= 8 && head.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8))
    return ifPNG;
  if (head.size() >= 6 && (head.substr(0, 6) == "GIF87a" || head.substr(0, 6) == "GIF89a"))
    return ifGIF;
  return ifUnknown;
}

void ReadJPEGInfo(TStream& stream, TJPEGInfo& info) {
  // Throws EInvalidGraphic when the stream is larger than MaxImageBytes.
  ReadJPEGInfoOf(ReadWholeStream(stream), info);
}

// ---------------------------------------------------------------------------
// TPDFImage

TPDFImage::TPDFImage(TPDFStructure* owner, std::string name)
    : Owner(owner), Name(std::move(name)) {}

bool TPDFImage::LoadFromStream(TStream& stream, int32_t index) {
  try {
    // Any exception from a decoder or the document becomes false, and index reaches only the TIFF
    // handler.
    switch (DetectImageFormat(stream)) {
      case ifJPEG: {
        // The file is read once: the marker scan and the image share it.
        std::string data = ReadWholeStream(stream);
        TJPEGInfo info;
        ReadJPEGInfoOf(data, info);
        // A JPEG whose marker scan finds no frame size gives no image.
        if (info.Width == 0 || info.Height == 0) return false;
        LoadJPEGData(std::move(data), stream);
        return true;
      }
      case ifBMP:
        return LoadBmpFile(stream);
      case ifTIFF:
        stream.Seek(0, TSeekOrigin::Beginning);
        return ImageFormatHooks().LoadTIFF != nullptr &&
               ImageFormatHooks().LoadTIFF(*this, stream, index);
      case ifPNG:
        stream.Seek(0, TSeekOrigin::Beginning);
        return ImageFormatHooks().LoadPNG != nullptr && ImageFormatHooks().LoadPNG(*this, stream);
      case ifGIF:
        return LoadGifFile(stream);
      default:
        // Windows metafiles have no converter here; like unknown files they
        // give no image.
        return false;
    }
  } catch (...) {
    return false;
  }
}

bool TPDFImage::LoadBmpFile(TStream& stream) {
  TPDFBitmap bitmap;
  // Any failure here throws and is turned into false by LoadFromStream.
  bitmap.LoadFromStream(stream);
  LoadBitmap(bitmap, std::nullopt, false);
  return true;
}

bool TPDFImage::LoadGifFile(TStream& stream) {
  if (ImageFormatHooks().RenderGIF == nullptr) return false;
  stream.Seek(0, TSeekOrigin::Beginning);
  TPDFBitmap bitmap;
  if (!ImageFormatHooks().RenderGIF(stream, bitmap)) return false;
  const int32_t previous = Compress;
  // The GIF bitmap is always Flate-compressed, and Compress is restored on both the normal and the
  // throwing path.
  Compress = 1;
  try {
    LoadBitmap(bitmap, std::nullopt, false);
  } catch (...) {
    Compress = previous;
    throw;
  }
  Compress = previous;
  return true;
}

TPDFStream* TPDFImage::NewImageStream(std::string data) {
  // Width and Height are written from the fields as they are now, so callers must set them first.
  TPDFStructure& owner = *Owner;
  TPDFStream* stream = owner.NewStream(std::move(data));
  TPDFDictionary* dict = stream->Dictionary;
  dict->Put("Type", NameOf(owner, "XObject"));
  dict->Put("Subtype", NameOf(owner, "Image"));
  dict->Put("Width", owner.NewNumber(Width));
  dict->Put("Height", owner.NewNumber(Height));
  return stream;
}

void TPDFImage::LoadJPEG(TStream& stream) { LoadJPEGData(ReadWholeStream(stream), stream); }

void TPDFImage::LoadJPEGData(std::string data, const TStream& source) {
  TJPEGInfo info;
  ReadJPEGInfoOf(data, info);
  // KeepSource copies data before it is moved into the stream.
  if (KeepSource) SourceData = data;
  ImageType = itJPEG;
  // The JFIF unit is shifted up by one, so 0, 1 and 2 become 1, 2 and 3; the Exif path's unit 1
  // becomes 2.
  ResolutionUnit = info.DensityUnit + 1;
  XResolution = info.XDensity;
  YResolution = info.YDensity;
  Width = info.Width;
  Height = info.Height;
  TPDFStructure& owner = *Owner;
  // The file's bytes are the data as they are: a file stays where it is until
  // the document is written, so a batch does not hold every page.
  std::optional<TPDFFileData> file;
  if (const auto* fileStream = dynamic_cast<const TFileStream*>(&source);
      fileStream && !KeepSource) {
    const auto size = static_cast<int64_t>(data.size());
    file = TakeFileData(fileStream->FileName(), size, 0, data);
  }
  TPDFStream* xobject = NewImageStream(file ? std::string() : std::move(data));
  if (file) xobject->SetFileData(std::move(*file));
  TPDFDictionary* dict = xobject->Dictionary;
  // One component gives grey and four give CMYK with every component inverted by its 1 0 Decode
  // pair; anything else, including 3, is written as RGB.
  if (info.Components == 1) {
    dict->Put("ColorSpace", NameOf(owner, "DeviceGray"));
  } else if (info.Components == 4) {
    dict->Put("ColorSpace", NameOf(owner, "DeviceCMYK"));
    dict->Put("Decode", owner.ParseObject("[ 1 0 1 0 1 0 1 0 ]"));
  } else {
    dict->Put("ColorSpace", NameOf(owner, "DeviceRGB"));
  }
  dict->Put("BitsPerComponent", owner.NewNumber(8));
  dict->Put("Filter", NameOf(owner, "DCTDecode"));
  RegisterXObject(xobject);
}

void TPDFImage::LoadBitmap(TPDFBitmap& bitmap, std::optional<uint8_t> pagePhotometric, bool grey) {
  // The copy is saved before any conversion below changes the bitmap.
  if (KeepSource) {
    TMemoryStream saved;
    bitmap.SaveToStream(saved);
    SourceData.assign(reinterpret_cast<const char*>(saved.Memory()), saved.Bytes().size());
  }
  ImageType = pagePhotometric ? itTIFF : itBitmap;
  Width = bitmap.Width();
  Height = bitmap.Height();
  const char* colorSpace = "DeviceRGB";
  int bitsPerComponent = 8;
  const char* decode = nullptr;

  if (bitmap.PixelFormat() == TPixelFormat::Bit8 && !grey) {
    grey = true;
    // An 8-bit palette counts as grey only if all 256 entries exist and entry i is (i, i, i); a
    // shorter palette is not grey.
    for (size_t i = 0; i < 256 && grey; ++i) {
      grey = i < bitmap.Palette.size() && bitmap.Palette[i].peRed == i &&
             bitmap.Palette[i].peGreen == i && bitmap.Palette[i].peBlue == i;
    }
  }
  const TPixelFormat format = bitmap.PixelFormat();
  if ((format == TPixelFormat::Bit8 && !grey) || format == TPixelFormat::Bit15 ||
      format == TPixelFormat::Bit16 || format == TPixelFormat::Bit4 ||
      format == TPixelFormat::Custom ||
      (format == TPixelFormat::Bit32 && (!pagePhotometric || *pagePhotometric == 2))) {
    // Formats with no direct data layout are converted to 24 bits. 32 bits are kept only when a
    // page photometric value is given and it is not 2.
    bitmap.SetPixelFormat(TPixelFormat::Bit24);
  }

  const int64_t width = bitmap.Width();
  const int64_t height = bitmap.Height();
  std::string data;
  switch (bitmap.PixelFormat()) {
    case TPixelFormat::Bit24: {
      data.reserve(static_cast<size_t>(width * 3 * height));
      for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        // Bytes are swapped in place to red, green, blue order, so the caller's bitmap is left in
        // that order.
        for (int64_t x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
        data.append(reinterpret_cast<const char*>(row), static_cast<size_t>(width * 3));
      }
      break;
    }
    case TPixelFormat::Bit32:
      if (pagePhotometric && *pagePhotometric == 5) {
        data.reserve(static_cast<size_t>(width * 4 * height));
        for (int32_t y = 0; y < height; ++y) {
          const uint8_t* row = bitmap.ScanLine(y);
          for (int64_t x = 0; x < width; ++x) {
            const uint8_t* pixel = row + 4 * x;
            // A photometric value of 5 writes each pixel's four bytes in reverse order as C, M, Y,
            // K.
            const char cmyk[4] = {static_cast<char>(pixel[3]), static_cast<char>(pixel[2]),
                                  static_cast<char>(pixel[1]), static_cast<char>(pixel[0])};
            data.append(cmyk, 4);
          }
        }
        colorSpace = "DeviceCMYK";
      }
      break;
    case TPixelFormat::Bit1: {
      const int64_t rowBytes = (width + 7) / 8;
      data.reserve(static_cast<size_t>(rowBytes * height));
      for (int32_t y = 0; y < height; ++y)
        data.append(reinterpret_cast<const char*>(bitmap.ScanLine(y)),
                    static_cast<size_t>(rowBytes));
      colorSpace = "DeviceGray";
      bitsPerComponent = 1;
      if (pagePhotometric)
        decode = *pagePhotometric == 1 ? "[ 0 1 ]" : "[ 1 0 ]";
      else
        decode = !bitmap.Palette.empty() && bitmap.Palette[0].peRed != 0 ? "[ 1 0 ]" : "[ 0 1 ]";
      break;
    }
    case TPixelFormat::Bit8:
      data.reserve(static_cast<size_t>(width * height));
      for (int32_t y = 0; y < height; ++y)
        data.append(reinterpret_cast<const char*>(bitmap.ScanLine(y)), static_cast<size_t>(width));
      colorSpace = "DeviceGray";
      break;
    default:
      // A device-dependent bitmap: the dictionary alone, no data.
      break;
  }

  bool compressed = false;
  // Only Compress == 1 compresses, and an empty image is never compressed.
  if (Compress == 1 && !data.empty()) {
    std::string packed = FlateCompressString(data);
    // A failed compression keeps the raw data rather than an empty image.
    if (!packed.empty()) {
      data = std::move(packed);
      compressed = true;
    }
  }
  TPDFStructure& owner = *Owner;
  TPDFStream* stream = NewImageStream(std::move(data));
  TPDFDictionary* dict = stream->Dictionary;
  dict->Put("ColorSpace", NameOf(owner, colorSpace));
  dict->Put("BitsPerComponent", owner.NewNumber(bitsPerComponent));
  if (compressed) dict->Put("Filter", NameOf(owner, "FlateDecode"));
  if (decode != nullptr) dict->Put("Decode", owner.ParseObject(decode));
  RegisterXObject(stream);
}

// Dictionary is set before the callback, so the callback sees it. The callback fills number and
// generation, which then make Ref.
void TPDFImage::RegisterXObject(TPDFStream* stream) {
  Dictionary = stream->Dictionary;
  if (!Owner->OnRegisterObject) throw Exception("No document numbers the image");
  int32_t number = 0;
  int32_t generation = 0;
  Owner->OnRegisterObject(this, number, generation, stream);
  Ref = Owner->NewReference(number, generation);
}

int32_t ClassifyImage(const TPDFImage& image) {
  const TPDFDictionary* dict = image.Dictionary;
  if (dict == nullptr) return 0;
  // A missing or non-boolean ImageMask counts as false.
  const auto* imageMask = dynamic_cast<const TPDFBoolean*>(dict->Get("ImageMask", true));
  const bool isMask = imageMask != nullptr && imageMask->Truth;
  // A mask entry counts by its presence: a reference that cannot be
  // resolved still names a mask.
  const bool hasMask = dict->Get("Mask", false) != nullptr || dict->Get("SMask", false) != nullptr;
  const TPDFObject* colorSpace = dict->Get("ColorSpace", true);
  const auto* colorName = dynamic_cast<const TPDFName*>(colorSpace);
  if (isMask && !hasMask) {
    const auto* bits = dynamic_cast<const TPDFNumeric*>(dict->Get("BitsPerComponent", true));
    // A missing or non-numeric BitsPerComponent is accepted, as is 1.
    const bool bitsOk = bits == nullptr || bits->Number == 1;
    const TPDFObject* decode = dict->Get("Decode", true);
    bool decodeOk = dynamic_cast<const TPDFArray*>(decode) == nullptr;
    if (!decodeOk) {
      const std::string text = decode->WriteText();
      // A Decode array is compared in its written form, so only the two exact one-bit arrays pass;
      // a non-array entry passes too.
      decodeOk = text == "[ 0 1 ]" || text == "[ 1 0 ]";
    }
    // 1 is a stencil mask: ImageMask true, no Mask or SMask, one bit, and no named colour space. 2
    // is a DeviceGray image that is not and has no mask; anything else gives 0.
    if (bitsOk && decodeOk && colorName == nullptr) return 1;
  }
  if (!isMask && !hasMask && colorName != nullptr && colorName->Text == "DeviceGray") return 2;
  return 0;
}

TImageFormatHooks& ImageFormatHooks() {
  // The table is filled once, on the first call. The returned reference is writable, so a hook can
  // be replaced or cleared: a cleared loader makes its format load as false, and a cleared Exif
  // reader leaves the densities 0.
  static TImageFormatHooks hooks = [] {
    TImageFormatHooks initial;
    initial.LoadTIFF = &LoadTIFFImage;
    initial.LoadPNG = &LoadPNGImage;
    initial.RenderGIF = &RenderGIFImage;
    initial.ExifResolution = &ReadExifResolution;
    return initial;
  }();
  return hooks;
}
