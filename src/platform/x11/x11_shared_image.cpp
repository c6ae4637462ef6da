#include "platform/x11/x11_shared_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_error.h"

namespace corvalin::x11 {

Result<std::unique_ptr<SharedImage>> SharedImage::create(xcb_connection_t* c, std::size_t bytes) {
  std::unique_ptr<SharedImage> image(new SharedImage());
  image->c_ = c;
  const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0)
    return x11Error(X11Error::noSharedMemory,
                    std::string("Can't create shared memory for capture: ") + std::strerror(errno));
  void* data = ::shmat(id, nullptr, 0);
  if (data == reinterpret_cast<void*>(-1)) {
    const int error = errno;
    ::shmctl(id, IPC_RMID, nullptr);
    return x11Error(X11Error::noSharedMemory,
                    std::string("Can't map shared memory for capture: ") + std::strerror(error));
  }
  image->data_ = static_cast<std::uint8_t*>(data);
  image->size_ = bytes;
  image->segment_ = xcb_generate_id(c);
  Reply<xcb_generic_error_t> error(xcb_request_check(c, xcb_shm_attach_checked(c, image->segment_, id, 0)));
  // Gone from the system's list now; it lives until both sides detach.
  ::shmctl(id, IPC_RMID, nullptr);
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
