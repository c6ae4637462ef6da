#include "quic/quic_stream.h"

#include <ngtcp2/ngtcp2.h>

#include <algorithm>

#include "quic/quic_connection.h"
#include "quic/quic_errors.h"

namespace corvalin::quic {

QuicStream::QuicStream(QuicLoopPtr loop, std::weak_ptr<QuicConnection> connection, std::int64_t id)
    : loop_(std::move(loop)), connection_(std::move(connection)), id_(id) {}

void QuicStream::setStateHandler(StateHandler handler) {
  std::lock_guard lock(mutex_);
  stateHandler_ = std::move(handler);
}

void QuicStream::start(QueuePtr queue) {
  callbacks_.start(std::move(queue));
}

void QuicStream::receive(std::size_t length, ReceiveCompletion completion) {
  loop_->post([self = shared_from_this(), length, completion = std::move(completion)]() mutable {
    if (auto connection = self->connection_.lock()) {
      connection->streamReceive(*self, length, std::move(completion));
    } else {
      self->io_.receiveError = connectionGoneError();
      self->addReceive(length, std::move(completion));
    }
  });
}

void QuicStream::send(Bytes data, SendCompletion completion) {
  loop_->post([self = shared_from_this(), data = std::move(data), completion = std::move(completion)]() mutable {
    auto connection = self->connection_.lock();
    if (connection && !self->io_.closed) {
      connection->streamSend(*self, std::move(data), std::move(completion));
    } else if (completion) {
      self->deliver([completion = std::move(completion)] { completion(connectionGoneError()); });
    }
  });
}

void QuicStream::cancel() {
  loop_->post([self = shared_from_this()] {
    if (auto connection = self->connection_.lock()) connection->streamCancel(*self);
    self->finish(ConnectionState::cancelled, std::nullopt);
  });
}

void QuicStream::deliver(Task task) {
  callbacks_.post(std::move(task));
}

void QuicStream::reportState(ConnectionState state, const std::optional<Error>& error) {
  deliver([weak = weak_from_this(), state, error] {
    auto self = weak.lock();
    if (!self) return;
    StateHandler handler;
    {
      std::lock_guard lock(self->mutex_);
      if (self->finalReported_) return;
      if (state == ConnectionState::failed || state == ConnectionState::cancelled) self->finalReported_ = true;
      handler = self->stateHandler_;
    }
    if (handler) handler(state, error);
  });
}

std::size_t QuicStream::absorb(const std::uint8_t* data, std::size_t length, bool fin) {
  if (io_.closed) return length;  // nobody will read it: credit and forget
  if (length > 0) {
    io_.inbox.emplace_back(data, data + length);
    io_.inboxSize += length;
  }
  if (fin) io_.finReceived = true;
  std::size_t before = io_.inboxSize;
  completeReceives();
  return before - io_.inboxSize;
}

std::size_t QuicStream::addReceive(std::size_t length, ReceiveCompletion completion) {
  io_.receives.push_back(PendingReceive{length, {}, std::move(completion)});
  std::size_t before = io_.inboxSize;
  completeReceives();
  return before - io_.inboxSize;
}

void QuicStream::completeReceives() {
  while (!io_.receives.empty()) {
    auto& pending = io_.receives.front();
    if (pending.data.capacity() < pending.length) pending.data.reserve(std::min<std::size_t>(pending.length, 1 << 26));
    while (pending.data.size() < pending.length && !io_.inbox.empty()) {
      const Bytes& front = io_.inbox.front();
      std::size_t take = std::min(pending.length - pending.data.size(), front.size() - io_.inboxFront);
      auto begin = front.begin() + static_cast<std::ptrdiff_t>(io_.inboxFront);
      pending.data.insert(pending.data.end(), begin, begin + static_cast<std::ptrdiff_t>(take));
      io_.inboxFront += take;
      io_.inboxSize -= take;
      if (io_.inboxFront == front.size()) {
        io_.inbox.pop_front();
        io_.inboxFront = 0;
      }
    }
    bool full = pending.data.size() == pending.length;
    bool ended = io_.inboxSize == 0 && (io_.finReceived || io_.receiveError);
    if (!full && !ended) return;
    bool complete = io_.inboxSize == 0 && io_.finReceived;
    std::optional<Error> error = full ? std::nullopt : io_.receiveError;
    auto done = std::move(pending);
    io_.receives.pop_front();
    if (done.completion) {
      deliver([completion = std::move(done.completion), data = std::move(done.data), complete, error]() mutable {
        completion(std::move(data), complete, error);
      });
    }
  }
}

void QuicStream::addChunk(Bytes data, SendCompletion completion) {
  if (data.empty()) {
    if (completion) deliver([completion = std::move(completion)] { completion(std::nullopt); });
    return;
  }
  std::uint64_t offset = io_.queuedEnd;
  io_.queuedEnd += data.size();
  io_.chunks.push_back(Chunk{std::move(data), offset, std::move(completion)});
}

std::size_t QuicStream::unsentVectors(ngtcp2_vec* vectors, std::size_t capacity) const {
  std::size_t count = 0;
  for (std::size_t i = io_.firstUnsent; i < io_.chunks.size() && count < capacity; ++i) {
    const auto& chunk = io_.chunks[i];
    std::uint64_t skip = io_.sentEnd > chunk.offset ? io_.sentEnd - chunk.offset : 0;
    if (skip >= chunk.data.size()) continue;
    vectors[count].base = const_cast<std::uint8_t*>(chunk.data.data()) + skip;
    vectors[count].len = chunk.data.size() - skip;
    ++count;
  }
  return count;
}

void QuicStream::markSent(std::size_t length) {
  io_.sentEnd += length;
  while (io_.firstUnsent < io_.chunks.size()) {
    auto& chunk = io_.chunks[io_.firstUnsent];
    if (chunk.offset + chunk.data.size() > io_.sentEnd) break;
    // Whole chunk handed to ngtcp2: the content is processed.
    if (chunk.completion) deliver([completion = std::move(chunk.completion)] { completion(std::nullopt); });
    chunk.completion = nullptr;
    ++io_.firstUnsent;
  }
}

void QuicStream::markAcked(std::uint64_t end) {
  io_.ackedEnd = std::max(io_.ackedEnd, end);
  while (io_.firstUnsent > 0 && !io_.chunks.empty()) {
    const auto& chunk = io_.chunks.front();
    if (chunk.offset + chunk.data.size() > io_.ackedEnd) break;
    io_.chunks.pop_front();
    --io_.firstUnsent;
  }
}

void QuicStream::finish(ConnectionState state, const std::optional<Error>& error) {
  if (io_.closed) return;
  io_.closed = true;
  Error failure = state == ConnectionState::cancelled ? cancelledError() : error.value_or(connectionGoneError());
  if (!io_.receiveError) io_.receiveError = failure;
  completeReceives();
  for (auto& chunk : io_.chunks) {
    if (chunk.completion) deliver([completion = std::move(chunk.completion), failure] { completion(failure); });
  }
  // Chunks may still be referenced by packets ngtcp2 holds until the stream
  // is gone from the connection; they are released with the stream object.
  io_.firstUnsent = io_.chunks.size();
  io_.queuedEnd = io_.sentEnd;
  reportState(state, state == ConnectionState::cancelled ? std::nullopt : std::optional<Error>(failure));
}

}  // namespace corvalin::quic
