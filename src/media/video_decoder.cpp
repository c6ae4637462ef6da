#include "media/video_decoder.h"

#include <cstring>

#include "media/nal_units.h"
#include "media/render_node.h"
#include "picture/av_handles.h"
#include "picture/media_error.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace corvalin {

namespace {

void copyPlane(Bytes& out, const std::uint8_t* data, int stride, int width, int height) {
  out.resize(static_cast<std::size_t>(width) * height);
  for (int row = 0; row < height; ++row) {
    std::memcpy(out.data() + static_cast<std::size_t>(row) * width, data + static_cast<std::ptrdiff_t>(row) * stride,
                static_cast<std::size_t>(width));
  }
}

// The chroma of a semi-planar picture (NV12, what VAAPI hands back) split
// into its two planes.
void splitPlane(Bytes& u, Bytes& v, const std::uint8_t* data, int stride, int width, int height) {
  u.resize(static_cast<std::size_t>(width) * height);
  v.resize(u.size());
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* in = data + static_cast<std::ptrdiff_t>(row) * stride;
    const std::size_t at = static_cast<std::size_t>(row) * width;
    for (int column = 0; column < width; ++column) {
      u[at + column] = in[2 * column];
      v[at + column] = in[2 * column + 1];
    }
  }
}

// Surfaces on the GPU when the decoder offers them for this stream, else
// the software decoder's own pictures.
AVPixelFormat preferVaapi(AVCodecContext* context, const AVPixelFormat* formats) {
  for (const AVPixelFormat* format = formats; *format != AV_PIX_FMT_NONE; ++format) {
    if (*format == AV_PIX_FMT_VAAPI) return *format;
  }
  return avcodec_default_get_format(context, formats);
}

}  // namespace

Result<Bytes> annexBAccessUnit(const VideoPacket& packet) {
  Bytes out;
  out.reserve(packet.avcc.size() + 256);
  static const std::vector<Bytes> kNone;
  if (!appendAnnexBFrame(out, packet.isKeyframe ? packet.parameterSets : kNone, packet.avcc)) {
    return mediaError(MediaError::notLengthPrefixed, "coded frame is not a sequence of length-prefixed NAL units");
  }
  return out;
}

struct VideoDecoder::State {
  Options options;
  av::CodecContextPtr context;
  av::BufferPtr device;  // the VAAPI device, while hardware decoding is on
  bool isHEVC = false;
  av::PacketPtr packet{av_packet_alloc()};
  av::FramePtr frame{av_frame_alloc()};
  av::FramePtr transferred{av_frame_alloc()};  // a GPU picture copied out
  std::string name;
};

VideoDecoder::VideoDecoder() : VideoDecoder(Options{}) {}
VideoDecoder::VideoDecoder(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
}
VideoDecoder::~VideoDecoder() = default;

std::string VideoDecoder::name() const {
  return state_->name;
}

Result<void> VideoDecoder::prepare(bool isHEVC) {
  State& s = *state_;
  if (!s.context || s.isHEVC != isHEVC) {
    av::quietLogging();
    const AVCodec* codec = avcodec_find_decoder(isHEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!codec) return mediaError(MediaError::noDecoder, "no decoder for this codec");
    av::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return mediaError(MediaError::outOfMemory, "out of memory");
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->thread_count = 1;  // frame threads would hold pictures back
    s.device.reset();
    if (s.options.hardware) {
      // No device (no GPU, no driver, no permission) leaves the software decoder.
      const std::string node = s.options.renderNode.value_or(firstRenderNode());
      AVBufferRef* device = nullptr;
      if (!node.empty() && av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0) >= 0) {
        s.device.reset(device);
        context->hw_device_ctx = av_buffer_ref(device);
        context->get_format = preferVaapi;
      }
    }
    if (const int status = avcodec_open2(context.get(), codec, nullptr); status < 0) {
      return mediaError(MediaError::noDecoder, "cannot open the decoder: " + av::errorText(status));
    }
    s.context = std::move(context);
    s.isHEVC = isHEVC;
  }
  return {};
}

Result<std::vector<DecodedFrame>> VideoDecoder::decode(const VideoPacket& packet) {
  State& s = *state_;
  if (!s.packet || !s.frame) return mediaError(MediaError::outOfMemory, "out of memory");
  if (auto opened = prepare(packet.isHEVC); !opened) return opened.error();

  auto unit = annexBAccessUnit(packet);
  if (!unit) return unit.error();
  AVPacket* p = s.packet.get();
  if (av_new_packet(p, static_cast<int>(unit->size())) < 0) return mediaError(MediaError::outOfMemory, "out of memory");
  std::memcpy(p->data, unit->data(), unit->size());
  if (packet.isKeyframe) p->flags |= AV_PKT_FLAG_KEY;
  const int sent = avcodec_send_packet(s.context.get(), p);
  av_packet_unref(p);
  if (sent < 0) return mediaError(MediaError::decodingFailed, "decoder rejected the frame: " + av::errorText(sent));

  std::vector<DecodedFrame> frames;
  for (;;) {
    const int status = avcodec_receive_frame(s.context.get(), s.frame.get());
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
    if (status < 0) return mediaError(MediaError::decodingFailed, "decoding failed: " + av::errorText(status));
    const bool onGpu = s.frame->format == AV_PIX_FMT_VAAPI;
    AVFrame* picture = s.frame.get();
    if (onGpu) {
      const int copied = s.transferred ? av_hwframe_transfer_data(s.transferred.get(), picture, 0) : AVERROR(ENOMEM);
      av_frame_unref(picture);
      if (copied < 0) {
        // The software decoder takes over; it needs the next key frame.
        s.options.hardware = false;
        s.context.reset();
        s.device.reset();
        return mediaError(MediaError::decodingFailed, "the GPU's picture could not be read (" + av::errorText(copied) +
                                                          "): decoding in software from now on");
      }
      picture = s.transferred.get();
    }
    const AVFrame& f = *picture;
    const bool planar = f.format == AV_PIX_FMT_YUV420P || f.format == AV_PIX_FMT_YUVJ420P;
    if (!planar && f.format != AV_PIX_FMT_NV12) {
      av_frame_unref(picture);
      return mediaError(MediaError::unsupportedPicture, "decoded picture is not 8-bit 4:2:0");
    }
    DecodedFrame out;
    out.width = f.width;
    out.height = f.height;
    const int chromaWidth = (f.width + 1) / 2, chromaHeight = (f.height + 1) / 2;
    copyPlane(out.y, f.data[0], f.linesize[0], f.width, f.height);
    if (planar) {
      copyPlane(out.u, f.data[1], f.linesize[1], chromaWidth, chromaHeight);
      copyPlane(out.v, f.data[2], f.linesize[2], chromaWidth, chromaHeight);
    } else {
      splitPlane(out.u, out.v, f.data[1], f.linesize[1], chromaWidth, chromaHeight);
    }
    frames.push_back(std::move(out));
    av_frame_unref(picture);
    s.name = std::string(s.isHEVC ? "HEVC" : "H.264") + (onGpu ? " (VAAPI)" : " (software)");
  }
  return frames;
}

}  // namespace corvalin
