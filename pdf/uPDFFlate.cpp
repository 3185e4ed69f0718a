#include "pdf/uPDFFlate.h"

std::string FlateCompressBuffer(const void*, size_t, int32_t) { return {}; }
std::string FlateDecompressBuffer(const void*, size_t, size_t, TInflateEnd* end, uint64_t) {
  if (end) *end = TInflateEnd::Complete;
  return {};
}
std::string FlateCompressString(const std::string&) { return {}; }
std::string FlateDecompressString(const std::string&) { return {}; }
std::string FlateDecompressString(const std::string&, TInflateEnd* end, uint64_t) {
  if (end) *end = TInflateEnd::Complete;
  return {};
}
uint8_t PaethPredictor(uint8_t left, uint8_t, uint8_t) { return left; }
std::string DecodePredictor(const std::string&, const TPredictorParams&) { return {}; }
std::string UndoPredictor(const std::string& inflated, const TPredictorParams&) { return inflated; }
