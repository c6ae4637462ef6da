#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/display_power.h"

namespace corvalin::testing {

// Counts what was asked of the display's power management. Thread-safe.
class CountingDisplayPower final : public DisplayPower {
 public:
  void declareUserActivity(std::string_view reason) override {
    std::lock_guard guard(lock_);
    activities_.emplace_back(reason);
  }
  std::uint32_t createAssertion(std::string_view name) override {
    std::lock_guard guard(lock_);
    names_.emplace_back(name);
    if (failCreation) return 0;
    const std::uint32_t id = ++nextID_;
    held_.insert(id);
    return id;
  }
  void releaseAssertion(std::uint32_t assertion) override {
    std::lock_guard guard(lock_);
    released_.push_back(assertion);
    held_.erase(assertion);
  }

  bool failCreation = false;

  std::vector<std::string> activities() const {
    std::lock_guard g(lock_);
    return activities_;
  }
  std::vector<std::string> assertionNames() const {
    std::lock_guard g(lock_);
    return names_;
  }
  std::vector<std::uint32_t> released() const {
    std::lock_guard g(lock_);
    return released_;
  }
  std::set<std::uint32_t> held() const {
    std::lock_guard g(lock_);
    return held_;
  }

 private:
  mutable std::mutex lock_;
  std::uint32_t nextID_ = 0;
  std::vector<std::string> activities_, names_;
  std::vector<std::uint32_t> released_;
  std::set<std::uint32_t> held_;
};

}  // namespace corvalin::testing
