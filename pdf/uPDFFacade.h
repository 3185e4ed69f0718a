#pragma once
// TPDFFacade: the one entry into the PDF engine.
//
// A façade holds a list of documents, one of them selected, and for the
// selected document a selected image and a selected font; every page operation
// acts on the selected page of the selected document. A new façade holds one
// blank one-page document with page 1 selected. Every method takes and returns
// plain values and never raises: a failure gives 0, false or an empty text, and
// some methods also leave a last-error code (LastErrorCode). Documents, images
// and fonts are handed out as identifiers (0 means none) that stay valid while
// the façade lives. Lengths and positions are in the selected document's unit
// (points, millimetres or inches) and measured from its origin corner.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TStream;
class TPDFDocument;
class TPDFImage;
class TPDFFont;
class TPDFPageTree;

// Last-error codes.
inline constexpr int32_t kPDFErrorNone = 0;
inline constexpr int32_t kPDFErrorBadStrength = 101;
inline constexpr int32_t kPDFErrorBadPermissions = 102;
inline constexpr int32_t kPDFErrorAlreadyEncrypted = 103;
inline constexpr int32_t kPDFErrorEncryptFailed = 104;
inline constexpr int32_t kPDFErrorInfoEncrypted = 201;
inline constexpr int32_t kPDFErrorInfoKey = 202;

// Unit codes of SetMeasurementUnits.
inline constexpr int32_t kPDFUnitPoints = 0;
inline constexpr int32_t kPDFUnitMillimetres = 1;
inline constexpr int32_t kPDFUnitInches = 2;

// Origin codes of SetOrigin.
inline constexpr int32_t kPDFOriginBottomLeft = 0;
inline constexpr int32_t kPDFOriginTopLeft = 1;
inline constexpr int32_t kPDFOriginTopRight = 2;
inline constexpr int32_t kPDFOriginBottomRight = 3;

// Box codes of GetPageBox.
inline constexpr int32_t kPDFMediaBox = 1;
inline constexpr int32_t kPDFCropBox = 2;
inline constexpr int32_t kPDFBleedBox = 3;
inline constexpr int32_t kPDFTrimBox = 4;
inline constexpr int32_t kPDFArtBox = 5;

// Dimension codes of GetPageBox.
inline constexpr int32_t kPDFBoxLeft = 0;
inline constexpr int32_t kPDFBoxTop = 1;
inline constexpr int32_t kPDFBoxWidth = 2;
inline constexpr int32_t kPDFBoxHeight = 3;
inline constexpr int32_t kPDFBoxRight = 4;
inline constexpr int32_t kPDFBoxBottom = 5;

// Information keys of SetInformation (0 to 6) and GetInformation (0 to 8).
inline constexpr int32_t kPDFInfoVersion = 0;
inline constexpr int32_t kPDFInfoAuthor = 1;
inline constexpr int32_t kPDFInfoTitle = 2;
inline constexpr int32_t kPDFInfoSubject = 3;
inline constexpr int32_t kPDFInfoKeywords = 4;
inline constexpr int32_t kPDFInfoCreator = 5;
inline constexpr int32_t kPDFInfoProducer = 6;
inline constexpr int32_t kPDFInfoCreationDate = 7;
inline constexpr int32_t kPDFInfoModDate = 8;

// Alignments and rotations of FitImage.
inline constexpr int32_t kPDFAlignLeft = 0;
inline constexpr int32_t kPDFAlignCentre = 1;
inline constexpr int32_t kPDFAlignRight = 2;
inline constexpr int32_t kPDFAlignTop = 0;
inline constexpr int32_t kPDFAlignMiddle = 1;
inline constexpr int32_t kPDFAlignBottom = 2;
inline constexpr int32_t kPDFRotateNone = 0;
inline constexpr int32_t kPDFRotate90CounterClockwise = 1;
inline constexpr int32_t kPDFRotate90Clockwise = 2;
inline constexpr int32_t kPDFRotate180 = 3;

// Encryption strengths of Encrypt.
inline constexpr int32_t kPDFStrength40 = 0;
inline constexpr int32_t kPDFStrength128 = 1;

// Results of Encrypted.
inline constexpr int32_t kPDFNotEncrypted = 0;
inline constexpr int32_t kPDFEncryptedSupported = 1;
inline constexpr int32_t kPDFEncryptedUnsupported = 2;

// The last position at which SaveToFile can place an object, as an entry of
// its cross-reference table gives 10 digits: a save that would place one
// beyond fails, and a document larger than this is too large to be saved.
inline constexpr int64_t kPDFMaxDocumentBytes = 9999999999;

// Results of SetPassword.
inline constexpr int32_t kPDFPasswordWrong = 0;
inline constexpr int32_t kPDFPasswordUser = 1;
inline constexpr int32_t kPDFPasswordOwner = 2;
inline constexpr int32_t kPDFPasswordNotEncrypted = 3;
inline constexpr int32_t kPDFPasswordUnsupported = 4;
inline constexpr int32_t kPDFPasswordUserAndOwner = 5;

class TPDFFacade {
 public:
  TPDFFacade();
  ~TPDFFacade();
  TPDFFacade(const TPDFFacade&) = delete;
  TPDFFacade& operator=(const TPDFFacade&) = delete;

  // 1 loaded (the new document is selected), 0 not. The file is mapped, not
  // read whole; a file that another program cuts short or writes while it is
  // loaded, or before the document is saved, fails the load or the save.
  int32_t LoadFromFile(const std::string& fileName);
  int32_t LoadFromStream(TStream& stream);
  // 1 saved, 0 not; the selected document's ModDate becomes the current time.
  // XMP metadata of the document is brought in line with its Info dictionary
  // first, a PDF/A claim dropped where the document no longer keeps it
  // (TPDFDocument::UpdateXmpMetadata); metadata claiming PDF/A that cannot be
  // read fails the save (LastErrorFromReading). A failure leaves its reason in
  // LastErrorText.
  int32_t SaveToFile(const std::string& fileName);
  // As SaveToFile, and the saved file is loaded again before it takes the old
  // file's place: it must hold `pageCount` pages, each reached once, and each
  // from `firstDrawnPage` on (0: none) must draw an image; otherwise 0 and the
  // old file stays.
  int32_t SaveToFileChecked(const std::string& fileName, int32_t pageCount, int32_t firstDrawnPage);

  int32_t SelectDocument(int32_t documentId);
  // The selected document's identifier.
  int32_t SelectedDocument() const;
  int32_t PageCount();
  int32_t SelectPage(int32_t pageNumber);
  int32_t SelectedPage();
  // 1 when the paper name is known ("A4", "Letter landscape", ...), else 0.
  int32_t SetPageSize(const std::string& paperName);
  int32_t SetPageDimensions(double width, double height);
  double PageWidth();
  double PageHeight();
  double GetPageBox(int32_t box, int32_t dimension);
  int32_t SetMeasurementUnits(int32_t unitCode);
  int32_t SetOrigin(int32_t originCode);
  // The new page count, or 0; the first new page is selected.
  int32_t NewPages(int32_t count);
  // The new image's identifier, or 0; `index` picks the page of a multi-page file.
  int32_t AddImageFromFile(const std::string& fileName, int32_t index);
  int32_t FitImage(double left, double top, double width, double height, int32_t horizontalAlign,
                   int32_t verticalAlign, int32_t rotation);
  int32_t SetInformation(int32_t key, const std::string& value);
  std::string GetInformation(int32_t key);
  int32_t CompressContent();
  int32_t SetPassword(const std::string& password);
  int32_t Unencrypt();
  int32_t Encrypted();
  // 1 when the selected document's standard security handler gives its
  // permissions (/P) missing or as no whole number, which readers refuse (its
  // encryption then counts as unsupported); else 0.
  int32_t PermissionsUnreadable();
  // A switch counts as granted only when it is 1.
  int32_t Permissions(int32_t print, int32_t copy, int32_t modify, int32_t annotate,
                      int32_t fillForms, int32_t extract, int32_t assemble, int32_t printHigh);
  int32_t Encrypt(const std::string& ownerPassword, const std::string& userPassword,
                  int32_t strength, int32_t permissions);
  int32_t SelectFont(int32_t fontId);
  int32_t SelectedFont() const;
  double GetTextSize();
  int32_t LastErrorCode() const;
  // Why the last save failed, in words (the system's reason where there is
  // one: "No space left on device"); empty after a successful save.
  std::string LastErrorText() const;
  // Whether the last save failed because of what the load could not read of
  // the document (an object not read whole that it would change, metadata
  // that cannot be read), not because of the saving.
  bool LastErrorFromReading() const;

 private:
  // A new document, loaded by `load`, added and selected: 1; else 0.
  int32_t LoadDocument(const std::function<bool(TPDFDocument&)>& load);
  // The selected document's page tree, or none.
  TPDFPageTree* Tree() const;
  void PutPageFont(TPDFFont& font);
  int32_t ImageId(TPDFImage* image);
  int32_t FontId(TPDFFont* font);
  TPDFFont* FontOf(int32_t id) const;

  // Frees a document where its type is complete.
  struct TDocumentDeleter {
    void operator()(TPDFDocument* document) const;
  };

  std::vector<std::unique_ptr<TPDFDocument, TDocumentDeleter>> Documents;
  TPDFDocument* CurrentDocument = nullptr;
  TPDFImage* CurrentImage = nullptr;
  TPDFFont* CurrentFont = nullptr;
  int32_t ErrorCode = 0;
  std::string ErrorText;
  bool ErrorFromReading = false;
  std::string TempPath;
  // Identifier n stands for entry n - 1; entries are never removed.
  std::vector<TPDFImage*> ImageIds;
  std::vector<TPDFFont*> FontIds;
};
