#include "device_options.h"

#include <gtest/gtest.h>

#include "session/app_opener.h"

namespace corvalin::device {
namespace {

TEST(DeviceOptions, OptionsMayStandBeforeOrAfterTheCommand) {
  for (const auto& words :
       std::vector<std::vector<std::string>>{{"--host", "127.0.0.1", "--json", "apps", "--icons", "/tmp/i"},
                                             {"apps", "--icons", "/tmp/i", "--json", "--host", "127.0.0.1"}}) {
    auto options = parseDeviceOptions(words);
    ASSERT_TRUE(options.ok());
    EXPECT_EQ(options->command, "apps");
    EXPECT_EQ(options->host, "127.0.0.1");
    EXPECT_TRUE(options->json);
    EXPECT_EQ(options->iconsDir, "/tmp/i");
  }
  auto pair = parseDeviceOptions({"pair", "corvalin://pair?v=1", "--name", "Phone", "--port", "4000"});
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(pair->arguments, std::vector<std::string>{"corvalin://pair?v=1"});
  EXPECT_EQ(pair->name, "Phone");
  EXPECT_EQ(pair->port, 4000);
}

TEST(DeviceOptions, AStreamIsAwaitedLongerThanTheComputerWaitsForAWindow) {
  auto plain = parseDeviceOptions({"open", "org.example.App"});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->timeout, std::chrono::seconds(10));
  // Shorter, and the device would give up while the computer still looks
  // for the window, missing its answer.
  EXPECT_GT(streamStartWait(*plain), AppOpener::kWindowWait);
  auto given = parseDeviceOptions({"open", "org.example.App", "--timeout", "3"});
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(streamStartWait(*given), std::chrono::seconds(3));
}

TEST(DeviceOptions, WrongCommandLinesAreRefusedWithAReason) {
  const std::vector<std::vector<std::string>> wrong = {
      {},                       // no command
      {"dance"},                // unknown command
      {"pair"},                 // missing link
      {"quit"},                 // missing bundle
      {"forget"},               // missing computer
      {"hosts", "extra"},       // stray argument
      {"apps", "extra"},        // stray argument
      {"apps", "--port", "0"},  // port out of range
      {"apps", "--port", "65536"},
      {"apps", "--port", "12x"},
      {"apps", "--host"},               // missing value
      {"displays", "--icons", "/tmp"},  // icons only with apps
      {"apps", "--hold", "5"},          // hold only with connect
      {"apps", "--bogus"},
  };
  for (const auto& words : wrong) {
    auto options = parseDeviceOptions(words);
    std::string line;
    for (const auto& w : words) line += w + " ";
    EXPECT_FALSE(options.ok()) << line;
    if (!options.ok()) {
      EXPECT_EQ(options.error().code, 2);
    }
  }
}

// pair waits for a person by default; --timeout bounds that wait too.
TEST(DeviceOptions, TimeoutBoundsTheWaitForThePairingAnswer) {
  struct Case {
    std::vector<std::string> words;
    std::chrono::milliseconds patience;
  };
  const Case cases[] = {
      {{"pair", "corvalin://pair"}, std::chrono::seconds(130)},
      {{"pair", "corvalin://pair", "--timeout", "5"}, std::chrono::seconds(5)},
      {{"--timeout", "600", "pair", "corvalin://pair"}, std::chrono::seconds(600)},
  };
  for (const auto& c : cases) {
    auto options = parseDeviceOptions(c.words);
    ASSERT_TRUE(options) << options.error().text;
    EXPECT_EQ(pairingPatience(*options), c.patience) << c.words.size();
  }
}

}  // namespace
}  // namespace corvalin::device
