// A device that moves: its packets start coming from another address or
// port (roaming, a NAT's new mapping). The connection follows it once the
// new path answers QUIC's challenge, stays where it was when the host's
// address rule refuses the new one, and a stranger who replays the device's
// packets from its own address cannot take the connection over.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "quic_test_support.h"
#include "udp_relay.h"

namespace corvalin::quic::testing {
namespace {

// The device's side of a test: an echo stream ("ping" -> "pong") and a
// datagram flow from the server, each checked end to end.
struct EchoSetup {
  explicit EchoSetup(const std::function<void(QuicServerConfig&)>& configure = nullptr)
      : server("127.0.0.1", nullptr, configure) {
    server.onGroup = [this](ConnectionGroupPtr group) {
      group->setNewStreamHandler([this](StreamPtr stream) {
        stream->start(streamQueue);
        auto serve = std::make_shared<std::function<void(Bytes, bool, const std::optional<Error>&)>>();
        *serve = [stream, weak = std::weak_ptr(serve)](Bytes, bool, const std::optional<Error>& error) {
          if (error) return;
          stream->send(toBytes("pong"), nullptr);
          if (auto next = weak.lock()) stream->receive(4, *next);
        };
        stream->receive(4, *serve);
        servers.push_back(serve);
      });
    };
    server.start();
  }

  void connect(std::uint16_t port) {
    ClientOptions options;
    options.identity = makeTestIdentity("device");
    client = Client::connect(port, options);
    if (!client.states->waitFor(ConnectionState::ready)) throw std::runtime_error("client not ready");
    entry = server.entry(0);
    stream = client.group->openStream().value();
    stream->start(client.queue);
    serverFlow = entry.group->openDatagramFlow().value();
    clientFlow = client.group->openDatagramFlow().value();
    clientFlow->setReceiveHandler([arrivals = arrivals](Bytes datagram) {
      if (datagram.size() == 4) arrivals->signal.update([&] { arrivals->last = toString(datagram); });
    });
  }

  std::string roundTrip(std::chrono::milliseconds timeout) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    stream->receive(4, [promise](Bytes data, bool, const std::optional<Error>& error) {
      promise->set_value(error ? "error" : toString(data));
    });
    stream->send(toBytes("ping"), nullptr);
    if (future.wait_for(timeout) != std::future_status::ready) return "timeout";
    return future.get();
  }

  // Sends `tag` as datagrams from the server until one arrives (bounded).
  bool datagramArrives(const std::string& tag, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      serverFlow->send(toBytes(tag), nullptr);
      if (arrivals->signal.waitFor([&] { return arrivals->last == tag; }, 20ms)) return true;
    }
    return false;
  }

  Server server;
  QueuePtr streamQueue = SerialQueue::create("test.echo");
  std::vector<std::shared_ptr<std::function<void(Bytes, bool, const std::optional<Error>&)>>> servers;
  Client client;
  Server::Entry entry;
  StreamPtr stream;
  DatagramFlowPtr serverFlow;
  DatagramFlowPtr clientFlow;
  struct Arrivals {
    Signal signal;
    std::string last;
  };
  std::shared_ptr<Arrivals> arrivals = std::make_shared<Arrivals>();
};

long long toMillis(Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// corvalin-relay's loop on its own thread, stopped when destroyed.
class RelayThread {
 public:
  explicit RelayThread(relay::RelayOptions options) {
    auto made = relay::UdpRelay::create(std::move(options));
    if (!made) throw std::runtime_error(made.error().text);
    relay_ = std::make_unique<relay::UdpRelay>(std::move(made.value()));
    thread_ = std::thread([this] { relay_->run(stop_); });
  }
  ~RelayThread() { finish(); }
  std::uint16_t port() const { return ntohs(reinterpret_cast<const sockaddr_in&>(relay_->listening()).sin_port); }
  TimePoint started() const { return relay_->start(); }
  // Stops the relay and returns its counters.
  std::string finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return relay_->statsJson();
  }

 private:
  std::unique_ptr<relay::UdpRelay> relay_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

relay::RelayOptions rebindingRelay(std::uint16_t serverPort, Duration at) {
  relay::RelayOptions options;
  options.listen = *relay::parseAddress("127.0.0.1:0");
  options.upstream = *relay::parseAddress("127.0.0.1:" + std::to_string(serverPort));
  options.rebindAt = at;
  options.rebindAddress = *relay::parseAddress("127.0.0.2:0");
  options.maxDuration = std::chrono::seconds(60);
  return options;
}

TEST(QuicMigrationTest, ADeviceWhoseAddressChangesKeepsItsConnection) {
  EchoSetup setup;
  RelayThread relay(rebindingRelay(setup.server.port(), 1500ms));
  setup.connect(relay.port());
  ASSERT_EQ(setup.roundTrip(3000ms), "pong");
  ASSERT_TRUE(setup.datagramArrives("old.", 3000ms));

  std::this_thread::sleep_until(relay.started() + 1600ms);
  // The host hears the device from 127.0.0.2 and a new port now; what it
  // sends to the old port is lost, so anything that arrives went to the new.
  EXPECT_EQ(setup.roundTrip(5000ms), "pong");
  EXPECT_TRUE(setup.datagramArrives("new.", 5000ms));
  EXPECT_TRUE(setup.entry.states->waitFor(ConnectionState::ready, 10ms));
  EXPECT_FALSE(setup.entry.states->has(ConnectionState::failed));
  const std::string stats = relay.finish();
  EXPECT_NE(stats.find("\"rebound\":true"), std::string::npos) << stats;
}

// A link that goes dead for a few seconds (Wi-Fi out of reach) and comes
// back: what the host sends afterwards arrives within a few hundred
// milliseconds, whatever the outage's length. The datagrams sent into the
// outage fill the congestion window, and ngtcp2's own probes are backed off
// by then (their gaps double on every unanswered one: 1-2 s after a 3 s
// outage); the host's PINGs while the device is silent are what brings the
// window back. The device sends nothing on its own here.
TEST(QuicMigrationTest, AfterAnOutageTheHostsDataArrivesWithinAMomentOfTheLinkReturning) {
  EchoSetup setup;
  relay::RelayOptions options;
  options.listen = *relay::parseAddress("127.0.0.1:0");
  options.upstream = *relay::parseAddress("127.0.0.1:" + std::to_string(setup.server.port()));
  options.profile.delay = 5ms;
  const Duration lengths[] = {2000ms, 2900ms, 3700ms};
  Duration at = 1000ms;
  for (const Duration length : lengths) {
    options.profile.outages.push_back({at, length});
    at += length + 1500ms;
  }
  options.maxDuration = at + 5000ms;
  RelayThread relay(options);
  setup.connect(relay.port());
  ASSERT_EQ(setup.roundTrip(3000ms), "pong");
  int round = 0;
  for (const auto& outage : options.profile.outages) {
    // Video into the outage until the window is full, then the link returns.
    const auto back = relay.started() + outage.start + outage.length;
    while (std::chrono::steady_clock::now() < back) {
      setup.serverFlow->send(Bytes(1000, 7), nullptr);
      std::this_thread::sleep_for(5ms);
    }
    const std::string tag = "bk" + std::to_string(round++) + ".";
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(setup.datagramArrives(tag, 5000ms)) << "after the outage of " << toMillis(outage.length) << " ms";
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_LT(took, 700ms) << "after the outage of " << toMillis(outage.length) << " ms: " << toMillis(took) << " ms";
  }
}

TEST(QuicMigrationTest, ANewAddressTheHostWouldNotAdmitIsNotFollowed) {
  std::atomic<int> asked{0};
  EchoSetup setup([&](QuicServerConfig& config) {
    config.acceptsNewPath = [&](const Endpoint& to) {
      asked.fetch_add(1);
      const auto* v4 = std::get_if<Endpoint::IPv4>(&to.host);
      return !(v4 && (*v4)[3] == 2);  // 127.0.0.2 is "not admitted" here
    };
  });
  RelayThread relay(rebindingRelay(setup.server.port(), 1500ms));
  setup.connect(relay.port());
  ASSERT_EQ(setup.roundTrip(3000ms), "pong");
  std::this_thread::sleep_until(relay.started() + 1600ms);
  EXPECT_EQ(setup.roundTrip(1500ms), "timeout");
  EXPECT_FALSE(setup.datagramArrives("new.", 500ms));
  EXPECT_GT(asked.load(), 0);
}

// Forwards between one client and the server; on request, sends the next
// client packet first from a stranger's socket (an attacker who copies a
// device's packet and races it from its own address), then the original.
class SpoofingShim {
 public:
  explicit SpoofingShim(std::uint16_t serverPort) {
    device_ = open("127.0.0.1");
    stranger_ = open("127.0.0.3");
    server_.sin_family = AF_INET;
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server_.sin_port = htons(serverPort);
    thread_ = std::thread([this] { run(); });
  }
  ~SpoofingShim() {
    running_ = false;
    thread_.join();
    close(device_);
    close(stranger_);
  }
  std::uint16_t port() const { return port_; }
  std::atomic<int> spoofNext{0};
  std::atomic<std::size_t> toStranger{0};  // bytes the server sent the stranger
  std::atomic<std::size_t> spoofed{0};     // bytes the stranger sent

 private:
  int open(const char* address) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    inet_pton(AF_INET, address, &any.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    socklen_t length = sizeof any;
    getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length);
    if (port_ == 0) port_ = ntohs(any.sin_port);
    return fd;
  }
  void run() {
    std::vector<std::uint8_t> buffer(65536);
    while (running_) {
      pollfd fds[2] = {{device_, POLLIN, 0}, {stranger_, POLLIN, 0}};
      if (poll(fds, 2, 20) <= 0) continue;
      if (fds[1].revents & POLLIN) {
        auto n = recv(stranger_, buffer.data(), buffer.size(), 0);
        if (n > 0) toStranger += static_cast<std::size_t>(n);  // never answered
      }
      if (!(fds[0].revents & POLLIN)) continue;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      auto n = recvfrom(device_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) continue;
      const auto* to = reinterpret_cast<sockaddr*>(&server_);
      if (from.sin_port != server_.sin_port) {
        client_ = from;
        haveClient_ = true;
        if (spoofNext > 0) {
          --spoofNext;
          spoofed += static_cast<std::size_t>(n);
          sendto(stranger_, buffer.data(), static_cast<std::size_t>(n), 0, to, sizeof server_);
        }
        sendto(device_, buffer.data(), static_cast<std::size_t>(n), 0, to, sizeof server_);
      } else if (haveClient_) {
        sendto(device_, buffer.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&client_),
               sizeof client_);
      }
    }
  }
  int device_ = -1;
  int stranger_ = -1;
  std::uint16_t port_ = 0;
  sockaddr_in server_{};
  sockaddr_in client_{};
  bool haveClient_ = false;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

TEST(QuicMigrationTest, AStrangerReplayingTheDevicesPacketsCannotTakeTheConnection) {
  EchoSetup setup;
  SpoofingShim shim(setup.server.port());
  setup.connect(shim.port());
  ASSERT_EQ(setup.roundTrip(3000ms), "pong");
  // A copy of the device's next packet races ahead from the stranger's
  // address (the original, arriving second, is a duplicate); the stranger
  // never answers the host's challenge. The device gets its answer once its
  // own next packet (a retransmission) brings the host back. Whether the
  // answer itself went to the stranger first depends on timing, so the race
  // is run several times: an answer stranded there must still arrive.
  for (int race = 0; race < 40; ++race) {
    shim.spoofNext = 1;
    const auto spoofStart = std::chrono::steady_clock::now();
    ASSERT_EQ(setup.roundTrip(3000ms), "pong") << "race " << race;
    std::fprintf(stderr, "answer after a raced copy: %lld ms\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - spoofStart)
                                            .count()));
    EXPECT_EQ(shim.spoofNext.load(), 0);
  }
  // The device goes on: stream and video still reach it, for a while after
  // the host's challenge to the stranger went unanswered.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(setup.roundTrip(3000ms), "pong") << i;
    ASSERT_TRUE(setup.datagramArrives("dev" + std::to_string(i), 3000ms)) << i;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(setup.entry.states->has(ConnectionState::failed));
  // Until a path answers, the host sends it at most three times what came
  // from it (QUIC's amplification limit): the stranger gets no stream.
  EXPECT_LE(shim.toStranger.load(), 3 * shim.spoofed.load());
}

}  // namespace
}  // namespace corvalin::quic::testing
