#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvalin::testing {

// User + system CPU seconds `pid` has used so far (from /proc); 0 when it
// cannot be read. For benchmarks that report CPU beside wall time.
double processCpuSeconds(pid_t pid);

// A private X server for integration tests: Xvfb on a free display number
// (-displayfd), optionally with openbox as window manager, and the X
// clients the test starts. Everything is killed when the object goes.
class XServer {
 public:
  struct Options {
    int width = 1920;
    int height = 1080;
    bool windowManager = true;
  };

  // None when Xvfb (or openbox) is missing or fails to start; `whyNot` says why.
  static std::unique_ptr<XServer> start(Options options, std::string* whyNot);
  static std::unique_ptr<XServer> start(std::string* whyNot) { return start(Options{}, whyNot); }
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N"
  const std::string& display() const { return display_; }
  // The Xvfb process (to read its CPU time in benchmarks).
  pid_t serverPid() const { return xvfb_; }

  // Starts an X client on this display (stdout and stderr discarded); it is
  // killed at the end if still running. Returns its pid, or -1.
  pid_t spawn(const std::vector<std::string>& argv);
  // An xterm whose shell creates the file `mark` once it runs. An xterm asked
  // to close hangs up its shell; before the shell has started it may miss
  // that and stay open, so tests that close one wait for the mark first.
  pid_t spawnTerminal(const std::string& mark);
  // Ends a client started with spawn.
  void stop(pid_t pid);
  // Ends every client started with spawn and waits (a few seconds at most)
  // until the window manager lists no window: what one test leaves behind
  // must not reach the next.
  void stopClients();

 private:
  XServer() = default;
  void killAll();

  std::string display_;
  pid_t xvfb_ = -1;
  pid_t windowManager_ = -1;
  std::vector<pid_t> clients_;
};

// Polls `condition` every 10 ms until it holds or `timeout` passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A top-level window of this process made with xcb, for exact behaviour:
// title, pid, type, struts, opacity and override-redirect as asked. It has a
// connection of its own, so the X-Resource pid of its client is this process.
class TestWindow {
 public:
  struct Options {
    int x = 100, y = 100, width = 300, height = 200;
    std::string title = "test window";
    std::string wmClass = "corvalin-test";  // instance and class
    std::optional<std::uint32_t> pid;       // _NET_WM_PID; none leaves it out
    bool dock = false;                      // _NET_WM_WINDOW_TYPE_DOCK
    std::optional<std::array<std::uint32_t, 12>> strutPartial;
    std::optional<double> opacity;
    bool overrideRedirect = false;
    bool above = false;  // _NET_WM_STATE_ABOVE at map time
    std::string gtkApplicationId;
    // WM_NORMAL_HINTS: resize increments and base size (0: none)
    int widthIncrement = 0, heightIncrement = 0, baseWidth = 0, baseHeight = 0;
    // 0xRRGGBB the server paints the window with.
    std::uint32_t background = 0xFFFFFF;
    // A 32-bit visual with an alpha channel (as GTK/Qt menus and
    // client-decorated windows under a compositing window manager); its
    // pixels are painted opaque.
    bool argb = false;
  };

  static std::unique_ptr<TestWindow> create(const std::string& display, const Options& options);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  std::uint32_t id() const { return window_; }

  // Changes this window's own client makes, as an application would. Each
  // returns once the server has carried it out (a round trip on this
  // client's connection), so any request another client sends afterwards
  // sees it; what the window manager does about it comes later.
  void map();
  void unmap();
  void destroy();
  // Properties by atom name; `type` too ("UTF8_STRING", "CARDINAL").
  void setText(const std::string& property, const std::string& type, const std::string& value);
  void setCardinals(const std::string& property, const std::string& type, const std::vector<std::uint32_t>& values);
  void setAtoms(const std::string& property, const std::vector<std::string>& atoms);
  void removeProperty(const std::string& property);
  // ConfigureWindow: carried out for an override-redirect window, a request
  // to the window manager for a managed one.
  void configure(int x, int y, int width, int height);
  // Paints a rectangle of the window in 0xRRGGBB, as a client draws.
  void fill(int x, int y, int width, int height, std::uint32_t rgb);
  // An EWMH client message to the root about this window (or `about`), as a
  // pager sends it; 32-bit data.
  void askWindowManager(const std::string& message, const std::array<std::uint32_t, 5>& data,
                        std::optional<std::uint32_t> about = std::nullopt);

 private:
  struct Connection;
  TestWindow() = default;
  void sync();
  void waitUntilUnlisted();
  std::unique_ptr<Connection> connection_;
  std::uint32_t window_ = 0;
  bool destroyed_ = false;
  bool argb_ = false;
};

}  // namespace corvalin::testing

// Skips the test with a clear message when no X server could be started.
#define CORVALIN_REQUIRE_X_SERVER(server, whyNot) \
  if (!(server)) GTEST_SKIP() << "no X server for this test: " << (whyNot)
