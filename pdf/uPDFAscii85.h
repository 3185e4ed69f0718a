#pragma once
// ASCII85 decoding of PDF stream data.
#include <string>

// The decoded bytes; data that does not end with "~>" (white space aside)
// gives an empty result. Never raises.
std::string Ascii85Decode(const std::string& data);
