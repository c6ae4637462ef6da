#include "server/refusal_summary.h"

#include <vector>

#include "support/dispatch/weak.h"

namespace corvalin {

using namespace std::chrono_literals;

namespace {
constexpr const char* kWhy = "refused (not paired, no pairing code open)";
}  // namespace

std::shared_ptr<RefusalSummary> RefusalSummary::create(SchedulerPtr scheduler, QueuePtr queue, Writer write) {
  return std::shared_ptr<RefusalSummary>(new RefusalSummary(std::move(scheduler), std::move(queue), std::move(write)));
}

void RefusalSummary::note(const Endpoint& from) {
  const std::string address = from.hostText();
  {
    std::lock_guard lock(mutex_);
    if (!timer_.isScheduled()) {
      timer_ = scheduler_->every(queue_, 60s, weakly(shared_from_this(), [](RefusalSummary& s) { s.flush(); }));
    }
    auto found = open_.find(address);
    if (found != open_.end()) {
      ++found->second;
      return;
    }
    if (open_.size() >= kMaxAddresses) {
      ++others_;
      return;
    }
    open_.emplace(address, 0);
  }
  write_("TLS handshake from " + address + ": " + kWhy);
}

void RefusalSummary::flush() {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mutex_);
    for (auto it = open_.begin(); it != open_.end();) {
      if (it->second == 0) {
        it = open_.erase(it);  // a quiet minute closes the address's window
        continue;
      }
      lines.push_back("TLS handshakes from " + it->first + " in the last minute: " + std::to_string(it->second) +
                      " more " + kWhy);
      it->second = 0;
      ++it;
    }
    if (others_ > 0) {
      lines.push_back("TLS handshakes from other addresses in the last minute: " + std::to_string(others_) + " " +
                      kWhy);
      others_ = 0;
    }
    if (open_.empty()) timer_ = Timer();
  }
  for (const auto& line : lines) write_(line);
}

}  // namespace corvalin
