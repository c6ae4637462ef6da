#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/known_hosts.h"
#include "platform/service_browser.h"

namespace corvalin::viewer {

// The computers that announce themselves on this network, by the names
// their hosts advertise, from a browse for the hosts' service. Without the
// discovery daemon the set stays empty (the browse starts once it is back).
//
// Belongs to the queue `start` is given (the main queue): start, read and
// destroy it there.
class NearbyComputers {
 public:
  static constexpr const char* kServiceType = "_corvalin._udp";

  explicit NearbyComputers(std::shared_ptr<ServiceBrowser> browser) : browser_(std::move(browser)) {}
  // `onChange` runs on `queue` after each name comes or goes.
  void start(QueuePtr queue, std::function<void()> onChange);
  const std::set<std::string>& names() const { return names_; }

 private:
  std::shared_ptr<ServiceBrowser> browser_;
  std::function<void()> onChange_;
  std::set<std::string> names_;
  std::unique_ptr<ServiceBrowser::Browse> browse_;
};

// One line of the computers list.
struct ComputerRow {
  std::string text;
  bool paired = false;  // only paired computers can be connected to
  friend bool operator==(const ComputerRow&, const ComputerRow&) = default;
};

// The known computers in their order, "nearby" where one of that name is
// seen, then the nearby ones not paired yet (they need a link first).
std::vector<ComputerRow> computerRows(const std::vector<device::KnownHost>& known, const std::set<std::string>& nearby);

}  // namespace corvalin::viewer
