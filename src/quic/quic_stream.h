#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "protocol/transport.h"
#include "quic/quic_loop.h"
#include "support/dispatch/pending_queue.h"

namespace corvalin::quic {

class QuicConnection;

// One bidirectional QUIC stream as a transport Stream.
//
// The public operations may be called from any thread; they hand their work
// to the QUIC loop. Callbacks run on the queue given to start(); results that
// arrive before start() wait for it. The `Io` part belongs to the loop
// thread; only the connection reaches into it.
class QuicStream final : public Stream, public std::enable_shared_from_this<QuicStream> {
 public:
  QuicStream(QuicLoopPtr loop, std::weak_ptr<QuicConnection> connection, std::int64_t id);

  void setStateHandler(StateHandler handler) override;
  void start(QueuePtr queue) override;
  void receive(std::size_t length, ReceiveCompletion completion) override;
  void send(Bytes data, SendCompletion completion) override;
  void cancel() override;

  // Loop thread: streams this side opens learn their id when the loop opens them.
  std::int64_t id() const { return id_; }
  void assignId(std::int64_t id) { id_ = id; }

  // Loop thread: the results of the loop-side work, posted to the user.
  // Returns the bytes newly credited (handed to receives).
  std::size_t absorb(const std::uint8_t* data, std::size_t length, bool fin);
  std::size_t addReceive(std::size_t length, ReceiveCompletion completion);
  void addChunk(Bytes data, SendCompletion completion);
  bool hasUnsent() const { return io_.sentEnd < io_.queuedEnd; }
  std::size_t unsentVectors(ngtcp2_vec* vectors, std::size_t capacity) const;
  void markSent(std::size_t length);
  void markAcked(std::uint64_t end);
  // Fails everything outstanding and reports the final state.
  void finish(ConnectionState state, const std::optional<Error>& error);
  void reportState(ConnectionState state, const std::optional<Error>& error);

 private:
  // The connection drives the loop-side state; the test peer reads it.
  friend class QuicConnection;
  friend struct QuicStreamTestPeer;

  // ---- loop thread ----------------------------------------------------------
  struct Chunk {
    Bytes data;
    std::uint64_t offset = 0;  // stream offset of data[0]
    SendCompletion completion;
  };
  struct PendingReceive {
    std::size_t length = 0;
    Bytes data;
    ReceiveCompletion completion;
  };
  struct Io {
    // Receiving: bytes nobody asked for yet are not credited to flow control,
    // so a peer cannot make us buffer more than its window.
    std::deque<Bytes> inbox;
    std::size_t inboxFront = 0;  // bytes of inbox.front() already taken
    std::size_t inboxSize = 0;
    std::deque<PendingReceive> receives;
    bool finReceived = false;
    std::optional<Error> receiveError;
    // Sending: ngtcp2 keeps pointers into `chunks` until they are acked.
    std::deque<Chunk> chunks;
    std::uint64_t queuedEnd = 0;  // stream offset after the last queued byte
    std::uint64_t sentEnd = 0;    // bytes handed to ngtcp2
    std::uint64_t ackedEnd = 0;
    std::size_t firstUnsent = 0;  // index into chunks of the chunk holding sentEnd
    bool blocked = false;
    bool closed = false;
  };
  Io io_;

  void deliver(Task task);
  void completeReceives();

  QuicLoopPtr loop_;
  std::weak_ptr<QuicConnection> connection_;
  std::int64_t id_;

  std::mutex mutex_;
  StateHandler stateHandler_;
  PendingQueue callbacks_;  // results before start() wait for it
  bool finalReported_ = false;
};

}  // namespace corvalin::quic
