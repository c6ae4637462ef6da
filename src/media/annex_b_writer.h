#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "media/video_packet.h"
#include "support/result.h"

namespace corvalin {

// Writes packets as a raw H.264 or HEVC elementary stream (Annex B, the
// .h264 / .hevc files that ffprobe and ffplay read): parameter sets in front
// of every key frame, nothing before the first key frame, one codec per file.
// Belongs to one queue; not thread-safe.
class AnnexBWriter {
 public:
  // Creates or truncates the file.
  static Result<std::unique_ptr<AnnexBWriter>> open(const std::filesystem::path& path);
  ~AnnexBWriter();

  // Packets before the first key frame are skipped (success); a packet of
  // the other codec or a malformed one is an error and nothing is written.
  Result<void> write(const VideoPacket& packet);
  std::size_t framesWritten() const { return framesWritten_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  explicit AnnexBWriter(std::FILE* file) : file_(file) {}

  std::unique_ptr<std::FILE, FileCloser> file_;
  std::optional<bool> isHEVC_;
  std::size_t framesWritten_ = 0;
};

}  // namespace corvalin
