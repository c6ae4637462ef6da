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
//   BM_TypeCjk1000   1,000 CJK characters in one `text` message through the
//                    session's InputInjector → the last one received
//                    (target ≤ 1 s, exact); a `mouse` move handed to the
//                    session queue once 100 have arrived → the window has
//                    it: move_p50_ms / move_max_ms (target ≤ 50 ms).
//                    Arg 0 runs 1,000 distinct characters, arg 1 1,000 of
//                    300; run each in a process of its own
//                    (--benchmark_filter=TypeCjk1000/1): after one case the
//                    next one's window is not focused here, not yet
//                    understood
// Wall time is latency; cpu_ms (this process: sink and window) and
// server_ms (Xvfb) are CPU per iteration. Run it on a quiet machine:
// `ninja input_bench && build/bench/input/input_bench`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "event_window.h"
#include "media/capture_streamer.h"
#include "platform/x11/x11_input_sink.h"
#include "platform/x11/x11_window_system.h"
#include "session/input_injector.h"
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
    // The window manager may still be working through the keymap changes
    // of the benchmark before (it grabs its keys anew for each): give it
    // time to map and focus the window.
    for (int attempt = 0; attempt < 6 && !(window && window->focus()); ++attempt) {
      window = testing::EventWindow::create(server->display());
    }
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

// CJK text through the session's InputInjector on a queue of its own, as a
// session types it: a display stream (no raise), the X11 sink, the window.
// Arg 0: 1,000 distinct characters (U+4E00 on: every one lends a keycode, the
// worst case); arg 1: 1,000 characters drawn from 300 (a text's repeats).
void BM_TypeCjk1000(benchmark::State& state) {
  Setup setup;
  if (!setup.start(state)) return;
  auto windows = X11WindowSystem::connect(server->display());
  if (!windows || windows.value()->screens().empty()) return state.SkipWithError("no window system");
  const Screen screen = windows.value()->screens().front();
  const Runtime runtime{nullptr, setup.scheduler, std::make_shared<ThreadQueueFactory>()};
  auto streamer =
      CaptureStreamer::forDisplay(screen.displayID, CaptureStreamer::Services{nullptr, windows.value(), runtime, {}});
  QueuePtr session = SerialQueue::create("corvalin.session");
  auto injector = InputInjector::create(InputInjector::Services{setup.sink, windows.value(), setup.scheduler, session});

  std::string text;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    const char32_t cp = 0x4E00 + static_cast<char32_t>(state.range(0) == 0 ? i : (i * 7919) % 300);
    std::string utf8;
    utf8 += static_cast<char>(0xE0 | (cp >> 12));
    utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    text += utf8;
  }
  expected = text;
  auto typed = [](const std::vector<ReceivedEvent>& events) {
    return std::count_if(events.begin(), events.end(), [](const ReceivedEvent& e) {
      return e.kind == ReceivedEvent::Kind::keyPress && !e.text.empty();
    });
  };
  std::vector<double> moves;
  int round = 0;
  Cpu cpu(state);
  for (auto _ : state) {
    state.PauseTiming();
    setup.window->clear();
    while (setup.sink->keymapLent()) std::this_thread::sleep_for(20ms);
    state.ResumeTiming();
    session->post([=] { injector->handle(ClientMessage::Text{text}, streamer); });
    // A move once typing is under way, to a point of the window.
    if (!setup.window->waitFor([&](const auto& events) { return typed(events) >= 100; }, 10s)) {
      return state.SkipWithError("typing never got going");
    }
    const int x = 30 + (round++ % 100);
    const double fx = (setup.origin.first + x - screen.frame.minX()) / screen.frame.width;
    const double fy = (setup.origin.second + 40 - screen.frame.minY()) / screen.frame.height;
    const auto sent = std::chrono::steady_clock::now();
    session->post([=] {
      injector->handle(ClientMessage::Mouse{MouseAction::move, MouseButton::left, fx, fy, 0}, streamer);
    });
    if (!setup.window->waitFor(
            [x](const std::vector<ReceivedEvent>& events) {
              return std::any_of(events.begin(), events.end(), [x](const ReceivedEvent& e) {
                return e.kind == ReceivedEvent::Kind::motion && e.x == x;
              });
            },
            5s)) {
      return state.SkipWithError("the move never arrived");
    }
    for (const auto& e : setup.window->events()) {
      if (e.kind == ReceivedEvent::Kind::motion && e.x == x) {
        moves.push_back(std::chrono::duration<double, std::milli>(e.at - sent).count());
        break;
      }
    }
    if (!setup.window->waitFor([&](const auto& events) { return typed(events) == 1000; }, 20s)) {
      return state.SkipWithError("not every character arrived");
    }
    state.PauseTiming();
    const std::string got = testing::EventWindow::typedBy(setup.window->events());
    if (got != expected) {
      std::size_t at = 0;
      while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
      std::size_t wrong = 0;
      for (std::size_t i = 0; i + 3 <= std::min(got.size(), expected.size()); i += 3) {
        wrong += got.compare(i, 3, expected, i, 3) != 0;
      }
      const std::string why =
          "characters arrived wrong: " + std::to_string(wrong) + " of 1000, the first at " + std::to_string(at / 3);
      return state.SkipWithError(why.c_str());
    }
    state.ResumeTiming();
  }
  state.counters["move_p50_ms"] = percentile(moves, 0.5);
  state.counters["move_max_ms"] = percentile(moves, 1.0);
  std::promise<void> done;
  session->post([&] {
    injector->releaseAll();
    done.set_value();
  });
  done.get_future().wait();
}
BENCHMARK(BM_TypeCjk1000)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return corvalin::bench::runOnXServer("input_bench", argc, argv, server);
}
