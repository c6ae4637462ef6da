#include <gtest/gtest.h>

#include <string>

#include "security/fingerprint.h"
#include "support/base64.h"

namespace corvalin {
namespace {

using namespace std::chrono;

TEST(ShortFingerprint, FollowsTheHyphenRuleForEveryLength) {
  const Bytes full = {0x00, 0x0A, 0xFF, 0x10, 0x20, 0x30, 0x40, 0x50};
  const struct {
    std::size_t length;
    const char* text;
  } cases[] = {
      {8, "000A-FF10-2030"}, {6, "000A-FF10-2030"}, {5, "000A-FF10-20"}, {4, "000A-FF10"},
      {3, "000A-FF"},        {2, "000A"},           {1, "00"},           {0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortFingerprint(BytesView(full).first(c.length)), c.text) << "length " << c.length;
  }
}

TEST(FingerprintText, IsFortyThreeUrlCharactersAndReadsBack) {
  Fingerprint fingerprint{};
  for (std::size_t i = 0; i < fingerprint.size(); ++i) fingerprint[i] = static_cast<std::uint8_t>(0xF8 + i * 7);
  const std::string text = fingerprintText(fingerprint);
  EXPECT_EQ(text.size(), 43u);
  EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(fingerprintFromText(text), fingerprint);
  EXPECT_FALSE(fingerprintFromText(text.substr(0, 42)));
  EXPECT_FALSE(fingerprintFromText(base64::encodeUrl(Bytes(31, 1))));
  EXPECT_FALSE(fingerprintFromBytes(Bytes(33, 1)));
}

TEST(UncompressedPoint, PadsShortAndStripsSignBytesButRefusesOversizedCoordinates) {
  const Bytes x(31, 0xAA);  // a leading zero dropped
  Bytes y(33, 0xBB);        // a sign byte added
  y[0] = 0x00;
  auto point = uncompressedPoint(x, y);
  ASSERT_TRUE(point);
  ASSERT_EQ(point->size(), 65u);
  EXPECT_EQ((*point)[0], 0x04);
  EXPECT_EQ((*point)[1], 0x00);
  EXPECT_EQ((*point)[2], 0xAA);
  EXPECT_EQ((*point)[33], 0xBB);
  EXPECT_FALSE(uncompressedPoint(Bytes(33, 0x01), Bytes(32, 0x01)));
}

}  // namespace
}  // namespace corvalin
