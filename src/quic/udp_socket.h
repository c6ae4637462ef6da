#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/transport.h"
#include "support/bytes.h"
#include "support/result.h"
#include "support/unique_fd.h"

namespace corvalin::quic {

// A socket address of either family, as ngtcp2 paths want them.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
  Endpoint toEndpoint() const;
  static Result<SocketAddress> fromText(const std::string& host, std::uint16_t port);
  std::uint16_t port() const;
};

// One non-blocking UDP socket (owned fd). Used only on the QUIC loop thread.
class UdpSocket {
 public:
  UdpSocket() = default;
  UdpSocket(UdpSocket&&) noexcept = default;
  UdpSocket& operator=(UdpSocket&&) = delete;

  // Binds without address reuse (a port in use is an error); "::" is dual
  // stack. Port 0 picks an ephemeral port.
  static Result<UdpSocket> bind(const SocketAddress& address);

  int fd() const { return fd_.get(); }
  const SocketAddress& localAddress() const { return local_; }

  // False when the kernel would block or refused the packet; QUIC treats a
  // packet that did not leave like a lost one.
  bool sendTo(const SocketAddress& to, const std::uint8_t* data, std::size_t length) const;

  // One datagram, or nullopt when nothing is waiting.
  std::optional<std::size_t> receiveFrom(std::uint8_t* buffer, std::size_t capacity, SocketAddress& from) const;

 private:
  UniqueFd fd_;
  SocketAddress local_;
};

}  // namespace corvalin::quic
