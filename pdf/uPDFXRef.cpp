#include "pdf/uPDFXRef.h"

#include "pdf/uPDFDocument.h"

bool TPDFDocument::LoadPDF(TStream&) { return false; }
bool TPDFDocument::ParseFileText() { return false; }
bool TPDFDocument::ReadHeader() { return false; }
bool TPDFDocument::ReadXRef() { return false; }
void TPDFDocument::XRefEntryFound(int32_t, int64_t, int32_t, char) {}
void TPDFDocument::TrailerFound(const std::string&) {}
void TPDFDocument::XRefSectionFound(int64_t) {}
void TPDFDocument::BuildObjectTable() {}
