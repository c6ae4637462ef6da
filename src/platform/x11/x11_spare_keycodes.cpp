#include "platform/x11/x11_spare_keycodes.h"

#include <algorithm>

namespace corvalin::x11 {

SpareKeycodes::SpareKeycodes(std::vector<std::uint8_t> keycodes) {
  std::sort(keycodes.begin(), keycodes.end());
  keycodes.erase(std::unique(keycodes.begin(), keycodes.end()), keycodes.end());
  for (std::uint8_t k : keycodes) slots_.push_back(Slot{k, 0, std::nullopt, false});
}

const SpareKeycodes::Slot* SpareKeycodes::choose(std::uint32_t keysym) const {
  for (const Slot& slot : slots_) {
    if (slot.keysym == keysym && keysym != 0) return &slot;
  }
  const Slot* best = nullptr;
  for (const Slot& slot : slots_) {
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
  return best;
}

std::optional<TimePoint> SpareKeycodes::readyAt(std::uint32_t keysym, TimePoint now) const {
  const Slot* slot = choose(keysym);
  if (!slot) return std::nullopt;
  if (slot->keysym == keysym && keysym != 0) return now;
  return slot->lastUse ? std::max(now, *slot->lastUse + kReuseAfter) : now;
}

std::optional<SpareKeycodes::Lease> SpareKeycodes::lease(std::uint32_t keysym, TimePoint now) {
  const Slot* chosen = choose(keysym);
  if (!chosen) return std::nullopt;
  Slot& slot = slots_[static_cast<std::size_t>(chosen - slots_.data())];
  if (slot.keysym == keysym && keysym != 0) {
    slot.lastUse = now;
    return Lease{slot.keycode, false, now};
  }
  const TimePoint notBefore = slot.lastUse ? std::max(now, *slot.lastUse + kReuseAfter) : now;
  slot.keysym = keysym;
  slot.lastUse = notBefore;
  return Lease{slot.keycode, true, notBefore};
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
