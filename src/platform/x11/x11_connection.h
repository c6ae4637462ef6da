#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/x11_text.h"
#include "support/result.h"

namespace corvalin::x11 {

// xcb hands out malloc'ed replies and errors.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Collects a reply; an X error (a window that vanished meanwhile, say) is
// freed and reads as none. Never fatal.
template <class T, class Cookie, class Fetch>
Reply<T> fetch(xcb_connection_t* c, Fetch get, Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(get(c, cookie, &error));
  const Reply<xcb_generic_error_t> ignored(error);
  return reply;
}

struct Atoms {
  xcb_atom_t utf8String = 0, compoundText = 0;
  xcb_atom_t clientList = 0, clientListStacking = 0, activeWindow = 0, currentDesktop = 0, supportingWmCheck = 0;
  xcb_atom_t wmDesktop = 0, wmPid = 0, wmName = 0, wmWindowOpacity = 0, frameExtents = 0;
  xcb_atom_t wmState = 0, stateAbove = 0, stateHidden = 0;
  xcb_atom_t wmWindowType = 0, typeDesktop = 0, typeDock = 0, typeNotification = 0, typeDropdownMenu = 0,
             typePopupMenu = 0, typeMenu = 0, typeCombo = 0, typeTooltip = 0, typeDnd = 0;
  xcb_atom_t moveResizeWindow = 0, restackWindow = 0, closeWindow = 0;
  xcb_atom_t strutPartial = 0, strut = 0;
  xcb_atom_t icccmWmState = 0, wmChangeState = 0, gtkApplicationId = 0;
};

// One connection to the X server with the atoms and extensions the window
// layer uses. Not thread-safe by itself: its owner serializes use.
class Connection {
 public:
  // `display` as in $DISPLAY; none uses $DISPLAY.
  static Result<std::unique_ptr<Connection>> open(const std::optional<std::string>& display = std::nullopt);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return c_.get(); }
  xcb_window_t root() const { return screen_->root; }
  const xcb_screen_t& screen() const { return *screen_; }
  const Atoms& atoms() const { return atoms_; }
  const std::string& displayName() const { return display_; }
  bool healthy() const { return xcb_connection_has_error(c_.get()) == 0; }

  bool hasResource() const { return hasResource_; }
  bool hasRandr() const { return hasRandr_; }
  bool hasScreenSaver() const { return hasScreenSaver_; }

  // An EWMH request: a client message about `window` sent to the root, as
  // pagers do. Checked; false when the server refused it.
  bool sendRootMessage(xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 5> data);

  // A text property (a title) as UTF-8, whatever text type the client set;
  // none when it is absent or not text.
  std::optional<std::string> title(const xcb_get_property_reply_t* reply) const;

 private:
  Connection() = default;

  struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };
  std::unique_ptr<xcb_connection_t, Disconnect> c_;
  const xcb_screen_t* screen_ = nullptr;
  std::string display_;
  Atoms atoms_;
  bool hasResource_ = false;
  bool hasRandr_ = false;
  bool hasScreenSaver_ = false;
  mutable std::unique_ptr<TextDecoder> decoder_;  // made on first use
};

// Properties, read leniently: a wrong type or format reads as empty.
std::vector<std::uint32_t> cardinals(const xcb_get_property_reply_t* reply);
std::optional<std::string> text(const xcb_get_property_reply_t* reply);

xcb_get_property_cookie_t requestProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                          xcb_atom_t type, std::uint32_t longs);

}  // namespace corvalin::x11
