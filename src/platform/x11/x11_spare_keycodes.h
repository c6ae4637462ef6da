#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/dispatch/scheduler.h"

namespace corvalin::x11 {

// Keycodes without symbols, lent to characters the keyboard layout lacks.
// Clients look a key's symbol up when they process its event, some time
// after it was sent (and they read the keymap anew, as it is by then, once
// they see it changed), so a symbol keeps its place while typing goes on:
// the same character reuses it, a new one takes the least recently used
// place, never one used in the last 50 ms. The owner counts that use from
// when the server has confirmed it handled the key. When typing stops the
// owner restores all of them at once (a keymap change costs every client,
// the window manager most, so they are batched).
//
// A place is a keycode and a level. A character with two cases takes a
// keycode of its own (lower case alone, upper case with Shift, so that Caps
// Lock acts on it as on a letter key). Characters without case share
// keycodes, one per level: alone, with Shift, and where the keymap has a
// third-level key and a four-level key type, with it and with both. More
// places per keycode mean a keycode is taken back less often.
//
// Plain bookkeeping, no X calls; its owner serializes use.
class SpareKeycodes {
 public:
  static constexpr Duration kReuseAfter = std::chrono::milliseconds(50);
  static constexpr int kMaxLevels = 4;

  // `levels`: places per keycode for characters without case: 1, 2 or 4.
  explicit SpareKeycodes(std::vector<std::uint8_t> keycodes = {}, int levels = 1);

  // A character's symbols: `shifted` differs from `symbol` for one with two
  // cases (lower, upper).
  struct Symbols {
    std::uint32_t symbol = 0, shifted = 0;
    bool cased() const { return shifted != symbol; }
  };
  struct Lease {
    std::uint8_t keycode = 0;
    int level = 0;        // 0-based; always 0 for a character with two cases
    bool bind = false;    // the keycode must be given its new symbols first
    TimePoint notBefore;  // when it may be bound (now, or 50 ms after its last use)
  };

  // A place for `symbols` at `now`, among the first `usableLevels` levels;
  // none when there are no spare keycodes or all of them are held down.
  std::optional<Lease> lease(Symbols symbols, TimePoint now, int usableLevels = kMaxLevels);
  std::optional<Lease> lease(std::uint32_t keysym, TimePoint now) { return lease(Symbols{keysym, keysym}, now); }

  // When `lease` would give `symbols` a place without waiting: `now` or
  // later; none when there is no place for it at all. Changes nothing.
  std::optional<TimePoint> readyAt(Symbols symbols, TimePoint now, int usableLevels = kMaxLevels) const;
  std::optional<TimePoint> readyAt(std::uint32_t keysym, TimePoint now) const {
    return readyAt(Symbols{keysym, keysym}, now);
  }

  // The key was pressed at `level` (held until `released`) / released or
  // confirmed handled by the server at `now`.
  void pressed(std::uint8_t keycode, TimePoint now, int level = 0);
  void released(std::uint8_t keycode, TimePoint now, int level = 0);

  // What a keycode holds: a cased pair on levels 0 and 1, or one symbol per
  // level (0: none).
  struct Key {
    bool cased = false;
    std::array<std::uint32_t, kMaxLevels> symbols{};
  };
  Key key(std::uint8_t keycode) const;
  int levels() const { return levels_; }

  bool anyHeld() const;
  // Keycodes currently given a symbol, ascending.
  std::vector<std::uint8_t> bound() const;
  // After the owner restored the keymap: nothing is bound any more.
  void clear();
  std::size_t size() const { return slots_.size(); }

 private:
  struct Slot {
    std::uint8_t keycode = 0;
    Key key;
    std::array<std::optional<TimePoint>, kMaxLevels> lastUse;
    bool held = false;
  };
  struct Choice {
    std::size_t slot = 0;
    int level = 0;
    bool bind = false;
    TimePoint notBefore;
  };
  // The place `lease` takes: the symbol's own, else the one free soonest
  // (never used first, then the least recently used, lowest keycode and
  // level on a tie); none when all are held.
  std::optional<Choice> choose(Symbols symbols, TimePoint now, int usableLevels) const;
  std::vector<Slot> slots_;
  int levels_ = 1;
};

}  // namespace corvalin::x11
