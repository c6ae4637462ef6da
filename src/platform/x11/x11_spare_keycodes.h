#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/dispatch/scheduler.h"

namespace corvalin::x11 {

// Keycodes without symbols, lent to characters the keyboard layout lacks.
// Clients look a key's symbol up when they process its event, some time
// after it was sent, so a keycode keeps its symbol while typing goes on: the
// same character reuses it, a new one takes the least recently used keycode,
// never one used in the last 50 ms. When typing stops the owner restores all
// of them at once (a keymap change costs every client, the window manager
// most, so they are batched).
//
// Plain bookkeeping, no X calls; its owner serializes use.
class SpareKeycodes {
 public:
  static constexpr Duration kReuseAfter = std::chrono::milliseconds(50);

  explicit SpareKeycodes(std::vector<std::uint8_t> keycodes = {});

  struct Lease {
    std::uint8_t keycode = 0;
    bool bind = false;    // the keycode must be given the symbol first
    TimePoint notBefore;  // when it may be bound (now, or 50 ms after its last use)
  };

  // A keycode for `keysym` at `now`; none when there are no spare keycodes
  // or all of them are held down.
  std::optional<Lease> lease(std::uint32_t keysym, TimePoint now);

  // When `lease` would give `keysym` a keycode without waiting: `now` or
  // later; none when there is no keycode for it at all. Changes nothing.
  std::optional<TimePoint> readyAt(std::uint32_t keysym, TimePoint now) const;

  // The key was pressed (held until `released`) / released at `now`.
  void pressed(std::uint8_t keycode, TimePoint now);
  void released(std::uint8_t keycode, TimePoint now);

  bool anyHeld() const;
  // Keycodes currently given a symbol, ascending.
  std::vector<std::uint8_t> bound() const;
  // After the owner restored the keymap: nothing is bound any more.
  void clear();
  std::size_t size() const { return slots_.size(); }

 private:
  struct Slot {
    std::uint8_t keycode = 0;
    std::uint32_t keysym = 0;  // 0: unbound
    std::optional<TimePoint> lastUse;
    bool held = false;
  };
  // The slot `lease` takes for `keysym`: its own, else never used first
  // (lowest keycode), then the least recently used; none when all are held.
  const Slot* choose(std::uint32_t keysym) const;
  std::vector<Slot> slots_;
};

}  // namespace corvalin::x11
