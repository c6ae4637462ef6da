#include "platform/linux/linux_workspace.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>

#include "catalog/app_catalog.h"
#include "catalog/fixture_tree.h"
#include "fake_window_system.h"

namespace corvalin::linux_backend {
namespace {

namespace fs = std::filesystem;
using testing::FakeWindow;
using testing::FakeWindowSystem;
using testing::FixtureTree;

constexpr std::int32_t kSelf = 4242;

FakeWindow clientWindow(std::uint32_t number, std::int32_t pid, std::string instance, std::string wmClass,
                        int windowLayer = layer::kNormal) {
  FakeWindow w = testing::fakeWindow(number, pid, Rect{0, 0, 100, 100});
  w.wmInstance = std::move(instance);
  w.wmClass = std::move(wmClass);
  w.layer = windowLayer;
  return w;
}

const AppInfo* byID(const std::vector<AppInfo>& list, const std::string& id) {
  for (const auto& info : list) {
    if (info.bundleID == id) return &info;
  }
  return nullptr;
}

struct WorkspaceTest : ::testing::Test {
  FixtureTree tree;
  std::shared_ptr<FakeWindowSystem> windows = std::make_shared<FakeWindowSystem>();
  std::map<std::int32_t, ProcessInfo> processes;

  std::shared_ptr<LinuxWorkspace> makeWorkspace(bool withWindows = true) {
    LinuxWorkspace::Options options;
    fs::path root = tree.root();
    options.applicationFolders = [root] {
      return std::vector<fs::path>{root / "home/applications", root / "sys/applications"};
    };
    options.iconFolders = [root] { return IconFolders{{root / "home/icons", root / "sys/icons"}, {root / "pixmaps"}}; };
    options.iconTheme = [] { return std::string("hicolor"); };
    options.processes = [this](std::int32_t pid) -> std::optional<ProcessInfo> {
      auto found = processes.find(pid);
      if (found == processes.end()) return std::nullopt;
      return found->second;
    };
    options.ownPid = kSelf;
    options.snapshotAge = std::chrono::milliseconds(0);
    return std::make_shared<LinuxWorkspace>(withWindows ? windows : nullptr, options);
  }

  void SetUp() override {
    tree.write("sys/icons/hicolor/index.theme",
               "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,scalable/apps\n\n[48x48/apps]\nSize=48\n"
               "Type=Threshold\n\n[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    tree.desktop("sys/applications/zebra.desktop", "Name=zebra\nExec=true\nIcon=zebra\n");
    tree.png("sys/icons/hicolor/48x48/apps/zebra.png", 48, 48, 0x112233ff);
    tree.desktop("sys/applications/alpha.desktop", "Name=Alpha\nExec=true\nIcon=alpha\n");
    tree.svg("sys/icons/hicolor/scalable/apps/alpha.svg", 64, 64, "#00ff00");
    tree.desktop("home/applications/beta.desktop", "Name=beta\nExec=true\nIcon=beta\n");
    tree.xpm("pixmaps/beta.xpm");
    tree.desktop("sys/applications/absolute.desktop",
                 "Name=Absolute\nExec=true\nIcon=" + tree.path("elsewhere/abs.png").string() + "\n");
    tree.png("elsewhere/abs.png", 300, 150, 0xff0000ff);
    tree.desktop("sys/applications/missing-icon.desktop", "Name=Missing icon\nExec=true\nIcon=no-such-icon\n");
    tree.desktop("sys/applications/broken-icon.desktop", "Name=Broken icon\nExec=true\nIcon=broken\n");
    tree.write("sys/icons/hicolor/48x48/apps/broken.png", "not a png");
    tree.desktop("sys/applications/xterm.desktop", "Name=XTerm\nExec=xterm\nIcon=xterm-none\n");
    tree.desktop("sys/applications/panel.desktop", "Name=Panel\nExec=true\nStartupWMClass=Panel\n");
  }
};

TEST_F(WorkspaceTest, CatalogListsSortedWithRenderedIcons) {
  AppCatalog catalog(makeWorkspace(false), {});
  auto list = catalog.listApps();
  std::vector<std::string> names;
  for (const auto& app : list) names.push_back(app.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Absolute", "Alpha", "beta", "Broken icon", "Missing icon", "Panel",
                                             "XTerm", "zebra"}));
  for (const char* id : {"zebra", "alpha", "beta", "absolute"}) {
    SCOPED_TRACE(id);
    const AppInfo* app = byID(list, id);
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(app->icon);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, app->icon->data(), app->icon->size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 128);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 128);
    g_object_unref(loader);
  }
  for (const char* id : {"missing-icon", "broken-icon", "panel", "xterm"}) {
    ASSERT_NE(byID(list, id), nullptr) << id;
    EXPECT_FALSE(byID(list, id)->icon) << id;
    EXPECT_FALSE(byID(list, id)->isRunning) << id;
  }
}

TEST_F(WorkspaceTest, FailedRenderIsTriedAgainNextList) {
  AppCatalog catalog(makeWorkspace(false), {});
  EXPECT_FALSE(byID(catalog.listApps(), "broken-icon")->icon);
  tree.png("sys/icons/hicolor/48x48/apps/broken.png", 16, 16, 0x0000ffff);
  tree.png("sys/icons/hicolor/48x48/apps/no-such-icon.png", 16, 16, 0x0000ffff);
  auto list = catalog.listApps();
  EXPECT_TRUE(byID(list, "broken-icon")->icon);
  EXPECT_TRUE(byID(list, "missing-icon")->icon);
}

TEST_F(WorkspaceTest, RunningAppsFromRegularWindows) {
  windows->addWindow(clientWindow(1, 10, "xterm", "XTerm"));
  windows->addWindow(clientWindow(2, 11, "panel", "Panel", layer::kDock));
  windows->addWindow(clientWindow(3, kSelf, "corvalin-host", "Corvalin-host"));
  windows->addWindow(clientWindow(4, 12, "devapp", "Devapp"));
  windows->addWindow(clientWindow(5, 10, "xterm", "XTerm"));
  processes[12] = ProcessInfo{"/home/me/build/devapp", {}};
  auto workspace = makeWorkspace();
  AppCatalog catalog(workspace, {});
  EXPECT_EQ(catalog.runningBundleIDs(), (std::vector<std::string>{"xterm", "Devapp"}));
  auto list = catalog.listApps();
  EXPECT_TRUE(byID(list, "xterm")->isRunning);
  EXPECT_FALSE(byID(list, "panel")->isRunning);
  ASSERT_NE(byID(list, "Devapp"), nullptr);
  EXPECT_TRUE(byID(list, "Devapp")->isRunning);
  EXPECT_EQ(byID(list, "corvalin-host"), nullptr);

  EXPECT_EQ(workspace->findApp("Devapp")->location, "/home/me/build/devapp");
  EXPECT_EQ(workspace->findApp("alpha")->name, "Alpha");
  EXPECT_EQ(workspace->findApp("nothing"), std::nullopt);
}

TEST_F(WorkspaceTest, QuitAsksEveryWindowOfEveryInstanceToClose) {
  windows->addWindow(clientWindow(1, 10, "xterm", "XTerm"));
  windows->addWindow(clientWindow(2, 12, "devapp", "Devapp"));
  windows->addWindow(clientWindow(3, 10, "xterm", "XTerm"));
  windows->addWindow(clientWindow(4, 13, "xterm", "XTerm"));
  auto workspace = makeWorkspace();
  EXPECT_EQ(workspace->quit("xterm"), 3);
  std::vector<std::uint32_t> closed;
  for (const auto& call : windows->callsOf(FakeWindowSystem::Kind::close)) closed.push_back(call.window);
  EXPECT_EQ(closed, (std::vector<std::uint32_t>{1, 3, 4}));
  windows->clearCalls();
  EXPECT_EQ(workspace->quit("alpha"), 0);
  EXPECT_EQ(workspace->quit(""), 0);
  EXPECT_TRUE(windows->calls().empty());
}

TEST_F(WorkspaceTest, OpenActivatesARunningInstance) {
  windows->addWindow(clientWindow(1, 10, "xterm", "XTerm"));
  windows->addWindow(clientWindow(2, 12, "devapp", "Devapp"));
  windows->addWindow(clientWindow(3, 10, "xterm", "XTerm"));
  auto workspace = makeWorkspace();
  auto app = workspace->findApp("xterm");
  ASSERT_TRUE(app);
  auto opened = workspace->open(*app);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(opened->pid, 10);
  auto raised = windows->callsOf(FakeWindowSystem::Kind::raise);
  ASSERT_EQ(raised.size(), 2u);
  EXPECT_EQ(raised[0].window, 3u);  // back to front: the front window ends in front
  EXPECT_EQ(raised[1].window, 1u);
  EXPECT_EQ(windows->frontmostPid(), 10);
  EXPECT_EQ(workspace->frontmostPid(), 10);
}

TEST_F(WorkspaceTest, OpenLaunchesAnInstalledApp) {
  auto workspace = makeWorkspace();
  auto app = workspace->findApp("alpha");
  ASSERT_TRUE(app);
  auto launched = workspace->open(*app);
  ASSERT_TRUE(launched) << launched.error().text;
  EXPECT_GT(launched->pid, 0);
  EXPECT_EQ(launched->app.bundleID, "alpha");

  // An entry removed after it was listed cannot be started.
  tree.desktop("sys/applications/removed.desktop", "Name=Removed\nExec=true\n");
  auto broken = workspace->findApp("removed");
  ASSERT_TRUE(broken);
  fs::remove(tree.path("sys/applications/removed.desktop"));
  auto failed = workspace->open(*broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().domain, kWorkspaceErrorDomain);
  EXPECT_FALSE(failed.error().text.empty());

  WorkspaceApp noEntry{"Devapp", "Devapp", "/home/me/build/devapp", {}};
  EXPECT_FALSE(workspace->open(noEntry));
}

TEST_F(WorkspaceTest, WindowOwnersAreTheSameAppAndWhatTheLaunchedProcessStarted) {
  constexpr std::int32_t kLaunched = 500;
  struct Case {
    const char* name;
    FakeWindow window;
    ProcessInfo process;
    bool owner;
  };
  const Case cases[] = {
      {"the launched process itself", clientWindow(1, kLaunched, "", ""), ProcessInfo{"/bin/sh", {}, 7, kLaunched},
       true},
      {"its child after the launcher exited (same group)", clientWindow(2, 501, "", ""),
       ProcessInfo{"/opt/app/bin/app", {}, 1, kLaunched}, true},
      {"a grandchild in a group of its own", clientWindow(3, 502, "", ""),
       ProcessInfo{"/opt/app/bin/helper", {}, 503, 502}, true},
      {"another process recognised as the same app", clientWindow(4, 504, "panel", "Panel"),
       ProcessInfo{"/usr/bin/panel-daemon", {}, 1, 504}, true},
      {"an unrelated program", clientWindow(5, 505, "xterm", "XTerm"), ProcessInfo{"/usr/bin/xterm", {}, 1, 505},
       false},
      {"this host", clientWindow(6, kSelf, "", ""), ProcessInfo{"/usr/bin/corvalin-host", {}, kLaunched, kLaunched},
       false},
  };
  processes[503] = ProcessInfo{"/opt/app/bin/app", {}, kLaunched, 503};
  for (const auto& c : cases) {
    windows->addWindow(c.window);
    processes[c.window.pid] = c.process;
  }
  auto workspace = makeWorkspace();
  auto panel = workspace->findApp("panel");
  ASSERT_TRUE(panel);
  const auto owners = workspace->windowOwners(RunningApp{kLaunched, *panel});
  ASSERT_FALSE(owners.empty());
  EXPECT_EQ(owners.front(), kLaunched);
  for (const auto& c : cases) {
    EXPECT_EQ(std::count(owners.begin(), owners.end(), c.window.pid), c.owner ? 1 : 0) << c.name;
  }
  // Without windows only the instance itself is known.
  EXPECT_EQ(makeWorkspace(false)->windowOwners(RunningApp{kLaunched, *panel}), (std::vector<int>{kLaunched}));
}

// Ends a program group these tests started, and waits until it is gone.
void endGroup(int pid) {
  ::kill(-pid, SIGTERM);
  for (int i = 0; i < 200 && processGroupRuns(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST_F(WorkspaceTest, AProgramStillStartingIsNotStartedTwice) {
  // A wrapper: starts the real program in the background and exits at once.
  tree.write("bin/wrapper", "#!/bin/sh\nsleep 30 &\n");
  std::filesystem::permissions(tree.path("bin/wrapper"), std::filesystem::perms::owner_all);
  tree.desktop("sys/applications/wrapped.desktop", "Name=Wrapped\nExec=" + tree.path("bin/wrapper").string() + "\n");
  tree.desktop("sys/applications/sleeper.desktop", "Name=Sleeper\nExec=sleep 30\n");
  auto workspace = makeWorkspace();
  for (const char* id : {"sleeper", "wrapped"}) {
    SCOPED_TRACE(id);
    auto app = workspace->findApp(id);
    ASSERT_TRUE(app);
    auto first = workspace->open(*app);
    ASSERT_TRUE(first) << first.error().text;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the wrapper has exited by now
    // It leads a group of its own, which its children keep.
    EXPECT_TRUE(processGroupRuns(first->pid));
    auto again = workspace->open(*app);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pid, first->pid);
    endGroup(first->pid);
    // Once nothing of it runs, opening starts it again.
    auto restarted = workspace->open(*app);
    ASSERT_TRUE(restarted);
    EXPECT_NE(restarted->pid, first->pid);
    endGroup(restarted->pid);
  }
  // After the grace a program without a window no longer counts.
  LinuxWorkspace::Options noGrace;
  noGrace.applicationFolders = [root = tree.root()] { return std::vector<fs::path>{root / "sys/applications"}; };
  noGrace.launchGrace = std::chrono::milliseconds(0);
  auto impatient = std::make_shared<LinuxWorkspace>(windows, noGrace);
  auto app = impatient->findApp("sleeper");
  ASSERT_TRUE(app);
  auto first = impatient->open(*app);
  auto second = impatient->open(*app);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->pid, second->pid);
  endGroup(first->pid);
  endGroup(second->pid);
}

TEST_F(WorkspaceTest, WithoutDisplayNothingRuns) {
  auto workspace = makeWorkspace(false);
  EXPECT_TRUE(workspace->runningApps().empty());
  EXPECT_EQ(workspace->frontmostPid(), std::nullopt);
  EXPECT_FALSE(workspace->activate(10));
  EXPECT_EQ(workspace->quit("xterm"), 0);
}

}  // namespace
}  // namespace corvalin::linux_backend
