#include "stream_command.h"

#include <gtest/gtest.h>

#include "device_options.h"
#include "stream_options.h"

namespace corvalin::device {
namespace {

TEST(ParseScript, ReadsEveryCommandAndSkipsCommentsAndBlankLines) {
  auto steps = parseScript(
      "# a comment\n"
      "open org.example.Editor 1024x768\n"
      "\n"
      "viewport 800.5x600\n"
      "viewport none\n"
      "  keyframe\n"
      "sleep 250\n"
      "waitstop 9000\n"
      "waitrunning org.example.Editor 5000\n"
      "snapshot shot.png\n"
      "stop\n"
      "quit org.example.Editor\n"
      "open display:1\n");
  ASSERT_TRUE(steps.ok()) << steps.error().text;
  ASSERT_EQ(steps->size(), 11u);
  EXPECT_EQ((*steps)[0].line, 2);
  EXPECT_EQ((*steps)[0].command, "open");
  EXPECT_EQ((*steps)[0].arguments, (std::vector<std::string>{"org.example.Editor", "1024x768"}));
  EXPECT_EQ((*steps)[2].arguments, std::vector<std::string>{"none"});
  EXPECT_EQ((*steps)[3].line, 6);
  EXPECT_EQ((*steps)[5].arguments, std::vector<std::string>{"9000"});
  EXPECT_EQ((*steps)[6].arguments, (std::vector<std::string>{"org.example.Editor", "5000"}));
  EXPECT_EQ((*steps)[10].arguments, std::vector<std::string>{"display:1"});
}

TEST(ParseScript, MistakesNameTheirLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"open a\nfly away\n", "line 2: unknown command fly"},
      {"open\n", "line 1: open takes BUNDLE [WxH]"},
      {"open a 10by10\n", "line 1: open takes BUNDLE [WxH] with a size like 1024x768"},
      {"\nviewport -3x4\n", "line 2: viewport takes WxH or none"},
      {"viewport nanxnan\n", "line 1: viewport takes WxH or none"},
      {"sleep soon\n", "line 1: sleep takes milliseconds from 0 to 600000"},
      {"sleep 600001\n", "line 1: sleep takes milliseconds from 0 to 600000"},
      {"waitstop\n", "line 1: waitstop takes milliseconds from 0 to 600000"},
      {"waitrunning 5000\n", "line 1: waitrunning takes BUNDLE and milliseconds from 0 to 600000"},
      {"waitrunning a b\n", "line 1: waitrunning takes BUNDLE and milliseconds from 0 to 600000"},
      {"stop now\n", "line 1: stop takes no arguments"},
      {"snapshot\n", "line 1: snapshot takes FILE.png"},
      {"quit a b\n", "line 1: quit takes BUNDLE"},
  };
  for (const auto& [script, message] : cases) {
    SCOPED_TRACE(script);
    auto steps = parseScript(script);
    ASSERT_FALSE(steps.ok());
    EXPECT_EQ(steps.error().text, message);
    EXPECT_EQ(steps.error().code, 2);
  }
}

ClientMessage mouse(MouseAction action, MouseButton button, double x, double y, std::int64_t clickCount = 1) {
  return ClientMessage{ClientMessage::Mouse{action, button, x, y, clickCount}};
}
ClientMessage key(std::uint16_t code, bool down, std::uint8_t modifiers = 0) {
  return ClientMessage{ClientMessage::Key{code, down, KeyModifiers{modifiers}}};
}

TEST(ParseScript, InputCommandsBecomeTheMessagesOfTheirGesture) {
  using enum MouseAction;
  const MouseButton left = MouseButton::left, right = MouseButton::right;
  struct Case {
    const char* line;
    std::vector<ClientMessage> messages;
  } cases[] = {
      {"click 0.5 0.25", {mouse(down, left, 0.5, 0.25), mouse(up, left, 0.5, 0.25)}},
      {"click 0.5 0.25 right count 2",
       {mouse(down, right, 0.5, 0.25, 1), mouse(up, right, 0.5, 0.25, 1), mouse(down, right, 0.5, 0.25, 2),
        mouse(up, right, 0.5, 0.25, 2)}},
      {"click -0.5 2 count 1", {mouse(down, left, -0.5, 2), mouse(up, left, -0.5, 2)}},
      {"down 0.1 0.2", {mouse(down, left, 0.1, 0.2)}},
      {"down 0.1 0.2 right", {mouse(down, right, 0.1, 0.2)}},
      {"up 0.1 0.2 right", {mouse(up, right, 0.1, 0.2)}},
      {"move 1 0", {mouse(move, left, 1, 0)}},
      {"drag 0 0 1 0.5 steps 2",
       {mouse(down, left, 0, 0), mouse(drag, left, 0.5, 0.25), mouse(drag, left, 1, 0.5), mouse(up, left, 1, 0.5)}},
      {"scroll 0.5 0.5 0 -0.1", {ClientMessage{ClientMessage::Scroll{0.5, 0.5, 0, -0.1}}}},
      {"key 56 down shift", {key(56, true, KeyModifiers::shift)}},
      {"key 8 press cmd,opt,ctrl,shift", {key(8, true, 15), key(8, false, 15)}},
      {"key 36 up", {key(36, false)}},
      {"type h\xC3\xA9llo \xE2\x9C\x93\\n", {ClientMessage{ClientMessage::Text{"h\xC3\xA9llo \xE2\x9C\x93\n"}}}},
      {"type  two  spaces\\\\n\r", {ClientMessage{ClientMessage::Text{" two  spaces\\n"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto steps = parseScript(std::string("open xterm\n") + c.line + "\n");
    ASSERT_TRUE(steps.ok()) << steps.error().text;
    ASSERT_EQ(steps->size(), 2u);
    EXPECT_EQ((*steps)[1].line, 2);
    EXPECT_EQ((*steps)[1].messages, c.messages);
  }
  auto plain = parseScript("drag 0 0 1 1\n");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)[0].messages.size(), 12u);  // down, ten drags, up
}

TEST(ParseScript, MalformedInputCommandsNameTheirLineBeforeAnythingIsSent) {
  const std::pair<const char*, const char*> cases[] = {
      {"click 0.5\n", "line 1: click takes X Y [right] [count N] with N from 1 to 10"},
      {"click 0.5 nan\n", "line 1: click takes X Y [right] [count N] with N from 1 to 10"},
      {"click 0.5 0.5 count 11\n", "line 1: click takes X Y [right] [count N] with N from 1 to 10"},
      {"click 0.5 0.5 left\n", "line 1: click takes X Y [right] [count N] with N from 1 to 10"},
      {"open a\ndown 1 1 middle\n", "line 2: down takes X Y [right]"},
      {"up 1\n", "line 1: up takes X Y [right]"},
      {"move 1 2 3\n", "line 1: move takes X Y"},
      {"move inf 0\n", "line 1: move takes X Y"},
      {"drag 0 0 1\n", "line 1: drag takes X1 Y1 X2 Y2 [steps N] with N from 1 to 1000"},
      {"drag 0 0 1 1 steps 0\n", "line 1: drag takes X1 Y1 X2 Y2 [steps N] with N from 1 to 1000"},
      {"scroll 0 0 1\n", "line 1: scroll takes X Y DX DY"},
      {"key 65536 down\n", "line 1: key takes CODE down|up|press [cmd,shift,opt,ctrl] with CODE from 0 to 65535"},
      {"key 5 hold\n", "line 1: key takes CODE down|up|press [cmd,shift,opt,ctrl] with CODE from 0 to 65535"},
      {"key 5 down super\n", "line 1: key takes CODE down|up|press [cmd,shift,opt,ctrl] with CODE from 0 to 65535"},
      {"type\n", "line 1: type takes TEXT (the rest of the line, with \\n and \\\\ escapes)"},
      {"type a\\tb\n", "line 1: type takes TEXT (the rest of the line, with \\n and \\\\ escapes)"},
      {"type ends in \\\n", "line 1: type takes TEXT (the rest of the line, with \\n and \\\\ escapes)"},
  };
  for (const auto& [script, message] : cases) {
    SCOPED_TRACE(script);
    auto steps = parseScript(script);
    ASSERT_FALSE(steps.ok());
    EXPECT_EQ(steps.error().text, message);
  }
}

TEST(StreamOptions, OpenTakesItsOptionsAndRefusesBadValues) {
  auto options = parseDeviceOptions({"open", "xterm", "--viewport", "1024x768", "--seconds", "2.5", "--record",
                                     "out.h264", "--snapshot", "shot.png", "--json", "--frames"});
  ASSERT_TRUE(options.ok()) << options.error().text;
  EXPECT_EQ(options->command, "open");
  EXPECT_EQ(options->arguments, std::vector<std::string>{"xterm"});
  EXPECT_EQ(options->viewport, (std::pair<double, double>{1024, 768}));
  EXPECT_EQ(options->seconds, std::chrono::milliseconds(2500));
  EXPECT_EQ(options->record, "out.h264");
  EXPECT_EQ(options->snapshot, "shot.png");
  EXPECT_TRUE(options->frames);

  const std::vector<std::vector<std::string>> bad{
      {"open"},
      {"open", "a", "b"},
      {"open", "a", "--viewport", "0x100"},
      {"open", "a", "--viewport", "1024"},
      {"open", "a", "--seconds", "-1"},
      {"open", "a", "--frames"},                   // without --json
      {"script", "s.txt", "--snapshot", "a.png"},  // open only
      {"apps", "--record", "x.h264"},
  };
  for (const auto& words : bad) {
    auto parsed = parseDeviceOptions(words);
    EXPECT_FALSE(parsed.ok()) << words.front() << " " << (words.size() > 1 ? words[1] : "");
  }
  EXPECT_TRUE(parseDeviceOptions({"script", "-", "--record", "r.h264"}).ok());
}

}  // namespace
}  // namespace corvalin::device
