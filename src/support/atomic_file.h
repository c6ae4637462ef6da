#pragma once

#include <sys/types.h>

#include <filesystem>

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

// Creates the folder (and its parents) and sets its mode.
Result<void> createPrivateDirectory(const std::filesystem::path& path, mode_t mode);

}  // namespace corvalin
