// The workspace and catalog against a real X server: Xvfb + openbox with
// real X clients (xterm, xclock).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "catalog/app_catalog.h"
#include "catalog/fixture_tree.h"
#include "platform/linux/linux_workspace.h"
#include "platform/x11/x11_window_system.h"
#include "window_system_suite.h"
#include "x_server.h"

namespace corvalin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using linux_backend::IconFolders;
using linux_backend::LinuxWorkspace;
using testing::FixtureTree;
using testing::TestWindow;
using testing::waitUntil;
using testing::XServer;

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

const AppInfo* byID(const std::vector<AppInfo>& list, const std::string& id) {
  for (const auto& info : list) {
    if (info.bundleID == id) return &info;
  }
  return nullptr;
}

// True once the process has exited (reaped, or a zombie of ours).
bool exited(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

class WorkspaceX11Test : public testing::WindowSystemSuite {
 protected:
  void SetUp() override {
    WindowSystemSuite::SetUp();
    if (!ready()) return;
    tree.desktop("apps/xterm.desktop", "Name=XTerm\nExec=xterm\nIcon=xterm-icon\n");
    tree.desktop("apps/editor.desktop", "Name=Editor\nExec=true\n");
    tree.png("icons/hicolor/48x48/apps/xterm-icon.png", 48, 48, 0x202020ff);
    tree.write("icons/hicolor/index.theme",
               "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Threshold\n");
    LinuxWorkspace::Options options;
    fs::path root = tree.root();
    options.applicationFolders = [root] { return std::vector<fs::path>{root / "apps"}; };
    options.iconFolders = [root] { return IconFolders{{root / "icons"}, {}}; };
    options.iconTheme = [] { return std::string("hicolor"); };
    options.snapshotAge = 0ms;
    workspace = std::make_shared<LinuxWorkspace>(windows, options);
  }

  void TearDown() override {
    for (pid_t pid : launched) ::kill(pid, SIGTERM);
    WindowSystemSuite::TearDown();
  }

  FixtureTree tree;
  std::shared_ptr<LinuxWorkspace> workspace;
  std::vector<pid_t> launched;  // not our children: GLib starts them detached
};

TEST_F(WorkspaceX11Test, RunningFlagsFromRealWindows) {
  AppCatalog catalog(workspace, {});
  TestWindow::Options ownOptions;
  ownOptions.wmClass = "corvalin-self";
  ownOptions.pid = static_cast<std::uint32_t>(::getpid());
  auto own = TestWindow::create(server_->display(), ownOptions);
  ASSERT_TRUE(own);
  const pid_t xterm = server_->spawn({"xterm"});
  const pid_t xclock = server_->spawn({"xclock"});
  ASSERT_GT(xterm, 0);
  ASSERT_GT(xclock, 0);
  std::vector<std::string> running;
  ASSERT_TRUE(waitUntil(
      [&] {
        running = catalog.runningBundleIDs();
        return contains(running, "xterm") && contains(running, "XClock");
      },
      10s))
      << "running: " << ::testing::PrintToString(running);
  EXPECT_FALSE(contains(running, "corvalin-self"));  // this process's own window

  auto list = catalog.listApps();
  ASSERT_NE(byID(list, "xterm"), nullptr);
  EXPECT_TRUE(byID(list, "xterm")->isRunning);
  EXPECT_TRUE(byID(list, "xterm")->icon);
  EXPECT_FALSE(byID(list, "editor")->isRunning);
  ASSERT_NE(byID(list, "XClock"), nullptr) << "running from elsewhere";
  EXPECT_TRUE(byID(list, "XClock")->isRunning);
  EXPECT_EQ(byID(list, "corvalin-self"), nullptr);

  server_->stop(xclock);
  server_->stop(xterm);
}

TEST_F(WorkspaceX11Test, QuitClosesTheRealWindowPolitely) {
  const pid_t first = server_->spawnTerminal(tree.root() / "first.started");
  const pid_t second = server_->spawnTerminal(tree.root() / "second.started");
  const pid_t clock = server_->spawn({"xclock"});
  ASSERT_TRUE(waitUntil(
      [&] {
        auto running = workspace->runningApps();
        return std::count_if(running.begin(), running.end(), [](const auto& r) { return r.app.bundleID == "xterm"; }) ==
                   2 &&
               std::any_of(running.begin(), running.end(), [&](const auto& r) { return r.pid == clock; }) &&
               fs::exists(tree.root() / "first.started") && fs::exists(tree.root() / "second.started");
      },
      10s));
  EXPECT_EQ(workspace->quit("xterm"), 2);
  EXPECT_TRUE(waitUntil([&] { return exited(first) && exited(second); }, 10s)) << "xterm did not close";
  EXPECT_FALSE(exited(clock));
  auto ids = AppCatalog(workspace, {}).runningBundleIDs();
  EXPECT_FALSE(contains(ids, "xterm"));
  EXPECT_EQ(workspace->quit("xterm"), 0);
  server_->stop(clock);
  server_->stop(first);
  server_->stop(second);
}

TEST_F(WorkspaceX11Test, OpenLaunchesThenActivates) {
  ::setenv("DISPLAY", server_->display().c_str(), 1);
  auto app = workspace->findApp("xterm");
  ASSERT_TRUE(app);
  auto opened = workspace->open(*app);
  ASSERT_TRUE(opened) << opened.error().text;
  launched.push_back(opened->pid);
  ASSERT_TRUE(waitUntil(
      [&] {
        auto running = workspace->runningApps();
        return std::any_of(running.begin(), running.end(), [&](const auto& r) { return r.pid == opened->pid; });
      },
      10s))
      << "the launched xterm showed no window";

  // Another window takes the focus; opening again activates the xterm.
  const pid_t other = server_->spawn({"xterm", "-name", "otherterm", "-class", "OtherTerm"});
  ASSERT_TRUE(waitUntil([&] { return workspace->frontmostPid() == other; }, 10s));
  auto again = workspace->open(*app);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->pid, opened->pid);
  EXPECT_TRUE(waitUntil([&] { return workspace->frontmostPid() == opened->pid; }, 5s));
  server_->stop(other);
}

}  // namespace
}  // namespace corvalin
