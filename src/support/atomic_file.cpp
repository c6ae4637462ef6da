#include "support/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/unique_fd.h"

namespace corvalin {

namespace {

Error fileError(const std::string& what, const std::filesystem::path& path, int error) {
  return Error{kFileErrorDomain, error, what + " " + path.string() + ": " + std::strerror(error)};
}

Error refused(int code, const std::filesystem::path& path, const std::string& why) {
  return Error{kFileErrorDomain, code, path.string() + " " + why + "; refusing to use it"};
}

// The checks of an existing folder; `info` is its stat (links followed).
Result<PrivateDirectory> checkExisting(const std::filesystem::path& path, const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return refused(ENOTDIR, path, "is not a folder");
  if (info.st_uid != ::geteuid()) {
    return refused(EPERM, path, "belongs to another user (uid " + std::to_string(info.st_uid) + ")");
  }
  PrivateDirectory result;
  if ((info.st_mode & 077) != 0) {
    if (::chmod(path.c_str(), info.st_mode & 0700) != 0) return fileError("cannot set the mode of", path, errno);
    result.repairedFrom = info.st_mode & 07777;
  }
  return result;
}

// What is left of `fd`'s file; `expected` bytes are reserved up front.
Result<Bytes> readToEnd(const UniqueFd& fd, const std::filesystem::path& path, std::size_t expected) {
  Bytes contents;
  contents.reserve(expected);
  std::uint8_t buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError("cannot read", path, errno);
    if (n == 0) break;
    contents.insert(contents.end(), buffer, buffer + n);
  }
  return contents;
}

}  // namespace

std::string octalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

Result<void> writeFileAtomically(const std::filesystem::path& path, BytesView contents, mode_t mode) {
  std::string temp = path.string() + ".tmp.XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return fileError("cannot create a temporary file for", path, errno);
  auto fail = [&](const char* what) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fileError(what, path, error);
  };
  if (::fchmod(fd.get(), mode) != 0) return fail("cannot set the mode of");
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(fd.get(), contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write");
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail("cannot flush");
  if (fd.close() != 0) return fail("cannot close");
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot replace");
  // Make the rename itself durable.
  const std::string folder = path.parent_path().empty() ? "." : path.parent_path().string();
  if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
  return {};
}

Result<Bytes> readWholeFile(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fileError("cannot open", path, errno);
  return readToEnd(fd, path, 0);
}

Result<PrivateDirectory> checkPrivateDirectory(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return PrivateDirectory{};
    return fileError("cannot inspect", path, errno);
  }
  return checkExisting(path, info);
}

Result<PrivateDirectory> ensurePrivateDirectory(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return checkExisting(path, info);
  if (errno != ENOENT) return fileError("cannot inspect", path, errno);
  // Make each missing folder from the top down with mode 0700 (mkdir's mode
  // is cut by the umask, never widened, so 0700 stays 0700 or less: set it).
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      if (::chmod(partial.c_str(), 0700) != 0) return fileError("cannot set the mode of", partial, errno);
    } else if (errno != EEXIST) {
      return fileError("cannot create", partial, errno);
    }
  }
  if (::stat(path.c_str(), &info) != 0) return fileError("cannot inspect", path, errno);
  auto checked = checkExisting(path, info);
  if (!checked) return checked;
  checked->created = true;
  return checked;
}

Result<std::optional<Bytes>> readPrivateFile(const std::filesystem::path& path, mode_t forbiddenModeBits) {
  // O_NOFOLLOW: a symbolic link planted in place of the file is refused.
  // O_NONBLOCK: a planted FIFO must not hang the reader.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return std::optional<Bytes>();
    if (errno == ELOOP) return refused(ELOOP, path, "is a symbolic link");
    return fileError("cannot open", path, errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fileError("cannot inspect", path, errno);
  if (!S_ISREG(info.st_mode)) return refused(EINVAL, path, "is not a regular file");
  if (info.st_uid != ::geteuid()) {
    return refused(EPERM, path, "belongs to another user (uid " + std::to_string(info.st_uid) + ")");
  }
  if ((info.st_mode & forbiddenModeBits) != 0) {
    const bool secret = (forbiddenModeBits & 044) != 0;
    return refused(EPERM, path,
                   secret ? "is accessible by other users (mode " + octalMode(info.st_mode) + ", must be 0600)"
                          : "is writable by other users (mode " + octalMode(info.st_mode) + ")");
  }
  auto contents = readToEnd(fd, path, static_cast<std::size_t>(info.st_size));
  if (!contents) return contents.error();
  return std::optional<Bytes>(std::move(*contents));
}

Result<std::optional<std::filesystem::path>> keepFileAside(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<std::filesystem::path>();
    return fileError("cannot inspect", path, errno);
  }
  constexpr int kMostKept = 1000;
  for (int number = 1; number <= kMostKept; ++number) {
    const std::filesystem::path kept =
        path.string() + (number == 1 ? std::string(".bad") : ".bad." + std::to_string(number));
    // link() fails when the name is taken, so a kept file is never replaced
    // even by another process keeping one aside at the same moment.
    if (::link(path.c_str(), kept.c_str()) == 0) {
      if (::unlink(path.c_str()) != 0) return fileError("cannot move aside", path, errno);
      return std::optional<std::filesystem::path>(kept);
    }
    if (errno == EEXIST) continue;
    if (errno == ENOENT) return std::optional<std::filesystem::path>();
    if (errno != EPERM && errno != ENOTSUP && errno != EXDEV && errno != EMLINK) {
      return fileError("cannot move aside", path, errno);
    }
    // A file system without hard links: the rename checks the name first.
    if (::lstat(kept.c_str(), &info) == 0) continue;
    if (::rename(path.c_str(), kept.c_str()) != 0) return fileError("cannot move aside", path, errno);
    return std::optional<std::filesystem::path>(kept);
  }
  return Error{
      kFileErrorDomain, EEXIST,
      "cannot move aside " + path.string() + ": " + std::to_string(kMostKept) + " damaged copies are kept already"};
}

}  // namespace corvalin
