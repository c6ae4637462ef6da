#include "protocol/fake_connection_group.h"

#include <cerrno>

namespace corvalin::testing {

void FakeConnectionGroup::post(Task task) {
  if (queue_)
    queue_->post(std::move(task));
  else
    beforeStart_.push_back(std::move(task));
}

void FakeConnectionGroup::start(QueuePtr queue) {
  queue_ = std::move(queue);
  for (Task& task : beforeStart_) queue_->post(std::move(task));
  beforeStart_.clear();
}

void FakeConnectionGroup::reportState(ConnectionState state, std::optional<Error> error) {
  reportedStates_.push_back(state);
  post([weak = weak_from_this(), state, error] {
    auto self = weak.lock();
    if (self && self->stateHandler_) self->stateHandler_(state, error);
  });
}

std::shared_ptr<MemoryStream> FakeConnectionGroup::openPeerStream() {
  auto label = std::to_string(hostStreams_.size());
  auto [host, device] = MemoryStream::makePair("host stream " + label, "device stream " + label);
  hostStreams_.push_back(host);
  post([weak = weak_from_this(), host = host] {
    auto self = weak.lock();
    if (self && self->newStreamHandler_) self->newStreamHandler_(host);
  });
  return device;
}

Result<DatagramFlowPtr> FakeConnectionGroup::openDatagramFlow() {
  ++openDatagramFlowCalls_;
  if (cancelled()) return Error{kTransportErrorDomain, ECANCELED, "connection group cancelled"};
  if (flowError_) return *flowError_;
  auto flow = std::make_shared<FakeDatagramFlow>(usableSize_);
  flows_.push_back(flow);
  return DatagramFlowPtr(flow);
}

void FakeConnectionGroup::cancel() {
  if (cancelCount_++ > 0) return;
  for (auto& stream : hostStreams_) stream->cancel();
  for (auto& flow : flows_) flow->cancel();
  reportState(ConnectionState::cancelled);
}

void FakeListener::post(Task task) {
  if (queue_)
    queue_->post(std::move(task));
  else
    beforeStart_.push_back(std::move(task));
}

void FakeListener::start(QueuePtr queue) {
  queue_ = std::move(queue);
  for (Task& task : beforeStart_) queue_->post(std::move(task));
  beforeStart_.clear();
}

void FakeListener::cancel() {
  if (cancelCount_++ > 0) return;
  reportState(ConnectionState::cancelled);
}

void FakeListener::reportState(ConnectionState state, std::optional<Error> error) {
  reportedStates_.push_back(state);
  post([weak = weak_from_this(), state, error] {
    auto self = weak.lock();
    if (self && self->stateHandler_) self->stateHandler_(state, error);
  });
}

void FakeListener::deliverGroup(ConnectionGroupPtr group) {
  post([weak = weak_from_this(), group = std::move(group)] {
    auto self = weak.lock();
    if (self && self->newGroupHandler_) self->newGroupHandler_(group);
  });
}

std::shared_ptr<FakeConnectionGroup> FakeListener::acceptGroup(Endpoint remote) {
  auto group = std::make_shared<FakeConnectionGroup>(std::move(remote));
  deliverGroup(group);
  return group;
}

}  // namespace corvalin::testing
