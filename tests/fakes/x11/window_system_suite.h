#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/x11/x11_window_system.h"
#include "x_server.h"

namespace corvalin::testing {

// A test suite that shares one private X server (Xvfb + openbox) among its
// tests and gives each test a window system connected to it. Every test is
// skipped, with the reason, when no X server can start. A suite that adds to
// SetUp calls this one first and stops when it skipped or failed.
class WindowSystemSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = XServer::start(&whyNot_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    CORVALIN_REQUIRE_X_SERVER(server_, whyNot_);
    auto connected = X11WindowSystem::connect(server_->display());
    ASSERT_TRUE(connected) << connected.error().text;
    windows = connected.value();
  }

  void TearDown() override {
    windows.reset();
    if (server_) server_->stopClients();
  }

  // The frame openbox's default theme draws: left, right, top (title bar), bottom.
  static constexpr double kLeft = 1, kRight = 1, kTop = 20, kBottom = 5;

  bool ready() const { return !IsSkipped() && !HasFatalFailure(); }

  inline static XServer* server_ = nullptr;
  inline static std::string whyNot_;
  std::shared_ptr<X11WindowSystem> windows;
};

}  // namespace corvalin::testing
