#include "media/png_writer.h"

#include <cstdio>
#include <memory>

#include "picture/av_handles.h"

namespace corvalin {

namespace {

Error pngError(const std::string& text) {
  return Error{"PNG", 1, text};
}

}  // namespace

Result<void> writePng(const DecodedFrame& picture, const std::filesystem::path& path) {
  const int w = picture.width;
  const int h = picture.height;
  if (w <= 0 || h <= 0 || picture.y.size() < static_cast<std::size_t>(w) * h) return pngError("no picture");
  av::quietLogging();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) return pngError("no PNG encoder in libavcodec");
  av::CodecContextPtr context(avcodec_alloc_context3(codec));
  context->width = w;
  context->height = h;
  context->pix_fmt = AV_PIX_FMT_RGB24;
  context->time_base = AVRational{1, 25};
  if (int code = avcodec_open2(context.get(), codec, nullptr); code < 0) return pngError(av::errorText(code));

  av::FramePtr rgb(av_frame_alloc());
  rgb->format = AV_PIX_FMT_RGB24;
  rgb->width = w;
  rgb->height = h;
  if (int code = av_frame_get_buffer(rgb.get(), 0); code < 0) return pngError(av::errorText(code));
  av::SwsContextPtr scaler(
      sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr));
  if (!scaler) return pngError("no colour converter");
  const int cw = (w + 1) / 2;
  const std::uint8_t* planes[3] = {picture.y.data(), picture.u.data(), picture.v.data()};
  const int strides[3] = {w, cw, cw};
  sws_scale(scaler.get(), planes, strides, 0, h, rgb->data, rgb->linesize);

  av::PacketPtr packet(av_packet_alloc());
  if (int code = avcodec_send_frame(context.get(), rgb.get()); code < 0) return pngError(av::errorText(code));
  if (int code = avcodec_receive_packet(context.get(), packet.get()); code < 0) return pngError(av::errorText(code));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return pngError("cannot write " + path.string());
  if (std::fwrite(packet->data, 1, packet->size, file.get()) != static_cast<std::size_t>(packet->size)) {
    return pngError("cannot write " + path.string());
  }
  return {};
}

}  // namespace corvalin
