// Datagram delay while TLS handshakes and paired-device store writes run.
//
// The TLS peer check runs on the one QUIC I/O thread and asks the paired-
// device store; the store's writes are fsync'd files. This harness keeps a
// datagram flow of one timestamped datagram per millisecond going from the
// host to a connected device and measures each datagram's delay (send call
// to receive handler, one clock, loopback), first with nothing else going
// on, then while one thread changes the store (add, markSeen, a few
// milliseconds apart), while another opens and closes connections of a
// paired device (a few milliseconds apart), and while both run. What the
// store adds is the difference between the last two phases. Prints one
// line per phase.
//
// The host and the device run in this one process: on a busy machine the
// scheduler alone adds milliseconds; compare the phases.
//
//   store_write_delay_bench [FOLDER]
//
// FOLDER holds the store's files (default: a new folder in the current
// directory, which should be on a real disk: fsync on tmpfs costs nothing).
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "memory_secret_store.h"
#include "quic/quic_client.h"
#include "quic/quic_listener.h"
#include "quic/quic_loop.h"
#include "security/device_identity.h"
#include "security/file_secret_store.h"
#include "security/pairing_store.h"
#include "security/peer_verification.h"
#include "support/dispatch/serial_queue.h"

using namespace corvalin;
using namespace corvalin::quic;
using namespace std::chrono;

namespace {

constexpr int kDatagramsPerPhase = 3000;  // one per millisecond: 3 s a phase
constexpr auto kDatagramInterval = 1ms;

TlsIdentity tlsIdentity(const DeviceIdentity& identity) {
  return TlsIdentity{identity.certificateDer(), identity.privateKeyDer(), {}};
}

DeviceIdentityPtr newIdentity() {
  testing::MemorySecretStore secrets;
  return createIdentity(secrets).value();
}

std::int64_t nowNanoseconds() {
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Harness {
  DeviceIdentityPtr hostIdentity = newIdentity();
  DeviceIdentityPtr deviceIdentity = newIdentity();
  std::shared_ptr<PairingStore> store;
  QuicLoopPtr hostLoop = QuicLoop::create("bench.host");
  QuicLoopPtr deviceLoop = QuicLoop::create("bench.device");
  QueuePtr queue = SerialQueue::create("bench.queue");
  std::shared_ptr<QuicListener> listener;
  std::mutex mutex;
  std::vector<ConnectionGroupPtr> hostGroups;
  // How long each paired-device lookup of the peer check took (on the I/O thread).
  std::mutex lookupMutex;
  std::vector<double> lookupMs;

  explicit Harness(const std::filesystem::path& folder) {
    store = std::make_shared<PairingStore>(std::make_shared<FileSecretStore>(folder));
    (void)store->add(PairedDevice{deviceIdentity->fingerprint(), "bench device", system_clock::now(), std::nullopt});

    QuicServerConfig config;
    config.bindAddress = "127.0.0.1";
    config.port = 0;
    config.identity = tlsIdentity(*hostIdentity);
    config.loop = hostLoop;
    auto paired = store;
    config.verifyPeer = makePeerVerifier(makePeerCheck(
        [this, paired](const Fingerprint& fingerprint) {
          const auto begin = steady_clock::now();
          const bool found = paired->contains(fingerprint);
          const double ms = duration<double, std::milli>(steady_clock::now() - begin).count();
          std::lock_guard lock(lookupMutex);
          lookupMs.push_back(ms);
          return found;
        },
        [] { return false; }));
    listener = QuicListener::create(config).value();
    listener->setNewGroupHandler([this](ConnectionGroupPtr group) {
      group->start(queue);
      std::lock_guard lock(mutex);
      hostGroups.push_back(group);
    });
    std::promise<void> ready;
    listener->setStateHandler([&](ConnectionState state, const std::optional<Error>&) {
      if (state == ConnectionState::ready) ready.set_value();
    });
    listener->start(queue);
    ready.get_future().wait();
  }

  // A paired device's connection, once its handshake is confirmed.
  ConnectionGroupPtr connect() {
    QuicClientConfig config;
    config.host = "127.0.0.1";
    config.port = listener->port();
    config.identity = tlsIdentity(*deviceIdentity);
    config.loop = deviceLoop;
    config.verifyPeer = [](const std::vector<Bytes>&) { return true; };
    auto promise = std::make_shared<std::promise<bool>>();
    auto group = QuicClient::connect(config).value();
    auto settled = std::make_shared<std::atomic<bool>>(false);
    group->setStateHandler([promise, settled](ConnectionState state, const std::optional<Error>&) {
      if (state != ConnectionState::ready && state != ConnectionState::failed) return;
      if (!settled->exchange(true)) promise->set_value(state == ConnectionState::ready);
    });
    group->start(queue);
    auto future = promise->get_future();
    if (future.wait_for(10s) != std::future_status::ready || !future.get()) {
      group->cancel();
      return nullptr;
    }
    return group;
  }

  ConnectionGroupPtr lastHostGroup(std::size_t atLeast) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (hostGroups.size() >= atLeast) return hostGroups.back();
      }
      std::this_thread::sleep_for(1ms);
    }
    return nullptr;
  }
};

struct Figures {
  std::vector<double> delaysMs;
  std::vector<double> lookupMs;
  int handshakes = 0;
  int storeWrites = 0;
};

void print(const char* phase, Figures& figures) {
  auto& d = figures.delaysMs;
  if (d.empty()) {
    std::printf("%s: no datagram arrived\n", phase);
    return;
  }
  std::sort(d.begin(), d.end());
  auto at = [&](double q) { return d[std::min(d.size() - 1, static_cast<std::size_t>(q * d.size()))]; };
  const auto over = std::count_if(d.begin(), d.end(), [](double ms) { return ms > 1.0; });
  std::printf(
      "%s: %zu datagrams, delay p50 %.3f ms, p99 %.3f ms, p99.9 %.3f ms, max %.3f ms, %lld over 1 ms "
      "(%d handshakes, %d store writes meanwhile; target: none delayed by more than 1 ms)\n",
      phase, d.size(), at(0.5), at(0.99), at(0.999), d.back(), static_cast<long long>(over), figures.handshakes,
      figures.storeWrites);
  auto& l = figures.lookupMs;
  if (!l.empty()) {
    std::sort(l.begin(), l.end());
    std::printf("  peer check's store lookup on the I/O thread: %zu lookups, p50 %.3f ms, max %.3f ms\n", l.size(),
                l[l.size() / 2], l.back());
  }
}

Figures runPhase(Harness& harness, const DatagramFlowPtr& hostFlow, std::mutex& delaysMutex,
                 std::vector<double>& delays, bool handshakesRun, bool writesRun) {
  {
    std::lock_guard lock(delaysMutex);
    delays.clear();
  }
  {
    std::lock_guard lock(harness.lookupMutex);
    harness.lookupMs.clear();
  }
  std::atomic<bool> running{true};
  std::atomic<int> handshakes{0}, writes{0};
  std::thread writer, dialer;
  if (writesRun) {
    writer = std::thread([&] {
      Fingerprint other{};
      for (int i = 0; running && i < 100000; ++i) {
        other.fill(static_cast<std::uint8_t>(i % 7 + 1));
        if (i % 2 == 0) {
          (void)harness.store->add(
              PairedDevice{other, "writer " + std::to_string(i), system_clock::now(), std::nullopt});
        } else {
          harness.store->markSeen(harness.deviceIdentity->fingerprint());
        }
        writes.fetch_add(1);
        // A write every few milliseconds (a busy host writes far less: one
        // markSeen per admitted hello): each one can meet a handshake.
        std::this_thread::sleep_for(3ms);
      }
    });
  }
  if (handshakesRun) {
    dialer = std::thread([&] {
      for (int i = 0; running && i < 10000; ++i) {
        if (auto group = harness.connect()) {
          handshakes.fetch_add(1);
          group->cancel();
        }
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  std::this_thread::sleep_for(100ms);  // let the load get going
  auto next = steady_clock::now();
  for (int i = 0; i < kDatagramsPerPhase; ++i) {
    Bytes payload(1000, 0x5a);
    const std::int64_t stamp = nowNanoseconds();
    std::memcpy(payload.data(), &stamp, sizeof stamp);
    hostFlow->send(std::move(payload), nullptr);
    next += kDatagramInterval;
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(200ms);  // stragglers
  running = false;
  if (writer.joinable()) writer.join();
  if (dialer.joinable()) dialer.join();
  Figures figures;
  {
    std::lock_guard lock(delaysMutex);
    figures.delaysMs = delays;
  }
  {
    std::lock_guard lock(harness.lookupMutex);
    figures.lookupMs = harness.lookupMs;
  }
  figures.handshakes = handshakes;
  figures.storeWrites = writes;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder;
  if (argc > 1) {
    folder = argv[1];
  } else {
    char pattern[] = "store-write-delay-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    folder = std::filesystem::absolute(pattern);
  }
  // The peer check logs one line per handshake: keep it out of the user's log.
  ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
  std::printf("store folder: %s\n", folder.c_str());

  int status = 0;
  {
    Harness harness(folder);
    auto device = harness.connect();
    auto hostGroup = device ? harness.lastHostGroup(1) : nullptr;
    if (!device || !hostGroup) {
      std::printf("could not connect\n");
      return 1;
    }
    auto hostFlow = hostGroup->openDatagramFlow().value();
    auto deviceFlow = device->openDatagramFlow().value();
    std::mutex delaysMutex;
    std::vector<double> delays;
    deviceFlow->setReceiveHandler([&](Bytes datagram) {
      if (datagram.size() < sizeof(std::int64_t)) return;
      std::int64_t stamp = 0;
      std::memcpy(&stamp, datagram.data(), sizeof stamp);
      const double ms = static_cast<double>(nowNanoseconds() - stamp) / 1e6;
      std::lock_guard lock(delaysMutex);
      delays.push_back(ms);
    });

    Figures idle = runPhase(harness, hostFlow, delaysMutex, delays, false, false);
    print("datagram delay, idle", idle);
    Figures writes = runPhase(harness, hostFlow, delaysMutex, delays, false, true);
    print("datagram delay, store writes", writes);
    Figures handshakes = runPhase(harness, hostFlow, delaysMutex, delays, true, false);
    print("datagram delay, handshakes", handshakes);
    Figures loaded = runPhase(harness, hostFlow, delaysMutex, delays, true, true);
    print("datagram delay, handshakes + store writes", loaded);
    if (loaded.delaysMs.empty()) status = 1;
    device->cancel();
    harness.listener->cancel();
    std::this_thread::sleep_for(100ms);
  }
  if (argc <= 1) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return status;
}
