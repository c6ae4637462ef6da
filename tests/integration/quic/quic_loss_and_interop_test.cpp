// A lossy UDP shim between client and server (tail loss of a datagram
// burst must not stall the connection) and a foreign QUIC client (Debian's
// gtlsclient, which offers only HTTP/3's ALPN) that must be refused.
#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "quic_test_support.h"

namespace corvalin::quic::testing {
namespace {

// Forwards UDP between one client and the server on loopback; while
// `dropToClient` is set, packets from the server are dropped. Bounded: it
// stops when destroyed.
class UdpShim {
 public:
  explicit UdpShim(std::uint16_t serverPort) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any);
    socklen_t length = sizeof any;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&any), &length);
    port_ = ntohs(any.sin_port);
    server_.sin_family = AF_INET;
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server_.sin_port = htons(serverPort);
    thread_ = std::thread([this] { run(); });
  }
  ~UdpShim() {
    running_ = false;
    thread_.join();
    close(fd_);
  }
  std::uint16_t port() const { return port_; }
  std::atomic<bool> dropToClient{false};
  std::atomic<int> dropped{0};

 private:
  void run() {
    std::vector<std::uint8_t> buffer(65536);
    while (running_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      auto n = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) continue;
      bool fromServer = from.sin_port == server_.sin_port;
      if (!fromServer) {
        client_ = from;
        haveClient_ = true;
        sendto(fd_, buffer.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&server_),
               sizeof server_);
      } else if (haveClient_) {
        if (dropToClient) {
          dropped.fetch_add(1);
          continue;
        }
        sendto(fd_, buffer.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&client_),
               sizeof client_);
      }
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  sockaddr_in server_{};
  sockaddr_in client_{};
  bool haveClient_ = false;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

TEST(QuicLossTest, LostTailOfADatagramBurstDoesNotStallTheConnection) {
  std::vector<std::shared_ptr<std::function<void(Bytes, bool, const std::optional<Error>&)>>> servers;
  Server server;
  QueuePtr streamQueue = SerialQueue::create("test.echo");
  // The server answers every 4-byte request with "pong".
  server.onGroup = [&](ConnectionGroupPtr group) {
    group->setNewStreamHandler([&](StreamPtr stream) {
      stream->start(streamQueue);
      auto serveHolder = std::make_shared<std::function<void(Bytes, bool, const std::optional<Error>&)>>();
      *serveHolder = [stream, weak = std::weak_ptr(serveHolder)](Bytes, bool, const std::optional<Error>& error) {
        if (error) return;
        stream->send(toBytes("pong"), nullptr);
        if (auto next = weak.lock()) stream->receive(4, *next);
      };
      stream->receive(4, *serveHolder);
      servers.push_back(serveHolder);  // the handler runs on the server's queue only
    });
  };
  server.start();
  UdpShim shim(server.port());
  ClientOptions options;
  options.identity = makeTestIdentity("device");
  auto client = Client::connect(shim.port(), options);
  ASSERT_TRUE(client.states->waitFor(ConnectionState::ready));
  auto entry = server.entry(0);
  ASSERT_TRUE(entry.states->waitFor(ConnectionState::ready));
  auto stream = client.group->openStream().value();
  stream->start(client.queue);

  auto roundTrip = [&](std::chrono::milliseconds timeout) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    stream->receive(4,
                    [promise](Bytes data, bool, const std::optional<Error>&) { promise->set_value(toString(data)); });
    stream->send(toBytes("ping"), nullptr);
    if (future.wait_for(timeout) != std::future_status::ready) return std::string("timeout");
    return future.get();
  };
  ASSERT_EQ(roundTrip(2000ms), "pong");

  // A burst larger than the congestion window; everything the server sends
  // while it goes out is lost, so its tail is never acknowledged.
  auto flow = entry.group->openDatagramFlow().value();
  shim.dropToClient = true;
  Signal done;
  int completions = 0;
  for (int i = 0; i < 300; ++i) {
    flow->send(Bytes(1100, static_cast<std::uint8_t>(i)),
               [&](const std::optional<Error>&) { done.update([&] { ++completions; }); });
  }
  ASSERT_TRUE(done.waitFor([&] { return completions == 300; }, 3000ms));
  shim.dropToClient = false;
  EXPECT_GT(shim.dropped.load(), 5);  // the whole burst in flight was lost

  // With nothing but datagrams on the connection, the lost bytes must still
  // be declared lost and leave the congestion window: video resumes on its
  // own (well within the two seconds allowed here, even on a loaded
  // machine), without waiting for the device to say anything.
  auto clientFlow = client.group->openDatagramFlow().value();
  struct Arrival {
    Signal signal;
    bool resumed = false;
  };
  auto arrival = std::make_shared<Arrival>();  // deliveries may outlive the test body
  clientFlow->setReceiveHandler([arrival](Bytes datagram) {
    if (!datagram.empty() && datagram[0] == 0xEE) arrival->signal.update([&] { arrival->resumed = true; });
  });
  auto resumed = [&](std::chrono::milliseconds wait) {
    return arrival->signal.waitFor([&] { return arrival->resumed; }, wait);
  };
  for (int i = 0; i < 100 && !resumed(20ms); ++i) flow->send(Bytes(1100, 0xEE), nullptr);
  EXPECT_TRUE(resumed(20ms)) << "datagrams stalled after a lost burst";

  EXPECT_EQ(roundTrip(1000ms), "pong");
}

std::string toPem(const char* label, const Bytes& der) {
  gnutls_datum_t in{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
  gnutls_datum_t out{};
  gnutls_pem_base64_encode2(label, &in, &out);
  std::string pem(reinterpret_cast<char*>(out.data), out.size);
  gnutls_free(out.data);
  return pem;
}

// Runs gtlsclient against the port; returns its combined output.
std::string runGtlsClient(std::uint16_t port, const std::optional<TlsIdentity>& identity) {
  std::string command = "timeout 15 gtlsclient --timeout=3s";
  if (identity) {
    char dir[] = "/tmp/corvalin-quic-XXXXXX";
    if (!mkdtemp(dir)) return "mkdtemp failed";
    std::ofstream(std::string(dir) + "/cert.pem") << toPem("CERTIFICATE", identity->certificateDer);
    std::ofstream(std::string(dir) + "/key.pem") << toPem("PRIVATE KEY", identity->privateKeyDer);
    command += std::string(" --cert ") + dir + "/cert.pem --key " + dir + "/key.pem";
  }
  command += " 127.0.0.1 " + std::to_string(port) + " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  return output;
}

class GtlsClientTest : public ::testing::TestWithParam<bool> {};

TEST_P(GtlsClientTest, Http3ClientIsRefusedWithNoApplicationProtocolAndNeverReachesTheListener) {
  if (system("command -v gtlsclient > /dev/null 2>&1") != 0) GTEST_SKIP() << "gtlsclient (ngtcp2-client) missing";
  Server server;
  server.start();
  std::optional<TlsIdentity> identity;
  if (GetParam()) identity = makeTestIdentity("foreign");
  auto output = runGtlsClient(server.port(), identity);
  // The server closes with CRYPTO_ERROR 0x100 + 120 (no_application_protocol).
  EXPECT_NE(output.find("0x178"), std::string::npos) << output.substr(0, 4000);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.groupCount(), 0u);
  EXPECT_EQ(server.verifyCalls.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutCertificate, GtlsClientTest, ::testing::Bool());

}  // namespace
}  // namespace corvalin::quic::testing
