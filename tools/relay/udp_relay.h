#pragma once

#include <atomic>
#include <cstdint>
#include <queue>
#include <vector>

#include "impairment.h"
#include "relay_options.h"
#include "support/result.h"
#include "support/unique_fd.h"

namespace corvalin::relay {

// The relay's one thread: a socket facing the device (`listen`), one facing
// the host (replaced on a rebind), and the packets in flight on each
// direction's impaired link, sent when due. The device is whoever sent to
// `listen` last. Ends after the options' duration or packet count, or when
// `stop` is set.
class UdpRelay {
 public:
  static Result<UdpRelay> create(RelayOptions options);

  // The address the device sends to (with the port picked when 0 was asked).
  const sockaddr_storage& listening() const { return listening_; }
  // When the links began (outages and the rebind count from here).
  TimePoint start() const { return start_; }
  void run(const std::atomic<bool>& stop);
  std::string statsJson() const;

 private:
  enum class Direction { toHost, toDevice };
  struct InFlight {
    TimePoint due;
    std::uint64_t order;
    Direction direction;
    std::vector<std::uint8_t> data;
    bool operator>(const InFlight& other) const { return due != other.due ? due > other.due : order > other.order; }
  };
  // Packets in flight at once, beyond any queue a profile asks for.
  static constexpr std::size_t kMaxInFlight = 65536;

  UdpRelay(RelayOptions options, TimePoint start);
  Result<void> openUpstream(const SocketAddressText& bindTo);
  void admit(Direction direction, const std::uint8_t* data, std::size_t length, TimePoint now);
  void deliverDue(TimePoint now);

  RelayOptions options_;
  TimePoint start_;
  UniqueFd listen_;
  sockaddr_storage listening_{};
  std::vector<UniqueFd> upstreams_;  // the last one is current
  sockaddr_storage device_{};
  socklen_t deviceLength_ = 0;
  ImpairedLink toHost_;
  ImpairedLink toDevice_;
  std::priority_queue<InFlight, std::vector<InFlight>, std::greater<>> inFlight_;
  std::uint64_t order_ = 0;
  std::uint64_t packets_ = 0;
  std::uint64_t overflow_ = 0;
  std::uint64_t stalePath_ = 0;  // host packets to a socket the device left
  std::uint64_t strangers_ = 0;  // packets to the host side from elsewhere
  bool rebound_ = false;
};

}  // namespace corvalin::relay
