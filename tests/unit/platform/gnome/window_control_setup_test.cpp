// Where the window-control extension stands: installed, enabled, running,
// read from a private data folder and GSettings' memory backend.
#include "platform/gnome/window_control_setup.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/gnome/window_control.h"

namespace corvalin::gnome {
namespace {

namespace fs = std::filesystem;
using State = DesktopExtension::State;

class WindowControlSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("GSETTINGS_BACKEND", "memory", 1);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.shell", TRUE) : nullptr;
    if (!schema) GTEST_SKIP() << "no org.gnome.shell schema (gnome-shell-common)";
    g_settings_schema_unref(schema);
    char pattern[] = "/tmp/corvalin-extension-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_DIRS", ((root_ / "local").string() + ":" + (root_ / "system").string()).c_str(), 1);
    setEnabled({"other@example.org"});
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }
  void install(const std::string& dataDir, bool withMetadata = true) {
    const fs::path folder = root_ / dataDir / "gnome-shell" / "extensions" / kWindowControlUuid;
    fs::create_directories(folder);
    if (withMetadata) std::ofstream(folder / "metadata.json") << "{}";
  }
  static void setEnabled(std::vector<const char*> uuids) {
    uuids.push_back(nullptr);
    GSettings* settings = g_settings_new("org.gnome.shell");
    g_settings_set_strv(settings, "enabled-extensions", uuids.data());
    g_object_unref(settings);
  }

  fs::path root_;
};

TEST_F(WindowControlSetupTest, SaysWhatIsMissingUntilTheExtensionRuns) {
  EXPECT_EQ(windowControlSetup(false), (DesktopExtension{kWindowControlUuid, State::missing}));
  install("home", false);  // a folder alone is no extension
  EXPECT_EQ(windowControlSetup(false).state, State::missing);
  install("system");
  EXPECT_EQ(windowControlSetup(false).state, State::disabled);
  setEnabled({"other@example.org", kWindowControlUuid});
  EXPECT_EQ(windowControlSetup(false).state, State::notLoaded);
  EXPECT_EQ(windowControlSetup(true).state, State::running);
}

TEST_F(WindowControlSetupTest, TheUsersOwnCopyCountsAndARunningOneNeedsNoFiles) {
  install("home");
  setEnabled({kWindowControlUuid});
  EXPECT_EQ(windowControlSetup(false).state, State::notLoaded);
  setEnabled({});
  EXPECT_EQ(windowControlSetup(false).state, State::disabled);
  fs::remove_all(root_ / "home");
  EXPECT_EQ(windowControlSetup(true).state, State::running);
}

}  // namespace
}  // namespace corvalin::gnome
