#include "pdf/uPDFAscii85.h"

std::string Ascii85Decode(const std::string&) { return {}; }
