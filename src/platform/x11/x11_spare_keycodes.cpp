#include "platform/x11/x11_spare_keycodes.h"

#include <algorithm>

namespace corvalin::x11 {

SpareKeycodes::SpareKeycodes(std::vector<std::uint8_t> keycodes) {
  std::sort(keycodes.begin(), keycodes.end());
  keycodes.erase(std::unique(keycodes.begin(), keycodes.end()), keycodes.end());
  for (std::uint8_t k : keycodes) slots_.push_back(Slot{k, 0, std::nullopt, false});
}

std::optional<SpareKeycodes::Lease> SpareKeycodes::lease(std::uint32_t keysym, TimePoint now) {
  for (Slot& slot : slots_) {
    if (slot.keysym == keysym && keysym != 0) {
      slot.lastUse = now;
      return Lease{slot.keycode, false, now};
    }
  }
  // Never used first (lowest keycode), then the least recently used.
  Slot* best = nullptr;
  for (Slot& slot : slots_) {
    if (slot.held) continue;
    if (!best) {
      best = &slot;
      continue;
    }
    if (!slot.lastUse) {
      if (best->lastUse) best = &slot;
      continue;
    }
    if (best->lastUse && *slot.lastUse < *best->lastUse) best = &slot;
  }
  if (!best) return std::nullopt;
  const TimePoint notBefore = best->lastUse ? std::max(now, *best->lastUse + kReuseAfter) : now;
  best->keysym = keysym;
  best->lastUse = notBefore;
  return Lease{best->keycode, true, notBefore};
}

void SpareKeycodes::pressed(std::uint8_t keycode, TimePoint now) {
  for (Slot& slot : slots_) {
    if (slot.keycode == keycode) {
      slot.held = true;
      slot.lastUse = now;
    }
  }
}

void SpareKeycodes::released(std::uint8_t keycode, TimePoint now) {
  for (Slot& slot : slots_) {
    if (slot.keycode == keycode) {
      slot.held = false;
      slot.lastUse = now;
    }
  }
}

bool SpareKeycodes::anyHeld() const {
  return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.held; });
}

std::vector<std::uint8_t> SpareKeycodes::bound() const {
  std::vector<std::uint8_t> keycodes;
  for (const Slot& slot : slots_) {
    if (slot.keysym != 0) keycodes.push_back(slot.keycode);
  }
  return keycodes;
}

void SpareKeycodes::clear() {
  for (Slot& slot : slots_) {
    slot.keysym = 0;
    slot.held = false;
  }
}

}  // namespace corvalin::x11
