#pragma once

#include <string>
#include <utility>

#include "support/result.h"

namespace corvalin {

// Error domain of the media subsystem.
inline constexpr const char* kMediaErrorDomain = "Media";

// The media domain's codes. The numbers reach logs and peers: never renumber.
enum class MediaError : int {
  malformedRecord = 1,        // a frame record that does not parse
  recordTooLarge = 2,         // a packet past the frame record's limits
  badPictureSize = 10,        // a picture of odd, zero or too large sizes, or of the wrong layout
  outOfMemory = 11,           // an allocation of a picture, packet or codec context failed
  converterUnavailable = 12,  // the colour converter could not be created
  noHardwareDevice = 20,      // no VAAPI device or surfaces
  noEncoder = 21,             // neither an H.264 nor an HEVC encoder opened
  notLengthPrefixed = 30,     // a coded frame that is not length-prefixed NAL units
  noDecoder = 31,             // no decoder for the codec, or it did not open
  decodingFailed = 32,        // the decoder refused or failed on a frame
  unsupportedPicture = 33,    // a decoded picture that is not 8-bit 4:2:0
  cannotCreateFile = 40,      // the video file could not be created
  codecChanged = 41,          // the stream switched between H.264 and HEVC
  cannotWriteFile = 42,       // writing the video file failed
};

inline Error mediaError(MediaError code, std::string text) {
  return Error{kMediaErrorDomain, static_cast<int>(code), std::move(text)};
}

}  // namespace corvalin
