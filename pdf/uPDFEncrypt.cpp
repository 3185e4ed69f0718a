#include "pdf/uPDFEncrypt.h"

#include <cmath>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf/uPDFDigest.h"
#include "pdf/uPDFDocument.h"
#include "pdf/uPDFStructure.h"
#include "platform/DateTime.h"

const std::string kPDFPasswordPadding(
    "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
    "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A",
    32);

std::string PadPassword(const std::string& password) {
  return (password.substr(0, 32) + kPDFPasswordPadding).substr(0, 32);
}

namespace {

std::string Md5Bytes(const std::string& bytes) { return DigestToBytes(MD5OfString(bytes)); }

// The key with every byte XORed with `value`.
std::string XorKey(const std::string& key, int value) {
  std::string result = key;
  for (char& c : result) c = static_cast<char>(static_cast<uint8_t>(c) ^ value);
  return result;
}

// Readers make the key of /P's low 32 bits as a signed 32-bit value, so a P
// written unsigned (4294967292, or pypdf's 2147483644 for all permissions with
// the reserved top bit clear) or beyond 32 bits keys as those bits say.
int32_t PFromInteger(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

enum class TPToken { Integer, NotInteger, NotFound };

// The P entry of an encryption dictionary as written in the object's text,
// read pair by pair through the parser so that strings are stepped over. The
// parsed number cannot tell "-4.0" from "-4", and readers refuse a real P
// (qpdf) or take the document as not encrypted (poppler): the token itself
// says which it is.
TPToken RawPEntry(std::string_view text, int32_t& p) {
  const size_t obj = text.find("obj");
  const size_t open = text.find("<<", obj == std::string_view::npos ? 0 : obj);
  if (open == std::string_view::npos) return TPToken::NotFound;
  TPDFStructure scratch;
  std::string_view rest = text.substr(open + 2);
  for (;;) {
    size_t end = 0;
    auto* key = dynamic_cast<TPDFName*>(scratch.ParseObject(rest, end));
    if (key == nullptr || end == 0 || end > rest.size()) return TPToken::NotFound;
    rest.remove_prefix(end);
    if (scratch.ParseObject(rest, end) == nullptr || end == 0 || end > rest.size())
      return TPToken::NotFound;
    std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    if (key->Text != "P") continue;
    while (!token.empty() && static_cast<uint8_t>(token.front()) <= ' ') token.remove_prefix(1);
    while (!token.empty() && static_cast<uint8_t>(token.back()) <= ' ') token.remove_suffix(1);
    const bool negative = !token.empty() && token.front() == '-';
    if (!token.empty() && (token.front() == '-' || token.front() == '+')) token.remove_prefix(1);
    // 18 digits stay below 2^63; a longer whole number is beyond what the
    // parser holds exactly, and its dictionary is not read whole anyway.
    if (token.empty() || token.size() > 18) return TPToken::NotInteger;
    uint64_t value = 0;
    for (char c : token) {
      if (c < '0' || c > '9') return TPToken::NotInteger;
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    const auto magnitude = static_cast<int64_t>(value);
    p = PFromInteger(negative ? -magnitude : magnitude);
    return TPToken::Integer;
  }
}

// A direct number entry (a reference counts as missing), rounded.
int32_t DirectInteger(TPDFDictionary* dict, std::string_view key) {
  auto* number = dynamic_cast<TPDFNumeric*>(dict->Get(key, false));
  return number != nullptr ? number->AsInteger() : 0;
}

std::string DirectString(TPDFDictionary* dict, std::string_view key) {
  auto* string = dynamic_cast<TPDFString*>(dict->Get(key, false));
  return string != nullptr ? string->Text : std::string();
}

void PutLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

void TPDFIndObj::DecryptInPlace() {
  TPDFObject* object = GetPDFObject();
  if (Decrypted) return;
  Decrypted = true;
  Document->CryptObject(Document->ObjectKey(ObjNum, GenNum), object);
}

void TPDFIndObj::EncryptInPlace() {
  if (!Decrypted) return;
  Document->CryptObject(Document->ObjectKey(ObjNum, GenNum), GetPDFObject());
  Decrypted = false;
}

int32_t TPDFDocument::EncryptionState() {
  if (!EncryptionRead) ReadEncryptDict();
  if (!HasEncryptDict) return 0;
  return EncryptVersion != 0 ? 1 : 2;
}

bool TPDFDocument::ChangesAllowed() {
  const int32_t state = EncryptionState();
  return state == 0 || (state == 1 && !AcceptedPassword.empty());
}

void TPDFDocument::ReadEncryptDict() {
  KeyLength = 0;
  EncryptRevision = 0;
  EncryptVersion = 0;
  OwnerEntry.clear();
  UserEntry.clear();
  PermissionEntry = 0;
  PermissionsUnreadable = false;
  EncryptionRead = true;
  HasEncryptDict = Trailer != nullptr && Trailer->IndexOfKey("Encrypt") >= 0;
  if (!HasEncryptDict) return;
  auto* dict = dynamic_cast<TPDFDictionary*>(Trailer->Get("Encrypt", true));
  if (dict == nullptr) return;
  // Keys made of a dictionary read in part are not the readers' keys.
  if (auto* reference = dynamic_cast<TPDFIndRef*>(Trailer->Get("Encrypt", false)))
    if (const TPDFIndObj* entry = FindIndObj(reference->ObjectNumber, reference->Generation);
        entry != nullptr && !entry->ReadWhole)
      return;
  auto* filterName = dynamic_cast<TPDFName*>(dict->Get("Filter", false));
  const std::string filter = filterName != nullptr ? filterName->Text : std::string();
  const int32_t v = DirectInteger(dict, "V");
  const int32_t r = DirectInteger(dict, "R");
  // The key's bits, 40 where /Length is missing. Keys of 40 and of 128 bits
  // are made here (readers take a longer length as the digest's 16 bytes);
  // a key of another length is made by readers of its own bytes, or the file
  // refused on odd bits: such a document is not opened.
  const int32_t length = dict->Get("Length", false) != nullptr ? DirectInteger(dict, "Length") : 40;
  auto* p = dynamic_cast<TPDFNumeric*>(dict->Get("P", false));
  if (filter != "Standard" || (v != 1 && v != 2) || (r != 2 && r != 3)) return;
  if (v == 2 && length != 40 && (length < 128 || length % 8 != 0)) return;
  // /P goes into the key. Readers refuse one that is missing, a reference or
  // no whole number (qpdf, and poppler reads such a document as plain, its
  // text enciphered): there is no key they agree on, so nothing is opened.
  bool readable = p != nullptr && std::trunc(p->Number) == p->Number &&
                  std::fabs(p->Number) < 9223372036854775808.0;
  int32_t permissions = readable ? PFromInteger(static_cast<int64_t>(p->Number)) : 0;
  if (auto* reference = dynamic_cast<TPDFIndRef*>(Trailer->Get("Encrypt", false))) {
    TPDFIndObj* indObj = FindIndObj(reference->ObjectNumber, reference->Generation);
    if (indObj != nullptr && !indObj->Compressed && indObj->Offset > 0 &&
        RawPEntry(indObj->GetSourceText(), permissions) == TPToken::NotInteger)
      readable = false;
  }
  if (!readable) {
    PermissionsUnreadable = true;
    return;
  }
  EncryptRevision = r;
  EncryptVersion = v;
  OwnerEntry = DirectString(dict, "O");
  UserEntry = DirectString(dict, "U");
  PermissionEntry = permissions;
  KeyLength = v == 2 ? length : 40;
}

void TPDFDocument::PermissionsFromP(int32_t p) {
  PValue = p;
  ShortP = (static_cast<uint32_t>(p) & 0xFFFF0000u) == 0;
  BasicPermissions = 0;
  ExtendedPermissions = 0;
  if (p & kPBitPrint) BasicPermissions |= ppPrint;
  if (p & kPBitModify) BasicPermissions |= ppModify;
  if (p & kPBitCopy) BasicPermissions |= ppCopy;
  if (p & kPBitAnnotate) BasicPermissions |= ppAnnotate;
  if (p & kPBitFillForms) ExtendedPermissions |= ppFillForms;
  if (p & kPBitExtract) ExtendedPermissions |= ppExtract;
  if (p & kPBitAssemble) ExtendedPermissions |= ppAssemble;
  if (p & kPBitPrintHigh) ExtendedPermissions |= ppPrintHigh;
}

uint32_t TPDFDocument::PFromPermissions() const {
  uint32_t p = 0xFFFFFFFCu;
  auto clearUnless = [&p](bool on, int32_t bit) {
    if (!on) p &= ~static_cast<uint32_t>(bit);
  };
  clearUnless(BasicPermissions & ppPrint, kPBitPrint);
  clearUnless(BasicPermissions & ppModify, kPBitModify);
  clearUnless(BasicPermissions & ppCopy, kPBitCopy);
  clearUnless(BasicPermissions & ppAnnotate, kPBitAnnotate);
  if (Strength128) {
    clearUnless(ExtendedPermissions & ppFillForms, kPBitFillForms);
    clearUnless(ExtendedPermissions & ppExtract, kPBitExtract);
    clearUnless(ExtendedPermissions & ppAssemble, kPBitAssemble);
    clearUnless(ExtendedPermissions & ppPrintHigh, kPBitPrintHigh);
  }
  if (ShortP) p &= 0xFFFFu;
  return p;
}

void TPDFDocument::ComputeKeys(uint32_t p) {
  const size_t n = Strength128 ? 16 : 5;
  ComputedKey.clear();
  std::string identifier;
  if (TPDFArray* id = EnsureID()) {
    if (auto* first = dynamic_cast<TPDFString*>(id->Item(0))) identifier = first->Text;
  }

  if (WorkO.empty()) {
    std::string d =
        Md5Bytes(PadPassword(WorkOwnerPassword.empty() ? WorkUserPassword : WorkOwnerPassword));
    if (Strength128)
      for (int i = 0; i < 50; ++i) d = Md5Bytes(d);
    const std::string k = d.substr(0, n);
    if (WorkU.empty())
      WorkU = WorkUserPassword;
    else
      ComputedKey = k;
    WorkO = RC4Crypt(k, PadPassword(WorkU));
    if (Strength128)
      for (int i = 1; i <= 19; ++i) WorkO = RC4Crypt(XorKey(k, i), WorkO);
  }

  PValue = static_cast<int32_t>(p);

  std::string input = PadPassword(WorkUserPassword) + WorkO;
  PutLittleEndian(input, p, 4);
  input += identifier;
  std::string d = Md5Bytes(input);
  if (Strength128)
    for (int i = 0; i < 50; ++i) d = Md5Bytes(d.substr(0, n));
  const std::string key = d.substr(0, n);
  if (ComputedKey.empty()) ComputedKey = key;

  if (Strength128) {
    WorkU = RC4Crypt(key, Md5Bytes(kPDFPasswordPadding + identifier));
    for (int i = 1; i <= 19; ++i) WorkU = RC4Crypt(XorKey(key, i), WorkU);
    WorkU.append(16, '\0');
  } else {
    WorkU = RC4Crypt(key, kPDFPasswordPadding);
  }
}

TPDFArray* TPDFDocument::EnsureID() {
  if (auto* id = dynamic_cast<TPDFArray*>(Trailer->Get("ID", false))) return id;
  Trailer->Remove("ID");
  TPDFString* identifier =
      Structure->NewString(Md5Bytes(std::to_string(static_cast<double>(Now()))), true);
  TPDFArray* id = Structure->NewArray();
  id->Add(identifier);
  id->Add(identifier);
  Trailer->Put("ID", id);
  return id;
}

bool TPDFDocument::CheckUserPassword(const std::string& password) {
  const int32_t state = EncryptionState();
  if (state == 0) return password.empty();
  if (state != 1) return false;
  PermissionsFromP(PermissionEntry);
  Strength128 = KeyLength != 40;
  WorkUserPassword = password;
  WorkOwnerPassword.clear();
  WorkO = OwnerEntry;
  WorkU.clear();
  ComputeKeys(static_cast<uint32_t>(PermissionEntry));
  if (KeyLength == 40) return WorkU == UserEntry;
  return WorkU.substr(0, 16) == UserEntry.substr(0, 16) && UserEntry.size() >= 16;
}

bool TPDFDocument::CheckOwnerPassword(const std::string& password) {
  const int32_t state = EncryptionState();
  if (state == 0) return password.empty();
  if (state != 1) return false;
  PermissionsFromP(PermissionEntry);
  Strength128 = KeyLength != 40;
  WorkOwnerPassword = password;
  WorkUserPassword = password;
  WorkO.clear();
  WorkU = UserEntry;
  ComputeKeys(static_cast<uint32_t>(PermissionEntry));
  if (ComputedKey.empty()) return false;
  if (EncryptRevision == 2) {
    WorkUserPassword = RC4Crypt(ComputedKey, OwnerEntry);
  } else {
    WorkUserPassword = OwnerEntry;
    for (int i = 19; i >= 0; --i)
      WorkUserPassword = RC4Crypt(XorKey(ComputedKey, i), WorkUserPassword);
  }
  WorkO = OwnerEntry;
  WorkU.clear();
  ComputeKeys(static_cast<uint32_t>(PermissionEntry));
  if (KeyLength == 40) return WorkU == UserEntry;
  return WorkU.substr(0, 16) == UserEntry.substr(0, 16) && UserEntry.size() >= 16;
}

void TPDFDocument::AcceptPassword(const std::string& password) {
  if (CheckUserPassword(password) || CheckOwnerPassword(password)) {
    AcceptedPassword = "!" + password;
    DocumentKey = ComputedKey;
    // A document loaded without a password has no page tree yet (its object
    // streams could not be read): they are checked now, as at load, and it
    // gets one. Damaged streams leave it closed to changes.
    if (EncryptionState() == 1 && PageTree != nullptr && PageTree->Root == nullptr &&
        HasObjects()) {
      if (!StreamMembersMatch()) {
        AcceptedPassword.clear();
        return;
      }
      SelectFirstPage();
    }
  } else {
    AcceptedPassword.clear();
  }
}

void TPDFDocument::RekeyFromAcceptedPassword() {
  if (AcceptedPassword.empty()) return;
  const std::string password = AcceptedPassword.substr(1);
  if (!CheckUserPassword(password)) CheckOwnerPassword(password);
}

std::string TPDFDocument::ObjectKey(int32_t objNum, int32_t genNum) {
  std::string input = DocumentKey;
  PutLittleEndian(input, static_cast<uint32_t>(objNum), 3);
  PutLittleEndian(input, static_cast<uint32_t>(genNum), 2);
  return Md5Bytes(input).substr(0, std::min<size_t>(DocumentKey.size() + 5, 16));
}

void TPDFDocument::CryptObject(const std::string& key, TPDFObject* obj) {
  // An explicit stack: objects may nest as deep as the parser allows, and a
  // container held twice is still enciphered once.
  std::vector<TPDFObject*> stack{obj};
  std::unordered_set<const TPDFObject*> seen;
  while (!stack.empty()) {
    TPDFObject* current = stack.back();
    stack.pop_back();
    if (current == nullptr || current->Freed() || !seen.insert(current).second) continue;
    if (auto* string = dynamic_cast<TPDFString*>(current)) {
      string->Text = RC4Crypt(key, string->Text);
    } else if (auto* stream = dynamic_cast<TPDFStream*>(current)) {
      stream->CryptData(key);
      stack.push_back(stream->Dictionary);
    } else if (auto* dict = dynamic_cast<TPDFDictionary*>(current)) {
      const auto& pairs = dict->Pairs();
      for (auto pair = pairs.rbegin(); pair != pairs.rend(); ++pair) stack.push_back(pair->Value);
    } else if (auto* array = dynamic_cast<TPDFArray*>(current)) {
      for (int32_t i = array->Count() - 1; i >= 0; --i) stack.push_back(array->Item(i));
    }
  }
}

void TPDFDocument::CryptAllObjects() {
  // Members of object streams are taken out of their container first, while
  // the container's data is still in the state the member parse expects.
  for (size_t i = 0; i < IndObjs.size(); ++i) {
    try {
      IndObjs[i]->GetPDFObject();
    } catch (...) {
    }
  }
  for (size_t i = 0; i < IndObjs.size(); ++i) {
    TPDFIndObj& indObj = *IndObjs[i];
    try {
      const std::string key = ObjectKey(indObj.ObjNum, indObj.GenNum);
      TPDFObject* object = indObj.GetPDFObject();
      if (!indObj.Decrypted) CryptObject(key, object);
    } catch (...) {
    }
  }
  // Streams enciphered or deciphered above keep their entries' marks, by
  // which the object streams held would still pass for what was read.
  ObjectStreams.Clear();
}

namespace {

// Every reference inside an object tree, met once each, on an explicit stack so
// that a deep or cyclic tree from a file cannot exhaust the call stack.
template <typename Visit>
void ForEachReference(TPDFObject* root, Visit&& visit) {
  std::vector<TPDFObject*> walk{root};
  std::unordered_set<const TPDFObject*> seen;
  while (!walk.empty()) {
    TPDFObject* current = walk.back();
    walk.pop_back();
    if (current == nullptr || current->Freed() || !seen.insert(current).second) continue;
    if (auto* dict = dynamic_cast<TPDFDictionary*>(current)) {
      for (const TPDFPair& pair : dict->Pairs()) walk.push_back(pair.Value);
    } else if (auto* array = dynamic_cast<TPDFArray*>(current)) {
      for (int32_t i = 0; i < array->Count(); ++i) walk.push_back(array->Item(i));
    } else if (auto* reference = dynamic_cast<TPDFIndRef*>(current)) {
      visit(*reference);
    }
  }
}

}  // namespace

void TPDFDocument::DecryptObjectTree(int32_t objNum, int32_t genNum) {
  // Only a supported handler with an accepted password has a key to
  // decipher with; in any other state the objects stay as they are.
  if (AcceptedPassword.empty() || EncryptionState() != 1) return;
  std::vector<std::pair<int32_t, int32_t>> pending{{objNum, genNum}};
  while (!pending.empty()) {
    const auto [number, generation] = pending.back();
    pending.pop_back();
    TPDFIndObj* indObj = FindIndObj(number, generation);
    if (indObj == nullptr) continue;
    // A deciphered object was walked when it was deciphered, except a member
    // of an object stream, which is deciphered by its parse: such a page or
    // page tree node is walked once all the same, or the content streams it
    // leads to would stay enciphered.
    if (indObj->Decrypted &&
        (!indObj->Compressed || !WalkedMembers.insert({number, generation}).second))
      continue;
    indObj->DecryptInPlace();
    ForEachReference(indObj->GetPDFObject(), [&](const TPDFIndRef& reference) {
      pending.emplace_back(reference.ObjectNumber, reference.Generation);
    });
  }
}

void TPDFDocument::DecryptReferenced(TPDFObject* obj) {
  ForEachReference(obj, [&](const TPDFIndRef& reference) {
    DecryptObjectTree(reference.ObjectNumber, reference.Generation);
  });
}

bool TPDFDocument::EncryptDocument(const std::string& ownerPassword,
                                   const std::string& userPassword, TPDFPermissions basic,
                                   TPDFPermissions extended, bool strength128) {
  // Enciphering what is already enciphered would make it unreadable.
  if (EncryptionState() != 0) return false;
  WorkOwnerPassword = ownerPassword;
  WorkUserPassword = userPassword;
  BasicPermissions = basic;
  ExtendedPermissions = extended;
  Strength128 = strength128;
  WorkO.clear();
  WorkU.clear();
  ComputeKeys(PFromPermissions());
  DocumentKey = ComputedKey;
  CryptAllObjects();

  Trailer->Remove("Encrypt");
  TPDFDictionary* dict = Structure->NewDictionary();
  dict->Put("Filter", Structure->NewName("Standard"));
  dict->Put("V", Structure->NewNumber(strength128 ? 2 : 1));
  dict->Put("R", Structure->NewNumber(strength128 ? 3 : 2));
  if (strength128) dict->Put("Length", Structure->NewNumber(128));
  dict->Put("O", Structure->NewString(WorkO, true));
  dict->Put("U", Structure->NewString(WorkU, true));
  dict->Put("P", Structure->NewNumber(PValue));
  Trailer->Put("Encrypt", AddIndObjRef(dict));
  EncryptionRead = false;
  EncryptionChanged = true;
  // The key is known: the document stays open to changes and saving, as if
  // its user password had been given.
  AcceptedPassword = "!" + userPassword;
  return true;
}

bool TPDFDocument::RemoveEncryption() {
  if (EncryptionState() != 1 || AcceptedPassword.empty()) return false;
  RekeyFromAcceptedPassword();
  CryptAllObjects();
  TPDFObject* value = Trailer->Get("Encrypt", false);
  if (value != nullptr) {
    Trailer->Detach("Encrypt");
    if (auto* reference = dynamic_cast<TPDFIndRef*>(value)) {
      TPDFIndObj* indObj = FindIndObj(reference->ObjectNumber, reference->Generation);
      Structure->FreeObject(reference);
      if (indObj != nullptr && dynamic_cast<TPDFDictionary*>(indObj->GetPDFObject()) != nullptr) {
        for (auto it = IndObjs.begin(); it != IndObjs.end(); ++it) {
          if (it->get() == indObj) {
            IndObjs.erase(it);
            ForgetObjectIndex();
            break;
          }
        }
      }
    }
  }
  EncryptionRead = false;
  EncryptionChanged = true;
  return true;
}
