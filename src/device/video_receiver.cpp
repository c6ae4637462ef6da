#include "device/video_receiver.h"

#include <time.h>

#include "media/video_datagram.h"

namespace corvalin::device {

std::int64_t monotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

Result<std::unique_ptr<VideoReceiver>> VideoReceiver::create(Options options) {
  std::unique_ptr<VideoReceiver> receiver(new VideoReceiver(std::move(options)));
  if (receiver->options_.record) {
    auto writer = AnnexBWriter::open(*receiver->options_.record);
    if (!writer) return writer.error();
    receiver->writer_ = std::move(writer.value());
  }
  // H.264 is what most hosts send: have its decoder ready before the first
  // picture (another codec reopens it).
  receiver->queue_->post([self = receiver.get()] { (void)self->decoder_.prepare(false); });
  // Stalled frames are given up even when nothing else arrives.
  receiver->expireTimer_ =
      receiver->scheduler_.every(receiver->queue_, std::chrono::milliseconds(100), [self = receiver.get()] {
        self->reassembler_.expire();
        // Before anything arrived, the stream's first key frame is on its
        // way anyway: asking for another would only send two.
        if (self->reassembler_.needsKeyframe() && self->datagramsSeen_) {
          std::lock_guard guard(self->lock_);
          self->wantsKeyframe_ = true;
        }
      });
  return receiver;
}

VideoReceiver::VideoReceiver(Options options)
    : options_(std::move(options)), decoder_(VideoDecoder::Options{options_.hardwareDecoding, std::nullopt}) {
  reassembler_.onFrame = [this](std::uint32_t id, VideoPacket packet) { handleFrame(id, packet); };
  reassembler_.onLoss = [this](std::uint32_t lost) {
    std::lock_guard guard(lock_);
    stats_.lost += lost;
    wantsKeyframe_ = true;
  };
}

VideoReceiver::~VideoReceiver() {
  expireTimer_.cancel();
  // Whatever is queued runs before the queue's thread ends; wait for it so
  // that nothing touches this object afterwards.
  queue_->sync([] {});
}

void VideoReceiver::receive(Bytes datagram) {
  const auto arrived = monotonicNanos();
  queue_->post([this, arrived, datagram = std::move(datagram)] {
    arrivedNanos_ = arrived;
    datagramsSeen_ = true;
    // When each frame's first datagram came, for its receive time.
    if (const auto header = parseFragmentHeader(datagram)) {
      firstArrival_.try_emplace(header->frameID, arrived);
      // Frames that never complete leave their entry: keep only the newest.
      while (firstArrival_.size() > kMaxFramesTimed) firstArrival_.erase(firstArrival_.begin());
    }
    reassembler_.receive(datagram);
  });
}

void VideoReceiver::handleFrame(std::uint32_t id, const VideoPacket& packet) {
  const std::uint64_t index = nextIndex_++;
  std::int64_t firstArrived = arrivedNanos_;
  if (const auto found = firstArrival_.find(id); found != firstArrival_.end()) {
    firstArrived = found->second;
    firstArrival_.erase(found);
  }
  std::size_t bytes = packet.avcc.size();
  for (const auto& set : packet.parameterSets) bytes += set.size();
  {
    std::lock_guard guard(lock_);
    ++stats_.received;
    stats_.bytes += bytes;
    if (packet.isKeyframe) wantsKeyframe_ = false;
  }
  if (writer_) {
    if (auto written = writer_->write(packet); !written) {
      std::lock_guard guard(lock_);
      if (stats_.problem.empty()) stats_.problem = "recording: " + written.error().text;
    }
  }
  const auto decodeStarted = monotonicNanos();
  auto pictures = decoder_.decode(packet);
  const auto decodedAt = monotonicNanos();
  if (!pictures) {
    std::lock_guard guard(lock_);
    if (stats_.problem.empty()) stats_.problem = "decoding: " + pictures.error().text;
    wantsKeyframe_ = true;
    return;
  }
  const PictureTimes times{firstArrived, arrivedNanos_, decodeStarted, decodedAt};
  for (auto& picture : pictures.value()) {
    if (options_.onPicture) options_.onPicture(picture, times);
    {
      std::lock_guard guard(lock_);
      if (stats_.decoder != decoder_.name()) stats_.decoder = decoder_.name();
      if (stats_.decoded++ == 0) stats_.firstNanos = decodedAt;
      stats_.lastNanos = decodedAt;
      last_ = std::move(picture);
    }
    if (options_.frameLines) {
      std::unique_lock<std::mutex> print;
      if (options_.printLock) print = std::unique_lock(*options_.printLock);
      std::fprintf(options_.out,
                   "{\"frame\":{\"index\":%llu,\"received\":%lld,\"decoded\":%lld,\"bytes\":%zu,\"key\":%s,"
                   "\"first\":%lld,\"decodeStart\":%lld}}\n",
                   static_cast<unsigned long long>(index), static_cast<long long>(arrivedNanos_),
                   static_cast<long long>(decodedAt), bytes, packet.isKeyframe ? "true" : "false",
                   static_cast<long long>(firstArrived), static_cast<long long>(decodeStarted));
      std::fflush(options_.out);
    }
  }
}

void VideoReceiver::markOpen() {
  std::lock_guard guard(lock_);
  if (stats_.openNanos == 0) stats_.openNanos = monotonicNanos();
}

bool VideoReceiver::takeKeyframeRequest() {
  std::lock_guard guard(lock_);
  if (!wantsKeyframe_) return false;
  return throttle_.shouldRequest(Clock::now());
}

VideoReceiver::Stats VideoReceiver::stats() const {
  std::lock_guard guard(lock_);
  return stats_;
}

std::optional<DecodedFrame> VideoReceiver::lastPicture() const {
  std::lock_guard guard(lock_);
  return last_;
}

VideoReceiver::Rate streamRate(const VideoReceiver::Stats& stats, std::int64_t endNanos) {
  const double seconds = (endNanos - stats.firstNanos) / 1e9;
  if (stats.decoded < 2 || seconds < 1) return {};
  return {(stats.decoded - 1) / seconds, stats.bytes * 8 / seconds / 1000};
}

}  // namespace corvalin::device
