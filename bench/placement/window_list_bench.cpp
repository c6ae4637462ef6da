// Window-list reads against Xvfb + openbox with 50 managed windows.
// Targets: a full list read <= 2 ms, ownsPoint <= 1 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "placement/window_target.h"
#include "platform/x11/x11_window_system.h"
#include "x_server.h"

namespace {

using namespace corvalin;

constexpr int kWindows = 50;

// CPU seconds the X server has used so far (utime + stime).
double serverCpuSeconds();

// Adds the X server's CPU time per iteration: on a busy machine the wall
// time mostly measures waiting for a CPU, while our CPU time plus the
// server's is what a read costs.
struct ServerCpu {
  explicit ServerCpu(benchmark::State& state) : state(state), start(serverCpuSeconds()) {}
  ~ServerCpu() {
    const double used = serverCpuSeconds() - start;
    state.counters["server_us"] =
        used * 1e6 / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  }
  benchmark::State& state;
  double start;
};

std::unique_ptr<testing::XServer> server;
std::vector<std::unique_ptr<testing::TestWindow>> windows;
std::shared_ptr<X11WindowSystem> windowSystem;

void BM_OnScreenWindows(benchmark::State& state) {
  ServerCpu serverCpu(state);
  std::size_t count = 0;
  for (auto _ : state) {
    auto list = windowSystem->onScreenWindows();
    count = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["windows"] = static_cast<double>(count);
}
BENCHMARK(BM_OnScreenWindows)->Unit(benchmark::kMicrosecond);

// A list read right after another client renamed one window: what keeping
// up with a change costs. The rename is not timed (its server CPU is in
// server_us).
void BM_OnScreenWindowsAfterRename(benchmark::State& state) {
  ServerCpu serverCpu(state);
  testing::TestWindow& renamed = *windows[kWindows / 2];
  int count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    renamed.setText("_NET_WM_NAME", "UTF8_STRING", "bench window renamed " + std::to_string(++count));
    state.ResumeTiming();
    benchmark::DoNotOptimize(windowSystem->onScreenWindows());
  }
}
BENCHMARK(BM_OnScreenWindowsAfterRename)->Unit(benchmark::kMicrosecond);

void BM_OwnsPoint(benchmark::State& state) {
  ServerCpu serverCpu(state);
  // The point lies under a stack of windows; the owner is the bottom one,
  // so the answer is false after looking at the front one.
  bool owns = false;
  for (auto _ : state) {
    owns = ownsPoint(*windowSystem, 1000, {420, 330});
    benchmark::DoNotOptimize(owns);
  }
  state.counters["owns"] = owns;
}
BENCHMARK(BM_OwnsPoint)->Unit(benchmark::kMicrosecond);

void BM_MainWindow(benchmark::State& state) {
  ServerCpu serverCpu(state);
  for (auto _ : state) benchmark::DoNotOptimize(mainWindow(*windowSystem, 1000));
}
BENCHMARK(BM_MainWindow)->Unit(benchmark::kMicrosecond);

void BM_LookUpWindow(benchmark::State& state) {
  ServerCpu serverCpu(state);
  const std::uint32_t id = windows.front()->id();
  for (auto _ : state) benchmark::DoNotOptimize(lookUpWindow(*windowSystem, id));
}
BENCHMARK(BM_LookUpWindow)->Unit(benchmark::kMicrosecond);

// Baselines for reading the numbers above on a busy machine: one bare
// round trip, and 600 small pipelined requests (about what a list of 50
// windows costs).
void BM_RoundTrip(benchmark::State& state) {
  ServerCpu serverCpu(state);
  xcb_connection_t* c = xcb_connect(server->display().c_str(), nullptr);
  for (auto _ : state) std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond);

void BM_600PipelinedRequests(benchmark::State& state) {
  ServerCpu serverCpu(state);
  xcb_connection_t* c = xcb_connect(server->display().c_str(), nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  std::vector<xcb_get_geometry_cookie_t> cookies(600);
  for (auto _ : state) {
    for (auto& cookie : cookies) cookie = xcb_get_geometry(c, root);
    for (auto& cookie : cookies) std::free(xcb_get_geometry_reply(c, cookie, nullptr));
  }
  xcb_disconnect(c);
}
BENCHMARK(BM_600PipelinedRequests)->Unit(benchmark::kMicrosecond);

void BM_Screens(benchmark::State& state) {
  ServerCpu serverCpu(state);
  for (auto _ : state) benchmark::DoNotOptimize(windowSystem->screens());
}
BENCHMARK(BM_Screens)->Unit(benchmark::kMicrosecond);

double serverCpuSeconds() {
  return testing::processCpuSeconds(server->serverPid());
}

}  // namespace

int main(int argc, char** argv) {
  std::string whyNot;
  server = testing::XServer::start(&whyNot);
  if (!server) {
    std::fprintf(stderr, "window_list_bench: skipped, no X server: %s\n", whyNot.c_str());
    return 0;
  }
  for (int i = 0; i < kWindows; ++i) {
    testing::TestWindow::Options options;
    options.x = 20 + (i % 10) * 60;
    options.y = 20 + (i / 10) * 60;
    options.width = 400;
    options.height = 300;
    options.title = "bench window " + std::to_string(i);
    // Half carry _NET_WM_PID, half are found through X-Resource.
    if (i % 2 == 0) options.pid = static_cast<std::uint32_t>(1000 + i);
    windows.push_back(testing::TestWindow::create(server->display(), options));
  }
  auto connected = X11WindowSystem::connect(server->display());
  if (!connected) {
    std::fprintf(stderr, "window_list_bench: %s\n", connected.error().text.c_str());
    return 1;
  }
  windowSystem = connected.value();
  testing::waitUntil([] { return windowSystem->onScreenWindows().size() >= kWindows; }, std::chrono::seconds(20));
  std::fprintf(stderr, "window_list_bench: %zu windows on screen\n", windowSystem->onScreenWindows().size());

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  windowSystem.reset();
  windows.clear();
  server.reset();
  return 0;
}
