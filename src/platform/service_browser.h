#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/service_advertiser.h"
#include "support/dispatch/queue.h"
#include "support/result.h"

namespace corvalin {

// Where a browse stands.
//   ready   — the browse runs;
//   waiting — the discovery daemon is not reachable; the browse starts by
//             itself once it is back (and reports ready then);
//   failed  — the browse ended with an error.
// `error` is set for waiting and failed. `refusedByPolicy` is set when the
// system refused discovery to this program (a bus or daemon policy), as
// opposed to discovery simply not being there.
struct ServiceBrowserState {
  enum class Kind { ready, waiting, failed };

  Kind kind = Kind::ready;
  std::optional<Error> error;
  bool refusedByPolicy = false;

  friend bool operator==(const ServiceBrowserState&, const ServiceBrowserState&) = default;
};

// One service instance appearing or going away.
struct BrowseResult {
  enum class Change { added, removed };

  Change change = Change::added;
  std::string name;
  std::string type;
  std::string domain;

  friend bool operator==(const BrowseResult&, const BrowseResult&) = default;
};

// Browses for one service type in the default domain. Belongs to the main
// queue: call it and destroy what it returns there.
class ServiceBrowser {
 public:
  using StateHandler = std::function<void(const ServiceBrowserState&)>;
  using ResultHandler = std::function<void(const BrowseResult&)>;

  // A running browse; destroying it cancels it.
  class Browse {
   public:
    virtual ~Browse() = default;
  };

  virtual ~ServiceBrowser() = default;

  // Starts browsing for `type`. States and results are posted to `queue`;
  // none is delivered once the returned browse has been destroyed on that
  // queue. `onResult` may be empty.
  virtual std::unique_ptr<Browse> browse(std::string type, QueuePtr queue, StateHandler onState,
                                         ResultHandler onResult) = 0;
};

// "ready", "waiting(Avahi -26: Daemon not running)", "failed(...)".
inline std::string describe(const ServiceBrowserState& state) {
  std::string text;
  switch (state.kind) {
    case ServiceBrowserState::Kind::ready:
      text = "ready";
      break;
    case ServiceBrowserState::Kind::waiting:
      text = "waiting";
      break;
    case ServiceBrowserState::Kind::failed:
      text = "failed";
      break;
  }
  if (state.error) text += "(" + describeError(*state.error) + ")";
  return text;
}

}  // namespace corvalin
