#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "app/host_options.h"
#include "app/terminal_prompter.h"
#include "app/terminal_qr.h"

namespace corvalin {
namespace {

TEST(HostOptions, ParsesEveryOption) {
  auto options = parseHostOptions({"--headless", "--pair", "--port", "0", "--listen", "::1", "--confirm", "allow"});
  ASSERT_TRUE(options.ok());
  EXPECT_TRUE(options->headless);
  EXPECT_TRUE(options->pair);
  EXPECT_EQ(options->port, 0);
  EXPECT_EQ(options->listenAddress, "::1");
  EXPECT_EQ(options->confirm, ConfirmPolicy::allow);

  auto defaults = parseHostOptions({});
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->port, 52400);
  EXPECT_EQ(defaults->listenAddress, "::");
  EXPECT_FALSE(defaults->confirm);

  for (const auto& wrong : std::vector<std::vector<std::string>>{{"--port", "70000"},
                                                                 {"--port"},
                                                                 {"--listen", "example.com"},
                                                                 {"--confirm", "maybe"},
                                                                 {"--frobnicate"},
                                                                 {"--forget"},
                                                                 {"--list-devices", "--reset-identity"}}) {
    EXPECT_FALSE(parseHostOptions(wrong).ok()) << wrong[0];
  }
}

TEST(HostOptions, ManagementOptions) {
  auto list = parseHostOptions({"--list-devices"});
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->listDevices);
  EXPECT_TRUE(list->isManagement());
  auto forget = parseHostOptions({"--forget", "Phone"});
  ASSERT_TRUE(forget.ok());
  EXPECT_EQ(forget->forget, "Phone");
  auto reset = parseHostOptions({"--reset-identity"});
  ASSERT_TRUE(reset.ok());
  EXPECT_TRUE(reset->resetIdentity);
  EXPECT_FALSE(parseHostOptions({"--headless"})->isManagement());
}

TEST(TerminalQR, IsASquareOfHalfBlockRows) {
  auto qr = renderTerminalQR("corvalin://pair?v=1&n=Studio&k=abc");
  ASSERT_TRUE(qr.ok());
  std::vector<std::string> rows;
  std::string row;
  for (char c : *qr) {
    if (c == '\n') rows.push_back(std::move(row)), row.clear();
    else row += c;
  }
  ASSERT_GT(rows.size(), 10u);
  // Every row is as wide as the first (counting characters, not bytes).
  auto width = [](const std::string& r) { return std::count_if(r.begin(), r.end(), [](char c) { return (c & 0xC0) != 0x80; }); };
  for (const auto& r : rows) EXPECT_EQ(width(r), width(rows.front()));
}

}  // namespace
}  // namespace corvalin
