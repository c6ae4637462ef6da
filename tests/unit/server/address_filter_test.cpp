#include "server/address_filter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace corvalin {
namespace {

Endpoint endpointOf(const char* text) {
  Endpoint endpoint;
  endpoint.port = 52400;
  Endpoint::IPv4 v4{};
  Endpoint::IPv6 v6{};
  if (inet_pton(AF_INET, text, v4.data()) == 1) {
    endpoint.host = v4;
  } else if (inet_pton(AF_INET6, text, v6.data()) == 1) {
    endpoint.host = v6;
  } else {
    endpoint.host = std::string(text);
  }
  return endpoint;
}

TEST(IsLocalAddress, Ranges) {
  struct Case {
    const char* address;
    bool local;
  } cases[] = {
      {"10.0.0.1", true},
      {"10.255.255.255", true},
      {"11.0.0.1", false},
      {"127.0.0.1", true},
      {"127.200.1.1", true},
      {"100.64.0.0", true},
      {"100.127.255.255", true},
      {"100.63.255.255", false},
      {"100.128.0.1", false},
      {"169.254.10.1", true},
      {"169.253.0.1", false},
      {"169.255.0.1", false},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.15.0.1", false},
      {"172.32.0.1", false},
      {"192.168.1.20", true},
      {"192.169.0.1", false},
      {"8.8.8.8", false},
      {"0.0.0.0", false},
      {"::1", true},
      {"::", false},
      {"::2", false},
      {"fc00::1", true},
      {"fdff::1", true},
      {"fe00::1", false},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"2001:db8::1", false},
      {"::ffff:192.168.1.2", true},
      {"::ffff:8.8.8.8", false},
      {"::ffff:127.0.0.1", true},
      {"::fffe:192.168.1.2", false},
      {"localhost", false},
      {"printer.local", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLocalAddress(endpointOf(c.address)), c.local) << c.address;
}

}  // namespace
}  // namespace corvalin
