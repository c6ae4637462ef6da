#include "paired_host_fixture.h"

#include <stdlib.h>

#include <regex>

namespace corvalin::testing {

namespace fs = std::filesystem;

void PairedHostFixture::SetUp() {
  std::string whyNot;
  x_ = XServer::start(&whyNot);
  if (!x_) GTEST_SKIP() << "no X server for this test: " << whyNot;
  std::string pattern = "/tmp/" + options_.tempPrefix + "-XXXXXX";
  root_ = mkdtemp(pattern.data());
  fs::create_directories(root_ / "runtime");
  fs::permissions(root_ / "runtime", fs::perms::owner_all);
  // --verbose: the tests read the host's detail lines (fits, stream stages).
  std::vector<std::string> argv = {CORVALIN_HOST_BINARY, "--headless", "--verbose", "--pair", "--port", "0"};
  if (options_.loopbackOnly) argv.insert(argv.end(), {"--listen", "127.0.0.1"});
  argv.insert(argv.end(), {"--confirm", "allow"});
  std::map<std::string, std::string> environment = {
      {"XDG_CONFIG_HOME", (root_ / "host-config").string()},
      {"XDG_STATE_HOME", (root_ / "host-state").string()},
      {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
      {"DISPLAY", x_->display()},
  };
  if (options_.ownDataHome) {
    fs::create_directories(applicationsFolder());
    environment["XDG_DATA_HOME"] = (root_ / "data-home").string();
  }
  host_ = std::make_unique<ChildProcess>(argv, environment);
  ASSERT_TRUE(host_->waitForOutput(
      [&](const std::string& out, const std::string&) {
        return !pairingLinks(out).empty() && out.find("Ready on UDP port") != std::string::npos;
      },
      options_.wait))
      << host_->err();
  auto pairing = device({"pair", pairingLinks(host_->out()).front()});
  ASSERT_EQ(pairing->waitForExit(options_.wait), 0) << pairing->err();
}

void PairedHostFixture::TearDown() {
  host_.reset();
  x_.reset();
  if (!root_.empty()) fs::remove_all(root_);
}

std::unique_ptr<ChildProcess> PairedHostFixture::device(std::vector<std::string> arguments) {
  std::vector<std::string> argv = {CORVALIN_DEVICE_BINARY, "--host", "127.0.0.1", "--name", options_.deviceName};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return std::make_unique<ChildProcess>(
      argv, std::map<std::string, std::string>{{"XDG_CONFIG_HOME", (root_ / "device").string()}});
}

}  // namespace corvalin::testing
