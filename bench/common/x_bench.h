#pragma once

// What the benchmarks on a private X server (Xvfb + openbox) share.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "x_server.h"

namespace corvalin::bench {

// CPU per iteration of this process and of the X server, as the counters
// cpu_ms and server_ms.
class CpuCounters {
 public:
  CpuCounters(benchmark::State& state, const testing::XServer& server)
      : state_(state),
        server_(server),
        self_(testing::processCpuSeconds(::getpid())),
        x_(testing::processCpuSeconds(server.serverPid())) {}
  ~CpuCounters() {
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state_.iterations(), 1));
    state_.counters["cpu_ms"] = (testing::processCpuSeconds(::getpid()) - self_) * 1e3 / n;
    state_.counters["server_ms"] = (testing::processCpuSeconds(server_.serverPid()) - x_) * 1e3 / n;
  }
  CpuCounters(const CpuCounters&) = delete;
  CpuCounters& operator=(const CpuCounters&) = delete;

 private:
  benchmark::State& state_;
  const testing::XServer& server_;
  double self_, x_;
};

// The whole of a benchmark program's main: starts the X server into
// `server`, runs the benchmarks and stops it again. Without an X server
// the benchmarks are skipped with a line on stderr (exit status 0).
inline int runOnXServer(const char* name, int argc, char** argv, std::unique_ptr<testing::XServer>& server) {
  std::string whyNot;
  server = testing::XServer::start(&whyNot);
  if (!server) {
    std::fprintf(stderr, "%s: skipped, no X server: %s\n", name, whyNot.c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  server.reset();
  return 0;
}

}  // namespace corvalin::bench
