#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/client_message.h"
#include "protocol/framed_connection.h"
#include "protocol/server_message.h"
#include "quic/quic_connection_group.h"
#include "security/device_identity.h"
#include "support/dispatch/serial_queue.h"

namespace corvalin::device {

// One received control message: the JSON exactly as it arrived, and what it
// decoded to (an error for a message this client does not understand).
struct Received {
  Bytes json;
  Result<ServerMessage> message;
};

// A blocking, single-user view of one connection to a host, for a command
// line tool: connect, send messages, wait for the next one.
//
// Internally the connection runs on its own serial queue; the calling thread
// only waits on a condition variable, so any thread may use it (one at a time).
class DeviceConnection {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Dials host:port with this device's identity, accepting only a host whose
  // key has the fingerprint `pinned`, and opens the control stream.
  static Result<std::unique_ptr<DeviceConnection>> open(const DeviceIdentity& identity, const std::string& host,
                                                        std::uint16_t port, const Fingerprint& pinned,
                                                        Deadline deadline);
  ~DeviceConnection();

  // Sends one message; waits until the transport took it.
  Result<void> send(const ClientMessage& message, Deadline deadline);
  // The next message, or nothing when the connection ended or the deadline passed.
  std::optional<Received> next(Deadline deadline);
  // Why the connection ended, once it has.
  std::optional<std::string> endReason() const;
  // Opens the video datagram flow; each datagram goes to `onDatagram` on the
  // connection's own queue, until close().
  Result<void> receiveDatagrams(std::function<void(Bytes datagram)> onDatagram);
  // The connection's smoothed round-trip time, once the video flow is open
  // and a round trip was measured. Any thread.
  std::optional<std::chrono::microseconds> smoothedRoundTrip() const;
  // Closes the connection (the host sees it end).
  void close();

 private:
  struct Shared;
  DeviceConnection(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvalin::device
