#pragma once

#include <QImage>
#include <memory>
#include <vector>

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

  // A null image for a picture with impossible dimensions or planes. The
  // image shares its pixels with this converter's pool: a later picture
  // reuses them once every copy of this one is gone.
  QImage convert(const DecodedFrame& frame);

 private:
  QImage* target(int width, int height);

  struct State;
  std::unique_ptr<State> state_;
  // A few images, reused: a new 8 MB image per 1080p picture costs its
  // allocation and first touch of every page, milliseconds on each picture.
  std::vector<QImage> pool_;
};

}  // namespace corvalin::viewer
