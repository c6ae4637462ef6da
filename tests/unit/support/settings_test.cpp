#include "support/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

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
    EXPECT_TRUE(settings.setSharperWindows(false));
    EXPECT_TRUE(settings.setAdvertiseNearby(true));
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
    EXPECT_TRUE(settings.setAllowPublicNetworks(true));
    EXPECT_EQ(read(file_), R"({"allowPublicNetworks":true})");
    EXPECT_EQ(read(kept), broken);  // the next save does not touch the kept copy
    fs::remove(kept);
  }
}

// Files someone else could have written or planted are not used: the
// defaults hold, and the file is kept aside for the user.
TEST_F(SettingsTest, DamagedOrPlantedFilesGiveTheDefaultsAndAreKeptAside) {
  const std::string planted = R"({"askEveryConnection":true,"allowPublicNetworks":true})";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* logged;
  } cases[] = {
      {"symbolic link",
       [&] {
         std::ofstream(root_ / "elsewhere.json") << planted;
         fs::create_symlink(root_ / "elsewhere.json", file_);
       },
       "is a symbolic link; refusing to use it"},
      {"writable by group",
       [&] {
         write(planted);
         fs::permissions(
             file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
       },
       "is writable by other users (mode 0660); refusing to use it"},
      {"writable by everyone",
       [&] {
         write(planted);
         fs::permissions(file_, fs::perms::all);
       },
       "is writable by other users (mode 0777); refusing to use it"},
      {"owned by another user",
       [&] {
         write(planted);
         ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
       },
       "belongs to another user (uid 65534); refusing to use it"},
      {"not JSON", [&] { write("{\"askEveryConnection\": tr"); }, "is not a JSON object"},
  };
  for (const auto& c : cases) {
    if (std::string(c.what) == "owned by another user" && ::geteuid() != 0) continue;
    fs::remove_all(root_);
    fs::create_directories(file_.parent_path());
    fs::permissions(file_.parent_path(), fs::perms::owner_all);
    c.prepare();
    ::testing::internal::CaptureStderr();
    Settings settings(file_);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(settings.askEveryConnection()) << c.what;
    EXPECT_FALSE(settings.allowPublicNetworks()) << c.what;
    EXPECT_NE(logged.find(c.logged), std::string::npos) << c.what << ": " << logged;
    EXPECT_NE(logged.find("kept it as settings.json.bad and using defaults"), std::string::npos)
        << c.what << ": " << logged;
    EXPECT_TRUE(fs::exists(fs::symlink_status(fs::path(file_.string() + ".bad")))) << c.what;
    EXPECT_TRUE(settings.setSharperWindows(false));
    EXPECT_EQ(read(file_), R"({"sharperWindows":false})") << c.what;
    struct stat info {};
    ASSERT_EQ(::lstat(file_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << c.what;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << c.what;
    if (fs::exists(root_ / "elsewhere.json")) {
      EXPECT_EQ(read(root_ / "elsewhere.json"), planted);
    }
  }
}

TEST_F(SettingsTest, ASecondDamagedFileNeverReplacesTheFirstKeptOne) {
  write("first broken");
  { Settings settings(file_); }
  write("second broken");
  { Settings settings(file_); }
  EXPECT_EQ(read(fs::path(file_.string() + ".bad")), "first broken");
  EXPECT_EQ(read(fs::path(file_.string() + ".bad.2")), "second broken");
}

TEST_F(SettingsTest, AFolderOpenToOthersIsSetTo0700AndTheSettingsStillRead) {
  write(R"({"askEveryConnection":true})");
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(file_.parent_path(), fs::perms::all);
  ::testing::internal::CaptureStderr();
  Settings settings(file_);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(settings.askEveryConnection());
  EXPECT_NE(logged.find("config folder " + file_.parent_path().string() +
                        " was open to other users (mode 0777); set it to 0700"),
            std::string::npos)
      << logged;
  struct stat info {};
  ASSERT_EQ(stat(file_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SettingsTest, CreatesItsFolderOnFirstWrite) {
  Settings settings(file_);
  EXPECT_TRUE(settings.setAskEveryConnection(true));
  EXPECT_TRUE(Settings(file_).askEveryConnection());
  struct stat info {};
  ASSERT_EQ(stat(file_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The caller must learn that a change was not saved; it holds for this run.
TEST_F(SettingsTest, AChangeThatCannotBeSavedSaysWhyAndHoldsForThisRun) {
  std::ofstream(file_.parent_path()) << "a file where the folder should be";
  Settings settings(file_);
  ::testing::internal::CaptureStderr();
  auto saved = settings.setAskEveryConnection(true);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, ENOTDIR);
  EXPECT_NE(logged.find("settings: "), std::string::npos) << logged;
  EXPECT_TRUE(settings.askEveryConnection());
  fs::remove(file_.parent_path());
  EXPECT_TRUE(settings.setSharperWindows(false));
  EXPECT_TRUE(Settings(file_).askEveryConnection());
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
