// The README's main command as a new user runs it: scripts/demo on a machine
// without a desktop session, in a working folder of its own. It must finish
// in bounded time with a picture, a recording and a summary in demo-out/,
// and leave nothing it started running, also when stopped with Ctrl-C.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "child_process.h"
#include "host_stream_fixture.h"
#include "x_server.h"

namespace corvalin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

// "Well under a minute"; building is part of the command, and with a
// current build it is quick.
constexpr auto kDemoTime = 60s;

bool onPath(const std::string& program) {
  return ::access(("/usr/bin/" + program).c_str(), X_OK) == 0 || ::access(("/bin/" + program).c_str(), X_OK) == 0;
}

std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Every running process whose environment holds `entry` (NAME=VALUE), with
// that environment.
std::map<pid_t, std::vector<std::string>> processesWith(const std::string& entry) {
  std::map<pid_t, std::vector<std::string>> found;
  std::error_code error;
  for (const auto& item : fs::directory_iterator("/proc", error)) {
    const std::string name = item.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string raw = readText(item.path() / "environ");
    std::vector<std::string> environment;
    for (std::size_t at = 0; at < raw.size();) {
      std::size_t end = raw.find('\0', at);
      if (end == std::string::npos) end = raw.size();
      environment.push_back(raw.substr(at, end - at));
      at = end + 1;
    }
    if (std::find(environment.begin(), environment.end(), entry) != environment.end()) {
      found[std::stoi(name)] = std::move(environment);
    }
  }
  return found;
}

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "openbox", "ffprobe", "ffmpeg", "xprop", "xwininfo", "setsid"}) {
      if (!onPath(program)) GTEST_SKIP() << program << " is not installed (scripts/install-deps)";
    }
    char pattern[] = "/tmp/corvalin-e2e-demo-XXXXXX";
    folder_ = mkdtemp(pattern);
    // Everything the demo starts inherits this, and nothing else has it.
    marker_ = "CORVALIN_DEMO_TEST_RUN=" + folder_.string();
  }

  void TearDown() override {
    // What a failed run left behind goes, so that it reaches no other test.
    for (const auto& [pid, environment] : processesWith(marker_)) ::kill(pid, SIGKILL);
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // The demo as a user starts it: no $DISPLAY, the working folder as the
  // current one. It leads a process group of its own, as a terminal's
  // foreground job does, so that Ctrl-C can reach all of it.
  std::unique_ptr<ChildProcess> startDemo() {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/setsid", "/usr/bin/env", "-u", "DISPLAY", "-C", folder_.string(), marker_,
                                 CORVALIN_SOURCE_DIR "/scripts/demo"},
        std::map<std::string, std::string>{{"BUILD", CORVALIN_BUILD_DIR}});
  }

  // Waits for the end; a demo still running is stopped with its group.
  std::optional<int> finish(ChildProcess& demo, std::chrono::milliseconds timeout) {
    auto status = demo.waitForExit(timeout);
    if (!status) {
      ::kill(-demo.pid(), SIGKILL);
      demo.waitForExit(10s);
    }
    return status;
  }

  bool nothingLeft() {
    return testing::waitUntil([&] { return processesWith(marker_).empty(); }, 5s);
  }

  fs::path folder_;
  std::string marker_;
};

TEST_F(DemoTest, StreamsATestWindowIntoDemoOutAndLeavesNothingRunning) {
  const bool checkoutHadResults = fs::exists(CORVALIN_SOURCE_DIR "/demo-out");
  const auto started = std::chrono::steady_clock::now();
  auto demo = startDemo();
  const auto status = finish(*demo, kDemoTime);
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(status) << "still running after " << kDemoTime.count() << " s\n" << demo->out() << demo->err();
  ASSERT_EQ(*status, 0) << demo->out() << demo->err();
  std::cout << "the demo took " << took.count() << " s\n";
  EXPECT_TRUE(nothingLeft()) << processesWith(marker_).size() << " of its processes still run";

  const fs::path out = folder_ / "demo-out";
  EXPECT_EQ(fs::exists(CORVALIN_SOURCE_DIR "/demo-out"), checkoutHadResults) << "the demo wrote into the checkout";
  // The clock window at its 1280 x 720 with the window manager's frame,
  // at even sides.
  const auto size = testing::pngSize(out / "snapshot.png");
  ASSERT_TRUE(size) << demo->out() << demo->err();
  EXPECT_GE(size->first, 1280);
  EXPECT_LE(size->first, 1300);
  EXPECT_GE(size->second, 720);
  EXPECT_LE(size->second, 760);
  EXPECT_EQ(size->first % 2 + size->second % 2, 0);

  // The recording reads as H.264 of the same size.
  ChildProcess probe({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                      "stream=codec_name,width,height", "-of", "csv=p=0", (out / "stream.h264").string()},
                     {});
  ASSERT_EQ(probe.waitForExit(30s), 0) << probe.err();
  EXPECT_EQ(probe.out(), "h264," + std::to_string(size->first) + "," + std::to_string(size->second) + "\n");

  // The summary, on the console and in its file: fps and frames lost.
  const std::string summary = readText(out / "summary.txt");
  EXPECT_NE(demo->out().find(summary), std::string::npos) << demo->out();
  const std::regex stats(R"re("decoded":(\d+),"lost":(\d+),"fps":([0-9.]+))re");
  std::smatch figures;
  ASSERT_TRUE(std::regex_search(summary, figures, stats)) << summary;
  EXPECT_GT(std::stoi(figures[1].str()), 10) << summary;
  EXPECT_GT(std::stod(figures[3].str()), 5.0) << summary;
  EXPECT_NE(summary.find("video: h264,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("glass-to-glass: "), std::string::npos) << summary;
}

TEST_F(DemoTest, CtrlCWhileStreamingStopsEverythingItStarted) {
  auto demo = startDemo();
  ASSERT_TRUE(demo->waitForOutput(
      [](const std::string& out, const std::string&) { return out.find("demo: streaming") != std::string::npos; },
      kDemoTime))
      << demo->out() << demo->err();
  // Its private folder, from the environment it gives the host: the
  // configuration and state folders side by side in it.
  fs::path work;
  for (const auto& [pid, environment] : processesWith(marker_)) {
    fs::path config, state;
    for (const std::string& entry : environment) {
      if (entry.starts_with("XDG_CONFIG_HOME=")) config = entry.substr(16);
      if (entry.starts_with("XDG_STATE_HOME=")) state = entry.substr(15);
    }
    if (config.filename() == "config" && state == config.parent_path() / "state") work = config.parent_path();
  }
  ASSERT_FALSE(work.empty());
  ASSERT_TRUE(fs::exists(work));
  ::kill(-demo->pid(), SIGINT);
  const auto status = finish(*demo, 20s);
  ASSERT_TRUE(status) << "Ctrl-C did not stop the demo\n" << demo->out() << demo->err();
  EXPECT_EQ(*status, 130) << demo->out() << demo->err();
  EXPECT_TRUE(nothingLeft()) << processesWith(marker_).size() << " of its processes still run";
  EXPECT_FALSE(fs::exists(work)) << work;
}

}  // namespace
}  // namespace corvalin
