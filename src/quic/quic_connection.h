#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "quic/quic_datagram_flow.h"
#include "quic/quic_datagram_queue.h"
#include "quic/quic_loop.h"
#include "quic/tls_session.h"
#include "quic/udp_socket.h"
#include "support/unique_fd.h"

namespace corvalin::quic {

class QuicConnectionGroup;
class QuicConnection;
class QuicStream;

// What a connection needs from the endpoint that owns it (the listener's
// server endpoint or a client endpoint). Loop thread only.
class ConnectionHost {
 public:
  virtual ~ConnectionHost() = default;
  virtual void sendPacket(const SocketAddress& to, const std::uint8_t* data, std::size_t length) = 0;
  virtual void addConnectionId(const ngtcp2_cid& cid, QuicConnection& connection) = 0;
  virtual void removeConnectionId(const ngtcp2_cid& cid) = 0;
  // Server: the ClientHello carried our ALPN; the group may be handed out.
  virtual void connectionAccepted(QuicConnection& connection) = 0;
  // The connection is finished; the host drops it (never synchronously
  // inside the connection's own call stack).
  virtual void connectionClosed(QuicConnection& connection) = 0;
  // Server: the peer check refused this peer (once per connection).
  virtual void peerRefused(const SocketAddress& /*remote*/) {}
  // Stateless reset tokens are derived from this secret and the CID.
  virtual const std::vector<std::uint8_t>& resetSecret() const = 0;
};

ngtcp2_tstamp monotonicNow();

// One QUIC connection on ngtcp2 with its GnuTLS session, its streams, its
// datagram queue and its expiry timer (a timerfd). Lives on the QUIC loop
// thread; the user-facing objects reach it by posting to the loop.
class QuicConnection final : public std::enable_shared_from_this<QuicConnection> {
 public:
  struct ServerSetup {
    ngtcp2_pkt_hd header;  // of the client's first Initial packet
  };
  struct Params {
    QuicLoop::Reactor* reactor = nullptr;
    // Server: how long a handshake may take before the peer is verified.
    ngtcp2_duration unverifiedLife = 0;
    bool pathMtuDiscovery = true;
    QuicLoopPtr loopRef;  // handed to user-facing objects
    ConnectionHost* host = nullptr;
    std::shared_ptr<const TlsContext> tls;
    SocketAddress local;
    SocketAddress remote;
    std::optional<ServerSetup> server;  // absent for a client
  };

  static Result<std::shared_ptr<QuicConnection>> create(Params params);
  ~QuicConnection();
  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;

  const std::shared_ptr<QuicConnectionGroup>& group() const { return group_; }
  // The peer's address now (it changes when the device moves).
  const SocketAddress& remote() const { return remote_; }
  // How often the peer's address changed during the connection.
  std::uint64_t pathChanges() const { return pathChanges_; }
  bool isClosed() const { return phase_ == Phase::closed; }
  // Server: the handshake is done and the peer passed the check, so the
  // group has been handed out. Before that the connection costs the
  // endpoint only this object.
  bool isVerified() const { return announced_; }

  // Feeds one UDP payload that belongs to this connection.
  void onPacket(const SocketAddress& local, const SocketAddress& remote, const std::uint8_t* data, std::size_t length);
  // Writes whatever ngtcp2 has to send (handshake, acks, streams, datagrams).
  void flush();
  // Closes with NO_ERROR because the user cancelled (or the endpoint stops).
  void closeByUser();
  // Server, before verification: tells the peer CONNECTION_REFUSED once and
  // frees everything at once (no closing period to keep state for).
  void refuseUnverified();

  // Work from the user-facing objects (already on the loop thread).
  void streamReceive(QuicStream& stream, std::size_t length, Stream::ReceiveCompletion completion);
  void streamSend(QuicStream& stream, Bytes data, SendCompletion completion);
  void streamCancel(QuicStream& stream);
  void openLocalStream(const std::shared_ptr<QuicStream>& stream);
  void attachFlow(std::shared_ptr<QuicDatagramFlow> flow);
  void queueDatagram(const std::shared_ptr<QuicDatagramFlow>& flow, Bytes datagram, SendCompletion completion,
                     ngtcp2_duration repairFor = 0);

  // The datagram payload that fits one packet now; 0 when the peer takes no
  // datagrams. It never shrinks during the connection: path MTU discovery
  // only raises the path size, and the packet header is counted with the
  // longest connection ID a peer may switch to. So a size once published is
  // accepted for good, while one byte more is refused only until the path
  // has been proven to carry it.
  std::size_t usableDatagramSize() const;

 private:
  enum class Phase { handshake, open, closing, draining, closed };
  struct ConnDeleter {
    void operator()(ngtcp2_conn* conn) const { ngtcp2_conn_del(conn); }
  };

  explicit QuicConnection(Params params);
  Result<void> init();
  static const ngtcp2_callbacks& callbacks(bool server);
  static ngtcp2_callbacks makeCallbacks(bool server);

  // ngtcp2 callbacks: only ngtcp2 calls them, through the trampolines
  // makeCallbacks() builds.
  int onHandshakeCompleted();
  int onHandshakeConfirmed();
  int onStreamOpen(std::int64_t id);
  int onStreamData(std::uint32_t flags, std::int64_t id, const std::uint8_t* data, std::size_t length);
  int onStreamAcked(std::int64_t id, std::uint64_t offset, std::uint64_t length);
  int onStreamClose(std::uint32_t flags, std::int64_t id, std::uint64_t appError);
  int onStreamReset(std::int64_t id, std::uint64_t appError);
  int onExtendMaxStreamData(std::int64_t id);
  int onDatagram(const std::uint8_t* data, std::size_t length);
  int onNewConnectionId(ngtcp2_cid* cid, std::uint8_t* token, std::size_t length);
  int onRemoveConnectionId(const ngtcp2_cid* cid);

  void handleLibraryError(int error);
  void startClosing(const ngtcp2_connection_close_error& error, std::optional<Error> reported);
  void startDraining();
  void finish(ConnectionState state, std::optional<Error> error);
  void onTimer();
  void armTimer();

  // One flush is a write pass through these steps.
  struct WritePass;
  // What a stream write asks of the pass: send the packet, try the next
  // write, or stop (congestion limited).
  enum class WriteStep { send, next, stop };
  void releaseExpired(ngtcp2_tstamp now);
  int packetBudget() const;
  int writePackets(WritePass& pass, int maxPackets, ngtcp2_tstamp now);
  QuicStream* nextStreamToSend() const;
  WriteStep writeStream(WritePass& pass, QuicStream& stream, ngtcp2_tstamp now, ngtcp2_ssize& written);
  bool writeDatagram(WritePass& pass, ngtcp2_tstamp now, ngtcp2_ssize& written);
  ngtcp2_ssize writeOtherFrames(WritePass& pass, ngtcp2_tstamp now);

  void send(const std::uint8_t* data, std::size_t length);
  void sendOn(const ngtcp2_path& path, const std::uint8_t* data, std::size_t length);
  void followCurrentPath();
  void updateKeepAlive(ngtcp2_tstamp now);
  Error closeErrorFromPeer() const;
  void scheduleFlush();
  void closeNow();
  void publishUsableSize();

  QuicLoop::Reactor* reactor_;
  QuicLoopPtr loopRef_;
  ConnectionHost* host_;
  std::shared_ptr<const TlsContext> tlsContext_;
  SocketAddress local_;
  SocketAddress remote_;
  std::uint64_t pathChanges_ = 0;
  bool pingAfterPathChange_ = false;
  ngtcp2_tstamp lastHeardAt_ = 0;          // the peer's newest packet that ngtcp2 took
  ngtcp2_duration keepAlive_ = 0;          // as set in ngtcp2; 0: none
  ngtcp2_tstamp quietSince_ = UINT64_MAX;  // when the path counts as gone quiet, while data is out
  std::optional<ServerSetup> server_;
  ngtcp2_duration unverifiedLife_;
  bool pathMtuDiscovery_;

  TlsSession tls_;
  std::unique_ptr<ngtcp2_conn, ConnDeleter> conn_;
  UniqueFd timerFd_;
  ngtcp2_tstamp armedAt_ = UINT64_MAX;  // when the timerfd fires next
  Phase phase_ = Phase::handshake;
  bool announced_ = false;
  std::vector<ngtcp2_cid> cids_;  // registered with the host
  std::vector<std::uint8_t> closePacket_;
  std::size_t closeResends_ = 0;
  ngtcp2_tstamp closingDeadline_ = 0;

  std::shared_ptr<QuicConnectionGroup> group_;
  std::map<std::int64_t, std::shared_ptr<QuicStream>> streams_;
  std::shared_ptr<QuicDatagramFlow> flow_;
  QuicDatagramQueue datagrams_;
  bool inFlush_ = false;
  bool flushScheduled_ = false;
  bool userFinished_ = false;
  std::vector<std::shared_ptr<QuicStream>> pendingOpens_;
  // Closed streams whose bytes may back frames ngtcp2 still holds, with the
  // time they closed.
  std::deque<std::pair<ngtcp2_tstamp, std::shared_ptr<QuicStream>>> closedStreams_;
};

}  // namespace corvalin::quic
