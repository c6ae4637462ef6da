#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "protocol/transport.h"
#include "quic/quic_loop.h"

namespace corvalin::quic {

class QuicConnection;

// The datagram flow of one connection. send() may be called from any thread
// and hands the datagram to the QUIC loop; completions and received datagrams
// run on the group's queue. The usable size is published by the loop after
// each write.
class QuicDatagramFlow final : public DatagramFlow, public std::enable_shared_from_this<QuicDatagramFlow> {
 public:
  QuicDatagramFlow(QuicLoopPtr loop, std::weak_ptr<QuicConnection> connection, QueuePtr queue);

  std::optional<std::size_t> usableDatagramFrameSize() const override;
  void send(Bytes datagram, SendCompletion completion) override;
  void sendRepairable(Bytes datagram, SendCompletion completion, std::chrono::milliseconds repairFor) override;
  std::optional<std::chrono::microseconds> roundTripTime() const override;
  std::optional<PathState> pathState() const override;
  void setReceiveHandler(std::function<void(Bytes datagram)> handler) override;
  void cancel() override;

  // ---- loop thread ----------------------------------------------------------
  void publishUsableSize(std::size_t size) { usable_.store(static_cast<std::int64_t>(size)); }
  void publishRoundTripTime(std::chrono::microseconds rtt) { rtt_.store(rtt.count()); }
  void publishPathState(const PathState& path);
  // Copies nothing when no receive handler is set.
  void deliverDatagram(const std::uint8_t* data, std::size_t length);
  using Completions = std::vector<std::pair<SendCompletion, std::optional<Error>>>;
  void deliverCompletions(Completions completions);
  bool isCancelled() const { return cancelled_.load(); }

 private:
  QuicLoopPtr loop_;
  std::weak_ptr<QuicConnection> connection_;
  QueuePtr queue_;
  std::atomic<std::int64_t> usable_{-1};
  std::atomic<std::int64_t> rtt_{-1};  // microseconds
  std::atomic<bool> cancelled_{false};
  mutable std::mutex pathMutex_;
  std::optional<PathState> path_;
  std::mutex mutex_;
  std::function<void(Bytes)> receiveHandler_;
  // Datagrams received but not yet handed to the queue: one queue task
  // drains them all, so a burst costs one wake-up, not one per datagram.
  static constexpr std::size_t kMaxInbox = 4096;
  std::vector<Bytes> inbox_;
};

}  // namespace corvalin::quic
