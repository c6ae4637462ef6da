// corvalin-relay: a UDP relay with a seeded impairment between a device and
// a host, for tests and benchmarks on loopback (this kernel has no netem).
// See kRelayUsage.

#include <csignal>
#include <cstdio>
#include <fstream>

#include "udp_relay.h"

namespace {

std::atomic<bool> stopRequested{false};

void requestStop(int) {
  stopRequested.store(true);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvalin::relay;
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty() || words[0] == "--help") {
    std::fputs(kRelayUsage, words.empty() ? stderr : stdout);
    return words.empty() ? 2 : 0;
  }
  auto options = parseRelayOptions(words);
  if (!options) {
    std::fprintf(stderr, "corvalin-relay: %s\n%s", options.error().text.c_str(), kRelayUsage);
    return 2;
  }
  const auto statsPath = options->statsPath;
  auto relay = UdpRelay::create(std::move(options.value()));
  if (!relay) {
    std::fprintf(stderr, "corvalin-relay: %s\n", relay.error().text.c_str());
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = requestStop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // The start on CLOCK_MONOTONIC (steady_clock's), so that a benchmark can
  // place the outages and the rebind among the pictures' times.
  std::printf("listening %s\nstarted %lld\n", formatAddress(relay->listening()).c_str(),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::nanoseconds>(relay->start().time_since_epoch()).count()));
  std::fflush(stdout);
  relay->run(stopRequested);
  const std::string stats = relay->statsJson();
  if (statsPath) {
    std::ofstream(*statsPath) << stats << "\n";
  } else {
    std::fprintf(stderr, "%s\n", stats.c_str());
  }
  return 0;
}
