#include "media/video_reassembler.h"

#include <algorithm>

#include "media/video_datagram.h"

namespace corvalin {

namespace {
// Bookkeeping per stored fragment, counted with its bytes so that floods of
// tiny fragments are bounded too.
constexpr std::size_t kFragmentOverhead = 64;
constexpr std::uint32_t kHalfRange = 0x80000000u;
}  // namespace

VideoReassembler::VideoReassembler(std::function<TimePoint()> now, Options options)
    : now_(std::move(now)), limits_(options), lastDelivered_(options.firstFrameID - 1) {}

bool VideoReassembler::isAhead(std::uint32_t id) const {
  const std::uint32_t d = distance(id);
  return d != 0 && d < kHalfRange;
}

void VideoReassembler::receive(BytesView datagram) {
  const auto header = parseFragmentHeader(datagram);
  const BytesView payload = datagram.size() > kFragmentHeaderSize ? datagram.subspan(kFragmentHeaderSize) : BytesView{};
  if (!header || payload.empty() || payload.size() > kMaxFragmentPayload) return;
  const std::uint32_t id = header->frameID;
  if (!isAhead(id) || complete_.contains(id)) return;

  auto found = partials_.find(id);
  if (found == partials_.end()) {
    if (partials_.size() >= limits_.maxPartials) {
      const auto oldest = std::min_element(partials_.begin(), partials_.end(), [&](const auto& a, const auto& b) {
        return distance(a.first) < distance(b.first);
      });
      settleThrough(oldest->first);
      if (!isAhead(id)) return;
    }
    Partial fresh;
    fresh.count = header->count;
    fresh.isKeyframe = header->isKeyframe;
    fresh.firstSeen = now_();
    found = partials_.emplace(id, std::move(fresh)).first;
  }

  Partial& partial = found->second;
  if (partial.count != header->count || partial.isKeyframe != header->isKeyframe) return;
  if (partial.fragments.contains(header->index)) return;
  const bool isLast = header->index + 1 == header->count;
  const std::size_t size = payload.size();
  if (isLast) {
    if (partial.fragmentSize && size > partial.fragmentSize) return;
  } else {
    if (partial.fragmentSize ? size != partial.fragmentSize : size < partial.lastSize) return;
  }

  const std::size_t cost = size + kFragmentOverhead;
  if (!makeRoom(cost, id)) return;
  found = partials_.find(id);
  if (found == partials_.end()) return;
  Partial& kept = found->second;
  if (isLast) {
    kept.lastSize = size;
  } else {
    kept.fragmentSize = size;
  }
  kept.fragments.emplace(header->index, Bytes(payload.begin(), payload.end()));
  kept.bytes += cost;
  buffered_ += cost;

  if (kept.fragments.size() == kept.count) {
    Partial done = std::move(kept);
    partials_.erase(found);
    buffered_ -= done.bytes;
    complete(id, std::move(done));
  }
  expire();
}

// Gives up the oldest incomplete frames until `bytes` more fit. False when
// the frame `id` itself had to go.
bool VideoReassembler::makeRoom(std::size_t bytes, std::uint32_t id) {
  while (buffered_ + bytes > limits_.maxBufferedBytes) {
    if (!partials_.empty()) {
      const auto oldest = std::min_element(partials_.begin(), partials_.end(), [&](const auto& a, const auto& b) {
        return distance(a.first) < distance(b.first);
      });
      settleThrough(oldest->first);
    } else if (!complete_.empty()) {
      const auto newest = std::max_element(complete_.begin(), complete_.end(), [&](const auto& a, const auto& b) {
        return distance(a.first) < distance(b.first);
      });
      settleThrough(newest->first);
    } else {
      return false;
    }
    if (!isAhead(id)) return false;
  }
  return true;
}

void VideoReassembler::complete(std::uint32_t id, Partial partial) {
  Bytes record;
  record.reserve(partial.fragments.size() * (partial.fragmentSize ? partial.fragmentSize : partial.lastSize));
  for (const auto& [index, bytes] : partial.fragments) record.insert(record.end(), bytes.begin(), bytes.end());
  partial.fragments.clear();

  Complete entry;
  entry.completedAt = now_();
  if (auto parsed = parseFrameRecord(record); parsed && parsed->isKeyframe == partial.isKeyframe) {
    entry.packet = std::move(*parsed);
  }
  entry.bytes = record.size() + kFragmentOverhead;
  buffered_ += entry.bytes;
  complete_.emplace(id, std::move(entry));

  if (distance(id) >= limits_.window) settleThrough(id - limits_.window);
  deliverInOrder();
}

void VideoReassembler::expire() {
  const TimePoint now = now_();
  std::optional<std::uint32_t> through;
  auto consider = [&](std::uint32_t id) {
    if (!through || distance(id) > distance(*through)) through = id;
  };
  for (const auto& [id, partial] : partials_) {
    if (now - partial.firstSeen > limits_.maxAge) consider(id);
  }
  for (const auto& [id, entry] : complete_) {
    if (now - entry.completedAt > limits_.maxAge) consider(id);
  }
  if (through) settleThrough(*through);
  deliverInOrder();
}

void VideoReassembler::settleThrough(std::uint32_t id) {
  if (!isAhead(id)) return;
  const std::uint32_t end = distance(id);
  struct Entry {
    std::uint32_t offset;
    std::optional<Complete> done;  // none: an incomplete frame
  };
  std::vector<Entry> entries;
  for (auto it = partials_.begin(); it != partials_.end();) {
    if (distance(it->first) <= end) {
      entries.push_back({distance(it->first), std::nullopt});
      buffered_ -= it->second.bytes;
      it = partials_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = complete_.begin(); it != complete_.end();) {
    if (distance(it->first) <= end) {
      buffered_ -= it->second.bytes;
      entries.push_back({distance(it->first), std::move(it->second)});
      it = complete_.erase(it);
    } else {
      ++it;
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });

  const std::uint32_t base = lastDelivered_;
  lastDelivered_ = id;
  std::uint32_t lost = 0;
  std::uint32_t cursor = 0;  // offset settled so far
  for (Entry& entry : entries) {
    lost += entry.offset - cursor - 1;
    cursor = entry.offset;
    if (entry.done) {
      handOn(base + entry.offset, std::move(entry.done->packet), lost);
    } else {
      ++lost;
    }
  }
  lost += end - cursor;
  reportLoss(lost);
}

void VideoReassembler::deliverInOrder() {
  for (;;) {
    const auto next = complete_.find(lastDelivered_ + 1);
    if (next == complete_.end()) return;
    Complete entry = std::move(next->second);
    complete_.erase(next);
    buffered_ -= entry.bytes;
    ++lastDelivered_;
    std::uint32_t lost = 0;
    handOn(lastDelivered_, std::move(entry.packet), lost);
    reportLoss(lost);
  }
}

void VideoReassembler::handOn(std::uint32_t id, std::optional<VideoPacket> packet, std::uint32_t& lost) {
  if (!packet) {
    ++lost;
    return;
  }
  reportLoss(lost);
  if (packet->isKeyframe) {
    needsKeyframe_ = false;
  } else if (needsKeyframe_) {
    return;
  }
  if (onFrame) onFrame(id, std::move(*packet));
}

void VideoReassembler::reportLoss(std::uint32_t& lost) {
  if (lost == 0) return;
  needsKeyframe_ = true;
  const std::uint32_t count = lost;
  lost = 0;
  if (onLoss) onLoss(count);
}

bool KeyframeRequestThrottle::shouldRequest(TimePoint now) {
  if (last_ && now - *last_ < interval_) return false;
  last_ = now;
  return true;
}

}  // namespace corvalin
