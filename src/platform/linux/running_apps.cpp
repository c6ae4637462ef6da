#include "platform/linux/running_apps.h"

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>

#include "platform/linux/glib_handles.h"

namespace corvalin::linux_backend {

namespace fs = std::filesystem;

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return g_ascii_tolower(x) == g_ascii_tolower(y); });
}

template <class Predicate>
const DesktopEntry* firstEntry(const std::vector<DesktopEntry>& entries, Predicate predicate) {
  auto it = std::find_if(entries.begin(), entries.end(), predicate);
  return it == entries.end() ? nullptr : &*it;
}

fs::path canonicalOrEmpty(const fs::path& path) {
  std::error_code error;
  fs::path result = fs::canonical(path, error);
  return error ? fs::path() : result;
}

std::string asciiLower(std::string text) {
  for (char& c : text) c = g_ascii_tolower(c);
  return text;
}

struct ProcessStat {
  char state = '?';
  std::int32_t parentPid = 0;
  std::int32_t processGroup = 0;
};

// "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses,
// so the fields are read after its last ')'.
std::optional<ProcessStat> readStat(const fs::path& proc) {
  std::ifstream file(proc / "stat");
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcessStat stat;
  fields >> stat.state >> stat.parentPid >> stat.processGroup;
  if (!fields) return std::nullopt;
  return stat;
}

}  // namespace

std::optional<ProcessInfo> readProcessInfo(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::ifstream cmdline(proc / "cmdline", std::ios::binary);
  if (!cmdline) return std::nullopt;
  std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::vector<std::string> argv;
  for (std::size_t start = 0; start < raw.size();) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    argv.push_back(raw.substr(start, end - start));
    start = end + 1;
    if (argv.size() == 2) break;
  }
  ProcessInfo info;
  std::error_code error;
  fs::path exe = fs::read_symlink(proc / "exe", error);
  if (!error) info.executable = exe;
  if (!argv.empty() && !argv[0].empty()) {
    fs::path program = argv[0];
    if (!program.is_absolute()) {
      gobj::String found(g_find_program_in_path(argv[0].c_str()));
      program = found ? fs::path(found.get()) : fs::path();
    }
    if (fs::path resolved = program.empty() ? fs::path() : canonicalOrEmpty(program); !resolved.empty()) {
      info.commandPaths.push_back(resolved);
    }
  }
  if (argv.size() > 1 && fs::path(argv[1]).is_absolute()) {
    if (fs::path resolved = canonicalOrEmpty(argv[1]); !resolved.empty()) info.commandPaths.push_back(resolved);
  }
  if (auto stat = readStat(proc)) {
    info.parentPid = stat->parentPid;
    info.processGroup = stat->processGroup;
  }
  return info;
}

bool processRuns(std::int32_t pid) {
  if (pid <= 0) return false;
  auto stat = readStat(fs::path("/proc") / std::to_string(pid));
  return stat && stat->state != 'Z' && stat->state != 'X';
}

bool processGroupRuns(std::int32_t group) {
  if (group <= 0) return false;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = readStat(it->path());
    if (stat && stat->processGroup == group && stat->state != 'Z' && stat->state != 'X') return true;
  }
  return false;
}

bool descendsFrom(const ProcessReader& processes, std::int32_t pid, std::int32_t ancestor) {
  if (!processes || pid <= 0 || ancestor <= 1) return false;
  // A bounded walk: parent chains are short, and a reader that reports a
  // loop must not hold the caller.
  constexpr int kMaxDepth = 64;
  std::int32_t current = pid;
  for (int depth = 0; depth < kMaxDepth && current > 1; ++depth) {
    auto info = processes(current);
    if (!info) return false;
    if (info->processGroup == ancestor || info->parentPid == ancestor) return true;
    current = info->parentPid;
  }
  return false;
}

const DesktopEntry* matchEntry(const std::vector<DesktopEntry>& entries, const std::vector<ClientWindow>& windows,
                               const ProcessInfo* process) {
  for (const auto& window : windows) {
    if (window.gtkApplicationId.empty()) continue;
    if (auto* e = firstEntry(entries, [&](const auto& e) { return e.app.bundleID == window.gtkApplicationId; })) {
      return e;
    }
  }
  for (const auto& window : windows) {
    for (const std::string* wmName : {&window.wmInstance, &window.wmClass}) {
      if (wmName->empty()) continue;
      if (auto* e = firstEntry(entries, [&](const auto& e) { return e.startupWMClass == *wmName; })) return e;
    }
  }
  for (const auto& window : windows) {
    for (const std::string* wmName : {&window.wmInstance, &window.wmClass}) {
      if (wmName->empty()) continue;
      if (auto* e = firstEntry(entries, [&](const auto& e) { return equalsIgnoringCase(e.app.bundleID, *wmName); })) {
        return e;
      }
    }
  }
  if (!process) return nullptr;
  if (!process->executable.empty()) {
    if (auto* e = firstEntry(entries, [&](const auto& e) { return e.executable == process->executable; })) return e;
  }
  for (const auto& path : process->commandPaths) {
    if (auto* e = firstEntry(entries, [&](const auto& e) { return !e.executable.empty() && e.executable == path; })) {
      return e;
    }
  }
  return nullptr;
}

std::optional<WorkspaceApp> appFromWindows(const std::vector<ClientWindow>& windows, const ProcessInfo* process) {
  if (windows.empty()) return std::nullopt;
  const ClientWindow& window = windows.front();
  const std::string program = process ? process->executable.filename().string() : std::string();
  WorkspaceApp app;
  for (const std::string* candidate : {&window.gtkApplicationId, &window.wmClass, &window.wmInstance, &program}) {
    if (!candidate->empty()) {
      app.bundleID = *candidate;
      break;
    }
  }
  if (app.bundleID.empty()) return std::nullopt;
  app.name = !window.wmClass.empty() ? window.wmClass : !window.wmInstance.empty() ? window.wmInstance : app.bundleID;
  if (process) app.location = process->executable;
  for (std::string icon : {window.gtkApplicationId, window.wmInstance, asciiLower(window.wmClass), program}) {
    if (!icon.empty() && std::find(app.icons.begin(), app.icons.end(), icon) == app.icons.end()) {
      app.icons.push_back(std::move(icon));
    }
  }
  return app;
}

std::vector<RunningApp> matchRunningApps(const std::vector<DesktopEntry>& entries,
                                         const std::vector<ClientWindow>& windows, const ProcessReader& processes,
                                         std::int32_t ownPid) {
  std::vector<std::int32_t> order;
  std::map<std::int32_t, std::vector<ClientWindow>> byPid;
  for (const auto& window : windows) {
    if (!window.pid || *window.pid <= 0 || *window.pid == ownPid) continue;
    auto [it, added] = byPid.try_emplace(*window.pid);
    if (added) order.push_back(*window.pid);
    it->second.push_back(window);
  }
  std::vector<RunningApp> running;
  for (std::int32_t pid : order) {
    const auto& pidWindows = byPid[pid];
    std::optional<ProcessInfo> process = processes ? processes(pid) : std::nullopt;
    const ProcessInfo* info = process ? &*process : nullptr;
    if (const DesktopEntry* entry = matchEntry(entries, pidWindows, info)) {
      running.push_back(RunningApp{pid, entry->app});
    } else if (auto app = appFromWindows(pidWindows, info)) {
      running.push_back(RunningApp{pid, std::move(*app)});
    }
  }
  return running;
}

}  // namespace corvalin::linux_backend
