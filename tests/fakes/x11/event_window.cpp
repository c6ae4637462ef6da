#include "event_window.h"

#include <xcb/xcb.h>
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

  // The keyboard mapping as this client knows it: read once, and again for
  // the keys a MappingNotify names, as Xlib does.
  std::vector<xcb_keysym_t> keysyms;
  int perKeycode = 0;
  int minKeycode = 8;

  void readAll() {
    const xcb_setup_t* setup = xcb_get_setup(c);
    minKeycode = setup->min_keycode;
    auto* reply = xcb_get_keyboard_mapping_reply(
        c,
        xcb_get_keyboard_mapping(c, setup->min_keycode,
                                 static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
        nullptr);
    if (!reply) return;
    perKeycode = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
    std::free(reply);
  }

  void refresh(int first, int count) {
    auto* reply = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, static_cast<xcb_keycode_t>(first), static_cast<std::uint8_t>(count)), nullptr);
    if (!reply) return readAll();
    const int width = reply->keysyms_per_keycode;
    const std::size_t end = static_cast<std::size_t>((first - minKeycode + count) * width);
    if (width != perKeycode || first < minKeycode || end > keysyms.size()) {
      std::free(reply);
      return readAll();  // a new width: read everything again
    }
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    std::copy(syms, syms + count * width, keysyms.begin() + (first - minKeycode) * width);
    std::free(reply);
  }

  // The keysym of `keycode` under `state`.
  std::uint32_t lookup(std::uint8_t keycode, std::uint16_t state) {
    const std::size_t row = static_cast<std::size_t>(keycode - minKeycode) * static_cast<std::size_t>(perKeycode);
    if (perKeycode < 2 || keycode < minKeycode || row + static_cast<std::size_t>(perKeycode) > keysyms.size()) {
      return 0;
    }
    const bool shift = state & XCB_MOD_MASK_SHIFT;
    // The third level (AltGr, Mod5) lives in columns 4 and 5.
    const std::size_t base = (state & XCB_MOD_MASK_5) && perKeycode > 5 ? 4 : 0;
    if (shift && keysyms[row + base + 1] != 0) return keysyms[row + base + 1];
    return keysyms[row + base];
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
          if (e->request == XCB_MAPPING_KEYBOARD) refresh(e->first_keycode, e->count);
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
  s.readAll();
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

}  // namespace corvalin::testing
