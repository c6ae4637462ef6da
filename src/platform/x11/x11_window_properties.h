#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/geometry.h"
#include "platform/x11/x11_connection.h"

namespace corvalin::x11 {

// The window properties the window list reads, decoded from their replies.
// Shared by WindowTracker and WindowBatch so that both read a window alike.
// Lenient, as cardinals() is: a missing reply, a property of another format
// or a value too short reads as a window that never set the property.

// _NET_FRAME_EXTENTS: left, right, top, bottom; exactly four values or none.
using FrameExtents = std::array<std::uint32_t, 4>;
std::optional<FrameExtents> frameExtents(const xcb_get_property_reply_t* reply);

// The outer frame of a client rectangle: grown by the extents, the client
// rectangle itself without them.
Rect frameOf(const Rect& client, const std::optional<FrameExtents>& extents);

// Whether _NET_WM_STATE holds _NET_WM_STATE_HIDDEN (minimized).
bool stateHidden(const Atoms& atoms, const xcb_get_property_reply_t* reply);

// The first value of a one-value property: _NET_WM_DESKTOP,
// _NET_CURRENT_DESKTOP.
std::optional<std::uint32_t> firstCardinal(const xcb_get_property_reply_t* reply);

// _NET_WM_PID; none when unset or 0, which no client has.
std::optional<std::int32_t> processId(const xcb_get_property_reply_t* reply);

// _NET_WM_WINDOW_OPACITY as a fraction: 0xFFFFFFFF is opaque.
std::optional<double> opacity(const xcb_get_property_reply_t* reply);

// The strips along the root's edges a dock reserves: left, right, top,
// bottom widths, then where each strip starts and ends along its edge (left,
// right: y; top, bottom: x). _NET_WM_STRUT_PARTIAL, else the older
// _NET_WM_STRUT, whose strips span the whole edge of a `rootWidth` x
// `rootHeight` root; none when neither is complete.
using Strut = std::array<std::uint32_t, 12>;
std::optional<Strut> reservedStrut(const xcb_get_property_reply_t* partial, const xcb_get_property_reply_t* full,
                                   std::uint32_t rootWidth, std::uint32_t rootHeight);

// A list of atoms (_NET_WM_WINDOW_TYPE, in order of preference) or windows
// (_NET_CLIENT_LIST and its stacking order).
std::vector<xcb_atom_t> atomList(const xcb_get_property_reply_t* reply);
std::vector<xcb_window_t> windowList(const xcb_get_property_reply_t* reply);

}  // namespace corvalin::x11
