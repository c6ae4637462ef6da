#pragma once

#include <cstdint>
#include <memory>

#include "picture/nv12_frame.h"
#include "support/result.h"

namespace corvalin {

// Converts captured BGR0 pictures (4 bytes per pixel: blue, green, red and
// an undefined fourth byte) to NV12 for the encoder: BT.601 matrix, limited
// range, chroma averaged over each 2×2 block. Same-size pictures take a
// direct pass of its own; scaled ones go through libswscale. Pictures come from a pool that
// is reused once the encoder lets go of them, so steady streaming does not
// allocate.
//
// Belongs to the capture queue (one converter per capture streamer).
class Nv12Converter {
 public:
  Nv12Converter();
  ~Nv12Converter();
  Nv12Converter(const Nv12Converter&) = delete;
  Nv12Converter& operator=(const Nv12Converter&) = delete;

  // `stride` is the distance in bytes between rows of `pixels`. Width and
  // height must be even and positive.
  Result<Nv12Frame> convert(const std::uint8_t* pixels, int stride, int width, int height);

  // The same, scaling a `width` × `height` picture (any positive size, as a
  // capture region comes) to `outWidth` × `outHeight` (even, positive) in the
  // same pass: the picture is read once, straight from where it lies.
  Result<Nv12Frame> convert(const std::uint8_t* pixels, int stride, int width, int height, int outWidth, int outHeight);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvalin
