/*
 * ComputerName asks the system for this computer's host name, LocalIPv4Address resolves that name
 * through the resolver, and ReverseLookup turns a numeric address back into a name; each gives ""
 * instead of failing.
 */
#include "platform/Net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

std::string ComputerName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps its last byte zero, so the name ends even when
  // gethostname cuts it short without a terminator.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string LocalIPv4Address() {
  std::string host = ComputerName();
  if (host.empty()) return "";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return "";
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  bool ok = ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
  ::freeaddrinfo(found);
  return ok ? text : "";
}

std::string ReverseLookup(const std::string& address) {
  // A peer of a dual-stack socket shows its IPv4 address in mapped form.
  std::string numeric = address;
  const std::string mapped = "::ffff:";
  if (numeric.size() > mapped.size() && numeric.compare(0, mapped.size(), mapped) == 0 &&
      numeric.find('.') != std::string::npos)
    numeric = numeric.substr(mapped.size());
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  // IPv4 is tried first, and whichever family parses sets both the family field and the length
  // getnameinfo is given.
  if (::inet_pton(AF_INET, numeric.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, numeric.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    length = sizeof *v6;
  } else {
    return "";
  }
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes the look-up fail rather than hand back the numeric text, so an address with
  // no name gives "".
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
    return "";
  return host;
}
