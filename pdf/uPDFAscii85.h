#pragma once
// ASCII85 decoding of PDF stream data.
#include <string>

// The decoded bytes; data that does not end with "~>" (white space aside)
// gives an empty result. A leading "<~" (the Adobe framing) opens the data.
// Groups above 32 bits decode as zeros. Never raises.
std::string Ascii85Decode(const std::string& data);
