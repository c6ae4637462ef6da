#include "media/annex_b_writer.h"

#include <cerrno>
#include <cstring>

#include "media/video_decoder.h"
#include "picture/media_error.h"

namespace corvalin {

Result<std::unique_ptr<AnnexBWriter>> AnnexBWriter::open(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file)
    return mediaError(MediaError::cannotCreateFile, "cannot create " + path.string() + ": " + std::strerror(errno));
  return std::unique_ptr<AnnexBWriter>(new AnnexBWriter(file));
}

AnnexBWriter::~AnnexBWriter() = default;

Result<void> AnnexBWriter::write(const VideoPacket& packet) {
  if (!isHEVC_) {
    if (!packet.isKeyframe) return {};
    isHEVC_ = packet.isHEVC;
  }
  if (*isHEVC_ != packet.isHEVC) return mediaError(MediaError::codecChanged, "the stream changed codec");
  auto unit = annexBAccessUnit(packet);
  if (!unit) return unit.error();
  if (std::fwrite(unit->data(), 1, unit->size(), file_.get()) != unit->size() || std::fflush(file_.get()) != 0) {
    return mediaError(MediaError::cannotWriteFile, std::string("cannot write the video file: ") + std::strerror(errno));
  }
  ++framesWritten_;
  return {};
}

}  // namespace corvalin
