#pragma once
// Flate (zlib) compression and decompression of byte strings, and the undoing
// of TIFF and PNG predictors after decompression.
//
// Compression raises EZCompressionError from the buffer level only; the string
// forms give an empty result on any failure. Decompression never raises for bad
// data: a corrupt or cut stream gives the bytes decoded before the damage, and
// the output never grows past a limit (the bytes up to it are kept).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Exception.h"

class EZLibError : public Exception {
  using Exception::Exception;
};
class EZCompressionError : public EZLibError {
  using EZLibError::EZLibError;
};

// Compression level codes.
constexpr int32_t kFlateLevelNone = 0;
constexpr int32_t kFlateLevelFastest = 1;
constexpr int32_t kFlateLevelDefault = 2;
constexpr int32_t kFlateLevelMaximum = 3;

// Upper bound of the decoded bytes of one stream (a compression bomb stops here).
constexpr uint64_t kMaxDecodedBytes = uint64_t{1} << 30;

// How a decompression ended.
enum class TInflateEnd {
  Complete,      // the stream's end was reached
  Corrupt,       // zlib found bad data; the bytes before it are kept
  CutShort,      // the input ended before the stream did
  LimitReached,  // the output limit stopped it; the bytes up to the limit are kept
  OutOfMemory,   // the heap gave out; the result is empty
};

// The zlib stream of the input at the given level code; raises EZCompressionError.
std::string FlateCompressBuffer(const void* input, size_t count, int32_t levelCode);
// The inflated bytes of the input; `estimate` (0: none) sizes the first buffer.
// Raises only when the heap gives out.
std::string FlateDecompressBuffer(const void* input, size_t count, size_t estimate,
                                  TInflateEnd* end = nullptr, uint64_t limit = kMaxDecodedBytes);

// The zlib stream at the default level; empty for empty input or on failure.
std::string FlateCompressString(const std::string& data);
// The inflated bytes; empty for empty input or when the heap gives out.
std::string FlateDecompressString(const std::string& data);
std::string FlateDecompressString(const std::string& data, TInflateEnd* end,
                                  uint64_t limit = kMaxDecodedBytes);

// The predictor parameters of one Flate filter, named after their PDF keys.
struct TPredictorParams {
  int32_t Predictor = 1;
  int32_t Colors = 1;
  int32_t BitsPerComponent = 8;
  int32_t Columns = 1;
};

// The PNG Paeth predictor of left, up and upper-left.
uint8_t PaethPredictor(uint8_t left, uint8_t up, uint8_t upperLeft);

// Flate-compressed data inflated, then its predictor undone. Parameters out of
// range (a row length below 1 or too large) give an empty result.
std::string DecodePredictor(const std::string& data, const TPredictorParams& params);
// The predictor undone on data that is already inflated.
std::string UndoPredictor(const std::string& inflated, const TPredictorParams& params);
