// The page writers on a whole scanned page, run as one process per write so
// that a timing tool can set them beside cjpeg and tiffcp on the same pixels.
//
//   writers_bench page <out.ppm>            an A4 300 dpi true-colour test page
//   writers_bench bw <in.ppm> <out.pbm>     its black-and-white conversion
//   writers_bench jpeg <in.ppm> <out.jpg>   JPEG quality 85, as TJpegGraphic writes it
//   writers_bench g4 <in.pbm> <out.tif>     Group 4 TIFF, as TTiffGraphic writes it
//   writers_bench cjpeg-loop <in.ppm> <out.jpg> REPEATS
//                                           the reference: cjpeg's own encode loop
//                                           (libjpeg straight onto a FILE, rows handed
//                                           over from memory as read) with the same
//                                           settings, so the writer's row copies,
//                                           red/blue swap and stream show as the
//                                           difference
//
// With a repeat count after the jpeg or g4 arguments the page is loaded once
// and written that many times; the fastest and the median time of the write
// alone are printed in milliseconds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <jpeglib.h>
// clang-format on

#include "imaging/EnJpgGr.h"
#include "imaging/EnTifGr.h"
#include "imaging/EnTransf.h"

namespace {

constexpr int32_t PageWidth = 2480;  // A4 at 300 dpi
constexpr int32_t PageHeight = 3508;
constexpr uint16_t PageDpi = 300;

// A page that looks like a printed document: lines of word-sized dark blocks,
// a grey ramp, colour patches and a smooth photo-like area.
uint32_t PageColour(int32_t x, int32_t y) {
  if (y > 2300 && y < 3000 && x > 200 && x < 2280) {
    const double u = x / 180.0, v = y / 140.0;
    const auto red = static_cast<uint32_t>(127 + 120 * std::sin(u) * std::cos(v));
    const auto green = static_cast<uint32_t>(127 + 120 * std::sin(u * 0.7 + v));
    const auto blue = static_cast<uint32_t>(127 + 120 * std::cos(u * 1.3 - v * 0.5));
    return red << 16 | green << 8 | blue;
  }
  if (y > 2100 && y < 2250) {
    const auto grey = static_cast<uint32_t>(x * 255 / PageWidth);
    return grey * 0x010101u;
  }
  if (y > 1900 && y < 2050) {
    static const uint32_t patches[] = {0xE02020, 0x20A040, 0x2040C0, 0xE0C020, 0x20C0C0, 0xA020A0};
    return patches[(x / 400) % 6];
  }
  const int32_t line = y / 48, inLine = y % 48;
  if (y < 200 || y > 1850 || inLine < 12 || inLine > 38 || x < 200 || x > 2280) return 0xFFFFFF;
  const int32_t word = (x + line * 37) / 90;
  const bool gap = (x + line * 37) % 90 < 18 || (word * 7 + line) % 11 == 0;
  return gap ? 0xFFFFFF : 0x101010;
}

void WritePnm(const std::string& path, const TDibGraphic& image) {
  std::ofstream out(path, std::ios::binary);
  const bool bw = image.ColorFormat() == cfBlackWhite;
  out << (bw ? "P4\n" : "P6\n") << image.GetWidth() << " " << image.GetHeight() << "\n"
      << (bw ? "" : "255\n");
  std::vector<uint8_t> row;
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    row.clear();
    if (bw) {
      // PBM: 1 is black; the image's index 0 is black.
      for (int32_t x = 0; x < image.GetWidth(); x += 8) {
        row.push_back(static_cast<uint8_t>(~image.ScanLine(y)[x / 8]));
      }
    } else {
      for (int32_t x = 0; x < image.GetWidth(); ++x) {
        const uint32_t colour = image.GetPixelColor(x, y);
        row.insert(row.end(), {static_cast<uint8_t>(colour >> 16),
                               static_cast<uint8_t>(colour >> 8), static_cast<uint8_t>(colour)});
      }
    }
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
}

// Reads a binary PPM (P6) or PBM (P4) as written above into the image.
void ReadPnm(const std::string& path, TDibGraphic& image) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int32_t width = 0, height = 0, maxValue = 1;
  in >> magic >> width >> height;
  if (magic == "P6") in >> maxValue;
  in.get();
  if (!in || (magic != "P6" && magic != "P4") || (magic == "P6" && maxValue != 255)) {
    throw Exception("not a binary PPM or PBM file: " + path);
  }
  const bool bw = magic == "P4";
  image.NewImage(width, height, bw ? cfBlackWhite : cfTrueColor, nullptr, PageDpi, PageDpi);
  const size_t rowBytes =
      bw ? static_cast<size_t>((width + 7) / 8) : static_cast<size_t>(width) * 3;
  std::vector<uint8_t> row(rowBytes);
  for (int32_t y = 0; y < height; ++y) {
    in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(rowBytes));
    uint8_t* target = image.ScanLine(y);
    if (bw) {
      for (size_t i = 0; i < rowBytes; ++i) target[i] = static_cast<uint8_t>(~row[i]);
    } else {
      std::copy(row.begin(), row.end(), target);
      SwapRedBlue(target, static_cast<int64_t>(rowBytes));  // red, green, blue to the held order
    }
  }
  if (!in) throw Exception("short PNM file: " + path);
}

template <typename Write>
void TimeRepeatedly(const char* what, int repeats, const Write& write) {
  std::vector<double> milliseconds;
  for (int i = 0; i < std::max(repeats, 1); ++i) {
    const auto start = std::chrono::steady_clock::now();
    write();
    const auto end = std::chrono::steady_clock::now();
    milliseconds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  if (repeats == 0) return;
  std::sort(milliseconds.begin(), milliseconds.end());
  std::printf("%s: fastest %.1f ms, median %.1f ms over %d writes\n", what, milliseconds.front(),
              milliseconds[milliseconds.size() / 2], repeats);
}

// What cjpeg does once it has a row: libjpeg with its stdio destination and
// the same parameters as the writer. Errors end the process (libjpeg's default).
void EncodeLikeCjpeg(const std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                     const std::string& path) {
  jpeg_compress_struct compressor;
  jpeg_error_mgr errors;
  compressor.err = jpeg_std_error(&errors);
  jpeg_create_compress(&compressor);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw Exception("cannot create " + path);
  jpeg_stdio_dest(&compressor, file);
  compressor.image_width = static_cast<JDIMENSION>(width);
  compressor.image_height = static_cast<JDIMENSION>(height);
  compressor.input_components = 3;
  compressor.in_color_space = JCS_RGB;
  jpeg_set_defaults(&compressor);
  compressor.density_unit = 1;
  compressor.X_density = PageDpi;
  compressor.Y_density = PageDpi;
  jpeg_set_quality(&compressor, 85, TRUE);
  jpeg_start_compress(&compressor, TRUE);
  for (int32_t y = 0; y < height; ++y) {
    JSAMPROW row = const_cast<JSAMPLE*>(&rgb[static_cast<size_t>(y) * width * 3]);
    jpeg_write_scanlines(&compressor, &row, 1);
  }
  jpeg_finish_compress(&compressor);
  jpeg_destroy_compress(&compressor);
  std::fclose(file);
}

// Writes the page `repeats` times (once when 0) and prints the write times.
void SaveRepeatedly(TDibGraphic& page, const std::string& path, int repeats) {
  TimeRepeatedly(page.ClassName().c_str(), repeats, [&] { page.SaveToFile(path); });
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "page") {
      TDibGraphic page;
      page.NewImage(PageWidth, PageHeight, cfTrueColor, nullptr, PageDpi, PageDpi);
      for (int32_t y = 0; y < PageHeight; ++y) {
        for (int32_t x = 0; x < PageWidth; ++x) page.SetPixelColor(x, y, PageColour(x, y));
      }
      WritePnm(args[1], page);
    } else if (args.size() == 3 && args[0] == "bw") {
      TDibGraphic page;
      ReadPnm(args[1], page);
      TImageFormatTransform convert;
      convert.TargetFormat = cfBlackWhite;
      convert.Apply(page);
      WritePnm(args[2], page);
    } else if ((args.size() == 3 || args.size() == 4) && args[0] == "jpeg") {
      TJpegGraphic page;
      ReadPnm(args[1], page);
      page.Quality = 85;
      SaveRepeatedly(page, args[2], args.size() == 4 ? std::stoi(args[3]) : 0);
    } else if (args.size() == 4 && args[0] == "cjpeg-loop") {
      TDibGraphic page;
      ReadPnm(args[1], page);
      std::vector<uint8_t> rgb;
      rgb.reserve(static_cast<size_t>(page.GetWidth()) * page.GetHeight() * 3);
      for (int32_t y = 0; y < page.GetHeight(); ++y) {
        const size_t start = rgb.size();
        rgb.insert(rgb.end(), page.ScanLine(y), page.ScanLine(y) + page.GetWidth() * 3);
        SwapRedBlue(&rgb[start], page.GetWidth() * 3);
      }
      TimeRepeatedly("cjpeg's loop", std::stoi(args[3]),
                     [&] { EncodeLikeCjpeg(rgb, page.GetWidth(), page.GetHeight(), args[2]); });
    } else if ((args.size() == 3 || args.size() == 4) && args[0] == "g4") {
      TTiffGraphic page;
      ReadPnm(args[1], page);
      page.SetCompression(tcGroup4);
      SaveRepeatedly(page, args[2], args.size() == 4 ? std::stoi(args[3]) : 0);
    } else {
      std::cerr << "usage: writers_bench page OUT.ppm | bw IN.ppm OUT.pbm"
                   " | jpeg IN.ppm OUT.jpg [REPEATS] | g4 IN.pbm OUT.tif [REPEATS]"
                   " | cjpeg-loop IN.ppm OUT.jpg REPEATS\n";
      return 2;
    }
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
