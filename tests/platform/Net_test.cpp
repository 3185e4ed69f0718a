/*
 * Checks the host-name, local IPv4 address and reverse-lookup helpers against the system's own
 * answers and against malformed input.
 */
#include "platform/Net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(Net, ComputerNameIsTheHostName) {
  char name[256] = {};
  // One byte short of the buffer, so the zeroed last byte keeps the name terminated if it is cut.
  gethostname(name, sizeof name - 1);
  EXPECT_EQ(ComputerName(), name);
  EXPECT_FALSE(ComputerName().empty());
}

TEST(Net, LocalAddressIsDottedQuadOrEmpty) {
  std::string address = LocalIPv4Address();
  in_addr parsed{};
  if (!address.empty()) {
    EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
  }
}

TEST(Net, ReverseLookup) {
  EXPECT_FALSE(ReverseLookup("127.0.0.1").empty());
  EXPECT_EQ(ReverseLookup("::ffff:127.0.0.1"), ReverseLookup("127.0.0.1"));
  EXPECT_EQ(ReverseLookup("not an address"), "");
  EXPECT_EQ(ReverseLookup(""), "");
}

}  // namespace
