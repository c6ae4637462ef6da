#include "quic/quic_server_endpoint.h"

#include <gnutls/crypto.h>

#include <algorithm>

#include "quic/quic_connection_group.h"

namespace corvalin::quic {
namespace {

constexpr std::size_t kServerCidLength = 18;
// Beyond this many live connections new ones are dropped when no unverified
// handshake can make way: one device at a time is served, the rest is
// devices being sent away.
constexpr std::size_t kMaxConnections = 512;
constexpr std::size_t kMinInitialLength = 1200;

}  // namespace

QuicServerEndpoint::QuicServerEndpoint(QuicLoop::Reactor& reactor, QuicLoopPtr loopRef,
                                       std::shared_ptr<const TlsContext> tls, SocketAddress local, PacketSink sink,
                                       GroupAnnouncer announce, Limits limits)
    : reactor_(reactor),
      loopRef_(std::move(loopRef)),
      tls_(std::move(tls)),
      local_(local),
      sink_(std::move(sink)),
      announce_(std::move(announce)),
      resetSecret_(32),
      limits_(limits) {
  gnutls_rnd(GNUTLS_RND_KEY, resetSecret_.data(), resetSecret_.size());
}

QuicServerEndpoint::~QuicServerEndpoint() {
  // Connections must not call back into a half-destroyed host.
  auto connections = std::move(connections_);
  connections_.clear();
  byCid_.clear();
  for (auto& [raw, connection] : connections) connection->closeByUser();
}

void QuicServerEndpoint::handlePacket(const SocketAddress& remote, const std::uint8_t* data, std::size_t length) {
  // ngtcp2 asserts on an empty buffer, and a zero-length UDP datagram is
  // easy to send.
  if (length == 0) return;
  ngtcp2_version_cid vc;
  int rv = ngtcp2_pkt_decode_version_cid(&vc, data, length, kServerCidLength);
  if (rv == NGTCP2_ERR_VERSION_NEGOTIATION) {
    if (!stopped_ && length >= kMinInitialLength) sendVersionNegotiation(remote, vc);
    return;
  }
  if (rv != 0) return;
  auto found = byCid_.find(key(vc.dcid, vc.dcidlen));
  if (found != byCid_.end()) {
    auto keep = connections_.find(found->second);
    if (keep == connections_.end()) return;
    auto connection = keep->second;  // may close itself while reading
    if (limits_.acceptsNewPath && connection->isVerified() && !sameHost(remote, connection->remote()) &&
        !limits_.acceptsNewPath(remote.toEndpoint())) {
      return;  // a device may not move where it could not connect
    }
    connection->onPacket(local_, remote, data, length);
    return;
  }
  if (stopped_) return;
  accept(remote, data, length);
}

bool QuicServerEndpoint::sameHost(const SocketAddress& a, const SocketAddress& b) {
  return sourceKey(a) == sourceKey(b);
}

std::string QuicServerEndpoint::sourceKey(const SocketAddress& remote) {
  // The address without the port: one host is one source however many
  // ports it uses.
  const auto endpoint = remote.toEndpoint();
  if (const auto* v4 = std::get_if<Endpoint::IPv4>(&endpoint.host)) return std::string(v4->begin(), v4->end());
  if (const auto* v6 = std::get_if<Endpoint::IPv6>(&endpoint.host)) return std::string(v6->begin(), v6->end());
  return {};
}

void QuicServerEndpoint::makeRoom(const std::string& source) {
  auto evictOldest = [this](auto matches) {
    for (const auto& [connection, from] : unverified_) {
      if (!matches(from)) continue;
      auto found = connections_.find(connection);
      if (found == connections_.end()) return false;
      auto keep = found->second;
      keep->refuseUnverified();  // calls back connectionClosed, which forgets it
      return true;
    }
    return false;
  };
  if (auto count = perSource_.find(source); count != perSource_.end() && count->second >= limits_.perSource) {
    evictOldest([&](const std::string& from) { return from == source; });
  }
  while (unverified_.size() >= limits_.total) {
    if (!evictOldest([](const std::string&) { return true; })) break;
  }
}

void QuicServerEndpoint::forgetUnverified(QuicConnection& connection) {
  auto found = std::find_if(unverified_.begin(), unverified_.end(),
                            [&](const auto& entry) { return entry.first == &connection; });
  if (found == unverified_.end()) return;
  if (auto count = perSource_.find(found->second); count != perSource_.end() && --count->second == 0) {
    perSource_.erase(count);
  }
  unverified_.erase(found);
}

void QuicServerEndpoint::accept(const SocketAddress& remote, const std::uint8_t* data, std::size_t length) {
  ngtcp2_pkt_hd header;
  if (ngtcp2_accept(&header, data, length) != 0) return;
  const std::string source = sourceKey(remote);
  makeRoom(source);
  if (connections_.size() >= kMaxConnections) return;
  QuicConnection::Params params;
  params.reactor = &reactor_;
  params.loopRef = loopRef_;
  params.host = this;
  params.tls = tls_;
  params.local = local_;
  params.remote = remote;
  params.server = QuicConnection::ServerSetup{header};
  params.unverifiedLife = limits_.unverifiedLife;
  params.pathMtuDiscovery = limits_.pathMtuDiscovery;
  auto created = QuicConnection::create(std::move(params));
  if (!created) return;
  auto connection = std::move(created.value());
  connections_[connection.get()] = connection;
  unverified_.emplace_back(connection.get(), source);
  ++perSource_[source];
  connection->onPacket(local_, remote, data, length);
}

void QuicServerEndpoint::sendVersionNegotiation(const SocketAddress& remote, const ngtcp2_version_cid& vc) {
  std::uint8_t buffer[256];
  std::uint8_t unused;
  gnutls_rnd(GNUTLS_RND_NONCE, &unused, 1);
  const std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
  auto written = ngtcp2_pkt_write_version_negotiation(buffer, sizeof buffer, unused, vc.scid, vc.scidlen, vc.dcid,
                                                      vc.dcidlen, versions, 1);
  if (written > 0) sink_(remote, buffer, static_cast<std::size_t>(written));
}

void QuicServerEndpoint::stop() {
  stopped_ = true;
  std::vector<std::shared_ptr<QuicConnection>> live;
  for (auto& [raw, connection] : connections_) live.push_back(connection);
  for (auto& connection : live) connection->closeByUser();
}

void QuicServerEndpoint::sendPacket(const SocketAddress& to, const std::uint8_t* data, std::size_t length) {
  sink_(to, data, length);
}

void QuicServerEndpoint::addConnectionId(const ngtcp2_cid& cid, QuicConnection& connection) {
  byCid_[key(cid.data, cid.datalen)] = &connection;
}

void QuicServerEndpoint::removeConnectionId(const ngtcp2_cid& cid) {
  byCid_.erase(key(cid.data, cid.datalen));
}

void QuicServerEndpoint::connectionAccepted(QuicConnection& connection) {
  forgetUnverified(connection);
  auto found = connections_.find(&connection);
  if (found != connections_.end() && announce_) announce_(found->second);
}

void QuicServerEndpoint::peerRefused(const SocketAddress& remote) {
  if (limits_.onPeerRefused) limits_.onPeerRefused(remote.toEndpoint());
}

void QuicServerEndpoint::connectionClosed(QuicConnection& connection) {
  forgetUnverified(connection);
  auto found = connections_.find(&connection);
  if (found == connections_.end()) return;
  // Destroyed from the loop's task queue, outside the connection's own stack.
  reactor_.post([keep = std::move(found->second)] {});
  connections_.erase(found);
}

}  // namespace corvalin::quic
