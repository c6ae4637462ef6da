#pragma once

#include <ngtcp2/ngtcp2.h>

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

// The server side of one UDP port: routes packets to connections by
// destination connection ID, accepts new connections from valid Initial
// packets and drops everything else without answering. Loop thread only
// (handlePacket is the whole input path, so tests and the fuzzer can drive
// it without a socket).
class QuicServerEndpoint final : public ConnectionHost, public std::enable_shared_from_this<QuicServerEndpoint> {
 public:
  using PacketSink = std::function<void(const SocketAddress& to, const std::uint8_t* data, std::size_t length)>;
  using GroupAnnouncer = std::function<void(std::shared_ptr<QuicConnection> connection)>;

  QuicServerEndpoint(QuicLoop::Reactor& reactor, QuicLoopPtr loopRef, std::shared_ptr<const TlsContext> tls,
                     SocketAddress local, PacketSink sink, GroupAnnouncer announce);
  ~QuicServerEndpoint() override;

  void handlePacket(const SocketAddress& remote, const std::uint8_t* data, std::size_t length);
  // Closes every connection (they report cancelled) and stops accepting.
  void stop();
  std::size_t connectionCount() const { return connections_.size(); }

  // ConnectionHost
  void sendPacket(const SocketAddress& to, const std::uint8_t* data, std::size_t length) override;
  void addConnectionId(const ngtcp2_cid& cid, QuicConnection& connection) override;
  void removeConnectionId(const ngtcp2_cid& cid) override;
  void connectionAccepted(QuicConnection& connection) override;
  void connectionClosed(QuicConnection& connection) override;
  const std::vector<std::uint8_t>& resetSecret() const override { return resetSecret_; }

 private:
  static std::string key(const std::uint8_t* data, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(data), length);
  }
  void accept(const SocketAddress& remote, const std::uint8_t* data, std::size_t length);
  void sendVersionNegotiation(const SocketAddress& remote, const ngtcp2_version_cid& vc);

  QuicLoop::Reactor& reactor_;
  QuicLoopPtr loopRef_;
  std::shared_ptr<const TlsContext> tls_;
  SocketAddress local_;
  PacketSink sink_;
  GroupAnnouncer announce_;
  std::vector<std::uint8_t> resetSecret_;
  bool stopped_ = false;
  std::unordered_map<std::string, QuicConnection*> byCid_;
  std::map<QuicConnection*, std::shared_ptr<QuicConnection>> connections_;
};

}  // namespace corvalin::quic
