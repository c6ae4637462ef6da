#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "session/host_name.h"
#include "session/text_prefix.h"

namespace corvalin {
namespace {

TEST(Utf8Prefix, CutsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string expected;
  };
  const std::string euro = "\xE2\x82\xAC";          // 3 bytes
  const std::string grinning = "\xF0\x9F\x98\x80";  // 4 bytes
  const std::string eAcute = "\xC3\xA9";            // 2 bytes
  const Case cases[] = {
      {"", 60, ""},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 60, "abc"},
      {euro + euro + euro, 2, euro + euro},
      {"a" + grinning + "b", 2, "a" + grinning},
      {eAcute + "x", 1, eAcute},
      // Stray continuation bytes and a truncated sequence count as characters
      // of their own and are never split further.
      {"\x80\x80z", 1, "\x80\x80"},
      {"a\xE2\x82", 2, "a\xE2\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8Prefix(c.text, c.count), c.expected) << c.text << " / " << c.count;
}

TEST(Utf8Prefix, HundredCharacterNamesKeepSixtyWholeCharacters) {
  std::string ascii(100, 'n');
  EXPECT_EQ(utf8Prefix(ascii, 60), std::string(60, 'n'));

  // 100 three-byte characters: a byte cut at 60 would split the 20th one.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xE6\x97\xA5";  // 日
  const auto cut = utf8Prefix(wide, 60);
  EXPECT_EQ(cut.size(), 180u);
  EXPECT_EQ(cut, wide.substr(0, 180));
}

TEST(PrettyHostName, ReadsQuotedAndBareValues) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"PRETTY_HOSTNAME=\"Anna's Laptop\"\n", "Anna's Laptop"},
      {"ICON_NAME=computer-laptop\nPRETTY_HOSTNAME='Work \"Box\"'\nCHASSIS=laptop\n", "Work \"Box\""},
      {"PRETTY_HOSTNAME=Studio\n", "Studio"},
      {"PRETTY_HOSTNAME=\"Say \\\"hi\\\"\"", "Say \"hi\""},
      {"  PRETTY_HOSTNAME=\"Spaced\"  \r\n", "Spaced"},
      {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
      {"# PRETTY_HOSTNAME=\"Commented\"\nCHASSIS=desktop\n", std::nullopt},
      {"XPRETTY_HOSTNAME=Other\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(prettyHostNameFromMachineInfo(c.text), c.expected) << c.text;
}

TEST(LocalHostName, PrefersThePrettyNameElseTheSystemHostName) {
  char pattern[] = "/tmp/corvalin-host-XXXXXX";
  const std::filesystem::path folder = mkdtemp(pattern);
  const auto file = folder / "machine-info";

  char system[256] = {};
  ASSERT_EQ(::gethostname(system, sizeof system - 1), 0);

  // No file, and a file without a pretty name: the system host name.
  EXPECT_EQ(localHostName(file), std::string(system));
  std::ofstream(file) << "CHASSIS=desktop\n";
  EXPECT_EQ(localHostName(file), std::string(system));

  std::ofstream(file) << "PRETTY_HOSTNAME=\"Anna’s Desk\"\n";
  EXPECT_EQ(localHostName(file), "Anna’s Desk");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace corvalin

namespace corvalin {
namespace {

TEST(WithoutControlCharacters, ReplacesWhatCouldSteerATerminalAndKeepsText) {
  const std::string r = "\uFFFD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Phone", "Phone"},
      {"caf\u00e9 \U0001F468\u200D\U0001F469\u200D\U0001F467 \u65e5\u672c",
       "caf\u00e9 \U0001F468\u200D\U0001F469\u200D\U0001F467 \u65e5\u672c"},
      {"Evil\x1b[31mRed", "Evil" + r + "[31mRed"},
      {"two\nlines\r", "two" + r + "lines" + r},
      {"tab\tdel\x7f", "tab" + r + "del" + r},
      {"c1\u009bcsi", "c1" + r + "csi"},
      {"sep\u2028\u2029", "sep" + r + r},
      {"bidi\u202eevil\u2066", "bidi" + r + "evil" + r},
      {"raw\x9b"
       "byte",
       "raw" + r + "byte"},
      {"cut\xe6\x97", "cut" + r + r},
      {"overlong\xc0\xaf", "overlong" + r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutControlCharacters(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvalin
