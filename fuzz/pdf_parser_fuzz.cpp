// The PDF object parser over arbitrary bytes: parsing, writing the result and
// the lookups and releases the document makes on parsed objects must neither
// crash nor read outside the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pdf/uPDFStructure.h"

namespace {

void Exercise(TPDFStructure& arena, TPDFObject* object) {
  if (auto* dictionary = dynamic_cast<TPDFDictionary*>(object)) {
    (void)dictionary->TypeName();
    (void)dictionary->GetInteger("Length", -1);
    (void)dictionary->GetText("Type");
    (void)dictionary->Get("Filter", true);
    if (dictionary->Count() > 0) {
      const TPDFPair first = dictionary->PairAt(0);
      if (first.Key != nullptr) dictionary->Remove(first.Key->Text);
    }
    TPDFDictionary* copy = arena.NewDictionary();
    copy->Assign(dictionary);
    TPDFStructure other;
    other.NewDictionary()->Assign(dictionary);
  } else if (auto* array = dynamic_cast<TPDFArray*>(object)) {
    if (array->Count() > 1) {
      array->Move(0, array->Count() - 1);
      (void)array->IndexOfText(array->Item(0));
      array->Delete(0);
    }
  }
  object->Renumber(7);
  arena.RenumberReferences(-3, true);
  object->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TPDFStructure arena;
  size_t end = 0;
  TPDFObject* object = arena.ParseObject(text, end);
  if (end > size) __builtin_trap();
  if (object == nullptr) return 0;
  (void)object->WriteText();
  Exercise(arena, object);
  for (int32_t i = 0; i < arena.ObjectCount(); ++i) arena.FreeObject(arena.ObjectAt(i));
  arena.Clear();
  return 0;
}
