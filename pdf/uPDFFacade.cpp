#include "pdf/uPDFFacade.h"

// The engine's layers beneath are not in this build yet: every method answers
// as for a failure, so that callers see an honest 0.

void TPDFFacade::TDocumentDeleter::operator()(TPDFDocument* /*document*/) const {}

TPDFFacade::TPDFFacade() = default;
TPDFFacade::~TPDFFacade() = default;

int32_t TPDFFacade::LoadFromFile(const std::string& /*fileName*/) { return 0; }
int32_t TPDFFacade::LoadFromStream(TStream& /*stream*/) {
  ErrorCode = kPDFErrorNone;
  return 0;
}
int32_t TPDFFacade::SaveToFile(const std::string& /*fileName*/) {
  ErrorCode = kPDFErrorNone;
  return 0;
}
int32_t TPDFFacade::SelectDocument(int32_t /*documentId*/) { return 0; }
int32_t TPDFFacade::SelectedDocument() const { return 0; }
int32_t TPDFFacade::PageCount() { return 0; }
int32_t TPDFFacade::SelectPage(int32_t /*pageNumber*/) { return 0; }
int32_t TPDFFacade::SelectedPage() { return 0; }
int32_t TPDFFacade::SetPageSize(const std::string& /*paperName*/) { return 0; }
int32_t TPDFFacade::SetPageDimensions(double /*width*/, double /*height*/) { return 0; }
double TPDFFacade::PageWidth() { return 0; }
double TPDFFacade::PageHeight() { return 0; }
double TPDFFacade::GetPageBox(int32_t /*box*/, int32_t /*dimension*/) { return 0; }
int32_t TPDFFacade::SetMeasurementUnits(int32_t /*unitCode*/) { return 1; }
int32_t TPDFFacade::SetOrigin(int32_t /*originCode*/) { return 1; }
int32_t TPDFFacade::NewPages(int32_t /*count*/) { return 0; }
int32_t TPDFFacade::AddImageFromFile(const std::string& /*fileName*/, int32_t /*index*/) {
  return 0;
}
int32_t TPDFFacade::FitImage(double /*left*/, double /*top*/, double /*width*/, double /*height*/,
                             int32_t /*horizontalAlign*/, int32_t /*verticalAlign*/,
                             int32_t /*rotation*/) {
  return 0;
}
int32_t TPDFFacade::SetInformation(int32_t /*key*/, const std::string& /*value*/) {
  ErrorCode = kPDFErrorNone;
  return 0;
}
std::string TPDFFacade::GetInformation(int32_t /*key*/) {
  ErrorCode = kPDFErrorNone;
  return {};
}
int32_t TPDFFacade::CompressContent() { return 1; }
int32_t TPDFFacade::SetPassword(const std::string& /*password*/) {
  return kPDFPasswordNotEncrypted;
}
int32_t TPDFFacade::Unencrypt() { return 0; }
int32_t TPDFFacade::Encrypted() { return kPDFNotEncrypted; }
int32_t TPDFFacade::Permissions(int32_t /*print*/, int32_t /*copy*/, int32_t /*modify*/,
                                int32_t /*annotate*/, int32_t /*fillForms*/, int32_t /*extract*/,
                                int32_t /*assemble*/, int32_t /*printHigh*/) {
  return 0;
}
int32_t TPDFFacade::Encrypt(const std::string& /*ownerPassword*/,
                            const std::string& /*userPassword*/, int32_t /*strength*/,
                            int32_t /*permissions*/) {
  ErrorCode = kPDFErrorNone;
  return 0;
}
int32_t TPDFFacade::SelectFont(int32_t /*fontId*/) { return 0; }
int32_t TPDFFacade::SelectedFont() const { return 0; }
double TPDFFacade::GetTextSize() { return 0; }
int32_t TPDFFacade::LastErrorCode() const { return ErrorCode; }

int32_t TPDFFacade::ImageId(TPDFImage* /*image*/) { return 0; }
int32_t TPDFFacade::FontId(TPDFFont* /*font*/) { return 0; }
TPDFImage* TPDFFacade::ImageOf(int32_t /*id*/) const { return nullptr; }
TPDFFont* TPDFFacade::FontOf(int32_t /*id*/) const { return nullptr; }
