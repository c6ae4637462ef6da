// Feeds random and mutated UDP payloads to the server endpoint's packet
// input path (no socket): decoding, routing by connection ID, accepting
// Initial packets and the connections' own packet handling.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "quic/quic_loop.h"
#include "quic/quic_server_endpoint.h"
#include "quic/tls_session.h"
#include "test_identity.h"

using namespace corvalin;
using namespace corvalin::quic;

namespace {

struct Harness {
  QuicLoopPtr loop = QuicLoop::create("fuzz.quic");
  std::shared_ptr<QuicServerEndpoint> endpoint;
  SocketAddress peer = SocketAddress::fromText("127.0.0.1", 40000).value();

  Harness() {
    auto identity = testing::makeTestIdentity("fuzz");
    auto tls = TlsContext::createServer(identity, [](const std::vector<Bytes>&) { return true; }).value();
    auto local = SocketAddress::fromText("127.0.0.1", 52400).value();
    loop->sync([&] {
      endpoint = std::make_shared<QuicServerEndpoint>(
          loop->reactor(), loop, tls, local, [](const SocketAddress&, const std::uint8_t*, std::size_t) {},
          [](std::shared_ptr<QuicConnection>) {});
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness* harness = new Harness();  // lives for the fuzzing process
  // Input: a sequence of [2-byte length][payload] packets, so one input can
  // open a connection and then talk to it.
  harness->loop->sync([&] {
    std::size_t offset = 0;
    while (offset + 2 <= size) {
      std::size_t length = (static_cast<std::size_t>(data[offset]) << 8) | data[offset + 1];
      offset += 2;
      if (length > size - offset) length = size - offset;
      harness->endpoint->handlePacket(harness->peer, data + offset, length);
      offset += length;
    }
  });
  return 0;
}
