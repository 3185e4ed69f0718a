/*
 * Turns a page's vertical resolution into the rows of a one-centimetre bank-statement margin, and
 * splits a delimited text one item per call by consuming it from the front.
 */
#include "tool/kv_split.h"

#include <cmath>

#include "imaging/EnDiGrph.h"

int32_t StatementTopOffset(const TDibGraphic& page) {
  return StatementTopOffset(static_cast<uint16_t>(page.GetYDpi()));
}

int32_t StatementTopOffset(uint16_t yDpi) {
  // Extended precision, so that the rounding matches at every resolution.
  return static_cast<int32_t>(std::llrint(static_cast<long double>(yDpi) / 2.54L));
}

std::string FetchToken(std::string& source, char delimiter) {
  const size_t at = source.find(delimiter);
  std::string token;
  if (at == std::string::npos) {
    token.swap(source);
  } else {
    token = source.substr(0, at);
    // Erasing through at + 1 also drops the delimiter, so "a;b" yields "a" and leaves "b" for the
    // next call.
    source.erase(0, at + 1);
  }
  return token;
}
