#include "quic/quic_datagram_queue.h"

#include <algorithm>

#include "quic/quic_errors.h"

namespace corvalin::quic {

QuicDatagramQueue::~QuicDatagramQueue() {
  failAll(connectionGoneError());
  deliverCompletions();
}

bool QuicDatagramQueue::fitsWindow(std::uint64_t windowLeft, std::uint64_t window, std::uint64_t packetSize,
                                   std::size_t size) {
  const std::uint64_t reserve = std::min(kWindowReservePackets * packetSize, window / 4);
  return windowLeft >= reserve + size;
}

bool QuicDatagramQueue::push(std::shared_ptr<QuicDatagramFlow> flow, Bytes data, SendCompletion completion,
                             ngtcp2_tstamp now, ngtcp2_duration repairFor) {
  if (queued_.size() >= limits_.maxQueued) {
    collect(std::move(flow), std::move(completion), transportError(ENOBUFS, "datagram queue full"));
    return false;
  }
  // A datagram worth repairing for longer than the queue's limit (a key
  // frame's fragment) is worth sending late for as long: the receiver keeps
  // waiting for it, and every frame after it depends on it.
  const ngtcp2_tstamp staleAt = now + std::max(limits_.maxQueueTime, repairFor);
  queued_.push_back(Datagram{std::move(flow), std::move(data), std::move(completion), staleAt, 0, repairFor});
  return true;
}

void QuicDatagramQueue::refuse(std::shared_ptr<QuicDatagramFlow> flow, SendCompletion completion, Error error) {
  collect(std::move(flow), std::move(completion), std::move(error));
}

void QuicDatagramQueue::frontSent(std::uint64_t writeId, ngtcp2_tstamp now) {
  auto& datagram = queued_.front();
  ++sentCount_;
  const ngtcp2_tstamp repairUntil =
      datagram.repairUntil ? datagram.repairUntil : (datagram.repairFor ? now + datagram.repairFor : 0);
  if (repairUntil > now) {
    if (sent_.size() >= limits_.maxKeptForRepair) {
      // Full: stale bytes behind a live one (see expire) make way first,
      // then the oldest.
      std::erase_if(sent_, [now](const auto& kept) { return kept.second.repairUntil <= now; });
      if (sent_.size() >= limits_.maxKeptForRepair) sent_.erase(sent_.begin());
    }
    sent_.emplace(writeId, Sent{datagram.flow, std::move(datagram.data), repairUntil});
  }
  completeFront(std::nullopt);
}

void QuicDatagramQueue::acked(std::uint64_t writeId) {
  sent_.erase(writeId);
}

bool QuicDatagramQueue::lost(std::uint64_t writeId, ngtcp2_tstamp now) {
  ++lostCount_;
  auto found = sent_.find(writeId);
  if (found == sent_.end()) return false;
  Sent sent = std::move(found->second);
  sent_.erase(found);
  if (sent.repairUntil <= now || sent.flow->isCancelled()) return false;
  // Ahead of newer datagrams: the receiver holds later frames until this one.
  // Losses come in bursts, and a repair lost in one costs the frame (and a
  // key frame): it is kept for repair too, until the first send's time is
  // over.
  const ngtcp2_tstamp staleAt = std::max(now + limits_.maxQueueTime, sent.repairUntil);
  queued_.push_front(Datagram{std::move(sent.flow), std::move(sent.data), nullptr, staleAt, 0, 0, sent.repairUntil});
  ++repairs_;
  return true;
}

void QuicDatagramQueue::dropFront(Error error) {
  completeFront(std::move(error));
}

bool QuicDatagramQueue::frontRefused() {
  if (++queued_.front().refusals < limits_.maxRefusals) return false;
  completeFront(transportError(EMSGSIZE, "datagram too large"));
  return true;
}

void QuicDatagramQueue::expire(ngtcp2_tstamp now) {
  // Kept bytes whose time for repair is over (their ack or loss may never be
  // reported: a packet of DATAGRAM frames alone arms no probe). They are in
  // the order they were sent, so the walk stops at the first still live:
  // one with a shorter time behind a longer-lived one (a delta frame's
  // fragment after a key frame's) stays until that one goes, at most the
  // difference between the two, and lost() never repeats it meanwhile.
  while (!sent_.empty() && sent_.begin()->second.repairUntil <= now) sent_.erase(sent_.begin());
  while (!queued_.empty()) {
    const auto& datagram = queued_.front();
    bool cancelled = datagram.flow->isCancelled();
    if (!cancelled && datagram.staleAt > now) break;
    if (!cancelled) ++expiredCount_;
    completeFront(cancelled ? cancelledError() : transportError(ETIMEDOUT, "datagram expired in the queue"));
  }
}

ngtcp2_tstamp QuicDatagramQueue::nextExpiry() const {
  return queued_.empty() ? UINT64_MAX : queued_.front().staleAt;
}

void QuicDatagramQueue::failAll(const Error& error) {
  while (!queued_.empty()) completeFront(error);
}

void QuicDatagramQueue::deliverCompletions() {
  auto batches = std::move(batches_);
  batches_.clear();
  for (auto& batch : batches) batch.flow->deliverCompletions(std::move(batch.completions));
}

void QuicDatagramQueue::completeFront(std::optional<Error> error) {
  auto& datagram = queued_.front();
  collect(std::move(datagram.flow), std::move(datagram.completion), std::move(error));
  queued_.pop_front();
}

// The one place a decided datagram's completion is kept until delivery.
void QuicDatagramQueue::collect(std::shared_ptr<QuicDatagramFlow> flow, SendCompletion completion,
                                std::optional<Error> error) {
  auto batch = std::find_if(batches_.begin(), batches_.end(), [&](const Batch& b) { return b.flow == flow; });
  if (batch == batches_.end()) batch = batches_.insert(batches_.end(), Batch{std::move(flow), {}});
  batch->completions.emplace_back(std::move(completion), std::move(error));
}

}  // namespace corvalin::quic
