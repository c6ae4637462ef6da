#pragma once

#include "protocol/transport.h"

namespace corvalin {

// True for addresses of private, link-local, shared (CGNAT) and loopback
// ranges, IPv4 and IPv6 (including IPv4-mapped IPv6); false for everything
// else, host names included. Connections from other addresses are refused
// unless the user allows public networks.
bool isLocalAddress(const Endpoint& endpoint);

}  // namespace corvalin
