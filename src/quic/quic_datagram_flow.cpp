#include "quic/quic_datagram_flow.h"

#include "quic/quic_connection.h"
#include "quic/quic_errors.h"

namespace corvalin::quic {

QuicDatagramFlow::QuicDatagramFlow(QuicLoopPtr loop, std::weak_ptr<QuicConnection> connection, QueuePtr queue)
    : loop_(std::move(loop)), connection_(std::move(connection)), queue_(std::move(queue)) {}

std::optional<std::size_t> QuicDatagramFlow::usableDatagramFrameSize() const {
  auto size = usable_.load();
  if (size < 0) return std::nullopt;
  return static_cast<std::size_t>(size);
}

std::optional<std::chrono::microseconds> QuicDatagramFlow::roundTripTime() const {
  auto rtt = rtt_.load();
  if (rtt < 0) return std::nullopt;
  return std::chrono::microseconds(rtt);
}

std::optional<PathState> QuicDatagramFlow::pathState() const {
  std::lock_guard lock(pathMutex_);
  return path_;
}

void QuicDatagramFlow::publishPathState(const PathState& path) {
  std::lock_guard lock(pathMutex_);
  path_ = path;
}

void QuicDatagramFlow::send(Bytes datagram, SendCompletion completion) {
  sendRepairable(std::move(datagram), std::move(completion), std::chrono::milliseconds(0));
}

void QuicDatagramFlow::sendRepairable(Bytes datagram, SendCompletion completion, std::chrono::milliseconds repairFor) {
  loop_->post([self = shared_from_this(), datagram = std::move(datagram), completion = std::move(completion),
               repairFor]() mutable {
    auto connection = self->connection_.lock();
    if (!connection || self->cancelled_.load()) {
      Completions failed;
      failed.emplace_back(std::move(completion), self->cancelled_.load() ? cancelledError() : connectionGoneError());
      self->deliverCompletions(std::move(failed));
      return;
    }
    connection->queueDatagram(self, std::move(datagram), std::move(completion),
                              static_cast<ngtcp2_duration>(repairFor.count()) * NGTCP2_MILLISECONDS);
  });
}

void QuicDatagramFlow::setReceiveHandler(std::function<void(Bytes datagram)> handler) {
  std::lock_guard lock(mutex_);
  receiveHandler_ = std::move(handler);
}

void QuicDatagramFlow::cancel() {
  cancelled_.store(true);
}

void QuicDatagramFlow::deliverDatagram(const std::uint8_t* data, std::size_t length) {
  if (cancelled_.load()) return;
  {
    std::lock_guard lock(mutex_);
    // Nobody reads datagrams (the host never does): drop them here on the
    // I/O thread rather than copy and post them only to be dropped. A
    // reader that falls behind loses the newest, as the network would.
    if (!receiveHandler_ || inbox_.size() >= kMaxInbox) return;
    inbox_.emplace_back(data, data + length);
    if (inbox_.size() > 1) return;  // a drain is already on its way
  }
  queue_->post([self = shared_from_this()] {
    std::vector<Bytes> batch;
    std::function<void(Bytes)> handler;
    {
      std::lock_guard lock(self->mutex_);
      batch.swap(self->inbox_);
      handler = self->receiveHandler_;
    }
    for (auto& datagram : batch) {
      if (!handler || self->cancelled_.load()) return;
      handler(std::move(datagram));
    }
  });
}

void QuicDatagramFlow::deliverCompletions(Completions completions) {
  if (completions.empty()) return;
  queue_->post([completions = std::move(completions)] {
    for (const auto& [completion, error] : completions) {
      if (completion) completion(error);
    }
  });
}

}  // namespace corvalin::quic
