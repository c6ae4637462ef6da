#include "platform/linux/desktop_entries.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "catalog/fixture_tree.h"
#include "platform/linux/icon_theme.h"

namespace corvalin::linux_backend {
namespace {

namespace fs = std::filesystem;
using testing::FixtureTree;

// Sets an environment variable for one scope and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::vector<std::string> ids(const std::vector<DesktopEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.app.bundleID);
  return out;
}

const DesktopEntry* find(const std::vector<DesktopEntry>& entries, const std::string& id) {
  for (const auto& e : entries) {
    if (e.app.bundleID == id) return &e;
  }
  return nullptr;
}

TEST(DesktopFileID, FromRelativePath) {
  struct Case {
    const char* relative;
    const char* id;
  } cases[] = {
      {"foo.desktop", "foo.desktop"},
      {"kde4/foo.desktop", "kde4-foo.desktop"},
      {"org.gnome.Calculator.desktop", "org.gnome.Calculator.desktop"},
      {"a/b/foo.desktop", ""},
      {"foo.txt", ""},
      {".desktop", ""},
      {"../foo.desktop", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktopFileID(c.relative), c.id) << c.relative;
}

TEST(ApplicationDirectories, FollowXdgVariables) {
  {
    ScopedEnv home("XDG_DATA_HOME", "/data/home");
    ScopedEnv dirs("XDG_DATA_DIRS", "/a:relative/dir::/b/");
    EXPECT_EQ(applicationDirectories(),
              (std::vector<fs::path>{"/data/home/applications", "/a/applications", "/b/applications"}));
  }
  {
    ScopedEnv home("XDG_DATA_HOME", nullptr);
    ScopedEnv dirs("XDG_DATA_DIRS", nullptr);
    ScopedEnv user("HOME", "/home/someone");
    EXPECT_EQ(applicationDirectories(),
              (std::vector<fs::path>{"/home/someone/.local/share/applications", "/usr/local/share/applications",
                                     "/usr/share/applications"}));
  }
}

TEST(IconFolders, FollowXdgVariables) {
  ScopedEnv user("HOME", "/home/someone");
  {
    ScopedEnv home("XDG_DATA_HOME", "/data/home");
    ScopedEnv dirs("XDG_DATA_DIRS", "/a:/usr/share");
    IconFolders folders = iconFoldersFromEnvironment();
    EXPECT_EQ(folders.themeBases,
              (std::vector<fs::path>{"/data/home/icons", "/home/someone/.icons", "/a/icons", "/usr/share/icons"}));
    EXPECT_EQ(folders.fallbacks, (std::vector<fs::path>{"/a/pixmaps", "/usr/share/pixmaps"}));
  }
  {
    ScopedEnv home("XDG_DATA_HOME", nullptr);
    ScopedEnv dirs("XDG_DATA_DIRS", "/only");
    IconFolders folders = iconFoldersFromEnvironment();
    EXPECT_EQ(folders.themeBases,
              (std::vector<fs::path>{"/home/someone/.local/share/icons", "/home/someone/.icons", "/only/icons"}));
    EXPECT_EQ(folders.fallbacks, (std::vector<fs::path>{"/only/pixmaps", "/usr/share/pixmaps"}));
  }
}

TEST(IconFolders, CurrentThemeHasAName) {
  // From GSettings where its schema is installed, else "hicolor"; never empty.
  EXPECT_FALSE(currentIconThemeName().empty());
}

TEST(ScanDesktopEntries, ScanOrderFirstLocationWinsOneLevelOfFolders) {
  FixtureTree tree;
  tree.desktop("user/applications/dup.desktop", "Name=User copy\nExec=true\n");
  tree.desktop("user/applications/kde4/foo.desktop", "Name=Foo\nExec=true\n");
  tree.desktop("user/applications/a/b/deep.desktop", "Name=Too deep\nExec=true\n");
  tree.write("user/applications/readme.txt", "not an entry");
  tree.desktop("sys/applications/dup.desktop", "Name=System copy\nExec=true\n");
  tree.desktop("sys/applications/kde4-foo.desktop", "Name=Other foo\nExec=true\n");
  tree.desktop("sys/applications/system-only.desktop", "Name=System only\nExec=true\n");
  auto entries = scanDesktopEntries(
      {tree.path("user/applications"), tree.path("missing/applications"), tree.path("sys/applications")});
  EXPECT_EQ(ids(entries), (std::vector<std::string>{"dup", "kde4-foo", "system-only"}));
  EXPECT_EQ(find(entries, "dup")->app.name, "User copy");
  EXPECT_EQ(find(entries, "dup")->app.location, tree.path("user/applications/dup.desktop"));
  EXPECT_EQ(find(entries, "kde4-foo")->app.name, "Foo");
}

TEST(ScanDesktopEntries, LeavesOutEntriesThatAreNotShown) {
  FixtureTree tree;
  struct Case {
    const char* id;
    const char* body;
    bool listed;
  } cases[] = {
      {"plain", "Name=Plain\nExec=true\n", true},
      {"hidden", "Name=Hidden\nExec=true\nHidden=true\n", false},
      {"nodisplay", "Name=NoDisplay\nExec=true\nNoDisplay=true\n", false},
      {"tryexec-missing", "Name=T\nExec=true\nTryExec=/nonexistent/corvalin-test-program\n", false},
      {"tryexec-present", "Name=T\nExec=true\nTryExec=true\n", true},
      {"exec-missing", "Name=E\nExec=/nonexistent/corvalin-test-program\n", false},
  };
  for (const auto& c : cases) tree.desktop(std::string("apps/") + c.id + ".desktop", c.body);
  tree.write("apps/link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.org\n");
  tree.write("apps/broken.desktop", "this is not a key file\n\x01\x02");
  auto entries = scanDesktopEntries({tree.path("apps")});
  for (const auto& c : cases) EXPECT_EQ(find(entries, c.id) != nullptr, c.listed) << c.id;
  EXPECT_EQ(find(entries, "link"), nullptr);
  EXPECT_EQ(find(entries, "broken"), nullptr);
}

TEST(ScanDesktopEntries, HiddenEntryMasksLaterLocations) {
  FixtureTree tree;
  tree.desktop("user/masked.desktop", "Name=Masked\nExec=true\nHidden=true\n");
  tree.desktop("sys/masked.desktop", "Name=Masked\nExec=true\n");
  EXPECT_TRUE(scanDesktopEntries({tree.path("user"), tree.path("sys")}).empty());
}

TEST(ScanDesktopEntries, ReadsNameIconsWmClassAndProgram) {
  FixtureTree tree;
  tree.desktop("apps/calc.desktop",
               "Name=Calculator\nName[de]=Rechner\nExec=env FOO=1 true --x %U\nIcon=calc.png\n"
               "StartupWMClass=CalcWindow\n");
  tree.desktop("apps/abs.desktop", "Name=Abs\nExec=true\nIcon=" + tree.path("icons/abs.png").string() + "\n");
  ScopedEnv language("LANGUAGE", "de");
  auto entries = scanDesktopEntries({tree.path("apps")});
  const DesktopEntry* calc = find(entries, "calc");
  ASSERT_NE(calc, nullptr);
  EXPECT_EQ(calc->app.name, "Rechner");
  EXPECT_EQ(calc->app.icons, (std::vector<std::string>{"calc"}));
  EXPECT_EQ(calc->startupWMClass, "CalcWindow");
  gchar* truePath = g_find_program_in_path("true");
  ASSERT_NE(truePath, nullptr);
  EXPECT_EQ(calc->executable, fs::canonical(truePath));
  g_free(truePath);

  const DesktopEntry* abs = find(entries, "abs");
  ASSERT_NE(abs, nullptr);
  EXPECT_EQ(abs->app.icons, (std::vector<std::string>{tree.path("icons/abs.png").string()}));
}

}  // namespace
}  // namespace corvalin::linux_backend
