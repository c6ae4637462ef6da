// X11 capture against Xvfb + openbox, per stage and end to end:
//   BM_ReadScreen        the capture stage of a display stream (SHM read of the root)
//   BM_Convert           the convert stage (BGR0 in shared memory → NV12, same size or scaled)
//   BM_WindowChange      a window stream: a client paints → the NV12 picture is delivered
//   BM_DisplayChange     the same through a display stream
//   BM_StillWindow       CPU a still window costs while streamed (target: ~0)
//   BM_BusyClock         corvalin-clock-window --busy (the whole window moves)
//                        streamed as a window: for each picture, from the
//                        clock painted in it to when the capture saw the
//                        change (paint_to_seen), took the pixels
//                        (paint_to_captured) and delivered the NV12 picture
//                        (paint_to_delivered), p50 and p99 in ms; pictures/s
// Wall time is latency; cpu_ms (this process: capture thread, converter and
// the painting client) and server_ms (Xvfb) are CPU per picture. Run it on a
// quiet machine: `ninja capture_bench && build/bench/capture/capture_bench`.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xcb/shm.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "clock_pattern.h"
#include "picture/frame_times.h"
#include "picture/nv12_converter.h"
#include "placement/window_target.h"
#include "platform/x11/x11_capture_source.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_shared_image.h"
#include "platform/x11/x11_window_system.h"
#include "support/dispatch/serial_queue.h"
#include "x_bench.h"
#include "x_server.h"

namespace {

using namespace corvalin;
using namespace std::chrono_literals;

std::unique_ptr<testing::XServer> server;

// cpu_ms and server_ms against this program's X server.
struct Cpu : bench::CpuCounters {
  explicit Cpu(benchmark::State& state) : CpuCounters(state, *server) {}
};

void BM_ReadScreen(benchmark::State& state) {
  auto connection = x11::Connection::open(server->display());
  if (!connection) return state.SkipWithError("no connection");
  xcb_connection_t* c = connection.value()->get();
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  auto image = x11::SharedImage::create(c, static_cast<std::size_t>(width) * height * 4);
  if (!image) return state.SkipWithError(image.error().text.c_str());
  Cpu cpu(state);
  for (auto _ : state) {
    x11::Reply<xcb_shm_get_image_reply_t> reply(
        xcb_shm_get_image_reply(c,
                                xcb_shm_get_image(c, connection.value()->root(), 0, 0,
                                                  static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                                                  0xFFFFFFFF, XCB_IMAGE_FORMAT_Z_PIXMAP, image.value()->segment(), 0),
                                nullptr));
    if (!reply) return state.SkipWithError("get image failed");
  }
}
BENCHMARK(BM_ReadScreen)->Args({1920, 1080})->Args({1280, 800})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Convert(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const int outWidth = static_cast<int>(state.range(2)), outHeight = static_cast<int>(state.range(3));
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  Nv12Converter converter;
  for (auto _ : state) {
    auto frame = converter.convert(pixels.data(), width * 4, width, height, outWidth, outHeight);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_Convert)
    ->Args({1920, 1080, 1920, 1080})
    ->Args({1922, 1105, 1922, 1104})
    ->Args({1920, 1080, 1280, 720})
    ->Args({1280, 800, 1280, 800})
    ->Unit(benchmark::kMillisecond);

// Frames arriving on the consumer's queue.
struct Frames {
  std::mutex lock;
  std::condition_variable arrived;
  std::uint64_t count = 0;
  CaptureSource::ResultHandler handler() {
    return [this](CaptureResult result) {
      if (!std::holds_alternative<capture::Frame>(result)) return;
      std::lock_guard guard(lock);
      ++count;
      arrived.notify_all();
    };
  }
  bool waitBeyond(std::uint64_t seen, std::chrono::milliseconds timeout = 2s) {
    std::unique_lock guard(lock);
    return arrived.wait_for(guard, timeout, [&] { return count > seen; });
  }
  std::uint64_t now() {
    std::lock_guard guard(lock);
    return count;
  }
};

// A client paints the whole of a `width` × `height` window; the time until
// the stream delivers a picture of it.
void changeToFrame(benchmark::State& state, bool windowStream) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  testing::TestWindow::Options options;
  options.x = 0, options.y = 0, options.width = width, options.height = height;
  auto window = testing::TestWindow::create(server->display(), options);
  auto windows = X11WindowSystem::connect(server->display());
  if (!window || !windows) return state.SkipWithError("no window");
  std::optional<WindowTarget> target;
  testing::waitUntil([&] { return (target = lookUpWindow(*windows.value(), window->id())).has_value(); });
  if (!target) return state.SkipWithError("window not managed");
  auto source = X11CaptureSource::connect(server->display());
  if (!source) return state.SkipWithError(source.error().text.c_str());
  Frames frames;
  CaptureConfiguration configuration;
  const Rect& f = target->frame;
  configuration.sourceRect = windowStream ? Rect{f.x, f.y, f.width, f.height} : Rect{0, 0, 1920, 1080};
  configuration.width = static_cast<int>(configuration.sourceRect.width) / 2 * 2;
  configuration.height = static_cast<int>(configuration.sourceRect.height) / 2 * 2;
  const auto displays = source.value()->shareableContent();
  if (!displays) return state.SkipWithError("no content");
  CaptureFilter filter{displays->displays.front().displayID,
                       windowStream ? std::optional<std::int32_t>(::getpid()) : std::nullopt};
  auto stream = source.value()->start(filter, configuration, SerialQueue::create("bench"), frames.handler());
  if (!stream) return state.SkipWithError(stream.error().text.c_str());
  frames.waitBeyond(0);
  std::this_thread::sleep_for(300ms);
  std::uint32_t colour = 0;
  {
    Cpu cpu(state);
    for (auto _ : state) {
      const std::uint64_t seen = frames.now();
      window->fill(0, 0, width, height, (colour += 0x030507) & 0xFFFFFF);
      if (!frames.waitBeyond(seen)) return state.SkipWithError("no picture after a change");
      state.PauseTiming();
      // Stay under 60 changes a second so the rate limit is not what is measured.
      std::this_thread::sleep_for(17ms);
      state.ResumeTiming();
    }
  }
}

void BM_WindowChange(benchmark::State& state) {
  changeToFrame(state, true);
}
BENCHMARK(BM_WindowChange)->Args({1920, 1054})->Args({1280, 800})->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_DisplayChange(benchmark::State& state) {
  changeToFrame(state, false);
}
BENCHMARK(BM_DisplayChange)->Args({1920, 1054})->Unit(benchmark::kMillisecond)->UseRealTime();

// A still window streamed for a second: pictures and CPU spent.
void BM_StillWindow(benchmark::State& state) {
  testing::TestWindow::Options options;
  options.width = 1280, options.height = 800;
  auto window = testing::TestWindow::create(server->display(), options);
  auto source = X11CaptureSource::connect(server->display());
  if (!window || !source) return state.SkipWithError("no window");
  Frames frames;
  const auto displays = source.value()->shareableContent();
  auto stream =
      source.value()->start({displays->displays.front().displayID, ::getpid()}, {{0, 0, 1280, 800}, 1280, 800, 60},
                            SerialQueue::create("bench"), frames.handler());
  if (!stream) return state.SkipWithError(stream.error().text.c_str());
  frames.waitBeyond(0);
  std::this_thread::sleep_for(500ms);
  const std::uint64_t before = frames.now();
  Cpu cpu(state);
  for (auto _ : state) std::this_thread::sleep_for(1s);
  state.counters["pictures_per_s"] =
      static_cast<double>(frames.now() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StillWindow)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The clock painted into each picture against the picture's own times.
struct ClockSpans {
  std::mutex lock;
  std::vector<double> seen, captured, delivered;  // ms after the paint
  std::uint64_t pictures = 0, unread = 0;
  CaptureSource::ResultHandler handler() {
    return [this](CaptureResult result) {
      const auto* frame = std::get_if<capture::Frame>(&result);
      if (!frame) return;
      const std::int64_t now = FrameTimes::now();
      const Nv12Frame& p = frame->picture;
      // The client area starts 1 pixel right of the frame, below the 20-pixel title bar.
      const auto painted = clock_pattern::read(p.luma(), p.width(), p.height(), p.lumaStride(), 1, 20, 1.0);
      std::lock_guard guard(lock);
      ++pictures;
      if (!painted) {
        ++unread;
        return;
      }
      const auto ms = [&](std::int64_t at) {
        return static_cast<double>(at - static_cast<std::int64_t>(*painted)) / 1e6;
      };
      seen.push_back(ms(p.times().changed));
      captured.push_back(ms(p.times().captured));
      delivered.push_back(ms(now));
    };
  }
};

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

void BM_BusyClock(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const pid_t clock = server->spawn({CORVALIN_CLOCK_WINDOW, "--busy", "--size",
                                     std::to_string(width) + "x" + std::to_string(height), "--title", "busy clock"});
  auto windows = X11WindowSystem::connect(server->display());
  if (clock <= 0 || !windows) return state.SkipWithError("no clock window");
  std::optional<WindowTarget> target;
  testing::waitUntil([&] { return (target = mainWindow(*windows.value(), clock)).has_value(); }, 10s);
  if (!target) return state.SkipWithError("clock window not managed");
  auto source = X11CaptureSource::connect(server->display());
  if (!source) return state.SkipWithError(source.error().text.c_str());
  const auto displays = source.value()->shareableContent();
  if (!displays) return state.SkipWithError("no content");
  ClockSpans spans;
  CaptureConfiguration configuration;
  const Rect& f = target->frame;
  configuration.sourceRect = f;
  configuration.width = static_cast<int>(f.width) / 2 * 2;
  configuration.height = static_cast<int>(f.height) / 2 * 2;
  auto stream = source.value()->start({displays->displays.front().displayID, clock}, configuration,
                                      SerialQueue::create("bench"), spans.handler());
  if (!stream) return state.SkipWithError(stream.error().text.c_str());
  std::this_thread::sleep_for(1s);
  {
    std::lock_guard guard(spans.lock);
    spans.seen.clear(), spans.captured.clear(), spans.delivered.clear();
    spans.pictures = spans.unread = 0;
  }
  {
    Cpu cpu(state);
    for (auto _ : state) std::this_thread::sleep_for(1s);
  }
  stream.value().reset();
  server->stop(clock);
  std::lock_guard guard(spans.lock);
  const double seconds = static_cast<double>(state.iterations());
  state.counters["pictures_per_s"] = static_cast<double>(spans.pictures) / seconds;
  state.counters["unread"] = static_cast<double>(spans.unread);
  state.counters["paint_to_seen_p50"] = percentile(spans.seen, 0.5);
  state.counters["paint_to_seen_p99"] = percentile(spans.seen, 0.99);
  state.counters["paint_to_captured_p50"] = percentile(spans.captured, 0.5);
  state.counters["paint_to_delivered_p50"] = percentile(spans.delivered, 0.5);
  state.counters["paint_to_delivered_p99"] = percentile(spans.delivered, 0.99);
}
BENCHMARK(BM_BusyClock)
    ->Args({1280, 720})
    ->Args({1920, 1054})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return corvalin::bench::runOnXServer("capture_bench", argc, argv, server);
}
