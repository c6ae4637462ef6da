#include "platform/x11/x11_shared_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_error.h"

namespace corvalin::x11 {

namespace {

// Marks a segment for removal when it goes out of scope: gone from the
// system's list then, it lives until every process attached detaches.
class SegmentRemoval {
 public:
  explicit SegmentRemoval(int id) : id_(id) {}
  ~SegmentRemoval() { ::shmctl(id_, IPC_RMID, nullptr); }
  SegmentRemoval(const SegmentRemoval&) = delete;
  SegmentRemoval& operator=(const SegmentRemoval&) = delete;

 private:
  int id_;
};

}  // namespace

Result<std::unique_ptr<SharedImage>> SharedImage::create(xcb_connection_t* c, std::size_t bytes) {
  std::unique_ptr<SharedImage> image(new SharedImage());
  image->c_ = c;
  const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0)
    return x11Error(X11Error::noSharedMemory,
                    std::string("Can't create shared memory for capture: ") + std::strerror(errno));
  // Removed once the X server holds it too, or at once when that fails.
  const SegmentRemoval removal(id);
  void* data = ::shmat(id, nullptr, 0);
  if (data == reinterpret_cast<void*>(-1)) {
    return x11Error(X11Error::noSharedMemory,
                    std::string("Can't map shared memory for capture: ") + std::strerror(errno));
  }
  image->data_ = static_cast<std::uint8_t*>(data);
  image->size_ = bytes;
  // Every page touched now, when the stream starts: the first picture does
  // not pay for the page faults.
  std::memset(image->data_, 0, bytes);
  image->segment_ = xcb_generate_id(c);
  Reply<xcb_generic_error_t> error(xcb_request_check(c, xcb_shm_attach_checked(c, image->segment_, id, 0)));
  if (error) {
    return x11Error(X11Error::sharedMemoryRefused, "The X server can't share memory with this program (MIT-SHM error " +
                                                       std::to_string(error->error_code) +
                                                       "); is it on another machine?");
  }
  image->attached_ = true;
  return image;
}

SharedImage::~SharedImage() {
  if (attached_) {
    xcb_shm_detach(c_, segment_);
    xcb_flush(c_);
  }
  if (data_) ::shmdt(data_);
}

}  // namespace corvalin::x11
