#include "protocol/fake_datagram_flow.h"

#include <cerrno>

namespace corvalin::testing {

std::optional<std::size_t> FakeDatagramFlow::usableDatagramFrameSize() const {
  std::lock_guard lock(mutex_);
  return usableSize_;
}

void FakeDatagramFlow::setUsableDatagramFrameSize(std::optional<std::size_t> size) {
  std::lock_guard lock(mutex_);
  usableSize_ = size;
}

void FakeDatagramFlow::send(Bytes datagram, SendCompletion completion) {
  std::optional<Error> immediate;
  bool completeNow = false;
  {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(datagram));
    if (cancelled_) {
      completeNow = true;
      immediate = Error{kTransportErrorDomain, ECANCELED, "datagram flow cancelled"};
    } else if (autoComplete_) {
      completeNow = true;
      immediate = autoError_;
    } else {
      pending_.push_back(std::move(completion));
    }
  }
  if (completeNow && completion) completion(immediate);
}

void FakeDatagramFlow::setReceiveHandler(std::function<void(Bytes datagram)> handler) {
  std::lock_guard lock(mutex_);
  receiveHandler_ = std::move(handler);
}

void FakeDatagramFlow::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
}

bool FakeDatagramFlow::completeNext(std::optional<Error> error) {
  SendCompletion completion;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return false;
    completion = std::move(pending_.front());
    pending_.pop_front();
  }
  if (completion) completion(error);
  return true;
}

std::size_t FakeDatagramFlow::completeAll(std::optional<Error> error) {
  std::size_t count = 0;
  while (completeNext(error)) ++count;
  return count;
}

void FakeDatagramFlow::setAutoComplete(bool enabled, std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  autoComplete_ = enabled;
  autoError_ = std::move(error);
}

void FakeDatagramFlow::deliver(Bytes datagram) {
  std::function<void(Bytes)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = receiveHandler_;
  }
  if (handler) handler(std::move(datagram));
}

std::vector<Bytes> FakeDatagramFlow::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::size_t FakeDatagramFlow::pendingCompletions() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

bool FakeDatagramFlow::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

}  // namespace corvalin::testing
