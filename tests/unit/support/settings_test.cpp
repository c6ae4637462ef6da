#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/settings.h"

namespace corvalin {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvalin-settings-XXXXXX";
    root_ = mkdtemp(pattern);
    file_ = root_ / "corvalin" / "settings.json";
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& text) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_) << text;
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  fs::path root_, file_;
};

TEST_F(SettingsTest, MissingFileGivesTheDefaults) {
  Settings settings(file_);
  EXPECT_FALSE(settings.allowPublicNetworks());
  EXPECT_FALSE(settings.askEveryConnection());
  EXPECT_FALSE(settings.advertiseNearby());
  EXPECT_TRUE(settings.sharperWindows());
  EXPECT_FALSE(fs::exists(file_));  // reading writes nothing
}

TEST_F(SettingsTest, ReadRulesForStoredValues) {
  struct Case {
    const char* json;
    bool allowPublic, ask, advertise, sharper;
  } cases[] = {
      {R"({"allowPublicNetworks":true,"askEveryConnection":true,"advertiseNearby":true,"sharperWindows":false})", true,
       true, true, false},
      // Non-Boolean values: the false defaults stay false, sharperWindows counts as on.
      {R"({"allowPublicNetworks":1,"askEveryConnection":"yes","advertiseNearby":null,"sharperWindows":0})", false,
       false, false, true},
      {R"({"sharperWindows":"false"})", false, false, false, true},
      {R"({})", false, false, false, true},
  };
  for (const auto& c : cases) {
    write(c.json);
    Settings settings(file_);
    EXPECT_EQ(settings.allowPublicNetworks(), c.allowPublic) << c.json;
    EXPECT_EQ(settings.askEveryConnection(), c.ask) << c.json;
    EXPECT_EQ(settings.advertiseNearby(), c.advertise) << c.json;
    EXPECT_EQ(settings.sharperWindows(), c.sharper) << c.json;
  }
}

TEST_F(SettingsTest, WritesPersistAtomicallyWithPrivateModeAndKeepOtherMembers) {
  write(R"({"futureOption":[1,2,3],"sharperWindows":true})");
  {
    Settings settings(file_);
    settings.setSharperWindows(false);
    settings.setAdvertiseNearby(true);
  }
  Settings reread(file_);
  EXPECT_FALSE(reread.sharperWindows());
  EXPECT_TRUE(reread.advertiseNearby());
  EXPECT_NE(read(file_).find(R"("futureOption":[1,2,3])"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary files left behind.
  int entries = 0;
  for ([[maybe_unused]] auto& entry : fs::directory_iterator(file_.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(SettingsTest, CorruptFileReadsAsDefaultsAndIsKeptAside) {
  for (const char* broken : {"{\"sharperWindows\": fal", "[true]", "", "\xff\xfe"}) {
    write(broken);
    Settings settings(file_);
    EXPECT_TRUE(settings.sharperWindows());
    EXPECT_FALSE(settings.allowPublicNetworks());
    const auto kept = fs::path(file_.string() + ".bad");
    ASSERT_TRUE(fs::exists(kept)) << broken;
    EXPECT_EQ(read(kept), broken);
    settings.setAllowPublicNetworks(true);
    EXPECT_EQ(read(file_), R"({"allowPublicNetworks":true})");
    EXPECT_EQ(read(kept), broken);  // the next save does not touch the kept copy
    fs::remove(kept);
  }
}

TEST_F(SettingsTest, CreatesItsFolderOnFirstWrite) {
  Settings settings(file_);
  settings.setAskEveryConnection(true);
  EXPECT_TRUE(Settings(file_).askEveryConnection());
  struct stat info {};
  ASSERT_EQ(stat(file_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SettingsPath, FollowsXdgConfigHome) {
  setenv("XDG_CONFIG_HOME", "/tmp/some-config", 1);
  EXPECT_EQ(Settings::defaultFile(), fs::path("/tmp/some-config/corvalin/settings.json"));
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(Settings::defaultFile(), fs::path("/home/someone/.config/corvalin/settings.json"));
}

}  // namespace
}  // namespace corvalin
