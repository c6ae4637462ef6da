#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "impairment.h"
#include "support/result.h"

namespace corvalin::relay {

struct SocketAddressText {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// "127.0.0.1:4000", "[::1]:4000": numeric addresses only (loopback tests).
std::optional<SocketAddressText> parseAddress(const std::string& text);
std::string formatAddress(const sockaddr_storage& address);

struct RelayOptions {
  SocketAddressText listen;    // where the device sends
  SocketAddressText upstream;  // the host
  ImpairmentProfile profile;   // applied to both directions, each with its own dice
  std::uint64_t seed = 1;
  // When set: after this long, traffic towards the host leaves from a new
  // socket (a new port, on `rebindAddress` when given), as when a device
  // roams or its NAT rebinds; what the host sends to the old one is lost.
  std::optional<Duration> rebindAt;
  std::optional<SocketAddressText> rebindAddress;
  // Bounds: the relay ends after this long or this many packets.
  Duration maxDuration = std::chrono::hours(1);
  std::uint64_t maxPackets = 50'000'000;
  std::optional<std::string> statsPath;  // JSON counters when it ends
};

// Errors are texts for the user.
Result<RelayOptions> parseRelayOptions(const std::vector<std::string>& words);

extern const char* const kRelayUsage;

}  // namespace corvalin::relay
