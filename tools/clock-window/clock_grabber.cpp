// corvalin-clock-grabber [--display :N] [--seconds S] [--period-us U] [--wait S] [--each]
//
// Glass-to-glass latency as a person sees it: finds corvalin-clock-window's
// time stamp on an X screen (a viewer showing a streamed copy of the
// window, 1:1) and then grabs just that row about every millisecond
// (MIT-SHM GetImage), timing each painted stamp once, at the first grab
// that shows it (the time the grab's reply arrived). Waits up to --wait
// seconds (default 30) for a stamp to show, then grabs for --seconds
// (default 10); finds it again when it is gone for half a second (the
// viewer's window moved).
// Prints one JSON object like corvalin-clock-reader's: p50/p90/p99 in ms,
// new frames per second, counts, p50/p99 again without the first second
// (steady_*), where the row was found and what a grab costs (grab_p50_ms);
// with --each also one line per new stamp on standard error: grab index,
// latency in ms, the painted time.

#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock_pattern.h"

namespace {

namespace cp = corvalin::clock_pattern;

std::uint64_t monotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(now.tv_nsec);
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// A shared-memory segment the X server writes grabbed pictures into.
class ShmImage {
 public:
  ShmImage(xcb_connection_t* connection, std::size_t bytes) : connection_(connection) {
    id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id_ < 0) return;
    void* at = shmat(id_, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
      shmctl(id_, IPC_RMID, nullptr);
      id_ = -1;
      return;
    }
    data_ = static_cast<std::uint8_t*>(at);
    segment_ = xcb_generate_id(connection);
    xcb_generic_error_t* error = xcb_request_check(connection, xcb_shm_attach_checked(connection, segment_, id_, 0));
    // Marked for removal once both sides are attached: it goes when we do.
    shmctl(id_, IPC_RMID, nullptr);
    if (error) {
      std::free(error);
      segment_ = 0;
    }
  }
  ~ShmImage() {
    if (segment_) xcb_shm_detach(connection_, segment_);
    if (data_) shmdt(data_);
  }
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  bool ok() const { return segment_ != 0; }
  // Grabs (x, y, width, height) of `window` as 32-bit pixels; false when
  // the server refuses (the area is off the screen).
  bool grab(xcb_window_t window, int x, int y, int width, int height) {
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_shm_get_image_reply(
        connection_,
        xcb_shm_get_image(connection_, window, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
        &error);
    std::free(error);
    const bool grabbed = reply != nullptr;
    std::free(reply);
    return grabbed;
  }
  // The grabbed pixels as grey levels (BGRX, as a 24-bit TrueColor screen has them).
  void toGrey(int width, int height, std::vector<std::uint8_t>& grey) const {
    grey.resize(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < grey.size(); ++i) {
      const std::uint8_t* p = data_ + i * 4;
      grey[i] = static_cast<std::uint8_t>((p[2] * 77 + p[1] * 150 + p[0] * 29) >> 8);
    }
  }

 private:
  xcb_connection_t* connection_;
  int id_ = -1;
  std::uint8_t* data_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string display;
  double seconds = 10, wait = 30;
  long periodMicros = 1000;
  bool each = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--each") {
      each = true;
    } else if (i + 1 < argc && word == "--display") {
      display = argv[++i];
    } else if (i + 1 < argc && word == "--seconds") {
      seconds = std::atof(argv[++i]);
    } else if (i + 1 < argc && word == "--wait") {
      wait = std::atof(argv[++i]);
    } else if (i + 1 < argc && word == "--period-us") {
      periodMicros = std::atol(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: corvalin-clock-grabber [--display :N] [--seconds S] [--period-us U] [--wait S] [--each]\n");
      return 2;
    }
  }
  if (seconds <= 0 || wait < 0 || periodMicros <= 0) {
    std::fprintf(stderr, "corvalin-clock-grabber: --seconds, --wait and --period-us must be positive\n");
    return 2;
  }
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr), &xcb_disconnect);
  if (xcb_connection_has_error(connection.get())) {
    std::fprintf(stderr, "corvalin-clock-grabber: cannot open display %s\n", display.c_str());
    return 1;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
  const int screenWidth = screen->width_in_pixels, screenHeight = screen->height_in_pixels;
  if (screen->root_depth != 24) {
    std::fprintf(stderr, "corvalin-clock-grabber: the screen's depth is %d, not 24\n", screen->root_depth);
    return 1;
  }
  ShmImage image(connection.get(), static_cast<std::size_t>(screenWidth) * screenHeight * 4);
  if (!image.ok()) {
    std::fprintf(stderr, "corvalin-clock-grabber: no MIT-SHM on %s\n", display.c_str());
    return 1;
  }

  std::vector<std::uint8_t> grey;
  // Looks over the whole screen for a stamp painted in the last 10 s.
  const auto find = [&]() -> std::optional<cp::Origin> {
    if (!image.grab(screen->root, 0, 0, screenWidth, screenHeight)) return std::nullopt;
    image.toGrey(screenWidth, screenHeight, grey);
    const std::uint64_t now = monotonicNanos();
    return cp::locate(grey.data(), screenWidth, screenHeight, screenWidth,
                      now - std::min<std::uint64_t>(now, 10'000'000'000), now);
  };
  std::optional<cp::Origin> origin;
  const std::uint64_t waitUntil = monotonicNanos() + static_cast<std::uint64_t>(wait * 1e9);
  while (!(origin = find()) && monotonicNanos() < waitUntil) {
    timespec pause{0, 50'000'000};
    nanosleep(&pause, nullptr);
  }
  if (!origin) {
    std::fprintf(stderr, "corvalin-clock-grabber: no clock stamp on %s within %.0f s\n", display.c_str(), wait);
    return 1;
  }
  const cp::Origin firstOrigin = *origin;

  // The row only: the white guard, the 64 bits and the black guard.
  const int rowWidth = (cp::kBits + 2) * cp::kBlock, rowHeight = cp::kBlock;
  std::vector<double> latencies, grabs;
  std::vector<std::uint64_t> seenAt;
  cp::NewStamps stamps;
  long long grabCount = 0, unreadable = 0, repeats = 0, relocated = 0;
  std::uint64_t lastReadable = monotonicNanos();
  const std::uint64_t start = monotonicNanos();
  const std::uint64_t end = start + static_cast<std::uint64_t>(seconds * 1e9);
  const std::uint64_t period = static_cast<std::uint64_t>(periodMicros) * 1000;
  std::uint64_t next = start;
  while (true) {
    const std::uint64_t before = monotonicNanos();
    if (before >= end) break;
    // The part of the row on the screen (a viewer may show it cut off).
    const int x0 = std::max(0, origin->x + cp::kLeft), y0 = std::max(0, origin->y + cp::kTop);
    const int x1 = std::min(screenWidth, origin->x + cp::kLeft + rowWidth);
    const int y1 = std::min(screenHeight, origin->y + cp::kTop + rowHeight);
    std::optional<std::uint64_t> painted;
    if (x1 > x0 && y1 > y0 && image.grab(screen->root, x0, y0, x1 - x0, y1 - y0)) {
      const std::uint64_t grabbed = monotonicNanos();
      const long long n = grabCount++;
      grabs.push_back(static_cast<double>(grabbed - before) / 1e6);
      image.toGrey(x1 - x0, y1 - y0, grey);
      painted = cp::read(grey.data(), x1 - x0, y1 - y0, x1 - x0, origin->x - x0, origin->y - y0, 1);
      if (!painted) {
        ++unreadable;
      } else if (!stamps.see(*painted, grabbed)) {
        ++repeats;
      } else {
        latencies.push_back(static_cast<double>(grabbed - *painted) / 1e6);
        seenAt.push_back(grabbed);
        if (each)
          std::fprintf(stderr, "%lld %.2f %llu\n", n, latencies.back(), static_cast<unsigned long long>(*painted));
      }
    }
    if (painted) {
      lastReadable = monotonicNanos();
    } else if (monotonicNanos() - lastReadable > 500'000'000) {
      if (auto found = find()) {
        origin = found;
        ++relocated;
      }
      lastReadable = monotonicNanos();
    }
    next += period;
    const std::uint64_t now = monotonicNanos();
    if (next < now) next = now;  // behind (a loaded machine): no burst to catch up
    const timespec due{static_cast<time_t>(next / 1'000'000'000), static_cast<long>(next % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
  }

  const double span = seenAt.size() > 1 ? static_cast<double>(seenAt.back() - seenAt.front()) / 1e9 : 0;
  std::vector<double> steady;
  for (std::size_t i = 0; i < latencies.size(); ++i) {
    if (seenAt[i] - seenAt.front() >= 1'000'000'000ULL) steady.push_back(latencies[i]);
  }
  std::printf(
      "{\"grabs\":%lld,\"new\":%zu,\"repeats\":%lld,\"unreadable\":%lld,\"relocated\":%lld,\"origin\":[%d,%d],"
      "\"p50_ms\":%.1f,\"p90_ms\":%.1f,\"p99_ms\":%.1f,\"new_fps\":%.1f,\"steady_p50_ms\":%.1f,"
      "\"steady_p99_ms\":%.1f,\"grab_p50_ms\":%.3f,\"grab_p99_ms\":%.3f,\"grabs_per_s\":%.0f}\n",
      grabCount, latencies.size(), repeats, unreadable, relocated, firstOrigin.x, firstOrigin.y,
      percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 0.99),
      span > 0 ? static_cast<double>(latencies.size() - 1) / span : 0.0, percentile(steady, 0.5),
      percentile(steady, 0.99), percentile(grabs, 0.5), percentile(grabs, 0.99),
      static_cast<double>(grabCount) / seconds);
  return latencies.empty() ? 1 : 0;
}
