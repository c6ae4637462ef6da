#pragma once

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-glib/glib-watch.h>

#include <memory>

namespace corvalin::avahi {

// Owning handles for the Avahi objects of this backend. An entry group or a
// browser must be released before the client it belongs to: freeing a
// client frees its children too.
struct GLibPollFree {
  void operator()(AvahiGLibPoll* poll) const { avahi_glib_poll_free(poll); }
};
using GLibPollPtr = std::unique_ptr<AvahiGLibPoll, GLibPollFree>;

struct ClientFree {
  void operator()(AvahiClient* client) const { avahi_client_free(client); }
};
using ClientPtr = std::unique_ptr<AvahiClient, ClientFree>;

struct EntryGroupFree {
  void operator()(AvahiEntryGroup* group) const { avahi_entry_group_free(group); }
};
using EntryGroupPtr = std::unique_ptr<AvahiEntryGroup, EntryGroupFree>;

struct ServiceBrowserFree {
  void operator()(AvahiServiceBrowser* browser) const { avahi_service_browser_free(browser); }
};
using ServiceBrowserPtr = std::unique_ptr<AvahiServiceBrowser, ServiceBrowserFree>;

struct StringListFree {
  void operator()(AvahiStringList* list) const { avahi_string_list_free(list); }
};
using StringListPtr = std::unique_ptr<AvahiStringList, StringListFree>;

struct AvahiFree {
  void operator()(char* text) const { avahi_free(text); }
};
using AvahiString = std::unique_ptr<char, AvahiFree>;

}  // namespace corvalin::avahi
