// The addresses the pairing link and the address list offer are those the
// listener really serves.
#include "server/served_addresses.h"

#include <gtest/gtest.h>

namespace corvalin {
namespace {

const std::vector<LocalAddress> kLocal = {
    {"192.168.1.20", "eth0"}, {"10.0.0.7", "wg0"}, {"2001:db8::20", "eth0"}, {"fd00::7", "wg0"}};

struct Case {
  const char* bind;
  std::vector<std::string> expected;
};

TEST(ServedAddresses, FollowTheBindAddress) {
  const std::vector<Case> cases = {
      {"::", {"192.168.1.20", "10.0.0.7", "2001:db8::20", "fd00::7"}},  // dual stack: all of them
      {"", {"192.168.1.20", "10.0.0.7", "2001:db8::20", "fd00::7"}},
      {"0.0.0.0", {"192.168.1.20", "10.0.0.7"}},
      {"10.0.0.7", {"10.0.0.7"}},
      {"2001:db8:0::20", {"2001:db8::20"}},  // the same address spelt otherwise
      {"127.0.0.1", {"127.0.0.1"}},          // loopback is what is served
      {"::1", {"::1"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& address : servedAddresses(c.bind, kLocal)) got.push_back(address.address);
    EXPECT_EQ(got, c.expected) << "bind " << c.bind;
  }
}

}  // namespace
}  // namespace corvalin
