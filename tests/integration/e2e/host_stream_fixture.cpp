#include "host_stream_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <regex>

namespace corvalin::testing {

namespace fs = std::filesystem;

std::optional<std::pair<int, int>> pngSize(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char head[24] = {};
  if (!file.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!std::equal(std::begin(signature), std::end(signature), head)) return std::nullopt;
  auto number = [&](int at) { return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3]; };
  return std::make_pair(number(16), number(20));
}

void HostStreamTest::SetUp() {
  std::string whyNot;
  x_ = XServer::start(&whyNot);
  if (!x_) GTEST_SKIP() << "no X server for this test: " << whyNot;
  char pattern[] = "/tmp/corvalin-e2e-stream-XXXXXX";
  root_ = mkdtemp(pattern);
  host_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{CORVALIN_HOST_BINARY, "--headless", "--pair", "--port", "0", "--listen", "127.0.0.1",
                               "--confirm", "allow"},
      std::map<std::string, std::string>{{"XDG_CONFIG_HOME", (root_ / "host-config").string()},
                                         {"XDG_STATE_HOME", (root_ / "host-state").string()},
                                         {"XDG_RUNTIME_DIR", root_.string()},
                                         {"DISPLAY", x_->display()}});
  const std::regex link(R"(corvalin://pair\?\S+)");
  std::smatch match;
  ASSERT_TRUE(host_->waitForOutput(
      [&](const std::string& out, const std::string&) {
        return std::regex_search(out, link) && out.find("Ready on UDP port") != std::string::npos;
      },
      kStreamWait))
      << host_->err();
  const std::string out = host_->out();
  std::regex_search(out, match, link);
  auto pairing = device({"pair", match.str()});
  ASSERT_EQ(pairing->waitForExit(kStreamWait), 0) << pairing->err();
}

void HostStreamTest::TearDown() {
  host_.reset();
  x_.reset();
  if (!root_.empty()) fs::remove_all(root_);
}

std::unique_ptr<ChildProcess> HostStreamTest::device(std::vector<std::string> arguments) {
  std::vector<std::string> argv = {CORVALIN_DEVICE_BINARY, "--host", "127.0.0.1", "--name", "Tablet"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return std::make_unique<ChildProcess>(
      argv, std::map<std::string, std::string>{{"XDG_CONFIG_HOME", (root_ / "device").string()}});
}

HostStreamTest::Outcome HostStreamTest::run(std::vector<std::string> arguments) {
  auto process = device(std::move(arguments));
  Outcome outcome;
  outcome.status = process->waitForExit(kStreamWait).value_or(-1);
  outcome.out = process->out();
  outcome.err = process->err();
  return outcome;
}

std::string HostStreamTest::geometry() {
  ChildProcess query({"/usr/bin/xdotool", "search", "--class", "XTerm", "getwindowgeometry"},
                     {{"DISPLAY", x_->display()}});
  query.waitForExit(kStreamWait);
  const std::regex size(R"(Geometry: (\d+x\d+))");
  std::smatch match;
  const std::string out = query.out();
  return std::regex_search(out, match, size) ? match[1].str() : std::string();
}

}  // namespace corvalin::testing
