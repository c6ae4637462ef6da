#include "media/encoder_backend.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "media/render_node.h"
#include "picture/media_error.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

namespace corvalin::encoder_backend {

namespace {

enum class Device { none, dri, nvidia };

struct Candidate {
  const char* name;
  bool isHEVC;
  Device device;
};

constexpr Candidate kHardwareHEVC[] = {
    {"hevc_vaapi", true, Device::dri}, {"hevc_nvenc", true, Device::nvidia}, {"hevc_qsv", true, Device::dri}};
constexpr Candidate kHardwareH264[] = {
    {"h264_vaapi", false, Device::dri}, {"h264_nvenc", false, Device::nvidia}, {"h264_qsv", false, Device::dri}};
constexpr Candidate kX265{"libx265", true, Device::none};
constexpr Candidate kX264{"libx264", false, Device::none};

bool devicePresent(Device device) {
  switch (device) {
    case Device::none:
      return true;
    case Device::dri:
      return !firstRenderNode().empty();
    case Device::nvidia: {
      std::error_code error;
      return std::filesystem::exists("/dev/nvidiactl", error) && std::filesystem::exists("/dev/nvidia0", error);
    }
  }
  return false;
}

// Options a given encoder does not know are simply not set.
void setOption(AVCodecContext* context, const char* key, const char* value) {
  av_opt_set(context->priv_data, key, value, 0);
}

void configureCommon(AVCodecContext* c, int width, int height, std::int64_t bitRate, bool isHEVC) {
  c->width = width;
  c->height = height;
  c->pix_fmt = AV_PIX_FMT_NV12;
  c->time_base = AVRational{1, 1000000};  // presentation times in microseconds
  c->framerate = AVRational{60, 1};       // expected frame rate
  setRate(c, bitRate);
  c->max_b_frames = 0;  // no reordering: packets in presentation order
  c->gop_size = 600;    // 10 s at 60 fps; time-based keys are forced on top
  c->profile = isHEVC ? FF_PROFILE_HEVC_MAIN : FF_PROFILE_H264_HIGH;
  c->color_range = AVCOL_RANGE_MPEG;
  c->colorspace = AVCOL_SPC_SMPTE170M;   // BT.601 matrix, as the converter writes
  c->color_primaries = AVCOL_PRI_BT709;  // screen content is sRGB
  c->color_trc = AVCOL_TRC_IEC61966_2_1;
}

void configureX264(AVCodecContext* c) {
  setOption(c, "preset", "ultrafast");
  setOption(c, "tune", "zerolatency");
  setOption(c, "profile", "high");
  setOption(c, "forced-idr", "1");
  // 8x8 transforms make the stream High profile and save bits on screen
  // content for little time; CABAC stays off, it costs too much CPU at
  // these bit rates.
  setOption(c, "x264-params", "8x8dct=1");
  c->thread_count = 1;
}

void configureX265(AVCodecContext* c) {
  setOption(c, "preset", "ultrafast");
  setOption(c, "tune", "zerolatency");
  setOption(c, "profile", "main");
  setOption(c, "forced-idr", "1");
  setOption(c, "x265-params", "log-level=error:bframes=0:rc-lookahead=0");
}

void configureHardware(AVCodecContext* c, std::string_view name) {
  setOption(c, "forced_idr", "1");
  setOption(c, "forced-idr", "1");
  if (name.ends_with("_nvenc")) {
    setOption(c, "preset", "p1");
    setOption(c, "tune", "ull");
    setOption(c, "zerolatency", "1");
    setOption(c, "rc-lookahead", "0");
    setOption(c, "delay", "0");
  } else if (name.ends_with("_qsv")) {
    setOption(c, "preset", "veryfast");
    setOption(c, "async_depth", "1");
    setOption(c, "look_ahead", "0");
  } else if (name.ends_with("_vaapi")) {
    setOption(c, "async_depth", "1");
    setOption(c, "rc_mode", "VBR");
  }
}

// VAAPI encoders take device surfaces only: make a device and a surface pool.
Result<av::BufferPtr> attachVaapiFrames(AVCodecContext* c) {
  const std::string node = firstRenderNode();
  AVBufferRef* deviceRaw = nullptr;
  if (av_hwdevice_ctx_create(&deviceRaw, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0) < 0) {
    return mediaError(MediaError::noHardwareDevice, "no VAAPI device");
  }
  av::BufferPtr device(deviceRaw);
  av::BufferPtr frames(av_hwframe_ctx_alloc(device.get()));
  if (!frames) return mediaError(MediaError::noHardwareDevice, "no VAAPI surfaces");
  auto* framesContext = reinterpret_cast<AVHWFramesContext*>(frames->data);
  framesContext->format = AV_PIX_FMT_VAAPI;
  framesContext->sw_format = AV_PIX_FMT_NV12;
  framesContext->width = c->width;
  framesContext->height = c->height;
  if (av_hwframe_ctx_init(frames.get()) < 0) return mediaError(MediaError::noHardwareDevice, "no VAAPI surfaces");
  c->pix_fmt = AV_PIX_FMT_VAAPI;
  c->hw_frames_ctx = av_buffer_ref(frames.get());
  return frames;
}

std::optional<OpenedCodec> tryOpen(const Candidate& candidate, int width, int height, std::int64_t bitRate) {
  if (!devicePresent(candidate.device)) return std::nullopt;
  const AVCodec* codec = avcodec_find_encoder_by_name(candidate.name);
  if (!codec) return std::nullopt;
  av::CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return std::nullopt;
  configureCommon(context.get(), width, height, bitRate, candidate.isHEVC);
  const std::string_view name = candidate.name;
  av::BufferPtr hardwareFrames;
  if (name == "libx264") {
    configureX264(context.get());
  } else if (name == "libx265") {
    configureX265(context.get());
    context->pix_fmt = AV_PIX_FMT_YUV420P;
  } else {
    configureHardware(context.get(), name);
    if (name.ends_with("_vaapi")) {
      auto frames = attachVaapiFrames(context.get());
      if (!frames) return std::nullopt;
      hardwareFrames = std::move(*frames);
    }
  }
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return std::nullopt;
  OpenedCodec opened;
  opened.context = std::move(context);
  opened.hardwareFrames = std::move(hardwareFrames);
  opened.needsPlanarInput = opened.context->pix_fmt == AV_PIX_FMT_YUV420P;
  opened.isHEVC = candidate.isHEVC;
  opened.name = candidate.name;
  return opened;
}

}  // namespace

void setRate(AVCodecContext* c, std::int64_t bitRate) {
  c->bit_rate = bitRate;
  c->rc_max_rate = bitRate;
  const auto buffer = bitRate * VideoEncoder::kBufferTime.count() / 1000;
  c->rc_buffer_size = static_cast<int>(std::clamp<std::int64_t>(buffer, 1, INT32_MAX));
}

Result<OpenedCodec> open(int width, int height, std::int64_t bitRate, EncoderPreference preference) {
  av::quietLogging();
  std::vector<Candidate> order;
  const bool wantsHEVC = preference != EncoderPreference::h264;
  if (wantsHEVC) order.insert(order.end(), std::begin(kHardwareHEVC), std::end(kHardwareHEVC));
  if (preference == EncoderPreference::hevc) order.push_back(kX265);
  order.insert(order.end(), std::begin(kHardwareH264), std::end(kHardwareH264));
  order.push_back(kX264);

  for (const Candidate& candidate : order) {
    if (auto opened = tryOpen(candidate, width, height, bitRate)) {
      opened->fellBackToH264 = wantsHEVC && !opened->isHEVC;
      return std::move(*opened);
    }
  }
  return mediaError(MediaError::noEncoder, "no H.264 or HEVC encoder could be opened");
}

}  // namespace corvalin::encoder_backend

namespace corvalin {

EncoderPreference encoderPreferenceFromEnvironment() {
  const char* value = std::getenv("CORVALIN_ENCODER");
  if (!value) return EncoderPreference::automatic;
  const std::string_view text = value;
  if (text == "hevc") return EncoderPreference::hevc;
  if (text == "h264") return EncoderPreference::h264;
  return EncoderPreference::automatic;
}

}  // namespace corvalin
