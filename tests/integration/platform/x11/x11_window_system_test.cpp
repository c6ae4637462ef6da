// The window layer against a real X server: Xvfb + openbox with real X
// clients (xterm, xclock) and small xcb windows of known properties.
#include "platform/x11/x11_window_system.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/screensaver.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "fake_inhibitor_service.h"
#include "placement/display_awake.h"
#include "placement/window_placement.h"
#include "placement/window_target.h"
#include "platform/x11/x11_display_power.h"
#include "support/dispatch/serial_queue.h"
#include "window_system_suite.h"
#include "x_server.h"

namespace corvalin {
namespace {

using namespace std::chrono_literals;
using testing::TestWindow;
using testing::waitUntil;
using testing::XServer;

class X11WindowSystemTest : public testing::WindowSystemSuite {
 protected:
  std::unique_ptr<TestWindow> makeWindow(TestWindow::Options options) {
    auto window = TestWindow::create(server_->display(), options);
    EXPECT_TRUE(window);
    const std::uint32_t id = window->id();
    // Managed (in the client list) and on screen.
    EXPECT_TRUE(waitUntil([&] {
      const auto clients = windows->clientWindows();
      return std::any_of(clients.begin(), clients.end(), [&](const ClientWindow& c) { return c.number == id; }) &&
             lookUpWindow(*windows, id).has_value();
    })) << "window never showed";
    return window;
  }

  std::optional<WindowTarget> waitForMainWindow(std::int32_t pid) {
    std::optional<WindowTarget> found;
    waitUntil([&] { return (found = mainWindow(*windows, pid)).has_value(); }, 10s);
    return found;
  }

  // For failure messages: whether `pid` runs, and what this window system
  // and one without a cache (a new connection) list, front to back.
  std::string seen(pid_t pid) {
    const auto describe = [](const std::vector<WindowInfo>& list) {
      std::string text;
      for (const WindowInfo& info : list) {
        text += "[" + std::to_string(info.number.value_or(0)) + " pid " + std::to_string(info.ownerPid.value_or(-1)) +
                " layer " + std::to_string(info.layer.value_or(-1)) + " \"" + info.name.value_or("") + "\" " +
                (info.bounds ? formatRect(*info.bounds) : std::string("no frame")) + "] ";
      }
      return text;
    };
    std::string text = "pid " + std::to_string(pid) + (::kill(pid, 0) == 0 ? " runs" : " is gone");
    text += "; listed: " + describe(windows->onScreenWindows());
    if (auto fresh = X11WindowSystem::connect(server_->display())) {
      text += "; a new connection lists: " + describe(fresh.value()->onScreenWindows());
    }
    return text;
  }

  std::optional<std::uint32_t> frontNumber() {
    const auto list = windows->onScreenWindows();
    if (list.empty()) return std::nullopt;
    return list.front().number;
  }
};

TEST_F(X11WindowSystemTest, RealClientsOwnersTitlesAndOrderAfterRaising) {
  const pid_t xterm = server_->spawn({"xterm", "-title", "corvalin-xterm", "-geometry", "80x24+40+40"});
  const pid_t xclock = server_->spawn({"xclock", "-geometry", "200x200+600+40"});
  const auto term = waitForMainWindow(xterm);
  const auto clock = waitForMainWindow(xclock);
  ASSERT_TRUE(term) << "xterm's window not found under its pid: " << seen(xterm);
  ASSERT_TRUE(clock) << "xclock's window not found under its pid: " << seen(xclock);
  EXPECT_EQ(term->title, "corvalin-xterm");
  EXPECT_EQ(clock->title, "xclock");  // WM_NAME only

  raiseWindow(*windows, xterm, term->frame);
  EXPECT_TRUE(waitUntil([&] { return frontNumber() == term->windowID; })) << "xterm not in front after raising";
  EXPECT_TRUE(waitUntil([&] { return windows->frontmostPid() == xterm; }));
  // xclock never takes focus, but raising still brings it to the front.
  raiseWindow(*windows, xclock, clock->frame);
  EXPECT_TRUE(waitUntil([&] { return frontNumber() == clock->windowID; })) << "xclock not in front after raising";

  const auto clients = windows->clientWindows();
  const auto it =
      std::find_if(clients.begin(), clients.end(), [&](const ClientWindow& c) { return c.number == clock->windowID; });
  ASSERT_NE(it, clients.end());
  EXPECT_EQ(it->pid, xclock);
  EXPECT_EQ(it->wmClass, "XClock");

  // xclock quits on WM_DELETE_WINDOW. (A just-started xterm may not: the
  // hang-up it sends its shell can land while the shell still ignores it.)
  windows->closeWindow(clock->windowID);
  EXPECT_TRUE(waitUntil([&] { return !lookUpWindow(*windows, clock->windowID); }, 20s)) << "xclock did not close";
  server_->stop(xclock);
  server_->stop(xterm);
}

// The type WM_NAME has, as a client set it.
std::string titleType(const std::string& display, std::uint32_t window) {
  auto connection = x11::Connection::open(display);
  if (!connection) return "no connection";
  xcb_connection_t* c = connection.value()->get();
  auto reply = x11::fetch<xcb_get_property_reply_t>(
      c, xcb_get_property_reply, x11::requestProperty(c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 64));
  if (!reply) return "none";
  auto name = x11::fetch<xcb_get_atom_name_reply_t>(c, xcb_get_atom_name_reply, xcb_get_atom_name(c, reply->type));
  if (!name) return "unnamed";
  return std::string(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
}

TEST_F(X11WindowSystemTest, TitlesInEveryTextEncodingArriveAsUtf8) {
  // xterm sets only WM_NAME: Latin-1 STRING in the C locale, COMPOUND_TEXT
  // for text beyond Latin-1 in a UTF-8 locale.
  const pid_t latin1 = server_->spawn({"env", "LC_ALL=C", "xterm", "-title", "caf\xe9", "-geometry", "40x10+40+40"});
  const pid_t compound =
      server_->spawn({"env", "LC_ALL=C.UTF-8", "xterm", "-title", "日本 café", "-geometry", "40x10+500+40"});
  TestWindow::Options options;
  options.x = 900, options.y = 300;
  auto utf8 = makeWindow(options);
  utf8->removeProperty("_NET_WM_NAME");
  utf8->setText("WM_NAME", "UTF8_STRING", "Grüße ✓");

  const auto latin1Window = waitForMainWindow(latin1);
  const auto compoundWindow = waitForMainWindow(compound);
  ASSERT_TRUE(latin1Window) << seen(latin1);
  ASSERT_TRUE(compoundWindow) << seen(compound);
  EXPECT_EQ(titleType(server_->display(), latin1Window->windowID), "STRING");
  EXPECT_EQ(titleType(server_->display(), compoundWindow->windowID), "COMPOUND_TEXT");
  EXPECT_EQ(latin1Window->title, "café");
  EXPECT_EQ(compoundWindow->title, "日本 café");
  EXPECT_TRUE(waitUntil([&] {
    const auto found = lookUpWindow(*windows, utf8->id());
    return found && found->title == "Grüße ✓";
  })) << seen(::getpid());
  // One window read on its own decodes the same way.
  EXPECT_EQ(windows->windowInfo(compoundWindow->windowID).value_or(WindowInfo{}).name, "日本 café");
  EXPECT_EQ(windows->windowInfo(latin1Window->windowID).value_or(WindowInfo{}).name, "café");
  EXPECT_EQ(windows->windowInfo(utf8->id()).value_or(WindowInfo{}).name, "Grüße ✓");
}

TEST_F(X11WindowSystemTest, PinnedAlwaysOnTopStaysTheAppsMainWindow) {
  const pid_t xterm = server_->spawn({"xterm", "-title", "pinned", "-geometry", "80x24+60+60"});
  const auto term = waitForMainWindow(xterm);
  ASSERT_TRUE(term) << seen(xterm);
  // As a pager or the window menu's "Always on top" asks the window manager.
  auto pager = x11::Connection::open(server_->display());
  ASSERT_TRUE(pager);
  x11::Connection& x = *pager.value();
  constexpr std::uint32_t kAdd = 1, kSourcePager = 2;
  ASSERT_TRUE(x.sendRootMessage(term->windowID, x.atoms().wmState, {kAdd, x.atoms().stateAbove, 0, kSourcePager, 0}));
  ASSERT_TRUE(waitUntil([&] {
    auto reply = x11::fetch<xcb_get_property_reply_t>(
        x.get(), xcb_get_property_reply,
        x11::requestProperty(x.get(), term->windowID, x.atoms().wmState, XCB_ATOM_ATOM, 32));
    const auto state = x11::cardinals(reply.get());
    return std::find(state.begin(), state.end(), x.atoms().stateAbove) != state.end();
  })) << "openbox did not pin the window";

  const auto pinned = mainWindow(*windows, xterm);
  ASSERT_TRUE(pinned) << seen(xterm);
  EXPECT_EQ(pinned->windowID, term->windowID);
  EXPECT_EQ(windows->windowInfo(term->windowID).value_or(WindowInfo{}).layer, layer::kNormal);
}

TEST_F(X11WindowSystemTest, FrameIncludesDecorationsAndOwnerComesFromXResource) {
  TestWindow::Options options;
  options.x = 300, options.y = 250, options.width = 320, options.height = 240;
  options.title = "Frame ✓";
  options.gtkApplicationId = "org.example.Frame";
  auto window = makeWindow(options);  // no _NET_WM_PID: the owner comes from X-Resource
  const auto found = lookUpWindow(*windows, window->id());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, ::getpid());
  EXPECT_EQ(found->title, "Frame ✓");
  EXPECT_EQ(found->frame.width, 320 + kLeft + kRight);
  EXPECT_EQ(found->frame.height, 240 + kTop + kBottom);

  const auto info = windows->windowInfo(window->id());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->layer, 0);
  EXPECT_EQ(info->alpha, 1.0);
  const auto clients = windows->clientWindows();
  const auto it =
      std::find_if(clients.begin(), clients.end(), [&](const ClientWindow& c) { return c.number == window->id(); });
  ASSERT_NE(it, clients.end());
  EXPECT_EQ(it->gtkApplicationId, "org.example.Frame");
  EXPECT_EQ(it->wmInstance, "corvalin-test");
}

TEST_F(X11WindowSystemTest, MoveAndResizeLandWhereAsked) {
  TestWindow::Options options;
  options.pid = 424242;
  auto window = makeWindow(options);
  const auto element = findWindowElement(*windows, 424242, {0, 0, 0, 0});
  ASSERT_TRUE(element);
  EXPECT_EQ(element->window, window->id());

  const Rect asked{211, 157, 641, 483};
  setWindowFrame(*windows, *element, asked);
  EXPECT_TRUE(waitUntil([&] { return readWindowFrame(*windows, *element) == asked; }))
      << formatRect(readWindowFrame(*windows, *element).value_or(Rect::null()));
  EXPECT_EQ(lookUpWindow(*windows, window->id())->frame, asked);
}

TEST_F(X11WindowSystemTest, ResizeSnapsToSizeIncrements) {
  TestWindow::Options options;
  options.pid = 434343;
  options.width = 400, options.height = 300;
  options.widthIncrement = 7, options.heightIncrement = 13, options.baseWidth = 4, options.baseHeight = 2;
  auto window = makeWindow(options);
  const WindowElement element{window->id(), 434343};
  // Client 500 x 400 asked; 4 + 70 * 7 = 494, 2 + 30 * 13 = 392.
  setWindowFrame(*windows, element, {50, 60, 500 + kLeft + kRight, 400 + kTop + kBottom});
  const Rect expected{50, 60, 494 + kLeft + kRight, 392 + kTop + kBottom};
  EXPECT_TRUE(waitUntil([&] { return readWindowFrame(*windows, element) == expected; }))
      << formatRect(readWindowFrame(*windows, element).value_or(Rect::null()));
}

TEST_F(X11WindowSystemTest, MinimizeAndUnminimize) {
  TestWindow::Options options;
  options.pid = 515151;
  auto window = makeWindow(options);
  const WindowElement element{window->id(), 515151};
  windows->setElementMinimized(element, true);
  ASSERT_TRUE(waitUntil([&] { return windows->elementMinimized(element) == true; }));
  EXPECT_TRUE(waitUntil([&] { return !lookUpWindow(*windows, window->id()); })) << "minimized yet on screen";
  EXPECT_FALSE(mainWindow(*windows, 515151));

  EXPECT_EQ(unminimizeWindows(*windows, 515151), (UnminimizeResult{1, 1}));
  EXPECT_TRUE(waitUntil([&] { return lookUpWindow(*windows, window->id()).has_value(); }));
  EXPECT_EQ(windows->elementMinimized(element), false);
  EXPECT_EQ(unminimizeWindows(*windows, 515151), (UnminimizeResult{1, 0}));
}

TEST_F(X11WindowSystemTest, OwnsPointWithOverlappingWindows) {
  TestWindow::Options back;
  back.pid = 111111, back.x = 100, back.y = 100, back.width = 400, back.height = 300;
  auto below = makeWindow(back);
  TestWindow::Options front = back;
  front.pid = 222222, front.x = 300, front.y = 200;
  auto above = makeWindow(front);
  raiseWindow(*windows, 222222, lookUpWindow(*windows, above->id())->frame);
  ASSERT_TRUE(waitUntil([&] { return frontNumber() == above->id(); }));

  const Point overlap{400, 300};
  const Point onlyBelow{150, 200};
  EXPECT_TRUE(ownsPoint(*windows, 222222, overlap));
  EXPECT_FALSE(ownsPoint(*windows, 111111, overlap));
  EXPECT_TRUE(ownsPoint(*windows, 111111, onlyBelow));
  EXPECT_FALSE(ownsPoint(*windows, 222222, onlyBelow));

  // A popup menu (override-redirect) over the point is looked through.
  TestWindow::Options menu;
  menu.overrideRedirect = true, menu.pid = 333333, menu.x = 350, menu.y = 250, menu.width = 200, menu.height = 200;
  auto popup = TestWindow::create(server_->display(), menu);
  ASSERT_TRUE(waitUntil([&] {
    const auto list = windows->onScreenWindowsAt(overlap);
    return !list.empty() && list.front().number == popup->id();
  }));
  EXPECT_EQ(windows->onScreenWindowsAt(overlap).front().layer, layer::kMenu);
  EXPECT_TRUE(ownsPoint(*windows, 222222, overlap));

  // A fully transparent window on top does not block either.
  TestWindow::Options glass = back;
  glass.pid = 444444, glass.x = 380, glass.y = 280, glass.width = 60, glass.height = 60, glass.opacity = 0.0;
  auto clear = makeWindow(glass);
  raiseWindow(*windows, 444444, lookUpWindow(*windows, clear->id())->frame);
  ASSERT_TRUE(waitUntil([&] { return frontNumber() == popup->id() || frontNumber() == clear->id(); }));
  EXPECT_TRUE(waitUntil([&] { return ownsPoint(*windows, 222222, overlap); }));
}

TEST_F(X11WindowSystemTest, DockStrutShrinksTheVisibleFrame) {
  const auto before = windows->screens();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].frame, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(before[0].visibleFrame, before[0].frame);
  EXPECT_NE(before[0].displayID, 0u);
  EXPECT_EQ(before[0].backingScale, 1);

  TestWindow::Options dock;
  dock.dock = true, dock.x = 0, dock.y = 1040, dock.width = 1920, dock.height = 40;
  dock.strutPartial = std::array<std::uint32_t, 12>{0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1919};
  auto panel = TestWindow::create(server_->display(), dock);
  ASSERT_TRUE(panel);
  EXPECT_TRUE(waitUntil([&] {
    return windows->screens()[0].visibleFrame == Rect{0, 0, 1920, 1040};
  })) << formatRect(windows->screens()[0].visibleFrame);
  const auto info = windows->windowInfo(panel->id());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->layer, layer::kDock);
  // A window pushed below the dock comes back above it.
  EXPECT_EQ(clampFrame(*windows, {100, 900, 400, 300}), (Rect{100, 740, 400, 300}));
}

TEST_F(X11WindowSystemTest, ClientListChangesAreObserved) {
  auto queue = SerialQueue::create("test.observer");
  std::atomic<int> changes{0};
  auto observation = windows->observeClientList(queue, [&] { ++changes; });
  TestWindow::Options options;
  options.pid = 616161;
  auto window = makeWindow(options);
  EXPECT_TRUE(waitUntil([&] { return changes.load() > 0; })) << "no change reported for a new window";
  observation.reset();
  const int seen = changes.load();
  window.reset();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(changes.load(), seen) << "reported after the observation ended";
}

TEST_F(X11WindowSystemTest, KeepAwakeSuspendsTheScreenSaver) {
  auto power = X11DisplayPower::connect(server_->display());
  ASSERT_TRUE(power) << power.error().text;
  xcb_connection_t* c = xcb_connect(server_->display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto saverState = [&] {
    xcb_screensaver_query_info_reply_t* info =
        xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, root), nullptr);
    const int state = info ? info->state : -1;
    std::free(info);
    return state;
  };
  // This private server's saver starts after one idle second; the user's
  // settings are never touched by the code under test.
  xcb_set_screen_saver(c, 1, 0, XCB_BLANKING_PREFERRED, XCB_EXPOSURES_ALLOWED);
  xcb_flush(c);
  {
    DisplayAwake awake(power.value());
    awake.hold();
    awake.hold();
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(saverState(), XCB_SCREENSAVER_STATE_OFF) << "the saver started while held";

    awake.release();
    EXPECT_TRUE(waitUntil([&] { return saverState() == XCB_SCREENSAVER_STATE_ON; }, 4s))
        << "the saver never started after release";
    // User activity (as hold declares it) ends a running saver.
    awake.hold();
    EXPECT_TRUE(waitUntil([&] { return saverState() == XCB_SCREENSAVER_STATE_OFF; }, 2s));
    std::this_thread::sleep_for(2000ms);
    EXPECT_EQ(saverState(), XCB_SCREENSAVER_STATE_OFF);
  }  // destruction releases
  EXPECT_TRUE(waitUntil([&] { return saverState() == XCB_SCREENSAVER_STATE_ON; }, 4s))
      << "still suspended after the keep-awake was destroyed";
  xcb_set_screen_saver(c, 0, 0, XCB_BLANKING_DEFAULT, XCB_EXPOSURES_DEFAULT);
  xcb_flush(c);
  xcb_disconnect(c);
}

TEST_F(X11WindowSystemTest, KeepAwakeInhibitsThroughTheSessionBusWhenPresent) {
  if (gchar* daemon = g_find_program_in_path("dbus-daemon")) {
    g_free(daemon);
  } else {
    GTEST_SKIP() << "dbus-daemon is not installed (apt-get install dbus)";
  }
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);  // sets DBUS_SESSION_BUS_ADDRESS
  {
    testing::FakeInhibitorService service(testing::FakeInhibitorService::Kind::screenSaver,
                                          g_test_dbus_get_bus_address(bus));
    ASSERT_TRUE(service.ready()) << "could not own org.freedesktop.ScreenSaver";
    auto power = X11DisplayPower::connect(server_->display());
    ASSERT_TRUE(power) << power.error().text;
    {
      DisplayAwake awake(power.value());
      awake.hold();
      awake.hold();
      EXPECT_EQ(service.active(), 1);
      EXPECT_EQ(service.lastReason(), "Corvalin: Corvalin: a device is streaming");
      EXPECT_TRUE(power.value()->busInhibited());
      awake.release();
      EXPECT_EQ(service.active(), 0);
      awake.hold();
      EXPECT_EQ(service.active(), 1);
    }  // destruction releases
    EXPECT_EQ(service.active(), 0);
    EXPECT_FALSE(power.value()->busInhibited());
  }
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

}  // namespace
}  // namespace corvalin
