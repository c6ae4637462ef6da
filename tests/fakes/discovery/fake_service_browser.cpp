#include "discovery/fake_service_browser.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvalin::testing {

namespace {

class FakeBrowse final : public ServiceBrowser::Browse {
 public:
  explicit FakeBrowse(std::shared_ptr<FakeServiceBrowser::Record> record) : record_(std::move(record)) {}
  ~FakeBrowse() override { record_->cancelled = true; }

 private:
  std::shared_ptr<FakeServiceBrowser::Record> record_;
};

ServiceBrowserState unavailable(ServiceBrowserState::Kind kind, int code, bool refused) {
  return ServiceBrowserState{kind, Error{"Fake", code, "fake error " + std::to_string(code)}, refused};
}

}  // namespace

void FakeServiceBrowser::Record::report(const ServiceBrowserState& state) {
  queue->post([this, state] {
    if (!cancelled && onState) onState(state);
  });
}

void FakeServiceBrowser::Record::report(const BrowseResult& result) {
  queue->post([this, result] {
    if (!cancelled && onResult) onResult(result);
  });
}

void FakeServiceBrowser::Record::reportLate(const ServiceBrowserState& state) {
  queue->post([this, state] {
    if (onState) onState(state);
  });
}

std::unique_ptr<ServiceBrowser::Browse> FakeServiceBrowser::browse(std::string type, QueuePtr queue,
                                                                   StateHandler onState, ResultHandler onResult) {
  auto record = std::make_shared<Record>(
      Record{std::move(type), std::move(queue), std::move(onState), std::move(onResult), false});
  browses_.push_back(record);
  return std::make_unique<FakeBrowse>(record);
}

FakeServiceBrowser::Record& FakeServiceBrowser::last() const {
  if (browses_.empty()) {
    ADD_FAILURE() << "no browse was started";
    throw std::logic_error("no browse was started");
  }
  return *browses_.back();
}

ServiceBrowserState browserReady() {
  return ServiceBrowserState{};
}

ServiceBrowserState browserWaiting(int code, bool refusedByPolicy) {
  return unavailable(ServiceBrowserState::Kind::waiting, code, refusedByPolicy);
}

ServiceBrowserState browserFailed(int code, bool refusedByPolicy) {
  return unavailable(ServiceBrowserState::Kind::failed, code, refusedByPolicy);
}

}  // namespace corvalin::testing
