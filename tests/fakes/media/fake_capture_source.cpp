#include "media/fake_capture_source.h"

#include <cstring>

namespace corvalin::testing {

namespace {

class FakeStream final : public CaptureStream {
 public:
  FakeStream(std::shared_ptr<FakeCaptureSource::StreamRecord> record, FakeCaptureSource& source)
      : record_(std::move(record)), source_(source) {}
  ~FakeStream() override { record_->destroyed = true; }

  Result<void> updateConfiguration(const CaptureConfiguration& configuration) override {
    if (source_.updateError) return *source_.updateError;
    record_->configurationUpdates.push_back(configuration);
    record_->configuration = configuration;
    return {};
  }
  Result<void> updateFilter(const CaptureFilter& filter, const CaptureConfiguration& configuration) override {
    if (source_.updateError) return *source_.updateError;
    record_->filterUpdates.push_back(filter);
    record_->filter = filter;
    record_->configurationUpdates.push_back(configuration);
    record_->configuration = configuration;
    return {};
  }

 private:
  std::shared_ptr<FakeCaptureSource::StreamRecord> record_;
  FakeCaptureSource& source_;
};

}  // namespace

Nv12Frame flatPicture(int width, int height, std::uint8_t shade) {
  auto frame = Nv12Frame::allocate(width, height).value();
  for (int row = 0; row < height; ++row) std::memset(frame.luma() + row * frame.lumaStride(), shade, width);
  for (int row = 0; row < height / 2; ++row) std::memset(frame.chroma() + row * frame.chromaStride(), 128, width);
  return frame;
}

Result<ShareableContent> FakeCaptureSource::shareableContent() {
  ++contentQueries;
  if (contentError) return *contentError;
  return content;
}

Result<std::unique_ptr<CaptureStream>> FakeCaptureSource::start(const CaptureFilter& filter,
                                                                const CaptureConfiguration& configuration,
                                                                QueuePtr queue, ResultHandler onResult) {
  if (startError) return *startError;
  auto record = std::make_shared<StreamRecord>();
  record->filter = filter;
  record->configuration = configuration;
  record->queue = std::move(queue);
  record->onResult = std::move(onResult);
  streams_.push_back(record);
  return std::unique_ptr<CaptureStream>(std::make_unique<FakeStream>(record, *this));
}

bool FakeCaptureSource::deliverFrame(std::uint8_t shade) {
  auto record = lastStream();
  if (!record || record->destroyed) return false;
  return deliver(capture::Frame{flatPicture(record->configuration.width, record->configuration.height, shade)});
}

bool FakeCaptureSource::deliver(CaptureResult result) {
  auto record = lastStream();
  if (!record || record->destroyed) return false;
  record->queue->post(
      [handler = record->onResult, result = std::move(result)]() mutable { handler(std::move(result)); });
  return true;
}

}  // namespace corvalin::testing
