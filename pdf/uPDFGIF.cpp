/*
 * Parses a GIF file from a stream into the decoder's fields and paints its first image into a
 * 24-bit bitmap. ReadFromStream walks the header, the logical screen, the optional global colour
 * table and the block sequence through a cursor that never reads past the data. It keeps each
 * image descriptor with its raw LZW sub-block bytes and the graphic control extension read just
 * before it. Render, called after ReadFromStream, decompresses only the rows of the first image
 * that land on the screen and maps their indices through the local or global table. RenderGIFImage
 * runs both and turns an unreadable file or an EInvalidGraphic into false.
 */
#include "pdf/uPDFGIF.h"

#include <algorithm>

#include "pdf/uPDFLZW.h"

namespace {

// Sequential little-endian reads over the file's bytes; past the end every
// read gives 0 and sets AtEnd.
class TGIFCursor {
 public:
  explicit TGIFCursor(std::string_view data) : data_(data) {}

  bool AtEnd() const { return position_ >= data_.size(); }
  uint8_t U8() {
    if (AtEnd()) return 0;
    return static_cast<uint8_t>(data_[position_++]);
  }
  uint16_t U16() {
    // The low byte is read in its own statement so the two reads happen in file order: bytes 34 12
    // give 0x1234.
    const uint16_t low = U8();
    return static_cast<uint16_t>(low | (U8() << 8));
  }
  // Up to `count` bytes, fewer at the end of the data.
  std::string_view Bytes(size_t count) {
    // The position never passes the end, because U8 only advances before the end and Bytes only by
    // what it returned, so at the end the view is empty.
    const size_t available = data_.size() - std::min(position_, data_.size());
    const std::string_view bytes =
        data_.substr(std::min(position_, data_.size()), std::min(count, available));
    position_ += bytes.size();
    return bytes;
  }
  void Skip(size_t count) { Bytes(count); }

 private:
  std::string_view data_;
  size_t position_ = 0;
};

std::vector<TGIFColor> ReadColorTable(TGIFCursor& cursor, uint16_t entries) {
  std::vector<TGIFColor> table(entries);
  for (TGIFColor& color : table) {
    color.Red = cursor.U8();
    color.Green = cursor.U8();
    color.Blue = cursor.U8();
  }
  return table;
}

// Data sub-blocks up to the zero size byte; each block's bytes go to `out`
// unless it is null.
void ReadSubBlocks(TGIFCursor& cursor, std::string* out) {
  while (true) {
    // At the end of the data U8 gives 0, so a truncated file ends the loop as a terminator would.
    const uint8_t size = cursor.U8();
    if (size == 0) return;
    const std::string_view bytes = cursor.Bytes(size);
    if (out != nullptr) out->append(bytes);
  }
}

// Entry count from the low three bits of a packed byte, 2 << n: 0 gives 2 entries and 7 gives 256.
uint16_t TableSize(uint8_t packed) { return static_cast<uint16_t>(2u << (packed & 7)); }

}  // namespace

void TPDFGIFDecoder::ReadFromStream(TStream& stream) {
  std::string data;
  const int64_t left = stream.Size() - stream.Position();
  // Only the bytes after the current position are read. An empty stream, or one beyond
  // MaxImageBytes, leaves data empty, so the header check fails and ValidVersion stays false; a
  // negative read result counts as 0 bytes.
  if (left > 0 && left <= MaxImageBytes) {
    data.resize(static_cast<size_t>(left));
    data.resize(static_cast<size_t>(std::max<int64_t>(0, stream.Read(data.data(), left))));
  }
  TGIFCursor cursor(data);
  const std::string_view header = cursor.Bytes(6);
  Version = header.size() == 6 && header.substr(0, 3) == "GIF" ? std::string(header.substr(3)) : "";
  ValidVersion = Version == "87a" || Version == "89a";
  if (!ValidVersion) return;

  ScreenWidth = cursor.U16();
  ScreenHeight = cursor.U16();
  const uint8_t packed = cursor.U8();
  HasGlobalColorTable = (packed & 0x80) != 0;
  // Bits 4 to 6 of the packed byte go through the same 2 << n rule as the table size.
  ColorResolution = static_cast<uint16_t>(2u << ((packed >> 4) & 7));
  GlobalTableSorted = (packed & 0x08) != 0;
  GlobalColorTableSize = TableSize(packed);
  BackgroundIndex = cursor.U8();
  const uint8_t aspect = cursor.U8();
  // A nonzero byte gives (aspect + 15) / 64, so 49 gives 1.0; 0 is taken as 1.
  PixelAspect = aspect == 0 ? 1.0 : (aspect + 15) / 64.0;
  if (HasGlobalColorTable) GlobalColorTable = ReadColorTable(cursor, GlobalColorTableSize);
  LastGraphicControl.Valid = false;

  while (!HasError) {
    // Running out of data acts as the 0x3B trailer and ends the walk without an error; an
    // introducer byte that is none of the three handled values is consumed alone and the walk goes
    // on.
    const uint8_t introducer = cursor.AtEnd() ? 0x3B : cursor.U8();
    if (introducer == 0x3B) break;
    if (introducer == 0x21) {
      const uint8_t label = cursor.U8();
      if (label != 0xF9) {
        ReadSubBlocks(cursor, nullptr);
        continue;
      }
      // The graphic control block must be 4 bytes (flags, delay, transparent index). Any other
      // size sets HasError and stops the walk, keeping the images read so far.
      if (cursor.U8() != 4) {
        HasError = true;
        break;
      }
      const uint8_t control = cursor.U8();
      LastGraphicControl.DisposalMethod = (control >> 2) & 7;
      LastGraphicControl.UserInput = (control & 2) != 0;
      LastGraphicControl.Transparent = (control & 1) != 0;
      LastGraphicControl.DelayTime = cursor.U16();
      LastGraphicControl.TransparentIndex = cursor.U8();
      LastGraphicControl.Valid = true;
      // The zero terminator must follow the 4 bytes; otherwise this extension is kept but the walk
      // stops.
      if (cursor.U8() != 0) HasError = true;
    } else if (introducer == 0x2C) {
      TPDFGIFImageBlock block;
      block.Left = cursor.U16();
      block.Top = cursor.U16();
      block.Width = cursor.U16();
      block.Height = cursor.U16();
      const uint8_t flags = cursor.U8();
      block.HasLocalColorTable = (flags & 0x80) != 0;
      block.Interlaced = (flags & 0x40) != 0;
      block.LocalTableSorted = (flags & 0x20) != 0;
      block.LocalColorTableSize = TableSize(flags);
      if (block.HasLocalColorTable)
        block.LocalColorTable = ReadColorTable(cursor, block.LocalColorTableSize);
      block.CodeSize = cursor.U8();
      ReadSubBlocks(cursor, &block.Data);
      // A graphic control attaches only to the next image and is then cleared, so it does not
      // reach later images.
      if (LastGraphicControl.Valid) block.GraphicControl = LastGraphicControl;
      LastGraphicControl.Valid = false;
      ImageBlocks.push_back(std::move(block));
    }
  }
}

namespace {

// The picture row of each decoded row: in order, or in the four passes of an
// interlaced image (every 8th row from 0, every 8th from 4, every 4th from 2,
// every 2nd from 1).
std::vector<uint32_t> RowOrder(uint32_t height, bool interlaced) {
  std::vector<uint32_t> rows;
  rows.reserve(height);
  if (!interlaced) {
    for (uint32_t y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  static constexpr uint32_t starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (uint32_t y = starts[pass]; y < height; y += steps[pass]) rows.push_back(y);
  return rows;
}

}  // namespace

void TPDFGIFDecoder::Render(TPDFBitmap& bitmap) const {
  const int64_t width = ScreenWidth, height = ScreenHeight;
  // The 64-bit product keeps 65535 x 65535 x 3 from overflowing before the comparison.
  if (width == 0 || height == 0 || width * height * 3 > MaxGIFScreenBytes)
    throw EInvalidGraphic("Invalid image size");
  if (ImageBlocks.empty()) throw EInvalidGraphic("GIF file without an image");
  const TPDFGIFImageBlock* block = &ImageBlocks.front();
  const std::vector<TGIFColor>* table =
      block->HasLocalColorTable ? &block->LocalColorTable : &GlobalColorTable;
  if (!block->HasLocalColorTable && !HasGlobalColorTable)
    throw EInvalidGraphic("GIF image without a colour table");
  if (block->CodeSize < 2 || block->CodeSize > 8) throw EInvalidGraphic("Invalid LZW code size");

  // The bitmap is replaced in full and every byte set to 0xFF, so uncovered screen pixels and rows
  // the data never reaches stay white.
  bitmap = TPDFBitmap();
  bitmap.SetPixelFormat(TPixelFormat::Bit24);
  bitmap.SetSize(ScreenWidth, ScreenHeight);
  for (int32_t y = 0; y < ScreenHeight; ++y)
    std::fill_n(bitmap.ScanLine(y), width * 3, uint8_t{0xFF});

  // The part of each image row that fits on the screen: a 100-wide screen with Left 90 and Width
  // 20 gives 10.
  const int64_t visibleWidth = std::clamp<int64_t>(width - block->Left, 0, block->Width);
  if (visibleWidth == 0 || block->Top >= height) return;
  // Decoding stops after the last row that shows on the screen.
  const std::vector<uint32_t> rows = RowOrder(block->Height, block->Interlaced);
  uint64_t decodedRows = 0;
  for (uint32_t k = 0; k < rows.size(); ++k)
    if (int64_t{block->Top} + rows[k] < height) decodedRows = k + 1;
  TPDFLZWDecompressor decompressor;
  decompressor.MSBFirst = false;
  decompressor.EarlyChange = false;
  // The first LZW code is one bit wider than the code size, so a code size of 2 starts with 3-bit
  // codes.
  decompressor.InitialCodeWidth = block->CodeSize + 1;
  // Decompression stops after the indices of those rows, so rows below the screen are never
  // decoded.
  decompressor.OutputLimit = decodedRows * block->Width;
  const std::string indices = decompressor.Decompress(block->Data);

  for (uint32_t k = 0; k < decodedRows; ++k) {
    const int64_t y = int64_t{block->Top} + rows[k];
    const uint64_t rowStart = uint64_t{k} * block->Width;
    // Rows the data did not reach stay white.
    if (y >= height || rowStart >= indices.size()) continue;
    uint8_t* out = bitmap.ScanLine(static_cast<int32_t>(y)) + int64_t{block->Left} * 3;
    const int64_t count = std::min<int64_t>(visibleWidth, indices.size() - rowStart);
    for (int64_t x = 0; x < count; ++x, out += 3) {
      const auto index = static_cast<uint8_t>(indices[rowStart + x]);
      const TGIFColor color = index < table->size() ? (*table)[index] : TGIFColor{};
      // The bitmap stores blue, green, red; an index beyond the table gives the zero-initialised
      // colour, black.
      out[0] = color.Blue;
      out[1] = color.Green;
      out[2] = color.Red;
    }
  }
}

// Only EInvalidGraphic is turned into false; other exceptions from reading or rendering propagate
// to the caller.
bool RenderGIFImage(TStream& stream, TPDFBitmap& bitmap) {
  stream.SetPosition(0);
  TPDFGIFDecoder decoder;
  decoder.ReadFromStream(stream);
  if (!decoder.ValidVersion) return false;
  try {
    decoder.Render(bitmap);
  } catch (const EInvalidGraphic&) {
    return false;
  }
  return true;
}
