#pragma once

#include <QImage>
#include <memory>

#include "media/video_decoder.h"

namespace corvalin::viewer {

// Turns decoded 4:2:0 pictures into images the screen takes as they are
// (32-bit RGB), once per picture, with libswscale. Belongs to one thread
// (the video queue).
class PictureConverter {
 public:
  PictureConverter();
  ~PictureConverter();
  PictureConverter(const PictureConverter&) = delete;
  PictureConverter& operator=(const PictureConverter&) = delete;

  // A null image for a picture with impossible dimensions or planes.
  QImage convert(const DecodedFrame& frame);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvalin::viewer
