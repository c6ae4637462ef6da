// Many handshakes in a row and at once: every one ends as it should, and
// nothing leaks (file descriptors here, memory under LeakSanitizer).
#include <dirent.h>
#include <gtest/gtest.h>

#include "quic_test_support.h"

namespace corvalin::quic::testing {
namespace {

int openFds() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

// Runs `count` handshakes, `parallel` at a time; every third is refused by
// the server's peer check. Returns accepted and refused counts.
std::pair<int, int> handshakes(Server& server, const TlsIdentity& identity, const QuicLoopPtr& loop, int count,
                               int parallel) {
  int accepted = 0, refused = 0;
  for (int done = 0; done < count; done += parallel) {
    std::vector<Client> clients;
    for (int i = 0; i < parallel && done + i < count; ++i) {
      ClientOptions options;
      options.identity = identity;
      options.loop = loop;
      // The device's pin check refuses every third server.
      bool refuse = (done + i) % 3 == 2;
      options.verifyPeer = [refuse](const std::vector<Bytes>&) { return !refuse; };
      clients.push_back(Client::connect(server.port(), options));
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
      auto& client = clients[i];
      bool refuse = (done + static_cast<int>(i)) % 3 == 2;
      if (refuse) {
        EXPECT_TRUE(client.states->waitForEnd(10000ms));
        EXPECT_FALSE(client.states->has(ConnectionState::ready));
        ++refused;
      } else {
        EXPECT_TRUE(client.states->waitFor(ConnectionState::ready, 10000ms));
        ++accepted;
        client.group->cancel();
        EXPECT_TRUE(client.states->waitForEnd(10000ms));
      }
    }
  }
  return {accepted, refused};
}

TEST(QuicReliabilityTest, ThousandHandshakesInARowAndHundredAtOnceLeaveNoDescriptorsBehind) {
  auto serverLoop = QuicLoop::create("test.server");
  auto clientLoop = QuicLoop::create("test.clients");
  auto identity = makeTestIdentity("device");
  int before = 0;
  {
    Server server("127.0.0.1", serverLoop);
    server.start();
    // Warm-up so that lazily created descriptors (GnuTLS, queues) exist.
    handshakes(server, identity, clientLoop, 3, 1);
    std::this_thread::sleep_for(200ms);
    before = openFds();

    auto [accepted, refused] = handshakes(server, identity, clientLoop, 1000, 1);
    EXPECT_EQ(accepted, 667);
    EXPECT_EQ(refused, 333);
    auto [acceptedAtOnce, refusedAtOnce] = handshakes(server, identity, clientLoop, 100, 100);
    EXPECT_EQ(acceptedAtOnce, 67);
    EXPECT_EQ(refusedAtOnce, 33);

    // Closing connections linger for three probe timeouts, then go.
    for (int i = 0; i < 100 && openFds() > before; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_LE(openFds(), before);
    // A group is handed out for every verified handshake and for nothing
    // else: the refused ones never get past the transport.
    EXPECT_EQ(server.groupCount(), 2u + 667u + 67u);
  }
}

}  // namespace
}  // namespace corvalin::quic::testing
