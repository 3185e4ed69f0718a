// ParseObject: PDF text into objects of the arena.
#include "pdf/uPDFStructure.h"

TPDFObject* TPDFStructure::ParseObject(std::string_view text) {
  size_t end = 0;
  return ParseObject(text, end);
}

TPDFObject* TPDFStructure::ParseObject(std::string_view, size_t& end) {
  end = 0;
  return nullptr;
}
