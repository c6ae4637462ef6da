#include "x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace corvalin::testing {

double processCpuSeconds(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return 0;
  char buffer[1024];
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[n] = 0;
  // Fields after the command name in parentheses: utime is field 14, stime 15.
  const char* at = std::strrchr(buffer, ')');
  if (!at) return 0;
  unsigned long utime = 0, stime = 0;
  std::sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

using namespace std::chrono_literals;

namespace {

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string paths = path ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= paths.size()) {
    std::size_t end = paths.find(':', at);
    if (end == std::string::npos) end = paths.size();
    const std::string candidate = paths.substr(at, end - at) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

// fork + exec with DISPLAY set; `keepFd` (if >= 0) becomes fd 3 in the child.
pid_t launch(const std::vector<std::string>& argv, const std::string& display, int keepFd) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Child: only async-signal-safe calls from here. It ends with the test
  // even if the test is killed before it can clean up.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (keepFd >= 0) {
    ::dup2(keepFd, 3);
  }
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  // CORVALIN_X_LOG=file keeps the server's and clients' messages there.
  if (const char* logFile = ::getenv("CORVALIN_X_LOG")) {
    const int log = ::open(logFile, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0) ::dup2(log, 2);
  }
  for (int fd = keepFd >= 0 ? 4 : 3; fd < 1024; ++fd) ::close(fd);
  if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
  ::setpgid(0, 0);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

void terminate(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// A root window property of 32-bit windows (empty when absent).
std::vector<std::uint32_t> rootWindows(xcb_connection_t* c, const char* name) {
  std::vector<std::uint32_t> windows;
  if (xcb_connection_has_error(c)) return windows;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  if (atom) {
    xcb_get_property_reply_t* property =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    if (property) {
      const auto* ids = static_cast<const std::uint32_t*>(xcb_get_property_value(property));
      windows.assign(ids, ids + xcb_get_property_value_length(property) / 4);
    }
    std::free(property);
    std::free(atom);
  }
  return windows;
}

std::vector<std::uint32_t> rootWindows(const std::string& display, const char* name) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  auto windows = rootWindows(c, name);
  xcb_disconnect(c);
  return windows;
}

bool windowManagerReady(const std::string& display) {
  return rootWindows(display, "_NET_SUPPORTING_WM_CHECK").size() == 1;
}

// The windows the window manager lists as its clients.
std::vector<std::uint32_t> listedClients(xcb_connection_t* c) {
  return rootWindows(c, "_NET_CLIENT_LIST");
}
std::vector<std::uint32_t> listedClients(const std::string& display) {
  return rootWindows(display, "_NET_CLIENT_LIST");
}

bool isManaged(const std::string& display, std::uint32_t window) {
  const auto listed = listedClients(display);
  return std::find(listed.begin(), listed.end(), window) != listed.end();
}

}  // namespace

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

std::unique_ptr<XServer> XServer::start(Options options, std::string* whyNot) {
  auto fail = [whyNot](std::string reason) -> std::unique_ptr<XServer> {
    if (whyNot) *whyNot = std::move(reason);
    return nullptr;
  };
  if (!onPath("Xvfb")) return fail("Xvfb is not installed (apt-get install xvfb)");
  if (options.windowManager && !onPath("openbox")) return fail("openbox is not installed (apt-get install openbox)");

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return fail("pipe failed");
  std::unique_ptr<XServer> server(new XServer());
  const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  server->xvfb_ =
      launch({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, "", pipeFds[1]);
  ::close(pipeFds[1]);
  // Xvfb writes its display number when it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{pipeFds[0], POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  ::close(pipeFds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) return fail("Xvfb did not report a display number");
  server->display_ = ":" + number;

  if (options.windowManager) {
    server->windowManager_ = launch({"openbox", "--sm-disable"}, server->display_, -1);
    if (!waitUntil([&] { return windowManagerReady(server->display_); }, 10s)) return fail("openbox did not start");
    // The check window appears before openbox handles map requests, and a
    // request made that early is dropped: only a window it actually manages
    // shows that it is ready. The same probe asks again (a new one would
    // reuse the number the window manager may still hold).
    TestWindow::Options small;
    small.width = small.height = 10;
    auto probe = TestWindow::create(server->display_, small);
    bool ready = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         probe && !ready && std::chrono::steady_clock::now() < deadline;) {
      probe->map();
      ready = waitUntil([&] { return isManaged(server->display_, probe->id()); }, 200ms);
    }
    if (!ready) return fail("openbox does not manage windows");
  }
  return server;
}

XServer::~XServer() {
  killAll();
}

void XServer::stopClients() {
  for (const pid_t pid : clients_) terminate(pid);
  clients_.clear();
  if (windowManager_ > 0) waitUntil([&] { return listedClients(display_).empty(); }, 3s);
}

void XServer::killAll() {
  for (const pid_t pid : clients_) terminate(pid);
  clients_.clear();
  terminate(windowManager_);
  terminate(xvfb_);
  windowManager_ = xvfb_ = -1;
}

pid_t XServer::spawn(const std::vector<std::string>& argv) {
  const pid_t pid = launch(argv, display_, -1);
  if (pid > 0) clients_.push_back(pid);
  return pid;
}

pid_t XServer::spawnTerminal(const std::string& mark) {
  // The path travels as an argument of its own, never inside the script.
  return spawn({"xterm", "-e", "sh", "-c", "touch \"$1\" && exec sleep 600", "sh", mark});
}

void XServer::stop(pid_t pid) {
  std::erase(clients_, pid);
  terminate(pid);
}

// ---- TestWindow -------------------------------------------------------------

struct TestWindow::Connection {
  xcb_connection_t* c = nullptr;
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
  }
};

std::unique_ptr<TestWindow> TestWindow::create(const std::string& display, const Options& o) {
  std::unique_ptr<TestWindow> window(new TestWindow());
  window->connection_ = std::make_unique<Connection>();
  Connection& k = *window->connection_;
  k.c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(k.c)) return nullptr;
  xcb_connection_t* c = k.c;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  window->window_ = xcb_generate_id(c);
  if (o.argb) {
    // A 32-bit TrueColor visual (Composite offers one) takes 0xAARRGGBB; a
    // window of another depth than its parent needs its own colormap and
    // border pixel.
    xcb_visualid_t visual = XCB_NONE;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && visual == XCB_NONE; xcb_depth_next(&d)) {
      if (d.data->depth != 32) continue;
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
          visual = v.data->visual_id;
          break;
        }
      }
    }
    if (visual == XCB_NONE) return nullptr;
    const xcb_colormap_t colormap = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
    const std::uint32_t values[] = {0xFF000000u | o.background, 0, o.overrideRedirect ? 1u : 0u, colormap};
    xcb_create_window(c, 32, window->window_, screen->root, static_cast<std::int16_t>(o.x),
                      static_cast<std::int16_t>(o.y), static_cast<std::uint16_t>(o.width),
                      static_cast<std::uint16_t>(o.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP, values);
    xcb_free_colormap(c, colormap);
    window->argb_ = true;
  } else {
    // The test server's 24-bit TrueColor visual takes 0xRRGGBB as pixel values.
    const std::uint32_t values[] = {o.background, o.overrideRedirect ? 1u : 0u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window->window_, screen->root, static_cast<std::int16_t>(o.x),
                      static_cast<std::int16_t>(o.y), static_cast<std::uint16_t>(o.width),
                      static_cast<std::uint16_t>(o.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  }
  const xcb_window_t w = window->window_;
  auto set32 = [&](xcb_atom_t property, xcb_atom_t type, const std::vector<std::uint32_t>& data) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 32, static_cast<std::uint32_t>(data.size()),
                        data.data());
  };
  auto set8 = [&](xcb_atom_t property, xcb_atom_t type, const std::string& data) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, static_cast<std::uint32_t>(data.size()),
                        data.data());
  };
  const xcb_atom_t utf8 = k.atom("UTF8_STRING");
  set8(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, o.title);
  set8(k.atom("_NET_WM_NAME"), utf8, o.title);
  set8(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, o.wmClass + '\0' + o.wmClass + '\0');
  if (!o.gtkApplicationId.empty()) set8(k.atom("_GTK_APPLICATION_ID"), utf8, o.gtkApplicationId);
  if (o.pid) set32(k.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, {*o.pid});
  if (o.dock) set32(k.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, {k.atom("_NET_WM_WINDOW_TYPE_DOCK")});
  if (o.strutPartial) {
    set32(k.atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL,
          std::vector<std::uint32_t>(o.strutPartial->begin(), o.strutPartial->end()));
  }
  if (o.opacity) {
    set32(k.atom("_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, {static_cast<std::uint32_t>(*o.opacity * 0xFFFFFFFFu)});
  }
  if (o.above) set32(k.atom("_NET_WM_STATE"), XCB_ATOM_ATOM, {k.atom("_NET_WM_STATE_ABOVE")});
  // WM_NORMAL_HINTS: flags, pad x4, min w/h, max w/h, inc w/h, aspect x4, base w/h, gravity.
  std::vector<std::uint32_t> hints(18, 0);
  hints[0] = 1u /*USPosition*/ | 4u /*PPosition*/;
  if (o.widthIncrement > 0) {
    hints[0] |= 64u /*PResizeInc*/ | 256u /*PBaseSize*/;
    hints[9] = static_cast<std::uint32_t>(o.widthIncrement);
    hints[10] = static_cast<std::uint32_t>(std::max(1, o.heightIncrement));
    hints[15] = static_cast<std::uint32_t>(o.baseWidth);
    hints[16] = static_cast<std::uint32_t>(o.baseHeight);
  }
  set32(XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints);
  window->map();
  return window;
}

TestWindow::~TestWindow() {
  if (!connection_ || !connection_->c) return;
  if (!destroyed_) destroy();
  waitUntilUnlisted();
}

// The window's number is free for the next client once this connection
// closes, and a window manager still busy forgetting the old window would act
// on the new one (openbox unmaps it): wait until it has let go.
void TestWindow::waitUntilUnlisted() {
  waitUntil(
      [&] {
        const auto listed = listedClients(connection_->c);
        return std::find(listed.begin(), listed.end(), window_) == listed.end();
      },
      2s);
}

void TestWindow::sync() {
  std::free(xcb_get_input_focus_reply(connection_->c, xcb_get_input_focus(connection_->c), nullptr));
}

void TestWindow::map() {
  xcb_map_window(connection_->c, window_);
  sync();
}

void TestWindow::unmap() {
  xcb_unmap_window(connection_->c, window_);
  sync();
}

void TestWindow::destroy() {
  xcb_destroy_window(connection_->c, window_);
  destroyed_ = true;
  sync();
}

void TestWindow::setText(const std::string& property, const std::string& type, const std::string& value) {
  xcb_change_property(connection_->c, XCB_PROP_MODE_REPLACE, window_, connection_->atom(property.c_str()),
                      connection_->atom(type.c_str()), 8, static_cast<std::uint32_t>(value.size()), value.data());
  sync();
}

void TestWindow::setCardinals(const std::string& property, const std::string& type,
                              const std::vector<std::uint32_t>& values) {
  xcb_change_property(connection_->c, XCB_PROP_MODE_REPLACE, window_, connection_->atom(property.c_str()),
                      connection_->atom(type.c_str()), 32, static_cast<std::uint32_t>(values.size()), values.data());
  sync();
}

void TestWindow::setAtoms(const std::string& property, const std::vector<std::string>& atoms) {
  std::vector<std::uint32_t> values;
  for (const std::string& name : atoms) values.push_back(connection_->atom(name.c_str()));
  setCardinals(property, "ATOM", values);
}

void TestWindow::removeProperty(const std::string& property) {
  xcb_delete_property(connection_->c, window_, connection_->atom(property.c_str()));
  sync();
}

void TestWindow::configure(int x, int y, int width, int height) {
  const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                  static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  xcb_configure_window(connection_->c, window_,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  sync();
}

void TestWindow::fill(int x, int y, int width, int height, std::uint32_t rgb) {
  xcb_connection_t* c = connection_->c;
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const std::uint32_t values[] = {argb_ ? 0xFF000000u | rgb : rgb, 0};
  xcb_create_gc(c, gc, window_, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
  const xcb_rectangle_t rectangle{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                  static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
  xcb_poly_fill_rectangle(c, window_, gc, 1, &rectangle);
  xcb_free_gc(c, gc);
  sync();
}

void TestWindow::askWindowManager(const std::string& message, const std::array<std::uint32_t, 5>& data,
                                  std::optional<std::uint32_t> about) {
  xcb_connection_t* c = connection_->c;
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = about.value_or(window_);
  event.type = connection_->atom(message.c_str());
  for (std::size_t i = 0; i < data.size(); ++i) event.data.data32[i] = data[i];
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&event));
  sync();
}

}  // namespace corvalin::testing
