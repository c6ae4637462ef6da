#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "protocol/transport.h"

namespace corvalin::testing {

// A DatagramFlow that records what was sent and lets the test decide each
// datagram's fate.
//
//   auto flow = std::make_shared<FakeDatagramFlow>();
//   flow->setUsableDatagramFrameSize(1200);     // nullopt: "missing"
//   sender.send(...);                           // -> flow->send(...)
//   flow->completeNext();                       // success
//   flow->completeNext(Error{...});             // dropped
//   EXPECT_EQ(flow->sent().size(), 3u);
//
// Completions stay pending until completeNext/completeAll, or run at once
// inside send() after setAutoComplete(). They run on the thread that
// completes them. Thread-safe (the video path sends from encoder threads).
// After cancel(), sends complete at once with a Transport error.
class FakeDatagramFlow final : public DatagramFlow {
 public:
  explicit FakeDatagramFlow(std::optional<std::size_t> usableDatagramFrameSize = 1200)
      : usableSize_(usableDatagramFrameSize) {}

  // DatagramFlow
  std::optional<std::size_t> usableDatagramFrameSize() const override;
  void send(Bytes datagram, SendCompletion completion) override;
  void setReceiveHandler(std::function<void(Bytes datagram)> handler) override;
  void cancel() override;

  // ---- scripting ------------------------------------------------------------
  void setUsableDatagramFrameSize(std::optional<std::size_t> size);
  // Completes the oldest pending send; false if none was pending.
  bool completeNext(std::optional<Error> error = std::nullopt);
  // Completes every pending send; returns how many.
  std::size_t completeAll(std::optional<Error> error = std::nullopt);
  // From now on each send completes at once with `error` (nullopt:
  // success); pass `enabled` false to go back to pending completions.
  void setAutoComplete(bool enabled, std::optional<Error> error = std::nullopt);
  // A datagram from the peer: runs the receive handler on this thread.
  void deliver(Bytes datagram);

  // ---- what the flow was asked ----------------------------------------------
  std::vector<Bytes> sent() const;
  std::size_t pendingCompletions() const;
  bool cancelled() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::size_t> usableSize_;
  std::vector<Bytes> sent_;
  std::deque<SendCompletion> pending_;
  bool autoComplete_ = false;
  std::optional<Error> autoError_;
  bool cancelled_ = false;
  std::function<void(Bytes)> receiveHandler_;
};

}  // namespace corvalin::testing
