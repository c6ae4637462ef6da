#include "quic/quic_listener.h"

#include <sys/epoll.h>

#include "quic/quic_connection.h"
#include "quic/quic_connection_group.h"
#include "quic/quic_errors.h"
#include "quic/quic_server_endpoint.h"
#include "quic/tls_session.h"
#include "quic/udp_socket.h"

namespace corvalin::quic {

// Handlers and queue, shared with the loop-side announcer.
struct QuicListener::Shared {
  std::mutex mutex;
  QueuePtr queue;
  StateHandler stateHandler;
  std::function<void(ConnectionGroupPtr)> newGroupHandler;
  bool finished = false;
  std::shared_ptr<UdpSocket> socket;
};

Result<std::shared_ptr<QuicListener>> QuicListener::create(QuicServerConfig config) {
  if (!config.verifyPeer) return transportError(EINVAL, "the listener needs a peer check");
  auto tls = TlsContext::createServer(config.identity, config.verifyPeer);
  if (!tls) return tls.error();
  auto address = SocketAddress::fromText(config.bindAddress, config.port);
  if (!address) return address.error();
  auto bindSocket = [&]() -> Result<UdpSocket> {
    auto bound = UdpSocket::bind(*address);
    if (bound || config.bindAddress != "::" || bound.error().code != EAFNOSUPPORT) return bound;
    // A kernel without IPv6: the wildcard then means every IPv4 address.
    return UdpSocket::bind(SocketAddress::fromText("0.0.0.0", config.port).value());
  };
  auto bound = bindSocket();
  if (!bound) return bound.error();

  QuicServerEndpoint::Limits limits;
  limits.unverifiedLife = static_cast<ngtcp2_duration>(config.unverifiedLife.count()) * NGTCP2_MILLISECONDS;
  limits.perSource = std::max<std::size_t>(1, config.handshakesPerSource);
  limits.total = std::max<std::size_t>(1, config.handshakesInProgress);
  limits.pathMtuDiscovery = config.pathMtuDiscovery;
  limits.onPeerRefused = config.onPeerRefused;
  limits.acceptsNewPath = config.acceptsNewPath;
  auto listener = std::shared_ptr<QuicListener>(new QuicListener());
  listener->loop_ = config.loop ? config.loop : QuicLoop::create("corvalin.quic");
  listener->shared_ = std::make_shared<Shared>();
  listener->shared_->socket = std::make_shared<UdpSocket>(std::move(bound.value()));
  auto socket = listener->shared_->socket;
  listener->port_ = socket->localAddress().port();
  std::weak_ptr<Shared> shared = listener->shared_;
  auto sink = [socket](const SocketAddress& to, const std::uint8_t* data, std::size_t length) {
    socket->sendTo(to, data, length);
  };
  auto announce = [shared](std::shared_ptr<QuicConnection> connection) {
    auto state = shared.lock();
    if (!state) return;
    std::lock_guard lock(state->mutex);
    if (state->finished || !state->queue) return;
    ConnectionGroupPtr group = connection->group();
    state->queue->post([state, group] {
      std::function<void(ConnectionGroupPtr)> handler;
      {
        std::lock_guard lock(state->mutex);
        if (state->finished) return;
        handler = state->newGroupHandler;
      }
      if (handler) {
        handler(group);
      } else {
        group->cancel();  // nobody takes connections
      }
    });
  };
  listener->pending_ =
      std::make_shared<QuicServerEndpoint>(listener->loop_->reactor(), listener->loop_, std::move(tls.value()),
                                           socket->localAddress(), sink, announce, limits);
  return listener;
}

QuicListener::~QuicListener() {
  // An unstarted endpoint has no connections and may die here; a started
  // one lives on the loop and is stopped there.
  loop_->post([weak = endpoint_, loop = loop_, socket = shared_->socket] {
    if (auto endpoint = weak.lock()) {
      endpoint->stop();
      if (socket) loop->reactor().removeFd(socket->fd());
    }
  });
}

void QuicListener::setStateHandler(StateHandler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->stateHandler = std::move(handler);
}

void QuicListener::setNewGroupHandler(std::function<void(ConnectionGroupPtr group)> handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->newGroupHandler = std::move(handler);
}

void QuicListener::start(QueuePtr queue) {
  std::shared_ptr<QuicServerEndpoint> endpoint;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->queue || shared_->finished) return;
    shared_->queue = queue;
    endpoint = std::move(pending_);
  }
  endpoint_ = endpoint;
  auto loop = loop_;
  loop_->post([this_ = shared_from_this(), endpoint, loop] {
    auto socket = this_->shared_->socket;
    auto buffer = std::make_shared<Bytes>(65536);
    bool added = loop->reactor().addFd(socket->fd(), EPOLLIN, [endpoint, socket, buffer](std::uint32_t) {
      SocketAddress from;
      // Bounded so that one busy port cannot starve the timers.
      for (int i = 0; i < 256; ++i) {
        auto length = socket->receiveFrom(buffer->data(), buffer->size(), from);
        if (!length) break;
        endpoint->handlePacket(from, buffer->data(), *length);
      }
    });
    if (added) {
      this_->report(ConnectionState::ready, std::nullopt);
    } else {
      this_->report(ConnectionState::failed, transportError(EIO, "cannot watch the UDP socket"));
    }
  });
}

void QuicListener::cancel() {
  auto loop = loop_;
  loop_->post([this_ = shared_from_this(), loop] {
    if (auto endpoint = this_->endpoint_.lock()) {
      endpoint->stop();
      loop->reactor().removeFd(this_->shared_->socket->fd());
    }
    this_->shared_->socket.reset();  // the port is free once the endpoint is gone
    this_->report(ConnectionState::cancelled, std::nullopt);
  });
}

void QuicListener::report(ConnectionState state, std::optional<Error> error) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->finished || !shared_->queue) return;
  if (state == ConnectionState::failed || state == ConnectionState::cancelled) shared_->finished = true;
  shared_->queue->post([shared = shared_, state, error] {
    StateHandler handler;
    {
      std::lock_guard lock(shared->mutex);
      handler = shared->stateHandler;
    }
    if (handler) handler(state, error);
  });
}

}  // namespace corvalin::quic
