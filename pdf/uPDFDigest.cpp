#include "pdf/uPDFDigest.h"

TMD5Context::TMD5Context() : State{}, BitCount{}, Buffer{} {}
void TMD5Context::Add(const void*, size_t) {}
TMD5Digest TMD5Context::Finish() { return {}; }
void TMD5Context::Start() {}
void TMD5Context::ProcessBlock(const uint8_t*) {}
TMD5Digest MD5OfString(const std::string&) { return {}; }
std::string DigestToHex(const TMD5Digest&) { return std::string(32, '0'); }
std::string DigestToBytes(const TMD5Digest& digest) {
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}
std::string RC4Crypt(const std::string&, const std::string& data) { return data; }
