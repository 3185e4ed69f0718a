// The document's XMP metadata made to agree with its Info dictionary, and a
// claim of PDF/A conformance taken back where the added pages break it.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFExtra.h"
#include "pdf/uPDFFontConst.h"
#include "pdf/uPDFStructure.h"
#include "pdf/uPDFXmp.h"

namespace {

TPDFObject* Resolved(TPDFObject* object) {
  auto* reference = dynamic_cast<TPDFIndRef*>(object);
  return reference != nullptr ? reference->Resolve() : object;
}

// The XMP forms of the Info entries: how each Info text is written there.
enum class TXmpForm { Simple, DefaultLanguage, SingleItemSeq, Date };

struct TInfoCounterpart {
  const char* InfoKey;
  TXmpNamespace Namespace;
  const char* Property;
  TXmpForm Form;
};

constexpr TInfoCounterpart kCounterparts[] = {
    {"Title", kXmpDc, "title", TXmpForm::DefaultLanguage},
    {"Author", kXmpDc, "creator", TXmpForm::SingleItemSeq},
    {"Subject", kXmpDc, "description", TXmpForm::DefaultLanguage},
    {"Keywords", kXmpPdf, "Keywords", TXmpForm::Simple},
    {"Creator", kXmpXmp, "CreatorTool", TXmpForm::Simple},
    {"Producer", kXmpPdf, "Producer", TXmpForm::Simple},
    {"CreationDate", kXmpXmp, "CreateDate", TXmpForm::Date},
    {"ModDate", kXmpXmp, "ModifyDate", TXmpForm::Date},
};

// The properties that make the claim: without the part, the others claim
// nothing and would only mislead.
constexpr const char* kClaimProperties[] = {"part", "conformance", "amd", "rev"};

// Filters whose data the engine undoes; a packet behind any other is unread.
bool DecodableFilters(const TPDFStream& stream) {
  TPDFObject* filter =
      stream.Dictionary != nullptr ? stream.Dictionary->Get("Filter", true) : nullptr;
  std::vector<const TPDFObject*> filters;
  if (const auto* list = dynamic_cast<const TPDFArray*>(filter)) {
    for (const TPDFObject* item : list->Slots()) filters.push_back(item);
  } else if (filter != nullptr) {
    filters.push_back(filter);
  }
  for (const TPDFObject* item : filters) {
    const auto* name = dynamic_cast<const TPDFName*>(item);
    if (name == nullptr) return false;
    const std::string& text = name->Text;
    if (text != "FlateDecode" && text != "Fl" && text != "ASCII85Decode" && text != "A85" &&
        text != "LZWDecode" && text != "LZW")
      return false;
  }
  return true;
}

// What the added images need of the document for a PDF/A claim to hold, and
// what no claim survives.
struct TImageNeeds {
  bool Gray = false;
  bool Rgb = false;
  bool Cmyk = false;
  std::string Forbidden;  // why no claim can hold, "" when none
};

constexpr int32_t kMaxXObjectDepth = 8;
constexpr int32_t kMaxColorSpaceDepth = 8;

bool NameIs(const TPDFObject* object, std::initializer_list<const char*> names) {
  const auto* name = dynamic_cast<const TPDFName*>(object);
  if (name == nullptr) return false;
  for (const char* candidate : names)
    if (name->Text == candidate) return true;
  return false;
}

// The device colour spaces a colour space rests on; a space this code does
// not know counts as forbidden, so that no claim is kept on a guess.
void NoteColorSpace(TPDFObject* space, TImageNeeds& needs, int32_t depth) {
  space = Resolved(space);
  if (depth > kMaxColorSpaceDepth) {
    needs.Forbidden = "an added image has a colour space nested too deeply";
    return;
  }
  if (NameIs(space, {"DeviceGray", "G"})) {
    needs.Gray = true;
  } else if (NameIs(space, {"DeviceRGB", "RGB"})) {
    needs.Rgb = true;
  } else if (NameIs(space, {"DeviceCMYK", "CMYK"})) {
    needs.Cmyk = true;
  } else if (auto* array = dynamic_cast<TPDFArray*>(space);
             array != nullptr && array->Count() > 0) {
    TPDFObject* family = Resolved(array->Item(0));
    if (NameIs(family, {"Indexed", "I"}) && array->Count() > 1) {
      NoteColorSpace(array->Item(1), needs, depth + 1);
    } else if (NameIs(family, {"Separation", "DeviceN"}) && array->Count() > 2) {
      // Both give their alternate space third.
      NoteColorSpace(array->Item(2), needs, depth + 1);
    } else if (!NameIs(family, {"ICCBased", "CalGray", "CalRGB", "Lab"})) {
      needs.Forbidden = "an added image has a colour space PDF/A does not allow";
    }
  } else {
    needs.Forbidden = "an added image has a colour space PDF/A does not allow";
  }
}

bool HasFilter(const TPDFDictionary& dictionary, std::initializer_list<const char*> names) {
  TPDFObject* filter = Resolved(dictionary.Get("Filter", false));
  if (NameIs(filter, names)) return true;
  if (const auto* list = dynamic_cast<const TPDFArray*>(filter)) {
    for (TPDFObject* item : list->Slots())
      if (NameIs(Resolved(item), names)) return true;
  }
  return false;
}

// An image XObject, or a form whose resources draw images (a TIFF page made
// of strips), as PDF/A sees it.
void NoteXObject(TPDFDictionary* dictionary, const std::string& part, TImageNeeds& needs,
                 int32_t depth) {
  if (dictionary == nullptr || !needs.Forbidden.empty()) return;
  if (depth > kMaxXObjectDepth) {
    needs.Forbidden = "an added image is nested too deeply";
    return;
  }
  if (HasFilter(*dictionary, {"LZWDecode", "LZW"})) {
    needs.Forbidden = "an added image is LZW-compressed";
  } else if (part == "1" && HasFilter(*dictionary, {"JPXDecode"})) {
    needs.Forbidden = "an added image is JPEG 2000-compressed";
  } else if (dictionary->Get("SMask", false) != nullptr) {
    needs.Forbidden = "an added image has a soft mask (transparency)";
  } else if (const auto* interpolate =
                 dynamic_cast<const TPDFBoolean*>(dictionary->Get("Interpolate", true));
             interpolate != nullptr && interpolate->Truth) {
    needs.Forbidden = "an added image asks for interpolation";
  } else if (dictionary->Get("Alternates", false) != nullptr ||
             dictionary->Get("OPI", false) != nullptr) {
    needs.Forbidden = "an added image has alternates";
  }
  if (!needs.Forbidden.empty()) return;
  if (NameIs(Resolved(dictionary->Get("Subtype", false)), {"Form"})) {
    auto* resources = dynamic_cast<TPDFDictionary*>(dictionary->Get("Resources", true));
    auto* xobjects = resources != nullptr
                         ? dynamic_cast<TPDFDictionary*>(resources->Get("XObject", true))
                         : nullptr;
    if (xobjects == nullptr) return;
    for (const TPDFPair& pair : xobjects->Pairs()) {
      auto* stream = dynamic_cast<TPDFStream*>(Resolved(pair.Value));
      NoteXObject(stream != nullptr ? stream->Dictionary : nullptr, part, needs, depth + 1);
    }
    return;
  }
  const auto* mask = dynamic_cast<const TPDFBoolean*>(dictionary->Get("ImageMask", true));
  // A stencil mask paints in the fill colour, DeviceGray black as kavu
  // leaves it.
  if (mask != nullptr && mask->Truth) {
    needs.Gray = true;
    return;
  }
  NoteColorSpace(dictionary->Get("ColorSpace", false), needs, 0);
}

// The number of components of the document's PDF/A output intent profile: 0
// without such an intent, -1 for one whose profile does not say.
int32_t OutputIntentComponents(TPDFDictionary& catalog) {
  auto* intents = dynamic_cast<TPDFArray*>(catalog.Get("OutputIntents", true));
  if (intents == nullptr) return 0;
  for (TPDFObject* item : intents->Slots()) {
    auto* intent = dynamic_cast<TPDFDictionary*>(Resolved(item));
    if (intent == nullptr || !NameIs(Resolved(intent->Get("S", false)), {"GTS_PDFA1"})) continue;
    auto* profile = dynamic_cast<TPDFStream*>(intent->Get("DestOutputProfile", true));
    if (profile == nullptr || profile->Dictionary == nullptr) return -1;
    const auto* components = dynamic_cast<const TPDFNumeric*>(profile->Dictionary->Get("N", true));
    return components != nullptr ? static_cast<int32_t>(components->GetValue()) : -1;
  }
  return 0;
}

}  // namespace

bool TPDFDocument::UpdateXmpMetadata() {
  MetadataFailure.clear();
  ClaimDropReason.clear();
  if (!ChangesAllowed()) return true;
  auto* catalog = dynamic_cast<TPDFDictionary*>(Trailer->Get("Root", true));
  TPDFObject* entry = catalog != nullptr ? catalog->Get("Metadata", false) : nullptr;
  if (entry == nullptr) return true;
  if (const auto* reference = dynamic_cast<const TPDFIndRef*>(entry))
    DecryptObjectTree(reference->ObjectNumber, reference->Generation);
  auto* stream = dynamic_cast<TPDFStream*>(Resolved(entry));
  if (stream == nullptr) return true;

  std::string packet;
  const bool small = static_cast<int64_t>(stream->RawData().size()) <= MaxXmpBytes;
  if (small && DecodableFilters(*stream)) packet = stream->DecodedData();
  TPDFXmpPacket xmp;
  if (!xmp.Parse(packet)) {
    // Metadata that claims nothing may disagree with the Info dictionary, as
    // it did before; a claim that cannot be taken back must not be saved.
    const std::string_view raw = stream->RawData();
    if (!small) {
      MetadataFailure = "its XMP metadata has more than " + std::to_string(MaxXmpBytes) +
                        " bytes, too many to be read and made to agree with the document "
                        "information";
      return false;
    }
    if (packet.find(kXmpNamespacePdfaId) != std::string::npos ||
        raw.find(kXmpNamespacePdfaId) != std::string_view::npos) {
      MetadataFailure =
          "its XMP metadata names PDF/A conformance but cannot be read, so it could not be made "
          "to agree with the document information";
      return false;
    }
    return true;
  }

  const std::string part = xmp.SimpleValue(kXmpPdfaId, "part");
  const bool claims = xmp.HasProperty(kXmpPdfaId, "part");
  // GetInfoValue deciphers the Info dictionary of an encrypted document (it
  // would make one for a document without, so it is not asked otherwise).
  if (EncryptionState() != 0) GetInfoValue("Title");
  TPDFDictionary* info = ExistingInfoDict();
  for (const TInfoCounterpart& counterpart : kCounterparts) {
    TPDFObject* value = info != nullptr ? info->Get(counterpart.InfoKey, true) : nullptr;
    std::string bytes;
    if (const auto* string = dynamic_cast<const TPDFString*>(value)) {
      bytes = string->Text;
    } else if (const auto* data = dynamic_cast<const TPDFStream*>(value)) {
      bytes = data->DecodedData();
    }
    const std::string text = PDFTextToUTF8(bytes);
    if (value == nullptr || text.empty()) {
      xmp.Remove(counterpart.Namespace, counterpart.Property);
      continue;
    }
    switch (counterpart.Form) {
      case TXmpForm::Simple:
        xmp.SetSimple(counterpart.Namespace, counterpart.Property, text);
        break;
      case TXmpForm::DefaultLanguage:
        xmp.SetDefaultLanguage(counterpart.Namespace, counterpart.Property, text);
        break;
      case TXmpForm::SingleItemSeq:
        xmp.SetSingleItemSeq(counterpart.Namespace, counterpart.Property, text);
        break;
      case TXmpForm::Date: {
        std::string date;
        if (!PDFDateToXmpDate(text, date)) {
          // A date XMP cannot give the same instant of: the two could not
          // agree.
          xmp.Remove(counterpart.Namespace, counterpart.Property);
          if (ClaimDropReason.empty())
            ClaimDropReason = std::string("its Info ") + counterpart.InfoKey + " is no date";
          break;
        }
        xmp.SetSimple(counterpart.Namespace, counterpart.Property, date);
        // The metadata changes with the document.
        if (std::strcmp(counterpart.InfoKey, "ModDate") == 0)
          xmp.SetSimple(kXmpXmp, "MetadataDate", date);
        break;
      }
    }
  }

  if (claims) {
    TImageNeeds needs;
    for (const auto& image : Images) NoteXObject(image->Dictionary, part, needs, 0);
    const int32_t components = OutputIntentComponents(*catalog);
    if (EncryptionState() != 0) {
      ClaimDropReason = "it is saved encrypted";
    } else if (!needs.Forbidden.empty()) {
      ClaimDropReason = needs.Forbidden;
    } else if (needs.Rgb && components != 3) {
      ClaimDropReason = "an added image is DeviceRGB without an RGB output intent";
    } else if (needs.Cmyk && components != 4) {
      ClaimDropReason = "an added image is DeviceCMYK without a CMYK output intent";
    } else if (needs.Gray && components == 0) {
      ClaimDropReason = "an added image is DeviceGray without an output intent";
    }
    if (!ClaimDropReason.empty())
      for (const char* property : kClaimProperties) xmp.Remove(kXmpPdfaId, property);
  } else {
    ClaimDropReason.clear();
  }

  const std::string written = xmp.Serialise();
  if (written.empty()) {
    MetadataFailure = "its XMP metadata could not be written again";
    return false;
  }
  TPDFStream* metadata = Structure->NewStream(written);
  metadata->Dictionary->Put("Type", Structure->NewName("Metadata"));
  metadata->Dictionary->Put("Subtype", Structure->NewName("XML"));
  catalog->Put("Metadata", AddIndObjRef(metadata));
  return true;
}
