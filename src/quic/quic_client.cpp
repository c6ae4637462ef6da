#include "quic/quic_client.h"

#include <gnutls/crypto.h>
#include <sys/epoll.h>

#include <future>

#include "quic/quic_connection.h"
#include "quic/quic_errors.h"
#include "quic/udp_socket.h"

namespace corvalin::quic {
namespace {

// Owns the client's socket and its one connection on the loop thread; gone
// (with its fd) once the connection is finished.
class ClientEndpoint final : public ConnectionHost, public std::enable_shared_from_this<ClientEndpoint> {
 public:
  ClientEndpoint(QuicLoop::Reactor& reactor, UdpSocket socket) : reactor_(reactor), socket_(std::move(socket)) {
    gnutls_rnd(GNUTLS_RND_KEY, secret_.data(), secret_.size());
  }
  ~ClientEndpoint() override {
    if (auto connection = std::move(connection_)) connection->closeByUser();
  }

  void run(std::shared_ptr<QuicConnection> connection) {
    connection_ = std::move(connection);
    auto buffer = std::make_shared<Bytes>(65536);
    reactor_.addFd(socket_.fd(), EPOLLIN, [self = shared_from_this(), buffer](std::uint32_t) {
      SocketAddress from;
      for (int i = 0; i < 256 && self->connection_; ++i) {
        auto length = self->socket_.receiveFrom(buffer->data(), buffer->size(), from);
        if (!length) break;
        auto connection = self->connection_;
        connection->onPacket(self->socket_.localAddress(), from, buffer->data(), *length);
      }
    });
    connection_->flush();
  }

  void sendPacket(const SocketAddress& to, const std::uint8_t* data, std::size_t length) override {
    socket_.sendTo(to, data, length);
  }
  void addConnectionId(const ngtcp2_cid&, QuicConnection&) override {}
  void removeConnectionId(const ngtcp2_cid&) override {}
  void connectionAccepted(QuicConnection&) override {}
  void connectionClosed(QuicConnection&) override {
    // Drops the socket handler (and with it this endpoint) from the loop's
    // task queue, outside the connection's own stack.
    reactor_.post([self = shared_from_this()] {
      self->connection_.reset();
      self->reactor_.removeFd(self->socket_.fd());
    });
  }
  const std::vector<std::uint8_t>& resetSecret() const override { return secret_; }
  const UdpSocket& socket() const { return socket_; }

 private:
  QuicLoop::Reactor& reactor_;
  UdpSocket socket_;
  std::vector<std::uint8_t> secret_ = std::vector<std::uint8_t>(32);
  std::shared_ptr<QuicConnection> connection_;
};

}  // namespace

Result<std::shared_ptr<QuicConnectionGroup>> QuicClient::connect(QuicClientConfig config) {
  if (!config.verifyPeer) return transportError(EINVAL, "the client needs a server check");
  auto remote = SocketAddress::fromText(config.host, config.port);
  if (!remote) return remote.error();
  auto tls = TlsContext::createClient(config.identity, config.verifyPeer, config.alpn);
  if (!tls) return tls.error();
  SocketAddress any;
  any.storage.ss_family = remote->storage.ss_family;
  any.length = remote->length;
  auto bound = UdpSocket::bind(any);
  if (!bound) return bound.error();
  auto loop = config.loop ? config.loop : QuicLoop::create("corvalin.quicc");
  if (loop->isCurrent()) return transportError(EDEADLK, "QuicClient::connect called on the QUIC loop");

  auto endpoint = std::make_shared<ClientEndpoint>(loop->reactor(), std::move(bound.value()));
  QuicConnection::Params params;
  params.reactor = &loop->reactor();
  params.loopRef = loop;
  params.host = endpoint.get();
  params.tls = std::move(tls.value());
  params.local = endpoint->socket().localAddress();
  params.remote = *remote;
  // The connection registers its timer with the loop, so it is made there.
  std::promise<Result<std::shared_ptr<QuicConnectionGroup>>> made;
  auto future = made.get_future();
  loop->post([endpoint, params, &made]() mutable {
    auto connection = QuicConnection::create(params);
    if (!connection) {
      made.set_value(connection.error());
      return;
    }
    auto group = connection.value()->group();
    endpoint->run(std::move(connection.value()));
    made.set_value(group);
  });
  return future.get();
}

}  // namespace corvalin::quic
