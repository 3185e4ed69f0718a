#pragma once
// Reading a whole file of outside origin with a bound on its size, for the
// parsers of the platform layer (settings files, version records).
#include <cstddef>
#include <string>

// The file's first `limit` bytes; `truncated` tells whether it holds more.
// False when it cannot be opened or is no regular file.
bool ReadFileBounded(const std::string& path, size_t limit, std::string& content, bool& truncated);
