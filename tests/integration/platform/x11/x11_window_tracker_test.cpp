// The window list's cache against a real X server (Xvfb + openbox): another
// client changes a window and the very next read must show it.
//
// Changes the server carries out by itself are checked without any waiting:
// the changing client's round trip puts them before the read. Changes the
// window manager carries out come later; those are waited for through fresh
// connections (no cache), after which the cached list must agree at once.
#include "platform/x11/x11_window_tracker.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "placement/window_target.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_window_system.h"
#include "window_system_suite.h"
#include "x_server.h"

namespace corvalin {
namespace {

using namespace std::chrono_literals;
using testing::TestWindow;
using testing::waitUntil;
using testing::XServer;

// _NET_MOVERESIZE_WINDOW flags: NorthWest gravity, which fields, from a pager.
constexpr std::uint32_t kMove = 1 | 1u << 8 | 1u << 9 | 2u << 12;
constexpr std::uint32_t kResize = 1 | 1u << 10 | 1u << 11 | 2u << 12;

// What a read must show of the window under test.
struct Expected {
  bool listed = true;
  std::optional<Rect> bounds = std::nullopt;
  std::optional<std::string> name = std::nullopt;
  std::optional<double> alpha = std::nullopt;
  std::optional<int> layer = std::nullopt;
  std::optional<std::int32_t> pid = std::nullopt;
  bool front = false;  // first in the list
};

// The whole list, or the list at a point (which leaves names out).
enum class Reader { list, atPoint };

std::vector<WindowInfo> read(WindowSystem& windows, Reader reader, Point point) {
  return reader == Reader::list ? windows.onScreenWindows() : windows.onScreenWindowsAt(point);
}

std::optional<WindowInfo> entryOf(const std::vector<WindowInfo>& list, std::uint32_t id) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const WindowInfo& w) { return w.number == id; });
  if (it == list.end()) return std::nullopt;
  return *it;
}

// Empty when the list shows what is expected, else what differs.
std::string mismatch(const std::vector<WindowInfo>& list, std::uint32_t id, const Expected& e, Reader reader) {
  const auto entry = entryOf(list, id);
  if (!e.listed) return entry ? "still listed" : "";
  if (!entry) return "not listed";
  std::string why;
  if (e.bounds && entry->bounds != e.bounds) {
    why += " bounds " + formatRect(entry->bounds.value_or(Rect::null())) + ", not " + formatRect(*e.bounds);
  }
  if (reader == Reader::list && e.name && entry->name != e.name) {
    why += " name '" + entry->name.value_or("(none)") + "', not '" + *e.name + "'";
  }
  if (reader == Reader::atPoint && entry->name) why += " has a name";
  if (e.alpha && entry->alpha != e.alpha) why += " alpha " + formatNumber(entry->alpha.value_or(-1));
  if (e.layer && entry->layer != e.layer) why += " layer " + std::to_string(entry->layer.value_or(-1));
  if (e.pid && entry->ownerPid != e.pid) why += " pid " + std::to_string(entry->ownerPid.value_or(-1));
  if (e.front && list.front().number != id) why += " not in front";
  return why;
}

std::uint32_t rootOf(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  const std::uint32_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_disconnect(c);
  return root;
}

struct Scene {
  std::string display;
  std::unique_ptr<TestWindow> window = nullptr;  // under test
  std::vector<std::unique_ptr<TestWindow>> others = {};
  WindowInfo before = {};  // as the list showed it before the change
  Rect frame() const { return before.bounds.value_or(Rect::null()); }
};

struct Case {
  const char* name;
  TestWindow::Options options;
  // Returns the number of the window to look at afterwards.
  std::function<std::uint32_t(Scene&)> change;
  std::function<Expected(const Scene&)> expected;
  std::function<void(Scene&)> setUp = nullptr;     // before the list is first read
  std::function<void(Scene&)> tearDown = nullptr;  // undoes what outlives the scene
};

TestWindow::Options menuOptions() {
  TestWindow::Options menu;
  menu.overrideRedirect = true, menu.x = 700, menu.y = 500, menu.width = 160, menu.height = 120;
  menu.title = "menu", menu.pid = 9090;
  return menu;
}

class X11WindowTrackerTest : public testing::WindowSystemSuite {
 protected:
  std::unique_ptr<TestWindow> makeWindow(const TestWindow::Options& options) {
    auto window = TestWindow::create(server_->display(), options);
    EXPECT_TRUE(window);
    if (!window || options.overrideRedirect) return window;
    const std::uint32_t id = window->id();
    EXPECT_TRUE(waitUntil([&] { return lookUpWindow(*windows, id).has_value(); })) << "window never showed";
    return window;
  }

  // A list read from a connection of its own, made for this one read.
  std::vector<WindowInfo> coldRead(Reader reader, Point point) {
    auto cold = X11WindowSystem::connect(server_->display());
    if (!cold) return {};
    return read(*cold.value(), reader, point);
  }

  // Sets the scene, reads the list (so the cache knows the window as it is),
  // makes the change, then reads once more. With `windowManager`, waits
  // first until a cache-less read shows the change.
  void run(const Case& c, Reader reader, bool windowManager) {
    SCOPED_TRACE(std::string(c.name) + (reader == Reader::list ? ", whole list" : ", at a point"));
    Scene scene{server_->display()};
    scene.window = makeWindow(c.options);
    ASSERT_TRUE(scene.window);
    if (c.setUp) c.setUp(scene);
    if (HasFatalFailure()) return;
    const auto first = entryOf(windows->onScreenWindows(), scene.window->id());
    ASSERT_TRUE(first && first->bounds) << "not listed before the change";
    scene.before = *first;
    read(*windows, reader, scene.frame().center());

    const std::uint32_t id = c.change(scene);
    const Expected expected = c.expected(scene);
    const Point point = expected.bounds ? expected.bounds->center() : scene.frame().center();
    std::optional<WindowInfo> truth;
    if (windowManager) {
      std::string why = "never read";
      const bool landed = waitUntil(
          [&] {
            const auto cold = coldRead(reader, point);
            why = mismatch(cold, id, expected, reader);
            truth = entryOf(cold, id);
            return why.empty();
          },
          10s);
      ASSERT_TRUE(landed) << "the window manager never got there:" << why;
    }
    const auto warm = read(*windows, reader, point);
    const std::string why = mismatch(warm, id, expected, reader);
    EXPECT_TRUE(why.empty()) << "the next read shows a stale list:" << why;
    if (truth) {
      EXPECT_EQ(entryOf(warm, id), truth) << "a read without cache differs";
    }
    if (c.tearDown) c.tearDown(scene);
    close(scene);
  }

  // Numbers of closed windows go to the next client: let the window manager
  // finish with the old windows first, or it unmaps the new ones.
  void close(Scene& scene) {
    std::vector<std::uint32_t> ids;
    if (scene.window) ids.push_back(scene.window->id());
    for (const auto& other : scene.others) ids.push_back(other->id());
    scene.window.reset();
    scene.others.clear();
    EXPECT_TRUE(waitUntil([&] {
      const auto clients = windows->clientWindows();
      return std::none_of(clients.begin(), clients.end(), [&](const ClientWindow& c) {
        return std::find(ids.begin(), ids.end(), c.number) != ids.end();
      });
    })) << "the window manager kept closed windows";
  }
};

TEST_F(X11WindowTrackerTest, ChangesTheServerMakesAreInTheNextRead) {
  TestWindow::Options plain;
  plain.x = 120, plain.y = 140, plain.pid = 7070, plain.title = "plain";
  TestWindow::Options translucent = plain;
  translucent.opacity = 0.5;
  TestWindow::Options ownerless = plain;
  ownerless.pid.reset();
  const auto same = [](const Scene& s) { return s.window->id(); };
  const std::vector<Case> cases = {
      {"renamed", plain,
       [&](Scene& s) {
         s.window->setText("_NET_WM_NAME", "UTF8_STRING", "renamed ✓");
         return same(s);
       },
       [](const Scene& s) { return Expected{.bounds = s.frame(), .name = "renamed ✓"}; }},
      {"left with WM_NAME only, renamed", plain,
       [&](Scene& s) {
         s.window->removeProperty("_NET_WM_NAME");
         s.window->setText("WM_NAME", "STRING", "plain X name");
         return same(s);
       },
       [](const Scene&) { return Expected{.name = "plain X name"}; }},
      {"WM_NAME only, in Latin-1", plain,
       [&](Scene& s) {
         s.window->removeProperty("_NET_WM_NAME");
         s.window->setText("WM_NAME", "STRING", "caf\xe9");
         return same(s);
       },
       [](const Scene&) { return Expected{.name = "café"}; }},
      {"WM_NAME only, in COMPOUND_TEXT", plain,
       [&](Scene& s) {
         s.window->removeProperty("_NET_WM_NAME");
         // JIS X 0208 "日本", then ASCII, then the Latin-1 right half for "é".
         s.window->setText("WM_NAME", "COMPOUND_TEXT", "\x1b$(BF|K\\\x1b(B caf\x1b-A\xe9");
         return same(s);
       },
       [](const Scene&) { return Expected{.name = "日本 café"}; }},
      {"WM_NAME only, in UTF-8", plain,
       [&](Scene& s) {
         s.window->removeProperty("_NET_WM_NAME");
         s.window->setText("WM_NAME", "UTF8_STRING", "Grüße ✓");
         return same(s);
       },
       [](const Scene&) { return Expected{.name = "Grüße ✓"}; }},
      {"_NET_WM_NAME of a wrong type, WM_NAME used", plain,
       [&](Scene& s) {
         s.window->setText("_NET_WM_NAME", "STRING", "wrong");
         s.window->setText("WM_NAME", "STRING", "right");
         return same(s);
       },
       [](const Scene&) { return Expected{.name = "right"}; }},
      {"made fully transparent", plain,
       [&](Scene& s) {
         s.window->setCardinals("_NET_WM_WINDOW_OPACITY", "CARDINAL", {0});
         return same(s);
       },
       [](const Scene&) { return Expected{.alpha = 0.0}; }},
      {"opacity removed", translucent,
       [&](Scene& s) {
         s.window->removeProperty("_NET_WM_WINDOW_OPACITY");
         return same(s);
       },
       [](const Scene&) { return Expected{.alpha = 1.0}; }},
      {"marked hidden", plain,
       [&](Scene& s) {
         s.window->setAtoms("_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
         return same(s);
       },
       [](const Scene&) { return Expected{.listed = false}; }},
      {"marked always on top", plain,
       [&](Scene& s) {
         s.window->setAtoms("_NET_WM_STATE", {"_NET_WM_STATE_ABOVE"});
         return same(s);
       },
       // The user's choice on an ordinary window: still an application window.
       [](const Scene&) { return Expected{.layer = layer::kNormal}; }},
      {"on another desktop", plain,
       [&](Scene& s) {
         s.window->setCardinals("_NET_WM_DESKTOP", "CARDINAL", {3});
         return same(s);
       },
       [](const Scene&) { return Expected{.listed = false}; }},
      {"typed as a dock", plain,
       [&](Scene& s) {
         s.window->setAtoms("_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
         return same(s);
       },
       [](const Scene&) { return Expected{.layer = layer::kDock}; }},
      {"owner declared", ownerless,
       [&](Scene& s) {
         s.window->setCardinals("_NET_WM_PID", "CARDINAL", {4242});
         return same(s);
       },
       [](const Scene&) { return Expected{.pid = 4242}; }},
      {"frame extents changed", plain,
       [&](Scene& s) {
         s.window->setCardinals("_NET_FRAME_EXTENTS", "CARDINAL", {10, 12, 30, 14});
         return same(s);
       },
       [](const Scene& s) {
         const Rect f = s.frame();
         const Rect client{f.x + kLeft, f.y + kTop, f.width - kLeft - kRight, f.height - kTop - kBottom};
         return Expected{.bounds = Rect{client.x - 10, client.y - 30, client.width + 22, client.height + 44}};
       }},
      {"destroyed", plain,
       [&](Scene& s) {
         s.window->destroy();
         return same(s);
       },
       [](const Scene&) { return Expected{.listed = false}; }},
      {"a menu opened over it", plain,
       [&](Scene& s) {
         TestWindow::Options menu = menuOptions();
         menu.x = static_cast<int>(s.frame().x) + 10, menu.y = static_cast<int>(s.frame().y) + 10;
         s.others.push_back(TestWindow::create(s.display, menu));
         return s.others.back()->id();
       },
       [](const Scene& s) {
         return Expected{.bounds = Rect{s.frame().x + 10, s.frame().y + 10, 160, 120},
                         .name = "menu",
                         .layer = layer::kMenu,
                         .pid = 9090,
                         .front = true};
       }},
      {"a menu moved and resized", menuOptions(),
       [&](Scene& s) {
         s.window->configure(500, 420, 150, 90);
         return same(s);
       },
       [](const Scene&) {
         return Expected{.bounds = Rect{500, 420, 150, 90}, .layer = layer::kMenu};
       }},
      {"a menu closed", menuOptions(),
       [&](Scene& s) {
         s.window->unmap();
         return same(s);
       },
       [](const Scene&) { return Expected{.listed = false}; }},
      {"a menu destroyed", menuOptions(),
       [&](Scene& s) {
         s.window->destroy();
         return same(s);
       },
       [](const Scene&) { return Expected{.listed = false}; }},
      {"a menu closed, and a new one took its number", menuOptions(),
       [&](Scene& s) {
         const std::uint32_t old = s.window->id();
         s.window.reset();  // destroyed, its client gone
         TestWindow::Options successor = menuOptions();
         successor.x = 620, successor.y = 480, successor.title = "successor", successor.pid = 9191;
         s.window = TestWindow::create(s.display, successor);
         // The server hands a freed client's numbers to the next one.
         EXPECT_EQ(s.window->id(), old) << "number not reused: the case tests less than it says";
         return s.window->id();
       },
       [](const Scene&) {
         return Expected{.bounds = Rect{620, 480, 160, 120}, .name = "successor", .pid = 9191};
       }},
  };
  for (const Reader reader : {Reader::list, Reader::atPoint}) {
    for (const Case& c : cases) run(c, reader, false);
  }
}

TEST_F(X11WindowTrackerTest, ChangesTheWindowManagerMakesAreInTheFirstReadAfterThem) {
  TestWindow::Options plain;
  plain.x = 160, plain.y = 180, plain.width = 300, plain.height = 200, plain.pid = 8080, plain.title = "plain";
  const auto same = [](const Scene& s) { return s.window->id(); };
  const std::vector<Case> cases = {
      {"moved by a pager", plain,
       [&](Scene& s) {
         s.window->askWindowManager("_NET_MOVERESIZE_WINDOW", {kMove, 333, 222, 0, 0});
         return same(s);
       },
       [](const Scene& s) {
         return Expected{.bounds = Rect{333, 222, s.frame().width, s.frame().height}};
       }},
      {"resized by a pager", plain,
       [&](Scene& s) {
         s.window->askWindowManager("_NET_MOVERESIZE_WINDOW", {kResize, 0, 0, 420, 260});
         return same(s);
       },
       [](const Scene& s) {
         return Expected{.bounds = Rect{s.frame().x, s.frame().y, 420 + kLeft + kRight, 260 + kTop + kBottom}};
       }},
      {"moved and resized by its own client", plain,
       [&](Scene& s) {
         s.window->configure(444, 155, 350, 250);
         return same(s);
       },
       [](const Scene&) {
         return Expected{.bounds = Rect{444, 155, 350 + kLeft + kRight, 250 + kTop + kBottom}};
       }},
      {"minimized", plain,
       [&](Scene& s) {
         s.window->askWindowManager("WM_CHANGE_STATE", {3, 0, 0, 0, 0});
         return same(s);
       },
       [](const Scene&) { return Expected{.listed = false}; }},
      {"sent to another desktop", plain,
       [&](Scene& s) {
         s.window->askWindowManager("_NET_WM_DESKTOP", {1, 2, 0, 0, 0});
         return same(s);
       },
       [](const Scene&) { return Expected{.listed = false}; }},
      {"withdrawn by its client", plain,
       [&](Scene& s) {
         s.window->unmap();
         return same(s);
       },
       [](const Scene&) { return Expected{.listed = false}; }},
      {"raised over another window", plain,
       [&](Scene& s) {
         s.window->askWindowManager("_NET_ACTIVE_WINDOW", {2, 0, 0, 0, 0});
         return same(s);
       },
       [](const Scene& s) { return Expected{.bounds = s.frame(), .front = true}; },
       [&](Scene& s) {
         TestWindow::Options cover = plain;
         cover.title = "cover", cover.pid = 8181;
         s.others.push_back(makeWindow(cover));
         const std::uint32_t id = s.others.back()->id();
         ASSERT_TRUE(waitUntil([&] {
           const auto list = windows->onScreenWindowsAt({plain.x + 50.0, plain.y + 50.0});
           return !list.empty() && list.front().number == id;
         })) << "the cover never came to the front";
       }},
      {"a new window opened over it", plain,
       [&](Scene& s) {
         TestWindow::Options newcomer = plain;
         newcomer.title = "newcomer", newcomer.pid = 8282;
         s.others.push_back(TestWindow::create(s.display, newcomer));
         return s.others.back()->id();
       },
       [](const Scene& s) { return Expected{.bounds = s.frame(), .name = "newcomer", .pid = 8282, .front = true}; }},
      {"the desktop switched away", plain,
       [&](Scene& s) {
         s.window->askWindowManager("_NET_CURRENT_DESKTOP", {1, 0, 0, 0, 0}, rootOf(s.display));
         return same(s);
       },
       [](const Scene&) { return Expected{.listed = false}; }, nullptr,
       [&](Scene& s) {
         s.window->askWindowManager("_NET_CURRENT_DESKTOP", {0, 0, 0, 0, 0}, rootOf(s.display));
         // Back on the first desktop, and openbox's desktop name popup gone.
         EXPECT_TRUE(waitUntil(
             [&] {
               const auto list = windows->onScreenWindows();
               return entryOf(list, s.window->id()) && std::none_of(list.begin(), list.end(), [](const WindowInfo& w) {
                        return w.layer >= layer::kMenu;
                      });
             },
             5s));
       }},
  };
  for (const Reader reader : {Reader::list, Reader::atPoint}) {
    for (const Case& c : cases) run(c, reader, true);
  }
}

// The cache's point: a read with nothing changed asks nothing beyond its
// round trip, and a change has only its window read again.
TEST_F(X11WindowTrackerTest, OnlyWhatChangedIsReadAgain) {
  auto connection = x11::Connection::open(server_->display());
  ASSERT_TRUE(connection) << connection.error().text;
  x11::WindowTracker tracker(*connection.value());
  ASSERT_TRUE(tracker.start());
  TestWindow::Options options;
  options.pid = 6060, options.title = "counted";
  auto window = makeWindow(options);
  ASSERT_TRUE(tracker.refresh());
  // Settle whatever earlier tests left the window manager doing.
  ASSERT_TRUE(waitUntil([&] {
    const auto before = tracker.counts();
    tracker.refresh();
    return tracker.counts().requests == before.requests;
  }));
  const x11::WindowState* state = tracker.find(window->id());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->name, "counted");

  auto before = tracker.counts();
  ASSERT_TRUE(tracker.refresh());
  EXPECT_EQ(tracker.counts().requests, before.requests) << "an idle read asked again";
  EXPECT_EQ(tracker.counts().refreshes, before.refreshes + 1);

  window->setText("_NET_WM_NAME", "UTF8_STRING", "counted again");
  before = tracker.counts();
  ASSERT_TRUE(tracker.refresh());
  EXPECT_EQ(tracker.counts().windowsRead, before.windowsRead + 1);
  state = tracker.find(window->id());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->name, "counted again");
  EXPECT_EQ(state->pid, 6060);
}

// Without a window manager the test lays out frames itself, so a frame moves
// without the synthetic ConfigureNotify a window manager sends the client:
// the list must follow the windows between the client and the root.
TEST_F(X11WindowTrackerTest, FramesMovedWithoutTellingTheirClient) {
  XServer::Options bare;
  bare.windowManager = false;
  std::string whyNot;
  auto own = XServer::start(bare, &whyNot);
  CORVALIN_REQUIRE_X_SERVER(own, whyNot);
  xcb_connection_t* c = xcb_connect(own->display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const auto atom = [&](const char* name) {
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t result = reply->atom;
    std::free(reply);
    return result;
  };
  const auto window = [&](xcb_window_t parent, int x, int y, int width, int height) {
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, parent, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    return w;
  };
  const auto set32 = [&](xcb_window_t w, const char* property, xcb_atom_t type, std::vector<std::uint32_t> values) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(property), type, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
  };
  const auto move = [&](xcb_window_t w, int x, int y) {
    const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
    xcb_configure_window(c, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  };
  const auto sync = [&] { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };

  // frame (a child of the root) > border > client; extents 9, 11, 27, 33
  // make the outer frame exactly the frame window: 100, 100, 320 x 260.
  const xcb_window_t frame = window(screen->root, 100, 100, 320, 260);
  const xcb_window_t border = window(frame, 4, 22, 310, 230);
  const xcb_window_t client = window(screen->root, 0, 0, 300, 200);
  const xcb_window_t otherFrame = window(screen->root, 700, 500, 320, 260);
  set32(client, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, {9, 11, 27, 33});
  set32(client, "_NET_WM_PID", XCB_ATOM_CARDINAL, {3030});
  xcb_reparent_window(c, client, border, 5, 5);
  for (const xcb_window_t w : {client, border, frame, otherFrame}) xcb_map_window(c, w);
  set32(screen->root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {client});
  set32(screen->root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {client});
  sync();

  auto connected = X11WindowSystem::connect(own->display());
  ASSERT_TRUE(connected);
  auto system = connected.value();
  const auto bounds = [&]() -> std::optional<Rect> {
    const auto entry = entryOf(system->onScreenWindows(), client);
    return entry ? entry->bounds : std::nullopt;
  };
  ASSERT_EQ(bounds(), (Rect{100, 100, 320, 260}));
  EXPECT_EQ(entryOf(system->onScreenWindows(), client)->ownerPid, 3030);

  struct Step {
    const char* name;
    std::function<void()> change;
    Rect expected;
  };
  const std::vector<Step> steps = {
      {"the frame moved", [&] { move(frame, 400, 300); }, {400, 300, 320, 260}},
      {"the border moved inside the frame", [&] { move(border, 14, 32); }, {410, 310, 320, 260}},
      {"the client resized",
       [&] {
         const std::uint32_t size[] = {200, 100};
         xcb_configure_window(c, client, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
       },
       {410, 310, 220, 160}},
      {"the client moved to another frame",
       [&] { xcb_reparent_window(c, client, otherFrame, 9, 27); },
       {700, 500, 220, 160}},
      {"the new frame moved", [&] { move(otherFrame, 650, 450); }, {650, 450, 220, 160}},
      {"the old frame moved, which no longer matters", [&] { move(frame, 0, 0); }, {650, 450, 220, 160}},
      {"the client went back to the root",
       [&] { xcb_reparent_window(c, client, screen->root, 30, 40); },
       {21, 13, 220, 160}},
  };
  for (const Step& step : steps) {
    step.change();
    sync();
    EXPECT_EQ(bounds(), step.expected) << step.name;
  }
  xcb_disconnect(c);
}

// Nothing known is shown once the server is gone.
TEST_F(X11WindowTrackerTest, AListFromALostServerIsEmpty) {
  std::string whyNot;
  auto own = XServer::start(&whyNot);
  CORVALIN_REQUIRE_X_SERVER(own, whyNot);
  auto connected = X11WindowSystem::connect(own->display());
  ASSERT_TRUE(connected);
  auto system = connected.value();
  TestWindow::Options options;
  options.pid = 5050;
  auto window = TestWindow::create(own->display(), options);
  ASSERT_TRUE(waitUntil([&] { return mainWindow(*system, 5050).has_value(); }));
  ASSERT_TRUE(system->windowElements(5050).has_value());

  window.reset();
  own.reset();
  EXPECT_TRUE(system->onScreenWindows().empty());
  EXPECT_TRUE(system->onScreenWindowsAt({150, 150}).empty());
  EXPECT_FALSE(system->windowElements(5050).has_value());
  EXPECT_TRUE(system->clientWindows().empty());
  EXPECT_FALSE(system->windowControlAvailable());
}

}  // namespace
}  // namespace corvalin
