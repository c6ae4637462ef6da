#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/dispatch/scheduler.h"

namespace corvalin::relay {

// What one direction of an impaired link does to the packets that cross it.
// Every field at its default leaves packets untouched.
struct ImpairmentProfile {
  Duration delay{};     // one way, added to every packet
  Duration jitter{};    // a uniform extra in [-jitter, +jitter], never below zero in total
  double lossRate = 0;  // independent random loss, 0 … 1
  // Bursty loss (a Gilbert–Elliott channel whose bad state lasts a uniform
  // number of packets in [burstMin, burstMax], every packet in it lost). The
  // good → bad probability is chosen so the long-run loss is burstLossRate.
  double burstLossRate = 0;
  int burstMin = 3;
  int burstMax = 10;
  // A bottleneck: bits per second (0: none) and the longest a packet may
  // wait in its queue before being dropped at the tail.
  double rateBitsPerSecond = 0;
  Duration queueLimit = std::chrono::milliseconds(50);
  // Reordering: this share of packets is held back by reorderDelay more than
  // the others (so later packets overtake it).
  double reorderRate = 0;
  Duration reorderDelay = std::chrono::milliseconds(10);
  // Link outages: from `start` after the link began, for `length`, nothing
  // gets through.
  struct Outage {
    Duration start{};
    Duration length{};
  };
  std::vector<Outage> outages;
};

enum class Fate { delivered, randomLoss, burstLoss, queueFull, outage };

// The decision for one packet: when it comes out at the far end, or why not.
struct Verdict {
  Fate fate = Fate::delivered;
  TimePoint deliverAt{};
};

struct LinkCounters {
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  std::uint64_t delivered = 0;
  std::uint64_t randomLoss = 0;
  std::uint64_t burstLoss = 0;
  std::uint64_t queueFull = 0;
  std::uint64_t outage = 0;
  std::uint64_t reordered = 0;
};

// One direction of the link. Pure and seeded: the same seed, profile and
// arrivals give the same verdicts, so tests drive it in virtual time.
class ImpairedLink {
 public:
  ImpairedLink(ImpairmentProfile profile, std::uint64_t seed, TimePoint start);

  // A packet of `bytes` enters the link at `now` (arrivals in time order).
  Verdict admit(TimePoint now, std::size_t bytes);

  const LinkCounters& counters() const { return counters_; }
  const ImpairmentProfile& profile() const { return profile_; }

 private:
  bool inOutage(TimePoint now) const;
  bool burstLoses();
  double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }

  ImpairmentProfile profile_;
  std::mt19937_64 random_;
  TimePoint start_;
  double burstStart_ = 0;  // good → bad probability per packet
  int burstLeft_ = 0;      // packets still to lose in the current burst
  TimePoint bottleneckFreeAt_{};
  TimePoint lastInOrder_{};  // packets not picked for reordering keep their order
  LinkCounters counters_;
};

// Parses "MS" or "MS+LENGTH_MS" lists and the other option words of the
// relay's command line. Errors are texts for the user.
std::optional<Duration> parseMilliseconds(std::string_view text);
std::optional<double> parsePercent(std::string_view text);
std::optional<ImpairmentProfile::Outage> parseOutage(std::string_view text);
std::optional<std::pair<int, int>> parseRange(std::string_view text);

std::string describe(const LinkCounters& counters);

}  // namespace corvalin::relay
