#pragma once
// Starting a program the way a shell "open" of it would: detached, hidden, in
// the given working folder, with no shell between (so no text is interpreted).
#include <string>
#include <vector>

// False when the program could not be started.
bool ShellOpenHidden(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& workingFolder);
