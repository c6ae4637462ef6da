#include "catalog/app_catalog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "catalog/fake_workspace.h"
#include "protocol/framed_connection.h"
#include "protocol/message_codec.h"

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
  AppCatalog catalog(workspace, {});
  auto list = catalog.listApps();
  EXPECT_EQ(ids(list), (std::vector<std::string>{"a", "b", "z"}));
}

TEST_F(CatalogTest, EqualNamesOrderByIdentifier) {
  workspace->setInstalled({app("org.b", "Terminal"), app("org.a", "terminal"), app("org.c", "Terminal")});
  AppCatalog catalog(workspace, {});
  EXPECT_EQ(ids(catalog.listApps()), (std::vector<std::string>{"org.a", "org.b", "org.c"}));
}

TEST_F(CatalogTest, FirstInstalledLocationWins) {
  workspace->setInstalled(
      {app("dup", "System copy", "/first/dup.desktop"), app("dup", "User copy", "/second/dup.desktop")});
  workspace->setIcon("dup", Bytes{1, 2, 3});
  AppCatalog catalog(workspace, {});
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
  AppCatalog catalog(workspace, {});
  auto list = catalog.listApps();
  EXPECT_EQ(ids(list), (std::vector<std::string>{"agent", "dev.build", "editor"}));
  EXPECT_FALSE(byID(list, "agent")->isRunning);
  EXPECT_TRUE(byID(list, "editor")->isRunning);
  EXPECT_EQ(byID(list, "editor")->name, "Editor");  // the installed entry, not the running copy
  EXPECT_TRUE(byID(list, "dev.build")->isRunning);
}

TEST_F(CatalogTest, NeverListsItselfUnderAnyOfItsNames) {
  workspace->setInstalled({app("app.corvalin.Host", "Corvalin Host"), app("other", "Other")});
  workspace->setRunning({RunningApp{10, app("corvalin-host", "Corvalin", "/opt/build/corvalin-host")}});
  AppCatalog catalog(workspace, {"app.corvalin.Host", "corvalin-host"});
  EXPECT_EQ(ids(catalog.listApps()), (std::vector<std::string>{"other"}));
}

TEST_F(CatalogTest, RunningBundleIDsKeepOrderAndSkipUnknown) {
  workspace->setRunning({RunningApp{3, app("b", "B")}, RunningApp{1, app("", "?")}, RunningApp{2, app("a", "A")},
                         RunningApp{4, app("b", "B")}});
  AppCatalog catalog(workspace, {});
  EXPECT_EQ(catalog.runningBundleIDs(), (std::vector<std::string>{"b", "a", "b"}));
}

TEST_F(CatalogTest, IconsAreCachedAndFailedRendersRetried) {
  workspace->setInstalled({app("good", "Good"), app("bad", "Bad")});
  workspace->setIcon("good", Bytes{0x89, 'P', 'N', 'G'});
  AppCatalog catalog(workspace, {});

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

std::size_t encodedAppsSize(const std::vector<AppInfo>& apps) {
  auto bytes = MessageEncoder().encode(ServerMessage{ServerMessage::Apps{apps}});
  return bytes ? bytes.value().size() : 0;
}

TEST_F(CatalogTest, ListFitsOneFrameByLeavingOutTheLargestIcons) {
  // 200 icons of about 100 KB: some 27 MB of JSON, beyond the 16 MiB a
  // device accepts in one frame.
  std::vector<WorkspaceApp> installed;
  for (int i = 0; i < 200; ++i) {
    const std::string id = "app" + std::to_string(i);
    installed.push_back(app(id, "App " + std::to_string(i)));
    workspace->setIcon(id, Bytes(100'000 + static_cast<std::size_t>(i) * 10, static_cast<std::uint8_t>(i)));
  }
  installed.push_back(app("small", "Small"));
  workspace->setIcon("small", Bytes(100, 1));
  workspace->setInstalled(installed);
  AppCatalog catalog(workspace, {});

  const auto list = catalog.listApps();
  ASSERT_EQ(list.size(), 201u);
  const std::size_t size = encodedAppsSize(list);
  EXPECT_LE(size, maximumFrameLength);
  std::size_t largestKept = 0, smallestDropped = SIZE_MAX, kept = 0;
  for (const AppInfo& info : list) {
    const std::size_t original = info.bundleID == "small" ? 100 : 100'000 + std::stoul(info.bundleID.substr(3)) * 10;
    if (info.icon) {
      ++kept;
      EXPECT_EQ(info.icon->size(), original) << info.bundleID;
      largestKept = std::max(largestKept, original);
    } else {
      smallestDropped = std::min(smallestDropped, original);
    }
  }
  EXPECT_LT(largestKept, smallestDropped) << "a smaller icon was left out while a larger one stayed";
  // Only as many as needed: the smallest icon left out would not fit.
  ASSERT_NE(smallestDropped, SIZE_MAX);
  EXPECT_GT(size + (smallestDropped + 2) / 3 * 4 + 10, maximumFrameLength);
  EXPECT_GE(kept, 120u);
}

TEST(FitAppsInFrameTest, LeavesOutIconsOnlyWhenTheListIsTooLong) {
  std::vector<AppInfo> apps = {{"a", "A", false, Bytes(3000, 1)},
                               {"b", "B", true, Bytes(6000, 2)},
                               {"c", "C", false, std::nullopt},
                               {"d", "D", false, Bytes(900, 3)}};
  const std::size_t full = encodedAppsSize(apps);
  struct Case {
    std::size_t limit;
    std::size_t dropped;
    std::vector<bool> iconKept;  // a, b, c, d
  };
  const Case cases[] = {
      {full, 0, {true, true, false, true}},
      {full - 1, 1, {true, false, false, true}},     // the largest goes first
      {full - 8010, 1, {true, false, false, true}},  // b alone saves 8000 of Base64 and its key
      {full - 8011, 2, {false, false, false, true}},
      {full - 12'100, 3, {false, false, false, false}},
      {10, 3, {false, false, false, false}},  // names alone are too long: every icon goes, the list stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    auto copy = apps;
    EXPECT_EQ(fitAppsInFrame(copy, c.limit), c.dropped);
    ASSERT_EQ(copy.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(copy[i].icon.has_value(), c.iconKept[i]) << copy[i].bundleID;
    if (c.limit > 10) {
      EXPECT_LE(encodedAppsSize(copy), c.limit);
    }
    EXPECT_EQ(copy[1].isRunning, true);
  }
}

TEST_F(CatalogTest, RenderingDoesNotHoldTheCacheLock) {
  workspace->setInstalled({app("slow", "Slow"), app("cached", "Cached")});
  workspace->setIcon("cached", Bytes{1});
  AppCatalog catalog(workspace, {}, 1);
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
  AppCatalog catalog(workspace, {}, 4);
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
