#pragma once

#include <memory>
#include <vector>

#include "platform/service_advertiser.h"

namespace corvalin::testing {

// A service advertiser the test drives: it records every advertisement
// (`withdrawn` once its handle is gone) and delivers the states the test
// reports, on the advertisement's queue. Single-threaded.
class FakeServiceAdvertiser final : public ServiceAdvertiser {
 public:
  struct Record {
    ServiceDescription service;
    QueuePtr queue;
    StateHandler onState;
    bool withdrawn = false;

    // Posts `state` to the advertisement's queue; nothing is delivered once
    // it has been withdrawn.
    void report(const AdvertiserState& state);
  };

  std::unique_ptr<Advertisement> advertise(ServiceDescription service, QueuePtr queue, StateHandler onState) override;

  const std::vector<std::shared_ptr<Record>>& advertisements() const { return advertisements_; }
  // Advertisements not withdrawn yet.
  std::vector<std::shared_ptr<Record>> live() const;
  // The latest advertisement; the test fails if there is none.
  Record& last() const;

 private:
  std::vector<std::shared_ptr<Record>> advertisements_;
};

}  // namespace corvalin::testing
