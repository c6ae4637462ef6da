#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  // Where it is announced, so that devices only learn addresses that are
  // served: an empty interface name means every interface.
  enum class Family { any, ipv4, ipv6 };
  std::string interfaceName;
  Family family = Family::any;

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
// `problem` says in the system's terms what stands in the way (or, for
// `nameTooLong`, what the advertiser did about it), so people can be told
// what to do: see `advertiserProblemText`.
struct AdvertiserState {
  enum class Kind { registering, registered, collision, waiting, failed };
  enum class Problem {
    none,
    daemonNotRunning,  // waiting: the discovery daemon (or the system bus) is not there
    nameTooLong,       // the name exceeds a DNS label (63 bytes): announced shortened, as `name`
    nameTaken,         // failed: every alternative name was taken on the network too
    refusedByPolicy,   // failed: the system's D-Bus policy refuses this user
    other,             // failed for another reason: see `error`
  };

  Kind kind = Kind::registering;
  std::string name;
  std::optional<Error> error;
  Problem problem = Problem::none;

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

inline std::string_view describeProblem(AdvertiserState::Problem problem) {
  switch (problem) {
    case AdvertiserState::Problem::none:
      return "none";
    case AdvertiserState::Problem::daemonNotRunning:
      return "daemon not running";
    case AdvertiserState::Problem::nameTooLong:
      return "name too long";
    case AdvertiserState::Problem::nameTaken:
      return "name taken";
    case AdvertiserState::Problem::refusedByPolicy:
      return "refused by policy";
    case AdvertiserState::Problem::other:
      return "other";
  }
  return "unknown";
}

// "registered", "collision", "waiting(Avahi -26: Daemon not running)", ...
inline std::string describe(const AdvertiserState& state) {
  auto text = describeKind(state.kind);
  if (state.error) text += "(" + describeError(*state.error) + ")";
  if (state.problem != AdvertiserState::Problem::none) text += " [" + std::string(describeProblem(state.problem)) + "]";
  return text;
}

// What a person is told about a problem, with what to do about it; none when
// there is nothing to say.
inline std::optional<std::string> advertiserProblemText(const AdvertiserState& state) {
  using Problem = AdvertiserState::Problem;
  switch (state.problem) {
    case Problem::none:
      return std::nullopt;
    case Problem::daemonNotRunning:
      return "Nearby discovery (Avahi) isn't running, so devices nearby can't find this computer. Start the Avahi "
             "service (sudo systemctl enable --now avahi-daemon); this computer announces itself as soon as it runs.";
    case Problem::nameTooLong:
      return "This computer's name is longer than nearby discovery (Avahi) allows (63 bytes), so it is announced as "
             "\"" +
             state.name + "\". Give this computer a shorter name to choose the name yourself.";
    case Problem::nameTaken:
      return "Other devices on the network already use the name \"" + state.name +
             "\" and every alternative nearby discovery (Avahi) tried, so this computer is not announced. Give this "
             "computer a shorter, distinctive name, then turn nearby discovery off and on.";
    case Problem::refusedByPolicy:
      return "The system's D-Bus policy refuses nearby discovery (Avahi) to this user, so devices nearby can't find "
             "this computer. Ask the administrator to allow it in the avahi-daemon D-Bus policy "
             "(/etc/dbus-1/system.d/avahi-dbus.conf). Devices can still connect with a pairing code.";
    case Problem::other:
      return "Nearby discovery (Avahi) failed" + (state.error ? ": " + state.error->text : std::string()) +
             ". Devices can still connect with a pairing code.";
  }
  return std::nullopt;
}

}  // namespace corvalin
