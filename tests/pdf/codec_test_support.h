#pragma once
// Helpers of the codec tests: outside programs run through the shell, bytes
// that hold every value, and the few fields of PNG, TIFF and GIF files that
// point at their coded data.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The standard output of a shell command; a failing command fails the test.
inline std::string CommandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return output;
}

// Bytes that differ from block to block and hold every value, zero included.
inline std::string PatternBytes(size_t count, uint32_t seed = 12345) {
  std::string bytes(count, '\0');
  for (size_t k = 0; k < count; ++k) {
    seed = seed * 1103515245u + 12345u;
    bytes[k] = static_cast<char>(seed >> 24);
  }
  return bytes;
}

inline uint32_t BigEndian32(const std::string& bytes, size_t at) {
  if (at + 4 > bytes.size()) return 0;
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 |
         static_cast<uint8_t>(bytes[at + 3]);
}

// A PNG file's header fields and its IDAT chunks joined (a zlib stream).
struct PngData {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
  std::string zlibStream;
};

inline PngData ReadPng(const std::string& file) {
  PngData png;
  for (size_t at = 8; at + 12 <= file.size();) {
    uint32_t length = BigEndian32(file, at);
    std::string type = file.substr(at + 4, 4);
    if (type == "IHDR") {
      png.width = BigEndian32(file, at + 8);
      png.height = BigEndian32(file, at + 12);
      png.bitDepth = static_cast<uint8_t>(file[at + 16]);
      png.colourType = static_cast<uint8_t>(file[at + 17]);
    } else if (type == "IDAT") {
      png.zlibStream += file.substr(at + 8, length);
    }
    at += 12 + static_cast<size_t>(length);
  }
  return png;
}

inline int PngChannels(int colourType) {
  switch (colourType) {
    case 0:
      return 1;
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// The fields of a TIFF file's first page that locate its one strip.
struct TiffStrip {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t samples = 1;
  uint32_t compression = 1;
  uint32_t predictor = 1;
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> counts;
  std::string data;  // the first strip's bytes
};

inline TiffStrip ReadTiffStrip(const std::string& file) {
  TiffStrip tiff;
  if (file.size() < 8) return tiff;
  bool little = file[0] == 'I';
  auto u16 = [&](size_t at) -> uint32_t {
    if (at + 2 > file.size()) return 0;
    uint32_t a = static_cast<uint8_t>(file[at]), b = static_cast<uint8_t>(file[at + 1]);
    return little ? a | b << 8 : a << 8 | b;
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  size_t ifd = u32(4);
  uint32_t entries = u16(ifd);
  for (uint32_t k = 0; k < entries; ++k) {
    size_t entry = ifd + 2 + 12 * k;
    uint32_t tag = u16(entry), type = u16(entry + 2), count = u32(entry + 4);
    size_t size = type == 3 ? 2 : 4;
    size_t values = count * size <= 4 ? entry + 8 : u32(entry + 8);
    std::vector<uint32_t> list;
    for (uint32_t n = 0; n < count; ++n)
      list.push_back(size == 2 ? u16(values + 2 * n) : u32(values + 4 * n));
    if (list.empty()) continue;
    switch (tag) {
      case 256:
        tiff.width = list[0];
        break;
      case 257:
        tiff.height = list[0];
        break;
      case 259:
        tiff.compression = list[0];
        break;
      case 273:
        tiff.offsets = list;
        break;
      case 277:
        tiff.samples = list[0];
        break;
      case 279:
        tiff.counts = list;
        break;
      case 317:
        tiff.predictor = list[0];
        break;
    }
  }
  if (!tiff.offsets.empty() && !tiff.counts.empty()) {
    tiff.data = file.substr(tiff.offsets[0], tiff.counts[0]);
  }
  return tiff;
}

// A GIF file's first image: its size, the colour table that applies, the LZW
// minimum code size and the image data sub-blocks joined.
struct GifImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string palette;  // 3 bytes per colour
  int minimumCodeSize = 0;
  std::string data;
};

inline GifImage ReadGif(const std::string& file) {
  GifImage gif;
  auto u8 = [&](size_t at) -> uint32_t {
    return at < file.size() ? static_cast<uint8_t>(file[at]) : 0;
  };
  auto u16 = [&](size_t at) { return u8(at) | u8(at + 1) << 8; };
  auto skipBlocks = [&](size_t at, std::string* into) {
    while (at < file.size() && u8(at) != 0) {
      if (into) into->append(file, at + 1, u8(at));
      at += 1 + u8(at);
    }
    return at + 1;
  };
  size_t at = 13;
  if (u8(10) & 0x80) {
    size_t colours = size_t{1} << ((u8(10) & 7) + 1);
    gif.palette = file.substr(at, 3 * colours);
    at += 3 * colours;
  }
  while (at < file.size()) {
    uint32_t introducer = u8(at);
    if (introducer == 0x21) {
      at = skipBlocks(at + 2, nullptr);
    } else if (introducer == 0x2C) {
      gif.width = u16(at + 5);
      gif.height = u16(at + 7);
      uint32_t flags = u8(at + 9);
      at += 10;
      if (flags & 0x80) {
        size_t colours = size_t{1} << ((flags & 7) + 1);
        gif.palette = file.substr(at, 3 * colours);
        at += 3 * colours;
      }
      gif.minimumCodeSize = static_cast<int>(u8(at));
      skipBlocks(at + 1, &gif.data);
      break;
    } else {
      break;
    }
  }
  return gif;
}
