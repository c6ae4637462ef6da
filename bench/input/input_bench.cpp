// X11 input injection against Xvfb + openbox, measured at a window that
// records what it receives:
//   BM_PointerMove   a move posted → the window has the motion event;
//                    post_us is the time until the event is on its way to
//                    the server (target: p50 ≤ 1 ms), p50_us/p99_us the
//                    time until the window has it
//   BM_Type1000      1,000 characters typed as text, mixed: most on the
//                    layout's own keys (some with Shift), one in eight on
//                    lent keycodes → the last one received (target ≤ 200 ms);
//                    each round starts with the keymap restored
// Wall time is latency; cpu_ms (this process: sink and window) and
// server_ms (Xvfb) are CPU per iteration. Run it on a quiet machine:
// `ninja input_bench && build/bench/input/input_bench`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "event_window.h"
#include "platform/x11/x11_input_sink.h"
#include "support/dispatch/serial_queue.h"
#include "support/dispatch/system_scheduler.h"
#include "x_bench.h"
#include "x_server.h"

namespace {

using namespace corvalin;
using namespace std::chrono_literals;
using testing::ReceivedEvent;

std::unique_ptr<testing::XServer> server;

// cpu_ms and server_ms against this program's X server.
struct Cpu : bench::CpuCounters {
  explicit Cpu(benchmark::State& state) : CpuCounters(state, *server) {}
};

struct Setup {
  QueuePtr timers = SerialQueue::create("input timers");
  SchedulerPtr scheduler = std::make_shared<SystemScheduler>();
  std::shared_ptr<X11InputSink> sink;
  std::unique_ptr<testing::EventWindow> window;
  std::pair<int, int> origin;

  bool start(benchmark::State& state) {
    auto connected = X11InputSink::connect(timers, scheduler, server->display());
    if (!connected) {
      state.SkipWithError(connected.error().text.c_str());
      return false;
    }
    sink = connected.value();
    window = testing::EventWindow::create(server->display());
    if (!window || !window->focus()) {
      state.SkipWithError("no focused test window");
      return false;
    }
    std::this_thread::sleep_for(200ms);
    origin = window->origin();
    return true;
  }
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void BM_PointerMove(benchmark::State& state) {
  Setup setup;
  if (!setup.start(state)) return;
  std::vector<double> posted, delivered;
  int step = 0;
  Cpu cpu(state);
  for (auto _ : state) {
    setup.window->clear();
    const int dx = 20 + (step++ % 200);
    const auto begin = std::chrono::steady_clock::now();
    setup.sink->postPointer(PointerEvent::moved, Point{setup.origin.first + dx + 0.0, setup.origin.second + 40.0}, 1);
    const auto sent = std::chrono::steady_clock::now();
    const bool arrived = setup.window->waitFor(
        [dx](const std::vector<ReceivedEvent>& events) {
          return std::any_of(events.begin(), events.end(), [dx](const ReceivedEvent& e) {
            return e.kind == ReceivedEvent::Kind::motion && e.x == dx;
          });
        },
        2s);
    if (!arrived) return state.SkipWithError("a move never arrived");
    const auto at = setup.window->events().back().at;
    posted.push_back(std::chrono::duration<double, std::micro>(sent - begin).count());
    delivered.push_back(std::chrono::duration<double, std::micro>(at - begin).count());
  }
  state.counters["post_us"] = percentile(posted, 0.5);
  state.counters["p50_us"] = percentile(delivered, 0.5);
  state.counters["p99_us"] = percentile(delivered, 0.99);
}
BENCHMARK(BM_PointerMove)->Iterations(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Type1000(benchmark::State& state) {
  Setup setup;
  if (!setup.start(state)) return;
  // Seven of eight from the US keyboard (a capital takes Shift), one of
  // eight from eight characters it lacks.
  const std::vector<std::string> own{"a", "b", "X", "1", " ", ".", "q"};
  const std::vector<std::string> lent{"é", "ü", "ß", "✓", "ñ", "€", "ø", "å"};
  std::vector<std::string> text;
  for (int i = 0; i < 1000; ++i) {
    text.push_back(i % 8 == 7 ? lent[static_cast<std::size_t>(i / 8) % lent.size()]
                              : own[static_cast<std::size_t>(i) % own.size()]);
  }
  auto typed = [](const std::vector<ReceivedEvent>& events) {
    return std::count_if(events.begin(), events.end(), [](const ReceivedEvent& e) {
      return e.kind == ReceivedEvent::Kind::keyPress && !e.text.empty();
    });
  };
  Cpu cpu(state);
  for (auto _ : state) {
    state.PauseTiming();
    setup.window->clear();
    while (setup.sink->keymapLent()) std::this_thread::sleep_for(20ms);
    state.ResumeTiming();
    for (const auto& c : text) {
      setup.sink->postText(c, true);
      setup.sink->postText(c, false);
    }
    if (!setup.window->waitFor([&](const auto& events) { return typed(events) == 1000; }, 10s)) {
      return state.SkipWithError("not every character arrived");
    }
    state.PauseTiming();
    if (testing::EventWindow::typedBy(setup.window->events()).size() < 1000) {
      return state.SkipWithError("characters arrived wrong");
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Type1000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return corvalin::bench::runOnXServer("input_bench", argc, argv, server);
}
