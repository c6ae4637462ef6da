#pragma once

// What the end-to-end tests on X share: a private Xvfb + openbox, a host on
// it (headless, a fresh configuration, pairing with "allow") and a
// corvalin-device paired with it, as a user pairs one.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "x_server.h"

namespace corvalin::testing {

class PairedHostFixture : public ::testing::Test {
 protected:
  struct Options {
    std::string tempPrefix;  // the test's folder: /tmp/<tempPrefix>-XXXXXX
    std::string deviceName;  // what the paired device calls itself
    // The host on 127.0.0.1 only; false: on every address, as the README starts it.
    bool loopbackOnly = true;
    std::chrono::milliseconds wait{30'000};  // for the host to be ready and for the pairing
    // The host's XDG_DATA_HOME in the test's folder, so that it also lists
    // the applications the test installs in applicationsFolder().
    bool ownDataHome = false;
  };

  explicit PairedHostFixture(Options options) : options_(std::move(options)) {}

  void SetUp() override;
  void TearDown() override;

  // corvalin-device with the paired device's configuration, not yet waited for.
  std::unique_ptr<ChildProcess> device(std::vector<std::string> arguments);

  // Where desktop entries the host sees go (with ownDataHome).
  std::filesystem::path applicationsFolder() const { return root_ / "data-home" / "applications"; }

  std::unique_ptr<XServer> x_;
  std::filesystem::path root_;
  std::unique_ptr<ChildProcess> host_;

 private:
  Options options_;
};

}  // namespace corvalin::testing
