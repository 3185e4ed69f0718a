/*
 * Wraps zlib to compress and decompress whole buffers, then undoes TIFF and PNG predictors on the
 * result. Compression grows its output string until deflate reports the stream's end, and throws
 * on any zlib error. Decompression grows its output by doubling up to a cap, and sorts the way the
 * stream ended into a TInflateEnd. It keeps whatever was decoded, except when inflateInit fails.
 * feedInput and pointOutput split input and output into 32-bit slices for zlib. ZStreamEnd makes
 * sure deflateEnd or inflateEnd runs even when an exception leaves the function. The string forms
 * catch everything and give an empty result.
 */
#include "pdf/uPDFFlate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {

// kFlateLevelDefault and any unknown code both map to zlib's default level.
int zlibLevelOf(int32_t levelCode) {
  switch (levelCode) {
    case kFlateLevelNone:
      return 0;
    case kFlateLevelFastest:
      return 1;
    case kFlateLevelMaximum:
      return 9;
    default:
      return Z_DEFAULT_COMPRESSION;
  }
}

const char* zlibErrorText(int code) {
  switch (code) {
    case Z_ERRNO:
      return "file error";
    case Z_STREAM_ERROR:
      return "stream error";
    case Z_DATA_ERROR:
      return "data error";
    case Z_MEM_ERROR:
      return "insufficient memory";
    case Z_BUF_ERROR:
      return "buffer error";
    case Z_VERSION_ERROR:
      return "incompatible version";
    default:
      return "";
  }
}

// Rounds up to a multiple of 256; for example, 1000 becomes 1024.
size_t roundUpTo256(size_t n) { return (n + 255) / 256 * 256; }

// zlib counts in 32 bits: input beyond that goes in slices.
void feedInput(z_stream& stream, const uint8_t*& next, size_t& left) {
  // A new slice is given only once zlib has used up the previous one; next and left then move past
  // it, so 5 GiB of input goes in as slices of UINT_MAX bytes.
  if (stream.avail_in != 0 || left == 0) return;
  uInt slice = static_cast<uInt>(std::min<size_t>(left, UINT_MAX));
  stream.next_in = const_cast<Bytef*>(next);
  stream.avail_in = slice;
  next += slice;
  left -= slice;
}

// Room for zlib's output after the `used` bytes, at most 32 bits of it.
void pointOutput(z_stream& stream, std::string& buffer, size_t used) {
  // This must run after every resize, because resizing may move the string's bytes.
  stream.next_out = reinterpret_cast<Bytef*>(buffer.data() + used);
  stream.avail_out = static_cast<uInt>(std::min<size_t>(buffer.size() - used, UINT_MAX));
}

// Ends a deflater or inflater on every way out of the function that started it.
template <int (*End)(z_streamp)>
struct ZStreamEnd {
  z_stream* stream;
  // Cleared before an explicit end call, so the stream is not ended twice.
  bool armed = true;
  ~ZStreamEnd() {
    if (armed) End(stream);
  }
};

}  // namespace

std::string FlateCompressBuffer(const void* input, size_t count, int32_t levelCode) {
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  // The first buffer holds the input plus a tenth plus 12 bytes, rounded up: for 1000 input bytes,
  // 1112 rounds up to 1280.
  std::string buffer(roundUpTo256(count + count / 10 + 12), '\0');
  int result = deflateInit(&stream, zlibLevelOf(levelCode));
  if (result != Z_OK) throw EZCompressionError(zlibErrorText(result));
  ZStreamEnd<deflateEnd> ender{&stream};

  const uint8_t* next = static_cast<const uint8_t*>(input);
  size_t left = count;
  size_t used = 0;
  for (;;) {
    feedInput(stream, next, left);
    pointOutput(stream, buffer, used);
    uInt room = stream.avail_out;
    // Z_FINISH is passed only once the last slice has been handed to zlib.
    result = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    // There is always room for output here: a buffer error is a real one too.
    if (result < 0) throw EZCompressionError(zlibErrorText(result));
    // The bytes written are the room offered minus the room left.
    used += room - stream.avail_out;
    if (result == Z_STREAM_END) break;
    if (stream.avail_out == 0)
      buffer.resize(buffer.size() + std::max<size_t>(256, buffer.size() / 4));
  }
  // Disarming the guard lets the explicit deflateEnd report its own error code.
  ender.armed = false;
  result = deflateEnd(&stream);
  if (result != Z_OK) throw EZCompressionError(zlibErrorText(result));
  buffer.resize(used);
  buffer.shrink_to_fit();
  return buffer;
}

std::string FlateDecompressBuffer(const void* input, size_t count, size_t estimate,
                                  TInflateEnd* end, uint64_t limit) {
  TInflateEnd ending = TInflateEnd::CutShort;
  // The cap is held to SIZE_MAX / 2 so the growth sums below cannot overflow.
  size_t cap = static_cast<size_t>(std::min<uint64_t>(limit, SIZE_MAX / 2));
  size_t step = std::max<size_t>(roundUpTo256(count), 256);
  // Deflate expands at most about 1032 to 1: an estimate beyond that (a size
  // claimed by a file) cannot be filled and is not allocated.
  size_t reachable = count < SIZE_MAX / 2048 ? count * 1032 + 256 : cap;
  // With no estimate and 1000 input bytes, the first buffer is one step of 1024 bytes.
  size_t first = std::min({estimate != 0 ? estimate : step, cap, reachable});
  std::string buffer(first, '\0');

  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  // This returns before the guard exists, so inflateEnd is not called on a stream that never
  // started.
  if (inflateInit(&stream) != Z_OK) {
    if (end) *end = TInflateEnd::OutOfMemory;
    return {};
  }
  ZStreamEnd<inflateEnd> ender{&stream};

  const uint8_t* next = static_cast<const uint8_t*>(input);
  size_t left = count;
  size_t used = 0;
  for (;;) {
    feedInput(stream, next, left);
    // A buffer filled to the cap ends with LimitReached; the bytes decoded up to the cap are kept.
    if (used == buffer.size()) {
      if (buffer.size() >= cap) {
        ending = TInflateEnd::LimitReached;
        break;
      }
      // Growth doubles (at least one step) so that a stream of any ratio costs
      // a bounded number of copies.
      buffer.resize(std::min(cap, buffer.size() + std::max(step, buffer.size())));
    }
    pointOutput(stream, buffer, used);
    uInt room = stream.avail_out;
    int result = inflate(&stream, Z_NO_FLUSH);
    used += room - stream.avail_out;
    if (result == Z_STREAM_END) {
      ending = TInflateEnd::Complete;
      break;
    }
    // Corrupt keeps the bytes decoded before the bad data.
    if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_STREAM_ERROR) {
      ending = TInflateEnd::Corrupt;
      break;
    }
    // FlateDecompressString catches this exception and reports OutOfMemory.
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    // The loop always offers output room, so a buffer error here means the input ran out; the same
    // holds when all input is used and zlib still leaves room.
    if (result == Z_BUF_ERROR || (stream.avail_in == 0 && left == 0 && stream.avail_out != 0)) {
      // The input is used up and the stream has not ended.
      ending = TInflateEnd::CutShort;
      break;
    }
  }
  buffer.resize(used);
  buffer.shrink_to_fit();
  if (end) *end = ending;
  return buffer;
}

std::string FlateCompressString(const std::string& data) {
  // Empty input gives an empty string, not a zlib stream of no bytes.
  if (data.empty()) return {};
  try {
    return FlateCompressBuffer(data.data(), data.size(), kFlateLevelDefault);
  } catch (...) {
    return {};
  }
}

std::string FlateDecompressString(const std::string& data, TInflateEnd* end, uint64_t limit) {
  // Preset so that empty input reports CutShort.
  if (end) *end = TInflateEnd::CutShort;
  if (data.empty()) return {};
  try {
    return FlateDecompressBuffer(data.data(), data.size(), 0, end, limit);
  } catch (...) {
    if (end) *end = TInflateEnd::OutOfMemory;
    return {};
  }
}

std::string FlateDecompressString(const std::string& data) {
  return FlateDecompressString(data, nullptr, kMaxDecodedBytes);
}

// Picks whichever neighbour is nearest to left + up - upperLeft, with ties going to left, then up:
// for 10, 20 and 15, p is 15 and upperLeft wins at distance 0.
uint8_t PaethPredictor(uint8_t left, uint8_t up, uint8_t upperLeft) {
  int a = left, b = up, c = upperLeft;
  int p = a + b - c;
  int pa = p > a ? p - a : a - p;
  int pb = p > b ? p - b : b - p;
  int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return left;
  if (pb <= pc) return up;
  return upperLeft;
}

namespace {

// Each byte adds the byte `colors` places before it in the same row: with rowLength 6 and colors
// 3, row[3] += row[0]. Bytes past the last whole row stay as they are.
std::string undoTiffPredictor(const std::string& inflated, size_t rowLength, size_t colors) {
  std::string out = inflated;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(out.data());
  size_t rows = out.size() / rowLength;
  for (size_t r = 0; r < rows; ++r) {
    uint8_t* row = bytes + r * rowLength;
    for (size_t k = colors; k < rowLength; ++k)
      row[k] = static_cast<uint8_t>(row[k] + row[k - colors]);
  }
  return out;
}

// Each row starts with one filter-type byte, so rows are rowLength + 1 bytes apart. With 4 columns
// and 3 colours, rowLength is 12 and the stride 13, so 40 bytes give 3 rows and 36 output bytes; a
// partial last row is dropped.
std::string undoPngPredictors(const std::string& inflated, size_t rowLength, size_t colors) {
  size_t stride = rowLength + 1;
  size_t rows = inflated.size() / stride;
  std::string out(rows * rowLength, '\0');
  const uint8_t* in = reinterpret_cast<const uint8_t*>(inflated.data());
  uint8_t* bytes = reinterpret_cast<uint8_t*>(out.data());
  for (size_t r = 0; r < rows; ++r) {
    const uint8_t* raw = in + r * stride + 1;
    uint8_t type = raw[-1];
    uint8_t* row = bytes + r * rowLength;
    // The first row takes every byte above it as 0.
    const uint8_t* above = r > 0 ? row - rowLength : nullptr;
    switch (type) {
      case 1:
        for (size_t k = 0; k < rowLength; ++k) {
          uint8_t left = k >= colors ? row[k - colors] : 0;
          row[k] = static_cast<uint8_t>(raw[k] + left);
        }
        break;
      case 2:
        for (size_t k = 0; k < rowLength; ++k) {
          row[k] = static_cast<uint8_t>(raw[k] + (above ? above[k] : 0));
        }
        break;
      case 3:
        for (size_t k = 0; k < rowLength; ++k) {
          // Unsigned sums keep 255 + 255 from wrapping before the halving.
          unsigned left = k >= colors ? row[k - colors] : 0;
          unsigned up = above ? above[k] : 0;
          row[k] = static_cast<uint8_t>(raw[k] + (left + up) / 2);
        }
        break;
      case 4:
        for (size_t k = 0; k < rowLength; ++k) {
          uint8_t left = k >= colors ? row[k - colors] : 0;
          uint8_t up = above ? above[k] : 0;
          uint8_t upperLeft = above && k >= colors ? above[k - colors] : 0;
          row[k] = static_cast<uint8_t>(raw[k] + PaethPredictor(left, up, upperLeft));
        }
        break;
      default:  // None, and the undefined types, are copied
        std::memcpy(row, raw, rowLength);
        break;
    }
  }
  return out;
}

}  // namespace

std::string UndoPredictor(const std::string& inflated, const TPredictorParams& params) {
  // TIFF is undone only at 8 bits with 1, 3 or 4 colours. PNG is undone for any Predictor of 10 or
  // more, because each row's type byte chooses its filter.
  bool tiff = params.Predictor == 2 && params.BitsPerComponent == 8 &&
              (params.Colors == 1 || params.Colors == 3 || params.Colors == 4);
  bool png = params.Predictor >= 10 && params.BitsPerComponent == 8;
  // Data under any other predictor or bit depth comes back unchanged.
  if (!tiff && !png) return inflated;
  // Negative counts would give a positive product: each is checked alone.
  if (params.Columns < 1 || params.Colors < 1) return {};
  // Two positive 32-bit values cannot overflow a 64-bit product.
  uint64_t rowLength = static_cast<uint64_t>(params.Columns) * static_cast<uint64_t>(params.Colors);
  // Data shorter than a row holds no whole row.
  if (tiff && rowLength > inflated.size()) return inflated;
  // PNG data needs at least one row plus its type byte; anything less gives an empty result.
  if (png && rowLength + 1 > inflated.size()) return {};
  size_t colors = static_cast<size_t>(params.Colors);
  // An allocation failure while undoing gives an empty result.
  try {
    return tiff ? undoTiffPredictor(inflated, static_cast<size_t>(rowLength), colors)
                : undoPngPredictors(inflated, static_cast<size_t>(rowLength), colors);
  } catch (...) {
    return {};
  }
}

std::string DecodePredictor(const std::string& data, const TPredictorParams& params) {
  // A cut or corrupt stream still passes its partial bytes on to the predictor.
  return UndoPredictor(FlateDecompressString(data), params);
}
