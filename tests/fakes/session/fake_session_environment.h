#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/session_environment.h"

namespace corvalin::testing {

// A scripted environment for one session: the lists and names it returns are
// plain fields; what the session asked of it is recorded.
// Single-threaded, like the virtual runtime it is used with.
class FakeSessionEnvironment final : public SessionEnvironment {
 public:
  std::optional<std::string> host = "Studio";
  std::vector<AppInfo> apps;
  std::vector<DisplayInfo> screenList;
  std::optional<std::uint32_t> virtualDisplay;
  // When set, makeVideoSender hands this out; otherwise the session gets none.
  std::shared_ptr<VideoSender> nextVideoSender;
  // What every new session streams with (nothing by default).
  SessionPlatform platform;

  // Recorded calls.
  std::vector<std::string> quitRequests;
  int removeVirtualDisplayCalls = 0;
  int listAppsCalls = 0;
  int screensCalls = 0;
  std::vector<DatagramFlowPtr> videoFlows;
  int sessionPlatforms = 0;

  // When given, calls are checked against the queues their contract names:
  // a count of calls made on the wrong queue.
  QueuePtr mainQueue;
  std::vector<QueuePtr> busyQueues;  // must not do slow work (main, session)
  int wrongQueueCalls = 0;

  std::optional<std::string> hostName() override { return host; }
  std::vector<AppInfo> listApps() override {
    ++listAppsCalls;
    for (auto& queue : busyQueues) wrongQueueCalls += queue->isCurrent() ? 1 : 0;
    return apps;
  }
  std::vector<DisplayInfo> screens() override {
    ++screensCalls;
    checkMain();
    return screenList;
  }
  std::optional<std::uint32_t> virtualDisplayID() override {
    checkMain();
    return virtualDisplay;
  }
  void quitApplication(const std::string& bundleID) override {
    checkMain();
    quitRequests.push_back(bundleID);
  }
  void removeVirtualDisplay() override { ++removeVirtualDisplayCalls; }
  std::shared_ptr<VideoSender> makeVideoSender(DatagramFlowPtr flow) override {
    videoFlows.push_back(std::move(flow));
    return nextVideoSender;
  }
  SessionPlatform makeSessionPlatform() override {
    ++sessionPlatforms;
    return platform;
  }

 private:
  void checkMain() {
    if (mainQueue && !mainQueue->isCurrent()) ++wrongQueueCalls;
  }
};

}  // namespace corvalin::testing
