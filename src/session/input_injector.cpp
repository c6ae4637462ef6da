#include "session/input_injector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "placement/window_placement.h"
#include "placement/window_target.h"
#include "support/dispatch/queue_check.h"
#include "support/grapheme_text.h"
#include "support/log.h"
#include "support/utf8.h"

namespace corvalin {

namespace {

double clampFraction(double value) {
  if (value <= 0) return 0;
  if (value > 1) return 1;
  return value;
}

bool finite(double a, double b) {
  return std::isfinite(a) && std::isfinite(b);
}

// Wheel values are signed 32-bit: a rounded delta outside cannot be posted.
bool fitsWheel(double delta) {
  return delta >= std::numeric_limits<std::int32_t>::min() && delta <= std::numeric_limits<std::int32_t>::max();
}

bool isUsable(const InputInjector::Message& message) {
  if (const auto* mouse = std::get_if<ClientMessage::Mouse>(&message)) return finite(mouse->x, mouse->y);
  if (const auto* scroll = std::get_if<ClientMessage::Scroll>(&message)) {
    return finite(scroll->x, scroll->y) && finite(scroll->dx, scroll->dy);
  }
  if (const auto* text = std::get_if<ClientMessage::Text>(&message)) {
    return !text->text.empty() && utf8::isValid(text->text);
  }
  return true;
}

PointerEvent pointerEvent(const ClientMessage::Mouse& message, std::optional<MouseButton> buttonDown) {
  const bool left = message.button == MouseButton::left;
  switch (message.action) {
    case MouseAction::down:
      return left ? PointerEvent::leftDown : PointerEvent::rightDown;
    case MouseAction::up:
      return left ? PointerEvent::leftUp : PointerEvent::rightUp;
    case MouseAction::drag:
      return left ? PointerEvent::leftDragged : PointerEvent::rightDragged;
    case MouseAction::move:
      break;
  }
  // A move while the left button is held is a drag, whichever button the
  // message names: the held button is what applications see.
  return buttonDown == MouseButton::left ? PointerEvent::leftDragged : PointerEvent::moved;
}

int clickState(std::int64_t clickCount) {
  if (clickCount < 2) return 1;
  return static_cast<int>(std::min<std::int64_t>(clickCount, std::numeric_limits<int>::max()));
}

}  // namespace

InputInjector::Ptr InputInjector::create(Services services) {
  return std::make_shared<InputInjector>(std::move(services));
}

InputInjector::InputInjector(Services services) : services_(std::move(services)) {}

namespace {
// A frame is half-open: its far edge is the first point outside it, where a
// press would hit whatever lies below or beside the window. The far end of
// the range therefore lands on the last whole point inside.
double along(double origin, double side, double fraction) {
  const double point = origin + clampFraction(fraction) * side;
  return side >= 1 ? std::min(point, origin + side - 1) : origin;
}
}  // namespace

Point InputInjector::mapPosition(double x, double y, const Rect& area) {
  return Point{along(area.minX(), area.width, x), along(area.minY(), area.height, y)};
}

void InputInjector::handle(Message message, CaptureStreamer::Ptr streamer) {
  CORVALIN_DCHECK_ON(services_.queue);
  if (!streamer || !services_.sink || !isUsable(message)) return;
  const auto* text = std::get_if<ClientMessage::Text>(&message);
  const std::size_t bytes = text ? text->text.size() : 0;
  if ((raising_ || typing_) && (pending_.size() >= kMaxWaitingMessages || pendingBytes_ + bytes > kMaxWaitingBytes) &&
      !isOwedRelease(message)) {
    if (!reportedOverflow_) {
      reportedOverflow_ = true;
      log(raising_
              ? "input dropped: too much input waiting for " + std::to_string(streamer->pid()) + " to come in front"
              : std::string("input dropped: too much input waiting behind typed text"));
    }
    return;
  }
  notePressesAndReleases(message);
  pendingBytes_ += bytes;
  pending_.push_back(Pending{std::move(message), std::move(streamer)});
  drain();
}

// The release of a press taken in (posted or waiting) passes the bounds:
// dropping it would leave the key held, repeating, or the button down. There
// is at most one per press taken in before the bound was reached.
bool InputInjector::isOwedRelease(const Message& message) const {
  if (const auto* key = std::get_if<ClientMessage::Key>(&message)) {
    return !key->down && keysTakenIn_.count(key->keyCode) > 0;
  }
  if (const auto* mouse = std::get_if<ClientMessage::Mouse>(&message)) {
    return mouse->action == MouseAction::up && buttonsTakenIn_.count(mouse->button) > 0;
  }
  return false;
}

void InputInjector::notePressesAndReleases(const Message& message) {
  if (const auto* key = std::get_if<ClientMessage::Key>(&message)) {
    if (key->down) {
      keysTakenIn_.insert(key->keyCode);
    } else {
      keysTakenIn_.erase(key->keyCode);
    }
  } else if (const auto* mouse = std::get_if<ClientMessage::Mouse>(&message)) {
    if (mouse->action == MouseAction::down) buttonsTakenIn_.insert(mouse->button);
    if (mouse->action == MouseAction::up) buttonsTakenIn_.erase(mouse->button);
  }
}

void InputInjector::releaseAll() {
  CORVALIN_DCHECK_ON(services_.queue);
  raiseTimer_.cancel();
  raising_ = false;
  pending_.clear();
  pendingBytes_ = 0;
  keysTakenIn_.clear();
  buttonsTakenIn_.clear();
  typing_.reset();
  typingTimer_.cancel();
  ++typingRun_;
  if (services_.sink) services_.sink->releaseAll();
}

void InputInjector::drain() {
  CORVALIN_DCHECK_ON(services_.queue);
  while (!raising_) {
    if (typing_) {
      if (!typingScheduled_ && typeSome()) continue;
      // The rest of the text follows later. Pointer input does not wait for
      // it: it goes at once, keys and texts keep their order behind it.
      passPointerInput();
      return;
    }
    if (pending_.empty()) break;
    const Pending next = std::move(pending_.front());
    pending_.pop_front();
    if (const auto* text = std::get_if<ClientMessage::Text>(&next.message)) pendingBytes_ -= text->text.size();
    inject(next);
  }
  if (!raising_ && !typing_) reportedOverflow_ = false;
}

void InputInjector::passPointerInput() {
  for (auto it = pending_.begin(); it != pending_.end() && !raising_;) {
    if (std::holds_alternative<ClientMessage::Mouse>(it->message) ||
        std::holds_alternative<ClientMessage::Scroll>(it->message)) {
      const Pending next = std::move(*it);
      it = pending_.erase(it);
      inject(next);
    } else {
      ++it;
    }
  }
}

void InputInjector::inject(const Pending& pending) {
  std::visit(
      [this, &pending](const auto& message) {
        using Kind = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<Kind, ClientMessage::Mouse>) {
          mouse(message, pending.streamer);
        } else if constexpr (std::is_same_v<Kind, ClientMessage::Scroll>) {
          scroll(message, *pending.streamer);
        } else if constexpr (std::is_same_v<Kind, ClientMessage::Key>) {
          key(message, pending.streamer);
        } else {
          text(message, pending.streamer);
        }
      },
      pending.message);
}

// ---- Bringing the streamed application in front -----------------------------

bool InputInjector::isInputTarget(std::int32_t pid, std::optional<Point> position, const CaptureStreamer& streamer) {
  auto& windows = services_.windows;
  if (!windows) return false;
  const auto front = windows->frontmostPid();
  if (!front || *front != pid) return false;
  if (!position) return true;
  return ownsPoint(*windows, pid, mapPosition(position->x, position->y, streamer.frame()));
}

void InputInjector::raiseForInput(const CaptureStreamer::Ptr& streamer, std::optional<Point> position, Then then) {
  // A whole display has no application to bring forward.
  if (streamer->isDisplayMode()) return then(*this, true);
  const auto pid = streamer->pid();
  if (isInputTarget(pid, position, *streamer)) return then(*this, true);
  if (services_.windows) raiseWindow(*services_.windows, pid, streamer->frame());
  raising_ = true;
  pollRaise(streamer, position, 1, std::move(then));
}

void InputInjector::pollRaise(const CaptureStreamer::Ptr& streamer, std::optional<Point> position, int attempt,
                              Then then) {
  CORVALIN_DCHECK_ON(services_.queue);
  // The wait is a timer on the session queue, never a sleep: the session
  // keeps serving frames and requests while the window manager acts.
  raiseTimer_ = services_.scheduler->after(
      services_.queue, kRaiseInterval, [weak = weak_from_this(), streamer, position, attempt, then = std::move(then)] {
        auto self = weak.lock();
        if (!self) return;
        const auto pid = streamer->pid();
        // The frame is read afresh: the raise may have moved the window.
        const bool raised = self->isInputTarget(pid, position, *streamer);
        if (!raised && attempt < kRaiseAttempts) {
          self->pollRaise(streamer, position, attempt + 1, then);
          return;
        }
        if (raised) {
          log("raised " + std::to_string(pid) + " after " +
              std::to_string(attempt * std::chrono::duration_cast<std::chrono::milliseconds>(kRaiseInterval).count()) +
              " ms");
        } else {
          log("input dropped: " + std::to_string(pid) + " could not be brought in front");
        }
        self->raising_ = false;
        then(*self, raised);
        self->drain();
      });
}

// ---- Pointer ----------------------------------------------------------------

void InputInjector::mouse(const ClientMessage::Mouse& message, const CaptureStreamer::Ptr& streamer) {
  if ((message.action == MouseAction::up || message.action == MouseAction::drag) && droppingMouse_) {
    // The rest of a gesture whose press never reached the application.
    if (message.action == MouseAction::up) droppingMouse_ = false;
    return;
  }
  if (message.action == MouseAction::down) {
    raiseForInput(streamer, Point{message.x, message.y}, [message, streamer](InputInjector& self, bool raised) {
      self.droppingMouse_ = !raised;
      if (raised) self.postMouse(message, *streamer);
    });
    return;
  }
  postMouse(message, *streamer);
}

void InputInjector::postMouse(const ClientMessage::Mouse& message, const CaptureStreamer& streamer) {
  const Point point = mapPosition(message.x, message.y, streamer.frame());
  const PointerEvent event = pointerEvent(message, buttonDown_);
  int state = 1;
  if (message.action == MouseAction::down || message.action == MouseAction::up) {
    state = clickState(message.clickCount);
    if (message.action == MouseAction::down) {
      buttonDown_ = message.button;
    } else {
      buttonDown_.reset();
    }
  }
  services_.sink->postPointer(event, point, state);
}

// ---- Scrolling --------------------------------------------------------------

void InputInjector::scroll(const ClientMessage::Scroll& message, const CaptureStreamer& streamer) {
  // No raise for scrolling: a window stream only scrolls what the streamed
  // application shows at that point.
  if (!streamer.isDisplayMode()) {
    const Point point = mapPosition(message.x, message.y, streamer.frame());
    if (!services_.windows || !ownsPoint(*services_.windows, streamer.pid(), point)) return;
  }
  const Rect area = streamer.frame();
  // std::round takes halves away from zero.
  const double vertical = std::round(message.dy * area.height);
  const double horizontal = std::round(message.dx * area.width);
  if (vertical == 0 && horizontal == 0) return;
  if (!fitsWheel(vertical) || !fitsWheel(horizontal)) return;
  services_.sink->postScroll(mapPosition(message.x, message.y, area), static_cast<std::int32_t>(vertical),
                             static_cast<std::int32_t>(horizontal));
}

// ---- Keys and text ----------------------------------------------------------

void InputInjector::key(const ClientMessage::Key& message, const CaptureStreamer::Ptr& streamer) {
  // Exactly the four modifiers; the upper bits mean nothing.
  const InputModifiers modifiers{
      static_cast<std::uint8_t>(message.modifiers.rawValue & (InputModifiers::command | InputModifiers::shift |
                                                              InputModifiers::option | InputModifiers::control))};
  if (!message.down) {
    // A release never waits for a raise: a held key must come up.
    services_.sink->postKey(message.keyCode, false, modifiers);
    return;
  }
  raiseForInput(streamer, std::nullopt, [message, modifiers](InputInjector& self, bool raised) {
    if (raised) self.services_.sink->postKey(message.keyCode, true, modifiers);
  });
}

void InputInjector::text(const ClientMessage::Text& message, const CaptureStreamer::Ptr& streamer) {
  raiseForInput(streamer, std::nullopt, [text = message.text](InputInjector& self, bool raised) {
    if (raised) self.type(text);
  });
}

void InputInjector::type(const std::string& text) {
  Typing typing;
  typing.text = std::make_shared<const std::string>(text);
  typing.characters = graphemeClusters(*typing.text, kTextLimit);
  if (typing.characters.empty()) return;
  typing_ = std::move(typing);
  // drain() goes on with it.
}

bool InputInjector::typeSome() {
  auto& sink = *services_.sink;
  Typing& typing = *typing_;
  const auto& characters = typing.characters;
  const std::size_t end = std::min(characters.size(), typing.next + kTextSlice);
  InputSink::TextProgress progress{0, Duration{}};
  std::size_t asked = 1;
  if (characters[typing.next] == "\n" || characters[typing.next] == "\r") {
    sink.postKey(kReturnKeyCode, true, InputModifiers{});
    sink.postKey(kReturnKeyCode, false, InputModifiers{});
    progress.typed = 1;
  } else {
    // Everything else, CR LF included, is typed as the character itself, up
    // to the next line break.
    std::size_t last = typing.next;
    while (last < end && characters[last] != "\n" && characters[last] != "\r") ++last;
    const std::span<const std::string_view> run(characters.data() + typing.next, last - typing.next);
    progress = sink.typeText(run);
    progress.typed = std::min(progress.typed, run.size());
    asked = run.size();
  }
  typing.next += progress.typed;
  if (typing.next >= characters.size()) {
    typing_.reset();
    return true;
  }
  // The session queue serves its other work between slices; a sink that
  // must wait is given the time it asked for.
  typingScheduled_ = true;
  auto resume = [weak = weak_from_this(), run = ++typingRun_] {
    auto self = weak.lock();
    if (!self || self->typingRun_ != run) return;
    self->typingScheduled_ = false;
    self->drain();
  };
  if (progress.typed < asked) {
    typingTimer_ = services_.scheduler->after(
        services_.queue, std::max<Duration>(progress.retryAfter, kTextRetryMinimum), std::move(resume));
  } else {
    services_.queue->post(std::move(resume));
  }
  return false;
}

}  // namespace corvalin
