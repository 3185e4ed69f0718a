#include "pdf/uPDFEncrypt.h"

#include "pdf/uPDFDocument.h"

const std::string kPDFPasswordPadding(
    "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
    "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A",
    32);

std::string PadPassword(const std::string& password) {
  return (password.substr(0, 32) + kPDFPasswordPadding).substr(0, 32);
}

void TPDFIndObj::DecryptInPlace() {}
void TPDFIndObj::EncryptInPlace() {}

int32_t TPDFDocument::EncryptionState() { return 0; }
void TPDFDocument::ReadEncryptDict() {}
void TPDFDocument::PermissionsFromP(int32_t) {}
void TPDFDocument::ComputeKeys() {}
TPDFArray* TPDFDocument::EnsureID() { return nullptr; }
bool TPDFDocument::CheckUserPassword(const std::string&) { return false; }
bool TPDFDocument::CheckOwnerPassword(const std::string&) { return false; }
void TPDFDocument::AcceptPassword(const std::string&) {}
std::string TPDFDocument::ObjectKey(int32_t, int32_t) { return {}; }
void TPDFDocument::CryptObject(const std::string&, TPDFObject*) {}
void TPDFDocument::CryptAllObjects() {}
void TPDFDocument::DecryptObjectTree(int32_t, int32_t) {}
void TPDFDocument::DecryptReferenced(TPDFObject*) {}
bool TPDFDocument::EncryptDocument(const std::string&, const std::string&, TPDFPermissions,
                                   TPDFPermissions, bool) {
  return false;
}
bool TPDFDocument::RemoveEncryption() { return false; }
void TPDFDocument::RekeyFromAcceptedPassword() {}
