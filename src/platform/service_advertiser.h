#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/dispatch/queue.h"
#include "support/result.h"

namespace corvalin {

// One service to announce on the local network with DNS-SD.
struct ServiceDescription {
  std::string name;  // instance name; empty: the backend's default (the host name)
  std::string type;  // e.g. "_corvalin._udp"; always the default domain
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;  // key = value items, in order

  friend bool operator==(const ServiceDescription&, const ServiceDescription&) = default;
};

// Where an advertisement stands.
//   registering — being probed and announced;
//   registered  — announced under `name`;
//   collision   — `name` was taken on the network; the advertiser moves on to
//                 an alternative name by itself and reports registering again;
//   waiting     — the discovery daemon is not reachable (not running, no
//                 system bus); the advertiser keeps trying and registers once
//                 it is back;
//   failed      — refused or broken for good; nothing more happens.
// `error` is set for waiting and failed and carries the backend's numeric code.
struct AdvertiserState {
  enum class Kind { registering, registered, collision, waiting, failed };

  Kind kind = Kind::registering;
  std::string name;
  std::optional<Error> error;

  friend bool operator==(const AdvertiserState&, const AdvertiserState&) = default;
};

// Publishes services. Belongs to the main queue: call it and destroy what it
// returns there.
class ServiceAdvertiser {
 public:
  using StateHandler = std::function<void(const AdvertiserState&)>;

  // A published service; destroying it withdraws the service.
  class Advertisement {
   public:
    virtual ~Advertisement() = default;
  };

  virtual ~ServiceAdvertiser() = default;

  // Starts publishing `service`. States are posted to `queue`; none is
  // delivered once the returned advertisement has been destroyed on that queue.
  virtual std::unique_ptr<Advertisement> advertise(ServiceDescription service, QueuePtr queue,
                                                   StateHandler onState) = 0;
};

inline std::string describeKind(AdvertiserState::Kind kind) {
  switch (kind) {
    case AdvertiserState::Kind::registering:
      return "registering";
    case AdvertiserState::Kind::registered:
      return "registered";
    case AdvertiserState::Kind::collision:
      return "collision";
    case AdvertiserState::Kind::waiting:
      return "waiting";
    case AdvertiserState::Kind::failed:
      return "failed";
  }
  return "unknown";
}

inline std::string describeError(const Error& error) {
  return error.domain + " " + std::to_string(error.code) + ": " + error.text;
}

// "registered", "collision", "waiting(Avahi -26: Daemon not running)", ...
inline std::string describe(const AdvertiserState& state) {
  auto text = describeKind(state.kind);
  if (state.error) text += "(" + describeError(*state.error) + ")";
  return text;
}

}  // namespace corvalin
