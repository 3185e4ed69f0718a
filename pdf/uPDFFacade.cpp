/*
 * Gives callers a flat interface over a set of PDF documents in which every method answers with a
 * code or a value. The façade owns each document it creates or loads and keeps one of them
 * current. It hands out 1-based ids that are positions in its document, image and font lists, and
 * the current page, image and font follow the current document. Most methods run their work
 * through Guarded, so that an exception becomes the method's failure value, and the last error
 * code, its text and whether it came from reading stay readable afterwards. Lengths cross the
 * interface in the document's chosen units and are converted to points with UnitsPerPoint.
 */
#include "pdf/uPDFFacade.h"

#include <algorithm>
#include <array>
#include <climits>

#include "pdf/uPDFDocument.h"
#include "pdf/uPDFExtra.h"
#include "pdf/uPDFPageTree.h"
#include "pdf/uPDFPainter.h"
#include "pdf/uPDFStructure.h"
#include "platform/Files.h"
#include "platform/Streams.h"

namespace {

constexpr const char* kProducerName = "MervanePDF 1.0";

// The Info key of information keys 1 to 8.
constexpr std::array<const char*, 9> kInfoKeys = {
    "", "Author", "Title", "Subject", "Keywords", "Creator", "Producer", "CreationDate", "ModDate"};

constexpr std::array<const char*, 6> kVersions = {"1.0", "1.1", "1.2", "1.3", "1.4", "1.5"};

// The most pages a single NewPages call may add.
constexpr int32_t kMaxNewPages = 99999;

// The build stops if the document size limit and MaxTableOffset ever differ.
static_assert(kPDFMaxDocumentBytes == MaxTableOffset);

// The check byte of a permissions value, mixed from its low byte. Its top bit
// is always set, so a bare switch set without its check byte is refused.
int32_t PermissionsCheckByte(int32_t lowByte) { return 0x80 | ((lowByte * 0x4F + 0x33) & 0x7F); }

// Runs a step of a method; whatever it raises ends as the method's failure
// result, so that nothing reaches the façade's caller.
template <class Result, class Step>
Result Guarded(Result failure, Step&& step) noexcept {
  // noexcept holds because every exception stops here; otherwise the step's own return value
  // passes through unchanged.
  try {
    return step();
  } catch (...) {
    return failure;
  }
}

}  // namespace

void TPDFFacade::TDocumentDeleter::operator()(TPDFDocument* document) const { delete document; }

// Starts with one blank document that carries the producer, the creator and both dates, and makes
// that document and its first page current; any exception here is swallowed by Guarded.
TPDFFacade::TPDFFacade() {
  Guarded(0, [&] {
    TempPath = IncludeTrailingPathDelimiter(GetTempPath());
    std::unique_ptr<TPDFDocument, TDocumentDeleter> document(new TPDFDocument);
    document->NewBlankDocument();
    document->SetInfoValue("Producer", kProducerName);
    document->SetInfoValue("Creator", kProducerName);
    document->SetInfoValue("CreationDate", PDFDateNow());
    document->SetInfoValue("ModDate", PDFDateNow());
    // The new document's id is its 1-based position in Documents, which SelectDocument takes next.
    Documents.push_back(std::move(document));
    SelectDocument(static_cast<int32_t>(Documents.size()));
    SelectPage(1);
    return 0;
  });
}

TPDFFacade::~TPDFFacade() = default;

// Null whenever no document is current, and each page method checks for that first.
TPDFPageTree* TPDFFacade::Tree() const {
  return CurrentDocument != nullptr ? CurrentDocument->PageTree.get() : nullptr;
}

int32_t TPDFFacade::LoadFromFile(const std::string& fileName) {
  return Guarded(0, [&] {
    // A missing file returns 0 before LoadDocument runs, so ErrorCode is left untouched.
    if (!FileExists(fileName)) return 0;
    // Mapped instead of read: a document of many gigabytes costs the memory
    // of the parts that are used, and its untouched objects are copied from
    // the file when it is saved.
    return LoadDocument([&](TPDFDocument& document) {
      return document.LoadPDFMapped(fileName, TMapReading::Cached);
    });
  });
}

int32_t TPDFFacade::LoadFromStream(TStream& stream) {
  return LoadDocument([&](TPDFDocument& document) { return document.LoadPDF(stream); });
}

// The document is kept only when load reports success; otherwise the unique_ptr frees it, and the
// list and the current document stay as they were. A loaded document becomes current, and its id
// is the new size of the list.
int32_t TPDFFacade::LoadDocument(const std::function<bool(TPDFDocument&)>& load) {
  ErrorCode = kPDFErrorNone;
  return Guarded(0, [&] {
    std::unique_ptr<TPDFDocument, TDocumentDeleter> document(new TPDFDocument);
    if (!load(*document)) return 0;
    Documents.push_back(std::move(document));
    SelectDocument(static_cast<int32_t>(Documents.size()));
    return 1;
  });
}

int32_t TPDFFacade::SaveToFile(const std::string& fileName) {
  return SaveToFileChecked(fileName, -1, 0);
}

// A pageCount below 0 asks for no page check; otherwise the expected page count and the first
// drawn page go to SavePDFFile. ErrorText is set before the guarded step, so an exception leaves
// this general message in place.
int32_t TPDFFacade::SaveToFileChecked(const std::string& fileName, int32_t pageCount,
                                      int32_t firstDrawnPage) {
  ErrorCode = kPDFErrorNone;
  ErrorText = "the document cannot be saved";
  ErrorFromReading = false;
  return Guarded(0, [&] {
    if (CurrentDocument == nullptr) return 0;
    // ModDate is stamped before the XMP update so that both carry the new time.
    CurrentDocument->SetInfoValue("ModDate", PDFDateNow());
    // The XMP metadata says what the Info dictionary now says, or the
    // document would contradict itself.
    if (!CurrentDocument->UpdateXmpMetadata()) {
      ErrorText = CurrentDocument->MetadataFailure;
      ErrorFromReading = true;
      return 0;
    }
    const TPDFExpectedPages expected{pageCount, firstDrawnPage};
    const bool saved = CurrentDocument->SavePDFFile(fileName, pageCount >= 0 ? &expected : nullptr);
    ErrorText = saved ? std::string() : CurrentDocument->SaveFailure;
    // The failure counts as a reading one when the document recorded a reading failure, which
    // tells a damaged source apart from a failed write.
    ErrorFromReading = !saved && !CurrentDocument->ReadingFailure.empty();
    return saved ? 1 : 0;
  });
}

int32_t TPDFFacade::SelectDocument(int32_t documentId) {
  return Guarded(0, [&] {
    if (documentId < 1 || documentId > static_cast<int32_t>(Documents.size())) return 0;
    CurrentDocument = Documents[documentId - 1].get();
    // The image and font at index 0 become current, and FontId gives that font an id if it has
    // none yet.
    CurrentImage = CurrentDocument->GetImage(0);
    CurrentFont = CurrentDocument->GetFont(0);
    if (CurrentFont != nullptr) FontId(CurrentFont);
    return 1;
  });
}

// A linear search for the current document's position; 0 when no document is current.
int32_t TPDFFacade::SelectedDocument() const {
  for (size_t i = 0; i < Documents.size(); ++i) {
    if (Documents[i].get() == CurrentDocument) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

int32_t TPDFFacade::PageCount() {
  return Guarded(0, [&] { return Tree() != nullptr ? Tree()->PageCount() : 0; });
}

int32_t TPDFFacade::SelectPage(int32_t pageNumber) {
  return Guarded(0, [&] {
    TPDFPageTree* tree = Tree();
    if (tree == nullptr) return 0;
    // The text size is read before the switch, because SelectFont below resets it to 12 and it is
    // restored afterwards.
    const double textSize = tree->Painter->FontSize;
    if (CurrentDocument->EncryptionState() == kPDFEncryptedSupported) {
      tree->NotifyPageReference();
      // The page being selected is made plain too, before its content is
      // loaded into the painter: the search leaves its own reference last.
      if (tree->FindPage(pageNumber) != nullptr) tree->NotifyPageReference();
    }
    // Only a page that exists counts: an invalid number selects the current
    // page again, which may carry that very number (0 in a tree of no pages).
    const bool exists = pageNumber >= 1 && pageNumber <= tree->PageCount();
    tree->SelectPage(pageNumber);
    // 1 only when the number was in range and the tree really moved to that page and has a page
    // dictionary for it.
    const int32_t result =
        exists && tree->PageDict != nullptr && tree->CurrentPage == pageNumber ? 1 : 0;
    // Through SelectFont, the current font is put into the resources of the page now selected.
    if (CurrentFont != nullptr) {
      SelectFont(FontId(CurrentFont));
      if (textSize > 0) tree->Painter->SetFont(CurrentFont, textSize);
    }
    return result;
  });
}

int32_t TPDFFacade::SelectedPage() {
  return Guarded(0, [&] { return Tree() != nullptr ? Tree()->CurrentPage : 0; });
}

int32_t TPDFFacade::SetPageSize(const std::string& paperName) {
  return Guarded(0, [&] {
    if (Tree() == nullptr) return 0;
    return ApplyPaperSize(*Tree(), paperName) ? 1 : 0;
  });
}

int32_t TPDFFacade::SetPageDimensions(double width, double height) {
  return Guarded(0, [&] {
    TPDFPageTree* tree = Tree();
    if (tree == nullptr) return 0;
    // From user units to points: in millimetres UnitsPerPoint is 25.4/72, so a width of 210
    // becomes about 595.3 points.
    const double w = width / CurrentDocument->UnitsPerPoint;
    const double h = height / CurrentDocument->UnitsPerPoint;
    const double oldWidth = tree->PageWidth();
    const double oldHeight = tree->PageHeight();
    tree->SetPageWidth(w);
    tree->SetPageHeight(h);
    // When the tree does not take the size exactly, both old dimensions are put back and 0 is
    // returned.
    if (tree->PageWidth() == w && tree->PageHeight() == h) return 1;
    tree->SetPageWidth(oldWidth);
    tree->SetPageHeight(oldHeight);
    return 0;
  });
}

double TPDFFacade::PageWidth() {
  return Guarded(0.0, [&] {
    // From points back to user units: 595.28 points times 25.4/72 is about 210 mm.
    return Tree() != nullptr ? Tree()->PageWidth() * CurrentDocument->UnitsPerPoint : 0.0;
  });
}

double TPDFFacade::PageHeight() {
  return Guarded(0.0, [&] {
    return Tree() != nullptr ? Tree()->PageHeight() * CurrentDocument->UnitsPerPoint : 0.0;
  });
}

double TPDFFacade::GetPageBox(int32_t box, int32_t dimension) {
  return Guarded(0.0, [&] {
    // A box code or dimension code outside its range gives 0.0 instead of a value.
    if (Tree() == nullptr || box < kPDFMediaBox || box > kPDFArtBox || dimension < kPDFBoxLeft ||
        dimension > kPDFBoxBottom) {
      return 0.0;
    }
    return UserBoxValue(*Tree(), CurrentDocument->UnitsPerPoint, CurrentDocument->Origin, box,
                        dimension);
  });
}

int32_t TPDFFacade::SetMeasurementUnits(int32_t unitCode) {
  // Returns 1 even without a document, and any unknown code falls back to points (1.0); inches use
  // 1/72 because a point is 1/72 inch.
  if (CurrentDocument == nullptr) return 1;
  switch (unitCode) {
    case kPDFUnitMillimetres:
      CurrentDocument->UnitsPerPoint = 25.4 / 72;
      break;
    case kPDFUnitInches:
      CurrentDocument->UnitsPerPoint = 1.0 / 72;
      break;
    default:
      CurrentDocument->UnitsPerPoint = 1.0;
      break;
  }
  return 1;
}

int32_t TPDFFacade::SetOrigin(int32_t originCode) {
  if (CurrentDocument == nullptr) return 1;
  // Codes outside the known origins select 0.
  CurrentDocument->Origin =
      originCode < kPDFOriginBottomLeft || originCode > kPDFOriginBottomRight ? 0 : originCode;
  return 1;
}

int32_t TPDFFacade::NewPages(int32_t count) {
  return Guarded(0, [&] {
    TPDFPageTree* tree = Tree();
    if (tree == nullptr || count < 1 || count > kMaxNewPages) return 0;
    // The page counts are 64-bit so that old + count can be compared with INT32_MAX without
    // overflow.
    const int64_t old = tree->PageCount();
    // Page numbers are 32-bit: pages beyond the largest could not be selected.
    if (old + count > INT32_MAX) return 0;
    const double width = tree->PageWidth();
    const double height = tree->PageHeight();
    // Two objects are reserved for each page before inserting; with at most 99999 pages, 2 * count
    // stays in range.
    CurrentDocument->ReserveObjects(2 * count);
    // The new pages go after the last one and take the current page's width and height.
    tree->InsertPages(static_cast<int32_t>(old + 1), count, width, height);
    const int64_t now = tree->PageCount();
    // Returns the new page count, or 0 when the tree did not grow by exactly `count`.
    const int32_t result = now == old + count ? static_cast<int32_t>(now) : 0;
    if (CurrentFont != nullptr) SelectFont(FontId(CurrentFont));
    return result;
  });
}

int32_t TPDFFacade::AddImageFromFile(const std::string& fileName, int32_t index) {
  return Guarded(0, [&] {
    if (CurrentDocument == nullptr || !FileExists(fileName)) return 0;
    TFileStream stream(fileName, TFileMode::OpenRead);
    TPDFImage* image = CurrentDocument->AddImage(stream, index, CurrentDocument->ImageCompression);
    if (image == nullptr) return 0;
    // The new image becomes current and gets an id, or keeps the one it already has.
    CurrentImage = image;
    return ImageId(image);
  });
}

int32_t TPDFFacade::FitImage(double left, double top, double width, double height,
                             int32_t horizontalAlign, int32_t verticalAlign, int32_t rotation) {
  return Guarded(0, [&] {
    TPDFPageTree* tree = Tree();
    if (tree == nullptr || CurrentImage == nullptr) return 0;
    // The alignment and rotation codes are checked against their ranges before anything is placed.
    if (horizontalAlign < kPDFAlignLeft || horizontalAlign > kPDFAlignRight ||
        verticalAlign < kPDFAlignTop || verticalAlign > kPDFAlignBottom ||
        rotation < kPDFRotateNone || rotation > kPDFRotate180) {
      return 0;
    }
    // An image that is zero pixels wide or high is refused.
    if (CurrentImage->Width == 0 || CurrentImage->Height == 0) return 0;
    PlaceImage(*tree, *CurrentImage, CurrentDocument->UnitsPerPoint, CurrentDocument->Origin, left,
               top, width, height, horizontalAlign, verticalAlign, rotation);
    return 1;
  });
}

int32_t TPDFFacade::SetInformation(int32_t key, const std::string& value) {
  ErrorCode = kPDFErrorNone;
  return Guarded(0, [&] {
    if (CurrentDocument == nullptr) return 0;
    // Any encrypted state, supported or not, refuses changes to the Info values with
    // kPDFErrorInfoEncrypted.
    if (CurrentDocument->EncryptionState() != kPDFNotEncrypted) {
      ErrorCode = kPDFErrorInfoEncrypted;
      return 0;
    }
    if (key < kPDFInfoVersion || key > kPDFInfoProducer) {
      ErrorCode = kPDFErrorInfoKey;
      return 0;
    }
    if (key == kPDFInfoVersion) {
      // Only versions 1.0 to 1.5 are set; any other value leaves the version as it was.
      if (std::find(kVersions.begin(), kVersions.end(), value) != kVersions.end()) {
        CurrentDocument->SetVersion(value);
      }
    } else {
      CurrentDocument->SetInfoValue(kInfoKeys[key], value);
    }
    // Success is judged by reading the value back, so setting the version to "1.7" changes nothing
    // and returns 0.
    return GetInformation(key) == value ? 1 : 0;
  });
}

std::string TPDFFacade::GetInformation(int32_t key) {
  ErrorCode = kPDFErrorNone;
  return Guarded(std::string(), [&] {
    if (CurrentDocument == nullptr) return std::string();
    // The version comes from the document itself, not from Info, and keys outside Author to
    // ModDate give an empty string.
    if (key == kPDFInfoVersion) return CurrentDocument->Version;
    if (key < kPDFInfoAuthor || key > kPDFInfoModDate) return std::string();
    return CurrentDocument->GetInfoValue(kInfoKeys[key]);
  });
}

int32_t TPDFFacade::CompressContent() {
  Guarded(false,
          [&] { return CurrentDocument != nullptr && CurrentDocument->CompressAllContent(); });
  return 1;
}

int32_t TPDFFacade::SetPassword(const std::string& password) {
  // A document that is not encrypted, or that uses an unsupported handler, gets its own code
  // without the password being checked.
  return Guarded(kPDFPasswordWrong, [&] {
    if (CurrentDocument == nullptr) return kPDFPasswordWrong;
    const int32_t state = CurrentDocument->EncryptionState();
    if (state == kPDFNotEncrypted) return kPDFPasswordNotEncrypted;
    if (state != kPDFEncryptedSupported) return kPDFPasswordUnsupported;
    int32_t result = kPDFPasswordWrong;
    // Both checks decide the result: a password that works as both user and owner password gives
    // kPDFPasswordUserAndOwner, and a password valid in one role alone gives that role.
    if (CurrentDocument->CheckUserPassword(password)) {
      result = CurrentDocument->CheckOwnerPassword(password) ? kPDFPasswordUserAndOwner
                                                             : kPDFPasswordUser;
    } else if (CurrentDocument->CheckOwnerPassword(password)) {
      result = CurrentDocument->CheckUserPassword(password) ? kPDFPasswordUserAndOwner
                                                            : kPDFPasswordOwner;
    }
    // A password valid in either role is handed to AcceptPassword; a wrong one changes nothing.
    if (result != kPDFPasswordWrong) CurrentDocument->AcceptPassword(password);
    return result;
  });
}

int32_t TPDFFacade::Unencrypt() {
  return Guarded(0, [&] {
    if (CurrentDocument == nullptr || !CurrentDocument->RemoveEncryption()) return 0;
    // The current page is selected again, so its content and its font are set up afresh once the
    // encryption is removed.
    SelectPage(SelectedPage());
    return 1;
  });
}

int32_t TPDFFacade::Encrypted() {
  return Guarded(kPDFNotEncrypted, [&] {
    return CurrentDocument != nullptr ? CurrentDocument->EncryptionState() : kPDFNotEncrypted;
  });
}

int32_t TPDFFacade::PermissionsUnreadable() {
  return Guarded(0, [&] {
    if (CurrentDocument == nullptr) return 0;
    CurrentDocument->EncryptionState();
    return CurrentDocument->PermissionsUnreadable ? 1 : 0;
  });
}

int32_t TPDFFacade::Permissions(int32_t print, int32_t copy, int32_t modify, int32_t annotate,
                                int32_t fillForms, int32_t extract, int32_t assemble,
                                int32_t printHigh) {
  // The order of the switches fixes the bit order, from print at bit 0 to printHigh at bit 7, and
  // only a value of exactly 1 sets a bit.
  const int32_t switches[8] = {print,     copy,    modify,   annotate,
                               fillForms, extract, assemble, printHigh};
  int32_t lowByte = 0;
  for (int32_t bit = 0; bit < 8; ++bit) {
    if (switches[bit] == 1) lowByte |= 1 << bit;
  }
  // The check byte goes into bits 16 to 23: print and copy alone give low byte 3, check byte 0xA0
  // and the value 0xA00003.
  return lowByte | PermissionsCheckByte(lowByte) << 16;
}

int32_t TPDFFacade::Encrypt(const std::string& ownerPassword, const std::string& userPassword,
                            int32_t strength, int32_t permissions) {
  ErrorCode = kPDFErrorNone;
  return Guarded(0, [&] {
    if (CurrentDocument == nullptr) return 0;
    if (CurrentDocument->EncryptionState() != kPDFNotEncrypted) {
      ErrorCode = kPDFErrorAlreadyEncrypted;
      return 0;
    }
    if (strength != kPDFStrength40 && strength != kPDFStrength128) {
      ErrorCode = kPDFErrorBadStrength;
      return 0;
    }
    const int32_t lowByte = permissions & 0xFF;
    // A permissions value that Permissions did not build, such as a bare 3, fails this check.
    if (PermissionsCheckByte(lowByte) != (permissions >> 16 & 0xFF)) {
      ErrorCode = kPDFErrorBadPermissions;
      return 0;
    }
    // The first four switches pass as the basic permissions and the last four as the extended
    // ones.
    const auto basic = static_cast<TPDFPermissions>(lowByte & 0x0F);
    const auto extended = static_cast<TPDFPermissions>(lowByte >> 4 & 0x0F);
    bool encrypted = false;
    // This inner try turns an exception from EncryptDocument into kPDFErrorEncryptFailed, rather
    // than the bare 0 that Guarded would return.
    try {
      encrypted = CurrentDocument->EncryptDocument(ownerPassword, userPassword, basic, extended,
                                                   strength == kPDFStrength128);
    } catch (...) {
      encrypted = false;
    }
    if (!encrypted) {
      ErrorCode = kPDFErrorEncryptFailed;
      return 0;
    }
    // Whoever protected the document knows its password: it counts as
    // accepted, so that the document can still be changed and saved.
    CurrentDocument->AcceptPassword(userPassword);
    return 1;
  });
}

int32_t TPDFFacade::SelectFont(int32_t fontId) {
  return Guarded(0, [&] {
    TPDFFont* font = FontOf(fontId);
    TPDFPageTree* tree = Tree();
    // The font must belong to the current document, and a page tree must exist.
    if (font == nullptr || tree == nullptr || !CurrentDocument->HasFont(font)) return 0;
    CurrentFont = font;
    PutPageFont(*font);
    // Selecting a font always resets the text size to 12; SelectPage restores the earlier size
    // afterwards.
    tree->Painter->SetFont(font, 12);
    return 1;
  });
}

int32_t TPDFFacade::SelectedFont() const {
  for (size_t i = 0; i < FontIds.size(); ++i) {
    // The 1-based id of the current font, or 0 when no font is current or the current one was
    // never given an id.
    if (FontIds[i] == CurrentFont && CurrentFont != nullptr) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

double TPDFFacade::GetTextSize() {
  return Guarded(0.0, [&] { return Tree() != nullptr ? Tree()->Painter->FontSize : 0.0; });
}

int32_t TPDFFacade::LastErrorCode() const { return ErrorCode; }

std::string TPDFFacade::LastErrorText() const { return ErrorText; }

bool TPDFFacade::LastErrorFromReading() const { return ErrorFromReading; }

// The font's reference under its resource name in the selected page's /Font
// resources, kept when an equal reference is there already.
void TPDFFacade::PutPageFont(TPDFFont& font) {
  // A font without an indirect reference is never listed.
  if (font.Ref == nullptr) return;
  TPDFDictionary* resources = Tree()->PageResources();
  if (resources == nullptr) return;
  TPDFStructure& arena = *CurrentDocument->Structure;
  TPDFObject* fonts = resources->Get("Font", false);
  if (fonts == nullptr) {
    fonts = arena.NewDictionary();
    resources->Put("Font", fonts);
  } else if (auto* reference = dynamic_cast<TPDFIndRef*>(fonts)) {
    fonts = reference->Resolve();
  }
  auto* dictionary = dynamic_cast<TPDFDictionary*>(fonts);
  if (dictionary == nullptr) {
    resources->Detach("Font");
    dictionary = arena.NewDictionary();
    resources->Put("Font", dictionary);
  }
  TPDFObject* entry = dictionary->Get(font.Name, false);
  const auto* present = dynamic_cast<TPDFIndRef*>(entry);
  // An entry that is not a reference, or that refers to the same object number and generation, is
  // kept; a reference to anything else is replaced.
  if (entry != nullptr && (present == nullptr || (present->ObjectNumber == font.Ref->ObjectNumber &&
                                                  present->Generation == font.Ref->Generation))) {
    return;
  }
  if (entry != nullptr) dictionary->Detach(font.Name);
  dictionary->Put(font.Name, arena.NewReference(font.Ref->ObjectNumber, font.Ref->Generation));
}

int32_t TPDFFacade::ImageId(TPDFImage* image) {
  // Ids are 1-based positions in ImageIds: a known image keeps its id, and an unknown one is
  // appended.
  const auto found = std::find(ImageIds.begin(), ImageIds.end(), image);
  if (found != ImageIds.end()) return static_cast<int32_t>(found - ImageIds.begin() + 1);
  ImageIds.push_back(image);
  return static_cast<int32_t>(ImageIds.size());
}

int32_t TPDFFacade::FontId(TPDFFont* font) {
  // The same scheme as ImageId, over FontIds.
  const auto found = std::find(FontIds.begin(), FontIds.end(), font);
  if (found != FontIds.end()) return static_cast<int32_t>(found - FontIds.begin() + 1);
  FontIds.push_back(font);
  return static_cast<int32_t>(FontIds.size());
}

TPDFFont* TPDFFacade::FontOf(int32_t id) const {
  // An id outside 1 to the list size gives null.
  return id >= 1 && id <= static_cast<int32_t>(FontIds.size()) ? FontIds[id - 1] : nullptr;
}
