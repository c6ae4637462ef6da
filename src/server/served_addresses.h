#pragma once

#include <string>
#include <vector>

#include "security/local_addresses.h"

namespace corvalin {

// The addresses a device can really reach the listener at, for the pairing
// link and the address list: every local address for the wildcard "::"
// (dual stack), the IPv4 ones for "0.0.0.0", and for one bound address just
// that address (loopback included: it is what is served). `local` holds
// both families, as localAddressesWithIPv6 gives.
std::vector<LocalAddress> servedAddresses(const std::string& bindAddress, const std::vector<LocalAddress>& local);

}  // namespace corvalin
