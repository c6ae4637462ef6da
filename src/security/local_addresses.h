#pragma once

#include <ifaddrs.h>

#include <string>
#include <vector>

namespace corvalin {

// One IPv4 address of this computer and the interface that holds it.
struct LocalAddress {
  std::string address;  // numeric, "192.168.1.20"
  std::string interfaceName;

  friend bool operator==(const LocalAddress&, const LocalAddress&) = default;
};

// Every IPv4 address of an interface that is up and not a loopback, in the
// order of the system's interface list (getifaddrs), duplicates kept. An
// entry that cannot be turned into numeric text is skipped; when the list
// cannot be read the result is empty. IPv6 addresses are never listed.
std::vector<LocalAddress> localAddresses();

// The same walk over a given interface list (for tests).
std::vector<LocalAddress> localAddressesFrom(const ifaddrs* list);

// Just the address texts, in order (the pairing link's hosts).
std::vector<std::string> addressTexts(const std::vector<LocalAddress>& addresses);

}  // namespace corvalin
