#include "platform/avahi/avahi_advertiser.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <net/if.h>

#include <optional>

#include "platform/avahi/avahi_client_connection.h"
#include "platform/avahi/avahi_error.h"

namespace corvalin::avahi {

namespace {

// Each collision costs a new round of probes on the network; a peer that
// claims every name must not keep us renaming for ever.
constexpr int kMaxRenames = 32;
// A service name is one DNS label.
constexpr std::size_t kMaxNameBytes = 63;

// Cut to at most `limit` bytes without splitting a UTF-8 character.
std::string shortened(const std::string& name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  std::string result = name.substr(0, end);
  while (!result.empty() && result.back() == ' ') result.pop_back();
  return result;
}

class AvahiAdvertisement final : public ServiceAdvertiser::Advertisement, private AvahiClientConnection {
 public:
  AvahiAdvertisement(std::shared_ptr<AvahiGLibPoll> poll, SchedulerPtr scheduler, ServiceDescription service,
                     QueuePtr queue, ServiceAdvertiser::StateHandler onState)
      : AvahiClientConnection(std::move(poll), std::move(scheduler)),
        service_(std::move(service)),
        name_(service_.name),
        queue_(std::move(queue)),
        handler_(std::make_shared<ServiceAdvertiser::StateHandler>(std::move(onState))) {
    connect();
  }

  // Freeing the group withdraws the service; the client goes after it.
  ~AvahiAdvertisement() override = default;

 private:
  using Kind = AdvertiserState::Kind;

  static void onGroupState(AvahiEntryGroup*, AvahiEntryGroupState, void* self) {
    static_cast<AvahiAdvertisement*>(self)->nudge();
  }

  void connected(AvahiClient* client, AvahiClientState state) override {
    if (finished_) return;
    if (state != AVAHI_CLIENT_S_RUNNING) {
      // The host's own records are being (re)probed: Avahi wants services
      // withdrawn until the server runs again, then added anew.
      if (group_) avahi_entry_group_reset(group_.get());
      report(Kind::registering);
      return;
    }
    if (!group_) {
      group_.reset(avahi_entry_group_new(client, &onGroupState, this));
      if (!group_) return fail(avahi_client_errno(client));
    }
    if (avahi_entry_group_is_empty(group_.get())) return addService(client);
    switch (avahi_entry_group_get_state(group_.get())) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        report(Kind::registered);
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        report(Kind::collision);
        if (!pickAlternativeName()) return fail(AVAHI_ERR_COLLISION);
        avahi_entry_group_reset(group_.get());
        addService(client);
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        fail(avahi_client_errno(client));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  void addService(AvahiClient* client) {
    if (name_.empty()) {
      const char* host = avahi_client_get_host_name(client);
      name_ = host && *host ? host : "Corvalin";
    }
    keepNameShort();
    StringListPtr txt;
    for (const auto& [key, value] : service_.txt) {
      txt.reset(avahi_string_list_add_pair(txt.release(), key.c_str(), value.c_str()));
    }
    // Avahi prepends: turn the list round so the items keep their order.
    txt.reset(avahi_string_list_reverse(txt.release()));
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    if (!service_.interfaceName.empty()) {
      const unsigned index = if_nametoindex(service_.interfaceName.c_str());
      if (index == 0) return fail(AVAHI_ERR_INVALID_INTERFACE);
      interface = static_cast<AvahiIfIndex>(index);
    }
    const AvahiProtocol protocol = service_.family == ServiceDescription::Family::ipv4   ? AVAHI_PROTO_INET
                                   : service_.family == ServiceDescription::Family::ipv6 ? AVAHI_PROTO_INET6
                                                                                         : AVAHI_PROTO_UNSPEC;
    for (;;) {
      const int added =
          avahi_entry_group_add_service_strlst(group_.get(), interface, protocol, AvahiPublishFlags(0), name_.c_str(),
                                               service_.type.c_str(), nullptr, nullptr, service_.port, txt.get());
      if (added == AVAHI_ERR_COLLISION) {
        // Taken by another service of this very daemon; start the group
        // afresh, whatever the failed call left in it.
        report(Kind::collision);
        if (!pickAlternativeName()) return fail(AVAHI_ERR_COLLISION);
        avahi_entry_group_reset(group_.get());
        continue;
      }
      if (added < 0) return fail(added);
      break;
    }
    const int committed = avahi_entry_group_commit(group_.get());
    if (committed < 0) return fail(committed);
    report(Kind::registering);
  }

  bool pickAlternativeName() {
    if (++renames_ > kMaxRenames) return false;
    AvahiString alternative(avahi_alternative_service_name(name_.c_str()));
    if (!alternative) return false;
    name_ = alternative.get();
    keepNameShort();
    return true;
  }

  // A name beyond one DNS label would be refused outright: announce it
  // shortened, and say so in every state from then on.
  void keepNameShort() {
    if (name_.size() <= kMaxNameBytes) return;
    name_ = shortened(name_, kMaxNameBytes);
    shortenedName_ = true;
  }

  void releaseChildren() override { group_.reset(); }

  void unavailable(const Error& error, bool recovering) override {
    if (finished_) return;
    if (!recovering) finished_ = true;
    report(recovering ? Kind::waiting : Kind::failed, error, problemOf(error.code));
  }

  void fail(int code) {
    group_.reset();
    finished_ = true;
    report(Kind::failed, makeError(code), problemOf(code));
  }

  void report(Kind kind, std::optional<Error> error = std::nullopt,
              AdvertiserState::Problem problem = AdvertiserState::Problem::none) {
    if (problem == AdvertiserState::Problem::none && shortenedName_) problem = AdvertiserState::Problem::nameTooLong;
    AdvertiserState state{kind, name_, std::move(error), problem};
    if (last_ == state) return;
    last_ = state;
    queue_->post([weak = std::weak_ptr(handler_), state = std::move(state)] {
      if (auto handler = weak.lock(); handler && *handler) (*handler)(state);
    });
  }

  const ServiceDescription service_;
  std::string name_;
  QueuePtr queue_;
  // Posted states hold the handler weakly, so none arrives after withdrawal.
  std::shared_ptr<ServiceAdvertiser::StateHandler> handler_;
  EntryGroupPtr group_;
  std::optional<AdvertiserState> last_;
  int renames_ = 0;
  bool shortenedName_ = false;
  bool finished_ = false;
};

}  // namespace

AvahiAdvertiser::AvahiAdvertiser(SchedulerPtr scheduler)
    : scheduler_(std::move(scheduler)), poll_(makeMainContextPoll()) {}

AvahiAdvertiser::~AvahiAdvertiser() = default;

std::unique_ptr<ServiceAdvertiser::Advertisement> AvahiAdvertiser::advertise(ServiceDescription service, QueuePtr queue,
                                                                             StateHandler onState) {
  return std::make_unique<AvahiAdvertisement>(poll_, scheduler_, std::move(service), std::move(queue),
                                              std::move(onState));
}

}  // namespace corvalin::avahi
