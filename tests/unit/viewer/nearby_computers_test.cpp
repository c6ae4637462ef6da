#include "viewer/nearby_computers.h"

#include <gtest/gtest.h>

#include "security/fingerprint.h"

namespace corvalin::viewer {
namespace {

device::KnownHost host(const std::string& name, std::uint8_t key, std::vector<std::string> addresses) {
  device::KnownHost known;
  known.name = name;
  known.fingerprint.fill(key);
  known.hosts = std::move(addresses);
  known.port = 52400;
  return known;
}

TEST(ComputerRows, KnownComputersFirstThenTheNearbyOnesThatNeedALink) {
  const auto studio = host("Studio", 1, {"192.168.1.20", "fe80::1"});
  const auto office = host("Office", 2, {"10.0.0.5"});
  const std::string studioKey = shortFingerprint(studio.fingerprint);
  const std::string officeKey = shortFingerprint(office.fingerprint);
  struct Case {
    std::set<std::string> nearby;
    std::vector<ComputerRow> rows;
  };
  const std::vector<Case> cases{
      {{},
       {{"Studio  (" + studioKey + ", 192.168.1.20, fe80::1)", true}, {"Office  (" + officeKey + ", 10.0.0.5)", true}}},
      {{"Office", "Attic"},
       {{"Studio  (" + studioKey + ", 192.168.1.20, fe80::1)", true},
        {"Office  (" + officeKey + ", 10.0.0.5)  · nearby", true},
        {"Attic  · nearby, not paired: pair with a link", false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(computerRows({studio, office}, c.nearby), c.rows);
  EXPECT_EQ(computerRows({}, {"Attic"}),
            (std::vector<ComputerRow>{{"Attic  · nearby, not paired: pair with a link", false}}));
}

}  // namespace
}  // namespace corvalin::viewer
