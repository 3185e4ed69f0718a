#pragma once
// Reads back what kavu wrote with the libraries' own readers (libjpeg's
// decompressor, libtiff's reader) and the Debian tools, never with the code
// under test.
#include <jpeglib.h>
#include <setjmp.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kavu_test {

struct JpegImage {
  bool ok = false;
  int width = 0;
  int height = 0;
  int components = 0;
  int densityUnit = 0;  // 1: dots per inch
  int xDensity = 0;
  int yDensity = 0;
  int firstLuminanceQuantum = 0;  // the DC entry of quantisation table 0
  std::vector<uint8_t> pixels;    // rows top-down, `components` bytes a pixel

  const uint8_t* At(int x, int y) const {
    return &pixels[(static_cast<size_t>(y) * width + x) * components];
  }
};

namespace detail {
struct JpegErrorExit {
  jpeg_error_mgr manager;
  jmp_buf jump;
};
inline void OnJpegError(j_common_ptr info) {
  longjmp(reinterpret_cast<JpegErrorExit*>(info->err)->jump, 1);
}
}  // namespace detail

inline JpegImage ReadJpeg(const std::string& path, bool withPixels = true) {
  JpegImage image;
  // Closed on every way out, the error jump included.
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (file == nullptr) return image;
  jpeg_decompress_struct info{};
  detail::JpegErrorExit error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = detail::OnJpegError;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return JpegImage{};
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file.get());
  jpeg_read_header(&info, TRUE);
  image.densityUnit = info.density_unit;
  image.xDensity = info.X_density;
  image.yDensity = info.Y_density;
  if (info.quant_tbl_ptrs[0] != nullptr)
    image.firstLuminanceQuantum = info.quant_tbl_ptrs[0]->quantval[0];
  jpeg_start_decompress(&info);
  image.width = static_cast<int>(info.output_width);
  image.height = static_cast<int>(info.output_height);
  image.components = info.output_components;
  if (withPixels) {
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * image.components);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row =
          &image.pixels[static_cast<size_t>(info.output_scanline) * image.width * image.components];
      jpeg_read_scanlines(&info, &row, 1);
    }
  } else {
    jpeg_abort_decompress(&info);
  }
  if (withPixels) jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  image.ok = true;
  return image;
}

// The DC entry of the luminance table libjpeg makes for a quality.
inline int LuminanceQuantumFor(int quality) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  info.in_color_space = JCS_RGB;
  info.input_components = 3;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  const int quantum = info.quant_tbl_ptrs[0]->quantval[0];
  jpeg_destroy_compress(&info);
  return quantum;
}

struct TiffPage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bitsPerSample = 0;
  uint16_t samplesPerPixel = 0;
  uint16_t compression = 0;
  uint16_t photometric = 0;
  std::string software;
  float xResolution = 0;
  float yResolution = 0;
};

// Every page of the file; empty when libtiff cannot open it.
inline std::vector<TiffPage> ReadTiff(const std::string& path) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  std::vector<TiffPage> pages;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return pages;
  do {
    TiffPage page;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &page.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &page.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &page.compression);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &page.photometric);
    char* software = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_SOFTWARE, &software) && software) page.software = software;
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &page.xResolution);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &page.yResolution);
    pages.push_back(page);
  } while (TIFFReadDirectory(tiff));
  TIFFClose(tiff);
  return pages;
}

// Black pixels of a bilevel page (decoded by libtiff); -1 when unreadable.
inline int64_t CountBlackPixels(const std::string& path) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return -1;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t photometric = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)));
  int64_t black = 0;
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tiff, row.data(), y, 0) < 0) {
      TIFFClose(tiff);
      return -1;
    }
    for (uint32_t x = 0; x < width; ++x) {
      const bool bit = (row[x / 8] >> (7 - x % 8)) & 1;
      // MinIsWhite: a set bit is black; MinIsBlack: a clear bit is black.
      if (bit == (photometric == PHOTOMETRIC_MINISWHITE)) ++black;
    }
  }
  TIFFClose(tiff);
  return black;
}

// Runs a command line of fixed words and quoted paths; true when it succeeds.
inline bool ToolAccepts(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// What a command prints on its standard output.
inline std::string ToolOutput(const std::string& command) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return {};
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// The dimensions ImageMagick's identify reads from a file ("W H").
inline std::string IdentifySize(const std::string& path) {
  return ToolOutput("identify -format '%w %h' " + Quoted(path));
}

// The widths identify reads from the files, in their order; -1 for a file
// it cannot read.
inline std::vector<int> IdentifyWidths(const std::vector<std::string>& paths) {
  // One identify for many files: starting one per file is what a test of
  // many pages would spend its time on. Each line names its file, so a file
  // that identify cannot read (and prints no line for) is told apart.
  constexpr size_t kFilesPerCall = 200;
  std::map<std::string, int> found;
  for (size_t first = 0; first < paths.size(); first += kFilesPerCall) {
    std::string command = "identify -format '%i|%w\\n'";
    for (size_t i = first; i < std::min(paths.size(), first + kFilesPerCall); ++i) {
      command += " " + Quoted(paths[i] + "[0]");
    }
    std::istringstream lines(ToolOutput(command));
    for (std::string line; std::getline(lines, line);) {
      const size_t bar = line.rfind('|');
      if (bar != std::string::npos) found[line.substr(0, bar)] = std::atoi(line.c_str() + bar + 1);
    }
  }
  std::vector<int> widths;
  for (const std::string& path : paths) {
    const auto width = found.find(path);
    widths.push_back(width == found.end() ? -1 : width->second);
  }
  return widths;
}

}  // namespace kavu_test
