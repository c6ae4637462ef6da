#include "quic/quic_datagram_queue.h"

#include <algorithm>

#include "quic/quic_errors.h"

namespace corvalin::quic {

QuicDatagramQueue::~QuicDatagramQueue() {
  failAll(connectionGoneError());
  deliverCompletions();
}

bool QuicDatagramQueue::push(std::shared_ptr<QuicDatagramFlow> flow, Bytes data, SendCompletion completion,
                             ngtcp2_tstamp now) {
  if (queued_.size() >= limits_.maxQueued) {
    collect(std::move(flow), std::move(completion), transportError(ENOBUFS, "datagram queue full"));
    return false;
  }
  queued_.push_back(Datagram{std::move(flow), std::move(data), std::move(completion), now, 0});
  return true;
}

void QuicDatagramQueue::refuse(std::shared_ptr<QuicDatagramFlow> flow, SendCompletion completion, Error error) {
  collect(std::move(flow), std::move(completion), std::move(error));
}

void QuicDatagramQueue::frontSent() {
  completeFront(std::nullopt);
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
  while (!queued_.empty()) {
    const auto& datagram = queued_.front();
    bool cancelled = datagram.flow->isCancelled();
    if (!cancelled && datagram.queuedAt + limits_.maxQueueTime > now) break;
    completeFront(cancelled ? cancelledError() : transportError(ETIMEDOUT, "datagram expired in the queue"));
  }
}

ngtcp2_tstamp QuicDatagramQueue::nextExpiry() const {
  return queued_.empty() ? UINT64_MAX : queued_.front().queuedAt + limits_.maxQueueTime;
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
