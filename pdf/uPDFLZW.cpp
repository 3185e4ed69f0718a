#include "pdf/uPDFLZW.h"

#include "pdf/uPDFFlate.h"

TPDFLZWDecompressor::TPDFLZWDecompressor() : OutputLimit(kMaxDecodedBytes) {}
std::string TPDFLZWDecompressor::Decompress(const std::string&) { return {}; }
