#pragma once

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace corvalin {

// A random (version 4) UUID: the identity of sessions and other short-lived
// objects that the user interface lists.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static Uuid random() {
    Uuid uuid;
    std::size_t filled = 0;
    while (filled < uuid.bytes.size()) {
      const ssize_t n = ::getrandom(uuid.bytes.data() + filled, uuid.bytes.size() - filled, 0);
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    if (filled < uuid.bytes.size()) {
      // getrandom is not expected to fail; uniqueness is all a UUID needs.
      std::random_device device;
      for (auto& byte : uuid.bytes) byte = static_cast<std::uint8_t>(device());
    }
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
    return uuid;
  }

  // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
  std::string text() const {
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return out;
  }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace corvalin
