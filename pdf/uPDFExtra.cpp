#include "pdf/uPDFExtra.h"

bool IsPDFNumber(const std::string&) { return false; }
double PDFStrToFloat(const std::string&) { return 0; }
std::string PDFFloatToStr(int32_t, int32_t, double) { return "0"; }
std::string PDFDateNow() { return {}; }
std::string PDFDateText(TDateTime, int32_t) { return {}; }
