#include "platform/x11/x11_window_properties.h"

namespace corvalin::x11 {

std::optional<FrameExtents> frameExtents(const xcb_get_property_reply_t* reply) {
  const auto e = cardinals(reply);
  if (e.size() != 4) return std::nullopt;
  return FrameExtents{e[0], e[1], e[2], e[3]};
}

Rect frameOf(const Rect& client, const std::optional<FrameExtents>& extents) {
  if (!extents) return client;
  const auto& [left, right, top, bottom] = *extents;
  return {client.x - left, client.y - top, client.width + left + right, client.height + top + bottom};
}

bool stateHidden(const Atoms& atoms, const xcb_get_property_reply_t* reply) {
  for (const std::uint32_t atom : cardinals(reply)) {
    if (atom == atoms.stateHidden) return true;
  }
  return false;
}

std::optional<std::uint32_t> firstCardinal(const xcb_get_property_reply_t* reply) {
  const auto values = cardinals(reply);
  if (values.empty()) return std::nullopt;
  return values[0];
}

std::optional<std::int32_t> processId(const xcb_get_property_reply_t* reply) {
  const auto pid = firstCardinal(reply);
  if (!pid || *pid == 0) return std::nullopt;
  return static_cast<std::int32_t>(*pid);
}

std::optional<double> opacity(const xcb_get_property_reply_t* reply) {
  const auto value = firstCardinal(reply);
  if (!value) return std::nullopt;
  return static_cast<double>(*value) / 0xFFFFFFFFu;
}

std::optional<Strut> reservedStrut(const xcb_get_property_reply_t* partial, const xcb_get_property_reply_t* full,
                                   std::uint32_t rootWidth, std::uint32_t rootHeight) {
  if (const auto s = cardinals(partial); s.size() == 12) {
    return Strut{s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11]};
  }
  const auto s = cardinals(full);
  if (s.size() != 4) return std::nullopt;
  const std::uint32_t w = rootWidth, h = rootHeight;
  return Strut{s[0], s[1], s[2], s[3], 0, h, 0, h, 0, w, 0, w};
}

std::vector<xcb_atom_t> atomList(const xcb_get_property_reply_t* reply) {
  const auto values = cardinals(reply);
  return std::vector<xcb_atom_t>(values.begin(), values.end());
}

std::vector<xcb_window_t> windowList(const xcb_get_property_reply_t* reply) {
  const auto values = cardinals(reply);
  return std::vector<xcb_window_t>(values.begin(), values.end());
}

}  // namespace corvalin::x11
