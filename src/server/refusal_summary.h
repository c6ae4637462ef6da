#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "protocol/transport.h"
#include "support/dispatch/scheduler.h"

namespace corvalin {

// Handshakes refused by the peer check (unknown devices, bad certificates),
// written to the log per source address and minute instead of once each:
// the first refusal from an address is logged at once; the rest of that
// minute becomes one line with their count at its end, and a flood that goes
// on yields one line a minute. At most kMaxAddresses addresses are tracked;
// beyond them refusals are counted together as "other addresses".
// note() may be called from any thread (the I/O thread calls it, so the
// first line is written before the refused peer hears of it); the minute
// lines are written on `queue`.
class RefusalSummary : public std::enable_shared_from_this<RefusalSummary> {
 public:
  static constexpr std::size_t kMaxAddresses = 256;
  using Writer = std::function<void(const std::string& line)>;

  static std::shared_ptr<RefusalSummary> create(SchedulerPtr scheduler, QueuePtr queue, Writer write);

  void note(const Endpoint& from);

 private:
  RefusalSummary(SchedulerPtr scheduler, QueuePtr queue, Writer write)
      : scheduler_(std::move(scheduler)), queue_(std::move(queue)), write_(std::move(write)) {}
  void flush();

  SchedulerPtr scheduler_;
  QueuePtr queue_;
  Writer write_;
  std::mutex mutex_;
  // Address → refusals since its last line; an address is here while its
  // minute is open.
  std::map<std::string, std::size_t> open_;
  std::size_t others_ = 0;
  Timer timer_;
};

}  // namespace corvalin
