#include "viewer/viewer_options.h"

#include <gtest/gtest.h>

namespace corvalin::viewer {
namespace {

std::string link() {
  PairingInvite invite;
  invite.serverName = "Studio & Co";
  invite.serverFingerprint.fill(3);
  invite.secret.fill(9);
  invite.hosts = {"127.0.0.1"};
  invite.port = 41000;
  return linkURL(invite);
}

TEST(ViewerOptions, GoesStraightToAComputersApp) {
  auto options = parseViewerOptions({"--host", "Studio", "--port", "4000", "--open", "display:1"});
  ASSERT_TRUE(options.ok()) << options.error().text;
  EXPECT_EQ(options->host, "Studio");
  EXPECT_EQ(options->port, 4000);
  EXPECT_EQ(options->open, "display:1");
  EXPECT_FALSE(options->pairing);
}

TEST(ViewerOptions, ALinkIsReadWithTheHostsOwnParser) {
  auto options = parseViewerOptions({link()});
  ASSERT_TRUE(options.ok()) << options.error().text;
  ASSERT_TRUE(options->pairing);
  EXPECT_EQ(options->pairing->serverName, "Studio & Co");
  EXPECT_EQ(options->pairing->port, 41000);
  EXPECT_EQ(options->pairing->hosts, std::vector<std::string>{"127.0.0.1"});
}

TEST(ViewerOptions, MistakesAreUsageErrors) {
  const std::vector<std::vector<std::string>> wrong{
      {"--port", "0"}, {"--port", "70000"}, {"--port", "12x"},       {"--host"},
      {"--open", ""},  {"--frobnicate"},    {"corvalin://pair?v=2"}, {link(), link()},
  };
  for (const auto& arguments : wrong) {
    auto options = parseViewerOptions(arguments);
    EXPECT_FALSE(options.ok()) << arguments.front();
    if (!options.ok()) {
      EXPECT_EQ(options.error().code, 2);
    }
  }
}

}  // namespace
}  // namespace corvalin::viewer
