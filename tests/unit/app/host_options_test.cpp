#include "app/host_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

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
  EXPECT_TRUE(options->portGiven);
  EXPECT_TRUE(options->listenGiven);
  EXPECT_FALSE(options->verbose);
  auto verbose = parseHostOptions({"--headless", "--verbose"});
  ASSERT_TRUE(verbose.ok());
  EXPECT_TRUE(verbose->verbose);

  auto defaults = parseHostOptions({});
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->port, 52400);
  EXPECT_EQ(defaults->listenAddress, "::");
  EXPECT_FALSE(defaults->confirm);
  EXPECT_FALSE(defaults->portGiven);
  EXPECT_FALSE(defaults->listenGiven);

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

TEST(HostOptions, ValuesMayFollowAnEqualsSign) {
  auto options = parseHostOptions({"--port=0", "--listen=127.0.0.1", "--confirm=deny", "--headless"});
  ASSERT_TRUE(options.ok()) << options.error().text;
  EXPECT_EQ(options->port, 0);
  EXPECT_EQ(options->listenAddress, "127.0.0.1");
  EXPECT_EQ(options->confirm, ConfirmPolicy::deny);
  EXPECT_TRUE(options->headless);

  auto forget = parseHostOptions({"--forget=Phone = mine"});
  ASSERT_TRUE(forget.ok()) << forget.error().text;
  EXPECT_EQ(forget->forget, "Phone = mine");
  // A separate value is taken as it is, even when it starts with dashes.
  auto dashed = parseHostOptions({"--forget", "--odd-name"});
  ASSERT_TRUE(dashed.ok()) << dashed.error().text;
  EXPECT_EQ(dashed->forget, "--odd-name");
}

TEST(HostOptions, DoubleDashEndsTheOptions) {
  auto options = parseHostOptions({"--headless", "--"});
  ASSERT_TRUE(options.ok()) << options.error().text;
  EXPECT_TRUE(options->headless);
  // The host takes no operands: whatever follows is refused, options too.
  auto after = parseHostOptions({"--", "--pair"});
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().text, "unknown argument --pair");
}

TEST(HostOptions, EachMistakeHasItsOwnLine) {
  const struct {
    std::vector<std::string> arguments;
    const char* text;
  } cases[] = {
      {{"--port"}, "--port needs a value"},
      {{"--port", "70000"}, "--port takes a port from 0 to 65535"},
      {{"--port=-1"}, "--port takes a port from 0 to 65535"},
      {{"--port="}, "--port takes a port from 0 to 65535"},
      {{"--port", "5x"}, "--port takes a port from 0 to 65535"},
      {{"--listen"}, "--listen needs an address"},
      {{"--listen=example.com"}, "--listen takes a numeric IPv4 or IPv6 address"},
      {{"--confirm"}, "--confirm takes ask, allow or deny"},
      {{"--confirm=maybe"}, "--confirm takes ask, allow or deny"},
      {{"--forget"}, "--forget needs a device name or key"},
      {{"--forget="}, "--forget needs a device name or key"},
      {{"--frobnicate"}, "unknown argument --frobnicate"},
      {{"--frobnicate=1"}, "unknown argument --frobnicate=1"},
      {{"--headless=yes"}, "unknown argument --headless=yes"},
      {{"--head"}, "unknown argument --head"},  // no abbreviations
      {{"--list"}, "unknown argument --list"},
      {{"-x"}, "unknown argument -x"},
      {{"-hx"}, "unknown argument -hx"},
      {{"-"}, "unknown argument -"},
      {{"--pair", "now"}, "unknown argument now"},
      {{"--list-devices", "--reset-identity"}, "--list-devices, --forget and --reset-identity go one at a time"},
      {{"--forget", "Phone", "--list-devices"}, "--list-devices, --forget and --reset-identity go one at a time"},
      // The panel asks in a dialog: an answer given for it would be ignored.
      {{"--confirm", "allow"},
       "--confirm answers on the terminal and works only with --headless; the panel asks in a dialog"},
      {{"--pair", "--confirm=deny"},
       "--confirm answers on the terminal and works only with --headless; the panel asks in a dialog"},
  };
  for (const auto& c : cases) {
    auto options = parseHostOptions(c.arguments);
    ASSERT_FALSE(options.ok()) << c.text;
    EXPECT_EQ(options.error().text, c.text);
    EXPECT_EQ(options.error().code, 2);
  }
  // A mistake does not leave the next parse in a bad state.
  auto help = parseHostOptions({"-h"});
  ASSERT_TRUE(help.ok());
  EXPECT_TRUE(help->help);
  auto version = parseHostOptions({"--version"});
  ASSERT_TRUE(version.ok());
  EXPECT_TRUE(version->version);
  EXPECT_FALSE(version->help);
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
    if (c == '\n')
      rows.push_back(std::move(row)), row.clear();
    else
      row += c;
  }
  ASSERT_GT(rows.size(), 10u);
  // Every row is as wide as the first (counting characters, not bytes).
  auto width = [](const std::string& r) {
    return std::count_if(r.begin(), r.end(), [](char c) { return (c & 0xC0) != 0x80; });
  };
  for (const auto& r : rows) EXPECT_EQ(width(r), width(rows.front()));
}

}  // namespace
}  // namespace corvalin
