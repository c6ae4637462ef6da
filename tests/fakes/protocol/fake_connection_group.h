#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "protocol/fake_datagram_flow.h"
#include "protocol/memory_stream.h"
#include "protocol/transport.h"

namespace corvalin::testing {

// A scriptable ConnectionGroup: the test plays the transport and the device.
//
//   auto group = std::make_shared<FakeConnectionGroup>();
//   group->setPeerCertificateChain({deviceCertificate});
//   session->start();                          // -> group->start(queue)
//   group->reportState(ConnectionState::ready);
//   auto device = group->openPeerStream();      // host side -> new-stream handler
//   device->send(frame, {});
//   runtime.runUntilIdle();
//
// Handlers run on the queue given to start() (posted); what happens before
// start() is delivered when it is called. cancel() reports `cancelled` once
// and cancels the host side of every stream and every datagram flow.
// Single-threaded, like MemoryStream.
class FakeConnectionGroup final : public ConnectionGroup, public std::enable_shared_from_this<FakeConnectionGroup> {
 public:
  explicit FakeConnectionGroup(Endpoint remote = Endpoint{Endpoint::IPv4{127, 0, 0, 1}, 50000})
      : remote_(std::move(remote)) {}

  // ConnectionGroup
  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
  void setNewStreamHandler(std::function<void(StreamPtr stream)> handler) override {
    newStreamHandler_ = std::move(handler);
  }
  void start(QueuePtr queue) override;
  Endpoint remoteEndpoint() const override { return remote_; }
  std::vector<Bytes> peerCertificateChain() const override { return chain_; }
  Result<DatagramFlowPtr> openDatagramFlow() override;
  void cancel() override;

  // ---- scripting ------------------------------------------------------------
  void setRemoteEndpoint(Endpoint remote) { remote_ = std::move(remote); }
  void setPeerCertificateChain(std::vector<Bytes> chain) { chain_ = std::move(chain); }
  // Reports a state to the handler (posted).
  void reportState(ConnectionState state, std::optional<Error> error = std::nullopt);
  // The device opens a stream: the host end goes to the new-stream handler
  // (posted, not started), the device end is returned to the test.
  std::shared_ptr<MemoryStream> openPeerStream();
  // openDatagramFlow() fails with `error` from now on (nullopt: succeeds,
  // the default). A successful call makes a new FakeDatagramFlow with the
  // size set here.
  void setDatagramFlowError(std::optional<Error> error) { flowError_ = std::move(error); }
  void setUsableDatagramFrameSize(std::optional<std::size_t> size) { usableSize_ = size; }

  // ---- what the group was asked ---------------------------------------------
  bool started() const { return queue_ != nullptr; }
  const QueuePtr& queue() const { return queue_; }
  bool cancelled() const { return cancelCount_ > 0; }
  int cancelCount() const { return cancelCount_; }
  int openDatagramFlowCalls() const { return openDatagramFlowCalls_; }
  const std::vector<std::shared_ptr<FakeDatagramFlow>>& datagramFlows() const { return flows_; }
  // Host ends of the streams opened by openPeerStream(), in order.
  const std::vector<std::shared_ptr<MemoryStream>>& hostStreams() const { return hostStreams_; }
  const std::vector<ConnectionState>& reportedStates() const { return reportedStates_; }

 private:
  void post(Task task);

  Endpoint remote_;
  std::vector<Bytes> chain_;
  QueuePtr queue_;
  StateHandler stateHandler_;
  std::function<void(StreamPtr)> newStreamHandler_;
  std::vector<Task> beforeStart_;
  std::optional<Error> flowError_;
  std::optional<std::size_t> usableSize_ = 1200;
  int cancelCount_ = 0;
  int openDatagramFlowCalls_ = 0;
  std::vector<std::shared_ptr<FakeDatagramFlow>> flows_;
  std::vector<std::shared_ptr<MemoryStream>> hostStreams_;
  std::vector<ConnectionState> reportedStates_;
};

// A scriptable Listener.
//
//   auto listener = std::make_shared<FakeListener>(52400);
//   controller.start();                      // -> listener->start(main)
//   listener->reportState(ConnectionState::ready);
//   auto group = listener->acceptGroup();     // -> new-group handler (posted)
//
// Handlers run on the queue given to start() (posted); earlier events wait
// for start(). Single-threaded.
class FakeListener final : public Listener, public std::enable_shared_from_this<FakeListener> {
 public:
  explicit FakeListener(std::uint16_t port = 52400) : port_(port) {}

  // Listener
  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
  void setNewGroupHandler(std::function<void(ConnectionGroupPtr group)> handler) override {
    newGroupHandler_ = std::move(handler);
  }
  void start(QueuePtr queue) override;
  std::uint16_t port() const override { return port_; }
  void cancel() override;

  // ---- scripting ------------------------------------------------------------
  void reportState(ConnectionState state, std::optional<Error> error = std::nullopt);
  // Hands `group` to the new-group handler (posted).
  void deliverGroup(ConnectionGroupPtr group);
  // A new FakeConnectionGroup from `remote`, delivered and returned.
  std::shared_ptr<FakeConnectionGroup> acceptGroup(Endpoint remote = Endpoint{Endpoint::IPv4{127, 0, 0, 1}, 50000});

  // ---- what the listener was asked ------------------------------------------
  bool started() const { return queue_ != nullptr; }
  const QueuePtr& queue() const { return queue_; }
  bool cancelled() const { return cancelCount_ > 0; }
  int cancelCount() const { return cancelCount_; }
  const std::vector<ConnectionState>& reportedStates() const { return reportedStates_; }

 private:
  void post(Task task);

  std::uint16_t port_;
  QueuePtr queue_;
  StateHandler stateHandler_;
  std::function<void(ConnectionGroupPtr)> newGroupHandler_;
  std::vector<Task> beforeStart_;
  int cancelCount_ = 0;
  std::vector<ConnectionState> reportedStates_;
};

}  // namespace corvalin::testing
