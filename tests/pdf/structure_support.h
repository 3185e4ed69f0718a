#pragma once
// Helpers of the PDF object tests: comparing object trees, and cutting the
// objects of a PDF file the way the document does (the object's text after
// "obj", a stream's data by its /Length).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "pdf/uPDFStructure.h"

namespace structure_test {

// How two trees are compared: `ordered` dictionaries keep their pair order;
// `hexForm` compares the written form of strings too.
struct TCompare {
  bool ordered = true;
  bool hexForm = true;
};

// Whether two object trees hold the same values; the first difference goes
// to `why`.
inline bool SameTree(const TPDFObject* a, const TPDFObject* b, const TCompare& how,
                     std::string& why) {
  if (a == nullptr || b == nullptr) {
    if (a != b) why = "one side is nil";
    return a == b;
  }
  const auto fail = [&why, a, b](const char* what) {
    why = std::string(what) + ": " + a->WriteText() + " / " + b->WriteText();
    return false;
  };
  if (typeid(*a) != typeid(*b)) return fail("classes differ");
  if (const auto* x = dynamic_cast<const TPDFNumeric*>(a)) {
    const double y = static_cast<const TPDFNumeric*>(b)->Number;
    return std::fabs(x->Number - y) <= 1e-9 * std::fmax(1, std::fabs(y)) || fail("numbers");
  }
  if (const auto* x = dynamic_cast<const TPDFBoolean*>(a))
    return x->Truth == static_cast<const TPDFBoolean*>(b)->Truth || fail("booleans");
  if (const auto* x = dynamic_cast<const TPDFString*>(a)) {
    const auto* y = static_cast<const TPDFString*>(b);
    return (x->Text == y->Text && (!how.hexForm || x->Hex == y->Hex)) || fail("strings");
  }
  if (const auto* x = dynamic_cast<const TPDFName*>(a))
    return x->Text == static_cast<const TPDFName*>(b)->Text || fail("names");
  if (const auto* x = dynamic_cast<const TPDFIndRef*>(a)) {
    const auto* y = static_cast<const TPDFIndRef*>(b);
    return (x->ObjectNumber == y->ObjectNumber && x->Generation == y->Generation) ||
           fail("references");
  }
  if (const auto* x = dynamic_cast<const TPDFArray*>(a)) {
    const auto* y = static_cast<const TPDFArray*>(b);
    if (x->Count() != y->Count()) return fail("array lengths");
    for (int32_t i = 0; i < x->Count(); ++i)
      if (!SameTree(x->Item(i), y->Item(i), how, why)) return false;
    return true;
  }
  if (const auto* x = dynamic_cast<const TPDFDictionary*>(a)) {
    const auto* y = static_cast<const TPDFDictionary*>(b);
    if (x->Count() != y->Count()) return fail("dictionary sizes");
    for (int32_t i = 0; i < x->Count(); ++i) {
      const TPDFPair pair = x->PairAt(i);
      const int32_t j = how.ordered ? i : y->IndexOfKey(pair.Key->Text);
      if (j < 0 || y->PairAt(j).Key->Text != pair.Key->Text) return fail("keys");
      if (!SameTree(pair.Value, y->PairAt(j).Value, how, why)) return false;
    }
    return true;
  }
  if (const auto* x = dynamic_cast<const TPDFStream*>(a)) {
    const auto* y = static_cast<const TPDFStream*>(b);
    return (x->Content == y->Content || fail("stream data")) &&
           SameTree(x->Dictionary, y->Dictionary, how, why);
  }
  return true;  // null
}

// The text of indirect object `number` of a file: what follows "number 0 obj"
// up to its "endobj"; empty when the file has no such object.
inline std::string ObjectText(const std::string& file, int number) {
  const std::string header = std::to_string(number) + " 0 obj";
  for (size_t at = file.find(header); at != std::string::npos; at = file.find(header, at + 1)) {
    if (at > 0 && file[at - 1] != '\n' && file[at - 1] != '\r') continue;
    const size_t start = at + header.size();
    const size_t end = file.find("endobj", start);
    return file.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return {};
}

// Object `number` of a file parsed into the arena, with a stream's data cut
// after its dictionary by /Length (a reference to another object is followed).
inline TPDFObject* ReadObject(TPDFStructure& arena, const std::string& file, int number) {
  const std::string text = ObjectText(file, number);
  size_t end = 0;
  TPDFObject* object = arena.ParseObject(text, end);
  auto* dictionary = dynamic_cast<TPDFDictionary*>(object);
  const size_t keyword = text.find("stream", end);
  if (dictionary == nullptr || keyword == std::string::npos) return object;
  size_t start = keyword + 6;
  if (text.compare(start, 2, "\r\n") == 0)
    start += 2;
  else
    start += 1;
  int32_t length = dictionary->GetInteger("Length", -1);
  if (const auto* reference = dynamic_cast<const TPDFIndRef*>(dictionary->Get("Length", false))) {
    TPDFStructure scratch;
    const auto* value = dynamic_cast<const TPDFNumeric*>(
        scratch.ParseObject(ObjectText(file, reference->ObjectNumber)));
    length = value != nullptr ? value->AsInteger() : -1;
  }
  if (length < 0) return object;
  TPDFStream* stream = arena.NewStream(text.substr(start, static_cast<size_t>(length)));
  stream->Dictionary->Assign(dictionary);
  return stream;
}

// The standard output of a command; a failing command fails the test.
inline std::string CommandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string output;
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  char block[65536];
  for (size_t got; (got = fread(block, 1, sizeof block, pipe.get())) > 0;)
    output.append(block, got);
  const int status = pclose(pipe.release());
  EXPECT_EQ(status, 0) << command;
  return output;
}

}  // namespace structure_test
