#pragma once
// Host names and addresses.
#include <string>

std::string ComputerName();
// The first IPv4 address of this computer's name, "" when it has none.
std::string LocalIPv4Address();
// The host name for a numeric address, "" when the look-up fails.
std::string ReverseLookup(const std::string& address);
