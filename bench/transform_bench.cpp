// The transforms on a whole scanned page: an A4 300 dpi true-colour page that
// looks like a printed document (text drawn with the canvas, a grey ramp,
// colour patches, a smooth picture).
//
//   transform_bench                           Google Benchmark: crop, error diffusion
//   transform_bench page <out.bmp>            writes the page as a BMP file
//   transform_bench diffuse <in.bmp> <out.bmp> [format]
//                                             loads a BMP, diffuses it to black and
//                                             white (or the format code), writes a BMP
//
// The two file modes let a timing tool set a whole run beside ImageMagick's on
// the same page (bench/transform_bench.sh).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "imaging/EnDiGrph.h"
#include "imaging/EnTransf.h"
#include "platform/GlobalMemory.h"
#include "platform/Streams.h"

namespace {

constexpr int32_t PageWidth = 2481;
constexpr int32_t PageHeight = 3508;

void MakePage(TDibGraphic& page) {
  page.NewImage(PageWidth, PageHeight, cfTrueColor, nullptr, 300, 300);
  for (int32_t y = 0; y < PageHeight; ++y) {
    for (int32_t x = 0; x < PageWidth; ++x) {
      uint32_t colour = 0xF8F6F0;  // paper
      if (y >= 2300 && y < 3100 && x >= 200 && x < 2280) {
        const double u = x / 170.0, v = y / 130.0;
        const auto channel = [](double value) { return static_cast<uint32_t>(128 + 110 * value); };
        colour = channel(std::sin(u) * std::cos(v)) << 16 | channel(std::sin(0.6 * u + v)) << 8 |
                 channel(std::cos(1.2 * u - 0.4 * v));
      } else if (y >= 2100 && y < 2250) {
        colour = static_cast<uint32_t>(x * 255 / PageWidth) * 0x010101u;
      } else if (y >= 1900 && y < 2050) {
        static const uint32_t patches[] = {0xD03030, 0x30A050, 0x3050C0, 0xE0C030, 0x30C0C0};
        colour = patches[(x / 480) % 5];
      }
      page.SetPixelColor(x, y, colour);
    }
  }
  TCanvas& canvas = *page.Canvas();
  canvas.Font.Name = "Arial";
  canvas.Font.Height = 46;
  canvas.Font.Color = RGB(30, 30, 40);
  canvas.Brush.Style = TBrushStyle::Clear;
  const std::string line =
      "The quick brown fox jumps over the lazy dog; 0123456789 invoices and statements.";
  for (int32_t row = 0; row < 30; ++row) canvas.TextOut(200, 200 + row * 56, line);
}

TDibGraphic& Page() {
  static TDibGraphic page;
  if (page.IsEmpty()) MakePage(page);
  return page;
}

void CropToA4(benchmark::State& state) {
  TCropTransform crop;
  crop.AbsoluteRect = true;
  crop.CropRight = 2481;  // A4 at 300 dpi: R(300 x 8.27) by R(300 x 11.69)
  crop.CropBottom = 3507;
  for (auto _ : state) {
    TDibGraphic dest;
    crop.ApplyOnDest(Page(), dest);
    benchmark::DoNotOptimize(dest.GetBits());
  }
}
BENCHMARK(CropToA4)->Unit(benchmark::kMillisecond);

void Diffuse(benchmark::State& state) {
  TImageFormatTransform transform;
  transform.TargetFormat = static_cast<TColorFormat>(state.range(0));
  for (auto _ : state) {
    TDibGraphic dest;
    transform.ApplyOnDest(Page(), dest);
    benchmark::DoNotOptimize(dest.GetBits());
  }
}
BENCHMARK(Diffuse)->Arg(cfBlackWhite)->Arg(cf256Grays)->Unit(benchmark::kMillisecond);

void SaveBmp(const TDibGraphic& image, const std::string& path) {
  const HGLOBAL dib = image.SaveToDib();
  TFileStream file(path, TFileMode::Create);
  WriteBmpStream(dib, file);
  GlobalFree(dib);
}

// Reads the file's packed bitmap (all but its 14-byte file header) straight
// into a global block, as a scanner would hand it over.
void LoadBmp(TDibGraphic& image, const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const auto packed = static_cast<size_t>(file.tellg()) - 14;
  const HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, packed);
  file.seekg(14);
  file.read(static_cast<char*>(GlobalLock(dib)), static_cast<std::streamsize>(packed));
  GlobalUnlock(dib);
  image.LoadFromDib(dib);
  GlobalFree(dib);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[1]) == "page") {
      SaveBmp(Page(), argv[2]);
      return 0;
    }
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "diffuse") {
      TDibGraphic source;
      LoadBmp(source, argv[2]);
      TImageFormatTransform transform;
      transform.TargetFormat = argc == 5 ? static_cast<TColorFormat>(std::stoi(argv[4])) : 0;
      TDibGraphic dest;
      transform.ApplyOnDest(source, dest);
      SaveBmp(dest, argv[3]);
      return 0;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
