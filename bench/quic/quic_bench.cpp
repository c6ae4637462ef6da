// Loopback QUIC benchmarks: handshake latency, server-to-client datagram
// throughput (1,200-byte datagrams) and stream throughput, with the CPU time
// of the server's QUIC loop thread, and the device's handshake while a
// half-open flood runs. Prints one line per measurement; an argument
// (handshake, flood, datagram, stream) runs just that one.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "half_open_flood.h"
#include "quic/quic_client.h"
#include "quic/quic_listener.h"
#include "quic/quic_loop.h"
#include "support/dispatch/serial_queue.h"
#include "test_identity.h"

using namespace corvalin;
using namespace corvalin::quic;
using namespace std::chrono;

namespace {

double threadCpuSeconds(const QuicLoopPtr& loop) {
  std::promise<double> result;
  loop->post([&] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    result.set_value(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
  });
  return result.get_future().get();
}

struct Setup {
  TlsIdentity serverIdentity = testing::makeTestIdentity("server");
  TlsIdentity clientIdentity = testing::makeTestIdentity("device");
  QuicLoopPtr serverLoop = QuicLoop::create("bench.server");
  QuicLoopPtr clientLoop = QuicLoop::create("bench.client");
  QueuePtr queue = SerialQueue::create("bench.queue");
  std::shared_ptr<QuicListener> listener;
  std::mutex mutex;
  std::vector<ConnectionGroupPtr> groups;
  std::vector<StreamPtr> streams;

  Setup() {
    QuicServerConfig config;
    config.bindAddress = "127.0.0.1";
    config.port = 0;
    config.identity = serverIdentity;
    config.loop = serverLoop;
    config.verifyPeer = [](const std::vector<Bytes>& chain) { return chain.size() == 1; };
    listener = QuicListener::create(config).value();
    listener->setNewGroupHandler([this](ConnectionGroupPtr group) {
      group->setNewStreamHandler([this](StreamPtr stream) {
        stream->start(queue);
        std::lock_guard lock(mutex);
        streams.push_back(stream);
      });
      group->start(queue);
      std::lock_guard lock(mutex);
      groups.push_back(group);
    });
    std::promise<void> ready;
    listener->setStateHandler([&](ConnectionState state, const std::optional<Error>&) {
      if (state == ConnectionState::ready) ready.set_value();
    });
    listener->start(queue);
    ready.get_future().wait();
  }

  // Connects and returns once the client saw the handshake confirmed
  // (nothing when that took longer than `limit`).
  std::shared_ptr<QuicConnectionGroup> connect(double* milliseconds = nullptr, std::chrono::milliseconds limit = 60s) {
    QuicClientConfig config;
    config.host = "127.0.0.1";
    config.port = listener->port();
    config.identity = clientIdentity;
    config.loop = clientLoop;
    config.verifyPeer = [](const std::vector<Bytes>&) { return true; };
    auto promise = std::make_shared<std::promise<void>>();
    auto begin = steady_clock::now();
    auto group = QuicClient::connect(config).value();
    group->setStateHandler([promise](ConnectionState state, const std::optional<Error>&) {
      if (state == ConnectionState::ready) promise->set_value();
    });
    group->start(queue);
    if (promise->get_future().wait_for(limit) != std::future_status::ready) {
      group->cancel();
      if (milliseconds) *milliseconds = duration<double, std::milli>(limit).count();
      return nullptr;
    }
    if (milliseconds) *milliseconds = duration<double, std::milli>(steady_clock::now() - begin).count();
    return group;
  }

  ConnectionGroupPtr serverGroup(std::size_t index) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (groups.size() > index) return groups[index];
      }
      std::this_thread::sleep_for(1ms);
    }
    return nullptr;
  }
};

void handshakes(Setup& setup) {
  std::vector<double> times;
  for (int i = 0; i < 300; ++i) {
    double ms = 0;
    auto group = setup.connect(&ms);
    times.push_back(ms);
    group->cancel();
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "handshake (first packet to confirmed, %zu runs): p50 %.2f ms, p99 %.2f ms (target p50 <= 3, p99 <= 10)\n",
      times.size(), times[times.size() / 2], times[times.size() * 99 / 100]);
}

// The device connecting while strangers start 300 handshakes a second that
// they never finish, from 40 addresses (loopback has all of 127/8).
void handshakesUnderFlood(Setup& setup) {
  hostile::HalfOpenFlood::Options options;
  options.port = setup.listener->port();
  options.sources = hostile::parseSources("127.0.0.2-127.0.0.41");
  options.rate = 300;
  options.duration = 12s;
  hostile::HalfOpenFlood flood(options);
  std::this_thread::sleep_for(2s);  // the server's tables fill first
  std::vector<double> times;
  int failed = 0;
  const auto end = steady_clock::now() + 9s;
  while (steady_clock::now() < end) {
    double ms = 0;
    auto group = setup.connect(&ms, 3s);
    if (!group) ++failed;
    times.push_back(ms);
    if (group) group->cancel();
    std::this_thread::sleep_for(200ms);
  }
  flood.wait();
  std::sort(times.begin(), times.end());
  std::printf(
      "handshake under a flood of %llu half-open handshakes (300/s, 40 sources; %zu device connects): p50 %.2f ms, "
      "max %.2f ms, %d not within 3 s (target max <= 1000 ms)\n",
      static_cast<unsigned long long>(flood.sent()), times.size(), times[times.size() / 2], times.back(), failed);
  if (!flood.error().empty()) std::printf("flood: %s\n", flood.error().c_str());
}

void datagrams(Setup& setup) {
  auto client = setup.connect();
  std::size_t index;
  {
    std::lock_guard lock(setup.mutex);
    index = setup.groups.size() - 1;
  }
  auto server = setup.serverGroup(index);
  auto flow = server->openDatagramFlow().value();
  auto clientFlow = client->openDatagramFlow().value();
  std::atomic<std::uint64_t> receivedBytes{0}, received{0};
  clientFlow->setReceiveHandler([&](Bytes datagram) {
    receivedBytes.fetch_add(datagram.size());
    received.fetch_add(1);
  });
  // Closed loop: keep a window of datagrams queued, refill on completion.
  std::atomic<bool> running{true};
  std::atomic<std::uint64_t> sent{0}, failed{0};
  Bytes payload(1200, 0x5a);
  std::function<void(const std::optional<Error>&)> refill;
  refill = [&](const std::optional<Error>& error) {
    if (error) failed.fetch_add(1);
    sent.fetch_add(1);
    if (running.load()) flow->send(payload, refill);
  };
  double cpuBefore = threadCpuSeconds(setup.serverLoop);
  auto begin = steady_clock::now();
  for (int i = 0; i < 512; ++i) flow->send(payload, refill);
  std::this_thread::sleep_for(3s);
  auto bytes = receivedBytes.load();
  auto elapsed = duration<double>(steady_clock::now() - begin).count();
  double cpu = threadCpuSeconds(setup.serverLoop) - cpuBefore;
  running = false;
  std::this_thread::sleep_for(200ms);
  std::printf(
      "datagrams 1200 B server->client: %.0f Mbit/s received, %llu sent, %llu dropped, server loop CPU %.0f%% of a "
      "core (target >= 400 Mbit/s, <= 100%%)\n",
      static_cast<double>(bytes) * 8 / elapsed / 1e6, static_cast<unsigned long long>(sent.load()),
      static_cast<unsigned long long>(failed.load()), 100 * cpu / elapsed);
  client->cancel();
}

void streams(Setup& setup) {
  auto client = setup.connect();
  auto stream = client->openStream().value();
  stream->start(setup.queue);
  const std::size_t chunk = 1 << 20;
  const std::size_t total = 256 * chunk;
  stream->send(Bytes(1, 1), nullptr);
  StreamPtr peer;
  for (int i = 0; i < 1000 && !peer; ++i) {
    {
      std::lock_guard lock(setup.mutex);
      if (!setup.streams.empty()) peer = setup.streams.back();
    }
    std::this_thread::sleep_for(1ms);
  }
  std::promise<void> first;
  peer->receive(1, [&](Bytes, bool, const std::optional<Error>&) { first.set_value(); });
  first.get_future().wait();

  std::atomic<std::size_t> got{0};
  std::promise<void> done;
  std::function<void(Bytes, bool, const std::optional<Error>&)> next;
  next = [&](Bytes data, bool, const std::optional<Error>& error) {
    if (error || data.empty()) {
      done.set_value();
      return;
    }
    if (got.fetch_add(data.size()) + data.size() >= total) {
      done.set_value();
      return;
    }
    peer->receive(chunk, next);
  };
  double cpuBefore = threadCpuSeconds(setup.serverLoop);
  double clientCpuBefore = threadCpuSeconds(setup.clientLoop);
  auto begin = steady_clock::now();
  peer->receive(chunk, next);
  Bytes piece(chunk, 0x33);
  for (std::size_t sent = 0; sent < total; sent += chunk) stream->send(piece, nullptr);
  done.get_future().wait_for(60s);
  auto elapsed = duration<double>(steady_clock::now() - begin).count();
  double cpu = threadCpuSeconds(setup.serverLoop) - cpuBefore;
  double clientCpu = threadCpuSeconds(setup.clientLoop) - clientCpuBefore;
  std::printf(
      "stream client->server %zu MiB: %.0f Mbit/s, receiving loop CPU %.0f%%, sending loop CPU %.0f%% of a core "
      "(target >= 400 Mbit/s)\n",
      got.load() >> 20, static_cast<double>(got.load()) * 8 / elapsed / 1e6, 100 * cpu / elapsed,
      100 * clientCpu / elapsed);
  client->cancel();
}

}  // namespace

int main(int argc, char** argv) {
  std::string only = argc > 1 ? argv[1] : "";
  Setup setup;
  if (only.empty() || only == "handshake") handshakes(setup);
  if (only.empty() || only == "flood") handshakesUnderFlood(setup);
  if (only.empty() || only == "datagram") datagrams(setup);
  if (only.empty() || only == "stream") streams(setup);
  setup.listener->cancel();
  std::this_thread::sleep_for(100ms);
  return 0;
}
