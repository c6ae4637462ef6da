#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "protocol/transport.h"
#include "quic/quic_loop.h"
#include "support/dispatch/pending_queue.h"

namespace corvalin::quic {

class QuicConnection;
class QuicDatagramFlow;

// One QUIC connection as a transport ConnectionGroup (the server hands one
// per accepted connection; the client gets one from QuicClient::connect).
//
// Public operations may be called from any thread. Callbacks run on the queue
// given to start(); what happens before start() waits for it. The reporting
// methods are called by the connection on the QUIC loop thread.
class QuicConnectionGroup final : public ConnectionGroup, public std::enable_shared_from_this<QuicConnectionGroup> {
 public:
  QuicConnectionGroup(QuicLoopPtr loop, Endpoint remote);

  void setStateHandler(StateHandler handler) override;
  void setNewStreamHandler(std::function<void(StreamPtr stream)> handler) override;
  void start(QueuePtr queue) override;
  Endpoint remoteEndpoint() const override { return remote_; }
  std::vector<Bytes> peerCertificateChain() const override;
  Result<DatagramFlowPtr> openDatagramFlow() override;
  void cancel() override;

  // Opens a bidirectional stream of our own (the client side). A stream the
  // peer's limit does not allow reports failed.
  Result<StreamPtr> openStream();

  // ---- loop thread ----------------------------------------------------------
  void attach(std::weak_ptr<QuicConnection> connection) { connection_ = std::move(connection); }
  void reportState(ConnectionState state, const std::optional<Error>& error);
  void reportNewStream(StreamPtr stream);
  void setPeerChain(std::vector<Bytes> chain);

 private:
  void deliver(Task task);
  bool isGone() const;

  QuicLoopPtr loop_;
  Endpoint remote_;
  std::weak_ptr<QuicConnection> connection_;  // locked on the loop thread only

  mutable std::mutex mutex_;
  StateHandler stateHandler_;
  std::function<void(StreamPtr)> newStreamHandler_;
  PendingQueue callbacks_;  // results before start() wait for it
  std::vector<Bytes> peerChain_;
  bool finalReported_ = false;
  bool finished_ = false;  // failed or cancelled has been decided
};

}  // namespace corvalin::quic
