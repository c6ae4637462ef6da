// What a device sees of a window, pixel by pixel: corvalin-pattern-window
// (known colours, a transient dialog and a popup on request) streamed through
// corvalin-device and compared with what the X server shows.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>

#include "host_stream_fixture.h"
#include "pattern_colours.h"
#include "stream_pictures.h"

namespace corvalin {
namespace {

namespace fs = std::filesystem;
namespace colours = testing::pattern;
using namespace std::chrono_literals;
using testing::Box;
using testing::HostStreamTest;
using testing::Picture;
using testing::rgbOf;

constexpr const char* kApp = "Corvalin-pattern-window";
constexpr auto kWait = testing::kStreamWait;
// A solid area after the H.264 round trip (4:2:0, limited range): its mean
// stays this close to the colour painted, per channel.
constexpr double kAreaTolerance = 16;
constexpr std::uint32_t kIntruder = 0xFF8000;  // orange: no colour the app paints

class StreamPixelsTest : public HostStreamTest {
 protected:
  // Starts the pattern app and waits until the windows in `roles` are
  // painted; their ids by role.
  std::map<std::string, std::uint32_t> startPatternApp(std::vector<std::string> arguments,
                                                       const std::vector<std::string>& roles) {
    ready_ = root_ / "pattern.ready";
    std::vector<std::string> argv{CORVALIN_PATTERN_WINDOW_BINARY, "--ready", ready_.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_ = x_->spawn(argv);
    EXPECT_TRUE(waitForRoles(roles)) << "the pattern app did not show " << roles.size() << " windows";
    return testing::readWindowRoles(ready_);
  }

  bool waitForRoles(const std::vector<std::string>& roles) {
    return testing::waitUntil(
        [&] {
          const auto found = testing::readWindowRoles(ready_);
          for (const auto& role : roles) {
            if (!found.contains(role)) return false;
          }
          return true;
        },
        15s);
  }

  // The mean colour of `box` (root coordinates, inset to leave its edges
  // out) in `picture`, a picture of `frame`.
  static testing::Rgb meanIn(const Picture& picture, const Box& frame, const Box& box) {
    return picture.mean(testing::toPicture(box.inset(8), frame, picture.width, picture.height));
  }

  fs::path ready_;
  pid_t pid_ = -1;
};

std::string describe(const testing::Rgb& c) {
  return "(" + std::to_string(int(c[0])) + ", " + std::to_string(int(c[1])) + ", " + std::to_string(int(c[2])) + ")";
}

// The quadrants of a client area and the colour painted in each.
std::vector<std::pair<Box, std::uint32_t>> quadrants(const Box& c) {
  const int halfW = c.width / 2, halfH = c.height / 2;
  return {{{c.x, c.y, halfW, halfH}, colours::kTopLeft},
          {{c.x + halfW, c.y, c.width - halfW, halfH}, colours::kTopRight},
          {{c.x, c.y + halfH, halfW, c.height - halfH}, colours::kBottomLeft},
          {{c.x + halfW, c.y + halfH, c.width - halfW, c.height - halfH}, colours::kBottomRight}};
}

TEST_F(StreamPixelsTest, DecodedPicturesShowTheWindowAsTheScreenDoes) {
  const auto windows = startPatternApp({}, {"window"});
  ASSERT_TRUE(windows.contains("window"));
  const fs::path shot = root_ / "shot.png";
  auto outcome = run({"open", kApp, "--seconds", "2", "--snapshot", shot.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err << host_->err();

  auto probe = testing::ScreenProbe::connect(x_->display());
  ASSERT_TRUE(probe);
  const auto frame = probe->frame(windows.at("window"));
  const auto client = probe->client(windows.at("window"));
  ASSERT_TRUE(frame && client);
  const auto screen = probe->screenshot(*frame);
  ASSERT_TRUE(screen);
  const auto picture = testing::readPng(shot);
  ASSERT_TRUE(picture) << outcome.err;
  // The whole frame with the window manager's decoration, at even sides.
  EXPECT_EQ(picture->width, frame->width / 2 * 2);
  EXPECT_EQ(picture->height, frame->height / 2 * 2);

  // The screen itself shows what the app painted: the reference is right.
  for (const auto& [area, colour] : quadrants(*client)) {
    const Box local{area.x - frame->x, area.y - frame->y, area.width, area.height};
    ASSERT_EQ(testing::channelDistance(screen->mean(local), rgbOf(colour)), 0) << describe(rgbOf(colour));
  }
  // Every block in its colour and place ...
  for (const auto& [area, colour] : quadrants(*client)) {
    const auto seen = meanIn(*picture, *frame, area);
    EXPECT_LE(testing::channelDistance(seen, rgbOf(colour)), kAreaTolerance)
        << "expected " << describe(rgbOf(colour)) << ", decoded " << describe(seen);
  }
  // ... and the picture as a whole as the screen shows it, decoration and
  // edges included.
  const auto difference = testing::meanDifference(*picture, *screen);
  for (int channel = 0; channel < 3; ++channel) {
    EXPECT_LE(difference[channel], 5.0) << "mean difference " << describe(difference);
  }
}

TEST_F(StreamPixelsTest, OtherAppsStayOutWhileTheAppsOwnDialogAndPopupShow) {
  auto windows = startPatternApp({}, {"window"});
  ASSERT_TRUE(windows.contains("window"));
  auto probe = testing::ScreenProbe::connect(x_->display());
  ASSERT_TRUE(probe);
  const auto client = probe->client(windows.at("window"));
  ASSERT_TRUE(client);
  const auto onScreen = [&](const Box& box) {
    const auto pixels = probe->screenshot(box.inset(8));
    return pixels ? pixels->mean({0, 0, pixels->width, pixels->height}) : testing::Rgb{-1, -1, -1};
  };
  const auto shows = [&](const Box& box, std::uint32_t colour) {
    return testing::channelDistance(onScreen(box), rgbOf(colour)) == 0;
  };
  // Another application's window, kept above, over the bottom-right quadrant.
  testing::TestWindow::Options cover;
  cover.x = client->x + client->width * 3 / 4 - 60;
  cover.y = client->y + client->height * 3 / 4 - 10;
  cover.width = 120;
  cover.height = 60;
  cover.title = "intruder";
  cover.wmClass = "corvalin-intruder";
  cover.above = true;
  cover.background = kIntruder;
  auto intruder = testing::TestWindow::create(x_->display(), cover);
  ASSERT_TRUE(intruder);
  // Framed, placed and shown by the window manager before anything starts.
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        const auto inside = probe->client(intruder->id());
        return inside && probe->frame(intruder->id()) != inside && shows(*inside, kIntruder);
      },
      10s));

  const fs::path shot = root_ / "shot.png";
  auto streaming = device({"open", kApp, "--seconds", "8", "--snapshot", shot.string(), "--json", "--frames"});
  ASSERT_TRUE(streaming->waitForOutput(
      [](const std::string& out, const std::string&) { return out.find("\"streamStarted\"") != std::string::npos; },
      kWait))
      << streaming->out() << streaming->err() << host_->err();
  // While it streams, the app opens a dialog and then a popup (opened
  // before, the dialog in front would be the window streamed), and another
  // application shows a menu of its own over the bottom-left quadrant.
  ::kill(pid_, SIGUSR2);
  ASSERT_TRUE(waitForRoles({"dialog"}));
  ::kill(pid_, SIGUSR1);
  testing::TestWindow::Options menu;
  menu.x = client->x + 20;
  menu.y = client->y + client->height * 3 / 4 - 30;
  menu.width = 120;
  menu.height = 60;
  menu.overrideRedirect = true;
  menu.background = kIntruder;
  auto foreignMenu = testing::TestWindow::create(x_->display(), menu);
  ASSERT_TRUE(foreignMenu);
  ASSERT_TRUE(waitForRoles({"popup"}));
  windows = testing::readWindowRoles(ready_);

  const auto frame = probe->frame(windows.at("window"));
  const auto dialog = probe->client(windows.at("dialog"));
  const auto popup = probe->client(windows.at("popup"));
  const auto intruderFrame = probe->frame(intruder->id());
  const auto intruderClient = probe->client(intruder->id());
  const auto menuBox = probe->client(foreignMenu->id());
  ASSERT_TRUE(frame && dialog && popup && intruderFrame && intruderClient && menuBox);
  // Where the other window's own colour covers the app's window.
  const Box covered = intruderClient->intersect(*client), underMenu = menuBox->intersect(*client);
  ASSERT_GE(covered.width, 40);
  ASSERT_GE(covered.height, 40);
  for (const Box& other : {*dialog, *popup}) {
    ASSERT_TRUE(other.intersect(*intruderFrame).empty() && other.intersect(*menuBox).empty())
        << "the test's windows overlap: the layout needs another place";
  }
  ASSERT_TRUE(dialog->intersect(*popup).empty()) << "the test's windows overlap: the layout needs another place";
  // On the screen, the other application covers the window and the app's
  // own windows are on top of it.
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        return shows(covered, kIntruder) && shows(underMenu, kIntruder) && shows(*dialog, colours::kDialog) &&
               shows(*popup, colours::kPopup);
      },
      10s))
      << "on the screen: under the other window " << describe(onScreen(covered)) << ", under the other menu "
      << describe(onScreen(underMenu)) << ", dialog " << describe(onScreen(*dialog)) << ", popup "
      << describe(onScreen(*popup));
  // A picture taken from now on has all of it: the app repaints, and a
  // picture of that arrives while the device still streams.
  const auto framesNow = [&] {
    const std::string out = streaming->out();
    std::size_t count = 0;
    for (auto at = out.find("{\"frame\""); at != std::string::npos; at = out.find("{\"frame\"", at + 1)) ++count;
    return count;
  };
  const auto before = framesNow();
  ::kill(pid_, SIGHUP);
  ASSERT_TRUE(testing::waitUntil([&] { return framesNow() > before; }, 5s)) << "no picture after the app repainted\n"
                                                                            << streaming->out();
  ASSERT_EQ(streaming->waitForExit(kWait), 0) << streaming->out() << streaming->err() << host_->err();

  const auto picture = testing::readPng(shot);
  ASSERT_TRUE(picture) << streaming->err();
  ASSERT_EQ(picture->width, frame->width / 2 * 2);
  struct Expected {
    const char* what;
    Box box;
    std::uint32_t colour;
  };
  const Expected expectations[] = {
      {"the app's popup", *popup, colours::kPopup},
      {"the app's dialog", *dialog, colours::kDialog},
      {"the window under another app's window", covered, colours::kBottomRight},
      {"the window under another app's menu", underMenu, colours::kBottomLeft},
  };
  for (const auto& expected : expectations) {
    const auto seen = meanIn(*picture, *frame, expected.box);
    EXPECT_LE(testing::channelDistance(seen, rgbOf(expected.colour)), kAreaTolerance)
        << expected.what << ": expected " << describe(rgbOf(expected.colour)) << ", decoded " << describe(seen);
  }
  // Not a trace of the other application anywhere in the picture.
  EXPECT_LT(picture->count(rgbOf(kIntruder), 40), 50);
}

}  // namespace
}  // namespace corvalin
