#pragma once

#include <ifaddrs.h>

#include <string>
#include <vector>

namespace corvalin {

// One address of this computer and the interface that holds it.
struct LocalAddress {
  std::string address;  // numeric, "192.168.1.20" or "fd00::20"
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

// Like localAddresses, then every IPv6 address a device elsewhere can dial
// (global and unique-local; link-local ones need a zone the device cannot
// know) of an interface that is up and not a loopback.
std::vector<LocalAddress> localAddressesWithIPv6();
std::vector<LocalAddress> localAddressesWithIPv6From(const ifaddrs* list);

// Just the address texts, in order (the pairing link's hosts).
std::vector<std::string> addressTexts(const std::vector<LocalAddress>& addresses);

}  // namespace corvalin
