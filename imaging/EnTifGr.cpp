/*
 * Registers TTiffGraphic as the handler for the "TIF" and "TIFF" extensions during static
 * initialisation, and turns the page image into TIFF tags through libtiff. A table maps each
 * compression code to its name and TIFF value, and a per-format bit mask lists the codes each
 * colour format allows. NewImage resets the compression and SetCompression checks it against that
 * mask. SaveToStream and AppendToStream both end in WriteTiff, which sets every tag, then writes
 * each row through a copy and finally writes the directory.
 */
#include "imaging/EnTifGr.h"

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/DateTime.h"

namespace {

// TIFF tag numbers the writer sets.
enum : uint32_t {
  TagImageWidth = 256,
  TagImageLength = 257,
  TagBitsPerSample = 258,
  TagCompression = 259,
  TagPhotometric = 262,
  TagDocumentName = 269,
  TagImageDescription = 270,
  TagMake = 271,
  TagModel = 272,
  TagSamplesPerPixel = 277,
  TagRowsPerStrip = 278,
  TagXResolution = 282,
  TagYResolution = 283,
  TagPlanarConfiguration = 284,
  TagPageName = 285,
  TagT4Options = 292,
  TagResolutionUnit = 296,
  TagSoftware = 305,
  TagDateTime = 306,
  TagArtist = 315,
  TagHostComputer = 316,
  TagJpegQuality = 65537,  // libtiff's pseudo-tag
};

// Written as the Software tag only when the page's own Software text is empty.
constexpr const char* DefaultSoftware = "Zadevazo Dezor Avazoda";

struct TCompressionInfo {
  const char* Name;
  int32_t TiffValue;
};
// Indexed by TTiffCompression code. Both Group 3 entries carry TIFF value 3, and WriteTiff tells
// 1D from 2D through T4Options.
constexpr TCompressionInfo Compressions[] = {
    {"None", 1},
    {"Packbits", 32773},
    {"CCITT Group 3, 1D", 3},
    {"CCITT Group 3, 2D", 3},
    {"CCITT Group 4", 4},
    {"ZLib", 32946},
    {"JPEG", 7},
};
constexpr size_t CompressionCount = sizeof(Compressions) / sizeof(Compressions[0]);

// A code past the table falls back to TIFF value 1 (no compression); for example, code 7 gives 1.
int32_t TiffCompressionValue(TTiffCompression code) {
  return code < CompressionCount ? Compressions[code].TiffValue : 1;
}

// Bit c is set when compression code c is allowed for the colour format.
constexpr uint8_t Allowed(std::initializer_list<TTiffCompression> codes) {
  // For example, {tcNone, tcPackbits, tcZLib} sets bits 0, 1 and 5, giving 35.
  uint8_t mask = 0;
  for (TTiffCompression code : codes) mask = static_cast<uint8_t>(mask | 1u << code);
  return mask;
}
// Indexed by TColorFormat value in the order the trailing comments give. Codes run only up to 6,
// so each mask fits in eight bits.
constexpr uint8_t AllowedCompressions[] = {
    Allowed({tcNone, tcPackbits, tcGroup3_1D, tcGroup3_2D, tcGroup4, tcZLib}),  // black and white
    Allowed({tcNone, tcPackbits, tcZLib}),                                      // 16 greys
    Allowed({tcNone, tcPackbits, tcZLib, tcJpeg}),                              // 256 greys
    Allowed({tcNone, tcPackbits, tcZLib}),                                      // 16 colours
    Allowed({tcNone, tcPackbits, tcZLib}),                                      // 256 colours
    Allowed({tcNone, tcPackbits, tcZLib, tcJpeg}),                              // true colour
};

bool IsFaxCompression(TTiffCompression code) {
  return code == tcGroup3_1D || code == tcGroup3_2D || code == tcGroup4;
}

// The lambda runs once while this unit's statics are initialised. The flag only carries its side
// effects: both extensions share one factory, and the private tag numbers are handed to the stream
// file.
const bool StartedUp = [] {
  TDibGraphic::RegisterFileFormat("TIF", "TIFF file", CreateGraphic<TTiffGraphic>);
  TDibGraphic::RegisterFileFormat("TIFF", "TIFF file", CreateGraphic<TTiffGraphic>);
  TTiffStreamFile::UsePrivateTags(PrivateTiffTags);
  return true;
}();

}  // namespace

std::string TiffCompressionName(TTiffCompression code) {
  return code < CompressionCount ? Compressions[code].Name : "";
}

// Only entry 0 (tag 40000) is enabled by default, so every page carries it even when its value is
// empty.
TTiffGraphic::TTiffGraphic() {
  CustomTags[0].ReadEnabled = true;
  CustomTags[0].WriteEnabled = true;
}

void TTiffGraphic::Assign(const TPersistent* source) {
  TDibGraphic::Assign(source);
  if (const auto* tiff = dynamic_cast<const TTiffGraphic*>(source))
    RowsPerStrip = tiff->RowsPerStrip;
}

void TTiffGraphic::NewImage(int32_t width, int32_t height, TColorFormat colorFormat,
                            const LOGPALETTE* palette, uint16_t xDpi, uint16_t yDpi) {
  TDibGraphic::NewImage(width, height, colorFormat, palette, xDpi, yDpi);
  // Runs after the base call, so SetCompression checks against the new colour format. Both
  // defaults are allowed by their format's mask, so this never raises for the formats in the
  // table.
  SetCompression(colorFormat == cfBlackWhite ? tcGroup4 : tcPackbits);
}

void TTiffGraphic::SetCompression(TTiffCompression code) {
  // A colour format beyond the mask table skips the check and accepts any code.
  if (FColorFormat < sizeof(AllowedCompressions)) {
    // The code < 8 test keeps the shift within the mask's eight bits.
    const bool allowed = code < 8 && (AllowedCompressions[FColorFormat] >> code & 1) != 0;
    if (!allowed) {
      throw EZaroraroError(TiffCompressionName(code) + " compression not supported with " +
                           ColorFormatName(FColorFormat) + " images");
    }
  }
  FCompression = code;
}

void TTiffGraphic::SaveToStream(TStream& stream) {
  if (stream.Position() == 0) {
    WriteTiff(stream, TiffModeWrite, RowsPerStrip);
    return;
  }
  // TIFF offsets count from the start of the file, so the file is made on its
  // own and then copied in at the position.
  TMemoryStream file;
  WriteTiff(file, TiffModeWrite, RowsPerStrip);
  stream.CopyFrom(file, 0);
}

void TTiffGraphic::AppendToStream(TStream& stream) {
  // An empty stream holds no file to append to, so it gets a new one-page file instead.
  if (stream.Size() == 0) {
    SaveToStream(stream);
    return;
  }
  // Append mode reads the existing file from its start to find the last page.
  stream.SetPosition(0);
  WriteTiff(stream, TiffModeAppend, RowsPerStrip);
}

void TTiffGraphic::WriteTiff(TStream& stream, int mode, int32_t rowsPerStrip) {
  // Progress 0 is reported before the empty check, so an empty image still reports a start.
  uint8_t lastPercent = NotifyProgress(this, 0, 0, OnProgress, 100, NoPercentYet);
  // libtiff would write a directory of a page without pixels, which readers
  // refuse; nothing is written, as for a JPEG image.
  if (IsEmpty()) throw ETiffError("Empty TIFF image");
  {
    TTiffStreamFile file(stream, mode);

    if (FCompression == tcGroup3_1D || FCompression == tcGroup3_2D) {
      // T4Options exists only once the Group 3 codec is chosen.
      file.SetInteger(TagCompression, 3);
      file.SetInteger(TagT4Options, FCompression == tcGroup3_1D ? 0 : 1);
    }
    // JPEG always gets 8-row strips, whatever rowsPerStrip was passed.
    if (FCompression == tcJpeg) rowsPerStrip = 8;
    // With the default of 2147483647, the page is written as one strip.
    if (rowsPerStrip > 0) file.SetInteger(TagRowsPerStrip, rowsPerStrip);
    file.SetInteger(TagCompression, TiffCompressionValue(FCompression));
    if (FCompression == tcJpeg) file.SetQuietInteger(TagJpegQuality, JpegQuality);
    file.SetInteger(TagPlanarConfiguration, 1);

    // CustomTags entry i is written under tag 40000+i. An enabled entry is written even when its
    // value is empty.
    for (size_t i = 0; i < PrivateTiffTagCount; ++i) {
      if (CustomTags[i].WriteEnabled) file.SetText(PrivateTiffTags[i], CustomTags[i].Value);
    }
    const std::pair<uint32_t, const std::string*> texts[] = {
        {TagDocumentName, &DocumentName},
        {TagImageDescription, &ImageDescription},
        {TagMake, &Make},
        {TagModel, &Model},
        {TagPageName, &PageName},
        {TagSoftware, &Software},
        {TagDateTime, &DateTime},
        {TagArtist, &Artist},
        {TagHostComputer, &HostComputer},
    };
    // Empty texts are skipped; Software and DateTime then get the defaults below.
    for (const auto& [tag, text] : texts) {
      if (!text->empty()) file.SetText(tag, *text);
    }
    if (Software.empty()) file.SetText(TagSoftware, DefaultSoftware);
    if (DateTime.empty()) {
      const TDateTime now = Now();
      // This gives the TIFF DateTime form, with colons between the date parts and a space before
      // the time.
      file.SetText(TagDateTime,
                   FormatDateWith("yyyy:mm:dd", now) + " " + FormatTimeWith("hh:nn:ss", now));
    }

    // Resolution unit 2 means inch in TIFF, which matches the dots-per-inch values below.
    file.SetInteger(TagResolutionUnit, 2);  // inch
    file.SetReal(TagXResolution, GetXDpi());
    file.SetReal(TagYResolution, GetYDpi());
    file.SetInteger(TagImageWidth, GetWidth());
    file.SetInteger(TagImageLength, GetHeight());

    // Group 3 and 4 pages are written white-is-zero with every byte inverted,
    // so that they show as they do uncompressed under black-is-zero.
    const bool invertRows = FColorFormat == cfBlackWhite && IsFaxCompression(FCompression);
    switch (FColorFormat) {
      case cfBlackWhite:
        file.SetInteger(TagBitsPerSample, 1);
        file.SetInteger(TagSamplesPerPixel, 1);
        // Photometric 0 means white is zero and 1 means black is zero. The fax codecs get 0
        // together with the byte inversion below.
        file.SetInteger(TagPhotometric, invertRows ? 0 : 1);
        break;
      case cf16Grays:
      case cf256Grays:
        file.SetInteger(TagBitsPerSample, FColorFormat == cf16Grays ? 4 : 8);
        file.SetInteger(TagSamplesPerPixel, 1);
        file.SetInteger(TagPhotometric, 1);
        break;
      case cf16Colors:
      case cf256Colors: {
        const int32_t bitsPerSample = FColorFormat == cf16Colors ? 4 : 8;
        file.SetInteger(TagBitsPerSample, bitsPerSample);
        file.SetInteger(TagSamplesPerPixel, 1);
        // Photometric 3 is a palette image, and the colormap below supplies its colours.
        file.SetInteger(TagPhotometric, 3);
        std::array<PALETTEENTRY, MaxPaletteEntries> entries{};
        const uint32_t count =
            GetPaletteEntries(GetPaletteHandle(), 0, MaxPaletteEntries, entries.data());
        // The colormap needs 16 or 256 entries. Entries beyond those the palette holds stay black.
        const size_t size = size_t{1} << bitsPerSample;
        std::vector<uint16_t> red(size), green(size), blue(size);
        for (size_t j = 0; j < count && j < size; ++j) {
          // This widens the 8-bit channel to TIFF's 16-bit colormap range; for example, 255
          // becomes 65280.
          red[j] = static_cast<uint16_t>(entries[j].peRed << 8);
          green[j] = static_cast<uint16_t>(entries[j].peGreen << 8);
          blue[j] = static_cast<uint16_t>(entries[j].peBlue << 8);
        }
        file.SetColormap(red.data(), green.data(), blue.data());
        break;
      }
      case cfTrueColor:
        file.SetInteger(TagBitsPerSample, 8);
        file.SetInteger(TagSamplesPerPixel, 3);
        // Photometric 2 means RGB, with three 8-bit samples per pixel.
        file.SetInteger(TagPhotometric, 2);
        break;
      default:
        break;
    }

    // Every row goes through a copy: libtiff may change the bytes it is given.
    const int32_t height = GetHeight();
    // One whole row buffer of RowStride bytes, including the row's padding, is reused for every
    // row.
    std::vector<uint8_t> row(static_cast<size_t>(RowStride));
    for (int32_t y = 0; y < height; ++y) {
      lastPercent = NotifyProgress(this, y, 0, OnProgress, height - 1, lastPercent);
      std::memcpy(row.data(), ScanLine(y), row.size());
      if (invertRows) {
        for (uint8_t& byte : row) byte = static_cast<uint8_t>(~byte);
      } else if (FColorFormat == cfTrueColor) {
        // DIB rows store true colour as blue, green, red, while TIFF RGB wants red first.
        SwapRedBlue(row.data(), RowStride);
      }
      file.WriteScanline(row.data(), static_cast<uint32_t>(y));
    }
    // Written here rather than on close, where a failure would go unseen.
    file.WriteDirectory();
  }
  // Reached only when the block finished without an exception, after the file object has closed.
  NotifyProgress(this, 100, 0, OnProgress, 100, NoPercentYet);
}
