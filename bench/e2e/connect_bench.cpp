// Connection benchmark: a paired device's fresh connection to `welcome`, and
// the host's memory and descriptors over many connect/hello/close cycles.
// Runs corvalin-host as a child on loopback.
//   connect_bench [connections=200] [cycles=500]

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "device/device_connection.h"
#include "protocol/protocol_version.h"
#include "security/file_secret_store.h"
#include "security/pairing_invite.h"
#include "security/pairing_proof.h"

namespace fs = std::filesystem;
using namespace corvalin;
using Clock = std::chrono::steady_clock;

namespace {

long hostRssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

long hostFds(pid_t pid) {
  long count = 0;
  for ([[maybe_unused]] auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++count;
  return count;
}

bool helloWelcome(const DeviceIdentity& identity, std::uint16_t port, const Fingerprint& pinned) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  auto connection = device::DeviceConnection::open(identity, "127.0.0.1", port, pinned, deadline);
  if (!connection) return false;
  if (!(*connection)->send(ClientMessage{ClientMessage::Hello{"Bench", kProtocolVersion}}, deadline)) return false;
  while (auto received = (*connection)->next(deadline)) {
    if (received->message && received->message->is<ServerMessage::Welcome>()) return true;
  }
  return false;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  const int connections = argc > 1 ? std::atoi(argv[1]) : 200;
  const int cycles = argc > 2 ? std::atoi(argv[2]) : 500;
  char pattern[] = "/tmp/corvalin-bench-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  fs::create_directories(root / "data" / "applications");

  testing::ChildProcess host(
      {CORVALIN_HOST_BINARY, "--headless", "--pair", "--port", "0", "--listen", "127.0.0.1", "--confirm", "allow"},
      {{"XDG_CONFIG_HOME", (root / "config").string()},
       {"XDG_STATE_HOME", (root / "state").string()},
       {"XDG_RUNTIME_DIR", root.string()},
       {"XDG_DATA_HOME", (root / "data").string()},
       {"XDG_DATA_DIRS", (root / "none").string()},
       {"DISPLAY", ""}});
  std::smatch match;
  const std::regex linkPattern(R"((corvalin://pair\?\S+))");
  const std::regex readyPattern(R"(Ready on UDP port (\d+))");
  if (!host.waitForOutput(
          [&](const std::string& out, const std::string&) {
            return std::regex_search(out, linkPattern) && std::regex_search(out, readyPattern);
          },
          std::chrono::seconds(20))) {
    std::fprintf(stderr, "host did not start:\n%s\n", host.err().c_str());
    return 1;
  }
  const std::string out = host.out();
  std::regex_search(out, match, linkPattern);
  auto invite = parsePairingLink(match[1].str());
  std::regex_search(out, match, readyPattern);
  const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));

  FileSecretStore secrets(root / "device");
  auto identity = createIdentity(secrets);
  {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    auto connection =
        device::DeviceConnection::open(**identity, "127.0.0.1", port, invite->serverFingerprint, deadline);
    const Bytes proof = makePairingProof(invite->secret, (*identity)->fingerprint(), invite->serverFingerprint);
    if (!connection || !(*connection)->send(ClientMessage{ClientMessage::Pair{"Bench", proof}}, deadline)) return 1;
    bool accepted = false;
    while (auto received = (*connection)->next(deadline)) {
      if (auto* result =
              received->message ? std::get_if<ServerMessage::PairResult>(&received->message->value) : nullptr) {
        accepted = result->accepted;
        break;
      }
    }
    if (!accepted) return 1;
  }

  std::vector<double> millis;
  for (int i = 0; i < connections; ++i) {
    const auto start = Clock::now();
    if (!helloWelcome(**identity, port, invite->serverFingerprint)) {
      std::fprintf(stderr, "connection %d failed\n", i);
      return 1;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf("connect to welcome over %d connections: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", connections,
              percentile(millis, 0.5), percentile(millis, 0.99), percentile(millis, 1.0));

  // Warm up, then measure what many more cycles leave behind.
  for (int i = 0; i < 20; ++i) helloWelcome(**identity, port, invite->serverFingerprint);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long rssBefore = hostRssKiB(host.pid()), fdsBefore = hostFds(host.pid());
  int failures = 0;
  for (int i = 0; i < cycles; ++i) failures += helloWelcome(**identity, port, invite->serverFingerprint) ? 0 : 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long rssAfter = hostRssKiB(host.pid()), fdsAfter = hostFds(host.pid());
  std::printf("%d connect/hello/close cycles (%d failed): host RSS %ld KiB -> %ld KiB (%+ld KiB), fds %ld -> %ld\n",
              cycles, failures, rssBefore, rssAfter, rssAfter - rssBefore, fdsBefore, fdsAfter);

  host.signal(SIGTERM);
  host.waitForExit(std::chrono::seconds(10));
  fs::remove_all(root);
  return 0;
}
