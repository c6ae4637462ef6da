#pragma once

#include <filesystem>

#include "media/video_decoder.h"
#include "support/result.h"

namespace corvalin {

// Writes a decoded picture as an 8-bit RGB PNG (BT.601 limited range, the
// colour description of this system's streams). Any thread.
Result<void> writePng(const DecodedFrame& picture, const std::filesystem::path& path);

}  // namespace corvalin
