#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/capture_source.h"

namespace corvalin::testing {

// A capture service for unit tests: the shareable content is a field, the
// streams record what they were asked, and the test delivers synthetic
// pictures (or failures) to a stream's queue. Failures are scripted.
// Single-threaded: it belongs to the test's thread and virtual runtime.
class FakeCaptureSource final : public CaptureSource {
 public:
  struct StreamRecord {
    CaptureFilter filter;
    CaptureConfiguration configuration;  // the current one
    std::vector<CaptureConfiguration> configurationUpdates;
    std::vector<CaptureFilter> filterUpdates;  // each came with a configuration, also recorded
    bool destroyed = false;
    QueuePtr queue;
    ResultHandler onResult;
  };

  ShareableContent content;
  bool isAvailable = true;
  std::optional<Error> contentError;
  std::optional<Error> startError;
  std::optional<Error> updateError;  // both kinds of update fail with it
  int contentQueries = 0;

  // Every stream started, oldest first.
  const std::vector<std::shared_ptr<StreamRecord>>& streams() const { return streams_; }
  std::shared_ptr<StreamRecord> lastStream() const { return streams_.empty() ? nullptr : streams_.back(); }

  // Posts a synthetic picture of the stream's configured size (its luma is
  // `shade`) to the last stream's queue; false when no live stream exists.
  bool deliverFrame(std::uint8_t shade = 100);
  bool deliver(CaptureResult result);

  bool available() override { return isAvailable; }
  Result<ShareableContent> shareableContent() override;
  Result<std::unique_ptr<CaptureStream>> start(const CaptureFilter& filter, const CaptureConfiguration& configuration,
                                               QueuePtr queue, ResultHandler onResult) override;

 private:
  std::vector<std::shared_ptr<StreamRecord>> streams_;
};

// A synthetic NV12 picture: flat luma `shade`, neutral chroma.
Nv12Frame flatPicture(int width, int height, std::uint8_t shade);

}  // namespace corvalin::testing
