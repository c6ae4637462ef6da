#include "platform/x11/x11_input_sink.h"

#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "platform/keyboard/text_keysyms.h"
#include "platform/x11/x11_xkb_key_symbols.h"
#include "support/log.h"

namespace corvalin {

namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kLeftButton = 1, kRightButton = 3;
constexpr std::uint8_t kScrollUp = 4, kScrollDown = 5, kScrollLeft = 6, kScrollRight = 7;
constexpr int kMaxClickState = 3;
constexpr Duration kGestureTime = 500ms;
constexpr int kGestureDistance = 4;
constexpr Duration kPointerWait = 200ms;

std::uint8_t bit(std::uint8_t button) {
  return static_cast<std::uint8_t>(1u << button);
}

std::int16_t coordinate(double v) {
  return static_cast<std::int16_t>(std::clamp(std::lround(v), long{std::numeric_limits<std::int16_t>::min()},
                                              long{std::numeric_limits<std::int16_t>::max()}));
}

}  // namespace

Result<std::shared_ptr<X11InputSink>> X11InputSink::connect(QueuePtr timerQueue, SchedulerPtr scheduler,
                                                            const std::optional<std::string>& display,
                                                            Duration restoreDelay) {
  auto connection = x11::Connection::open(display);
  if (!connection) return connection.error();
  xcb_connection_t* c = connection.value()->get();
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
  if (!xtest || !xtest->present) return Error{"Corvalin", 1, "the X server offers no XTEST input"};
  if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
    return Error{"Corvalin", 2, "the X server offers no XKB keyboard"};
  }
  std::shared_ptr<X11InputSink> sink(
      new X11InputSink(std::move(connection.value()), std::move(timerQueue), std::move(scheduler), restoreDelay));
  if (!sink->xkb_ || sink->keyboard_ < 0) return Error{"Corvalin", 2, "the X server offers no XKB keyboard"};
  return sink;
}

X11InputSink::X11InputSink(std::unique_ptr<x11::Connection> connection, QueuePtr timerQueue, SchedulerPtr scheduler,
                           Duration restoreDelay)
    : connection_(std::move(connection)),
      c_(connection_->get()),
      root_(connection_->root()),
      xkb_(xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref),
      keyboard_(xkb_x11_get_core_keyboard_device_id(c_)),
      timerQueue_(std::move(timerQueue)),
      scheduler_(std::move(scheduler)),
      restoreDelay_(restoreDelay) {
  const xcb_setup_t* setup = xcb_get_setup(c_);
  minKeycode_ = setup->min_keycode;
  maxKeycode_ = setup->max_keycode;
}

X11InputSink::~X11InputSink() {
  restoreTimer_.cancel();
  releaseAll();
  // The server drops the fake input of a client that is gone before it got
  // to it: wait for it to have read everything.
  x11::Reply<xcb_get_input_focus_reply_t> done(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

// ---- pointer ----------------------------------------------------------------

void X11InputSink::postPointer(PointerEvent event, Point point, int clickState) {
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) return;
  std::lock_guard guard(lock_);
  const std::int16_t x = coordinate(point.x), y = coordinate(point.y);
  switch (event) {
    case PointerEvent::moved:
    case PointerEvent::leftDragged:
    case PointerEvent::rightDragged:
      motion(x, y);
      break;
    case PointerEvent::leftDown:
      press(kLeftButton, x, y, clickState);
      break;
    case PointerEvent::rightDown:
      press(kRightButton, x, y, clickState);
      break;
    case PointerEvent::leftUp:
      motion(x, y);
      release(kLeftButton);
      break;
    case PointerEvent::rightUp:
      motion(x, y);
      release(kRightButton);
      break;
  }
  flush();
}

void X11InputSink::motion(std::int16_t x, std::int16_t y) {
  // detail 0: absolute, on the root window.
  xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, x, y, 0);
}

void X11InputSink::fake(std::uint8_t type, std::uint8_t detail) {
  xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void X11InputSink::press(std::uint8_t button, std::int16_t x, std::int16_t y, int clickState) {
  motion(x, y);
  const TimePoint now = scheduler_->now();
  const int wanted = std::clamp(clickState, 1, kMaxClickState);
  const bool continues = gesture_ && gesture_->button == button && now - gesture_->last <= kGestureTime &&
                         std::abs(gesture_->x - x) <= kGestureDistance && std::abs(gesture_->y - y) <= kGestureDistance;
  int done = continues ? gesture_->presses : 0;
  if (wanted == 1) done = 0;
  for (int missing = wanted - 1 - done; missing > 0; --missing) {
    // Each made-up click is let through by the window manager's click grab
    // before the next press, as a hand's clicks would be.
    fake(XCB_BUTTON_PRESS, button);
    fake(XCB_BUTTON_RELEASE, button);
    pointerPending_ = true;
    waitForPointer();
    ++done;
  }
  fake(XCB_BUTTON_PRESS, button);
  buttonsDown_ |= bit(button);
  pointerPending_ = true;
  gesture_ = Gesture{button, done + 1, now, x, y};
}

void X11InputSink::release(std::uint8_t button) {
  if (!(buttonsDown_ & bit(button))) return;  // not pressed by this sink
  fake(XCB_BUTTON_RELEASE, button);
  buttonsDown_ &= static_cast<std::uint8_t>(~bit(button));
  pointerPending_ = true;
}

void X11InputSink::waitForPointer() {
  if (!pointerPending_) return;
  pointerPending_ = false;
  // A window manager that grabs clicks holds the pointer frozen until it has
  // seen the press; a release sent meanwhile waits in the server, keys do
  // not. Until the server reports our buttons as we left them, keys wait.
  const std::uint16_t expected =
      static_cast<std::uint16_t>(((buttonsDown_ & bit(kLeftButton)) ? XCB_BUTTON_MASK_1 : 0) |
                                 ((buttonsDown_ & bit(kRightButton)) ? XCB_BUTTON_MASK_3 : 0));
  const auto deadline = std::chrono::steady_clock::now() + kPointerWait;
  xcb_flush(c_);
  while (true) {
    auto pointer = x11::fetch<xcb_query_pointer_reply_t>(c_, xcb_query_pointer_reply, xcb_query_pointer(c_, root_));
    if (!pointer || (pointer->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_3)) == expected ||
        std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    std::this_thread::sleep_for(1ms);
  }
}

// ---- scroll -----------------------------------------------------------------

void X11InputSink::postScroll(Point point, std::int32_t vertical, std::int32_t horizontal) {
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) return;
  std::lock_guard guard(lock_);
  motion(coordinate(point.x), coordinate(point.y));
  scrollAxis(carriedVertical_, vertical, kScrollUp, kScrollDown);
  scrollAxis(carriedHorizontal_, horizontal, kScrollLeft, kScrollRight);
  flush();
}

void X11InputSink::scrollAxis(int& carried, std::int32_t delta, std::uint8_t positiveButton,
                              std::uint8_t negativeButton) {
  const std::int64_t total = std::int64_t{carried} + delta;
  std::int64_t clicks = total / kPixelsPerScrollClick;  // toward zero: the rest keeps its sign
  carried = static_cast<int>(total - clicks * kPixelsPerScrollClick);
  clicks = std::clamp<std::int64_t>(clicks, -kMaxScrollClicks, kMaxScrollClicks);
  const std::uint8_t button = clicks > 0 ? positiveButton : negativeButton;
  for (std::int64_t i = 0; i < std::abs(clicks); ++i) {
    fake(XCB_BUTTON_PRESS, button);
    fake(XCB_BUTTON_RELEASE, button);
  }
}

// ---- keys -------------------------------------------------------------------

void X11InputSink::postKey(VirtualKeyCode code, bool down, InputModifiers modifiers) {
  const auto keycode = keyboard::keycodeForKey(code);
  if (!keycode) return;
  std::lock_guard guard(lock_);
  waitForPointer();
  releaseText();
  send(pressed_.key(*keycode, down, modifiers));
  flush();
}

void X11InputSink::send(const std::vector<keyboard::KeyEvent>& events) {
  for (const keyboard::KeyEvent& e : events) fake(e.down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, e.keycode);
}

// ---- text -------------------------------------------------------------------

std::vector<char32_t> X11InputSink::textPoints(std::string_view character) {
  std::vector<char32_t> points = keyboard::characterPoints(character);
  // A line break is one Return whichever way it is written.
  for (char32_t& cp : points) {
    if (cp == U'\n') cp = U'\r';
  }
  return points;
}

void X11InputSink::prepareText() {
  waitForPointer();
  releaseText();
  send(pressed_.setModifiers({}));
  ensureKeymap();
  // Caps Lock and the group change without the keymap changing: what each
  // key gives is read afresh for every text.
  if (keymap_) keymap_->readState(c_, keyboard_);
}

void X11InputSink::postText(std::string_view character, bool down) {
  std::lock_guard guard(lock_);
  if (!down) {
    waitForPointer();
    std::optional<Held> released;
    if (textDown_) {
      releaseHeld(*textDown_);
      released = textDown_;
      textDown_.reset();
    }
    lastText_ = scheduler_->now();
    flush();
    if (released) confirmSpare({*released});
    scheduleRestore(restoreDelay_);
    return;
  }
  prepareText();
  std::vector<Held> strokes;
  for (char32_t cp : textPoints(character)) {
    std::set<std::uint8_t> rebound;
    std::optional<TimePoint> waitUntil;
    auto held = planStroke(cp, scheduler_->now(), rebound, waitUntil);
    if (!held && waitUntil) {
      // One character at a time: its keycode is waited for here.
      xcb_flush(c_);
      std::this_thread::sleep_for(*waitUntil - scheduler_->now());
      held = planStroke(cp, std::max(*waitUntil, scheduler_->now()), rebound, waitUntil);
    }
    sendBindings(rebound);
    if (held) strokes.push_back(*held);
  }
  // Every code point but the last is typed whole; the last stays down until
  // the character's release.
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    pressHeld(strokes[i]);
    if (i + 1 < strokes.size()) {
      releaseHeld(strokes[i]);
    } else {
      textDown_ = strokes[i];
    }
  }
  lastText_ = scheduler_->now();
  flush();
  if (!strokes.empty()) confirmSpare(std::vector<Held>(strokes.begin(), strokes.end() - 1));
  scheduleRestore(restoreDelay_);
}

InputSink::TextProgress X11InputSink::typeText(std::span<const std::string_view> characters) {
  std::lock_guard guard(lock_);
  prepareText();
  const TimePoint now = scheduler_->now();
  std::set<std::uint8_t> rebound;
  std::vector<Held> strokes;
  std::optional<TimePoint> waitUntil;
  std::size_t typed = 0;
  for (; typed < characters.size(); ++typed) {
    std::vector<Held> these;
    for (char32_t cp : textPoints(characters[typed])) {
      auto held = planStroke(cp, now, rebound, waitUntil);
      if (waitUntil) break;
      if (held) these.push_back(*held);
    }
    if (waitUntil) break;
    strokes.insert(strokes.end(), these.begin(), these.end());
  }
  // Every keycode this run lends gets its symbols before any key is sent:
  // clients see one burst of keymap changes, then the keys.
  sendBindings(rebound);
  for (const Held& held : strokes) {
    pressHeld(held);
    releaseHeld(held);
  }
  lastText_ = now;
  flush();
  confirmSpare(strokes);
  scheduleRestore(restoreDelay_);
  const Duration wait = waitUntil ? std::max<Duration>(*waitUntil - now, Duration{}) : Duration{};
  return TextProgress{typed, wait};
}

std::optional<X11InputSink::Held> X11InputSink::planStroke(char32_t cp, TimePoint now, std::set<std::uint8_t>& rebound,
                                                           std::optional<TimePoint>& waitUntil) {
  waitUntil.reset();
  if (keymap_) {
    if (auto stroke = keymap_->strokeFor(cp)) return Held{stroke->keycode, stroke->shift, stroke->levelThree, false};
  }
  // The keysym a lent keycode gets: named keysyms matter for letters, the
  // server tells their case only for those, and gives a lower/upper pair the
  // alphabetic key type only then.
  const auto keysym = keyboard::keysymForCodePoint(cp);
  if (!keysym) return std::nullopt;
  // A character with two cases is lent with both, lower case first: the
  // server then gives the key the alphabetic type, which takes Caps Lock
  // like Shift, so Shift is pressed exactly when the other case is wanted.
  // With one symbol on both levels clients would capitalize it themselves
  // under Caps Lock.
  const xcb_keysym_t lower = xkb_keysym_to_lower(*keysym), upper = xkb_keysym_to_upper(*keysym);
  const bool cased = lower != upper;
  // Others share keycodes, a place per level (x11_spare_keycodes.h).
  const bool capsLocked = keymap_ && keymap_->capsLocked();
  const x11::SpareKeycodes::Symbols symbols{cased ? lower : *keysym, cased ? upper : *keysym};
  const int usable = usableLevels();
  const auto ready = spare_.readyAt(symbols, now, usable);
  if (!ready) return std::nullopt;
  if (*ready > now) {
    waitUntil = *ready;
    return std::nullopt;
  }
  auto lease = spare_.lease(symbols, now, usable);
  if (!lease) return std::nullopt;
  if (lease->bind) rebound.insert(lease->keycode);
  if (cased) return Held{lease->keycode, (*keysym == upper) != capsLocked, 0, true, 0};
  return Held{lease->keycode, (lease->level & 1) != 0,
              static_cast<std::uint8_t>((lease->level & 2) ? spareLevelThree_ : 0), true, lease->level};
}

int X11InputSink::usableLevels() const {
  if (spare_.levels() < 4) return spare_.levels();
  const bool same =
      keymap_ && keymap_->levelThreeKey() == spareLevelThree_ && keymap_->levelThreeModifiers() == spareLevelThreeMods_;
  return same ? 4 : 2;
}

void X11InputSink::confirmSpare(const std::vector<Held>& strokes) {
  if (std::none_of(strokes.begin(), strokes.end(), [](const Held& h) { return h.spare; })) return;
  // The server handles fake input in order with this connection's requests
  // and passes the events on before it answers: from here on the clients
  // have them, and the 50 ms they get to look the keys up count from now,
  // however far behind a busy server was.
  x11::Reply<xcb_get_input_focus_reply_t> handled(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  const TimePoint now = scheduler_->now();
  for (const Held& held : strokes) {
    if (held.spare && !(textDown_ && textDown_->keycode == held.keycode))
      spare_.released(held.keycode, now, held.level);
  }
}

void X11InputSink::pressHeld(const Held& held) {
  if (held.shift) fake(XCB_KEY_PRESS, keyboard::kLeftShiftKeycode);
  if (held.levelThree) fake(XCB_KEY_PRESS, held.levelThree);
  fake(XCB_KEY_PRESS, held.keycode);
  if (held.spare) spare_.pressed(held.keycode, scheduler_->now(), held.level);
}

void X11InputSink::releaseHeld(const Held& held) {
  fake(XCB_KEY_RELEASE, held.keycode);
  if (held.levelThree) fake(XCB_KEY_RELEASE, held.levelThree);
  if (held.shift) fake(XCB_KEY_RELEASE, keyboard::kLeftShiftKeycode);
  if (held.spare) spare_.released(held.keycode, scheduler_->now(), held.level);
}

void X11InputSink::releaseText() {
  if (!textDown_) return;
  releaseHeld(*textDown_);
  textDown_.reset();
}

// ---- keymap -----------------------------------------------------------------

void X11InputSink::ensureKeymap() {
  // Only between bursts of typing: while keycodes are lent the keymap is ours.
  if (!spare_.bound().empty()) return;
  auto core = x11::readCoreKeymap(c_, minKeycode_, maxKeycode_);
  if (!core) return;
  if (keymap_ && keymap_->core() == *core) return;
  std::vector<std::uint8_t> empty = core->empty();
  keymap_ = x11::X11Keymap::read(c_, xkb_.get(), keyboard_, std::move(*core));
  // Characters without case take two places per keycode (alone, Shift),
  // four where the keymap has a third-level key and a four-level type for
  // it: a long text in another script then takes keycodes back four times
  // less often.
  int levels = 2;
  spareLevelThree_ = spareLevelThreeMods_ = 0;
  if (keymap_ && keymap_->levelThreeKey()) {
    if (auto type =
            x11::findFourLevelKeyType(c_, keyboard_, keymap_->shiftModifier(), keymap_->levelThreeModifiers())) {
      fourLevelType_ = *type;
      spareLevelThree_ = keymap_->levelThreeKey();
      spareLevelThreeMods_ = keymap_->levelThreeModifiers();
      levels = 4;
    }
  }
  spare_ = x11::SpareKeycodes(std::move(empty), levels);
}

void X11InputSink::sendBindings(const std::set<std::uint8_t>& rebound) {
  if (rebound.empty()) return;
  std::vector<std::pair<std::uint8_t, x11::XkbKeySymbols>> keys;
  for (std::uint8_t keycode : rebound) {
    const x11::SpareKeycodes::Key key = spare_.key(keycode);
    const auto& s = key.symbols;
    if (key.cased) {
      keys.emplace_back(keycode, x11::XkbKeySymbols::forSymbol(s[0], s[1]));
    } else if (spare_.levels() == 4) {
      keys.emplace_back(keycode, x11::XkbKeySymbols::forLevels(fourLevelType_, {s[0], s[1], s[2], s[3]}));
    } else if (spare_.levels() == 2) {
      keys.emplace_back(keycode, x11::XkbKeySymbols::forLevels(x11::kTwoLevelKeyType, {s[0], s[1]}));
    } else {
      keys.emplace_back(keycode, x11::XkbKeySymbols::forSymbol(s[0], s[0]));
    }
  }
  setKeys(keys);  // `rebound` is ascending
}

void X11InputSink::setKeys(const std::vector<std::pair<std::uint8_t, x11::XkbKeySymbols>>& keys) {
  // One XKB request for the whole span from the first keycode to the last:
  // every client hears of one keymap change, where core requests would cost
  // one per run of adjacent keycodes (the window manager grabs its keys anew
  // for each). The keys between keep exactly what they have, read just
  // before.
  const std::uint8_t first = keys.front().first, last = keys.back().first;
  if (auto span = x11::readXkbKeySymbols(c_, keyboard_, first, static_cast<std::uint8_t>(last - first + 1))) {
    for (const auto& [keycode, symbols] : keys) (*span)[keycode - first] = symbols;
    x11::writeXkbKeySymbols(c_, keyboard_, minKeycode_, maxKeycode_, first, *span);
    return;
  }
  // Core requests, one per run of adjacent keycodes: rewriting the keys
  // between them through the core table would rebuild them differently.
  // Unchecked: a refused one shows as an X error in flush().
  const std::uint8_t per = keymap_ ? std::max<std::uint8_t>(keymap_->core().perKeycode, 2) : 2;
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i + 1;
    while (j < keys.size() && keys[j].first == keys[j - 1].first + 1) ++j;
    std::vector<xcb_keysym_t> rows((j - i) * per, 0);
    for (std::size_t k = i; k < j; ++k) {
      const auto& symbols = keys[k].second.symbols;
      xcb_keysym_t* row = rows.data() + (k - i) * per;
      if (!symbols.empty()) {
        row[0] = symbols[0];
        row[1] = symbols.size() > 1 ? symbols[1] : symbols[0];
      }
      // The third and fourth levels follow the second group's two columns.
      if (symbols.size() == 4 && per >= 6) {
        row[2] = symbols[0];
        row[3] = symbols[1];
        row[4] = symbols[2];
        row[5] = symbols[3];
      }
    }
    xcb_change_keyboard_mapping(c_, static_cast<std::uint8_t>(j - i), keys[i].first, per, rows.data());
    i = j;
  }
}

void X11InputSink::restoreKeymap() {
  const std::vector<std::uint8_t> lent = spare_.bound();
  if (lent.empty()) return;
  std::vector<std::pair<std::uint8_t, x11::XkbKeySymbols>> keys;
  for (std::uint8_t keycode : lent) keys.emplace_back(keycode, x11::XkbKeySymbols::none());
  setKeys(keys);
  // Done once the server has it: the keymap is the user's again.
  x11::Reply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  spare_.clear();
}

void X11InputSink::scheduleRestore(Duration delay) {
  // A timer already set looks at the time of the last text when it fires.
  if (restoreTimer_.isScheduled() || spare_.bound().empty() || !timerQueue_) return;
  std::weak_ptr<X11InputSink> weak = weak_from_this();
  restoreTimer_ = scheduler_->after(timerQueue_, delay, [weak] {
    if (auto self = weak.lock()) self->restoreWhenIdle();
  });
}

void X11InputSink::restoreWhenIdle() {
  std::lock_guard guard(lock_);
  restoreTimer_ = Timer();
  if (spare_.anyHeld()) {
    scheduleRestore(restoreDelay_);
    return;
  }
  const Duration since = scheduler_->now() - lastText_;
  if (since < restoreDelay_) {
    scheduleRestore(restoreDelay_ - since);
    return;
  }
  restoreKeymap();
  flush();
}

bool X11InputSink::keymapLent() const {
  std::lock_guard guard(lock_);
  return !spare_.bound().empty();
}

// ---- everything held --------------------------------------------------------

void X11InputSink::releaseAll() {
  std::lock_guard guard(lock_);
  releaseText();
  send(pressed_.releaseAll());
  for (std::uint8_t button : {kLeftButton, kRightButton}) release(button);
  gesture_.reset();
  restoreTimer_.cancel();
  restoreKeymap();
  flush();
}

void X11InputSink::flush() {
  xcb_flush(c_);
  // Errors of unchecked requests (a keycode the server refuses, say) arrive
  // as events: note the first, never stop for them.
  while (x11::Reply<xcb_generic_event_t> event{xcb_poll_for_event(c_)}) {
    if (event->response_type == 0 && !loggedError_) {
      const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event.get());
      log("input: X error " + std::to_string(error->error_code) + " for request " + std::to_string(error->major_code));
      loggedError_ = true;
    }
  }
}

}  // namespace corvalin
