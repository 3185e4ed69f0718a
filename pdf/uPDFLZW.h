#pragma once
// LZW decoding for PDF streams, TIFF strips and GIF image data.
#include <cstddef>
#include <cstdint>
#include <string>

// TPDFLZWDecompressor: set MSBFirst, EarlyChange and InitialCodeWidth, then call
// Decompress as often as needed; each call starts afresh. PDF streams and TIFF
// strips use MSB-first 9-bit codes with early change; GIF uses LSB-first codes
// one bit wider than its minimum code size, without early change.
//
// Never raises: undefined codes decode by the rule for the next code, data
// without an end code ends with the input, a code width outside 2..12 gives an
// empty result, and the output stops at OutputLimit. Once all 4096 codes are
// assigned the table stays as it is until the next clear code.
class TPDFLZWDecompressor {
 public:
  TPDFLZWDecompressor();
  std::string Decompress(const std::string& data);
  std::string Decompress(const char* data, size_t size);

  bool MSBFirst = true;
  bool EarlyChange = false;
  int32_t InitialCodeWidth = 9;
  uint64_t OutputLimit;
  // The number of bytes the data is expected to give, when known (a TIFF
  // strip's rows); it sizes the output buffer, nothing else. 0: not known.
  uint64_t SizeHint = 0;
  // True when the last Decompress stopped at OutputLimit.
  bool LimitReached = false;
};
