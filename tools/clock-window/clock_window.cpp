// corvalin-clock-window [--size WxH] [--rate HZ] [--title TEXT] [--seconds S] [--busy]
//
// A test window for demos and latency measurements: every frame it paints
// CLOCK_MONOTONIC (nanoseconds, taken just before painting) as a row of
// blocks (see clock_pattern.h) and a bar that sweeps across, so the content
// always changes. Paints at 60.5 Hz by default so that the painting phase
// drifts against a 60 Hz capture and the measured waits spread evenly.
//
// --busy: the whole window moves every frame instead, as scrolling pages
// and animations do: a background whose colour changes, lines of text-like
// word blocks scrolling up, and boxes moving across them. Only the clock
// row stays where it is.

#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clock_pattern.h"

namespace {

std::int64_t monotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool parseSize(const std::string& text, int& width, int& height) {
  const auto cross = text.find('x');
  if (cross == std::string::npos) return false;
  auto w = std::from_chars(text.data(), text.data() + cross, width);
  auto h = std::from_chars(text.data() + cross + 1, text.data() + text.size(), height);
  return w.ec == std::errc() && h.ec == std::errc() && width >= 1100 && height >= 100;
}

// The sweeping bar below the clock row: erase the old, paint the new.
void paintBar(xcb_connection_t* connection, xcb_window_t window, xcb_gcontext_t black, xcb_gcontext_t grey,
              std::uint64_t frame, int currentWidth, int currentHeight) {
  namespace cp = corvalin::clock_pattern;
  const int barWidth = 40;
  const int span = std::max(1, currentWidth - barWidth);
  const int oldX = static_cast<int>(((frame == 0 ? 0 : frame - 1) * 7) % span);
  const int newX = static_cast<int>((frame * 7) % span);
  const int barTop = cp::kTop + 3 * cp::kBlock;
  xcb_rectangle_t erase{static_cast<std::int16_t>(oldX), static_cast<std::int16_t>(barTop), barWidth,
                        static_cast<std::uint16_t>(std::max(1, currentHeight - barTop))};
  xcb_poly_fill_rectangle(connection, window, black, 1, &erase);
  xcb_rectangle_t bar{static_cast<std::int16_t>(newX), static_cast<std::int16_t>(barTop), barWidth,
                      static_cast<std::uint16_t>(std::max(1, currentHeight - barTop))};
  xcb_poly_fill_rectangle(connection, window, grey, 1, &bar);
}

// Everything below the clock row changes every frame: a background whose
// colour cycles, text-like lines of word blocks scrolling up 3 pixels a
// frame, and boxes moving across.
void paintBusy(xcb_connection_t* connection, xcb_window_t window, xcb_gcontext_t gc, std::uint64_t frame, int width,
               int height) {
  namespace cp = corvalin::clock_pattern;
  const auto colour = [&](std::uint32_t rgb) { xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &rgb); };
  const int top = cp::kTop + 2 * cp::kBlock;
  if (height <= top) return;
  const std::uint32_t phase = static_cast<std::uint32_t>(frame % 256);
  colour((phase << 16) | ((255 - phase) << 8) | ((phase * 3) & 0xFF));
  const xcb_rectangle_t background{0, static_cast<std::int16_t>(top), static_cast<std::uint16_t>(width),
                                   static_cast<std::uint16_t>(height - top)};
  xcb_poly_fill_rectangle(connection, window, gc, 1, &background);

  // Lines 18 pixels apart; each line's words come from a hash of its number,
  // so a line keeps its words while it scrolls.
  constexpr int kLine = 18, kGlyph = 12;
  const int scrolled = static_cast<int>(frame * 3);
  std::vector<xcb_rectangle_t> words;
  for (int y = top - scrolled % kLine; y < height; y += kLine) {
    if (y < top) continue;
    std::uint32_t seed = static_cast<std::uint32_t>((y - top + scrolled) / kLine) * 2654435761u;
    for (int x = 8; x < width - 8;) {
      seed = seed * 1664525u + 1013904223u;
      const int length = 8 + static_cast<int>((seed >> 24) % 72);
      words.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                       static_cast<std::uint16_t>(std::min(length, width - 8 - x)), kGlyph});
      x += length + 8;
    }
  }
  colour(0x202020);
  xcb_poly_fill_rectangle(connection, window, gc, static_cast<std::uint32_t>(words.size()), words.data());

  // Boxes, each at its own speed and colour.
  for (int i = 0; i < 8; ++i) {
    const int size = 60 + 10 * i;
    const int spanX = std::max(1, width - size), spanY = std::max(1, height - top - size);
    const int x = static_cast<int>((frame * (5 + i) + i * 97) % (2 * spanX));
    const int y = static_cast<int>((frame * (3 + i) + i * 53) % (2 * spanY));
    colour(0x3050F0u + static_cast<std::uint32_t>(i) * 0x1F2D11u);
    const xcb_rectangle_t box{static_cast<std::int16_t>(x < spanX ? x : 2 * spanX - x),
                              static_cast<std::int16_t>(top + (y < spanY ? y : 2 * spanY - y)),
                              static_cast<std::uint16_t>(size), static_cast<std::uint16_t>(size)};
    xcb_poly_fill_rectangle(connection, window, gc, 1, &box);
  }
}

}  // namespace

int main(int argc, char** argv) {
  namespace cp = corvalin::clock_pattern;
  int width = 1280, height = 720;
  double rate = 60.5;
  double seconds = 0;  // 0: until closed
  std::string title = "Corvalin clock";
  bool busy = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool hasValue = i + 1 < argc;
    if (word == "--size" && hasValue && parseSize(argv[i + 1], width, height)) {
      ++i;
    } else if (word == "--rate" && hasValue) {
      rate = std::atof(argv[++i]);
    } else if (word == "--seconds" && hasValue) {
      seconds = std::atof(argv[++i]);
    } else if (word == "--title" && hasValue) {
      title = argv[++i];
    } else if (word == "--busy") {
      busy = true;
    } else {
      std::fprintf(stderr,
                   "usage: corvalin-clock-window [--size WxH] [--rate HZ] [--title TEXT] [--seconds S] [--busy]\n");
      return 2;
    }
  }
  if (!(rate > 0 && rate <= 240)) rate = 60.5;

  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "corvalin-clock-window: cannot connect to the X server\n");
    xcb_disconnect(connection);
    return 1;
  }
  const xcb_setup_t* setup = xcb_get_setup(connection);
  auto screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  xcb_screen_t* screen = screens.data;

  const xcb_window_t window = xcb_generate_id(connection);
  const std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.size(),
                      title.data());
  const char wmClass[] = "corvalin-clock-window\0Corvalin-clock-window";
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                      wmClass);
  const auto pidCookie = xcb_intern_atom(connection, 0, 11, "_NET_WM_PID");
  if (auto* reply = xcb_intern_atom_reply(connection, pidCookie, nullptr)) {
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, reply->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::free(reply);
  }
  xcb_map_window(connection, window);

  const xcb_gcontext_t white = xcb_generate_id(connection);
  const xcb_gcontext_t black = xcb_generate_id(connection);
  const xcb_gcontext_t grey = xcb_generate_id(connection);
  std::uint32_t value = screen->white_pixel;
  xcb_create_gc(connection, white, window, XCB_GC_FOREGROUND, &value);
  value = screen->black_pixel;
  xcb_create_gc(connection, black, window, XCB_GC_FOREGROUND, &value);
  value = 0x606060;
  xcb_create_gc(connection, grey, window, XCB_GC_FOREGROUND, &value);
  const xcb_gcontext_t paint = xcb_generate_id(connection);  // busy mode: its colour changes per use
  xcb_create_gc(connection, paint, window, XCB_GC_FOREGROUND, &value);
  xcb_flush(connection);

  const std::int64_t interval = static_cast<std::int64_t>(1e9 / rate);
  const std::int64_t start = monotonicNanos();
  std::int64_t next = start;
  std::uint64_t frame = 0;
  int currentWidth = width, currentHeight = height;
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
        auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        currentWidth = configure->width;
        currentHeight = configure->height;
      }
      std::free(event);
    }
    if (xcb_connection_has_error(connection)) break;
    if (seconds > 0 && monotonicNanos() - start > static_cast<std::int64_t>(seconds * 1e9)) break;

    if (busy) {
      paintBusy(connection, window, paint, frame, currentWidth, currentHeight);
    } else {
      paintBar(connection, window, black, grey, frame, currentWidth, currentHeight);
    }

    const auto now = static_cast<std::uint64_t>(monotonicNanos());
    std::vector<xcb_rectangle_t> ones, zeros;
    auto block = [](int index) {
      return xcb_rectangle_t{static_cast<std::int16_t>(cp::kLeft + (index + 1) * cp::kBlock),
                             static_cast<std::int16_t>(cp::kTop), cp::kBlock, cp::kBlock};
    };
    ones.push_back(block(-1));
    zeros.push_back(block(cp::kBits));
    for (int bit = 0; bit < cp::kBits; ++bit) {
      ((now >> (cp::kBits - 1 - bit)) & 1 ? ones : zeros).push_back(block(bit));
    }
    xcb_poly_fill_rectangle(connection, window, white, ones.size(), ones.data());
    xcb_poly_fill_rectangle(connection, window, black, zeros.size(), zeros.data());
    xcb_flush(connection);
    ++frame;

    next += interval;
    const std::int64_t wait = next - monotonicNanos();
    if (wait > 0) {
      timespec pause{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
      nanosleep(&pause, nullptr);
    } else if (wait < -interval) {
      next = monotonicNanos();  // fell behind: do not try to catch up
    }
  }
  xcb_disconnect(connection);
  return 0;
}
