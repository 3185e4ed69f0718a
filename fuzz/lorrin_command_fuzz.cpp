// The share server's command words from a client's read: the text is split
// into words as the protocol does (the command, then its arguments), and the
// numbers are read from them. Splitting gives back the text it took, a
// resolution is always one a scanner may be asked for, and a page number read
// from a word agrees with the word.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "share/main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(kMaxCommandBytes)) return 0;  // dropped unread
  const std::string original(reinterpret_cast<const char*>(data), size);
  std::string text = original;
  std::string rebuilt;
  int words = 0;
  while (!text.empty() && words < 8) {
    const std::string before = text;
    const std::string word = FetchToken(text);
    if (word.find(' ') != std::string::npos) std::abort();
    const bool split = text.size() != before.size() - word.size();
    if (split && before != word + " " + text) std::abort();
    if (!split && (!text.empty() || word != before)) std::abort();
    rebuilt += words++ ? " " + word : word;

    const int32_t resolution = ResolutionFromWord(word);
    if (resolution != kDefaultResolution &&
        (resolution < kMinResolution || resolution > kMaxResolution))
      std::abort();
    const int32_t page = StrToIntDef(word, 1);
    const int32_t digits = DigitsToIntDef(word, -1);
    if (digits >= 0 && digits != page) std::abort();  // digits read the same either way
    if (digits >= 0 && word.find_first_not_of("0123456789") != std::string::npos) std::abort();
    // A short signed number reads as itself.
    const size_t sign = !word.empty() && (word[0] == '+' || word[0] == '-') ? 1 : 0;
    if (word.size() > sign && word.size() - sign <= 9 &&
        word.find_first_not_of("0123456789", sign) == std::string::npos && page != std::stoi(word))
      std::abort();
  }
  if (words < 8 && rebuilt != original.substr(0, rebuilt.size())) std::abort();
  return 0;
}
