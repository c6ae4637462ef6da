#include "event_window.h"

#include <xcb/xcb.h>
// xcb's XKB header names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace corvalin::testing {

using namespace std::chrono_literals;

struct EventWindow::State {
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;
  xcb_window_t root = 0;
  std::thread reader;
  std::atomic<bool> stop{false};
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  std::vector<ReceivedEvent> events;
  bool mapped = false;

  ~State() {
    stop = true;
    if (reader.joinable()) {
      // Wakes the reader: an event to this window from its own client.
      xcb_client_message_event_t wake{};
      wake.response_type = XCB_CLIENT_MESSAGE;
      wake.format = 32;
      wake.window = window;
      wake.type = XCB_ATOM_NONE;
      xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&wake));
      xcb_flush(c);
      reader.join();
    }
    if (c) xcb_disconnect(c);
  }

  // The keyboard as an XKB-aware client (GTK, Qt, Xlib with XKB) knows it:
  // the server's XKB keymap, read at the start and again at the first key
  // after a MappingNotify. Events carry the group and the modifiers,
  // locked ones included, in their state.
  std::unique_ptr<xkb_context, void (*)(xkb_context*)> context{nullptr, xkb_context_unref};
  std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> keymap{nullptr, xkb_keymap_unref};
  std::int32_t device = -1;
  bool stale = true;
  std::uint8_t xkbEvent = 0;  // the first XKB event code
  int keymapChanges = 0;      // XKB MapNotify events, under `lock`

  void setUpKeyboard() {
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbEvent, nullptr)) {
      return;
    }
    context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    device = xkb_x11_get_core_keyboard_device_id(c);
    // A client that has turned XKB on hears of keymap changes only through
    // the XKB events it selects, as toolkits do.
    const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    const std::uint16_t parts = 0xFF;  // every map part
    xcb_xkb_select_events(c, static_cast<xcb_xkb_device_spec_t>(device), events, 0, events, parts, parts, nullptr);
    readKeymap();
  }

  void readKeymap() {
    if (!context || device < 0) return;
    keymap.reset(xkb_x11_keymap_new_from_device(context.get(), c, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    stale = false;
  }

  // The keysym of `keycode` under the event's `state`.
  std::uint32_t lookup(std::uint8_t keycode, std::uint16_t state) {
    if (stale) readKeymap();
    if (!keymap) return 0;
    std::unique_ptr<xkb_state, void (*)(xkb_state*)> st(xkb_state_new(keymap.get()), xkb_state_unref);
    if (!st) return 0;
    xkb_state_update_mask(st.get(), state & 0xFF, 0, 0, 0, 0, (state >> 13) & 3);
    return xkb_state_key_get_one_sym(st.get(), keycode);
  }

  void run() {
    while (!stop) {
      xcb_generic_event_t* event = xcb_wait_for_event(c);
      if (!event) return;  // connection lost
      ReceivedEvent r;
      r.at = std::chrono::steady_clock::now();
      bool keep = true;
      switch (event->response_type & 0x7F) {
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
          const auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
          r.kind = (event->response_type & 0x7F) == XCB_BUTTON_PRESS ? ReceivedEvent::Kind::buttonPress
                                                                     : ReceivedEvent::Kind::buttonRelease;
          r.detail = e->detail;
          r.x = e->event_x;
          r.y = e->event_y;
          r.state = e->state;
          break;
        }
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
          const auto* e = reinterpret_cast<xcb_key_press_event_t*>(event);
          r.kind = (event->response_type & 0x7F) == XCB_KEY_PRESS ? ReceivedEvent::Kind::keyPress
                                                                  : ReceivedEvent::Kind::keyRelease;
          r.detail = e->detail;
          r.x = e->event_x;
          r.y = e->event_y;
          r.state = e->state;
          r.keysym = lookup(e->detail, e->state);
          char utf8[16] = {};
          if (r.keysym && xkb_keysym_to_utf8(r.keysym, utf8, sizeof utf8) > 1) r.text = utf8;
          break;
        }
        case XCB_MOTION_NOTIFY: {
          const auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
          r.kind = ReceivedEvent::Kind::motion;
          r.x = e->event_x;
          r.y = e->event_y;
          r.state = e->state;
          break;
        }
        case XCB_MAPPING_NOTIFY: {
          const auto* e = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
          if (e->request == XCB_MAPPING_KEYBOARD) stale = true;
          keep = false;
          break;
        }
        case XCB_MAP_NOTIFY: {
          std::lock_guard guard(lock);
          mapped = true;
          changed.notify_all();
          keep = false;
          break;
        }
        default:
          // XKB's MapNotify and NewKeyboardNotify: read the keymap again.
          if (xkbEvent && (event->response_type & 0x7F) == xkbEvent) {
            stale = true;
            // Byte 1 of every XKB event is its kind, byte 8 its device:
            // a change reaches each keyboard device, counted once, at the
            // core keyboard.
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(event);
            if (bytes[1] == XCB_XKB_MAP_NOTIFY && bytes[8] == device) {
              std::lock_guard guard(lock);
              ++keymapChanges;
              changed.notify_all();
            }
          }
          keep = false;
      }
      std::free(event);
      if (keep) {
        std::lock_guard guard(lock);
        events.push_back(std::move(r));
        changed.notify_all();
      }
    }
  }
};

std::unique_ptr<EventWindow> EventWindow::create(const std::string& display, int x, int y, int width, int height) {
  std::unique_ptr<EventWindow> window(new EventWindow());
  window->state_ = std::make_unique<State>();
  State& s = *window->state_;
  s.c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(s.c)) return nullptr;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(s.c)).data;
  s.root = screen->root;
  s.window = xcb_generate_id(s.c);
  const std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK;
  const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                                           XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                                           XCB_EVENT_MASK_POINTER_MOTION |
                                                           XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(s.c, XCB_COPY_FROM_PARENT, s.window, s.root, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, mask, values);
  const char title[] = "input events";
  xcb_change_property(s.c, XCB_PROP_MODE_REPLACE, s.window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1,
                      title);
  // Ask the window manager for the asked place (program-specified position).
  std::uint32_t hints[18] = {};
  hints[0] = 4 | 8;  // PPosition | PSize
  hints[1] = static_cast<std::uint32_t>(x);
  hints[2] = static_cast<std::uint32_t>(y);
  hints[3] = static_cast<std::uint32_t>(width);
  hints[4] = static_cast<std::uint32_t>(height);
  xcb_change_property(s.c, XCB_PROP_MODE_REPLACE, s.window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                      hints);
  s.setUpKeyboard();
  xcb_map_window(s.c, s.window);
  xcb_flush(s.c);
  s.reader = std::thread([&s] { s.run(); });
  {
    std::unique_lock guard(s.lock);
    if (!s.changed.wait_for(guard, 5s, [&] { return s.mapped; })) return nullptr;
  }
  return window;
}

EventWindow::~EventWindow() = default;

std::uint32_t EventWindow::id() const {
  return state_->window;
}

std::pair<int, int> EventWindow::origin() const {
  State& s = *state_;
  std::lock_guard guard(s.lock);
  auto* reply = xcb_translate_coordinates_reply(s.c, xcb_translate_coordinates(s.c, s.window, s.root, 0, 0), nullptr);
  std::pair<int, int> result{0, 0};
  if (reply) result = {reply->dst_x, reply->dst_y};
  std::free(reply);
  return result;
}

bool EventWindow::focus() {
  State& s = *state_;
  for (int attempt = 0; attempt < 250; ++attempt) {
    {
      std::lock_guard guard(s.lock);
      const std::uint32_t above = XCB_STACK_MODE_ABOVE;
      xcb_configure_window(s.c, s.window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
      xcb_set_input_focus(s.c, XCB_INPUT_FOCUS_PARENT, s.window, XCB_CURRENT_TIME);
      auto* reply = xcb_get_input_focus_reply(s.c, xcb_get_input_focus(s.c), nullptr);
      const bool focused = reply && reply->focus == s.window;
      std::free(reply);
      if (focused) return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::vector<ReceivedEvent> EventWindow::events() const {
  std::lock_guard guard(state_->lock);
  return state_->events;
}

void EventWindow::clear() {
  std::lock_guard guard(state_->lock);
  state_->events.clear();
}

bool EventWindow::waitFor(const std::function<bool(const std::vector<ReceivedEvent>&)>& condition,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock guard(state_->lock);
  return state_->changed.wait_for(guard, timeout, [&] { return condition(state_->events); });
}

int EventWindow::keymapChanges() const {
  std::lock_guard guard(state_->lock);
  return state_->keymapChanges;
}

std::string EventWindow::typed() const {
  return typedBy(events());
}

std::string EventWindow::typedBy(const std::vector<ReceivedEvent>& events) {
  std::string result;
  for (const ReceivedEvent& e : events) {
    if (e.kind != ReceivedEvent::Kind::keyPress) continue;
    result += e.text == "\r" ? "\n" : e.text;
  }
  return result;
}

bool lockKeyboardState(const std::string& display, bool capsLock, unsigned group) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  bool done = false;
  if (!xcb_connection_has_error(c) &&
      xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
    const auto cookie = xcb_xkb_latch_lock_state_checked(c, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK,
                                                         capsLock ? XCB_MOD_MASK_LOCK : 0, 1,
                                                         static_cast<std::uint8_t>(group), 0, 0, 0);
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    done = !error;
    std::free(error);
  }
  xcb_disconnect(c);
  return done;
}

}  // namespace corvalin::testing
