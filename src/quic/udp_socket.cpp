#include "quic/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvalin::quic {

Endpoint SocketAddress::toEndpoint() const {
  Endpoint endpoint;
  if (storage.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    Endpoint::IPv4 bytes;
    std::memcpy(bytes.data(), &in->sin_addr, 4);
    endpoint.host = bytes;
    endpoint.port = ntohs(in->sin_port);
  } else if (storage.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    Endpoint::IPv6 bytes;
    std::memcpy(bytes.data(), &in6->sin6_addr, 16);
    endpoint.host = bytes;
    endpoint.port = ntohs(in6->sin6_port);
  }
  return endpoint;
}

std::uint16_t SocketAddress::port() const {
  if (storage.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

Result<SocketAddress> SocketAddress::fromText(const std::string& host, std::uint16_t port) {
  SocketAddress address;
  auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
  if (inet_pton(AF_INET, host.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    address.length = sizeof(sockaddr_in);
    return address;
  }
  address.storage = {};
  if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    address.length = sizeof(sockaddr_in6);
    return address;
  }
  return Error{kTransportErrorDomain, EINVAL, "not an IP address: " + host};
}

Result<UdpSocket> UdpSocket::bind(const SocketAddress& address) {
  UdpSocket socket;
  socket.fd_.reset(::socket(address.storage.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.fd_) return Error{kTransportErrorDomain, errno, std::string("socket: ") + std::strerror(errno)};
  // No SO_REUSEADDR: on UDP it would let a second host bind the same port
  // and silently take part of the traffic. The IPv6 wildcard serves IPv4
  // too (dual stack); a specific IPv6 address serves just itself.
  if (address.storage.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    int v6only = IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr) ? 0 : 1;
    setsockopt(socket.fd_.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  // Room for bursts of video datagrams and their acknowledgements.
  int size = 4 * 1024 * 1024;
  setsockopt(socket.fd_.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(socket.fd_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (::bind(socket.fd_.get(), address.get(), address.length) != 0) {
    int error = errno;
    if (error == EADDRINUSE) {
      return Error{kTransportErrorDomain, error,
                   "UDP port " + std::to_string(address.port()) + " is in use by another program"};
    }
    return Error{kTransportErrorDomain, error, std::string("bind: ") + std::strerror(error)};
  }
  socket.local_.length = sizeof socket.local_.storage;
  getsockname(socket.fd_.get(), socket.local_.get(), &socket.local_.length);
  return socket;
}

bool UdpSocket::sendTo(const SocketAddress& to, const std::uint8_t* data, std::size_t length) const {
  for (;;) {
    ssize_t sent = ::sendto(fd_.get(), data, length, 0, to.get(), to.length);
    if (sent >= 0) return true;
    if (errno == EINTR) continue;
    return false;
  }
}

std::optional<std::size_t> UdpSocket::receiveFrom(std::uint8_t* buffer, std::size_t capacity,
                                                  SocketAddress& from) const {
  for (;;) {
    from.length = sizeof from.storage;
    ssize_t received = ::recvfrom(fd_.get(), buffer, capacity, 0, from.get(), &from.length);
    if (received >= 0) return static_cast<std::size_t>(received);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    // ICMP errors surface here on unconnected sockets; skip them.
    if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) continue;
    return std::nullopt;
  }
}

}  // namespace corvalin::quic
