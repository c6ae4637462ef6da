#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/service_browser.h"

namespace corvalin::testing {

// A service browser the test drives: it records every browse asked for and
// delivers the states and results the test reports, on the browse's queue.
// Single-threaded, like the queues of VirtualRuntime.
class FakeServiceBrowser final : public ServiceBrowser {
 public:
  struct Record {
    std::string type;
    QueuePtr queue;
    StateHandler onState;
    ResultHandler onResult;
    bool cancelled = false;

    // Posts `state` to the browse's queue. Like a real backend, nothing is
    // delivered once the browse is cancelled.
    void report(const ServiceBrowserState& state);
    void report(const BrowseResult& result);
    // Delivers `state` even to a cancelled browse: a state already under way
    // when the browse was cancelled, which its owner must ignore.
    void reportLate(const ServiceBrowserState& state);
  };

  std::unique_ptr<Browse> browse(std::string type, QueuePtr queue, StateHandler onState,
                                 ResultHandler onResult) override;

  const std::vector<std::shared_ptr<Record>>& browses() const { return browses_; }
  // The latest browse; the test fails if there is none.
  Record& last() const;

 private:
  std::vector<std::shared_ptr<Record>> browses_;
};

// Shorthands for the states a test reports.
ServiceBrowserState browserReady();
ServiceBrowserState browserWaiting(int code, bool refusedByPolicy = false);
ServiceBrowserState browserFailed(int code, bool refusedByPolicy = false);

}  // namespace corvalin::testing
