#include "udp_relay.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace corvalin::relay {
namespace {

constexpr std::size_t kMaxDatagram = 65536;

Error systemError(const std::string& what) {
  return Error{"relay", errno, what + ": " + std::strerror(errno)};
}

Result<UniqueFd> boundSocket(const SocketAddressText& address) {
  UniqueFd fd(::socket(address.storage.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return systemError("socket");
  const int size = 4 << 20;  // a burst of video must not overflow the kernel's buffer first
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    return systemError("bind " + formatAddress(address.storage));
  }
  return fd;
}

// The loopback address of the host's family with port 0.
SocketAddressText anyPortLike(const SocketAddressText& upstream) {
  SocketAddressText out = upstream;
  if (out.storage.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&out.storage)->sin_port = 0;
  } else {
    reinterpret_cast<sockaddr_in6*>(&out.storage)->sin6_port = 0;
  }
  return out;
}

bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    const auto* x = reinterpret_cast<const sockaddr_in*>(&a);
    const auto* y = reinterpret_cast<const sockaddr_in*>(&b);
    return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
  }
  const auto* x = reinterpret_cast<const sockaddr_in6*>(&a);
  const auto* y = reinterpret_cast<const sockaddr_in6*>(&b);
  return x->sin6_port == y->sin6_port && std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
}

}  // namespace

UdpRelay::UdpRelay(RelayOptions options, TimePoint start)
    : options_(std::move(options)),
      start_(start),
      toHost_(options_.profile, options_.seed * 2, start),
      toDevice_(options_.profile, options_.seed * 2 + 1, start) {}

Result<UdpRelay> UdpRelay::create(RelayOptions options) {
  UdpRelay relay(std::move(options), Clock::now());
  auto listen = boundSocket(relay.options_.listen);
  if (!listen) return listen.error();
  relay.listen_ = std::move(listen.value());
  socklen_t length = sizeof relay.listening_;
  ::getsockname(relay.listen_.get(), reinterpret_cast<sockaddr*>(&relay.listening_), &length);
  if (auto ok = relay.openUpstream(anyPortLike(relay.options_.upstream)); !ok) return ok.error();
  return relay;
}

Result<void> UdpRelay::openUpstream(const SocketAddressText& bindTo) {
  auto fd = boundSocket(bindTo);
  if (!fd) return fd.error();
  upstreams_.push_back(std::move(fd.value()));
  return {};
}

void UdpRelay::run(const std::atomic<bool>& stop) {
  std::vector<std::uint8_t> buffer(kMaxDatagram);
  const TimePoint end = start_ + options_.maxDuration;
  while (!stop.load() && packets_ < options_.maxPackets) {
    TimePoint now = Clock::now();
    if (now >= end) break;
    if (options_.rebindAt && !rebound_ && now - start_ >= *options_.rebindAt) {
      rebound_ = true;
      auto ok = openUpstream(options_.rebindAddress.value_or(anyPortLike(options_.upstream)));
      if (!ok) std::fprintf(stderr, "relay: rebind failed: %s\n", ok.error().text.c_str());
    }
    deliverDue(now);
    TimePoint wake = end;
    if (!inFlight_.empty()) wake = std::min(wake, inFlight_.top().due);
    if (options_.rebindAt && !rebound_) wake = std::min(wake, start_ + *options_.rebindAt);
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, Duration::zero())).count();
    std::vector<pollfd> fds;
    fds.push_back({listen_.get(), POLLIN, 0});
    for (const auto& upstream : upstreams_) fds.push_back({upstream.get(), POLLIN, 0});
    // Short waits keep the stop flag and the clock in view.
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(waitMs, 100))) < 0 && errno != EINTR) {
      std::fprintf(stderr, "relay: poll: %s\n", std::strerror(errno));
      return;
    }
    now = Clock::now();
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      // Drain each socket, a bounded number per pass.
      for (int n = 0; n < 256; ++n) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got =
            ::recvfrom(fds[i].fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) break;
        ++packets_;
        if (i == 0) {
          device_ = from;
          deviceLength_ = fromLength;
          admit(Direction::toHost, buffer.data(), static_cast<std::size_t>(got), now);
        } else if (!sameAddress(from, options_.upstream.storage)) {
          ++strangers_;
        } else if (fds[i].fd != upstreams_.back().get()) {
          ++stalePath_;  // the device has left this port
        } else {
          admit(Direction::toDevice, buffer.data(), static_cast<std::size_t>(got), now);
        }
      }
    }
  }
}

void UdpRelay::admit(Direction direction, const std::uint8_t* data, std::size_t length, TimePoint now) {
  auto& link = direction == Direction::toHost ? toHost_ : toDevice_;
  const Verdict verdict = link.admit(now, length);
  if (verdict.fate != Fate::delivered) return;
  if (inFlight_.size() >= kMaxInFlight) {
    ++overflow_;
    return;
  }
  inFlight_.push(InFlight{verdict.deliverAt, order_++, direction, std::vector<std::uint8_t>(data, data + length)});
}

void UdpRelay::deliverDue(TimePoint now) {
  while (!inFlight_.empty() && inFlight_.top().due <= now) {
    const InFlight& packet = inFlight_.top();
    if (packet.direction == Direction::toHost) {
      ::sendto(upstreams_.back().get(), packet.data.data(), packet.data.size(), 0,
               reinterpret_cast<const sockaddr*>(&options_.upstream.storage), options_.upstream.length);
    } else if (deviceLength_ > 0) {
      ::sendto(listen_.get(), packet.data.data(), packet.data.size(), 0, reinterpret_cast<const sockaddr*>(&device_),
               deviceLength_);
    }
    inFlight_.pop();
  }
}

std::string UdpRelay::statsJson() const {
  return "{\"to_host\":" + describe(toHost_.counters()) + ",\"to_device\":" + describe(toDevice_.counters()) +
         ",\"overflow\":" + std::to_string(overflow_) + ",\"stale_path\":" + std::to_string(stalePath_) +
         ",\"strangers\":" + std::to_string(strangers_) + ",\"rebound\":" + (rebound_ ? "true" : "false") + "}";
}

}  // namespace corvalin::relay
