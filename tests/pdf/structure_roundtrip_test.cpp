// Object text read back: random object trees written with WriteText parse into
// the same trees, and writing what was parsed gives the same text again.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "pdf/uPDFStructure.h"
#include "structure_support.h"

using structure_test::SameTree;

namespace {

// Builds random trees in the given arena from a seeded mt19937, so two makers with the same seed
// build the same tree.
class TTreeMaker {
 public:
  TTreeMaker(TPDFStructure& arena, uint32_t seed) : arena_(arena), random_(seed) {}

  TPDFObject* Make(int depth) {
    // From depth 6 on, only kinds 0 to 6 can be picked, which rules out arrays and dictionaries
    // and ends the recursion.
    const int kind = Pick(0, depth >= 6 ? 6 : 8);
    switch (kind) {
      case 0:
        return arena_.NewBoolean(Pick(0, 1) == 1);
      case 1:
        return arena_.NewNull();
      case 2:
        return arena_.NewNumber(Number());
      case 3:
        return arena_.NewString(Bytes(12), Pick(0, 1) == 1);
      case 4:
        return arena_.NewName(Bytes(6));
      case 5:
        // Generations are written as plain digits, so they are never negative.
        return arena_.NewReference(static_cast<int32_t>(random_()), Pick(0, 65535));
      case 6:
        return arena_.NewNumber(Pick(-100, 100));
      case 7: {
        TPDFArray* array = arena_.NewArray();
        // The two top levels hold up to 40 items, and deeper levels hold up to 4, which keeps
        // trees wide but bounded.
        for (int i = Pick(0, depth < 2 ? 40 : 4); i > 0; --i) array->Add(Make(depth + 1));
        return array;
      }
      default: {
        TPDFDictionary* dictionary = arena_.NewDictionary();
        // Keys are up to five arbitrary bytes, so writing and reading names must escape and decode
        // delimiters, blanks and '#'.
        for (int i = Pick(0, 6); i > 0; --i) dictionary->Put(Bytes(5), Make(depth + 1));
        return dictionary;
      }
    }
  }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // Any bytes, often the ones that need escapes.
  std::string Bytes(int longest) {
    // These are the delimiters, the comment, escape and name characters, and the blank characters,
    // each of which the writer must escape or place with care.
    static const std::string kSpecial = "()\\/#%<>[]{} \r\n\t\b\f";
    std::string bytes;
    // About one byte in three comes from kSpecial. The others are any byte from 0 to 255, NUL
    // included.
    for (int i = Pick(0, longest); i > 0; --i)
      bytes += Pick(0, 2) == 0
                   ? kSpecial[static_cast<size_t>(Pick(0, static_cast<int>(kSpecial.size()) - 1))]
                   : static_cast<char>(Pick(0, 255));
    return bytes;
  }

  // Whole numbers over the 32-bit range, or up to four decimals.
  double Number() {
    // Half of the numbers are whole values over the full int32 range. The rest divide up to nine
    // digits by a power of ten, for example 123456789 / 10^4 = 12345.6789.
    if (Pick(0, 1) == 0) return static_cast<double>(static_cast<int32_t>(random_()));
    const int decimals = Pick(0, 4);
    double scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    return Pick(-999999999, 999999999) / scale;
  }

  TPDFStructure& arena_;
  std::mt19937 random_;
};

// For each seed and each setting of DecimalPlaces, the tree is written, then parsed in a separate
// arena with the same setting. The parsed tree must match the original, and writing it again must
// give the same text.
TEST(StructureRoundTrip, RandomTreesReadBackAsWritten) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    TPDFStructure arena;
    for (int32_t decimals : {4, 8}) {
      arena.DecimalPlaces = decimals;
      // Each maker starts fresh from the same seed, so both decimal settings see the same shape of
      // tree.
      TTreeMaker maker(arena, seed);
      const TPDFObject* tree = maker.Make(0);
      const std::string text = tree->WriteText();
      TPDFStructure other;
      other.DecimalPlaces = decimals;
      // The appended blank gives the last word an end. In the parser table, "<>" alone reads as
      // nil while "<> x" reads as an empty hex string.
      const TPDFObject* parsed = other.ParseObject(text + " ");
      std::string why;
      ASSERT_TRUE(SameTree(tree, parsed, {}, why)) << "seed " << seed << ": " << why;
      ASSERT_EQ(parsed->WriteText(), text) << "seed " << seed;
    }
  }
}

TEST(StructureRoundTrip, StreamsKeepTheirBytes) {
  TPDFStructure arena;
  std::string data;
  // The data holds every byte value, followed by the stream's own end keyword and a line end. It
  // must come back whole even though it contains the word that closes a stream.
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  data += "endstream\r\n";
  TPDFStream* stream = arena.NewStream(data);
  stream->Dictionary->Put("Type", arena.NewName("XObject"));
  const std::string text = stream->WriteText();
  // The stream is wrapped as indirect object 5 so that ReadObject can find it by that number.
  const std::string file = "5 0 obj\n" + text + "\nendobj\n";
  TPDFStructure other;
  const TPDFObject* read = structure_test::ReadObject(other, file, 5);
  std::string why;
  EXPECT_TRUE(SameTree(stream, read, {}, why)) << why;
}

}  // namespace
