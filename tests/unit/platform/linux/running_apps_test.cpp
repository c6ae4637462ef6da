#include "platform/linux/running_apps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

namespace corvalin::linux_backend {
namespace {

DesktopEntry entry(std::string id, std::string wmClass = {}, std::string executable = {}) {
  DesktopEntry e;
  e.app.bundleID = id;
  e.app.name = "Name of " + id;
  e.app.location = "/usr/share/applications/" + id + ".desktop";
  e.startupWMClass = std::move(wmClass);
  e.executable = std::move(executable);
  return e;
}

ClientWindow window(std::uint32_t number, std::optional<std::int32_t> pid, std::string instance, std::string wmClass,
                    std::string gtkID = {}) {
  return ClientWindow{number, pid, std::move(instance), std::move(wmClass), std::move(gtkID), true};
}

const std::vector<DesktopEntry> kEntries = {
    entry("org.gnome.Calculator", "", "/usr/bin/gnome-calculator"),
    entry("firefox-esr", "Firefox-esr", "/usr/lib/firefox-esr/firefox-esr"),
    entry("xterm", "", "/usr/bin/xterm"),
    entry("uxterm", "", "/usr/bin/uxterm"),
    entry("tool-a", "", "/usr/bin/python3.11"),
    entry("tool-b", "", "/usr/bin/python3.11"),
    entry("script-app", "", "/opt/app/bin/script-app"),
};

TEST(MatchEntry, RulesInOrder) {
  struct Case {
    const char* name;
    std::vector<ClientWindow> windows;
    std::optional<ProcessInfo> process;
    const char* expected;  // nullptr: no entry
  } cases[] = {
      {"GTK application ID",
       {window(1, 5, "gnome-calculator", "Gnome-calculator", "org.gnome.Calculator")},
       {},
       "org.gnome.Calculator"},
      {"GTK ID beats WM_CLASS", {window(1, 5, "xterm", "XTerm", "org.gnome.Calculator")}, {}, "org.gnome.Calculator"},
      {"StartupWMClass = class", {window(1, 5, "Navigator", "Firefox-esr")}, {}, "firefox-esr"},
      {"StartupWMClass beats identifier", {window(1, 5, "xterm", "Firefox-esr")}, {}, "firefox-esr"},
      {"identifier = class, any case", {window(1, 5, "term", "XTerm")}, {}, "xterm"},
      {"identifier = instance", {window(1, 5, "uxterm", "Other")}, {}, "uxterm"},
      {"a later window of the process", {window(1, 5, "", ""), window(2, 5, "xterm", "XTerm")}, {}, "xterm"},
      {"executable",
       {window(1, 5, "calc", "Calc")},
       ProcessInfo{"/usr/bin/gnome-calculator", {}},
       "org.gnome.Calculator"},
      {"first entry for a shared executable", {window(1, 5, "", "")}, ProcessInfo{"/usr/bin/python3.11", {}}, "tool-a"},
      {"script through its command path",
       {window(1, 5, "", "")},
       ProcessInfo{"/usr/bin/perl", {"/usr/bin/perl", "/opt/app/bin/script-app"}},
       "script-app"},
      {"nothing matches", {window(1, 5, "mystery", "Mystery")}, ProcessInfo{"/tmp/build/mystery", {}}, nullptr},
      {"no process info", {window(1, 5, "mystery", "Mystery")}, {}, nullptr},
  };
  for (const auto& c : cases) {
    const DesktopEntry* found = matchEntry(kEntries, c.windows, c.process ? &*c.process : nullptr);
    if (c.expected) {
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_EQ(found->app.bundleID, c.expected) << c.name;
    } else {
      EXPECT_EQ(found, nullptr) << c.name << " matched " << found->app.bundleID;
    }
  }
}

TEST(AppFromWindows, IdentifierNameAndIcons) {
  ProcessInfo process{"/home/me/build/devapp", {}};
  auto gtk = appFromWindows({window(1, 5, "devapp", "Devapp", "org.example.Dev")}, &process);
  ASSERT_TRUE(gtk);
  EXPECT_EQ(gtk->bundleID, "org.example.Dev");
  EXPECT_EQ(gtk->name, "Devapp");
  EXPECT_EQ(gtk->location, "/home/me/build/devapp");
  EXPECT_EQ(gtk->icons, (std::vector<std::string>{"org.example.Dev", "devapp"}));

  auto wm = appFromWindows({window(1, 5, "myterm", "MyTerm")}, &process);
  ASSERT_TRUE(wm);
  EXPECT_EQ(wm->bundleID, "MyTerm");
  EXPECT_EQ(wm->name, "MyTerm");

  auto bare = appFromWindows({window(1, 5, "", "")}, &process);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->bundleID, "devapp");
  EXPECT_EQ(bare->name, "devapp");

  EXPECT_EQ(appFromWindows({window(1, 5, "", "")}, nullptr), std::nullopt);
  EXPECT_EQ(appFromWindows({}, &process), std::nullopt);
}

TEST(MatchRunningApps, OnePerProcessInWindowOrderWithoutSelf) {
  const std::int32_t self = 77;
  std::map<std::int32_t, ProcessInfo> processes = {
      {10, ProcessInfo{"/usr/bin/xterm", {}}},
      {20, ProcessInfo{"/home/me/build/devapp", {}}},
      {30, ProcessInfo{"/usr/bin/xterm", {}}},
  };
  ProcessReader reader = [&](std::int32_t pid) -> std::optional<ProcessInfo> {
    auto found = processes.find(pid);
    if (found == processes.end()) return std::nullopt;
    return found->second;
  };
  std::vector<ClientWindow> windows = {
      window(1, 20, "devapp", "Devapp"),
      window(2, 10, "xterm", "XTerm"),
      window(3, std::nullopt, "xterm", "XTerm"),
      window(4, 20, "devapp", "Devapp"),
      window(5, self, "corvalin", "Corvalin"),
      window(6, 30, "xterm", "XTerm"),
      window(7, 0, "xterm", "XTerm"),
  };
  auto running = matchRunningApps(kEntries, windows, reader, self);
  ASSERT_EQ(running.size(), 3u);
  EXPECT_EQ(running[0].pid, 20);
  EXPECT_EQ(running[0].app.bundleID, "Devapp");
  EXPECT_EQ(running[0].app.location, "/home/me/build/devapp");
  EXPECT_EQ(running[1].pid, 10);
  EXPECT_EQ(running[1].app, kEntries[2].app);
  EXPECT_EQ(running[2].pid, 30);
  EXPECT_EQ(running[2].app.bundleID, "xterm");
}

TEST(DescendsFrom, ParentChainOrProcessGroup) {
  const std::map<std::int32_t, ProcessInfo> table = {
      {10, ProcessInfo{"/a", {}, 1, 10}},   // the launched program
      {11, ProcessInfo{"/b", {}, 1, 10}},   // its child, launcher gone: same group
      {12, ProcessInfo{"/c", {}, 13, 12}},  // a grandchild leading its own group
      {13, ProcessInfo{"/d", {}, 10, 13}},  // the child in between
      {20, ProcessInfo{"/e", {}, 1, 20}},   // unrelated
      {30, ProcessInfo{"/f", {}, 31, 30}},  // a parent loop: the walk stops
      {31, ProcessInfo{"/g", {}, 30, 31}},
  };
  ProcessReader reader = [&](std::int32_t pid) -> std::optional<ProcessInfo> {
    auto found = table.find(pid);
    if (found == table.end()) return std::nullopt;
    return found->second;
  };
  struct Case {
    std::int32_t pid, ancestor;
    bool descends;
  };
  for (const auto& c : {Case{11, 10, true}, Case{12, 10, true}, Case{13, 10, true}, Case{20, 10, false},
                        Case{30, 10, false}, Case{99, 10, false}, Case{11, 1, false}, Case{11, 0, false}}) {
    EXPECT_EQ(descendsFrom(reader, c.pid, c.ancestor), c.descends) << c.pid << " from " << c.ancestor;
  }
}

TEST(ReadProcessInfo, ThisProcess) {
  auto info = readProcessInfo(getpid());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->executable, std::filesystem::canonical("/proc/self/exe"));
  EXPECT_EQ(info->parentPid, getppid());
  EXPECT_EQ(info->processGroup, getpgrp());
  EXPECT_EQ(readProcessInfo(-1), std::nullopt);
  EXPECT_EQ(readProcessInfo(0), std::nullopt);
}

}  // namespace
}  // namespace corvalin::linux_backend
