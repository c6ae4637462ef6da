// Decoding the window properties the window list reads, from replies built
// byte for byte as the X server sends them: well-formed values, and the
// missing, short or mistyped ones a client can set, which must read as unset.
#include "platform/x11/x11_window_properties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace corvalin::x11 {
namespace {

constexpr xcb_atom_t kAbove = 301, kHidden = 302, kFullscreen = 303;

// A GetProperty reply as xcb hands it out: the fixed header, then the value.
class PropertyReply {
 public:
  // `format` 8, 16 or 32 (0 for an unset property); `bytes` the value.
  PropertyReply(std::uint8_t format, std::vector<std::uint8_t> bytes, std::uint32_t bytesAfter = 0)
      : storage_((sizeof(xcb_get_property_reply_t) + bytes.size() + 3) / 4) {
    xcb_get_property_reply_t header{};
    header.response_type = XCB_GET_PROPERTY;
    header.format = format;
    header.type = format == 0 ? XCB_ATOM_NONE : XCB_ATOM_CARDINAL;
    header.length = static_cast<std::uint32_t>((bytes.size() + 3) / 4);
    header.bytes_after = bytesAfter;
    header.value_len = format == 0 ? 0 : static_cast<std::uint32_t>(bytes.size() / (format / 8));
    std::memcpy(storage_.data(), &header, sizeof header);
    if (!bytes.empty()) {
      std::memcpy(reinterpret_cast<std::uint8_t*>(storage_.data()) + sizeof header, bytes.data(), bytes.size());
    }
  }

  static PropertyReply longs(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> bytes(values.size() * 4);
    if (!bytes.empty()) std::memcpy(bytes.data(), std::data(values), bytes.size());
    return PropertyReply(32, std::move(bytes));
  }

  const xcb_get_property_reply_t* get() const {
    return reinterpret_cast<const xcb_get_property_reply_t*>(storage_.data());
  }

 private:
  std::vector<std::uint32_t> storage_;
};

// The malformed replies every decoder must read as "unset".
struct Malformed {
  std::string what;
  std::optional<PropertyReply> reply;  // none: no reply at all (an X error)
};

std::vector<Malformed> malformedReplies() {
  return {
      {"no reply", std::nullopt},
      {"unset property", PropertyReply(0, {})},
      {"empty value", PropertyReply(32, {})},
      {"another type than asked (value withheld)", PropertyReply(32, {}, 16)},
      {"8-bit value", PropertyReply(8, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0})},
      {"16-bit value", PropertyReply(16, {1, 0, 2, 0, 3, 0, 4, 0})},
  };
}

const xcb_get_property_reply_t* raw(const Malformed& m) {
  return m.reply ? m.reply->get() : nullptr;
}

TEST(X11WindowProperties, MalformedRepliesReadAsUnset) {
  Atoms atoms;
  atoms.stateHidden = kHidden;
  for (const Malformed& m : malformedReplies()) {
    SCOPED_TRACE(m.what);
    EXPECT_FALSE(frameExtents(raw(m)));
    EXPECT_FALSE(stateHidden(atoms, raw(m)));
    EXPECT_FALSE(firstCardinal(raw(m)));
    EXPECT_FALSE(processId(raw(m)));
    EXPECT_FALSE(opacity(raw(m)));
    EXPECT_TRUE(atomList(raw(m)).empty());
    EXPECT_TRUE(windowList(raw(m)).empty());
    EXPECT_FALSE(reservedStrut(raw(m), raw(m), 1920, 1080));
  }
}

TEST(X11WindowProperties, FrameExtentsNeedExactlyFourValues) {
  struct Case {
    std::string what;
    PropertyReply reply;
    std::optional<FrameExtents> expected;
  };
  const Case cases[] = {
      {"left, right, top, bottom", PropertyReply::longs({1, 2, 30, 4}), FrameExtents{1, 2, 30, 4}},
      {"no frame", PropertyReply::longs({0, 0, 0, 0}), FrameExtents{0, 0, 0, 0}},
      {"short", PropertyReply::longs({5, 5, 25}), std::nullopt},
      {"one value", PropertyReply::longs({5}), std::nullopt},
      {"too long", PropertyReply::longs({5, 5, 25, 5, 9}), std::nullopt},
      // A trailing odd byte makes a 32-bit value of 3.75 longs: read as three.
      {"ragged", PropertyReply(32, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(frameExtents(c.reply.get()), c.expected);
  }
}

TEST(X11WindowProperties, FrameGrowsTheClientRectangleByTheExtents) {
  const Rect client{100, 200, 640, 480};
  struct Case {
    std::optional<FrameExtents> extents;
    Rect expected;
  };
  const Case cases[] = {
      {std::nullopt, client},
      {FrameExtents{0, 0, 0, 0}, client},
      // A title bar on top and a thin border elsewhere.
      {FrameExtents{1, 2, 30, 4}, Rect{99, 170, 643, 514}},
      // Larger than the position: the frame reaches past the screen's edge.
      {FrameExtents{150, 0, 250, 0}, Rect{-50, -50, 790, 730}},
  };
  for (const Case& c : cases) {
    const Rect frame = frameOf(client, c.extents);
    EXPECT_EQ(frame.x, c.expected.x);
    EXPECT_EQ(frame.y, c.expected.y);
    EXPECT_EQ(frame.width, c.expected.width);
    EXPECT_EQ(frame.height, c.expected.height);
  }
}

TEST(X11WindowProperties, HiddenWhereverItIsInTheState) {
  Atoms atoms;
  atoms.stateHidden = kHidden;
  struct Case {
    std::string what;
    PropertyReply reply;
    bool hidden;
  };
  const Case cases[] = {
      {"alone", PropertyReply::longs({kHidden}), true},
      {"last of several", PropertyReply::longs({kAbove, kFullscreen, kHidden}), true},
      {"first of several", PropertyReply::longs({kHidden, kAbove}), true},
      {"other states only", PropertyReply::longs({kAbove, kFullscreen}), false},
      {"no state", PropertyReply::longs({}), false},
      // The atom's number in bytes: not an atom list.
      {"8-bit value", PropertyReply(8, {kHidden & 0xFF, kHidden >> 8, 0, 0}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(stateHidden(atoms, c.reply.get()), c.hidden);
  }
}

TEST(X11WindowProperties, OneValueProperties) {
  struct Case {
    std::string what;
    PropertyReply reply;
    std::optional<std::uint32_t> first;
    std::optional<std::int32_t> pid;
    std::optional<double> alpha;
  };
  const Case cases[] = {
      {"zero", PropertyReply::longs({0}), 0u, std::nullopt, 0.0},
      {"small", PropertyReply::longs({4321}), 4321u, 4321, 4321.0 / 0xFFFFFFFFu},
      {"all desktops", PropertyReply::longs({0xFFFFFFFF}), 0xFFFFFFFFu, -1, 1.0},
      {"half opaque", PropertyReply::longs({0x7FFFFFFF}), 0x7FFFFFFFu, 0x7FFFFFFF, 0x7FFFFFFF / double(0xFFFFFFFFu)},
      // Only the first value counts.
      {"more than one", PropertyReply::longs({7, 8}), 7u, 7, 7.0 / 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(firstCardinal(c.reply.get()), c.first);
    EXPECT_EQ(processId(c.reply.get()), c.pid);
    ASSERT_EQ(opacity(c.reply.get()).has_value(), c.alpha.has_value());
    if (c.alpha) {
      EXPECT_DOUBLE_EQ(*opacity(c.reply.get()), *c.alpha);
    }
  }
}

TEST(X11WindowProperties, StrutsFromThePartialFormElseTheWholeEdges) {
  const PropertyReply partial = PropertyReply::longs({0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 100, 899});
  const Strut partialStrut{0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 100, 899};
  const PropertyReply full = PropertyReply::longs({30, 0, 24, 0});
  // The old form: the strips run along the whole of their edges.
  const Strut fullStrut{30, 0, 24, 0, 0, 1080, 0, 1080, 0, 1920, 0, 1920};
  const PropertyReply shortPartial = PropertyReply::longs({0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 100});
  const PropertyReply shortFull = PropertyReply::longs({30, 0, 24});
  const PropertyReply sixteenBit(16, {0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 131, 3});
  struct Case {
    std::string what;
    const xcb_get_property_reply_t* partial;
    const xcb_get_property_reply_t* full;
    std::optional<Strut> expected;
  };
  const Case cases[] = {
      {"partial form", partial.get(), nullptr, partialStrut},
      {"partial form wins over the old one", partial.get(), full.get(), partialStrut},
      {"old form only", nullptr, full.get(), fullStrut},
      {"short partial form: the old one", shortPartial.get(), full.get(), fullStrut},
      {"partial form of 16-bit values: the old one", sixteenBit.get(), full.get(), fullStrut},
      {"short partial form alone", shortPartial.get(), nullptr, std::nullopt},
      {"short old form", nullptr, shortFull.get(), std::nullopt},
      {"neither", nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reservedStrut(c.partial, c.full, 1920, 1080), c.expected);
  }
}

TEST(X11WindowProperties, ListsKeepTheirOrder) {
  const PropertyReply types = PropertyReply::longs({kFullscreen, kAbove, kHidden});
  EXPECT_EQ(atomList(types.get()), (std::vector<xcb_atom_t>{kFullscreen, kAbove, kHidden}));
  const PropertyReply stacking = PropertyReply::longs({0x600003, 0x400001, 0x800010});
  EXPECT_EQ(windowList(stacking.get()), (std::vector<xcb_window_t>{0x600003, 0x400001, 0x800010}));
  const PropertyReply none = PropertyReply::longs({});
  EXPECT_TRUE(windowList(none.get()).empty());
}

}  // namespace
}  // namespace corvalin::x11
