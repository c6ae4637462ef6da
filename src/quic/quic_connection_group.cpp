#include "quic/quic_connection_group.h"

#include "quic/quic_connection.h"
#include "quic/quic_datagram_flow.h"
#include "quic/quic_errors.h"
#include "quic/quic_stream.h"

namespace corvalin::quic {

QuicConnectionGroup::QuicConnectionGroup(QuicLoopPtr loop, Endpoint remote)
    : loop_(std::move(loop)), remote_(std::move(remote)) {}

void QuicConnectionGroup::setStateHandler(StateHandler handler) {
  std::lock_guard lock(mutex_);
  stateHandler_ = std::move(handler);
}

void QuicConnectionGroup::setNewStreamHandler(std::function<void(StreamPtr stream)> handler) {
  std::lock_guard lock(mutex_);
  newStreamHandler_ = std::move(handler);
}

void QuicConnectionGroup::start(QueuePtr queue) {
  auto self = shared_from_this();
  callbacks_.start(std::move(queue), [self] {
    StateHandler handler;
    {
      std::lock_guard lock(self->mutex_);
      if (self->finalReported_) return;
      handler = self->stateHandler_;
    }
    if (handler) handler(ConnectionState::preparing, std::nullopt);
  });
}

std::vector<Bytes> QuicConnectionGroup::peerCertificateChain() const {
  std::lock_guard lock(mutex_);
  return peerChain_;
}

bool QuicConnectionGroup::isGone() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

Result<DatagramFlowPtr> QuicConnectionGroup::openDatagramFlow() {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return connectionGoneError();
  }
  QueuePtr queue = callbacks_.queue();
  if (!queue) return transportError(EINVAL, "connection group not started");
  auto flow = std::make_shared<QuicDatagramFlow>(loop_, connection_, queue);
  loop_->post([weak = connection_, flow] {
    if (auto connection = weak.lock()) connection->attachFlow(flow);
  });
  return DatagramFlowPtr(flow);
}

Result<StreamPtr> QuicConnectionGroup::openStream() {
  if (isGone()) return connectionGoneError();
  auto stream = std::make_shared<QuicStream>(loop_, connection_, -1);
  loop_->post([weak = connection_, stream] {
    if (auto connection = weak.lock()) {
      connection->openLocalStream(stream);
    } else {
      stream->finish(ConnectionState::failed, connectionGoneError());
    }
  });
  return StreamPtr(stream);
}

void QuicConnectionGroup::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
  }
  auto self = shared_from_this();
  loop_->post([self] {
    if (auto connection = self->connection_.lock()) connection->closeByUser();
  });
  deliver([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    StateHandler handler;
    {
      std::lock_guard lock(self->mutex_);
      if (self->finalReported_) return;
      self->finalReported_ = true;
      handler = self->stateHandler_;
    }
    if (handler) handler(ConnectionState::cancelled, std::nullopt);
  });
}

void QuicConnectionGroup::deliver(Task task) {
  callbacks_.post(std::move(task));
}

void QuicConnectionGroup::reportState(ConnectionState state, const std::optional<Error>& error) {
  bool final = state == ConnectionState::failed || state == ConnectionState::cancelled;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    if (final) finished_ = true;
  }
  // Deliveries hold the group weakly: one waiting for start() must not keep
  // an abandoned group alive.
  deliver([weak = weak_from_this(), state, error, final] {
    auto self = weak.lock();
    if (!self) return;
    StateHandler handler;
    {
      std::lock_guard lock(self->mutex_);
      if (self->finalReported_) return;
      if (final) self->finalReported_ = true;
      handler = self->stateHandler_;
    }
    if (handler) handler(state, error);
  });
}

void QuicConnectionGroup::reportNewStream(StreamPtr stream) {
  deliver([weak = weak_from_this(), stream = std::move(stream)] {
    auto self = weak.lock();
    if (!self) return;
    std::function<void(StreamPtr)> handler;
    {
      std::lock_guard lock(self->mutex_);
      if (self->finalReported_) return;
      handler = self->newStreamHandler_;
    }
    if (handler) handler(stream);
  });
}

void QuicConnectionGroup::setPeerChain(std::vector<Bytes> chain) {
  std::lock_guard lock(mutex_);
  peerChain_ = std::move(chain);
}

}  // namespace corvalin::quic
