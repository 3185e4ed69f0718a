#pragma once
// Start with the system: an XDG autostart entry ($XDG_CONFIG_HOME/autostart,
// else ~/.config/autostart) named after the value, whose Exec is the program.
#include <string>

bool WriteAutostart(const std::string& valueName, const std::string& programPath);
bool DeleteAutostart(const std::string& valueName);
// The program path of the entry; false when there is none.
bool ReadAutostart(const std::string& valueName, std::string& programPath);
