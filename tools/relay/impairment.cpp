#include "impairment.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace corvalin::relay {

ImpairedLink::ImpairedLink(ImpairmentProfile profile, std::uint64_t seed, TimePoint start)
    : profile_(std::move(profile)), random_(seed), start_(start), bottleneckFreeAt_(start), lastInOrder_(start) {
  profile_.burstMin = std::max(1, profile_.burstMin);
  profile_.burstMax = std::max(profile_.burstMin, profile_.burstMax);
  if (profile_.burstLossRate > 0 && profile_.burstLossRate < 1) {
    // Long-run loss = q·L / (1 + q·L) for a start probability q per good
    // packet and a mean burst of L packets.
    const double meanBurst = (profile_.burstMin + profile_.burstMax) / 2.0;
    burstStart_ = profile_.burstLossRate / (meanBurst * (1 - profile_.burstLossRate));
  } else if (profile_.burstLossRate >= 1) {
    burstStart_ = 1;
  }
}

bool ImpairedLink::inOutage(TimePoint now) const {
  const Duration since = now - start_;
  return std::any_of(profile_.outages.begin(), profile_.outages.end(), [&](const ImpairmentProfile::Outage& outage) {
    return since >= outage.start && since < outage.start + outage.length;
  });
}

bool ImpairedLink::burstLoses() {
  if (burstStart_ <= 0) return false;
  if (burstLeft_ == 0 && uniform() < burstStart_) {
    burstLeft_ = std::uniform_int_distribution<int>(profile_.burstMin, profile_.burstMax)(random_);
  }
  if (burstLeft_ == 0) return false;
  --burstLeft_;
  return true;
}

Verdict ImpairedLink::admit(TimePoint now, std::size_t bytes) {
  ++counters_.packets;
  counters_.bytes += bytes;
  // Every draw happens for every packet, whatever came before, so one
  // impairment's dice do not shift another's.
  const double lossDraw = uniform();
  const bool burstLost = burstLoses();
  const double jitterDraw = uniform();
  const double reorderDraw = uniform();

  if (inOutage(now)) {
    ++counters_.outage;
    return {Fate::outage, {}};
  }
  if (burstLost) {
    ++counters_.burstLoss;
    return {Fate::burstLoss, {}};
  }
  if (lossDraw < profile_.lossRate) {
    ++counters_.randomLoss;
    return {Fate::randomLoss, {}};
  }
  TimePoint leaves = now;
  if (profile_.rateBitsPerSecond > 0) {
    const TimePoint begins = std::max(now, bottleneckFreeAt_);
    if (begins - now > profile_.queueLimit) {
      ++counters_.queueFull;
      return {Fate::queueFull, {}};
    }
    const auto serialization = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) * 8 / profile_.rateBitsPerSecond));
    bottleneckFreeAt_ = begins + serialization;
    leaves = bottleneckFreeAt_;
  }
  Duration wire = profile_.delay;
  if (profile_.jitter.count() > 0) {
    wire += std::chrono::duration_cast<Duration>(profile_.jitter * (2 * jitterDraw - 1));
    wire = std::max(wire, Duration::zero());
  }
  TimePoint arrives = leaves + wire;
  if (reorderDraw < profile_.reorderRate) {
    ++counters_.reordered;
    arrives += profile_.reorderDelay;
  } else {
    // Jitter alone does not reorder: a link's packets leave in order.
    arrives = std::max(arrives, lastInOrder_);
    lastInOrder_ = arrives;
  }
  ++counters_.delivered;
  return {Fate::delivered, arrives};
}

std::optional<Duration> parseMilliseconds(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0 ||
      value > 86'400'000) {
    return std::nullopt;
  }
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(value));
}

std::optional<double> parsePercent(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0 || value > 100) {
    return std::nullopt;
  }
  return value / 100;
}

std::optional<ImpairmentProfile::Outage> parseOutage(std::string_view text) {
  const auto plus = text.find('+');
  if (plus == std::string_view::npos) return std::nullopt;
  auto start = parseMilliseconds(text.substr(0, plus));
  auto length = parseMilliseconds(text.substr(plus + 1));
  if (!start || !length) return std::nullopt;
  return ImpairmentProfile::Outage{*start, *length};
}

std::optional<std::pair<int, int>> parseRange(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  int low = 0, high = 0;
  auto first = std::from_chars(text.data(), text.data() + dash, low);
  auto second = std::from_chars(text.data() + dash + 1, text.data() + text.size(), high);
  if (first.ec != std::errc() || first.ptr != text.data() + dash || second.ec != std::errc() ||
      second.ptr != text.data() + text.size() || low < 1 || high < low || high > 10000) {
    return std::nullopt;
  }
  return std::make_pair(low, high);
}

std::string describe(const LinkCounters& c) {
  return "{\"packets\":" + std::to_string(c.packets) + ",\"bytes\":" + std::to_string(c.bytes) +
         ",\"delivered\":" + std::to_string(c.delivered) + ",\"random_loss\":" + std::to_string(c.randomLoss) +
         ",\"burst_loss\":" + std::to_string(c.burstLoss) + ",\"queue_full\":" + std::to_string(c.queueFull) +
         ",\"outage\":" + std::to_string(c.outage) + ",\"reordered\":" + std::to_string(c.reordered) + "}";
}

}  // namespace corvalin::relay
