#include "media/video_sender.h"

#include <algorithm>
#include <cstring>

#include "media/video_datagram.h"

namespace corvalin {

std::shared_ptr<VideoSender> VideoSender::create(DatagramFlowPtr flow) {
  return std::shared_ptr<VideoSender>(new VideoSender(std::move(flow)));
}

void VideoSender::send(const VideoPacket& packet) {
  const std::size_t payloadSize = fragmentPayloadSize(flow_->usableDatagramFrameSize());
  const auto recordSize = frameRecordSize(packet);
  const std::size_t fragments = recordSize ? (*recordSize + payloadSize - 1) / payloadSize : 0;

  std::uint32_t id;
  {
    std::lock_guard guard(lock_);
    id = counters_.nextFrameID++;
    if (fragments < 1 || fragments > kMaxFragments) {
      ++counters_.framesDropped;
      return;
    }
    ++counters_.inFlight;
    counters_.bytes += static_cast<std::int64_t>(*recordSize);
    if (packet.isKeyframe) {
      ++counters_.keyframes;
      counters_.keyframeBytes += static_cast<std::int64_t>(*recordSize);
    }
  }

  // The record is never built as a whole: each datagram copies its slice
  // straight from the record's head (flags and parameter sets) and the
  // packet's avcc bytes.
  const std::size_t headSize = frameRecordHeadSize(packet);
  std::uint8_t head[1024];
  Bytes largeHead;
  std::uint8_t* headBytes = head;
  if (headSize > sizeof head) {
    largeHead.resize(headSize);
    headBytes = largeHead.data();
  }
  writeFrameRecordHead(packet, headBytes);

  const std::weak_ptr<VideoSender> weak = weak_from_this();
  FragmentHeader header{packet.isKeyframe, id, 0, static_cast<std::uint16_t>(fragments)};
  for (std::size_t index = 0; index < fragments; ++index) {
    const std::size_t begin = index * payloadSize;
    const std::size_t end = std::min(begin + payloadSize, *recordSize);
    Bytes datagram(kFragmentHeaderSize + (end - begin));
    header.index = static_cast<std::uint16_t>(index);
    writeFragmentHeader(header, datagram.data());
    std::uint8_t* out = datagram.data() + kFragmentHeaderSize;
    if (begin < headSize) {
      const std::size_t n = std::min(end, headSize) - begin;
      std::memcpy(out, headBytes + begin, n);
      out += n;
    }
    if (end > headSize) {
      const std::size_t from = std::max(begin, headSize) - headSize;
      std::memcpy(out, packet.avcc.data() + from, end - headSize - from);
    }
    // Every fragment may be repaired while its frame is fresh: a repeat
    // carries the same bytes under the same id and index, which a device
    // takes once. Two small closures (a weak pointer and a flag each) fit
    // std::function's inline storage, so completions cost no allocation.
    const auto repairFor = packet.isKeyframe ? kRepairKeyframe : kRepairDelta;
    const bool key = packet.isKeyframe;
    if (index + 1 < fragments) {
      flow_->sendRepairable(
          std::move(datagram),
          [weak, key](const std::optional<Error>& error) {
            if (auto self = weak.lock()) self->completed(error.has_value(), false, key);
          },
          repairFor);
    } else {
      flow_->sendRepairable(
          std::move(datagram),
          [weak, key](const std::optional<Error>& error) {
            if (auto self = weak.lock()) self->completed(error.has_value(), true, key);
          },
          repairFor);
    }
  }
}

void VideoSender::completed(bool failed, bool lastFragment, bool keyframe) {
  std::lock_guard guard(lock_);
  if (failed) ++counters_.sendErrors;
  if (lastFragment) {
    --counters_.inFlight;
    ++counters_.framesSent;
    if (keyframe) keyframes_.keyframeSent(Clock::now());
  }
}

bool VideoSender::answerKeyframeRequest() {
  // Before the transport has measured a round trip, a LAN's is assumed.
  const Duration roundTrip = flow_->roundTripTime().value_or(std::chrono::milliseconds(10));
  std::lock_guard guard(lock_);
  ++counters_.keyframeRequests;
  if (keyframes_.shouldAnswer(Clock::now(), roundTrip)) return true;
  ++counters_.keyframeRequestsCoalesced;
  return false;
}

std::int64_t VideoSender::bitRateFor(std::int64_t maxBitRate) {
  const auto path = flow_->pathState();
  std::lock_guard guard(lock_);
  const auto target = rate_.update(Clock::now(), path, maxBitRate);
  counters_.lastBitRate = target;
  counters_.lowestBitRate = counters_.lowestBitRate ? std::min(counters_.lowestBitRate, target) : target;
  counters_.bitRateDecreases = rate_.decreases();
  return target;
}

bool VideoSender::isCongested() const {
  std::lock_guard guard(lock_);
  return counters_.inFlight > 3;
}

std::string VideoSender::statsText() const {
  std::lock_guard guard(lock_);
  return std::to_string(counters_.framesSent) + " frames sent, " + std::to_string(counters_.sendErrors) +
         " send errors";
}

VideoSender::Counters VideoSender::counters() const {
  std::lock_guard guard(lock_);
  return counters_;
}

void VideoSender::setNextFrameIDForTesting(std::uint32_t id) {
  std::lock_guard guard(lock_);
  counters_.nextFrameID = id;
}

}  // namespace corvalin
