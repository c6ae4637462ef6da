#include <gtest/gtest.h>

#include <string>

#include "support/base64.h"
#include "security/der.h"
#include "security/fingerprint.h"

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

TEST(Base64, EncodesBothFormsAndRoundTrips) {
  const struct {
    const char* bytes;
    const char* standard;
    const char* url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    const Bytes bytes = toBytes(c.bytes);
    EXPECT_EQ(base64::encode(bytes), c.standard);
    EXPECT_EQ(base64::encodeUrl(bytes), c.url);
    EXPECT_EQ(base64::decode(c.standard), bytes) << c.standard;
    EXPECT_EQ(base64::decodeUrl(c.url), bytes) << c.url;
  }
}

TEST(Base64, StrictDecodersRefuseEverythingTheEncoderCannotWrite) {
  for (const char* text :
       {"Zg", "Zg=", "Zm8", "Z===", "====", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "-_-_", "Zg==Zg==", "Zm9vYg=a"}) {
    EXPECT_FALSE(base64::decode(text)) << text;
  }
  for (const char* text : {"Zg==", "Zh", "Z", "+/+/", "Zm9vY", "Zm9v\n", "Zm9v="}) {
    EXPECT_FALSE(base64::decodeUrl(text)) << text;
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

TEST(Der, LengthsUseTheShortestForm) {
  const struct {
    std::size_t length;
    Bytes encoded;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x80}},
      {255, {0x81, 0xFF}},
      {256, {0x82, 0x01, 0x00}},
      {65535, {0x82, 0xFF, 0xFF}},
      {65536, {0x83, 0x01, 0x00, 0x00}},
  };
  for (const auto& c : cases) EXPECT_EQ(derLength(c.length), c.encoded) << c.length;
  const Bytes element = derElement(0x04, Bytes(200, 0x5A));
  ASSERT_EQ(element.size(), 203u);
  EXPECT_EQ(Bytes(element.begin(), element.begin() + 3), (Bytes{0x04, 0x81, 0xC8}));
}

TEST(Der, SequencesConcatenateTheirMembers) {
  EXPECT_EQ(derSequence({Bytes{0x05, 0x00}, Bytes{0x01, 0x01, 0xFF}}),
            (Bytes{0x30, 0x05, 0x05, 0x00, 0x01, 0x01, 0xFF}));
  EXPECT_EQ(derSet({}), (Bytes{0x31, 0x00}));
  EXPECT_EQ(derBitString(Bytes{0x04}), (Bytes{0x03, 0x02, 0x00, 0x04}));
  EXPECT_EQ(derUtf8String("é"), (Bytes{0x0C, 0x02, 0xC3, 0xA9}));
}

TEST(Der, TimesUseUtcTimeUntil2049AndGeneralizedTimeFrom2050) {
  const struct {
    sys_seconds time;
    std::uint8_t tag;
    const char* text;
  } cases[] = {
      {sys_days{2026y / 12 / 16} + 9h + 5min + 7s, 0x17, "261216090507Z"},
      {sys_days{2049y / 12 / 31} + 23h + 59min + 59s, 0x17, "491231235959Z"},
      {sys_days{2050y / 1 / 1}, 0x18, "20500101000000Z"},
      {sys_days{1950y / 1 / 1}, 0x17, "500101000000Z"},
      {sys_days{1949y / 12 / 31}, 0x18, "19491231000000Z"},
  };
  for (const auto& c : cases) {
    const Bytes encoded = derTime(c.time);
    ASSERT_GE(encoded.size(), 2u);
    EXPECT_EQ(encoded[0], c.tag) << c.text;
    EXPECT_EQ(encoded[1], encoded.size() - 2);
    EXPECT_EQ(toString(BytesView(encoded).subspan(2)), c.text);
  }
  // Fractions of a second are dropped, not rounded.
  EXPECT_EQ(derTime(sys_days{2026y / 1 / 1} + 999ms), derTime(sys_days{2026y / 1 / 1}));
}

}  // namespace
}  // namespace corvalin
