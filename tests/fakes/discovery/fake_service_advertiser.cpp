#include "discovery/fake_service_advertiser.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvalin::testing {

namespace {

class FakeAdvertisement final : public ServiceAdvertiser::Advertisement {
 public:
  explicit FakeAdvertisement(std::shared_ptr<FakeServiceAdvertiser::Record> record) : record_(std::move(record)) {}
  ~FakeAdvertisement() override { record_->withdrawn = true; }

 private:
  std::shared_ptr<FakeServiceAdvertiser::Record> record_;
};

}  // namespace

void FakeServiceAdvertiser::Record::report(const AdvertiserState& state) {
  queue->post([this, state] {
    if (!withdrawn && onState) onState(state);
  });
}

std::unique_ptr<ServiceAdvertiser::Advertisement> FakeServiceAdvertiser::advertise(ServiceDescription service,
                                                                                   QueuePtr queue,
                                                                                   StateHandler onState) {
  auto record = std::make_shared<Record>(Record{std::move(service), std::move(queue), std::move(onState), false});
  advertisements_.push_back(record);
  return std::make_unique<FakeAdvertisement>(record);
}

std::vector<std::shared_ptr<FakeServiceAdvertiser::Record>> FakeServiceAdvertiser::live() const {
  std::vector<std::shared_ptr<Record>> result;
  for (const auto& record : advertisements_) {
    if (!record->withdrawn) result.push_back(record);
  }
  return result;
}

FakeServiceAdvertiser::Record& FakeServiceAdvertiser::last() const {
  if (advertisements_.empty()) {
    ADD_FAILURE() << "nothing was advertised";
    throw std::logic_error("nothing was advertised");
  }
  return *advertisements_.back();
}

}  // namespace corvalin::testing
