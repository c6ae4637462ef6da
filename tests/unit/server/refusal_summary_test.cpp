// Refused handshakes reach the log per source address and minute, never a
// line each: a flood from one address yields one line a minute.
#include "server/refusal_summary.h"

#include <gtest/gtest.h>

#include "virtual_runtime.h"

namespace corvalin {
namespace {

using namespace std::chrono_literals;

Endpoint address(std::uint8_t last) {
  return Endpoint{Endpoint::IPv4{192, 168, 1, last}, 50000};
}

class RefusalSummaryTest : public ::testing::Test {
 protected:
  testing::VirtualRuntime runtime;
  std::vector<std::string> lines;
  std::shared_ptr<RefusalSummary> summary = RefusalSummary::create(
      runtime.scheduler(), runtime.mainQueue(), [this](const std::string& line) { lines.push_back(line); });
};

TEST_F(RefusalSummaryTest, TheFirstRefusalIsLoggedAtOnceTheRestOfItsMinuteAsOneCount) {
  for (int i = 0; i < 4500; ++i) summary->note(address(7));
  ASSERT_EQ(lines,
            (std::vector<std::string>{"TLS handshake from 192.168.1.7: refused (not paired, no pairing code open)"}));
  runtime.advance(60s);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "TLS handshakes from 192.168.1.7 in the last minute: 4499 more refused (not paired, no pairing code open)");
}

TEST_F(RefusalSummaryTest, AFloodThatGoesOnIsOneLineAMinutePerAddress) {
  summary->note(address(7));
  summary->note(address(8));
  for (int minute = 0; minute < 10; ++minute) {
    for (int i = 0; i < 600; ++i) {
      summary->note(address(7));
      summary->note(address(8));
      runtime.advance(100ms);  // 10 a second from each
    }
  }
  // Two first lines, then one line per address and minute.
  EXPECT_EQ(lines.size(), 2u + 2u * 10u);
  // A quiet minute closes the window: the next refusal is news again.
  runtime.advance(120s);
  const std::size_t before = lines.size();
  summary->note(address(7));
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back(), "TLS handshake from 192.168.1.7: refused (not paired, no pairing code open)");
}

TEST_F(RefusalSummaryTest, ManyAddressesAreBoundedAndTheRestCountedTogether) {
  for (int i = 0; i < 1000; ++i) {
    summary->note(
        Endpoint{Endpoint::IPv4{10, 0, static_cast<std::uint8_t>(i / 256), static_cast<std::uint8_t>(i % 256)}, 1});
  }
  EXPECT_EQ(lines.size(), RefusalSummary::kMaxAddresses);
  runtime.advance(60s);
  EXPECT_EQ(lines.back(),
            "TLS handshakes from other addresses in the last minute: 744 refused (not paired, no pairing code open)");
}

TEST_F(RefusalSummaryTest, IPv6AddressesAreWrittenAsText) {
  Endpoint::IPv6 v6{};
  v6[0] = 0xfd;
  v6[15] = 1;
  summary->note(Endpoint{v6, 1});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "TLS handshake from fd00::1: refused (not paired, no pairing code open)");
}

}  // namespace
}  // namespace corvalin
