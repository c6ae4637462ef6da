#pragma once

// What the streaming tests share: a private Xvfb + openbox, a host on it
// (headless, loopback, a fresh configuration) and a corvalin-device paired
// with it, as a user pairs one.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "x_server.h"

namespace corvalin::testing {

inline constexpr std::chrono::seconds kStreamWait{30};

// Width and height from a PNG's header; none when it is not a PNG.
std::optional<std::pair<int, int>> pngSize(const std::filesystem::path& path);

class HostStreamTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // corvalin-device with the paired device's configuration, not yet waited for.
  std::unique_ptr<ChildProcess> device(std::vector<std::string> arguments);

  // Runs the device to its end.
  struct Outcome {
    int status = -1;
    std::string out, err;
  };
  Outcome run(std::vector<std::string> arguments);

  // "WxH" of the (only) xterm's client window, as xdotool reports it.
  std::string geometry();

  std::unique_ptr<XServer> x_;
  std::filesystem::path root_;
  std::unique_ptr<ChildProcess> host_;
};

}  // namespace corvalin::testing
