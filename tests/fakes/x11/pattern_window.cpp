// corvalin-pattern-window --ready FILE [--class NAME] [--size WxH] [--at X,Y]
//
// A test application whose pixels are known: its window shows four solid
// quadrants (see pattern_colours.h), painted by the client on every Expose
// as an ordinary application draws. On SIGUSR1 it opens a popup (an
// override-redirect top-level without a pid property, as menus are) over the
// top-left quadrant; on SIGUSR2 a transient dialog, which the window manager
// places. SIGHUP repaints every window (the same pixels, fresh damage).
//
// Once a window is mapped and painted it rewrites FILE (atomically) with one
// "<role> <id>" line per window: "window", "dialog", "popup".

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "pattern_colours.h"

namespace {

namespace colours = corvalin::testing::pattern;

struct Options {
  std::string ready;
  std::string wmClass = "Corvalin-pattern-window";
  int width = 480, height = 360;
  int x = 160, y = 120;
};

bool parsePair(const std::string& text, char separator, int& a, int& b) {
  const auto at = text.find(separator);
  if (at == std::string::npos) return false;
  const auto first = std::from_chars(text.data(), text.data() + at, a);
  const auto second = std::from_chars(text.data() + at + 1, text.data() + text.size(), b);
  return first.ec == std::errc() && first.ptr == text.data() + at && second.ec == std::errc() &&
         second.ptr == text.data() + text.size();
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool hasValue = i + 1 < argc;
    if (word == "--ready" && hasValue) {
      o.ready = argv[++i];
    } else if (word == "--class" && hasValue) {
      o.wmClass = argv[++i];
    } else if (word == "--size" && hasValue && parsePair(argv[i + 1], 'x', o.width, o.height)) {
      ++i;
    } else if (word == "--at" && hasValue && parsePair(argv[i + 1], ',', o.x, o.y)) {
      ++i;
    } else {
      return false;
    }
  }
  return !o.ready.empty() && o.width >= 8 && o.height >= 8 && o.width <= 4096 && o.height <= 4096;
}

class App {
 public:
  App(xcb_connection_t* c, const Options& options) : c_(c), options_(options) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    gc_ = xcb_generate_id(c);
    const std::uint32_t values[] = {0, 0};
    xcb_create_gc(c, gc_, screen_->root, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
  }

  void openMain() {
    main_ = create(options_.x, options_.y, options_.width, options_.height, false);
    describe(main_, options_.wmClass + " pattern");
    // USPosition: the window manager keeps the asked place, so the test
    // knows where the window is without searching.
    std::vector<std::uint32_t> hints(18, 0);
    hints[0] = 1u | 4u;
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, main_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        static_cast<std::uint32_t>(hints.size()), hints.data());
    xcb_map_window(c_, main_);
    xcb_flush(c_);
  }

  void openDialog() {
    if (dialog_ != XCB_NONE) return;
    dialog_ = create(0, 0, 160, 100, false);
    describe(dialog_, options_.wmClass + " dialog");
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, dialog_, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &main_);
    const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE"), dialogType = atom("_NET_WM_WINDOW_TYPE_DIALOG");
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, dialog_, type, XCB_ATOM_ATOM, 32, 1, &dialogType);
    xcb_map_window(c_, dialog_);
    xcb_flush(c_);
  }

  // Over the top-left quadrant of the client area, wherever it is now.
  void openPopup() {
    if (popup_ != XCB_NONE) return;
    auto* origin =
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, main_, screen_->root, 0, 0), nullptr);
    if (!origin) return;
    popup_ = create(origin->dst_x + 30, origin->dst_y + 30, 110, 70, true);
    std::free(origin);
    xcb_map_window(c_, popup_);
    xcb_flush(c_);
  }

  void repaint() {
    for (const xcb_window_t w : {main_, dialog_, popup_}) {
      if (w != XCB_NONE) paint(w);
    }
  }

  void handle(const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7f) {
      case XCB_EXPOSE: {
        const auto& e = reinterpret_cast<const xcb_expose_event_t&>(event);
        if (e.count == 0) paint(e.window);
        break;
      }
      case XCB_CONFIGURE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        if (e.window == main_) {
          width_ = e.width;
          height_ = e.height;
        }
        break;
      }
      default:
        break;
    }
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
  }

  xcb_window_t create(int x, int y, int width, int height, bool overrideRedirect) {
    const xcb_window_t w = xcb_generate_id(c_);
    // No background: what the window shows is only what this client paints.
    const std::uint32_t values[] = {overrideRedirect ? 1u : 0u,
                                    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    return w;
  }

  void describe(xcb_window_t w, const std::string& title) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    const std::string wmClass = options_.wmClass + '\0' + options_.wmClass + '\0';
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  }

  void fill(xcb_window_t w, int x, int y, int width, int height, std::uint32_t rgb) {
    xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                            static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    xcb_poly_fill_rectangle(c_, w, gc_, 1, &r);
  }

  void paint(xcb_window_t w) {
    if (w == main_) {
      const int halfW = width_ / 2, halfH = height_ / 2;
      fill(w, 0, 0, halfW, halfH, colours::kTopLeft);
      fill(w, halfW, 0, width_ - halfW, halfH, colours::kTopRight);
      fill(w, 0, halfH, halfW, height_ - halfH, colours::kBottomLeft);
      fill(w, halfW, halfH, width_ - halfW, height_ - halfH, colours::kBottomRight);
    } else if (w == dialog_) {
      fill(w, 0, 0, 4096, 4096, colours::kDialog);
    } else if (w == popup_) {
      fill(w, 0, 0, 4096, 4096, colours::kPopup);
    } else {
      return;
    }
    // The drawing reached the server before anyone hears of the window.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    if (w == main_) mainPainted_ = true;
    if (w == dialog_) dialogPainted_ = true;
    if (w == popup_) popupPainted_ = true;
    writeReady();
  }

  void writeReady() {
    if (!mainPainted_) return;
    std::string text = "window " + std::to_string(main_) + "\n";
    if (dialogPainted_) text += "dialog " + std::to_string(dialog_) + "\n";
    if (popupPainted_) text += "popup " + std::to_string(popup_) + "\n";
    if (text == written_) return;
    const std::string temporary = options_.ready + ".tmp";
    {
      std::ofstream out(temporary, std::ios::trunc);
      out << text;
      if (!out) return;
    }
    if (std::rename(temporary.c_str(), options_.ready.c_str()) == 0) written_ = text;
  }

  xcb_connection_t* c_;
  Options options_;
  xcb_screen_t* screen_ = nullptr;
  xcb_gcontext_t gc_ = XCB_NONE;
  xcb_window_t main_ = XCB_NONE, dialog_ = XCB_NONE, popup_ = XCB_NONE;
  int width_ = options_.width, height_ = options_.height;
  bool mainPainted_ = false, dialogPainted_ = false, popupPainted_ = false;
  std::string written_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: corvalin-pattern-window --ready FILE [--class NAME] [--size WxH] [--at X,Y]\n");
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  sigaddset(&signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) || signalFd < 0) {
    std::fprintf(stderr, "corvalin-pattern-window: cannot connect to the X server\n");
    xcb_disconnect(c);
    return 1;
  }
  App app(c, options);
  app.openMain();
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      app.handle(*event);
      std::free(event);
    }
    if (xcb_connection_has_error(c)) break;
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {signalFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info;
      while (::read(signalFd, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGUSR1) app.openPopup();
        if (info.ssi_signo == SIGUSR2) app.openDialog();
        if (info.ssi_signo == SIGHUP) app.repaint();
      }
    }
  }
  xcb_disconnect(c);
  ::close(signalFd);
  return 0;
}
