#pragma once
// What the page-writer tests share: test images with known pixels, a stream
// that refuses bytes, a progress recorder, temporary files and running the
// tools that read our output back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "imaging/EnDiGrph.h"
#include "platform/Streams.h"

namespace writers_test {

// A colour pattern that differs in every channel from pixel to pixel and row
// to row, so that swapped channels, flipped rows or shifted columns show.
inline uint32_t PatternColour(int32_t x, int32_t y) {
  const auto red = static_cast<uint32_t>((x * 37 + y * 11) & 0xFF);
  const auto green = static_cast<uint32_t>((x * 5 + y * 53) & 0xFF);
  const auto blue = static_cast<uint32_t>((x * 71 + y * 29 + 100) & 0xFF);
  return red << 16 | green << 8 | blue;
}

// Number of palette entries of a palette format's default palette.
inline uint32_t PaletteSize(TColorFormat format) { return DefaultPalette(format).palNumEntries; }

// Fills the image with the pattern: palette formats get indices, true colour
// the pattern colours.
inline void FillPattern(TDibGraphic& image) {
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    for (int32_t x = 0; x < image.GetWidth(); ++x) {
      if (image.ColorFormat() == cfTrueColor) {
        image.SetPixelColor(x, y, PatternColour(x, y));
      } else {
        const uint32_t entries = image.GetLogPalette()->palNumEntries;
        image.SetPixelIndex(x, y, static_cast<uint8_t>((x * 7 + y * 3 + x * y) % entries));
      }
    }
  }
}

template <class T>
std::unique_ptr<T> MakeImage(int32_t width, int32_t height, TColorFormat format,
                             uint16_t xDpi = 200, uint16_t yDpi = 300) {
  auto image = std::make_unique<T>();
  image->NewImage(width, height, format, nullptr, xDpi, yDpi);
  FillPattern(*image);
  return image;
}

// Accepts the first `capacity` bytes written to it and then refuses more: a
// write that does not fit is cut short, so WriteBuffer raises.
class TRefusingStream : public TMemoryStream {
 public:
  explicit TRefusingStream(int64_t capacity) : capacity_(capacity) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t room = std::max<int64_t>(0, capacity_ - Position());
    return TMemoryStream::Write(buffer, std::min(count, room));
  }

 private:
  int64_t capacity_;
};

// Records every progress report.
struct TProgressLog {
  std::vector<int> Percents;
  TProgressHandler Handler() {
    return [this](TObject*, int percent) { Percents.push_back(percent); };
  }
};

// A save that failed reports a beginning of what a successful save reports
// (the rows may have come as far as 100), never its final 100.
inline void ExpectUnfinished(const TProgressLog& failed, const TProgressLog& succeeded) {
  ASSERT_LT(failed.Percents.size(), succeeded.Percents.size());
  EXPECT_TRUE(
      std::equal(failed.Percents.begin(), failed.Percents.end(), succeeded.Percents.begin()));
}

inline std::vector<uint8_t> Bytes(TMemoryStream& stream) {
  return {stream.Memory(), stream.Memory() + stream.Size()};
}

// A fresh folder per test, under the build's test folder.
inline std::filesystem::path TestFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  auto folder = std::filesystem::temp_directory_path() / ("mervane_writers_" + name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a command line (the tools' own output only, no user input in it) and
// gives what it printed on standard output and standard error; the exit
// status must be 0.
inline std::string RunTool(const std::string& commandLine) {
  std::string output;
  FILE* pipe = ::popen((commandLine + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << commandLine;
    return output;
  }
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << commandLine << "\n" << output;
  return output;
}

// A binary PNM image (P5 grey or P6 colour) as a tool wrote it.
struct TPnmImage {
  int Width = 0;
  int Height = 0;
  int Channels = 0;
  std::vector<uint8_t> Samples;
  const uint8_t* Pixel(int x, int y) const {
    return &Samples[(static_cast<size_t>(y) * Width + x) * Channels];
  }
};

inline TPnmImage ReadPnm(const std::filesystem::path& path) {
  TPnmImage image;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  in >> magic >> image.Width >> image.Height >> maxValue;
  in.get();  // the single blank before the samples
  image.Channels = magic == "P5" ? 1 : 3;
  EXPECT_TRUE(magic == "P5" || magic == "P6") << magic;
  EXPECT_EQ(maxValue, 255);
  image.Samples.resize(static_cast<size_t>(image.Width) * image.Height * image.Channels);
  in.read(reinterpret_cast<char*>(image.Samples.data()),
          static_cast<std::streamsize>(image.Samples.size()));
  EXPECT_TRUE(in.good()) << "short PNM file " << path;
  return image;
}

}  // namespace writers_test
