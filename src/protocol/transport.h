#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/bytes.h"
#include "support/dispatch/queue.h"
#include "support/result.h"

// What the system asks of its transport: a listener that hands out one
// connection group per device connection, the bidirectional streams the
// device opens inside it, and one unreliable datagram flow for video.
// The real implementation is QUIC (src/quic); tests use in-memory pairs.
//
// Threading: every object is started on a queue and delivers all of its
// callbacks on that queue. Cancel may be called from any thread, also from
// inside a callback; callbacks that arrive after a cancel report `cancelled`
// or nothing.

namespace corvalin {

enum class ConnectionState { setup, preparing, ready, waiting, failed, cancelled };

const char* toString(ConnectionState state);

// Error domain for transport failures.
inline constexpr const char* kTransportErrorDomain = "Transport";

struct Endpoint {
  using IPv4 = std::array<std::uint8_t, 4>;
  using IPv6 = std::array<std::uint8_t, 16>;
  std::variant<IPv4, IPv6, std::string> host;  // raw address bytes, or a name
  std::uint16_t port = 0;

  // "192.168.1.20", "fe80::1" or the name; without the port.
  std::string hostText() const;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// What the transport knows of the path a datagram flow sends on: its round
// trips and the datagrams it sent and lost so far (counts only grow).
struct PathState {
  std::chrono::microseconds smoothedRtt{0};
  std::chrono::microseconds minRtt{0};
  std::uint64_t datagramsSent = 0;
  std::uint64_t datagramsLost = 0;     // packets carrying one declared lost
  std::uint64_t datagramsExpired = 0;  // stale before the window let them out
  std::uint64_t deliveryRate = 0;      // bytes per second; 0 when not measured
  std::uint64_t congestionWindow = 0;  // bytes; 0 when not known
};

using StateHandler = std::function<void(ConnectionState state, const std::optional<Error>& error)>;
using SendCompletion = std::function<void(const std::optional<Error>& error)>;

// One bidirectional stream.
class Stream {
 public:
  virtual ~Stream() = default;

  // Set before start(); receives every state change on the stream's queue.
  virtual void setStateHandler(StateHandler handler) = 0;
  virtual void start(QueuePtr queue) = 0;

  // Reads exactly `length` bytes (minimum = maximum = length, > 0). The
  // completion gets the bytes (all of them, or fewer when the stream ended or
  // failed first), whether the peer finished its side, and any error.
  using ReceiveCompletion = std::function<void(Bytes data, bool isComplete, const std::optional<Error>& error)>;
  virtual void receive(std::size_t length, ReceiveCompletion completion) = 0;

  // Sends the bytes as one piece of content (the stream stays open). The
  // completion, if any, runs once the transport has processed the content
  // (taken it for sending, or failed); nullopt means success.
  virtual void send(Bytes data, SendCompletion completion) = 0;

  virtual void cancel() = 0;
};

using StreamPtr = std::shared_ptr<Stream>;

// The unreliable datagram flow of one connection.
class DatagramFlow {
 public:
  virtual ~DatagramFlow() = default;

  // Largest datagram payload that fits one packet on the current path, when
  // the transport knows it.
  virtual std::optional<std::size_t> usableDatagramFrameSize() const = 0;

  // Queues one datagram. The completion (may run on a transport thread, so it
  // must only touch thread-safe state) reports success once the datagram left
  // in a packet, or an error once it was dropped (too large, connection gone,
  // or still queued after 100 ms).
  virtual void send(Bytes datagram, SendCompletion completion) = 0;

  // Like send(); and when the transport learns, within `repairFor` of the
  // send, that the packet which carried the datagram was lost, it sends the
  // same bytes once more (the completion still runs once). Losses may be
  // spurious, so a receiver sees a repeat now and then and must take a
  // datagram it already has as nothing new. Transports that cannot tell
  // just send.
  virtual void sendRepairable(Bytes datagram, SendCompletion completion, std::chrono::milliseconds repairFor) {
    (void)repairFor;
    send(std::move(datagram), std::move(completion));
  }

  // The connection's smoothed round-trip time, when the transport knows it.
  virtual std::optional<std::chrono::microseconds> roundTripTime() const { return std::nullopt; }

  // The path as last seen, once a round trip was measured.
  virtual std::optional<PathState> pathState() const { return std::nullopt; }

  // Datagrams from the peer (the device side uses this; the host ignores
  // what devices send). Runs on the flow's queue.
  virtual void setReceiveHandler(std::function<void(Bytes datagram)> handler) = 0;

  virtual void cancel() = 0;
};

using DatagramFlowPtr = std::shared_ptr<DatagramFlow>;

// One device connection: its streams, its datagram flow, its peer.
class ConnectionGroup {
 public:
  virtual ~ConnectionGroup() = default;

  virtual void setStateHandler(StateHandler handler) = 0;
  // One call per stream the peer opens; the stream is not started yet.
  virtual void setNewStreamHandler(std::function<void(StreamPtr stream)> handler) = 0;
  // Starts the group on `queue`; `ready` is reported only after the TLS
  // handshake completed and the peer was verified.
  virtual void start(QueuePtr queue) = 0;

  virtual Endpoint remoteEndpoint() const = 0;
  // The peer's certificate chain as DER, first = the peer's own certificate.
  // Empty before ready.
  virtual std::vector<Bytes> peerCertificateChain() const = 0;

  // The connection's datagram flow; creation fails once the group is gone.
  virtual Result<DatagramFlowPtr> openDatagramFlow() = 0;

  virtual void cancel() = 0;
};

using ConnectionGroupPtr = std::shared_ptr<ConnectionGroup>;

// Accepts incoming connections on a UDP port.
class Listener {
 public:
  virtual ~Listener() = default;

  virtual void setStateHandler(StateHandler handler) = 0;
  virtual void setNewGroupHandler(std::function<void(ConnectionGroupPtr group)> handler) = 0;
  virtual void start(QueuePtr queue) = 0;
  // The bound port (useful when created with port 0).
  virtual std::uint16_t port() const = 0;
  virtual void cancel() = 0;
};

using ListenerPtr = std::shared_ptr<Listener>;

}  // namespace corvalin
