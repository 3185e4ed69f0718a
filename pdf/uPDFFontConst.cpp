#include "pdf/uPDFFontConst.h"

std::string PDFTextToAnsi(const std::string& bytes) { return bytes; }
std::string AnsiToPDFText(const std::string& text) { return text; }
uint8_t PDFDocToAnsiByte(uint8_t pdfDocByte) { return pdfDocByte; }
uint8_t AnsiToPDFDocByte(uint8_t ansiByte) { return ansiByte; }
