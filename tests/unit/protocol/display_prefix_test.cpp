#include "protocol/display_prefix.h"

#include <gtest/gtest.h>

namespace corvalin {
namespace {

TEST(DisplayPrefix, ReadsDecimalDisplayIDsThatFitUnsigned32Bits) {
  struct Case {
    const char* bundleID;
    std::optional<std::uint32_t> id;
  };
  const Case cases[] = {
      {"display:1", 1u},
      {"display:0", 0u},
      {"display:0042", 42u},
      {"display:4294967295", 4294967295u},
      {"display:4294967296", std::nullopt},  // one above UInt32
      {"display:99999999999999999999", std::nullopt},
      {"display:", std::nullopt},
      {"display:-1", std::nullopt},
      {"display:+1", std::nullopt},
      {"display: 1", std::nullopt},
      {"display:1 ", std::nullopt},
      {"display:1a", std::nullopt},
      {"display:0x10", std::nullopt},
      {"Display:1", std::nullopt},
      {"displays:1", std::nullopt},
      {"org.gnome.Calculator", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(displayIDFromBundleID(c.bundleID), c.id) << c.bundleID;
}

TEST(DisplayPrefix, BuildsTheBundleIDItReads) {
  EXPECT_EQ(displayBundleID(69733378), "display:69733378");
  EXPECT_EQ(displayIDFromBundleID(displayBundleID(4294967295u)), 4294967295u);
}

}  // namespace
}  // namespace corvalin
