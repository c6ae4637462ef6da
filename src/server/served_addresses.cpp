#include "server/served_addresses.h"

#include <arpa/inet.h>

namespace corvalin {
namespace {

bool isIPv4(const std::string& text) {
  in_addr parsed{};
  return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

// The same address in two spellings ("fd00::1" and "fd00:0::1") is one.
bool sameAddress(const std::string& a, const std::string& b) {
  in6_addr a6{}, b6{};
  in_addr a4{}, b4{};
  if (::inet_pton(AF_INET, a.c_str(), &a4) == 1 && ::inet_pton(AF_INET, b.c_str(), &b4) == 1) {
    return a4.s_addr == b4.s_addr;
  }
  if (::inet_pton(AF_INET6, a.c_str(), &a6) == 1 && ::inet_pton(AF_INET6, b.c_str(), &b6) == 1) {
    return IN6_ARE_ADDR_EQUAL(&a6, &b6);
  }
  return a == b;
}

}  // namespace

std::vector<LocalAddress> servedAddresses(const std::string& bindAddress, const std::vector<LocalAddress>& local) {
  if (bindAddress == "::" || bindAddress.empty()) return local;
  std::vector<LocalAddress> served;
  if (bindAddress == "0.0.0.0") {
    for (const auto& address : local) {
      if (isIPv4(address.address)) served.push_back(address);
    }
    return served;
  }
  for (const auto& address : local) {
    if (sameAddress(address.address, bindAddress)) served.push_back(address);
  }
  if (served.empty()) served.push_back({bindAddress, ""});  // loopback, or not listed as an interface address
  return served;
}

}  // namespace corvalin
