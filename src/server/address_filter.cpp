#include "server/address_filter.h"

#include <algorithm>

namespace corvalin {

namespace {

bool isLocalIPv4(const Endpoint::IPv4& a) {
  if (a[0] == 10 || a[0] == 127) return true;
  if (a[0] == 100 && a[1] >= 64 && a[1] <= 127) return true;
  if (a[0] == 169 && a[1] == 254) return true;
  if (a[0] == 172 && a[1] >= 16 && a[1] <= 31) return true;
  return a[0] == 192 && a[1] == 168;
}

bool isLocalIPv6(const Endpoint::IPv6& a) {
  if (a[0] == 0xFC || a[0] == 0xFD) return true;
  if (a[0] == 0xFE && a[1] >= 0x80 && a[1] <= 0xBF) return true;
  const bool firstTenZero = std::all_of(a.begin(), a.begin() + 10, [](auto b) { return b == 0; });
  if (firstTenZero && a[10] == 0 && a[11] == 0 && a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] == 1) return true;
  if (firstTenZero && a[10] == 0xFF && a[11] == 0xFF) return isLocalIPv4({a[12], a[13], a[14], a[15]});
  return false;
}

}  // namespace

bool isLocalAddress(const Endpoint& endpoint) {
  if (auto* v4 = std::get_if<Endpoint::IPv4>(&endpoint.host)) return isLocalIPv4(*v4);
  if (auto* v6 = std::get_if<Endpoint::IPv6>(&endpoint.host)) return isLocalIPv6(*v6);
  return false;
}

}  // namespace corvalin
