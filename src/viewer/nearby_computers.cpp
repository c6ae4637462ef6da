#include "viewer/nearby_computers.h"

#include "security/fingerprint.h"

namespace corvalin::viewer {

void NearbyComputers::start(QueuePtr queue, std::function<void()> onChange) {
  onChange_ = std::move(onChange);
  // The browse delivers nothing once it is destroyed, which this object's
  // destruction does first: `this` outlives every result.
  browse_ = browser_->browse(
      kServiceType, std::move(queue), [](const ServiceBrowserState&) {},
      [this](const BrowseResult& result) {
        if (result.change == BrowseResult::Change::added) {
          names_.insert(result.name);
        } else {
          names_.erase(result.name);
        }
        if (onChange_) onChange_();
      });
}

std::vector<ComputerRow> computerRows(const std::vector<device::KnownHost>& known,
                                      const std::set<std::string>& nearby) {
  std::vector<ComputerRow> rows;
  std::set<std::string> named;
  for (const auto& host : known) {
    named.insert(host.name);
    std::string addresses;
    for (const auto& address : host.hosts) addresses += (addresses.empty() ? "" : ", ") + address;
    rows.push_back({host.name + "  (" + shortFingerprint(host.fingerprint) + ", " + addresses + ")" +
                        (nearby.contains(host.name) ? "  · nearby" : ""),
                    true});
  }
  for (const auto& name : nearby) {
    if (!named.contains(name)) rows.push_back({name + "  · nearby, not paired: pair with a link", false});
  }
  return rows;
}

}  // namespace corvalin::viewer
