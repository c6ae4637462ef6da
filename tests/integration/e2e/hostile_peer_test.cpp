// What one connected peer may cost the host, measured on the real binary as
// a user starts it (no --listen; devices dial 127.0.0.1): corvalin-hostile
// runs each probe while the host's resident memory is sampled from /proc.
// Each probe must leave the host's growth under 128 MB and the owner's
// device still welcome afterwards.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "process_memory.h"

namespace corvalin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

constexpr auto kWait = 20s;
constexpr std::uint64_t kGrowthLimitKiB = 128 * 1024;

// Samples a process's resident memory until destroyed.
class MemoryWatch {
 public:
  explicit MemoryWatch(pid_t pid) : pid_(pid), before_(hostile::residentKiB(pid).value_or(0)), peak_(before_) {
    thread_ = std::thread([this] {
      while (!stop_) {
        if (auto kib = hostile::residentKiB(pid_)) peak_ = std::max<std::uint64_t>(peak_, *kib);
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~MemoryWatch() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t before() const { return before_; }
  std::uint64_t peak() const { return peak_; }

 private:
  pid_t pid_;
  std::uint64_t before_;
  std::atomic<std::uint64_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// CPU time (user + system) of a process so far, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> values((std::istream_iterator<std::string>(fields)), {});
  return values.size() > 12 ? std::stol(values[11]) + std::stol(values[12]) : 0;
}

class HostilePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvalin-e2e-hostile-XXXXXX";
    root_ = mkdtemp(pattern);
    writeApplications();
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    host_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{CORVALIN_HOST_BINARY, "--headless", "--verbose", "--port", "0", "--pair", "--confirm",
                                 "allow"},
        std::map<std::string, std::string>{{"XDG_CONFIG_HOME", (root_ / "config").string()},
                                           {"XDG_STATE_HOME", (root_ / "state").string()},
                                           {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
                                           {"XDG_DATA_HOME", (root_ / "data").string()},
                                           {"XDG_DATA_DIRS", (root_ / "no-system-data").string()},
                                           {"DISPLAY", ""}});
    const std::regex ready(R"(Ready on UDP port (\d+))");
    ASSERT_TRUE(host_->waitForOutput(
        [&](const std::string& out, const std::string&) { return std::regex_search(out, ready); }, kWait))
        << host_->err();
    std::smatch match;
    const std::string out = host_->out();
    ASSERT_TRUE(std::regex_search(out, match, ready));
    port_ = match[1];
  }
  void TearDown() override {
    host_.reset();
    fs::remove_all(root_);
  }

  // Two thousand applications with long names: each app list answer is
  // then about 200 kB, as on a desktop with many apps and their icons.
  void writeApplications() {
    fs::create_directories(root_ / "data" / "applications");
    const std::string padding(50, 'x');
    for (int i = 0; i < 2000; ++i) {
      const std::string name = "app" + std::to_string(i);
      std::ofstream(root_ / "data" / "applications" / (name + ".desktop"))
          << "[Desktop Entry]\nType=Application\nName=App " << i << " " << padding << "\nExec=true\n";
    }
  }

  std::string link(std::size_t nth) { return waitForPairingLink(*host_, nth, kWait); }

  fs::path deviceConfig(const std::string& name) const { return root_ / ("device-" + name); }

  int run(std::vector<std::string> argv, const std::map<std::string, std::string>& environment, std::string* out,
          std::chrono::milliseconds timeout = kWait) {
    ChildProcess process(argv, environment);
    const int status = process.waitForExit(timeout).value_or(-1);
    if (out) *out = process.out() + process.err();
    return status;
  }

  void pair(const std::string& name, const std::string& pairingLink) {
    std::string out;
    ASSERT_EQ(run({CORVALIN_DEVICE_BINARY, "--name", name, "--host", "127.0.0.1", "pair", pairingLink},
                  {{"XDG_CONFIG_HOME", deviceConfig(name).string()}}, &out),
              0)
        << out << host_->err();
  }

  void expectWelcome(const std::string& name) {
    std::string out;
    EXPECT_EQ(run({CORVALIN_DEVICE_BINARY, "--name", name, "--host", "127.0.0.1", "connect", "--json"},
                  {{"XDG_CONFIG_HOME", deviceConfig(name).string()}}, &out),
              0)
        << out << host_->err();
    EXPECT_TRUE(out.starts_with(R"({"welcome":{)")) << out;
  }

  // Runs one probe of corvalin-hostile with the secrets of `secrets`; its
  // output line. Reports the host's memory and CPU around it.
  std::string probe(const std::string& mode, const fs::path& secrets, std::vector<std::string> more) {
    std::vector<std::string> argv = {
        CORVALIN_HOSTILE_BINARY, mode, "--secrets", secrets.string(), "--target", "127.0.0.1", "--port", port_};
    argv.insert(argv.end(), more.begin(), more.end());
    const long cpuBefore = cpuTicks(host_->pid());
    const auto start = std::chrono::steady_clock::now();
    MemoryWatch watch(host_->pid());
    std::string out;
    const int status = run(argv, {}, &out, 60s);
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    // Memory the probe cost must be given back once the peer is gone.
    std::this_thread::sleep_for(1s);
    watch.stop();
    const auto after = hostile::residentKiB(host_->pid()).value_or(0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu =
        static_cast<double>(cpuTicks(host_->pid()) - cpuBefore) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::printf("[ probe    ] %s: RSS before %llu KiB, peak %llu KiB, after %llu KiB; host CPU %.1f s in %.1f s\n",
                out.c_str(), static_cast<unsigned long long>(watch.before()),
                static_cast<unsigned long long>(watch.peak()), static_cast<unsigned long long>(after), cpu, seconds);
    EXPECT_EQ(status, 0) << out;
    EXPECT_LT(watch.peak() - watch.before(), kGrowthLimitKiB) << mode;
    EXPECT_LT(after, watch.before() + kGrowthLimitKiB) << mode;
    return out;
  }

  fs::path root_;
  std::string port_;
  std::unique_ptr<ChildProcess> host_;
};

TEST_F(HostilePeerTest, EachProbeCostsTheHostBoundedMemoryAndTheOwnerStillGetsIn) {
  pair("Phone", link(1));
  host_->signal(SIGUSR1);  // a new code for the second device
  pair("Prober", link(2));
  expectWelcome("Phone");

  // A stranger while a code is open: unfinished 16 MiB frames on 16
  // connections of four streams each.
  host_->signal(SIGUSR1);
  ASSERT_FALSE(link(3).empty());
  const std::string bigFrames = probe("big-frames", root_ / "stranger", {"--connections", "16", "--seconds", "6"});
  EXPECT_NE(bigFrames.find("16 connections, 64 unfinished"), std::string::npos) << bigFrames;
  expectWelcome("Phone");

  // An admitted device opening and resetting streams.
  const fs::path prober = deviceConfig("Prober") / "corvalin-device";
  const std::string resets = probe("resets", prober, {"--count", "40000", "--seconds", "8"});
  EXPECT_NE(resets.find("(admitted)"), std::string::npos) << resets;
  expectWelcome("Phone");

  // An admitted device asking for the app list and never reading: the host
  // does not buffer for it, and ends its connection (the answers stall on
  // the device's flow control; at 32 MiB waiting the host closes at once).
  const std::string unread = probe("unread", prober, {"--count", "5000", "--seconds", "40"});
  EXPECT_NE(unread.find("connection ended"), std::string::npos) << unread;
  EXPECT_TRUE(host_->waitForOutput(
      [](const std::string&, const std::string& err) {
        return err.find("the device stopped reading") != std::string::npos ||
               err.find("connection failed: idle timeout") != std::string::npos;
      },
      kWait))
      << host_->err();
  expectWelcome("Phone");
}

}  // namespace
}  // namespace corvalin
