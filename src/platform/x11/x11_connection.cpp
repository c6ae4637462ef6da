#include "platform/x11/x11_connection.h"

#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/screensaver.h>

#include <cstring>
#include <utility>

#include "platform/x11/x11_error.h"

namespace corvalin::x11 {

namespace {

struct AtomName {
  xcb_atom_t Atoms::*field;
  const char* name;
};

constexpr AtomName kAtomNames[] = {
    {&Atoms::utf8String, "UTF8_STRING"},
    {&Atoms::compoundText, "COMPOUND_TEXT"},
    {&Atoms::clientList, "_NET_CLIENT_LIST"},
    {&Atoms::clientListStacking, "_NET_CLIENT_LIST_STACKING"},
    {&Atoms::activeWindow, "_NET_ACTIVE_WINDOW"},
    {&Atoms::currentDesktop, "_NET_CURRENT_DESKTOP"},
    {&Atoms::supportingWmCheck, "_NET_SUPPORTING_WM_CHECK"},
    {&Atoms::wmDesktop, "_NET_WM_DESKTOP"},
    {&Atoms::wmPid, "_NET_WM_PID"},
    {&Atoms::wmName, "_NET_WM_NAME"},
    {&Atoms::wmWindowOpacity, "_NET_WM_WINDOW_OPACITY"},
    {&Atoms::frameExtents, "_NET_FRAME_EXTENTS"},
    {&Atoms::wmState, "_NET_WM_STATE"},
    {&Atoms::stateAbove, "_NET_WM_STATE_ABOVE"},
    {&Atoms::stateHidden, "_NET_WM_STATE_HIDDEN"},
    {&Atoms::wmWindowType, "_NET_WM_WINDOW_TYPE"},
    {&Atoms::typeDesktop, "_NET_WM_WINDOW_TYPE_DESKTOP"},
    {&Atoms::typeDock, "_NET_WM_WINDOW_TYPE_DOCK"},
    {&Atoms::typeNotification, "_NET_WM_WINDOW_TYPE_NOTIFICATION"},
    {&Atoms::typeDropdownMenu, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"},
    {&Atoms::typePopupMenu, "_NET_WM_WINDOW_TYPE_POPUP_MENU"},
    {&Atoms::typeMenu, "_NET_WM_WINDOW_TYPE_MENU"},
    {&Atoms::typeCombo, "_NET_WM_WINDOW_TYPE_COMBO"},
    {&Atoms::typeTooltip, "_NET_WM_WINDOW_TYPE_TOOLTIP"},
    {&Atoms::typeDnd, "_NET_WM_WINDOW_TYPE_DND"},
    {&Atoms::moveResizeWindow, "_NET_MOVERESIZE_WINDOW"},
    {&Atoms::restackWindow, "_NET_RESTACK_WINDOW"},
    {&Atoms::closeWindow, "_NET_CLOSE_WINDOW"},
    {&Atoms::strutPartial, "_NET_WM_STRUT_PARTIAL"},
    {&Atoms::strut, "_NET_WM_STRUT"},
    {&Atoms::icccmWmState, "WM_STATE"},
    {&Atoms::wmChangeState, "WM_CHANGE_STATE"},
    {&Atoms::gtkApplicationId, "_GTK_APPLICATION_ID"},
};

bool extensionPresent(xcb_connection_t* c, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);  // owned by xcb
  return data && data->present;
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::optional<std::string>& display) {
  std::unique_ptr<Connection> connection(new Connection());
  int screenNumber = 0;
  // Never null: a failed connection is an object in an error state.
  connection->c_.reset(xcb_connect(display ? display->c_str() : nullptr, &screenNumber));
  if (!connection->healthy()) {
    return x11Error(X11Error::cannotConnect,
                    "Can't connect to the X server" + (display ? " " + *display : std::string()));
  }
  if (display) {
    connection->display_ = *display;
  } else if (const char* env = std::getenv("DISPLAY")) {
    connection->display_ = env;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection->get()));
  for (int i = 0; it.rem && i < screenNumber; ++i) xcb_screen_next(&it);
  if (!it.rem) return x11Error(X11Error::noScreen, "The X server has no screen " + std::to_string(screenNumber));
  connection->screen_ = it.data;

  xcb_connection_t* c = connection->get();
  // All atoms in one round trip.
  std::vector<xcb_intern_atom_cookie_t> cookies;
  for (const AtomName& atom : kAtomNames) {
    cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(atom.name)), atom.name));
  }
  xcb_prefetch_extension_data(c, &xcb_res_id);
  xcb_prefetch_extension_data(c, &xcb_randr_id);
  xcb_prefetch_extension_data(c, &xcb_screensaver_id);
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    auto reply = fetch<xcb_intern_atom_reply_t>(c, xcb_intern_atom_reply, cookies[i]);
    if (!reply) return x11Error(X11Error::cannotInternAtom, std::string("Can't intern ") + kAtomNames[i].name);
    connection->atoms_.*kAtomNames[i].field = reply->atom;
  }
  connection->hasResource_ = extensionPresent(c, &xcb_res_id);
  connection->hasRandr_ = extensionPresent(c, &xcb_randr_id);
  connection->hasScreenSaver_ = extensionPresent(c, &xcb_screensaver_id);
  if (connection->hasResource_) {
    // The client-ids request needs X-Resource 1.2.
    auto version = fetch<xcb_res_query_version_reply_t>(c, xcb_res_query_version_reply, xcb_res_query_version(c, 1, 2));
    connection->hasResource_ = version && (version->server_major > 1 || version->server_minor >= 2);
  }
  if (connection->hasRandr_) {
    auto version =
        fetch<xcb_randr_query_version_reply_t>(c, xcb_randr_query_version_reply, xcb_randr_query_version(c, 1, 5));
    connection->hasRandr_ = version && (version->major_version > 1 || version->minor_version >= 5);
  }
  return connection;
}

bool Connection::sendRootMessage(xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  for (std::size_t i = 0; i < data.size(); ++i) event.data.data32[i] = data[i];
  const auto cookie = xcb_send_event_checked(get(), 0, root(),
                                             XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                                             reinterpret_cast<const char*>(&event));
  Reply<xcb_generic_error_t> error(xcb_request_check(get(), cookie));
  return !error;
}

std::optional<std::string> Connection::title(const xcb_get_property_reply_t* reply) const {
  if (!reply || reply->format != 8 || reply->type == XCB_ATOM_NONE) return std::nullopt;
  const int length = xcb_get_property_value_length(reply);
  // A property of another type than the one asked for comes back empty.
  if (length == 0 && reply->bytes_after > 0) return std::nullopt;
  if (!decoder_) decoder_ = std::make_unique<TextDecoder>(display_, atoms_.utf8String, atoms_.compoundText);
  std::string_view bytes(static_cast<const char*>(xcb_get_property_value(reply)), static_cast<std::size_t>(length));
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  return decoder_->decode(reply->type, bytes);
}

std::vector<std::uint32_t> cardinals(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->format != 32) return {};
  const int length = xcb_get_property_value_length(reply) / 4;
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  return std::vector<std::uint32_t>(values, values + length);
}

std::optional<std::string> text(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->format != 8 || reply->type == XCB_ATOM_NONE) return std::nullopt;
  const int length = xcb_get_property_value_length(reply);
  std::string value(static_cast<const char*>(xcb_get_property_value(reply)), static_cast<std::size_t>(length));
  while (!value.empty() && value.back() == '\0') value.pop_back();
  return value;
}

xcb_get_property_cookie_t requestProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                          xcb_atom_t type, std::uint32_t longs) {
  return xcb_get_property(c, 0, window, property, type, 0, longs);
}

}  // namespace corvalin::x11
