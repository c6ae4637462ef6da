// Streaming end to end: the host on Xvfb + openbox with real X clients,
// driven by corvalin-device as a user runs it (open, script, --snapshot).

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "host_stream_fixture.h"

namespace corvalin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

using testing::HostStreamTest;
using testing::pngSize;

constexpr auto kWait = testing::kStreamWait;

TEST_F(HostStreamTest, UnknownAppsAndMalformedDisplaysGetAppNotFound) {
  for (const std::string bundleID : {"org.example.NoSuchApp", "display:abc"}) {
    SCOPED_TRACE(bundleID);
    auto outcome = run({"open", bundleID, "--seconds", "1"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.out.find("opening " + bundleID), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("streamStopped " + bundleID + ": App not found"), std::string::npos) << outcome.out;
  }
}

TEST_F(HostStreamTest, AScriptWithAnUnknownCommandStopsBeforeConnecting) {
  const fs::path script = root_ / "bad.script";
  std::ofstream(script) << "open debian-xterm\n# fine\nwave hello\n";
  auto outcome = run({"script", script.string()});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("line 3: unknown command wave"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out.find("Connected"), std::string::npos) << outcome.out;
}

TEST_F(HostStreamTest, OpenStreamsTheXtermFittedToTheViewportAndPutsItBack) {
  x_->spawnTerminal((root_ / "xterm.started").string());
  ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(root_ / "xterm.started"); }, 15s));
  const std::string before = geometry();
  ASSERT_FALSE(before.empty());
  const fs::path shot = root_ / "shot.png";
  const fs::path video = root_ / "stream.h264";
  auto outcome = run({"open", "debian-xterm", "--viewport", "100x100", "--seconds", "2", "--snapshot", shot.string(),
                      "--record", video.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err << host_->err();
  const auto opening = outcome.out.find("opening debian-xterm");
  const auto started = outcome.out.find("streamStarted debian-xterm");
  ASSERT_NE(opening, std::string::npos) << outcome.out;
  ASSERT_NE(started, std::string::npos) << outcome.out;
  EXPECT_LT(opening, started);
  EXPECT_NE(outcome.out.find("streamStopped debian-xterm\n"), std::string::npos) << outcome.out;
  // The window was asked for the smallest frame (xterm snaps it to whole
  // character cells), and the picture has the frame it got.
  const std::regex fit(
      R"(fit: \(.*\) → asked \([^,]+, [^,]+, 200\.0, 150\.0\), got \([^,]+, [^,]+, (\d+)\.0, (\d+)\.0\))");
  std::smatch fitted;
  const std::string log = host_->err();
  ASSERT_TRUE(std::regex_search(log, fitted, fit)) << log;
  const auto size = pngSize(shot);
  ASSERT_TRUE(size) << outcome.err;
  EXPECT_EQ(size->first, std::stoi(fitted[1].str()) / 2 * 2);
  EXPECT_EQ(size->second, std::stoi(fitted[2].str()) / 2 * 2);
  EXPECT_GT(fs::file_size(video), 100u);
  // After the stop the xterm has its old size again.
  EXPECT_NE(host_->err().find("stream of debian-xterm stopped: by the device"), std::string::npos) << host_->err();
  // The host's console says it in a sentence, with the application's name.
  EXPECT_TRUE(host_->waitForOutput(
      [](const std::string& out, const std::string&) {
        const auto showing = out.find(" is showing ");
        return showing != std::string::npos && out.find(" stopped showing ", showing) != std::string::npos;
      },
      kWait))
      << host_->out();
  EXPECT_TRUE(testing::waitUntil([&] { return geometry() == before; }, 5s)) << geometry() << " " << before;
}

// The lines a device printed with --json: every one a JSON object; the name
// of each object's one member, in order.
std::vector<std::string> jsonLineNames(const std::string& out) {
  std::vector<std::string> names;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    rapidjson::Document document;
    document.Parse(line.c_str(), line.size());
    EXPECT_FALSE(document.HasParseError()) << "not JSON: " << line;
    EXPECT_TRUE(document.IsObject() && document.MemberCount() == 1) << "not one object: " << line;
    if (!document.HasParseError() && document.IsObject() && document.MemberCount() == 1) {
      names.emplace_back(document.MemberBegin()->name.GetString());
    }
  }
  return names;
}

// ffprobe's answer about the first video stream of `file`, one line each
// (csv): `entries` such as "stream=codec_name" or "frame=width,height".
std::vector<std::string> probeVideo(const fs::path& file, const std::string& entries) {
  ChildProcess probe({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of",
                      "csv=p=0", file.string()},
                     {});
  EXPECT_EQ(probe.waitForExit(kWait), 0) << probe.err();
  std::vector<std::string> lines;
  std::istringstream out(probe.out());
  for (std::string line; std::getline(out, line);) {
    // Frames end in an empty side-data column.
    while (!line.empty() && line.back() == ',') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST_F(HostStreamTest, AScriptOpensRefitsSnapshotsStopsAndQuitsOnOneConnection) {
  x_->spawnTerminal((root_ / "xterm.started").string());
  ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(root_ / "xterm.started"); }, 15s));
  ASSERT_FALSE(geometry().empty());
  const fs::path first = root_ / "first.png", second = root_ / "second.png", video = root_ / "script.h264";
  const fs::path script = root_ / "stream.script";
  std::ofstream(script) << "# one connection from open to quit\n"
                           "open debian-xterm 400x300\n"
                           "sleep 2000\n"
                           "keyframe\n"
                           "snapshot "
                        << first.string()
                        << "\n"
                           "viewport 500x400\n"
                           "sleep 3000\n"
                           "snapshot "
                        << second.string()
                        << "\n"
                           "stop\n"
                           "quit debian-xterm\n";
  auto outcome = run({"script", script.string(), "--json", "--record", video.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err << host_->err();

  // Every message as it arrived, one JSON object a line, then the figures.
  const auto names = jsonLineNames(outcome.out);
  const auto position = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  const auto count = static_cast<long>(names.size());
  ASSERT_LT(position("opening"), count) << outcome.out;
  EXPECT_LT(position("opening"), position("streamStarted")) << outcome.out;
  EXPECT_LT(position("streamStarted"), position("streamStopped")) << outcome.out;
  EXPECT_LT(position("streamStopped"), count) << outcome.out;
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "stats") << outcome.out;

  // Opened fitted to 400 x 300 (whole character cells), then refitted to 500 x 400.
  const std::regex fit(
      R"(fit: \(.*\) → asked \([^,]+, [^,]+, 400\.0, 300\.0\), got \([^,]+, [^,]+, (\d+)\.0, (\d+)\.0\))");
  std::smatch fitted;
  const std::string log = host_->err();
  ASSERT_TRUE(std::regex_search(log, fitted, fit)) << log;
  const auto firstSize = pngSize(first), secondSize = pngSize(second);
  ASSERT_TRUE(firstSize && secondSize) << outcome.err;
  EXPECT_EQ(firstSize->first, std::stoi(fitted[1].str()) / 2 * 2);
  EXPECT_EQ(firstSize->second, std::stoi(fitted[2].str()) / 2 * 2);
  EXPECT_GT(secondSize->first, 470);
  EXPECT_LE(secondSize->first, 500);
  EXPECT_GT(secondSize->second, 370);
  EXPECT_LE(secondSize->second, 400);

  // The stop put the window back; quit then ended the xterm.
  EXPECT_NE(log.find("stream of debian-xterm stopped: by the device"), std::string::npos) << log;
  EXPECT_TRUE(testing::waitUntil([&] { return geometry().empty(); }, 10s)) << "the xterm is still open";

  // The recording is an H.264 stream ffprobe reads from its first picture,
  // with every picture the device decoded.
  const std::regex stats(R"re("decoded":(\d+),"lost":(\d+))re");
  std::smatch figures;
  ASSERT_TRUE(std::regex_search(outcome.out, figures, stats)) << outcome.out;
  const int decoded = std::stoi(figures[1].str()), lost = std::stoi(figures[2].str());
  EXPECT_GE(decoded, 2);
  EXPECT_EQ(probeVideo(video, "stream=codec_name"), std::vector<std::string>{"h264"});
  // Every picture, at the size of its time: the first fit's, then the second's.
  const auto pictures = probeVideo(video, "frame=width,height");
  ASSERT_FALSE(pictures.empty());
  const auto sizeText = [](std::pair<int, int> size) {
    return std::to_string(size.first) + "," + std::to_string(size.second);
  };
  EXPECT_EQ(pictures.front(), sizeText(*firstSize));
  EXPECT_EQ(pictures.back(), sizeText(*secondSize));
  if (lost == 0) {
    EXPECT_EQ(static_cast<int>(pictures.size()), decoded);
  }
}

TEST_F(HostStreamTest, DisplaysStreamWholeAndUnknownOnesGetTheDisplayError) {
  auto displays = run({"displays"});
  ASSERT_EQ(displays.status, 0) << displays.err;
  const std::regex row(R"((\d+)\tscreen\t1920x1080)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(displays.out, match, row)) << displays.out;
  const fs::path shot = root_ / "screen.png";
  auto outcome = run({"open", "display:" + match[1].str(), "--seconds", "1", "--snapshot", shot.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err << host_->err();
  EXPECT_EQ(pngSize(shot), (std::pair<int, int>{1920, 1080}));

  auto missing = run({"open", "display:999", "--seconds", "1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("streamStopped display:999: That display isn't connected any more"), std::string::npos)
      << missing.out;
}

TEST_F(HostStreamTest, AWindowClosedOnTheHostEndsTheStreamWithTheWindowReason) {
  const pid_t xterm = x_->spawnTerminal((root_ / "xterm.started").string());
  ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(root_ / "xterm.started"); }, 15s));
  auto streaming = device({"open", "debian-xterm", "--seconds", "30"});
  ASSERT_TRUE(streaming->waitForOutput(
      [](const std::string& out, const std::string&) { return out.find("streamStarted") != std::string::npos; }, kWait))
      << streaming->out() << streaming->err() << host_->err();
  x_->stop(xterm);
  const auto closedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(streaming->waitForOutput(
      [](const std::string& out, const std::string&) {
        return out.find(
                   "streamStopped debian-xterm: The window was closed, minimized, or moved to another desktop or full "
                   "screen on this computer") != std::string::npos;
      },
      kWait))
      << streaming->out() << host_->err();
  const auto after = std::chrono::steady_clock::now() - closedAt;
  EXPECT_GE(after, 1500ms);
  EXPECT_LE(after, 6s);
  EXPECT_EQ(streaming->waitForExit(kWait), 0);
}

// The computer ending the session (here: the host quits) is a failure of
// the open that was streaming, not a stream that ran its course.
TEST_F(HostStreamTest, OpenFailsWhenTheComputerEndsTheSession) {
  x_->spawnTerminal((root_ / "xterm.started").string());
  ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(root_ / "xterm.started"); }, 15s));
  auto streaming = device({"open", "debian-xterm", "--seconds", "30"});
  ASSERT_TRUE(streaming->waitForOutput(
      [](const std::string& out, const std::string&) { return out.find("streamStarted") != std::string::npos; }, kWait))
      << streaming->out() << streaming->err() << host_->err();
  host_->signal(SIGTERM);
  EXPECT_EQ(streaming->waitForExit(kWait), 1) << streaming->out() << streaming->err();
  EXPECT_NE(streaming->err().find("the computer ended the session: "), std::string::npos) << streaming->err();
  EXPECT_EQ(host_->waitForExit(kWait), 0);
}

}  // namespace
}  // namespace corvalin
