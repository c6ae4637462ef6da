#include "media/video_decoder.h"

#include <cstring>

#include "media/nal_units.h"
#include "picture/av_handles.h"
#include "picture/media_error.h"

namespace corvalin {

namespace {

void copyPlane(Bytes& out, const std::uint8_t* data, int stride, int width, int height) {
  out.resize(static_cast<std::size_t>(width) * height);
  for (int row = 0; row < height; ++row) {
    std::memcpy(out.data() + static_cast<std::size_t>(row) * width, data + static_cast<std::ptrdiff_t>(row) * stride,
                static_cast<std::size_t>(width));
  }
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
  av::CodecContextPtr context;
  bool isHEVC = false;
  av::PacketPtr packet{av_packet_alloc()};
  av::FramePtr frame{av_frame_alloc()};
};

VideoDecoder::VideoDecoder() : state_(std::make_unique<State>()) {}
VideoDecoder::~VideoDecoder() = default;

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
    const AVFrame& f = *s.frame;
    if (f.format != AV_PIX_FMT_YUV420P && f.format != AV_PIX_FMT_YUVJ420P) {
      av_frame_unref(s.frame.get());
      return mediaError(MediaError::unsupportedPicture, "decoded picture is not 8-bit 4:2:0");
    }
    DecodedFrame out;
    out.width = f.width;
    out.height = f.height;
    copyPlane(out.y, f.data[0], f.linesize[0], f.width, f.height);
    copyPlane(out.u, f.data[1], f.linesize[1], (f.width + 1) / 2, (f.height + 1) / 2);
    copyPlane(out.v, f.data[2], f.linesize[2], (f.width + 1) / 2, (f.height + 1) / 2);
    frames.push_back(std::move(out));
    av_frame_unref(s.frame.get());
  }
  return frames;
}

}  // namespace corvalin
