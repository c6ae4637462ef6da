#include "protocol/memory_stream.h"

#include <cerrno>
#include <cstring>

namespace corvalin::testing {
namespace {

Error cancelledError() {
  return Error{kTransportErrorDomain, ECANCELED, "stream cancelled"};
}
Error resetError() {
  return Error{kTransportErrorDomain, ECONNRESET, "stream reset by peer"};
}

}  // namespace

std::pair<std::shared_ptr<MemoryStream>, std::shared_ptr<MemoryStream>> MemoryStream::makePair(
    std::string firstLabel, std::string secondLabel) {
  auto first = std::make_shared<MemoryStream>(std::move(firstLabel));
  auto second = std::make_shared<MemoryStream>(std::move(secondLabel));
  first->peer_ = second;
  second->peer_ = first;
  return {first, second};
}

void MemoryStream::start(QueuePtr queue) {
  queue_ = std::move(queue);
  if (!cancelled()) reportState(ConnectionState::ready);
  schedulePump();
}

void MemoryStream::receive(std::size_t length, ReceiveCompletion completion) {
  receiveRequests_.push_back(length);
  pendingReads_.push_back(PendingRead{length, std::move(completion)});
  schedulePump();
}

void MemoryStream::send(Bytes data, SendCompletion completion) {
  sent_.push_back(data);
  std::optional<Error> error;
  if (cancelled()) {
    error = cancelledError();
  } else if (finished_) {
    error = Error{kTransportErrorDomain, EPIPE, "stream already finished"};
  } else if (sendError_) {
    error = sendError_;
  } else if (auto peer = peer_.lock()) {
    peer->pushIncoming(std::move(data));
  }
  if (!completion) return;
  if (queue_) {
    queue_->post([completion = std::move(completion), error] { completion(error); });
  } else {
    // Not started: a real transport would not have taken the content.
    completion(Error{kTransportErrorDomain, ENOTCONN, "stream not started"});
  }
}

void MemoryStream::cancel() {
  ++cancelCount_;
  if (cancelReported_) return;
  cancelReported_ = true;
  if (!incomingError_) incomingError_ = cancelledError();
  chunks_.clear();
  chunkOffset_ = 0;
  buffered_ = 0;
  reportState(ConnectionState::cancelled);
  if (auto peer = peer_.lock()) peer->failIncoming(resetError());
  schedulePump();
}

void MemoryStream::pushIncoming(Bytes chunk) {
  if (incomingError_ || incomingFinished_ || chunk.empty()) return;
  buffered_ += chunk.size();
  chunks_.push_back(std::move(chunk));
  schedulePump();
}

void MemoryStream::finishIncoming() {
  incomingFinished_ = true;
  schedulePump();
}

void MemoryStream::failIncoming(Error error) {
  if (incomingError_) return;
  incomingError_ = std::move(error);
  chunks_.clear();
  chunkOffset_ = 0;
  buffered_ = 0;
  schedulePump();
}

void MemoryStream::reportState(ConnectionState state, std::optional<Error> error) {
  reportedStates_.push_back(state);
  if (!queue_) return;
  queue_->post([weak = weak_from_this(), state, error] {
    auto self = weak.lock();
    if (self && self->stateHandler_) self->stateHandler_(state, error);
  });
}

void MemoryStream::finish() {
  finished_ = true;
  if (auto peer = peer_.lock()) peer->finishIncoming();
}

Bytes MemoryStream::sentBytes() const {
  Bytes all;
  for (const Bytes& chunk : sent_) all.insert(all.end(), chunk.begin(), chunk.end());
  return all;
}

void MemoryStream::schedulePump() {
  if (!queue_ || pumpScheduled_ || pendingReads_.empty()) return;
  pumpScheduled_ = true;
  queue_->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->pumpScheduled_ = false;
      self->pump();
    }
  });
}

Bytes MemoryStream::take(std::size_t count) {
  Bytes out;
  out.reserve(count);
  while (count > 0 && !chunks_.empty()) {
    Bytes& front = chunks_.front();
    std::size_t n = std::min(count, front.size() - chunkOffset_);
    out.insert(out.end(), front.begin() + static_cast<std::ptrdiff_t>(chunkOffset_),
               front.begin() + static_cast<std::ptrdiff_t>(chunkOffset_ + n));
    chunkOffset_ += n;
    count -= n;
    buffered_ -= n;
    if (chunkOffset_ == front.size()) {
      chunks_.pop_front();
      chunkOffset_ = 0;
    }
  }
  return out;
}

void MemoryStream::pump() {
  // Completions may issue new reads; they are served in the same loop, in
  // order, as a transport with the bytes already buffered would.
  while (!pendingReads_.empty()) {
    PendingRead& read = pendingReads_.front();
    Bytes data;
    bool isComplete = false;
    std::optional<Error> error;
    if (incomingError_) {
      error = incomingError_;
    } else if (buffered_ >= read.length) {
      data = take(read.length);
      isComplete = incomingFinished_ && buffered_ == 0;
    } else if (incomingFinished_) {
      data = take(buffered_);
      isComplete = true;
    } else {
      return;  // wait for more bytes
    }
    ReceiveCompletion completion = std::move(read.completion);
    pendingReads_.pop_front();
    if (completion) completion(std::move(data), isComplete, error);
  }
}

}  // namespace corvalin::testing
