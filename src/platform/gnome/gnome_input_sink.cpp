#include "platform/gnome/gnome_input_sink.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <thread>

#include "platform/gnome/gnome_error.h"
#include "platform/gnome/gnome_keymap.h"
#include "platform/gnome/gnome_window_system.h"
#include "platform/keyboard/key_codes.h"
#include "platform/keyboard/text_keysyms.h"
#include "support/log.h"

namespace corvalin {

namespace {

using namespace std::chrono_literals;
using namespace gnome;

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kRdSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kScSession = "org.gnome.Mutter.ScreenCast.Session";

// linux/input-event-codes.h
constexpr std::uint32_t kButtonLeft = 0x110, kButtonRight = 0x111;
constexpr std::uint32_t kKeyLeftShift = 42, kKeyV = 47;
constexpr std::uint32_t kAxisVertical = 0, kAxisHorizontal = 1;

constexpr int kMaxClickState = 3;
constexpr Duration kGestureTime = 500ms;
constexpr double kGestureDistance = 4;
constexpr std::size_t kMaxClipboardBytes = 1 << 20;
constexpr auto kClipboardWait = 1000ms;
// After the text was handed over, for the application to insert it.
constexpr auto kPasteSettle = 150ms;
// For mutter to add a new session's virtual pointer and keyboard.
constexpr auto kDeviceSettle = 200ms;
// A session GNOME refused is asked for again at most this often.
constexpr Duration kRetryInterval = 5s;
const char* const kTextMimeTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"};

// Applications that paste with Control+Shift+V, by the start of their
// desktop file ID or window class.
const char* const kTerminals[] = {"org.gnome.terminal",
                                  "gnome-terminal",
                                  "org.gnome.console",
                                  "kgx",
                                  "org.gnome.ptyxis",
                                  "com.gexperts.tilix",
                                  "tilix",
                                  "terminator",
                                  "xfce4-terminal",
                                  "org.kde.konsole",
                                  "konsole",
                                  "alacritty",
                                  "kitty",
                                  "foot",
                                  "org.wezfurlong.wezterm",
                                  "com.raggesilver.blackbox"};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool isTerminal(const ShellWindow& w) {
  for (const std::string& name : {lower(w.appID), lower(w.wmClass)}) {
    for (const char* t : kTerminals) {
      if (name.rfind(t, 0) == 0) return true;
    }
  }
  return false;
}

std::string utf8(const std::vector<char32_t>& points) {
  std::string out;
  for (char32_t cp : points) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Reads a pipe to its end, at most `limit` bytes and `timeout` long.
std::optional<std::string> readAll(int fd, std::size_t limit, std::chrono::milliseconds timeout) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) return std::nullopt;
  }
}

void writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Result<std::shared_ptr<GnomeInputSink>> GnomeInputSink::connect(std::shared_ptr<GnomeWindowSystem> windows,
                                                                QueuePtr timerQueue, SchedulerPtr scheduler,
                                                                Duration restoreDelay) {
  std::shared_ptr<GnomeInputSink> sink(
      new GnomeInputSink(std::move(windows), std::move(timerQueue), std::move(scheduler), restoreDelay));
  return sink;
}

GnomeInputSink::GnomeInputSink(std::shared_ptr<GnomeWindowSystem> windows, QueuePtr timerQueue, SchedulerPtr scheduler,
                               Duration restoreDelay)
    : windows_(std::move(windows)),
      timerQueue_(std::move(timerQueue)),
      scheduler_(std::move(scheduler)),
      restoreDelay_(restoreDelay) {}

bool GnomeInputSink::live() const {
  return bus_ && !session_.empty() && endedSession_.load() != sessionNumber_.load();
}

bool GnomeInputSink::ensureOpen() {
  if (live()) return true;
  if (bus_ && !session_.empty()) {
    log("input: GNOME ended the remote-desktop session; the next event starts a new one");
    forgetSession();
    lastAttempt_.reset();
  }
  const TimePoint now = scheduler_->now();
  if (lastAttempt_ && now - *lastAttempt_ < kRetryInterval) return false;
  lastAttempt_ = now;
  if (auto opened = open(); !opened) {
    log("input: " + opened.error().text);
    forgetSession();
    return false;
  }
  return true;
}

void GnomeInputSink::forgetSession() {
  if (!bus_) return;
  for (const unsigned id : subscriptions_) bus_->unsubscribe(id);
  subscriptions_.clear();
  // Ended by GNOME already, or half made: either way not to be used again.
  if (!session_.empty()) {
    static_cast<void>(bus_->call(kRemoteDesktop, session_.c_str(), kRdSession, "Stop", nullptr, nullptr, 1000));
  }
  session_.clear();
  stream_.clear();
  // GNOME let go of the session's virtual devices, and of what they held.
  buttonsDown_.clear();
  gesture_.reset();
  pressed_ = {};
  textDown_.reset();
  carriedVertical_ = carriedHorizontal_ = 0;
  loggedError_ = false;
  std::lock_guard guard(clipboardLock_);
  sessionOwns_ = false;
  ownerMimeTypes_.clear();
}

Result<void> GnomeInputSink::open() {
  std::weak_ptr<GnomeInputSink> weak = weak_from_this();
  if (!bus_) {
    auto bus = Bus::connect("corvalin.input");
    if (!bus) return bus.error();
    bus_ = std::move(bus.value());
    shellWatch_ = bus_->watchName(kRemoteDesktop, [weak](bool owned) {
      auto self = weak.lock();
      if (self && !owned) self->endedSession_.store(self->sessionNumber_.load());
    });
  }
  auto session = bus_->call(kRemoteDesktop, kRemoteDesktopPath, kRemoteDesktop, "CreateSession", nullptr, "(o)");
  if (!session) return session.error();
  const char* path = nullptr;
  g_variant_get(session->get(), "(&o)", &path);
  session_ = path;
  const std::uint64_t number = sessionNumber_.fetch_add(1) + 1;
  // Before it starts: a stop that comes at once must not be missed.
  subscriptions_.push_back(
      bus_->subscribe(kRemoteDesktop, kRdSession, "Closed", session_.c_str(), [weak, number](GVariant*) {
        if (auto self = weak.lock()) self->endedSession_.store(number);
      }));
  auto id = bus_->call(kRemoteDesktop, session_.c_str(), "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", kRdSession, "SessionId"), "(v)");
  if (!id) return id.error();
  GVariant* boxed = nullptr;
  g_variant_get(id->get(), "(v)", &boxed);
  Variant idValue(boxed);
  if (!g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING)) {
    return gnomeError(GnomeError::callFailed, "GNOME gave the remote-desktop session no id");
  }
  auto cast = bus_->call(
      kScreenCast, kScreenCastPath, kScreenCast, "CreateSession",
      g_variant_new_parsed("({'remote-desktop-session-id': <%s>},)", g_variant_get_string(boxed, nullptr)), "(o)");
  if (!cast) return cast.error();
  const char* castPath = nullptr;
  g_variant_get(cast->get(), "(&o)", &castPath);
  // The whole desktop, so any root point has stream coordinates.
  Rect desktop;
  const auto monitors = windows_->shellMonitors();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Rect& f = monitors[i].frame;
    if (i == 0) {
      desktop = f;
    } else {
      const double x0 = std::min(desktop.x, f.x), y0 = std::min(desktop.y, f.y);
      const double x1 = std::max(desktop.maxX(), f.maxX()), y1 = std::max(desktop.maxY(), f.maxY());
      desktop = Rect{x0, y0, x1 - x0, y1 - y0};
    }
  }
  if (desktop.width < 1 || desktop.height < 1) {
    return gnomeError(GnomeError::noExtension, "GNOME Shell's monitors are not available");
  }
  origin_ = desktop.origin();
  auto area = bus_->call(kScreenCast, castPath, kScSession, "RecordArea",
                         g_variant_new_parsed("(%i, %i, %i, %i, {'cursor-mode': <@u 0>})", int(desktop.x),
                                              int(desktop.y), int(desktop.width), int(desktop.height)),
                         "(o)");
  if (!area) return area.error();
  const char* streamPath = nullptr;
  g_variant_get(area->get(), "(&o)", &streamPath);
  stream_ = streamPath;

  subscriptions_.push_back(
      bus_->subscribe(kRemoteDesktop, kRdSession, "SelectionOwnerChanged", session_.c_str(), [weak](GVariant* p) {
        if (auto self = weak.lock()) self->onSelectionOwnerChanged(p);
      }));
  subscriptions_.push_back(bus_->subscribe(kRemoteDesktop, kRdSession, "SelectionTransfer", session_.c_str(),
                                           [weak, session = session_](GVariant* p) {
                                             if (auto self = weak.lock()) self->onSelectionTransfer(session, p);
                                           }));
  auto started = bus_->call(kRemoteDesktop, session_.c_str(), kRdSession, "Start", nullptr, nullptr);
  if (!started) return started.error();
  auto clipboard = bus_->call(kRemoteDesktop, session_.c_str(), kRdSession, "EnableClipboard",
                              g_variant_new_parsed("(@a{sv} {},)"), nullptr);
  if (!clipboard) log("input: no clipboard, text the layout lacks is dropped: " + clipboard.error().text);
  typable_ = typableKeysyms(currentLayout());
  // The first event of each kind makes mutter's virtual pointer or keyboard
  // and is lost, and so may be the events right behind it: a move by nothing
  // and a Shift press go first.
  notify("NotifyPointerMotionRelative", g_variant_new("(dd)", 0.0, 0.0));
  key(kKeyLeftShift, true);
  key(kKeyLeftShift, false);
  // Mutter adds the devices on its input thread; what comes before they are
  // in place is dropped too. No call says when they are: a pause, once per
  // session.
  std::this_thread::sleep_for(kDeviceSettle);
  return {};
}

GnomeInputSink::~GnomeInputSink() {
  restoreTimer_.cancel();
  releaseAll();
  restoreClipboard();
  if (bus_) {
    bus_->unwatchName(shellWatch_);
    for (const unsigned id : subscriptions_) bus_->unsubscribe(id);
    if (!session_.empty()) {
      static_cast<void>(bus_->call(kRemoteDesktop, session_.c_str(), kRdSession, "Stop", nullptr, nullptr, 1000));
    }
  }
}

void GnomeInputSink::notify(const char* method, GVariant* parameters) {
  auto done = bus_->call(kRemoteDesktop, session_.c_str(), kRdSession, method, parameters, nullptr, 2000);
  if (!done && !loggedError_) {
    loggedError_ = true;
    log("input: " + done.error().text);
  }
}

// ---- pointer ----------------------------------------------------------------

void GnomeInputSink::motion(Point p) {
  notify("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream_.c_str(), p.x - origin_.x, p.y - origin_.y));
}

void GnomeInputSink::button(std::uint32_t code, bool down) {
  notify("NotifyPointerButton", g_variant_new("(ib)", static_cast<gint32>(code), down));
}

void GnomeInputSink::postPointer(PointerEvent event, Point point, int clickState) {
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) return;
  std::lock_guard guard(lock_);
  if (!ensureOpen()) return;
  switch (event) {
    case PointerEvent::moved:
    case PointerEvent::leftDragged:
    case PointerEvent::rightDragged:
      motion(point);
      break;
    case PointerEvent::leftDown:
      press(kButtonLeft, point, clickState);
      break;
    case PointerEvent::rightDown:
      press(kButtonRight, point, clickState);
      break;
    case PointerEvent::leftUp:
      motion(point);
      release(kButtonLeft);
      break;
    case PointerEvent::rightUp:
      motion(point);
      release(kButtonRight);
      break;
  }
}

void GnomeInputSink::press(std::uint32_t code, Point p, int clickState) {
  motion(p);
  const TimePoint now = scheduler_->now();
  const int wanted = std::clamp(clickState, 1, kMaxClickState);
  const bool continues = gesture_ && gesture_->button == code && now - gesture_->last <= kGestureTime &&
                         std::abs(gesture_->at.x - p.x) <= kGestureDistance &&
                         std::abs(gesture_->at.y - p.y) <= kGestureDistance;
  int done = continues && wanted > 1 ? gesture_->presses : 0;
  for (int missing = wanted - 1 - done; missing > 0; --missing) {
    button(code, true);
    button(code, false);
    ++done;
  }
  button(code, true);
  buttonsDown_.insert(code);
  gesture_ = Gesture{code, done + 1, now, p};
}

void GnomeInputSink::release(std::uint32_t code) {
  if (!buttonsDown_.erase(code)) return;  // not pressed by this sink
  button(code, false);
}

// ---- scroll -----------------------------------------------------------------

void GnomeInputSink::postScroll(Point point, std::int32_t vertical, std::int32_t horizontal) {
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) return;
  std::lock_guard guard(lock_);
  if (!ensureOpen()) return;
  motion(point);
  scrollAxis(carriedVertical_, vertical, kAxisVertical);
  scrollAxis(carriedHorizontal_, horizontal, kAxisHorizontal);
}

void GnomeInputSink::scrollAxis(int& carried, std::int32_t delta, std::uint32_t axis) {
  const std::int64_t total = std::int64_t{carried} + delta;
  std::int64_t clicks = total / kPixelsPerScrollClick;  // toward zero: the rest keeps its sign
  carried = static_cast<int>(total - clicks * kPixelsPerScrollClick);
  clicks = std::clamp<std::int64_t>(clicks, -kMaxScrollClicks, kMaxScrollClicks);
  // Positive device deltas scroll towards the top and the left of the
  // content: negative steps here.
  if (clicks != 0) notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", axis, static_cast<gint32>(-clicks)));
}

// ---- keys -------------------------------------------------------------------

void GnomeInputSink::key(std::uint32_t evdev, bool down) {
  notify("NotifyKeyboardKeycode", g_variant_new("(ub)", evdev, down));
}

void GnomeInputSink::keysym(std::uint32_t sym, bool down) {
  notify("NotifyKeyboardKeysym", g_variant_new("(ub)", sym, down));
}

void GnomeInputSink::send(const std::vector<keyboard::KeyEvent>& events) {
  for (const keyboard::KeyEvent& e : events) key(e.keycode - 8u, e.down);
}

void GnomeInputSink::postKey(VirtualKeyCode code, bool down, InputModifiers modifiers) {
  const auto keycode = keyboard::keycodeForKey(code);
  if (!keycode) return;
  std::lock_guard guard(lock_);
  if (!ensureOpen()) return;
  releaseText();
  send(pressed_.key(*keycode, down, modifiers));
}

// ---- text -------------------------------------------------------------------

void GnomeInputSink::releaseText() {
  if (textDown_) keysym(*textDown_, false);
  textDown_.reset();
}

void GnomeInputSink::postText(std::string_view character, bool down) {
  std::unique_lock guard(lock_);
  if (!ensureOpen()) return;
  if (!down) {
    releaseText();
    return;
  }
  releaseText();
  send(pressed_.setModifiers({}));
  // A line break is one Return whichever way it is written.
  const std::vector<char32_t> points = keyboard::characterPoints(character);
  std::vector<std::uint32_t> syms;
  bool typable = !points.empty();
  for (char32_t cp : points) {
    const auto sym = keyboard::keysymForCodePoint(cp);
    // Return, Tab and the other keys are on every layout.
    if (!sym || (*sym < 0xff00 && !typable_.contains(*sym))) {
      typable = false;
      break;
    }
    syms.push_back(*sym);
  }
  if (typable) {
    for (std::size_t i = 0; i < syms.size(); ++i) {
      keysym(syms[i], true);
      if (i + 1 < syms.size()) {
        keysym(syms[i], false);
      } else {
        textDown_ = syms[i];
      }
    }
    return;
  }
  paste(utf8(points));
  // Put the user's clipboard back once the typing stops.
  restoreTimer_.cancel();
  restoreTimer_ = scheduler_->after(timerQueue_, restoreDelay_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->restoreClipboard();
  });
}

void GnomeInputSink::saveUserClipboard() {
  std::vector<std::string> offered;
  {
    std::lock_guard guard(clipboardLock_);
    if (saved_ || sessionOwns_) return;  // saved already, or the session's own text is up
    offered = ownerMimeTypes_;
  }
  for (const char* mime : kTextMimeTypes) {
    if (std::find(offered.begin(), offered.end(), mime) == offered.end()) continue;
    auto fd =
        bus_->callForFd(kRemoteDesktop, session_.c_str(), kRdSession, "SelectionRead", g_variant_new("(s)", mime));
    if (!fd) continue;
    if (auto text = readAll(fd->get(), kMaxClipboardBytes, 500ms)) {
      std::lock_guard guard(clipboardLock_);
      saved_ = std::move(*text);
      return;
    }
  }
}

void GnomeInputSink::paste(const std::string& text) {
  if (text.empty()) return;
  saveUserClipboard();
  std::uint64_t servedBefore;
  {
    std::lock_guard guard(clipboardLock_);
    serving_ = text;
    servedBefore = served_;
    // Until GNOME reports this selection, a paste would read the one before.
    sessionOwns_ = false;
  }
  GVariantBuilder mimes;
  g_variant_builder_init(&mimes, G_VARIANT_TYPE("as"));
  for (const char* mime : kTextMimeTypes) g_variant_builder_add(&mimes, "s", mime);
  notify("SetSelection", g_variant_new_parsed("({'mime-types': <%as>},)", &mimes));
  {
    // The paste must find the new owner in place.
    std::unique_lock guard(clipboardLock_);
    clipboardChanged_.wait_for(guard, kClipboardWait, [&] { return sessionOwns_; });
  }
  bool terminal = false;
  if (const auto list = windows_->shellWindows()) {
    for (const auto& w : *list) {
      if (w.focus) terminal = isTerminal(w);
    }
  }
  std::set<keyboard::ModifierKey> chord{keyboard::ModifierKey::control};
  if (terminal) chord.insert(keyboard::ModifierKey::shift);
  send(pressed_.setModifiers(chord));
  key(kKeyV, true);
  key(kKeyV, false);
  send(pressed_.setModifiers({}));
  // The application reads the text after the shortcut, on its own time: the
  // characters typed next must not overtake it.
  {
    std::unique_lock guard(clipboardLock_);
    clipboardChanged_.wait_for(guard, kClipboardWait, [&] { return served_ > servedBefore; });
  }
  std::this_thread::sleep_for(kPasteSettle);
}

void GnomeInputSink::restoreClipboard() {
  std::optional<std::string> saved;
  {
    std::lock_guard guard(clipboardLock_);
    if (!saved_) return;
    saved = std::exchange(saved_, std::nullopt);
    serving_ = *saved;
  }
  GVariantBuilder mimes;
  g_variant_builder_init(&mimes, G_VARIANT_TYPE("as"));
  for (const char* mime : kTextMimeTypes) g_variant_builder_add(&mimes, "s", mime);
  std::lock_guard guard(lock_);
  if (live()) {
    notify("SetSelection", g_variant_new_parsed("({'mime-types': <%as>},)", &mimes));
  } else {
    g_variant_builder_clear(&mimes);
  }
}

void GnomeInputSink::onSelectionOwnerChanged(GVariant* parameters) {
  GVariant* options = nullptr;
  g_variant_get(parameters, "(@a{sv})", &options);
  Variant held(options);
  gboolean own = FALSE;
  g_variant_lookup(options, "session-is-owner", "b", &own);
  std::vector<std::string> types;
  if (GVariant* list = g_variant_lookup_value(options, "mime-types", G_VARIANT_TYPE("as"))) {
    Variant listHeld(list);
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const gchar* type = nullptr;
    while (g_variant_iter_next(&iter, "&s", &type)) types.emplace_back(type);
  }
  std::lock_guard guard(clipboardLock_);
  sessionOwns_ = own;
  ownerMimeTypes_ = std::move(types);
  // The user copied something new: that is what stays.
  if (!own) saved_.reset();
  clipboardChanged_.notify_all();
}

void GnomeInputSink::onSelectionTransfer(const std::string& session, GVariant* parameters) {
  const gchar* mime = nullptr;
  guint32 serial = 0;
  g_variant_get(parameters, "(&su)", &mime, &serial);
  std::string text;
  {
    std::lock_guard guard(clipboardLock_);
    text = serving_;
  }
  auto fd =
      bus_->callForFd(kRemoteDesktop, session.c_str(), kRdSession, "SelectionWrite", g_variant_new("(u)", serial));
  const bool ok = fd.ok();
  if (ok) {
    writeAll(fd->get(), text);
    fd->reset();
  }
  static_cast<void>(bus_->call(kRemoteDesktop, session.c_str(), kRdSession, "SelectionWriteDone",
                               g_variant_new("(ub)", serial, ok), nullptr, 2000));
  std::lock_guard guard(clipboardLock_);
  ++served_;
  clipboardChanged_.notify_all();
}

// ---- everything held --------------------------------------------------------

void GnomeInputSink::releaseAll() {
  std::lock_guard guard(lock_);
  // What an ended session held, GNOME let go of with it.
  if (!live()) return;
  releaseText();
  send(pressed_.releaseAll());
  for (std::uint32_t b : std::set<std::uint32_t>(buttonsDown_)) release(b);
  gesture_.reset();
}

}  // namespace corvalin
