#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "support/bytes.h"
#include "support/result.h"

namespace corvalin {

inline constexpr const char* kFileErrorDomain = "File";

// Replaces `path` with `contents` so that a reader sees the old file or the
// new one, never a mix: a temporary file in the same folder, written with
// `mode`, flushed to disk, then renamed over the target.
Result<void> writeFileAtomically(const std::filesystem::path& path, BytesView contents, mode_t mode);

// The whole file; the error's code is the errno value (ENOENT when missing).
Result<Bytes> readWholeFile(const std::filesystem::path& path);

// What ensurePrivateDirectory found and did.
struct PrivateDirectory {
  bool created = false;
  // The folder's mode before group and other permissions were taken away.
  std::optional<mode_t> repairedFrom;
};

// Makes `path` a folder only this user can use. Missing folders, parents
// included, are made 0700 (whatever the umask). An existing one must be a
// folder (a symbolic link to one is followed, as dotfile managers make them)
// owned by this user, else an error; group and other permissions on it are
// taken away. The files inside are checked one by one when read, so a
// folder that was too open is repaired rather than refused: refusing would
// lock the owner out for a fault that exposed nothing yet.
Result<PrivateDirectory> ensurePrivateDirectory(const std::filesystem::path& path);

// The same for a folder that may not exist yet: nothing is created, and a
// missing folder is no error (`created` stays false).
Result<PrivateDirectory> checkPrivateDirectory(const std::filesystem::path& path);

// Reads a file that only this user may have written. None when it does not
// exist. Refused with an error naming the file (EPERM, ELOOP or EINVAL,
// ending "; refusing to use it"): a symbolic link, anything but a regular
// file, a file of another user, and a file with any of `forbiddenModeBits`
// (077 for secrets; 022, writable by others, for files that are not secret).
Result<std::optional<Bytes>> readPrivateFile(const std::filesystem::path& path, mode_t forbiddenModeBits);

// Moves a file that could not be used out of the way, so that nothing
// written later destroys it: to "{path}.bad", or when that is taken to
// "{path}.bad.2", ".bad.3" and so on; an older kept file is never replaced.
// Returns where it went; none when there was no such file.
Result<std::optional<std::filesystem::path>> keepFileAside(const std::filesystem::path& path);

// "0644"
std::string octalMode(mode_t mode);

}  // namespace corvalin
