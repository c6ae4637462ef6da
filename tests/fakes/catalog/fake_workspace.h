#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/workspace.h"

namespace corvalin::testing {

// A scripted Workspace: tests set the installed and running applications,
// the icons and launch outcomes, and read back what was asked.
//
// Threading: every call may come from any thread (guarded by one mutex); the
// icon renderer function is called without holding it, so it may block.
class FakeWorkspace final : public Workspace {
 public:
  using IconRenderer = std::function<std::optional<Bytes>(const WorkspaceApp&)>;

  void setInstalled(std::vector<WorkspaceApp> apps);
  void setRunning(std::vector<RunningApp> running);
  void setFrontmost(std::optional<int> pid);
  // What renderIcon returns for an identifier (default: nothing).
  void setIcon(const std::string& bundleID, std::optional<Bytes> png);
  // Replaces the table of setIcon.
  void setIconRenderer(IconRenderer renderer);
  // `open` of this identifier fails with the error.
  void failOpen(const std::string& bundleID, Error error);
  // `child` was started by `parent` (a wrapper launcher's program): it
  // counts among the window owners of an instance whose pid is `parent`.
  void addChild(int parent, int child);
  // `open` of this identifier starts a program that is not listed as
  // running (it shows no window yet, or is a wrapper that exits): each such
  // open gets a new pid, as a launcher that does not know its programs would.
  void launchUnlisted(const std::string& bundleID);

  // How often renderIcon ran for the identifier.
  int renderCount(const std::string& bundleID) const;
  std::vector<std::string> opened() const;     // identifiers given to open, in order
  std::vector<int> activated() const;          // pids given to activate, in order
  std::vector<std::string> quitAsked() const;  // identifiers given to quit, in order

  std::vector<WorkspaceApp> installedApps() override;
  std::vector<RunningApp> runningApps() override;
  std::optional<WorkspaceApp> findApp(std::string_view bundleID) override;
  std::optional<Bytes> renderIcon(const WorkspaceApp& app) override;
  // Activates a running instance if there is one; else "launches": adds a
  // running instance with a new pid (from 1000 up) and returns it.
  Result<RunningApp> open(const WorkspaceApp& app) override;
  // True when a running app has the pid.
  bool activate(int pid) override;
  std::optional<int> frontmostPid() override;
  // Records the request; returns the number of running instances (the fake
  // has one window per instance). The instances keep running: a polite
  // close may be refused; tests remove them with setRunning.
  int quit(std::string_view bundleID) override;
  // The instance's pid, the pids of running instances with its identifier,
  // then its children.
  std::vector<int> windowOwners(const RunningApp& instance) override;

 private:
  mutable std::mutex mutex_;
  std::vector<WorkspaceApp> installed_;
  std::vector<RunningApp> running_;
  std::optional<int> frontmost_;
  std::map<std::string, std::optional<Bytes>, std::less<>> icons_;
  IconRenderer renderer_;
  std::map<std::string, Error, std::less<>> openFailures_;
  std::map<std::string, int, std::less<>> renderCounts_;
  std::vector<std::string> opened_;
  std::vector<int> activated_;
  std::vector<std::string> quitAsked_;
  std::multimap<int, int> children_;
  std::vector<std::string> unlisted_;
  int nextPid_ = 1000;
};

}  // namespace corvalin::testing
