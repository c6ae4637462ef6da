#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/transport.h"

namespace corvalin::testing {

// An in-memory Stream. Made alone (scripted by the test through
// pushIncoming/finishIncoming/failIncoming) or as a connected pair, where
// the bytes one side sends become the other side's incoming chunks.
//
//   auto [host, device] = MemoryStream::makePair();
//   auto framed = FramedConnection::create(host, queue);
//   framed->start();
//   device->start(queue);
//   device->send(frameBytes, {});
//   queue->drain();
//
// Reads ask for exact byte counts and complete across chunk boundaries; a
// chunk that holds two frames serves two reads. Every callback (read and
// send completions, state reports) is posted to the queue given to start(),
// never run inside the call that caused it; before start() nothing is
// delivered (and a send fails at once: the transport is not running). Single-threaded: use it from the test's thread
// with manual queues (ManualQueue, VirtualRuntime).
//
// Ends:
// - finish() (this side is done sending) / finishIncoming(): once the
//   buffered bytes are used up, reads complete with what is left (maybe
//   nothing) and isComplete = true.
// - cancel(): reports `cancelled` once; pending and later reads fail with a
//   Transport error (ECANCELED), sends fail and deliver nothing; the peer's
//   reads then fail with ECONNRESET ("stream reset by peer"). A peer reset
//   does not change this side's state; script one with reportState().
class MemoryStream final : public Stream, public std::enable_shared_from_this<MemoryStream> {
 public:
  explicit MemoryStream(std::string label = "stream") : label_(std::move(label)) {}

  // Two connected ends, e.g. {host side, device side}.
  static std::pair<std::shared_ptr<MemoryStream>, std::shared_ptr<MemoryStream>> makePair(
      std::string firstLabel = "host", std::string secondLabel = "device");

  // Stream
  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
  void start(QueuePtr queue) override;
  void receive(std::size_t length, ReceiveCompletion completion) override;
  void send(Bytes data, SendCompletion completion) override;
  void cancel() override;

  // ---- scripting the incoming side (what a peer would do) -------------------
  // One network chunk arrives.
  void pushIncoming(Bytes chunk);
  // The peer finished sending.
  void finishIncoming();
  // The incoming side failed (peer reset, connection lost): buffered bytes
  // are dropped, pending and later reads fail with `error`.
  void failIncoming(Error error);
  // Reports a state to the state handler (posted), e.g. failed(error).
  void reportState(ConnectionState state, std::optional<Error> error = std::nullopt);

  // This side is done sending: the peer's reads see the end.
  void finish();
  // Later sends complete with this error and deliver nothing (nullopt:
  // success again).
  void setSendError(std::optional<Error> error) { sendError_ = std::move(error); }

  // ---- what the stream was asked --------------------------------------------
  bool started() const { return queue_ != nullptr; }
  const QueuePtr& queue() const { return queue_; }
  bool cancelled() const { return cancelCount_ > 0; }
  int cancelCount() const { return cancelCount_; }
  // Each send's bytes, in order, and all of them joined.
  const std::vector<Bytes>& sentChunks() const { return sent_; }
  Bytes sentBytes() const;
  // Every length receive() was asked for, in order.
  const std::vector<std::size_t>& receiveRequests() const { return receiveRequests_; }
  std::size_t pendingReceives() const { return pendingReads_.size(); }
  // Incoming bytes not read yet.
  std::size_t bufferedBytes() const { return buffered_; }
  // Every state reported to the handler, in order.
  const std::vector<ConnectionState>& reportedStates() const { return reportedStates_; }
  const std::string& label() const { return label_; }

 private:
  struct PendingRead {
    std::size_t length;
    ReceiveCompletion completion;
  };

  void schedulePump();
  void pump();
  Bytes take(std::size_t count);

  std::string label_;
  std::weak_ptr<MemoryStream> peer_;
  QueuePtr queue_;
  StateHandler stateHandler_;
  std::deque<PendingRead> pendingReads_;
  std::deque<Bytes> chunks_;
  std::size_t chunkOffset_ = 0;  // bytes of chunks_.front() already read
  std::size_t buffered_ = 0;
  bool incomingFinished_ = false;
  bool finished_ = false;
  std::optional<Error> incomingError_;
  std::optional<Error> sendError_;
  bool pumpScheduled_ = false;
  bool cancelReported_ = false;
  int cancelCount_ = 0;
  std::vector<Bytes> sent_;
  std::vector<std::size_t> receiveRequests_;
  std::vector<ConnectionState> reportedStates_;
};

}  // namespace corvalin::testing
