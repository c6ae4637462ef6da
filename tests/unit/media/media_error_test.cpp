#include "picture/media_error.h"

#include <gtest/gtest.h>

#include <utility>

#include "media/video_packet.h"
#include "picture/nv12_frame.h"

namespace corvalin {
namespace {

// The numbers reach logs and peers; renumbering one is a protocol change.
TEST(MediaError, CodesKeepTheirNumbers) {
  const std::pair<MediaError, int> codes[] = {
      {MediaError::malformedRecord, 1}, {MediaError::recordTooLarge, 2},        {MediaError::badPictureSize, 10},
      {MediaError::outOfMemory, 11},    {MediaError::converterUnavailable, 12}, {MediaError::noHardwareDevice, 20},
      {MediaError::noEncoder, 21},      {MediaError::notLengthPrefixed, 30},    {MediaError::noDecoder, 31},
      {MediaError::decodingFailed, 32}, {MediaError::unsupportedPicture, 33},   {MediaError::cannotCreateFile, 40},
      {MediaError::codecChanged, 41},   {MediaError::cannotWriteFile, 42},
  };
  for (const auto& [code, number] : codes) {
    const Error error = mediaError(code, "text");
    EXPECT_EQ(error.code, number);
    EXPECT_EQ(error.domain, "Media");
    EXPECT_EQ(error.text, "text");
  }
}

TEST(MediaError, SitesReportTheirDomainCode) {
  const auto badSize = Nv12Frame::allocate(3, 2);
  ASSERT_FALSE(badSize.ok());
  EXPECT_EQ(badSize.error().domain, kMediaErrorDomain);
  EXPECT_EQ(badSize.error().code, static_cast<int>(MediaError::badPictureSize));

  const auto malformed = parseFrameRecord(Bytes{0x01});
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.error().code, static_cast<int>(MediaError::malformedRecord));

  VideoPacket tooMany;
  tooMany.isKeyframe = true;
  tooMany.parameterSets.assign(256, Bytes{0x42});
  tooMany.avcc = Bytes{0, 0, 0, 1, 0x65};
  const auto tooLarge = tooMany.serialized();
  ASSERT_FALSE(tooLarge.ok());
  EXPECT_EQ(tooLarge.error().code, static_cast<int>(MediaError::recordTooLarge));
}

}  // namespace
}  // namespace corvalin
