#include "platform/x11/x11_spare_keycodes.h"

#include <algorithm>
#include <tuple>

namespace corvalin::x11 {

SpareKeycodes::SpareKeycodes(std::vector<std::uint8_t> keycodes, int levels)
    : levels_(std::clamp(levels, 1, kMaxLevels)) {
  std::sort(keycodes.begin(), keycodes.end());
  keycodes.erase(std::unique(keycodes.begin(), keycodes.end()), keycodes.end());
  for (std::uint8_t k : keycodes) slots_.push_back(Slot{k, {}, {}, false});
}

std::optional<SpareKeycodes::Choice> SpareKeycodes::choose(Symbols symbols, TimePoint now, int usableLevels) const {
  const int usable = symbols.cased() ? 1 : std::clamp(usableLevels, 1, levels_);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const Key& key = slots_[i].key;
    if (symbols.symbol == 0) break;
    if (symbols.cased()) {
      if (key.cased && key.symbols[0] == symbols.symbol && key.symbols[1] == symbols.shifted) {
        return Choice{i, 0, false, now};
      }
      continue;
    }
    if (key.cased) continue;
    for (int level = 0; level < usable; ++level) {
      if (key.symbols[static_cast<std::size_t>(level)] == symbols.symbol) return Choice{i, level, false, now};
    }
  }
  // A new place. Taking a whole keycode (a cased pair, or a keycode changing
  // kind) drops every symbol it has: all of them must be free.
  std::optional<Choice> best;
  std::optional<TimePoint> bestUse;
  auto consider = [&](std::size_t i, int level, std::optional<TimePoint> used) {
    const TimePoint ready = used ? std::max(now, *used + kReuseAfter) : now;
    const auto rank = [](TimePoint r, std::optional<TimePoint> u) {
      return std::make_tuple(r, u.has_value(), u.value_or(TimePoint{}));
    };
    if (!best || rank(ready, used) < rank(best->notBefore, bestUse)) {
      best = Choice{i, level, true, ready};
      bestUse = used;
    }
  };
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const Slot& slot = slots_[i];
    if (slot.held) continue;
    std::optional<TimePoint> latest;
    for (const auto& used : slot.lastUse) {
      if (used && (!latest || *used > *latest)) latest = used;
    }
    if (symbols.cased() || slot.key.cased) {
      consider(i, 0, latest);
      continue;
    }
    for (int level = 0; level < usable; ++level) consider(i, level, slot.lastUse[static_cast<std::size_t>(level)]);
  }
  return best;
}

std::optional<TimePoint> SpareKeycodes::readyAt(Symbols symbols, TimePoint now, int usableLevels) const {
  const auto choice = choose(symbols, now, usableLevels);
  if (!choice) return std::nullopt;
  return choice->notBefore;
}

std::optional<SpareKeycodes::Lease> SpareKeycodes::lease(Symbols symbols, TimePoint now, int usableLevels) {
  const auto choice = choose(symbols, now, usableLevels);
  if (!choice) return std::nullopt;
  Slot& slot = slots_[choice->slot];
  const auto level = static_cast<std::size_t>(choice->level);
  if (choice->bind) {
    if (symbols.cased() || slot.key.cased) {
      slot.key = Key{};
      slot.lastUse = {};
    }
    slot.key.cased = symbols.cased();
    slot.key.symbols[level] = symbols.symbol;
    if (symbols.cased()) slot.key.symbols[1] = symbols.shifted;
  }
  slot.lastUse[level] = choice->notBefore;
  return Lease{slot.keycode, choice->level, choice->bind, choice->notBefore};
}

void SpareKeycodes::pressed(std::uint8_t keycode, TimePoint now, int level) {
  for (Slot& slot : slots_) {
    if (slot.keycode == keycode) {
      slot.held = true;
      slot.lastUse[static_cast<std::size_t>(std::clamp(level, 0, kMaxLevels - 1))] = now;
    }
  }
}

void SpareKeycodes::released(std::uint8_t keycode, TimePoint now, int level) {
  for (Slot& slot : slots_) {
    if (slot.keycode == keycode) {
      slot.held = false;
      slot.lastUse[static_cast<std::size_t>(std::clamp(level, 0, kMaxLevels - 1))] = now;
    }
  }
}

SpareKeycodes::Key SpareKeycodes::key(std::uint8_t keycode) const {
  for (const Slot& slot : slots_) {
    if (slot.keycode == keycode) return slot.key;
  }
  return Key{};
}

bool SpareKeycodes::anyHeld() const {
  return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.held; });
}

std::vector<std::uint8_t> SpareKeycodes::bound() const {
  std::vector<std::uint8_t> keycodes;
  for (const Slot& slot : slots_) {
    const auto& s = slot.key.symbols;
    if (std::any_of(s.begin(), s.end(), [](std::uint32_t k) { return k != 0; })) keycodes.push_back(slot.keycode);
  }
  return keycodes;
}

void SpareKeycodes::clear() {
  for (Slot& slot : slots_) {
    slot.key = Key{};
    slot.held = false;
  }
}

}  // namespace corvalin::x11
