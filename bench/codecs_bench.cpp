// Whole-process runs of the PDF engine's codecs over files, for timing beside
// the programs that do the same job (bench/codecs_bench.sh):
//   codecs_bench lzw-tiff <in.tiff> <out.raw>  decode every LZW strip of the
//                                              first page, write the bytes
//   codecs_bench ascii85 <in.a85> <out.bin>    decode ASCII85 text
//   codecs_bench lzw-turns <in.tiff> <rounds>  the first strip decoded in turns
//                                              by libtiff and by us, in process
//   codecs_bench md5 <file>                    print the MD5 digest, as md5sum
//   codecs_bench rc4 <key hex> <in> <out>      RC4 over a file
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/uPDFAscii85.h"
#include "pdf/uPDFDigest.h"
#include "pdf/uPDFLZW.h"

namespace {

constexpr size_t kChunk = 128 * 1024;

// A file's bytes mapped into memory, as libtiff reads its files.
class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    int descriptor = open(path, O_RDONLY);
    if (descriptor < 0) return;
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && status.st_size > 0) {
      size_ = static_cast<size_t>(status.st_size);
      void* mapped = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
      if (mapped != MAP_FAILED) data_ = static_cast<const char*>(mapped);
    }
    close(descriptor);
  }
  ~MappedFile() {
    if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  bool Valid() const { return data_ != nullptr; }
  const char* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
};

bool writeFile(const char* path, const std::string& bytes) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// The strips of a TIFF file's first page (offsets and byte counts) and the
// decoded bytes of a whole strip.
bool tiffStrips(std::string_view file, std::vector<std::pair<uint32_t, uint32_t>>& strips,
                uint64_t& stripBytes) {
  if (file.size() < 8) return false;
  bool little = file[0] == 'I';
  auto u16 = [&](size_t at) -> uint32_t {
    if (at + 2 > file.size()) return 0;
    uint32_t a = static_cast<uint8_t>(file[at]), b = static_cast<uint8_t>(file[at + 1]);
    return little ? (a | b << 8) : (a << 8 | b);
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return little ? (u16(at) | u16(at + 2) << 16) : (u16(at) << 16 | u16(at + 2));
  };
  size_t ifd = u32(4);
  std::vector<uint32_t> offsets, counts, width, height, samples, rows;
  for (uint32_t k = 0, entries = u16(ifd); k < entries; ++k) {
    size_t entry = ifd + 2 + 12 * k;
    uint32_t tag = u16(entry), type = u16(entry + 2), count = u32(entry + 4);
    size_t size = type == 3 ? 2 : 4;
    size_t values = count * size <= 4 ? entry + 8 : u32(entry + 8);
    std::vector<uint32_t>* list = tag == 273   ? &offsets
                                  : tag == 279 ? &counts
                                  : tag == 256 ? &width
                                  : tag == 257 ? &height
                                  : tag == 277 ? &samples
                                  : tag == 278 ? &rows
                                               : nullptr;
    if (list == nullptr) continue;
    for (uint32_t n = 0; n < count; ++n) {
      list->push_back(size == 2 ? u16(values + 2 * n) : u32(values + 4 * n));
    }
  }
  if (offsets.size() != counts.size() || width.empty() || height.empty()) return false;
  uint64_t rowsPerStrip = rows.empty() ? height[0] : std::min(rows[0], height[0]);
  stripBytes = rowsPerStrip * width[0] * (samples.empty() ? 1 : samples[0]);
  for (size_t k = 0; k < offsets.size(); ++k) {
    if (uint64_t{offsets[k]} + counts[k] > file.size()) return false;
    strips.emplace_back(offsets[k], counts[k]);
  }
  return true;
}

int lzwTiff(const char* in, const char* out) {
  MappedFile mapped(in);
  if (!mapped.Valid()) return 1;
  std::string_view file(mapped.Data(), mapped.Size());
  std::vector<std::pair<uint32_t, uint32_t>> strips;
  uint64_t stripBytes = 0;
  if (!tiffStrips(file, strips, stripBytes)) return 1;
  TPDFLZWDecompressor decoder;
  decoder.MSBFirst = true;
  decoder.EarlyChange = true;
  decoder.InitialCodeWidth = 9;
  // libtiff too knows how many bytes a strip holds.
  decoder.SizeHint = stripBytes;
  FILE* target = std::fopen(out, "wb");
  if (target == nullptr) return 1;
  for (auto [offset, count] : strips) {
    std::string decoded = decoder.Decompress(file.data() + offset, count);
    if (std::fwrite(decoded.data(), 1, decoded.size(), target) != decoded.size()) return 1;
  }
  return std::fclose(target) == 0 ? 0 : 1;
}

// libtiff's TIFFReadEncodedStrip and our decoder on the same strip, in turns;
// prints the fastest and the median milliseconds of each.
int lzwTurns(const char* in, int rounds) {
  TIFF* tiff = TIFFOpen(in, "r");
  if (tiff == nullptr) return 1;
  tmsize_t stripSize = TIFFStripSize(tiff);
  std::vector<char> decodedByLibtiff(static_cast<size_t>(stripSize));
  uint64_t* counts = nullptr;
  TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts);
  std::string raw(static_cast<size_t>(counts[0]), '\0');
  TIFFReadRawStrip(tiff, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
  std::vector<double> theirs, ours;
  bool same = true;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    TIFFReadEncodedStrip(tiff, 0, decodedByLibtiff.data(), stripSize);
    auto middle = std::chrono::steady_clock::now();
    TPDFLZWDecompressor decoder;
    decoder.EarlyChange = true;
    decoder.SizeHint = static_cast<uint64_t>(stripSize);
    std::string decoded = decoder.Decompress(raw);
    auto end = std::chrono::steady_clock::now();
    theirs.push_back(std::chrono::duration<double, std::milli>(middle - start).count());
    ours.push_back(std::chrono::duration<double, std::milli>(end - middle).count());
    same = same && decoded.size() == decodedByLibtiff.size() &&
           std::memcmp(decoded.data(), decodedByLibtiff.data(), decoded.size()) == 0;
  }
  TIFFClose(tiff);
  std::sort(theirs.begin(), theirs.end());
  std::sort(ours.begin(), ours.end());
  std::printf("libtiff min %.2f ms median %.2f ms | ours min %.2f ms median %.2f ms | %s\n",
              theirs.front(), theirs[theirs.size() / 2], ours.front(), ours[ours.size() / 2],
              same ? "same bytes" : "DIFFERENT BYTES");
  return same ? 0 : 1;
}

int ascii85(const char* in, const char* out) {
  MappedFile mapped(in);
  if (!mapped.Valid()) return 1;
  return writeFile(out, Ascii85Decode(std::string(mapped.Data(), mapped.Size()))) ? 0 : 1;
}

int md5(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 1;
  static char chunk[kChunk];
  TMD5Context context;
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) context.Add(chunk, got);
  std::fclose(file);
  std::printf("%s  %s\n", DigestToHex(context.Finish()).c_str(), path);
  return 0;
}

int rc4(const char* keyHex, const char* in, const char* out) {
  std::string key;
  for (size_t k = 0; keyHex[k] != 0 && keyHex[k + 1] != 0; k += 2) {
    key += static_cast<char>(std::stoi(std::string(keyHex + k, 2), nullptr, 16));
  }
  FILE* source = std::fopen(in, "rb");
  FILE* target = std::fopen(out, "wb");
  if (source == nullptr || target == nullptr) return 1;
  static char chunk[kChunk];
  TRC4Cipher cipher(key);
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, source)) > 0) {
    cipher.Crypt(chunk, chunk, got);
    if (std::fwrite(chunk, 1, got, target) != got) return 1;
  }
  std::fclose(source);
  return std::fclose(target) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "lzw-tiff" && argc == 4) return lzwTiff(argv[2], argv[3]);
  if (mode == "lzw-turns" && argc == 4) return lzwTurns(argv[2], std::atoi(argv[3]));
  if (mode == "ascii85" && argc == 4) return ascii85(argv[2], argv[3]);
  if (mode == "md5" && argc == 3) return md5(argv[2]);
  if (mode == "rc4" && argc == 5) return rc4(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: codecs_bench lzw-tiff in.tiff out.raw | ascii85 in out | md5 file |"
               " rc4 keyhex in out\n");
  return 2;
}
