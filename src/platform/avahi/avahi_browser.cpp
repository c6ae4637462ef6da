#include "platform/avahi/avahi_browser.h"

#include <avahi-common/error.h>

#include <map>
#include <optional>
#include <tuple>

#include "platform/avahi/avahi_client_connection.h"
#include "platform/avahi/avahi_error.h"

namespace corvalin::avahi {

namespace {

class AvahiBrowse final : public ServiceBrowser::Browse, private AvahiClientConnection {
 public:
  AvahiBrowse(std::shared_ptr<AvahiGLibPoll> poll, SchedulerPtr scheduler, std::string type, QueuePtr queue,
              ServiceBrowser::StateHandler onState, ServiceBrowser::ResultHandler onResult)
      : AvahiClientConnection(std::move(poll), std::move(scheduler)),
        type_(std::move(type)),
        queue_(std::move(queue)),
        handlers_(std::make_shared<Handlers>(Handlers{std::move(onState), std::move(onResult)})) {
    connect();
  }

  ~AvahiBrowse() override = default;

 private:
  using Kind = ServiceBrowserState::Kind;
  // A service shows up once per interface and protocol; callers see it once.
  using Key = std::tuple<std::string, std::string, std::string>;

  struct Handlers {
    ServiceBrowser::StateHandler onState;
    ServiceBrowser::ResultHandler onResult;
  };

  static void onEvent(AvahiServiceBrowser* browser, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
                      const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* data) {
    auto* self = static_cast<AvahiBrowse*>(data);
    switch (event) {
      case AVAHI_BROWSER_NEW:
      case AVAHI_BROWSER_REMOVE:
        if (name && type && domain) self->seen(event == AVAHI_BROWSER_NEW, Key{name, type, domain});
        break;
      case AVAHI_BROWSER_FAILURE:
        self->browserError_ = avahi_client_errno(avahi_service_browser_get_client(browser));
        self->nudge();
        break;
      case AVAHI_BROWSER_ALL_FOR_NOW:
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
  }

  void connected(AvahiClient* client, AvahiClientState) override {
    if (finished_) return;
    if (browserError_) return fail(*browserError_);
    if (browser_) return;
    browser_.reset(avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(), nullptr,
                                             AvahiLookupFlags(0), &onEvent, this));
    if (!browser_) return fail(avahi_client_errno(client));
    report(Kind::ready);
  }

  void releaseChildren() override {
    browser_.reset();
    // Without a daemon nothing is known to be there any more.
    for (const auto& [key, count] : present_) deliver(false, key);
    present_.clear();
  }

  void unavailable(const Error& error, bool recovering) override {
    if (finished_) return;
    if (!recovering) finished_ = true;
    report(recovering ? Kind::waiting : Kind::failed, error);
  }

  void fail(int code) {
    releaseChildren();
    finished_ = true;
    report(Kind::failed, makeError(code));
  }

  void seen(bool added, const Key& key) {
    int& count = present_[key];
    if (added) {
      if (++count == 1) deliver(true, key);
    } else if (count > 0 && --count == 0) {
      present_.erase(key);
      deliver(false, key);
    }
  }

  void deliver(bool added, const Key& key) {
    BrowseResult result{added ? BrowseResult::Change::added : BrowseResult::Change::removed, std::get<0>(key),
                        std::get<1>(key), std::get<2>(key)};
    queue_->post([weak = std::weak_ptr(handlers_), result = std::move(result)] {
      if (auto handlers = weak.lock(); handlers && handlers->onResult) handlers->onResult(result);
    });
  }

  void report(Kind kind, std::optional<Error> error = std::nullopt) {
    ServiceBrowserState state{kind, error, error && isPolicyRefusal(error->code)};
    if (last_ == state) return;
    last_ = state;
    queue_->post([weak = std::weak_ptr(handlers_), state = std::move(state)] {
      if (auto handlers = weak.lock(); handlers && handlers->onState) handlers->onState(state);
    });
  }

  const std::string type_;
  QueuePtr queue_;
  // Posted states and results hold the handlers weakly, so nothing arrives
  // after the browse is cancelled.
  std::shared_ptr<Handlers> handlers_;
  ServiceBrowserPtr browser_;
  std::optional<int> browserError_;
  std::map<Key, int> present_;
  std::optional<ServiceBrowserState> last_;
  bool finished_ = false;
};

}  // namespace

AvahiBrowser::AvahiBrowser(SchedulerPtr scheduler) : scheduler_(std::move(scheduler)), poll_(makeMainContextPoll()) {}

AvahiBrowser::~AvahiBrowser() = default;

std::unique_ptr<ServiceBrowser::Browse> AvahiBrowser::browse(std::string type, QueuePtr queue, StateHandler onState,
                                                             ResultHandler onResult) {
  return std::make_unique<AvahiBrowse>(poll_, scheduler_, std::move(type), std::move(queue), std::move(onState),
                                       std::move(onResult));
}

}  // namespace corvalin::avahi
