// Capture against a real X server: Xvfb + openbox with real X clients and
// small xcb windows that paint known colours. Pictures are checked against
// the colours painted and against an X screenshot converted the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "media/capture_streamer.h"
#include "picture/nv12_converter.h"
#include "placement/window_placement.h"
#include "placement/window_target.h"
#include "platform/x11/x11_capture_source.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_window_system.h"
#include "support/dispatch/runtime.h"
#include "support/dispatch/serial_queue.h"
#include "window_system_suite.h"
#include "x_server.h"

extern char** environ;

namespace corvalin {
namespace {

using namespace std::chrono_literals;
using testing::TestWindow;
using testing::waitUntil;

// BT.601 limited-range luma of an 0xRRGGBB colour, as the converter makes it.
int lumaOf(std::uint32_t rgb) {
  const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return static_cast<int>(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255));
}

constexpr std::uint32_t kRed = 0xE01010, kGreen = 0x10C010, kBlue = 0x1010E0, kYellow = 0xF0F020;
constexpr std::uint32_t kPopup = 0x20F0F0;

// Results of one stream, gathered from its queue.
class Collector {
 public:
  CaptureSource::ResultHandler handler() {
    return [this](CaptureResult result) {
      std::lock_guard guard(lock_);
      results_.push_back(std::move(result));
      changed_.notify_all();
    };
  }
  // Waits until `count` frames arrived in all; the latest one.
  std::optional<Nv12Frame> frame(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, timeout, [&] { return framesLocked() >= count; });
    for (auto it = results_.rbegin(); it != results_.rend(); ++it) {
      if (const auto* f = std::get_if<capture::Frame>(&*it)) return f->picture;
    }
    return std::nullopt;
  }
  std::size_t frames() {
    std::lock_guard guard(lock_);
    return framesLocked();
  }
  std::vector<CaptureResult> results() {
    std::lock_guard guard(lock_);
    return results_;
  }
  bool waitFor(const std::function<bool(const CaptureResult&)>& match, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return std::any_of(results_.begin(), results_.end(), match); });
  }

 private:
  std::size_t framesLocked() const {
    return static_cast<std::size_t>(std::count_if(results_.begin(), results_.end(), [](const CaptureResult& r) {
      return std::holds_alternative<capture::Frame>(r);
    }));
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<CaptureResult> results_;
};

int lumaAt(const Nv12Frame& frame, int x, int y) {
  return frame.luma()[y * frame.lumaStride() + x];
}

// An X screenshot of a root rectangle, converted as capture converts.
std::optional<Nv12Frame> screenshot(const std::string& display, int x, int y, int width, int height) {
  auto connection = x11::Connection::open(display);
  if (!connection) return std::nullopt;
  xcb_connection_t* c = connection.value()->get();
  auto image = x11::fetch<xcb_get_image_reply_t>(
      c, xcb_get_image_reply,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.value()->root(), static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                    0xFFFFFFFF));
  if (!image) return std::nullopt;
  Nv12Converter converter;
  auto frame = converter.convert(xcb_get_image_data(image.get()), width * 4, width, height, width, height);
  if (!frame) return std::nullopt;
  return frame.value();
}

// Mean absolute luma difference.
double lumaDifference(const Nv12Frame& a, const Nv12Frame& b) {
  if (a.width() != b.width() || a.height() != b.height()) return 255;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) sum += std::abs(lumaAt(a, x, y) - lumaAt(b, x, y));
  }
  return sum / (a.width() * a.height());
}

class X11CaptureTest : public testing::WindowSystemSuite {
 protected:
  void SetUp() override {
    WindowSystemSuite::SetUp();
    if (!ready()) return;
    auto source = X11CaptureSource::connect(server_->display());
    ASSERT_TRUE(source) << source.error().text;
    source_ = source.value();
    ASSERT_TRUE(source_->available());
    auto content = source_->shareableContent();
    ASSERT_TRUE(content) << content.error().text;
    ASSERT_FALSE(content->displays.empty());
    display_ = content->displays.front();
  }

  // A managed window of this process painted in four quadrants; its frame
  // once openbox placed it.
  std::pair<std::unique_ptr<TestWindow>, Rect> paintedWindow(int x, int y, int width = 320, int height = 240) {
    TestWindow::Options options;
    options.x = x, options.y = y, options.width = width, options.height = height;
    options.background = kRed;
    auto window = TestWindow::create(server_->display(), options);
    std::optional<WindowTarget> target;
    // Managed (in the client list) and on screen.
    EXPECT_TRUE(waitUntil([&] {
      const auto clients = windows->clientWindows();
      return std::any_of(clients.begin(), clients.end(),
                         [&](const ClientWindow& c) { return c.number == window->id(); }) &&
             (target = lookUpWindow(*windows, window->id())).has_value();
    }));
    return {std::move(window), target ? target->frame : Rect{}};
  }

  static void paintQuadrants(TestWindow& window, int width, int height) {
    window.fill(0, 0, width / 2, height / 2, kRed);
    window.fill(width / 2, 0, width - width / 2, height / 2, kGreen);
    window.fill(0, height / 2, width / 2, height - height / 2, kBlue);
    window.fill(width / 2, height / 2, width - width / 2, height - height / 2, kYellow);
  }

  std::unique_ptr<CaptureStream> start(const CaptureFilter& filter, const CaptureConfiguration& configuration,
                                       Collector& collector) {
    auto stream = source_->start(filter, configuration, queue_, collector.handler());
    EXPECT_TRUE(stream) << (stream ? "" : stream.error().text);
    return stream ? std::move(stream.value()) : nullptr;
  }

  // The capture of a window's frame at one pixel per point.
  static CaptureConfiguration oneToOne(const Rect& frame, const CaptureDisplay& display) {
    CaptureConfiguration c;
    c.width = static_cast<int>(frame.width) / 2 * 2;
    c.height = static_cast<int>(frame.height) / 2 * 2;
    c.sourceRect = {frame.x - display.frame.x, frame.y - display.frame.y, double(c.width), double(c.height)};
    return c;
  }

  std::shared_ptr<X11CaptureSource> source_;
  CaptureDisplay display_;
  QueuePtr queue_ = SerialQueue::create("capture test");
};

TEST_F(X11CaptureTest, ShareableContentListsTheScreenAndTheProcessesWithWindows) {
  auto [window, frame] = paintedWindow(200, 200);
  auto content = source_->shareableContent();
  ASSERT_TRUE(content);
  ASSERT_EQ(content->displays.size(), 1u);
  EXPECT_EQ(content->displays[0].frame, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(content->displays[0].scale, 1.0);
  EXPECT_TRUE(std::any_of(content->applications.begin(), content->applications.end(),
                          [](const CaptureApplication& a) { return a.pid == ::getpid(); }));

  Collector collector;
  EXPECT_FALSE(source_->start({display_.displayID + 1000, std::nullopt}, {{0, 0, 100, 100}, 100, 100, 60}, queue_,
                              collector.handler()))
      << "a display that does not exist";
  EXPECT_FALSE(
      source_->start({display_.displayID, std::nullopt}, {{0, 0, 100, 100}, 101, 100, 60}, queue_, collector.handler()))
      << "an odd width";
  EXPECT_FALSE(
      source_->start({display_.displayID, std::nullopt}, {{0, 0, NAN, 100}, 100, 100, 60}, queue_, collector.handler()))
      << "a rectangle that is not a number";
}

TEST_F(X11CaptureTest, WindowStreamMatchesAScreenshotOfTheWindow) {
  auto [window, frame] = paintedWindow(300, 200);
  Collector collector;
  auto stream = start({display_.displayID, ::getpid()}, oneToOne(frame, display_), collector);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(collector.frame(1));
  const std::size_t before = collector.frames();
  paintQuadrants(*window, 320, 240);
  ASSERT_TRUE(collector.frame(before + 1)) << "painting made no new picture";
  // The last picture may still show part of the painting: wait until still.
  std::optional<Nv12Frame> picture;
  ASSERT_TRUE(waitUntil([&] {
    picture = collector.frame(0);
    const double inner = 20 + 60;  // title bar and then some
    return picture &&
           std::abs(lumaAt(*picture, picture->width() - 40, picture->height() - 40) - lumaOf(kYellow)) <= 3 &&
           std::abs(lumaAt(*picture, 40, static_cast<int>(inner)) - lumaOf(kRed)) <= 3;
  })) << "the quadrants never showed";

  auto shot = screenshot(server_->display(), static_cast<int>(frame.x), static_cast<int>(frame.y), picture->width(),
                         picture->height());
  ASSERT_TRUE(shot);
  EXPECT_LT(lumaDifference(*picture, *shot), 1.0) << "the captured window differs from its screenshot";
  // Each quadrant where it was painted (client area below the 20-point title bar).
  const int cx = static_cast<int>(kLeft), cy = static_cast<int>(kTop);
  EXPECT_NEAR(lumaAt(*picture, cx + 80, cy + 60), lumaOf(kRed), 3);
  EXPECT_NEAR(lumaAt(*picture, cx + 240, cy + 60), lumaOf(kGreen), 3);
  EXPECT_NEAR(lumaAt(*picture, cx + 80, cy + 180), lumaOf(kBlue), 3);
  EXPECT_NEAR(lumaAt(*picture, cx + 240, cy + 180), lumaOf(kYellow), 3);
}

TEST_F(X11CaptureTest, AnotherAppOnTopIsLeftOutWhileTheAppsOwnPopupShows) {
  auto [window, frame] = paintedWindow(400, 300);
  Collector collector;
  auto stream = start({display_.displayID, ::getpid()}, oneToOne(frame, display_), collector);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(collector.frame(1));
  paintQuadrants(*window, 320, 240);

  // Another application (xclock, a process of its own) over the left half,
  // and this app's own override-redirect popup over the bottom right.
  const int coverX = static_cast<int>(frame.x) - 20, coverY = static_cast<int>(frame.y) + 10;
  const pid_t clock = server_->spawn({"xclock", "-bg", "white", "-update", "1", "-geometry",
                                      "180x260+" + std::to_string(coverX) + "+" + std::to_string(coverY)});
  std::optional<WindowTarget> clockWindow;
  ASSERT_TRUE(waitUntil([&] { return (clockWindow = mainWindow(*windows, clock)).has_value(); }, 10s));
  raiseWindow(*windows, clock, clockWindow->frame);
  TestWindow::Options popup;
  popup.overrideRedirect = true;
  popup.background = kPopup;
  popup.x = static_cast<int>(frame.x) + 250, popup.y = static_cast<int>(frame.y) + 200;
  popup.width = 100, popup.height = 60;
  auto menu = TestWindow::create(server_->display(), popup);
  menu->fill(0, 0, 100, 60, kPopup);

  // The screen shows the clock over the window; the stream does not.
  EXPECT_TRUE(waitUntil([&] {
    auto onScreen =
        screenshot(server_->display(), static_cast<int>(frame.x) + 30, static_cast<int>(frame.y) + 100, 2, 2);
    return onScreen && std::abs(lumaAt(*onScreen, 0, 0) - lumaOf(kRed)) > 20;
  })) << "the clock does not cover the window on screen";
  std::optional<Nv12Frame> picture;
  const int cx = static_cast<int>(kLeft), cy = static_cast<int>(kTop);
  EXPECT_TRUE(waitUntil([&] {
    picture = collector.frame(0);
    return picture && std::abs(lumaAt(*picture, 250 + 50, 200 + 30) - lumaOf(kPopup)) <= 3;
  })) << "the app's own popup does not show";
  ASSERT_TRUE(picture);
  EXPECT_NEAR(lumaAt(*picture, 30, 100), lumaOf(kRed), 3) << "another app's window shows in the stream";
  EXPECT_NEAR(lumaAt(*picture, cx + 80, cy + 180), lumaOf(kBlue), 3) << "another app's window shows in the stream";
  EXPECT_NEAR(lumaAt(*picture, cx + 240, cy + 60), lumaOf(kGreen), 3);
  server_->stop(clock);
}

// Windows with an alpha channel (GTK/Qt menus and client-decorated windows
// under a compositing window manager are 32-bit) are composed with the
// others; the picture of a 24-bit desktop cannot take them by plain copies.
TEST_F(X11CaptureTest, AnArgbWindowAndItsArgbPopupShowWithTheirColours) {
  TestWindow::Options options;
  options.x = 450, options.y = 350, options.width = 320, options.height = 240;
  options.background = kRed;
  options.argb = true;
  auto window = TestWindow::create(server_->display(), options);
  ASSERT_TRUE(window) << "the server offers no 32-bit visual";
  std::optional<WindowTarget> target;
  ASSERT_TRUE(waitUntil([&] { return (target = lookUpWindow(*windows, window->id())).has_value(); }));
  const Rect frame = target->frame;
  Collector collector;
  auto stream = start({display_.displayID, ::getpid()}, oneToOne(frame, display_), collector);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(collector.frame(1));
  paintQuadrants(*window, 320, 240);
  TestWindow::Options popup;
  popup.overrideRedirect = true;
  popup.argb = true;
  popup.background = kPopup;
  popup.x = static_cast<int>(frame.x) + 250, popup.y = static_cast<int>(frame.y) + 200;
  popup.width = 100, popup.height = 60;
  auto menu = TestWindow::create(server_->display(), popup);
  ASSERT_TRUE(menu);
  menu->fill(0, 0, 100, 60, kPopup);

  std::optional<Nv12Frame> picture;
  const int cx = static_cast<int>(kLeft), cy = static_cast<int>(kTop);
  EXPECT_TRUE(waitUntil([&] {
    picture = collector.frame(0);
    return picture && std::abs(lumaAt(*picture, 250 + 50, 200 + 30) - lumaOf(kPopup)) <= 3 &&
           std::abs(lumaAt(*picture, cx + 240, cy + 60) - lumaOf(kGreen)) <= 3;
  })) << "the popup or the window is missing from the composed picture";
  ASSERT_TRUE(picture);
  EXPECT_NEAR(lumaAt(*picture, cx + 80, cy + 60), lumaOf(kRed), 3);
  EXPECT_NEAR(lumaAt(*picture, cx + 80, cy + 180), lumaOf(kBlue), 3);
  // Chroma tells the colours apart where luma alone might not: the popup's
  // cyan is blue-leaning (U above neutral), red is red-leaning (V above).
  const auto chromaAt = [&](int x, int y) {
    const std::uint8_t* row = picture->chroma() + (y / 2) * picture->chromaStride();
    return std::pair<int, int>(row[(x / 2) * 2], row[(x / 2) * 2 + 1]);
  };
  EXPECT_GT(chromaAt(250 + 50, 200 + 30).first, 128 + 20) << "the popup lost its colour";
  EXPECT_GT(chromaAt(cx + 80, cy + 60).second, 128 + 40) << "the window lost its colour";
}

TEST_F(X11CaptureTest, AStillWindowDeliversNothingUntilItChanges) {
  auto [window, frame] = paintedWindow(500, 400);
  Collector collector;
  auto stream = start({display_.displayID, ::getpid()}, oneToOne(frame, display_), collector);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(collector.frame(1));
  // Let what redirection and mapping set off settle, then watch.
  std::this_thread::sleep_for(500ms);
  const std::size_t settled = collector.frames();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(collector.frames(), settled) << "a still window kept delivering";
  window->fill(10, 10, 50, 50, kBlue);
  EXPECT_TRUE(collector.frame(settled + 1)) << "a change delivered nothing";
  const auto results = collector.results();
  EXPECT_TRUE(std::all_of(results.begin(), results.end(),
                          [](const CaptureResult& r) { return std::holds_alternative<capture::Frame>(r); }));
}

TEST_F(X11CaptureTest, DisplayStreamShowsTheWholeScreenAtMostAtItsRate) {
  auto [window, frame] = paintedWindow(100, 100);
  paintQuadrants(*window, 320, 240);
  Collector collector;
  CaptureConfiguration configuration{{0, 0, 1920, 1080}, 1920, 1080, 60};
  auto stream = start({display_.displayID, std::nullopt}, configuration, collector);
  ASSERT_TRUE(stream);
  auto picture = collector.frame(1);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width(), 1920);
  EXPECT_EQ(picture->height(), 1080);
  auto shot = screenshot(server_->display(), 0, 0, 1920, 1080);
  ASSERT_TRUE(shot);
  EXPECT_LT(lumaDifference(*picture, *shot), 1.0);

  // A window painting at 50 Hz: no more than 10 pictures a second at a
  // limit of 10.
  configuration.maxFramesPerSecond = 10;
  ASSERT_TRUE(stream->updateConfiguration(configuration));
  std::this_thread::sleep_for(200ms);
  const std::size_t before = collector.frames();
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) {
    window->fill(0, 0, 320, 240, i % 2 ? kRed : kBlue);
    std::this_thread::sleep_for(20ms);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const double delivered = static_cast<double>(collector.frames() - before);
  EXPECT_GE(delivered, seconds * 10 / 2) << "in " << seconds << " s";
  // One more than the rate allows: a picture of the first change may have
  // been on its way when counting began.
  EXPECT_LE(delivered, std::ceil(seconds * 10) + 1) << "in " << seconds << " s";
}

TEST_F(X11CaptureTest, AConsumerThatFallsBehindGetsTheNewestPictureNotABacklog) {
  auto [window, frame] = paintedWindow(200, 150);
  Collector collector;
  auto stream = start({display_.displayID, ::getpid()}, oneToOne(frame, display_), collector);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(collector.frame(1));
  std::this_thread::sleep_for(300ms);
  const std::size_t before = collector.frames();
  // The consumer's queue is busy for half a second while the window
  // changes twenty times; its last colour is green.
  queue_->post([] { std::this_thread::sleep_for(500ms); });
  for (int i = 0; i < 20; ++i) {
    window->fill(0, 0, 320, 240, i == 19 ? kGreen : (i % 2 ? kRed : kBlue));
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(600ms);
  // At most the picture that waited, then one taken once it was collected.
  EXPECT_LE(collector.frames() - before, 2u);
  auto picture = collector.frame(before + 1);
  ASSERT_TRUE(picture);
  EXPECT_NEAR(lumaAt(*picture, static_cast<int>(kLeft) + 100, static_cast<int>(kTop) + 100), lumaOf(kGreen), 3)
      << "the newest picture was not delivered";
}

TEST_F(X11CaptureTest, ConfigurationAndFilterChangesTakeEffect) {
  auto [window, frame] = paintedWindow(600, 300);
  Collector collector;
  auto stream = start({display_.displayID, ::getpid()}, oneToOne(frame, display_), collector);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(collector.frame(1));
  paintQuadrants(*window, 320, 240);

  // Half the size: the next picture has it.
  CaptureConfiguration half = oneToOne(frame, display_);
  half.width = half.width / 4 * 2, half.height = half.height / 4 * 2;
  ASSERT_TRUE(stream->updateConfiguration(half));
  ASSERT_TRUE(waitUntil([&] {
    auto picture = collector.frame(0);
    return picture && picture->width() == half.width && picture->height() == half.height;
  })) << "the new size never came";

  // The whole screen: the rest of the desktop (black root, with nothing
  // else of this app) and the window in its place.
  ASSERT_TRUE(stream->updateFilter({display_.displayID, std::nullopt}, {{0, 0, 1920, 1080}, 960, 540, 60}));
  std::optional<Nv12Frame> picture;
  ASSERT_TRUE(waitUntil([&] {
    picture = collector.frame(0);
    return picture && picture->width() == 960 &&
           std::abs(lumaAt(*picture, static_cast<int>(frame.x + kLeft + 240) / 2,
                           static_cast<int>(frame.y + kTop + 180) / 2) -
                    lumaOf(kYellow)) <= 4;
  })) << "the display filter never took effect";
  EXPECT_FALSE(stream->updateFilter({display_.displayID + 1000, std::nullopt}, {{0, 0, 100, 100}, 100, 100, 60}));
  EXPECT_FALSE(stream->updateFilter({display_.displayID, std::nullopt}, {{0, 0, 100, 100}, 3, 2, 60}));
  EXPECT_FALSE(stream->updateConfiguration({{0, 0, 100, 100}, 3, 2, 60}));
}

TEST_F(X11CaptureTest, AWindowWhoseClientGoesEndsInResultsNotCrashes) {
  auto [window, frame] = paintedWindow(700, 500);
  Collector collector;
  auto stream = start({display_.displayID, ::getpid()}, oneToOne(frame, display_), collector);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(collector.frame(1));
  paintQuadrants(*window, 320, 240);
  const std::size_t before = collector.frames();
  window.reset();  // destroys the window and closes its connection
  // The window's going is a change: the picture goes black.
  ASSERT_TRUE(waitUntil([&] {
    auto picture = collector.frame(0);
    return collector.frames() > before && picture && std::abs(lumaAt(*picture, 100, 100) - lumaOf(0)) <= 2;
  })) << "no black picture after the window went";
  for (const CaptureResult& r : collector.results()) {
    EXPECT_FALSE(std::holds_alternative<capture::Gone>(r));
  }
}

// A window manager sets its two client lists one after the other; the
// window list (and so the opener) reads the stacking one. An app whose
// window is in that list alone is there for capture too.
TEST(X11CaptureServerTest, AnAppInTheStackingListAloneCanBeCaptured) {
  std::string whyNot;
  testing::XServer::Options options;
  options.windowManager = false;  // the test sets the lists itself
  auto server = testing::XServer::start(options, &whyNot);
  CORVALIN_REQUIRE_X_SERVER(server, whyNot);
  TestWindow::Options windowOptions;
  auto window = TestWindow::create(server->display(), windowOptions);
  ASSERT_TRUE(window);
  auto connection = x11::Connection::open(server->display());
  ASSERT_TRUE(connection);
  xcb_connection_t* c = connection.value()->get();
  const xcb_window_t id = window->id();
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, connection.value()->root(),
                      connection.value()->atoms().clientListStacking, XCB_ATOM_WINDOW, 32, 1, &id);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, connection.value()->root(), connection.value()->atoms().clientList,
                      XCB_ATOM_WINDOW, 32, 0, nullptr);
  // A round trip: the properties are set before the source reads them.
  ASSERT_TRUE(x11::fetch<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus_reply, xcb_get_input_focus(c)));

  auto source = X11CaptureSource::connect(server->display());
  ASSERT_TRUE(source);
  auto content = source.value()->shareableContent();
  ASSERT_TRUE(content);
  EXPECT_TRUE(std::any_of(content->applications.begin(), content->applications.end(),
                          [](const CaptureApplication& a) { return a.pid == ::getpid(); }));
}

TEST(X11CaptureServerTest, ALostServerEndsTheStreamWithGoneOnce) {
  std::string whyNot;
  testing::XServer::Options options;
  options.windowManager = false;
  auto server = testing::XServer::start(options, &whyNot);
  CORVALIN_REQUIRE_X_SERVER(server, whyNot);
  auto source = X11CaptureSource::connect(server->display());
  ASSERT_TRUE(source);
  auto content = source.value()->shareableContent();
  ASSERT_TRUE(content);
  Collector collector;
  auto queue = SerialQueue::create("capture test");
  auto stream = source.value()->start({content->displays.front().displayID, std::nullopt},
                                      {{0, 0, 640, 480}, 640, 480, 60}, queue, collector.handler());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(collector.frame(1));
  server.reset();
  ASSERT_TRUE(collector.waitFor([](const CaptureResult& r) { return std::holds_alternative<capture::Gone>(r); }));
  std::this_thread::sleep_for(200ms);
  const auto results = collector.results();
  EXPECT_EQ(std::count_if(results.begin(), results.end(),
                          [](const CaptureResult& r) { return std::holds_alternative<capture::Gone>(r); }),
            1);
  EXPECT_TRUE(std::holds_alternative<capture::Gone>(results.back()));
  EXPECT_FALSE(source.value()->available());
}

// ---- Monitor changes, with the streamer that follows the window ----------

// Runs an X client (xrandr) on `display` to its end; its exit status.
int runClient(const std::string& display, const std::vector<std::string>& argv) {
  std::vector<std::string> env{"DISPLAY=" + display};
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  }
  std::vector<char*> envp, args;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An encoder that keeps the newest picture it was given.
class PictureKeeper {
 public:
  EncoderFactory factory() {
    return [shared = shared_](int width, int height, PacketCallback) -> Result<std::unique_ptr<FrameEncoder>> {
      return std::unique_ptr<FrameEncoder>(std::make_unique<Keeper>(shared, width, height));
    };
  }
  // Waits until the newest picture satisfies `match`.
  bool waitFor(const std::function<bool(const Nv12Frame&)>& match, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock guard(shared_->lock);
    return shared_->changed.wait_for(guard, timeout, [&] { return shared_->last && match(*shared_->last); });
  }
  std::size_t count() {
    std::lock_guard guard(shared_->lock);
    return shared_->count;
  }

 private:
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<Nv12Frame> last;
    std::size_t count = 0;
  };
  class Keeper final : public FrameEncoder {
   public:
    Keeper(std::shared_ptr<Shared> shared, int width, int height) : shared_(std::move(shared)), w_(width), h_(height) {}
    int width() const override { return w_; }
    int height() const override { return h_; }
    void encode(Nv12Frame frame, std::chrono::microseconds, bool) override {
      std::lock_guard guard(shared_->lock);
      shared_->last = std::move(frame);
      ++shared_->count;
      shared_->changed.notify_all();
    }

   private:
    std::shared_ptr<Shared> shared_;
    int w_, h_;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// A server of its own per test (monitors change under it), 2880 pixels wide
// at most so that the desktop can grow.
class X11MonitorChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::XServer::Options options;
    options.width = 2880;
    std::string whyNot;
    server_ = testing::XServer::start(options, &whyNot);
    CORVALIN_REQUIRE_X_SERVER(server_, whyNot);
    auto windows = X11WindowSystem::connect(server_->display());
    ASSERT_TRUE(windows) << windows.error().text;
    windows_ = windows.value();
    auto source = X11CaptureSource::connect(server_->display());
    ASSERT_TRUE(source) << source.error().text;
    source_ = source.value();
  }
  void TearDown() override {
    if (streamer_) streamer_->stop();
    streamer_.reset();
  }

  bool xrandr(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"xrandr"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runClient(server_->display(), argv) == 0;
  }

  std::unique_ptr<TestWindow> paintedWindow(int x, int y, WindowTarget& target) {
    TestWindow::Options options;
    options.x = x, options.y = y, options.width = 320, options.height = 240;
    options.background = kRed;
    auto window = TestWindow::create(server_->display(), options);
    std::optional<WindowTarget> found;
    EXPECT_TRUE(waitUntil([&] { return (found = lookUpWindow(*windows_, window->id())).has_value(); }));
    if (found) target = *found;
    paint(*window);
    return window;
  }
  static void paint(TestWindow& window) {
    window.fill(0, 0, 160, 120, kRed);
    window.fill(160, 0, 160, 120, kGreen);
    window.fill(0, 120, 160, 120, kBlue);
    window.fill(160, 120, 160, 120, kYellow);
  }
  // The window's four quadrants where the picture of its frame has them.
  static bool showsQuadrants(const Nv12Frame& picture) {
    const int cx = 1, cy = 20;  // openbox's left border and title bar
    return picture.width() == 322 && picture.height() == 264 &&
           std::abs(lumaAt(picture, cx + 80, cy + 60) - lumaOf(kRed)) <= 3 &&
           std::abs(lumaAt(picture, cx + 240, cy + 60) - lumaOf(kGreen)) <= 3 &&
           std::abs(lumaAt(picture, cx + 80, cy + 180) - lumaOf(kBlue)) <= 3 &&
           std::abs(lumaAt(picture, cx + 240, cy + 180) - lumaOf(kYellow)) <= 3;
  }

  void start(CaptureStreamer::Ptr streamer) {
    streamer_ = std::move(streamer);
    streamer_->onStop = [this](std::string reason) {
      std::lock_guard guard(lock_);
      stops_.push_back({std::move(reason), std::chrono::steady_clock::now()});
    };
    std::promise<Result<void>> started;
    streamer_->start([&](Result<void> result) { started.set_value(std::move(result)); });
    auto result = started.get_future().get();
    ASSERT_TRUE(result) << result.error().text;
  }
  CaptureStreamer::Services services() { return {source_, windows_, runtime_, pictures_.factory()}; }
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> stops() {
    std::lock_guard guard(lock_);
    return stops_;
  }

  std::unique_ptr<testing::XServer> server_;
  std::shared_ptr<X11WindowSystem> windows_;
  std::shared_ptr<X11CaptureSource> source_;
  Runtime runtime_ = makeSystemRuntime();
  PictureKeeper pictures_;
  CaptureStreamer::Ptr streamer_;
  std::mutex lock_;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> stops_;
};

TEST_F(X11MonitorChangeTest, AWindowStreamFollowsItsWindowWhenItsMonitorIsRemoved) {
  // The output's monitor over the whole screen, the primary, and a second,
  // smaller one that the window also lies on.
  ASSERT_TRUE(xrandr({"--output", "screen", "--primary"}));
  ASSERT_TRUE(xrandr({"--setmonitor", "left", "960/254x1080/286+0+0", "none"}));
  WindowTarget target;
  auto window = paintedWindow(100, 100, target);
  auto content = source_->shareableContent();
  ASSERT_TRUE(content);
  ASSERT_EQ(content->displays.size(), 2u);
  start(CaptureStreamer::forWindow(target, services()));
  ASSERT_EQ(chooseDisplay(content->displays, target.frame)->displayID, content->displays.front().displayID)
      << "the stream does not start on the output's monitor";
  ASSERT_TRUE(pictures_.waitFor(showsQuadrants)) << "no first picture";
  // The output goes (as when a monitor is unplugged).
  ASSERT_TRUE(xrandr({"--output", "screen", "--off", "--fb", "2880x1080"}));
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(stops().empty()) << "the stream ended: " << stops().front().first;
  window->fill(0, 0, 320, 240, kGreen);
  EXPECT_TRUE(pictures_.waitFor([](const Nv12Frame& p) {
    return p.width() == 322 && std::abs(lumaAt(p, 100, 100) - lumaOf(kGreen)) <= 3;
  })) << "no new picture after the monitor went";
  EXPECT_TRUE(stops().empty());
}

TEST_F(X11MonitorChangeTest, ADisplayStreamEndsAboutTwoSecondsAfterItsDisplayGoes) {
  auto content = source_->shareableContent();
  ASSERT_TRUE(content);
  start(CaptureStreamer::forDisplay(content->displays.front().displayID, services()));
  ASSERT_TRUE(pictures_.waitFor([](const Nv12Frame&) { return true; }));
  const auto unplugged = std::chrono::steady_clock::now();
  ASSERT_TRUE(xrandr({"--output", "screen", "--off", "--fb", "2880x1080"}));
  ASSERT_TRUE(waitUntil([&] { return !stops().empty(); }, 10s)) << "the stream never ended";
  const auto ended = stops();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].first, "The display was disconnected");
  // Eight polls, 250 ms apart (less one period for the phase of the first).
  EXPECT_GE(ended[0].second - unplugged, 1750ms);
}

TEST_F(X11MonitorChangeTest, AWindowMovedIntoAGrownDesktopStreamsUnstretched) {
  // One 1920-wide monitor on a 1920-wide desktop, as before a monitor is
  // plugged in.
  ASSERT_TRUE(xrandr({"--output", "screen", "--off", "--fb", "1920x1080"}));
  ASSERT_TRUE(xrandr({"--setmonitor", "first", "1920/508x1080/286+0+0", "none"}));
  WindowTarget target;
  auto window = paintedWindow(100, 100, target);
  start(CaptureStreamer::forWindow(target, services()));
  ASSERT_TRUE(pictures_.waitFor(showsQuadrants)) << "no first picture";
  // A second monitor to the right; the window goes onto it.
  ASSERT_TRUE(xrandr({"--fb", "2880x1080"}));
  ASSERT_TRUE(xrandr({"--setmonitor", "second", "960/254x1080/286+1920+0", "none"}));
  window->configure(2100, 200, 320, 240);
  std::optional<WindowTarget> moved;
  ASSERT_TRUE(waitUntil([&] { return (moved = lookUpWindow(*windows_, window->id())) && moved->frame.x >= 1920; }))
      << "the window manager kept the window off the new area";
  paint(*window);
  EXPECT_TRUE(pictures_.waitFor([&](const Nv12Frame& p) { return showsQuadrants(p) && streamer_->frame().x >= 1920; }))
      << "the stream froze or stretched the window in the grown area";
  EXPECT_TRUE(stops().empty());
}

}  // namespace
}  // namespace corvalin
