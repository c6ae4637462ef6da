#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "support/result.h"

namespace corvalin::x11 {

// A System V shared-memory segment attached to this process and to the X
// server (MIT-SHM), into which the server writes pictures. The segment is
// marked for removal as soon as both sides hold it, so it cannot outlive
// them even if this process dies.
class SharedImage {
 public:
  static Result<std::unique_ptr<SharedImage>> create(xcb_connection_t* c, std::size_t bytes);
  ~SharedImage();
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;

  xcb_shm_seg_t segment() const { return segment_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  SharedImage() = default;
  xcb_connection_t* c_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool attached_ = false;
};

}  // namespace corvalin::x11
