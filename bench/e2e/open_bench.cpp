// Open benchmark: `open` of an app that is not running -> the device's first
// decoded picture, beside the app's own time to map its window (our pattern
// window, which maps and paints at once, started directly). Quiet, then with
// a CPU burner per processor beside it. Runs a paired host on a private Xvfb
// + openbox (the end-to-end fixture); prints one table per load.
//   open_bench [--gtest_repeat=1]   (OPEN_BENCH_RUNS=N, default 8)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "paired_host_fixture.h"

namespace corvalin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Summary {
  double median = 0, min = 0, max = 0;
};
Summary summarize(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

class OpenBench : public PairedHostFixture {
 protected:
  OpenBench() : PairedHostFixture({.tempPrefix = "corvalin-bench-open", .deviceName = "Bench", .ownDataHome = true}) {}

  // The app's own time: exec -> its window mapped and painted.
  double ownMapTime() {
    const fs::path ready = root_ / "own.ready";
    fs::remove(ready);
    const auto start = Clock::now();
    const pid_t pid = x_->spawn({CORVALIN_PATTERN_WINDOW_BINARY, "--ready", ready.string(), "--class", "Bench-own"});
    while (!fs::exists(ready) && Clock::now() - start < 10s) std::this_thread::sleep_for(1ms);
    const double took = ms(Clock::now() - start);
    x_->stop(pid);
    return took;
  }

  // open -> first decoded picture as the device measured it; -1 on failure.
  double openTime(double& hostCpuMs) {
    const double cpuBefore = processCpuSeconds(host_->pid());
    auto process = device({"open", "org.example.BenchApp", "--json", "--seconds", "0.3"});
    const int status = process->waitForExit(40s).value_or(-1);
    hostCpuMs = (processCpuSeconds(host_->pid()) - cpuBefore) * 1e3;
    std::smatch match;
    const std::string out = process->out();
    static const std::regex first(R"("first_picture_ms":(-?[0-9.]+))");
    double result = -1;
    if (status == 0 && std::regex_search(out, match, first)) result = std::stod(match[1].str());
    // End the app so that the next open launches it again.
    std::ifstream pidFile(root_ / "app.pid");
    int pid = 0;
    if (pidFile >> pid && pid > 0) {
      ::kill(pid, SIGTERM);
      const auto until = Clock::now() + 5s;
      while (::kill(pid, 0) == 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
    }
    fs::remove(root_ / "app.pid");
    std::this_thread::sleep_for(500ms);  // the window manager lets go of the window
    return result;
  }

  void measure(const char* load, int runs) {
    std::vector<double> own, open, cpu;
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
      own.push_back(ownMapTime());
      double hostCpu = 0;
      const double took = openTime(hostCpu);
      if (took < 0) {
        ++failed;
        continue;
      }
      open.push_back(took);
      cpu.push_back(hostCpu);
    }
    const auto o = summarize(own), p = summarize(open), c = summarize(cpu);
    std::printf(
        "%-7s runs %d (failed %d) | app maps its window: median %.0f ms [%.0f..%.0f] | open -> first picture: "
        "median %.0f ms [%.0f..%.0f] | difference of medians %+.0f ms | host CPU per open median %.0f ms\n",
        load, runs, failed, o.median, o.min, o.max, p.median, p.min, p.max, p.median - o.median, c.median);
    std::fflush(stdout);
  }
};

TEST_F(OpenBench, OpenOfANotRunningAppToFirstPicture) {
  const fs::path script = root_ / "bench-app.sh";
  std::ofstream(script) << "#!/bin/sh\necho $$ > " << (root_ / "app.pid").string() << "\nexec "
                        << CORVALIN_PATTERN_WINDOW_BINARY << " --ready " << (root_ / "app.ready").string()
                        << " --class Bench-app\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(applicationsFolder() / "org.example.BenchApp.desktop")
      << "[Desktop Entry]\nType=Application\nName=Bench app\nExec=" << script.string() << "\n";
  const int runs = std::getenv("OPEN_BENCH_RUNS") ? std::atoi(std::getenv("OPEN_BENCH_RUNS")) : 8;

  measure("quiet", runs);

  // One busy process per processor, ended by pid.
  std::vector<pid_t> burners;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      const auto until = Clock::now() + 10min;  // bounded even if never ended
      volatile unsigned long spin = 0;
      while (Clock::now() < until) spin = spin + 1;
      _exit(0);
    }
    if (pid > 0) burners.push_back(pid);
  }
  measure("loaded", runs);
  for (pid_t pid : burners) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace
}  // namespace corvalin::testing
