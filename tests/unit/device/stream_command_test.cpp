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
      "snapshot shot.png\n"
      "stop\n"
      "quit org.example.Editor\n"
      "open display:1\n");
  ASSERT_TRUE(steps.ok()) << steps.error().text;
  ASSERT_EQ(steps->size(), 9u);
  EXPECT_EQ((*steps)[0].line, 2);
  EXPECT_EQ((*steps)[0].command, "open");
  EXPECT_EQ((*steps)[0].arguments, (std::vector<std::string>{"org.example.Editor", "1024x768"}));
  EXPECT_EQ((*steps)[2].arguments, std::vector<std::string>{"none"});
  EXPECT_EQ((*steps)[3].line, 6);
  EXPECT_EQ((*steps)[8].arguments, std::vector<std::string>{"display:1"});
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
