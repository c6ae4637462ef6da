// panel_bench draw [RUNS]     time from show() until the panel is drawn, on
//                             a private Xvfb + openbox (first show and later
//                             ones); the rule is ≤ 150 ms.
// panel_bench idle [SECONDS]  runs corvalin-host with its panel closed
//                             (hidden) and nobody connected, and reports the
//                             CPU time and the wake-ups (context switches of
//                             all its threads) over SECONDS (default 60).

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "security/pairing_invite.h"
#include "support/dispatch/runtime.h"
#include "ui/panel_window.h"
#include "x_server.h"

namespace {

using namespace corvalin;
using namespace std::chrono_literals;

// A server with a few paired devices, one connected and an open code.
class StillModel final : public ui::PanelModel {
 public:
  explicit StillModel(TimePoint now) {
    state_.status = "Ready on UDP port 52400 (QUIC, TLS 1.3) \u00b7 hidden";
    state_.identityDescription = "ABCD-1234-EF56 \u00b7 software key";
    state_.addresses = {"192.168.1.20  (eth0)", "100.101.102.103  (tailscale0)"};
    state_.screenCapture = state_.input = true;
    for (int i = 0; i < 3; ++i) {
      PairedDevice device;
      device.fingerprint[0] = static_cast<std::uint8_t>(i);
      device.name = "Tablet " + std::to_string(i + 1);
      device.pairedAt = std::chrono::system_clock::now() - std::chrono::hours(24 * (i + 1));
      state_.paired.push_back(device);
    }
    DeviceInfo connected;
    connected.name = "Tablet 1";
    connected.app = "org.gnome.Calculator";
    state_.devices = {connected};
    Fingerprint key{};
    if (auto invite = makePairingInvite("Desk", key, {"192.168.1.20"}, 52400)) {
      state_.pairing = PairingWindow{*invite, now + 120s, 0, {}};
    }
  }
  ui::PanelState state() const override { return state_; }
  void setOnChange(std::function<void()>) override {}
  void openPairing() override {}
  void cancelPairing() override {}
  void disconnectAll() override {}
  void disconnect(const Uuid&) override {}
  void removeDevice(const Fingerprint&) override {}
  void resetIdentity() override {}
  void setAdvertiseNearby(bool) override {}
  void setAskEveryConnection(bool) override {}
  void setAllowPublicNetworks(bool) override {}
  void setSharperWindows(bool) override {}

 private:
  ui::PanelState state_;
};

// Notes when the panel's own paint event arrives: Qt paints the whole window
// in one pass, so once the event loop returns after it, the panel is drawn.
class PaintWatch final : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

double showUntilDrawn(ui::PanelWindow& panel, PaintWatch& watch) {
  watch.painted = false;
  QElapsedTimer timer;
  timer.start();
  panel.showPanel();
  if (std::getenv("PANEL_BENCH_VERBOSE"))
    std::fprintf(stderr, "show() returned after %.1f ms\n", static_cast<double>(timer.nsecsElapsed()) / 1e6);
  while (!watch.painted && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

int draw(int runs) {
  std::string whyNot;
  auto x = testing::XServer::start(testing::XServer::Options{1920, 1080, true}, &whyNot);
  if (!x) {
    std::fprintf(stderr, "panel_bench: %s\n", whyNot.c_str());
    return 1;
  }
  setenv("DISPLAY", x->display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  int argc = 1;
  char name[] = "panel_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  const Runtime runtime = makeSystemRuntime();
  StillModel model(runtime.scheduler->now());
  ui::PanelContext context;
  context.main = runtime.main;
  context.scheduler = runtime.scheduler;
  context.sharperUnavailableReason = "X11 has no per-display 2x scale";
  QElapsedTimer built;
  built.start();
  ui::PanelWindow panel(model, std::move(context));
  panel.prepareToShow();
  const double buildMs = static_cast<double>(built.nsecsElapsed()) / 1e6;
  PaintWatch watch;
  panel.installEventFilter(&watch);

  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    times.push_back(showUntilDrawn(panel, watch));
    panel.hide();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  const double first = times.front();
  std::vector<double> later(times.begin() + 1, times.end());
  std::sort(later.begin(), later.end());
  std::printf("panel built and prepared (at start-up, hidden) in %.1f ms\n", buildMs);
  std::printf("shown -> drawn, first show: %.1f ms\n", first);
  if (!later.empty()) {
    std::printf("shown -> drawn, later shows (%zu): median %.1f ms, max %.1f ms\n", later.size(),
                later[later.size() / 2], later.back());
  }
  std::printf("rule: <= 150 ms: %s\n", std::max(first, later.empty() ? 0.0 : later.back()) <= 150 ? "met" : "NOT met");
  return 0;
}

// CPU time (ms) of the process and the context switches of all its threads.
std::pair<double, long> usage(pid_t pid) {
  double cpuMs = 0;
  {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) {
        stime = std::stol(field);
        break;
      }
    }
    cpuMs = static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  long switches = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(tasks)) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
        switches += std::stol(line.substr(line.find(':') + 1));
      }
    }
  }
  return {cpuMs, switches};
}

int idle(int seconds) {
  std::string whyNot;
  auto x = testing::XServer::start(testing::XServer::Options{1280, 900, true}, &whyNot);
  if (!x) {
    std::fprintf(stderr, "panel_bench: %s\n", whyNot.c_str());
    return 1;
  }
  // A tray, so that closing the panel hides it (without one it quits).
  x->spawn({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
  testing::ChildProcess tray({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--class", "trayer"},
                             {{"DISPLAY", x->display()}});
  tray.waitForExit(10s);
  char pattern[] = "/tmp/corvalin-panel-bench-XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern);
  testing::ChildProcess host({CORVALIN_HOST_BINARY, "--show", "--port", "0"},
                             {{"DISPLAY", x->display()},
                              {"XDG_CONFIG_HOME", (root / "config").string()},
                              {"XDG_STATE_HOME", (root / "state").string()},
                              {"XDG_RUNTIME_DIR", root.string()}});
  if (!host.waitForOutput(
          [](const std::string&, const std::string& err) { return err.find("listener ready") != std::string::npos; },
          20s)) {
    std::fprintf(stderr, "panel_bench: the host did not start: %s\n", host.err().c_str());
    return 1;
  }
  // Close the panel: with the tray it hides.
  testing::ChildProcess close({"/usr/bin/xdotool", "search", "--sync", "--name", "^Corvalin Host$", "windowclose"},
                              {{"DISPLAY", x->display()}});
  close.waitForExit(10s);
  std::this_thread::sleep_for(3s);
  const auto before = usage(host.pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto after = usage(host.pid());
  std::printf("hidden and idle for %d s: CPU %.0f ms, %ld wake-ups (%.2f per second)\n", seconds,
              after.first - before.first, after.second - before.second,
              static_cast<double>(after.second - before.second) / seconds);
  host.signal(SIGTERM);
  host.waitForExit(10s);
  std::filesystem::remove_all(root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "draw") return draw(argc > 2 ? std::max(2, std::atoi(argv[2])) : 20);
  if (mode == "idle") return idle(argc > 2 ? std::max(1, std::atoi(argv[2])) : 60);
  std::fprintf(stderr, "usage: panel_bench draw [RUNS] | idle [SECONDS]\n");
  return 2;
}
