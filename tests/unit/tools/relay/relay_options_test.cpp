#include "relay_options.h"

#include <gtest/gtest.h>

namespace corvalin::relay {
namespace {

using std::chrono::milliseconds;

std::vector<std::string> with(std::vector<std::string> extra) {
  std::vector<std::string> words{"--listen", "127.0.0.1:0", "--to", "127.0.0.1:4000"};
  words.insert(words.end(), extra.begin(), extra.end());
  return words;
}

TEST(RelayOptions, AProfileReadsAsTheUserWroteIt) {
  auto options = parseRelayOptions(
      with({"--delay",        "15",   "--jitter",         "2.5",       "--loss",  "1",  "--burst-loss", "3",
            "--burst-length", "3-10", "--rate",           "20",        "--queue", "50", "--outage",     "5000+3000",
            "--rebind-at",    "8000", "--rebind-address", "127.0.0.2", "--seed",  "9",  "--duration",   "70"}));
  ASSERT_TRUE(options.ok()) << options.error().text;
  const auto& p = options->profile;
  EXPECT_EQ(p.delay, milliseconds(15));
  EXPECT_EQ(p.jitter, std::chrono::microseconds(2500));
  EXPECT_DOUBLE_EQ(p.lossRate, 0.01);
  EXPECT_DOUBLE_EQ(p.burstLossRate, 0.03);
  EXPECT_EQ(p.burstMin, 3);
  EXPECT_EQ(p.burstMax, 10);
  EXPECT_DOUBLE_EQ(p.rateBitsPerSecond, 20e6);
  EXPECT_EQ(p.queueLimit, milliseconds(50));
  ASSERT_EQ(p.outages.size(), 1u);
  EXPECT_EQ(p.outages[0].start, milliseconds(5000));
  EXPECT_EQ(p.outages[0].length, milliseconds(3000));
  EXPECT_EQ(options->rebindAt, milliseconds(8000));
  ASSERT_TRUE(options->rebindAddress);
  EXPECT_EQ(formatAddress(options->rebindAddress->storage), "127.0.0.2:0");
  EXPECT_EQ(options->seed, 9u);
  EXPECT_EQ(options->maxDuration, std::chrono::seconds(70));
  EXPECT_EQ(formatAddress(options->upstream.storage), "127.0.0.1:4000");
}

TEST(RelayOptions, BadWordsAreRefusedWithTheOptionNamed) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--listen", "127.0.0.1:0"}, "--listen and --to are required"},
      {with({"--loss", "101"}), "--loss"},
      {with({"--loss", "-1"}), "--loss"},
      {with({"--delay", "abc"}), "--delay"},
      {with({"--burst-length", "5-3"}), "--burst-length"},
      {with({"--burst-length", "0-3"}), "--burst-length"},
      {with({"--outage", "100"}), "--outage"},
      {with({"--rate", "0"}), "--rate"},
      {with({"--duration", "0"}), "--duration"},
      {with({"--duration", "90000"}), "--duration"},
      {with({"--rebind-address", "[::1]"}), "same family"},
      {with({"--to", "localhost:4000"}), "--to"},
      {with({"--to", "127.0.0.1:70000"}), "--to"},
      {with({"--seed"}), "--seed needs a value"},
      {with({"--frobnicate", "1"}), "unknown option"},
  };
  for (const auto& [words, expected] : cases) {
    auto options = parseRelayOptions(words);
    ASSERT_FALSE(options.ok()) << words.back();
    EXPECT_NE(options.error().text.find(expected), std::string::npos) << options.error().text;
  }
}

TEST(RelayOptions, BracketedIPv6AddressesParse) {
  auto address = parseAddress("[::1]:5000");
  ASSERT_TRUE(address);
  EXPECT_EQ(formatAddress(address->storage), "[::1]:5000");
  EXPECT_FALSE(parseAddress("::1:5000"));
}

}  // namespace
}  // namespace corvalin::relay
