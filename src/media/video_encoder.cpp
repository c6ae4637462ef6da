#include "media/video_encoder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "media/encoder_backend.h"
#include "media/nal_units.h"
#include "picture/media_error.h"
#include "support/log.h"

namespace corvalin {

namespace {

// Only the newest picture waits: behind a slow picture (the first key
// frame, a busy moment) an older one would only add its encode time to the
// newer one's latency.
constexpr std::size_t kMaxWaitingFrames = 1;
constexpr std::int64_t kMaxKeyframeIntervalMicros = 10'000'000;

struct Job {
  Nv12Frame frame;
  std::int64_t presentationTime;
  bool forceKeyframe;
};

}  // namespace

std::int64_t videoBitRate(int width, int height) {
  const double c = static_cast<double>(width) * height * 60 * 0.12;
  if (c <= 16'000'000) return 16'000'000;
  return static_cast<std::int64_t>(std::min(c, 80'000'000.0));
}

// Owned jointly by the encoder and its thread, so that the thread can
// finish on its own when the encoder is destroyed from inside onPacket.
struct VideoEncoder::Worker {
  encoder_backend::OpenedCodec codec;
  PacketHandler onPacket;

  std::mutex mutex;  // guards jobs and stopping
  std::condition_variable wake;
  std::deque<Job> jobs;
  bool stopping = false;

  // Held while a packet is delivered; the destructor takes it to know that
  // no delivery is under way once it has set `released`.
  std::mutex deliveryMutex;
  std::atomic<bool> released{false};

  std::atomic<std::uint64_t> submitted{0}, dropped{0}, failed{0}, delivered{0};
  std::atomic<std::int64_t> targetBitRate{0};

  // Only the worker thread touches these.
  std::vector<Bytes> lastParameterSets;
  std::optional<std::int64_t> lastKeyframeTime;
  av::PacketPtr packet{av_packet_alloc()};
  FrameTimes times;  // of the picture being encoded

  void run() {
    for (;;) {
      std::optional<Job> job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (stopping) break;
        job.emplace(std::move(jobs.front()));
        jobs.pop_front();
      }
      encodeOne(*job);
    }
  }

  void encodeOne(const Job& job) {
    times = job.frame.times();
    AVCodecContext* c = codec.context.get();
    if (const auto target = targetBitRate.load(); target != c->bit_rate) encoder_backend::setRate(c, target);
    const bool keyframeDue = !lastKeyframeTime ||
                             job.presentationTime - *lastKeyframeTime >= kMaxKeyframeIntervalMicros ||
                             job.presentationTime < *lastKeyframeTime;
    av::FramePtr frame(av_frame_clone(job.frame.avFrame()));
    if (!frame) return fail();
    if (codec.needsPlanarInput) {
      frame = toPlanar(*job.frame.avFrame());
      if (!frame) return fail();
    } else if (codec.hardwareFrames) {
      av::FramePtr surface(av_frame_alloc());
      if (!surface || av_hwframe_get_buffer(codec.hardwareFrames.get(), surface.get(), 0) < 0 ||
          av_hwframe_transfer_data(surface.get(), frame.get(), 0) < 0) {
        return fail();
      }
      frame = std::move(surface);
    }
    frame->pts = job.presentationTime;
    frame->pict_type = job.forceKeyframe || keyframeDue ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame->color_range = c->color_range;
    frame->colorspace = c->colorspace;
    if (avcodec_send_frame(c, frame.get()) < 0) return fail();
    for (;;) {
      const int status = avcodec_receive_packet(c, packet.get());
      if (status < 0) break;  // EAGAIN: needs the next picture
      deliver(*packet);
      av_packet_unref(packet.get());
    }
  }

  static av::FramePtr toPlanar(const AVFrame& nv12) {
    av::FramePtr planar(av_frame_alloc());
    if (!planar) return nullptr;
    planar->format = AV_PIX_FMT_YUV420P;
    planar->width = nv12.width;
    planar->height = nv12.height;
    if (av_frame_get_buffer(planar.get(), 0) < 0) return nullptr;
    for (int y = 0; y < nv12.height; ++y) {
      std::memcpy(planar->data[0] + static_cast<std::ptrdiff_t>(y) * planar->linesize[0],
                  nv12.data[0] + static_cast<std::ptrdiff_t>(y) * nv12.linesize[0],
                  static_cast<std::size_t>(nv12.width));
    }
    for (int y = 0; y < nv12.height / 2; ++y) {
      const std::uint8_t* uv = nv12.data[1] + static_cast<std::ptrdiff_t>(y) * nv12.linesize[1];
      std::uint8_t* u = planar->data[1] + static_cast<std::ptrdiff_t>(y) * planar->linesize[1];
      std::uint8_t* v = planar->data[2] + static_cast<std::ptrdiff_t>(y) * planar->linesize[2];
      for (int x = 0; x < nv12.width / 2; ++x) {
        u[x] = uv[2 * x];
        v[x] = uv[2 * x + 1];
      }
    }
    return planar;
  }

  void fail() { failed.fetch_add(1, std::memory_order_relaxed); }

  void deliver(const AVPacket& encoded) {
    const bool isKeyframe = (encoded.flags & AV_PKT_FLAG_KEY) != 0;
    SplitAccessUnit unit =
        splitAccessUnit(BytesView(encoded.data, static_cast<std::size_t>(encoded.size)), codec.isHEVC);
    if (unit.avcc.empty()) return fail();
    VideoPacket out;
    out.isKeyframe = isKeyframe;
    out.isHEVC = codec.isHEVC;
    out.avcc = std::move(unit.avcc);
    out.times = times;
    out.times.encoded = FrameTimes::now();
    if (isKeyframe) {
      lastKeyframeTime = encoded.pts;
      // Encoders repeat their parameter sets in front of every key frame;
      // should one not, the last ones seen still describe the stream.
      if (!unit.parameterSets.empty()) lastParameterSets = std::move(unit.parameterSets);
      out.parameterSets = lastParameterSets;
    }
    std::lock_guard lock(deliveryMutex);
    if (released) return;
    delivered.fetch_add(1, std::memory_order_relaxed);
    onPacket(std::move(out));
  }
};

Result<std::unique_ptr<VideoEncoder>> VideoEncoder::create(int width, int height, PacketHandler onPacket,
                                                           VideoEncoderOptions options) {
  if (width <= 0 || height <= 0 || width % 2 || height % 2 || width > 16384 || height > 16384) {
    return mediaError(MediaError::badPictureSize, "picture sizes must be even, positive and at most 16384");
  }
  const std::int64_t bitRate = options.bitRate.value_or(videoBitRate(width, height));
  auto opened = encoder_backend::open(width, height, bitRate, options.preference);
  if (!opened) return opened.error();
  if (opened->fellBackToH264) log("HEVC encoder unavailable, using H.264");

  std::unique_ptr<VideoEncoder> encoder(new VideoEncoder());
  encoder->width_ = width;
  encoder->height_ = height;
  encoder->isHEVC_ = opened->isHEVC;
  encoder->encoderName_ = opened->name;
  encoder->bitRate_ = bitRate;
  auto worker = std::make_shared<Worker>();
  worker->targetBitRate = bitRate;
  worker->codec = std::move(*opened);
  worker->onPacket = std::move(onPacket);
  if (!worker->packet) return mediaError(MediaError::outOfMemory, "out of memory");
  encoder->worker_ = worker;
  encoder->thread_ = std::thread([worker] { worker->run(); });
  return encoder;
}

VideoEncoder::~VideoEncoder() {
  if (!worker_) return;
  const bool onWorkerThread = std::this_thread::get_id() == thread_.get_id();
  {
    std::lock_guard lock(worker_->mutex);
    worker_->stopping = true;
    worker_->jobs.clear();
  }
  worker_->wake.notify_one();
  if (onWorkerThread) {
    // Inside onPacket: the delivery lock is ours already.
    worker_->released = true;
    thread_.detach();
  } else {
    {
      std::lock_guard lock(worker_->deliveryMutex);
      worker_->released = true;
    }
    thread_.join();
  }
}

void VideoEncoder::encode(Nv12Frame frame, std::chrono::microseconds presentationTime, bool forceKeyframe) {
  if (!worker_ || frame.width() != width_ || frame.height() != height_) return;
  worker_->submitted.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(worker_->mutex);
    if (worker_->stopping) return;
    while (worker_->jobs.size() >= kMaxWaitingFrames) {
      const bool carried = worker_->jobs.front().forceKeyframe;
      worker_->jobs.pop_front();
      if (worker_->jobs.empty()) {
        forceKeyframe = forceKeyframe || carried;
      } else {
        worker_->jobs.front().forceKeyframe = worker_->jobs.front().forceKeyframe || carried;
      }
      worker_->dropped.fetch_add(1, std::memory_order_relaxed);
    }
    frame.times().submitted = FrameTimes::now();
    worker_->jobs.push_back(Job{std::move(frame), presentationTime.count(), forceKeyframe});
  }
  worker_->wake.notify_one();
}

void VideoEncoder::setBitRate(std::int64_t bitRate) {
  if (worker_) worker_->targetBitRate = std::clamp<std::int64_t>(bitRate, 1, bitRate_);
}

std::int64_t VideoEncoder::targetBitRate() const {
  return worker_ ? worker_->targetBitRate.load() : 0;
}

VideoEncoder::Stats VideoEncoder::stats() const {
  Stats s;
  if (!worker_) return s;
  s.framesSubmitted = worker_->submitted.load();
  s.framesDropped = worker_->dropped.load();
  s.framesFailed = worker_->failed.load();
  s.packetsDelivered = worker_->delivered.load();
  return s;
}

}  // namespace corvalin
