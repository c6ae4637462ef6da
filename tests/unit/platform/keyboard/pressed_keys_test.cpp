// The modifier bookkeeping both input backends share: which presses and
// releases a device key turns into so it arrives with exactly its stated
// modifiers, and that nothing stays held.
#include "platform/keyboard/pressed_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvalin::keyboard {
namespace {

constexpr std::uint8_t kA = 30 + 8, kB = 48 + 8, kRightShift = 54 + 8, kRightControl = 97 + 8;
constexpr std::uint8_t kShift = InputModifiers::shift, kCommand = InputModifiers::command,
                       kControl = InputModifiers::control, kOption = InputModifiers::option;

KeyEvent down(std::uint8_t k) {
  return {k, true};
}
KeyEvent up(std::uint8_t k) {
  return {k, false};
}

struct Step {
  std::uint8_t keycode;
  bool down;
  std::uint8_t flags;
  std::vector<KeyEvent> sent;
};

struct Case {
  std::string name;
  std::vector<Step> steps;
};

TEST(PressedKeys, KeysArriveWithExactlyTheirStatedModifiers) {
  const std::vector<Case> cases = {
      {"a flag is pressed for the key and let go after it",
       {{kA, true, kShift, {down(kLeftShiftKeycode), down(kA)}}, {kA, false, kShift, {up(kA), up(kLeftShiftKeycode)}}}},
      {"Command and Control both mean Control; Option is Alt",
       {{kA, true, kCommand | kOption, {down(kLeftControlKeycode), down(kLeftAltKeycode), down(kA)}},
        {kA, false, kCommand | kOption, {up(kA), up(kLeftControlKeycode), up(kLeftAltKeycode)}},
        {kB, true, kControl, {down(kLeftControlKeycode), down(kB)}},
        {kB, false, kControl, {up(kB), up(kLeftControlKeycode)}}}},
      {"a modifier the device holds but does not state is released for the key",
       {{kRightShift, true, 0, {down(kRightShift)}},
        {kA, true, 0, {up(kRightShift), down(kA)}},
        {kA, false, 0, {up(kA)}},
        {kRightShift, false, 0, {}}}},
      {"a modifier the device holds and states is not pressed again",
       {{kRightControl, true, kControl, {down(kRightControl)}},
        {kA, true, kControl, {down(kA)}},
        {kA, false, kControl, {up(kA)}},
        {kRightControl, false, 0, {up(kRightControl)}}}},
      {"a modifier key pressed over its own flag takes it over",
       {{kA, true, kShift, {down(kLeftShiftKeycode), down(kA)}},
        {kLeftShiftKeycode, true, kShift, {}},
        {kA, false, kShift, {up(kA)}},
        {kLeftShiftKeycode, false, 0, {up(kLeftShiftKeycode)}}}},
      {"flags stay while another key is down",
       {{kA, true, kControl, {down(kLeftControlKeycode), down(kA)}},
        {kB, true, kControl, {down(kB)}},
        {kA, false, kControl, {up(kA)}},
        {kB, false, kControl, {up(kB), up(kLeftControlKeycode)}}}},
      {"the release of a key not held sends nothing", {{kA, false, kShift, {}}, {kLeftShiftKeycode, false, 0, {}}}},
  };
  for (const Case& c : cases) {
    PressedKeys keys;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(keys.key(s.keycode, s.down, InputModifiers{s.flags}), s.sent) << c.name << ", step " << i;
    }
    EXPECT_TRUE(keys.empty()) << c.name;
  }
}

TEST(PressedKeys, ReleaseAllLetsGoOfKeysThenFlags) {
  PressedKeys keys;
  keys.key(kRightShift, true, InputModifiers{});
  keys.key(kB, true, InputModifiers{kShift | kControl});
  keys.key(kA, true, InputModifiers{kShift | kControl});
  EXPECT_EQ(keys.releaseAll(), (std::vector<KeyEvent>{up(kA), up(kB), up(kRightShift), up(kLeftControlKeycode)}));
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(keys.releaseAll().empty());
}

TEST(PressedKeys, SetModifiersPressesTheLeftKeyAndReleasesEveryKeyOfAnUnwantedOne) {
  PressedKeys keys;
  keys.key(kRightShift, true, InputModifiers{});
  EXPECT_EQ(keys.setModifiers({ModifierKey::control, ModifierKey::shift}),
            (std::vector<KeyEvent>{down(kLeftControlKeycode)}));
  EXPECT_EQ(keys.setModifiers({ModifierKey::super}),
            (std::vector<KeyEvent>{up(kRightShift), up(kLeftControlKeycode), down(kLeftSuperKeycode)}));
  EXPECT_EQ(keys.setModifiers({}), (std::vector<KeyEvent>{up(kLeftSuperKeycode)}));
  EXPECT_TRUE(keys.empty());
}

}  // namespace
}  // namespace corvalin::keyboard
