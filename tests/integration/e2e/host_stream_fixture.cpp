#include "host_stream_fixture.h"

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
