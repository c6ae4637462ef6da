#pragma once

// What the streaming tests share: the paired host on X (loopback), and
// pictures to check.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "paired_host_fixture.h"

namespace corvalin::testing {

inline constexpr std::chrono::seconds kStreamWait{30};

// Width and height from a PNG's header; none when it is not a PNG.
std::optional<std::pair<int, int>> pngSize(const std::filesystem::path& path);

class HostStreamTest : public PairedHostFixture {
 protected:
  HostStreamTest()
      : PairedHostFixture({.tempPrefix = "corvalin-e2e-stream", .deviceName = "Tablet", .wait = kStreamWait}) {}

  // Runs the device to its end.
  struct Outcome {
    int status = -1;
    std::string out, err;
  };
  Outcome run(std::vector<std::string> arguments);

  // "WxH" of the (only) xterm's client window, as xdotool reports it.
  std::string geometry();
};

}  // namespace corvalin::testing
