#pragma once

#include <ngtcp2/ngtcp2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "quic/quic_connection.h"
#include "quic/quic_loop.h"
#include "quic/tls_session.h"
#include "quic/udp_socket.h"

namespace corvalin::quic {

// How many unverified handshakes the server endpoint keeps, and how long.
// One source may hold at most half of the room, so a single stranger can
// make only its own handshakes give way, never another address's.
struct HandshakeLimits {
  ngtcp2_duration unverifiedLife = 5 * NGTCP2_SECONDS;
  std::size_t perSource = 128;
  std::size_t total = 256;
  bool pathMtuDiscovery = true;
  std::function<void(const Endpoint& from)> onPeerRefused;
  std::function<bool(const Endpoint& to)> acceptsNewPath;
};

// The server side of one UDP port: routes packets to connections by
// destination connection ID, accepts new connections from valid Initial
// packets and drops everything else without answering. Loop thread only
// (handlePacket is the whole input path, so tests and the fuzzer can drive
// it without a socket).
//
// A handshake whose peer is not yet verified is cheap but not free, so the
// endpoint bounds them: each lives at most `Limits::unverifiedLife`, one
// source address has at most `perSource` in progress and all sources
// together `total`. A new handshake is never refused for lack of room: the
// oldest unfinished one (of its source when that source is at its limit)
// makes way, so a flood can delay a device by at most its own handshake
// time, never lock it out.
class QuicServerEndpoint final : public ConnectionHost, public std::enable_shared_from_this<QuicServerEndpoint> {
 public:
  using PacketSink = std::function<void(const SocketAddress& to, const std::uint8_t* data, std::size_t length)>;
  using GroupAnnouncer = std::function<void(std::shared_ptr<QuicConnection> connection)>;

  using Limits = HandshakeLimits;

  QuicServerEndpoint(QuicLoop::Reactor& reactor, QuicLoopPtr loopRef, std::shared_ptr<const TlsContext> tls,
                     SocketAddress local, PacketSink sink, GroupAnnouncer announce, Limits limits = {});
  ~QuicServerEndpoint() override;

  void handlePacket(const SocketAddress& remote, const std::uint8_t* data, std::size_t length);
  // Closes every connection (they report cancelled) and stops accepting.
  void stop();
  std::size_t connectionCount() const { return connections_.size(); }
  std::size_t unverifiedCount() const { return unverified_.size(); }

  // ConnectionHost
  void sendPacket(const SocketAddress& to, const std::uint8_t* data, std::size_t length) override;
  void addConnectionId(const ngtcp2_cid& cid, QuicConnection& connection) override;
  void removeConnectionId(const ngtcp2_cid& cid) override;
  void connectionAccepted(QuicConnection& connection) override;
  void connectionClosed(QuicConnection& connection) override;
  void peerRefused(const SocketAddress& remote) override;
  const std::vector<std::uint8_t>& resetSecret() const override { return resetSecret_; }

 private:
  static std::string key(const std::uint8_t* data, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(data), length);
  }
  void accept(const SocketAddress& remote, const std::uint8_t* data, std::size_t length);
  void sendVersionNegotiation(const SocketAddress& remote, const ngtcp2_version_cid& vc);
  // Makes room for one more unverified handshake from `source`.
  void makeRoom(const std::string& source);
  void forgetUnverified(QuicConnection& connection);
  static std::string sourceKey(const SocketAddress& remote);
  // The same address, whatever the port.
  static bool sameHost(const SocketAddress& a, const SocketAddress& b);

  QuicLoop::Reactor& reactor_;
  QuicLoopPtr loopRef_;
  std::shared_ptr<const TlsContext> tls_;
  SocketAddress local_;
  PacketSink sink_;
  GroupAnnouncer announce_;
  std::vector<std::uint8_t> resetSecret_;
  Limits limits_;
  bool stopped_ = false;
  // Unverified handshakes, oldest first, with their source address.
  std::deque<std::pair<QuicConnection*, std::string>> unverified_;
  std::unordered_map<std::string, std::size_t> perSource_;
  std::unordered_map<std::string, QuicConnection*> byCid_;
  std::map<QuicConnection*, std::shared_ptr<QuicConnection>> connections_;
};

}  // namespace corvalin::quic
