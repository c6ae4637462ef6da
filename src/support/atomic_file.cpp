#include "support/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace corvalin {

namespace {

Error fileError(const std::string& what, const std::filesystem::path& path, int error) {
  return Error{kFileErrorDomain, error, what + " " + path.string() + ": " + std::strerror(error)};
}

struct FdCloser {
  void operator()(int* fd) const {
    if (*fd >= 0) ::close(*fd);
    delete fd;
  }
};
using UniqueFd = std::unique_ptr<int, FdCloser>;

}  // namespace

Result<void> writeFileAtomically(const std::filesystem::path& path, BytesView contents, mode_t mode) {
  std::string temp = path.string() + ".tmp.XXXXXX";
  UniqueFd fd(new int(::mkostemp(temp.data(), O_CLOEXEC)));
  if (*fd < 0) return fileError("cannot create a temporary file for", path, errno);
  auto fail = [&](const char* what) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fileError(what, path, error);
  };
  if (::fchmod(*fd, mode) != 0) return fail("cannot set the mode of");
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(*fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write");
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(*fd) != 0) return fail("cannot flush");
  const int closeResult = ::close(*fd);
  *fd = -1;
  if (closeResult != 0) return fail("cannot close");
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot replace");
  // Make the rename itself durable.
  const std::string folder = path.parent_path().empty() ? "." : path.parent_path().string();
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<Bytes> readWholeFile(const std::filesystem::path& path) {
  UniqueFd fd(new int(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
  if (*fd < 0) return fileError("cannot open", path, errno);
  Bytes contents;
  std::uint8_t buffer[16384];
  for (;;) {
    const ssize_t n = ::read(*fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError("cannot read", path, errno);
    if (n == 0) break;
    contents.insert(contents.end(), buffer, buffer + n);
  }
  return contents;
}

Result<void> createPrivateDirectory(const std::filesystem::path& path, mode_t mode) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return fileError("cannot create", path, error.value());
  if (::chmod(path.c_str(), mode) != 0) return fileError("cannot set the mode of", path, errno);
  return {};
}

}  // namespace corvalin
