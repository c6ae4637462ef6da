#include "security/local_addresses.h"

#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

namespace corvalin {

std::vector<LocalAddress> localAddressesFrom(const ifaddrs* list) {
  std::vector<LocalAddress> addresses;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    if (entry->ifa_addr->sa_family != AF_INET) continue;
    char host[1025];
    if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
      continue;
    }
    addresses.push_back({host, entry->ifa_name ? entry->ifa_name : ""});
  }
  return addresses;
}

std::vector<LocalAddress> localAddresses() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return {};
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
  return localAddressesFrom(list.get());
}

std::vector<LocalAddress> localAddressesWithIPv6From(const ifaddrs* list) {
  std::vector<LocalAddress> addresses = localAddressesFrom(list);
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET6) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
    if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) || IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) ||
        IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) || IN6_IS_ADDR_MULTICAST(&in6->sin6_addr)) {
      continue;
    }
    char host[1025];
    if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in6), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
      continue;
    }
    addresses.push_back({host, entry->ifa_name ? entry->ifa_name : ""});
  }
  return addresses;
}

std::vector<LocalAddress> localAddressesWithIPv6() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return {};
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
  return localAddressesWithIPv6From(list.get());
}

std::vector<std::string> addressTexts(const std::vector<LocalAddress>& addresses) {
  std::vector<std::string> texts;
  texts.reserve(addresses.size());
  for (const auto& address : addresses) texts.push_back(address.address);
  return texts;
}

}  // namespace corvalin
