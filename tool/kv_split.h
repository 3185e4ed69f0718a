#pragma once
// Two small helpers of the per-page handler: the top margin of a bank
// statement and the splitting of a delimited text one item at a time.
#include <cstdint>
#include <string>

class TDibGraphic;

// Rows in one centimetre at the page image's own vertical resolution, rounded
// half to even; never negative.
int32_t StatementTopOffset(const TDibGraphic& page);
int32_t StatementTopOffset(uint16_t yDpi);

// The text before the first `delimiter` in `source`, which loses that text and
// the delimiter; without a delimiter all of `source`, which is left empty.
std::string FetchToken(std::string& source, char delimiter);
