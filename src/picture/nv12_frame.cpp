#include "picture/nv12_frame.h"

#include "picture/av_handles.h"
#include "picture/media_error.h"

namespace corvalin {

namespace {

std::shared_ptr<AVFrame> shared(av::FramePtr frame) {
  return std::shared_ptr<AVFrame>(frame.release(), av::FrameDeleter{});
}

bool validSize(int width, int height) {
  return width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0;
}

}  // namespace

Result<Nv12Frame> Nv12Frame::allocate(int width, int height) {
  if (!validSize(width, height)) return mediaError(MediaError::badPictureSize, "NV12 sizes must be even and positive");
  av::FramePtr frame(av_frame_alloc());
  if (!frame) return mediaError(MediaError::outOfMemory, "out of memory");
  frame->format = AV_PIX_FMT_NV12;
  frame->width = width;
  frame->height = height;
  if (const int status = av_frame_get_buffer(frame.get(), 0); status < 0) {
    return mediaError(MediaError::outOfMemory, "cannot allocate a picture: " + av::errorText(status));
  }
  return Nv12Frame(shared(std::move(frame)));
}

Result<Nv12Frame> Nv12Frame::wrap(const AVFrame& source) {
  if (source.format != AV_PIX_FMT_NV12 || !validSize(source.width, source.height) || !source.buf[0]) {
    return mediaError(MediaError::badPictureSize, "not a reference-counted NV12 picture of even size");
  }
  av::FramePtr frame(av_frame_alloc());
  if (!frame || av_frame_ref(frame.get(), &source) < 0) return mediaError(MediaError::outOfMemory, "out of memory");
  return Nv12Frame(shared(std::move(frame)));
}

int Nv12Frame::width() const {
  return frame_->width;
}
int Nv12Frame::height() const {
  return frame_->height;
}
std::uint8_t* Nv12Frame::luma() const {
  return frame_->data[0];
}
int Nv12Frame::lumaStride() const {
  return frame_->linesize[0];
}
std::uint8_t* Nv12Frame::chroma() const {
  return frame_->data[1];
}
int Nv12Frame::chromaStride() const {
  return frame_->linesize[1];
}

}  // namespace corvalin
