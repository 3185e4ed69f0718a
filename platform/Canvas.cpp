/*
 * Draws text, filled rectangles and scaled images onto a TRasterSurface. FindFont asks fontconfig
 * for the file of a family name and caches it. TFace opens that file with FreeType, scaled to the
 * font's height, and derives its ascent and cell height; TCanvas::Face rebuilds the face whenever
 * Font.Name or Font.Height no longer match. TextOut gathers the coverage of a whole string into
 * one mask, then blends the font colour over the brush or over the surface's pixels. Text is
 * single bytes, mapped through code page 1252 to Unicode.
 */
#include "platform/Canvas.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace {

// Windows ANSI (code page 1252) to Unicode for the bytes 0x80 to 0x9F; the
// other bytes are Latin-1. Unassigned bytes map to themselves.
char32_t AnsiToUnicode(unsigned char byte) {
  static const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  return byte >= 0x80 && byte < 0xA0 ? high[byte - 0x80] : byte;
}

// A canvas colour (red low) as a colour value (red high), and back.
uint32_t ToColourValue(TColor colour) {
  // Swaps the low and high bytes: 0x0000FF becomes 0xFF0000.
  return (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
}

// Mixes the three low bytes by a coverage of 0 to 255, with rounding: background 0, foreground 255
// and coverage 128 give (32640 + 127) / 255 = 128.
uint32_t Blend(uint32_t background, uint32_t foreground, uint32_t coverage) {
  uint32_t result = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t back = background >> shift & 0xFF;
    const uint32_t fore = foreground >> shift & 0xFF;
    result |= ((back * (255 - coverage) + fore * coverage + 127) / 255) << shift;
  }
  return result;
}

// The FreeType library of the process, made on first use.
FT_Library Library() {
  // Initialised once; if FT_Init_FreeType fails, the exception leaves the static uninitialised, so
  // the next call tries again.
  static FT_Library library = [] {
    FT_Library made = nullptr;
    if (FT_Init_FreeType(&made) != 0) throw EOutOfResources("Out of resources");
    return made;
  }();
  return library;
}

struct TFontFile {
  std::string Path;
  int Index = 0;
};

// The installed face that fontconfig matches to a family name; found once per
// name.
TFontFile FindFont(const std::string& name) {
  // Cached per requested name; a failed search throws before caching, so it is repeated the next
  // time.
  static std::map<std::string, TFontFile> found;
  const auto known = found.find(name);
  if (known != found.end()) return known->second;
  TFontFile file;
  if (FcInit()) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
      FcChar8* path = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
        file.Path = reinterpret_cast<const char*>(path);
        // The face index within a collection file; it stays 0 when the match has none.
        FcPatternGetInteger(match, FC_INDEX, 0, &file.Index);
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  if (file.Path.empty()) throw Exception("Cannot find font \"" + name + "\"");
  found[name] = file;
  return file;
}

}  // namespace

// The face of the canvas's current font, scaled to its height; made again
// when the font's name or height changes.
struct TCanvas::TFace {
  std::string Name;
  int32_t Height = 0;
  FT_Face Face = nullptr;
  int32_t Ascent = 0;      // pixels above the baseline in the cell
  int32_t CellHeight = 0;  // ascent plus descent

  TFace(const std::string& name, int32_t height) : Name(name), Height(height) {
    const TFontFile file = FindFont(name);
    if (FT_New_Face(Library(), file.Path.c_str(), file.Index, &Face) != 0) {
      throw Exception("Cannot load font \"" + name + "\"");
    }
    // A Unicode charmap, so that the code points from AnsiToUnicode index glyphs.
    FT_Select_Charmap(Face, FT_ENCODING_UNICODE);
    // The cell of a TrueType face spans its Windows ascent and descent; other
    // faces give their ascender and descender.
    double ascender = Face->ascender;
    double descender = -static_cast<double>(Face->descender);
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(Face, FT_SFNT_OS2));
        os2 != nullptr && os2->usWinAscent + os2->usWinDescent > 0) {
      ascender = os2->usWinAscent;
      descender = os2->usWinDescent;
    }
    // A face reporting no units per em is taken as 2048; a cell with no height falls back to one
    // em.
    const double unitsPerEm = Face->units_per_EM > 0 ? Face->units_per_EM : 2048;
    const double cellUnits = ascender + descender > 0 ? ascender + descender : unitsPerEm;
    // A positive height is the cell, a negative one the em; 0 takes the
    // default size.
    const double wanted = height == 0 ? 11 : std::abs(static_cast<double>(height));
    // Example: height 20 with 2048 units per em and a 2400-unit cell gives 20 * 2048 / 2400 =
    // 17.07 pixels per em. This is set as 1092 in 26.6 at 72 dpi, where points equal pixels.
    // Height -12 gives exactly 12 per em and a cell of 14.
    const double pixelsPerEm = height > 0 ? wanted * unitsPerEm / cellUnits : wanted;
    FT_Set_Char_Size(Face, 0, static_cast<FT_F26Dot6>(std::lround(pixelsPerEm * 64)), 72, 72);
    // An ascender of 1900 units at 17.07 pixels per em rounds to 16.
    Ascent = static_cast<int32_t>(std::lround(ascender * pixelsPerEm / unitsPerEm));
    CellHeight = height > 0
                     ? height
                     : static_cast<int32_t>(std::lround(cellUnits * pixelsPerEm / unitsPerEm));
  }
  ~TFace() { FT_Done_Face(Face); }
  TFace(const TFace&) = delete;
  TFace& operator=(const TFace&) = delete;

  // Loads the glyph of one 8-bit character; false when the face has none.
  bool Load(unsigned char character, FT_Int32 flags) {
    const FT_UInt glyph = FT_Get_Char_Index(Face, AnsiToUnicode(character));
    return FT_Load_Glyph(Face, glyph, flags) == 0;
  }
  int32_t Advance(unsigned char character) {
    if (!Load(character, FT_LOAD_DEFAULT)) return 0;
    // Advances are 26.6 fixed point, and adding 32 rounds to the nearest pixel: 448 gives 7 and
    // 480 gives 8.
    return static_cast<int32_t>((Face->glyph->advance.x + 32) >> 6);
  }
};

TCanvas::TCanvas(TRasterSurface surface) : surface_(std::move(surface)) {}

TCanvas::~TCanvas() = default;

TCanvas::TFace& TCanvas::Face() {
  if (face_ == nullptr || face_->Name != Font.Name || face_->Height != Font.Height) {
    // The old face is released first, so if building the new one throws, face_ is null and the
    // next call retries.
    face_.reset();
    face_ = std::make_unique<TFace>(Font.Name, Font.Height);
  }
  return *face_;
}

int32_t TCanvas::TextWidth(const std::string& text) {
  TFace& face = Face();
  int32_t width = 0;
  for (const char c : text) width += face.Advance(static_cast<unsigned char>(c));
  return width;
}

int32_t TCanvas::TextHeight(const std::string&) { return Face().CellHeight; }

void TCanvas::TextOut(int32_t x, int32_t y, const std::string& text) {
  TFace& face = Face();
  const int32_t width = TextWidth(text);
  const int32_t height = face.CellHeight;
  if (width <= 0 || height <= 0) return;
  // Coverage of the whole text first, so that glyphs that overlap do not
  // paint over each other's edges with the brush.
  std::vector<uint8_t> coverage(static_cast<size_t>(width) * height, 0);
  int32_t pen = 0;
  for (const char c : text) {
    const auto character = static_cast<unsigned char>(c);
    const int32_t advance = face.Advance(character);
    if (face.Load(character, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL)) {
      const FT_GlyphSlot slot = face.Face->glyph;
      const FT_Bitmap& bitmap = slot->bitmap;
      const int32_t left = pen + slot->bitmap_left;
      // bitmap_top counts rows above the baseline, so Ascent minus it is the glyph's first row in
      // the cell.
      const int32_t top = face.Ascent - slot->bitmap_top;
      for (int32_t row = 0; row < static_cast<int32_t>(bitmap.rows); ++row) {
        const int32_t cy = top + row;
        if (cy < 0 || cy >= height) continue;
        const uint8_t* source = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
        for (int32_t column = 0; column < static_cast<int32_t>(bitmap.width); ++column) {
          const int32_t cx = left + column;
          if (cx < 0 || cx >= width) continue;
          uint8_t& cell = coverage[static_cast<size_t>(cy) * width + cx];
          // Overlapping glyphs keep the larger coverage instead of adding up.
          cell = std::max(cell, source[column]);
        }
      }
    }
    pen += advance;
  }
  const uint32_t brush = ToColourValue(Brush.Color);
  const uint32_t ink = ToColourValue(Font.Color);
  const bool opaque = Brush.Style == TBrushStyle::Solid;
  // Clips the cell to the surface: at y = -3, drawing starts at row 3 of the cell.
  const int32_t fromY = std::max(0, -y), toY = std::min(height, surface_.Height - y);
  const int32_t fromX = std::max(0, -x), toX = std::min(width, surface_.Width - x);
  for (int32_t cy = fromY; cy < toY; ++cy) {
    for (int32_t cx = fromX; cx < toX; ++cx) {
      const uint8_t amount = coverage[static_cast<size_t>(cy) * width + cx];
      // With a clear brush only covered pixels change, blended over what the surface holds; a
      // solid brush repaints the whole cell.
      if (!opaque && amount == 0) continue;
      const uint32_t background = opaque ? brush : surface_.ColourAt(x + cx, y + cy);
      surface_.SetColourAt(x + cx, y + cy, Blend(background, ink, amount));
    }
  }
}

void TCanvas::FillRect(const TRect& rect) {
  const uint32_t colour = ToColourValue(Brush.Color);
  // The rectangle is half-open and clipped to the surface; an inverted one draws nothing.
  const int32_t top = std::max(0, rect.Top), bottom = std::min(surface_.Height, rect.Bottom);
  const int32_t left = std::max(0, rect.Left), right = std::min(surface_.Width, rect.Right);
  for (int32_t y = top; y < bottom; ++y) {
    for (int32_t x = left; x < right; ++x) surface_.SetColourAt(x, y, colour);
  }
}

void TCanvas::StretchDraw(const TRect& dest, const TRasterSurface& source) {
  const int64_t width = dest.Width();
  const int64_t height = dest.Height();
  // Nothing is drawn for an empty destination or source, which also keeps the divisions below off
  // zero.
  if (width <= 0 || height <= 0 || source.Width <= 0 || source.Height <= 0) return;
  const int32_t top = std::max(0, dest.Top), bottom = std::min(surface_.Height, dest.Bottom);
  const int32_t left = std::max(0, dest.Left), right = std::min(surface_.Width, dest.Right);
  for (int32_t y = top; y < bottom; ++y) {
    // Nearest-neighbour scaling in 64 bits: with a 200-pixel destination and a 100-pixel source,
    // offset 150 reads source column 150 * 100 / 200 = 75.
    const auto sourceY = static_cast<int32_t>((y - dest.Top) * int64_t{source.Height} / height);
    for (int32_t x = left; x < right; ++x) {
      const auto sourceX = static_cast<int32_t>((x - dest.Left) * int64_t{source.Width} / width);
      surface_.SetColourAt(x, y, source.ColourAt(sourceX, sourceY));
    }
  }
}
