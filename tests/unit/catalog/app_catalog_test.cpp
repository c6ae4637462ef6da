#include "catalog/app_catalog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "catalog/fake_workspace.h"

namespace corvalin {
namespace {

using testing::FakeWorkspace;

WorkspaceApp app(std::string id, std::string name, std::string location = "/apps/x.desktop") {
  return WorkspaceApp{std::move(id), std::move(name), std::move(location), {}};
}

std::vector<std::string> ids(const std::vector<AppInfo>& list) {
  std::vector<std::string> out;
  for (const auto& info : list) out.push_back(info.bundleID);
  return out;
}

const AppInfo* byID(const std::vector<AppInfo>& list, const std::string& id) {
  for (const auto& info : list) {
    if (info.bundleID == id) return &info;
  }
  return nullptr;
}

struct CatalogTest : ::testing::Test {
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
};

TEST_F(CatalogTest, SortsByNameIgnoringCase) {
  workspace->setInstalled({app("z", "zebra"), app("a", "Alpha"), app("b", "beta")});
  AppCatalog catalog(workspace, "");
  auto list = catalog.listApps();
  EXPECT_EQ(ids(list), (std::vector<std::string>{"a", "b", "z"}));
}

TEST_F(CatalogTest, EqualNamesOrderByIdentifier) {
  workspace->setInstalled({app("org.b", "Terminal"), app("org.a", "terminal"), app("org.c", "Terminal")});
  AppCatalog catalog(workspace, "");
  EXPECT_EQ(ids(catalog.listApps()), (std::vector<std::string>{"org.a", "org.b", "org.c"}));
}

TEST_F(CatalogTest, FirstInstalledLocationWins) {
  workspace->setInstalled({app("dup", "System copy", "/first/dup.desktop"), app("dup", "User copy", "/second/dup.desktop")});
  workspace->setIcon("dup", Bytes{1, 2, 3});
  AppCatalog catalog(workspace, "");
  auto list = catalog.listApps();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "System copy");
}

TEST_F(CatalogTest, RunningFlagsAndAppsRunningFromElsewhere) {
  workspace->setInstalled({app("editor", "Editor"), app("agent", "Agent")});
  workspace->setRunning({
      RunningApp{10, app("editor", "Editor (running)", "/elsewhere/editor")},
      RunningApp{11, app("dev.build", "Dev Build", "/home/me/build/dev")},
      RunningApp{12, app("", "No identifier", "/bin/thing")},
      RunningApp{13, app("no.location", "No location", "")},
  });
  AppCatalog catalog(workspace, "");
  auto list = catalog.listApps();
  EXPECT_EQ(ids(list), (std::vector<std::string>{"agent", "dev.build", "editor"}));
  EXPECT_FALSE(byID(list, "agent")->isRunning);
  EXPECT_TRUE(byID(list, "editor")->isRunning);
  EXPECT_EQ(byID(list, "editor")->name, "Editor");  // the installed entry, not the running copy
  EXPECT_TRUE(byID(list, "dev.build")->isRunning);
}

TEST_F(CatalogTest, NeverListsItself) {
  workspace->setInstalled({app("corvalin-host", "Corvalin"), app("other", "Other")});
  workspace->setRunning({RunningApp{10, app("corvalin-host", "Corvalin", "/opt/build/corvalin-host")}});
  AppCatalog catalog(workspace, "corvalin-host");
  EXPECT_EQ(ids(catalog.listApps()), (std::vector<std::string>{"other"}));
}

TEST_F(CatalogTest, RunningBundleIDsKeepOrderAndSkipUnknown) {
  workspace->setRunning({RunningApp{3, app("b", "B")}, RunningApp{1, app("", "?")}, RunningApp{2, app("a", "A")},
                         RunningApp{4, app("b", "B")}});
  AppCatalog catalog(workspace, "");
  EXPECT_EQ(catalog.runningBundleIDs(), (std::vector<std::string>{"b", "a", "b"}));
}

TEST_F(CatalogTest, IconsAreCachedAndFailedRendersRetried) {
  workspace->setInstalled({app("good", "Good"), app("bad", "Bad")});
  workspace->setIcon("good", Bytes{0x89, 'P', 'N', 'G'});
  AppCatalog catalog(workspace, "");

  auto first = catalog.listApps();
  EXPECT_EQ(byID(first, "good")->icon, (Bytes{0x89, 'P', 'N', 'G'}));
  EXPECT_FALSE(byID(first, "bad")->icon.has_value());

  workspace->setIcon("bad", Bytes{7});
  workspace->setIcon("good", Bytes{9});  // a changed icon shows only after a restart
  auto second = catalog.listApps();
  EXPECT_EQ(byID(second, "good")->icon, (Bytes{0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(byID(second, "bad")->icon, (Bytes{7}));
  EXPECT_EQ(workspace->renderCount("good"), 1);
  EXPECT_EQ(workspace->renderCount("bad"), 2);

  (void)catalog.listApps();
  EXPECT_EQ(workspace->renderCount("bad"), 2);
  EXPECT_EQ(catalog.iconPNG(app("bad", "Bad")), (Bytes{7}));
}

TEST_F(CatalogTest, RenderingDoesNotHoldTheCacheLock) {
  workspace->setInstalled({app("slow", "Slow"), app("cached", "Cached")});
  workspace->setIcon("cached", Bytes{1});
  AppCatalog catalog(workspace, "", 1);
  ASSERT_EQ(catalog.iconPNG(app("cached", "Cached")), (Bytes{1}));

  std::promise<void> renderStarted;
  std::promise<void> releaseRender;
  auto release = releaseRender.get_future().share();
  workspace->setIconRenderer([&, release](const WorkspaceApp& a) -> std::optional<Bytes> {
    if (a.bundleID != "slow") return std::nullopt;
    renderStarted.set_value();
    release.wait();
    return Bytes{2};
  });
  auto listing = std::async(std::launch::async, [&] { return catalog.listApps(); });
  renderStarted.get_future().wait();

  // Another session asks for a cached icon while the first list renders.
  auto other = std::async(std::launch::async, [&] { return catalog.iconPNG(app("cached", "Cached")); });
  bool answered = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  releaseRender.set_value();
  ASSERT_TRUE(answered) << "iconPNG waited for another thread's rendering";
  EXPECT_EQ(other.get(), (Bytes{1}));
  EXPECT_EQ(byID(listing.get(), "slow")->icon, (Bytes{2}));
}

TEST_F(CatalogTest, ConcurrentListsAgree) {
  std::vector<WorkspaceApp> apps;
  for (int i = 0; i < 40; ++i) {
    apps.push_back(app("app" + std::to_string(i), "App " + std::to_string(i)));
    workspace->setIcon("app" + std::to_string(i), Bytes(100, static_cast<std::uint8_t>(i)));
  }
  workspace->setInstalled(apps);
  AppCatalog catalog(workspace, "", 4);
  auto a = std::async(std::launch::async, [&] { return catalog.listApps(); });
  auto b = std::async(std::launch::async, [&] { return catalog.listApps(); });
  auto listA = a.get();
  auto listB = b.get();
  EXPECT_EQ(listA, listB);
  ASSERT_EQ(listA.size(), 40u);
  for (const auto& info : listA) {
    ASSERT_TRUE(info.icon);
    EXPECT_EQ(info.icon->size(), 100u);
    EXPECT_EQ((*info.icon)[0], std::stoi(info.bundleID.substr(3)));
  }
}

}  // namespace
}  // namespace corvalin
