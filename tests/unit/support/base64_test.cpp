#include "support/base64.h"

#include <gtest/gtest.h>

namespace corvalin {
namespace {

struct Vector {
  const char* bytes;
  const char* text;
};

// RFC 4648, section 10.
constexpr Vector kVectors[] = {{"", ""},
                               {"f", "Zg=="},
                               {"fo", "Zm8="},
                               {"foo", "Zm9v"},
                               {"foob", "Zm9vYg=="},
                               {"fooba", "Zm9vYmE="},
                               {"foobar", "Zm9vYmFy"}};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  for (const auto& vector : kVectors) {
    SCOPED_TRACE(vector.bytes);
    EXPECT_EQ(base64::encode(toBytes(vector.bytes)), vector.text);
    auto decoded = base64::decode(vector.text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(toString(*decoded), vector.bytes);
  }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  for (std::size_t length = 0; length <= all.size(); length += 1) {
    Bytes bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
    std::string text = base64::encode(bytes);
    ASSERT_EQ(text.size(), base64::encodedLength(length));
    auto decoded = base64::decode(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    ASSERT_EQ(*decoded, bytes);
  }
  // Uses the full standard alphabet, including '+' and '/'.
  std::string text = base64::encode(Bytes{0xFB, 0xFF, 0xBF});
  EXPECT_EQ(text, "+/+/");
}

TEST(Base64, RejectsEverythingButCanonicalStandardText) {
  const char* invalid[] = {
      "Zg",           // no padding
      "Zg=",          // short padding
      "Zm9",          // length not a multiple of four
      "Z===",         // three '='
      "=Zm9",         // '=' first
      "Zm=v",         // '=' inside
      "Zg==Zg==",     // padding in the middle
      "Zh==",         // pad bits not zero
      "Zm9=",         // pad bits not zero ("fo" is Zm8=)
      "Zm9v\n",       // line break
      "Zm 9v",        // space
      "-_-_",         // URL-safe alphabet
      "Zm9v====",     // extra padding block
      "\xC3\xA9Zg=",  // non-ASCII
  };
  for (const char* text : invalid) EXPECT_FALSE(base64::decode(text).has_value()) << text;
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

}  // namespace
}  // namespace corvalin
