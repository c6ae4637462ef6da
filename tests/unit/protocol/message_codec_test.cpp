#include "protocol/message_codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "protocol/protocol_version.h"

namespace corvalin {
namespace {

using CM = ClientMessage;
using SM = ServerMessage;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string json(const Result<Bytes>& encoded) {
  return encoded ? toString(*encoded) : "<failed>";
}

template <class Message>
Result<Message> decode(MessageDecoder& decoder, std::string_view text) {
  if constexpr (std::is_same_v<Message, ClientMessage>)
    return decoder.decodeClientMessage(toBytes(text));
  else
    return decoder.decodeServerMessage(toBytes(text));
}

template <class Message>
struct Exact {
  Message message;
  std::string json;
};

const std::vector<Exact<ClientMessage>>& clientExamples() {
  static const std::vector<Exact<ClientMessage>> examples = {
      {CM::Pair{"iPad", {1, 2, 3, 0xFF}}, R"({"pair":{"deviceName":"iPad","proof":"AQID/w=="}})"},
      {CM::Hello{"Ada's iPad", 7}, R"({"hello":{"deviceName":"Ada's iPad","version":7}})"},
      {CM::Ping{}, R"({"ping":{}})"},
      {CM::RequestApps{}, R"({"requestApps":{}})"},
      {CM::Open{"org.gnome.Calculator", Viewport{1024, 768}},
       R"({"open":{"bundleID":"org.gnome.Calculator","viewport":{"width":1024,"height":768}}})"},
      {CM::Open{"display:1", std::nullopt}, R"({"open":{"bundleID":"display:1"}})"},
      {CM::StopStream{}, R"({"stopStream":{}})"},
      {CM::Quit{"xterm"}, R"({"quit":{"bundleID":"xterm"}})"},
      {CM::Viewport{Viewport{1024, 768}}, R"({"viewport":{"_0":{"width":1024,"height":768}}})"},
      {CM::Viewport{std::nullopt}, R"({"viewport":{}})"},
      {CM::Mouse{MouseAction::drag, MouseButton::right, 0.25, 0.1, 2},
       R"({"mouse":{"action":"drag","button":"right","x":0.25,"y":0.1,"clickCount":2}})"},
      {CM::Mouse{MouseAction::up, MouseButton::left, 1, 0, -1},
       R"({"mouse":{"action":"up","button":"left","x":1,"y":0,"clickCount":-1}})"},
      {CM::Scroll{0.5, 0.75, -0.015625, 3.5}, R"({"scroll":{"x":0.5,"y":0.75,"dx":-0.015625,"dy":3.5}})"},
      // Return with Command and Control held.
      {CM::Key{36, true, KeyModifiers{9}}, R"({"key":{"keyCode":36,"down":true,"modifiers":9}})"},
      {CM::Key{65535, false, KeyModifiers{255}}, R"({"key":{"keyCode":65535,"down":false,"modifiers":255}})"},
      {CM::Text{"h\xC3\xA9llo \"x\"\n"}, R"({"text":{"_0":"h)"
                                         "\xC3\xA9"
                                         R"(llo \"x\"\n"}})"},
      {CM::RequestKeyframe{}, R"({"requestKeyframe":{}})"},
  };
  return examples;
}

const std::vector<Exact<ServerMessage>>& serverExamples() {
  static const std::vector<Exact<ServerMessage>> examples = {
      {SM::PairResult{true, std::nullopt}, R"({"pairResult":{"accepted":true}})"},
      {SM::PairResult{false, "Pairing was declined."},
       R"({"pairResult":{"accepted":false,"reason":"Pairing was declined."}})"},
      {SM::Welcome{"workstation", kProtocolVersion}, R"({"welcome":{"serverName":"workstation","version":7}})"},
      {SM::Apps{{AppInfo{"org.gnome.Calculator", "Calculator", true, Bytes{0x89, 'P', 'N', 'G'}},
                 AppInfo{"xterm", "XTerm", false, std::nullopt}}},
       R"({"apps":{"_0":[{"bundleID":"org.gnome.Calculator","name":"Calculator","isRunning":true,"icon":"iVBORw=="},)"
       R"({"bundleID":"xterm","name":"XTerm","isRunning":false}]}})"},
      {SM::Apps{}, R"({"apps":{"_0":[]}})"},
      {SM::Displays{{DisplayInfo{69733378, "DP-1", 1920, 1080}, DisplayInfo{4294967295u, "HDMI-1", -1, 0}}},
       R"({"displays":{"_0":[{"id":69733378,"name":"DP-1","width":1920,"height":1080},)"
       R"({"id":4294967295,"name":"HDMI-1","width":-1,"height":0}]}})"},
      {SM::Running{{"xterm", "org.gnome.Calculator"}}, R"({"running":{"_0":["xterm","org.gnome.Calculator"]}})"},
      {SM::Opening{"display:1"}, R"({"opening":{"bundleID":"display:1"}})"},
      {SM::StreamStarted{"xterm", "bash", 2}, R"({"streamStarted":{"bundleID":"xterm","title":"bash","scale":2}})"},
      {SM::StreamStarted{"xterm", "", 1.5}, R"({"streamStarted":{"bundleID":"xterm","title":"","scale":1.5}})"},
      {SM::StreamStopped{"xterm", std::nullopt}, R"({"streamStopped":{"bundleID":"xterm"}})"},
      {SM::StreamStopped{"xterm", "The window was closed."},
       R"({"streamStopped":{"bundleID":"xterm","reason":"The window was closed."}})"},
      {SM::Error{"oops"}, R"({"error":{"_0":"oops"}})"},
      {SM::Goodbye{"Another device connected."}, R"({"goodbye":{"reason":"Another device connected."}})"},
  };
  return examples;
}

template <class Message>
void expectExactRoundTrips(const std::vector<Exact<Message>>& examples) {
  MessageEncoder encoder;
  MessageDecoder decoder;
  std::set<std::size_t> cases;
  for (const auto& example : examples) {
    SCOPED_TRACE(example.json);
    cases.insert(example.message.value.index());
    EXPECT_EQ(json(encoder.encode(example.message)), example.json);
    auto decoded = decode<Message>(decoder, example.json);
    ASSERT_TRUE(decoded.ok()) << decoded.error().text;
    EXPECT_EQ(*decoded, example.message);
  }
  // Every case of the union is covered.
  EXPECT_EQ(cases.size(), std::variant_size_v<typename Message::Value>);
}

TEST(MessageCodec, EveryClientCaseEncodesExactlyAndDecodesBack) {
  expectExactRoundTrips(clientExamples());
}
TEST(MessageCodec, EveryServerCaseEncodesExactlyAndDecodesBack) {
  expectExactRoundTrips(serverExamples());
}

TEST(MessageCodec, CaseNamesAreTheWireNames) {
  EXPECT_STREQ(caseName(CM::RequestKeyframe{}), "requestKeyframe");
  EXPECT_STREQ(caseName(CM::Viewport{}), "viewport");
  EXPECT_STREQ(caseName(SM::StreamStopped{}), "streamStopped");
}

template <class Message>
struct Accepted {
  std::string json;
  Message expected;
};

TEST(MessageDecoder, AcceptsWhatTheRulesAllow) {
  const std::vector<Accepted<ClientMessage>> cases = {
      // Members that name no case or no field are ignored; order is free.
      {R"({"ping":{},"extra":1})", CM::Ping{}},
      {R"({"extra":{"a":[1,2,{"b":null}]},"ping":{"ignored":true}})", CM::Ping{}},
      {R"({"hello":{"version":7,"deviceName":"a"}})", CM::Hello{"a", 7}},
      // Absent and null optionals are both absent.
      {R"({"open":{"bundleID":"xterm"}})", CM::Open{"xterm", std::nullopt}},
      {R"({"open":{"bundleID":"xterm","viewport":null}})", CM::Open{"xterm", std::nullopt}},
      {R"({"viewport":{"_0":null}})", CM::Viewport{std::nullopt}},
      {R"({"viewport":{}})", CM::Viewport{std::nullopt}},
      // Range ends; integral numbers in any form; the upper modifier bits.
      {R"({"key":{"modifiers":255,"down":false,"keyCode":65535}})", CM::Key{65535, false, KeyModifiers{255}}},
      {R"({"key":{"keyCode":0,"down":true,"modifiers":0}})", CM::Key{0, true, KeyModifiers{0}}},
      {R"({"key":{"keyCode":36.0,"down":true,"modifiers":9e0}})", CM::Key{36, true, KeyModifiers{9}}},
      {R"({"hello":{"deviceName":"a","version":9223372036854775807}})",
       CM::Hello{"a", std::numeric_limits<std::int64_t>::max()}},
      {R"({"hello":{"deviceName":"a","version":-9223372036854775808}})",
       CM::Hello{"a", std::numeric_limits<std::int64_t>::min()}},
      {R"({"hello":{"deviceName":"a","version":-9.223372036854775808e18}})",
       CM::Hello{"a", std::numeric_limits<std::int64_t>::min()}},
      // Doubles take integers, extremes, and tiny values read as 0.
      {R"({"scroll":{"x":1,"y":-2,"dx":1.7976931348623157e308,"dy":1e-400}})",
       CM::Scroll{1, -2, 1.7976931348623157e308, 0}},
      {R"({"scroll":{"x":0.000001e-999999999999,"y":123456789012345678901234567890,"dx":1E2,"dy":2.5e-1}})",
       CM::Scroll{0, 1.2345678901234568e29, 100, 0.25}},
      // Escapes, including a surrogate pair; whitespace around tokens.
      {R"({"text":{"_0":"caf\u00e9 \ud83d\ude00 \/"}})", CM::Text{"caf\xC3\xA9 \xF0\x9F\x98\x80 /"}},
      {" \n{ \"text\" : { \"_0\" : \"\" } }\t", CM::Text{""}},
      {R"({"pair":{"deviceName":"d","proof":""}})", CM::Pair{"d", {}}},
      // Within a case object the first member of a name counts.
      {R"({"hello":{"deviceName":"x","version":7,"version":8}})", CM::Hello{"x", 7}},
  };
  MessageDecoder decoder;
  for (const auto& c : cases) {
    auto decoded = decoder.decodeClientMessage(toBytes(c.json));
    ASSERT_TRUE(decoded.ok()) << c.json << ": " << decoded.error().text;
    EXPECT_EQ(*decoded, c.expected) << c.json;
  }

  const std::vector<Accepted<ServerMessage>> serverCases = {
      {R"({"pairResult":{"accepted":false,"reason":null}})", SM::PairResult{false, std::nullopt}},
      {R"({"apps":{"_0":[{"bundleID":"a","name":"b","isRunning":true,"icon":null}]}})",
       SM::Apps{{AppInfo{"a", "b", true, std::nullopt}}}},
      {R"({"streamStopped":{"reason":null,"bundleID":"x"}})", SM::StreamStopped{"x", std::nullopt}},
      {R"({"displays":{"_0":[{"id":0,"name":"","width":3.0,"height":-4}]}})",
       SM::Displays{{DisplayInfo{0, "", 3, -4}}}},
  };
  for (const auto& c : serverCases) {
    auto decoded = decoder.decodeServerMessage(toBytes(c.json));
    ASSERT_TRUE(decoded.ok()) << c.json << ": " << decoded.error().text;
    EXPECT_EQ(*decoded, c.expected) << c.json;
  }
}

struct Rejected {
  std::string json;
  ProtocolError code;
  const char* text = nullptr;  // exact text, when it is prescribed
};

template <class Message>
void expectRejected(const std::vector<Rejected>& cases) {
  MessageDecoder decoder;
  for (const auto& c : cases) {
    auto decoded = decode<Message>(decoder, c.json);
    ASSERT_FALSE(decoded.ok()) << c.json;
    EXPECT_EQ(decoded.error().domain, kProtocolErrorDomain) << c.json;
    EXPECT_EQ(decoded.error().code, static_cast<int>(c.code)) << c.json << ": " << decoded.error().text;
    if (c.text) {
      EXPECT_EQ(decoded.error().text, c.text) << c.json;
    }
  }
}

constexpr auto TM = ProtocolError::typeMismatch;
constexpr auto KNF = ProtocolError::keyNotFound;
constexpr auto VNF = ProtocolError::valueNotFound;
constexpr auto DC = ProtocolError::dataCorrupted;

TEST(MessageDecoder, RejectsClientMessagesOutsideTheRules) {
  expectRejected<ClientMessage>({
      // Exactly one case member.
      {R"({})", TM, kInvalidNumberOfKeysText},
      {R"({"ping":{},"hello":{"deviceName":"a","version":7}})", TM, kInvalidNumberOfKeysText},
      {R"({"ping":{},"ping":{}})", TM, kInvalidNumberOfKeysText},
      {R"({"unknown":{}})", TM, kInvalidNumberOfKeysText},
      {R"({"welcome":{"serverName":"x","version":7}})", TM, kInvalidNumberOfKeysText},
      {R"({"Ping":{}})", TM, kInvalidNumberOfKeysText},
      // The document and the case value must be objects.
      {R"([])", TM},
      {R"("ping")", TM},
      {R"(null)", TM},
      {R"({"ping":null})", TM},
      {R"({"ping":1})", TM},
      {R"({"ping":true})", TM},
      {R"({"ping":[]})", TM},
      {R"({"text":"hi"})", TM},
      // Required fields: present, not null, of their type.
      {R"({"text":{}})", KNF},
      {R"({"text":{"_0":null}})", VNF},
      {R"({"text":{"_0":5}})", TM},
      {R"({"hello":{"deviceName":"a"}})", KNF},
      {R"({"hello":{"deviceName":5,"version":7}})", TM},
      {R"({"hello":{"deviceName":"a","version":"7"}})", TM},
      {R"({"open":{"viewport":{"width":1,"height":2}}})", KNF},
      {R"({"open":{"bundleID":"x","viewport":{"width":1}}})", KNF},
      {R"({"open":{"bundleID":"x","viewport":[1,2]}})", TM},
      {R"({"viewport":{"_0":{"width":"1","height":2}}})", TM},
      {R"({"key":{"keyCode":36,"down":1,"modifiers":0}})", TM},
      // Enumerations: only the listed strings, case-sensitive.
      {R"({"mouse":{"action":"click","button":"left","x":0,"y":0,"clickCount":1}})", DC},
      {R"({"mouse":{"action":"Move","button":"left","x":0,"y":0,"clickCount":1}})", DC},
      {R"({"mouse":{"action":"move","button":"middle","x":0,"y":0,"clickCount":1}})", DC},
      {R"({"mouse":{"action":1,"button":"left","x":0,"y":0,"clickCount":1}})", TM},
      // Integer ranges.
      {R"({"key":{"keyCode":65536,"down":true,"modifiers":0}})", DC},
      {R"({"key":{"keyCode":-1,"down":true,"modifiers":0}})", DC},
      {R"({"key":{"keyCode":1.5,"down":true,"modifiers":0}})", DC},
      {R"({"key":{"keyCode":36,"down":true,"modifiers":256}})", DC},
      {R"({"key":{"keyCode":36,"down":true,"modifiers":-1}})", DC},
      {R"({"hello":{"deviceName":"a","version":9223372036854775808}})", DC},
      {R"({"hello":{"deviceName":"a","version":1e19}})", DC},
      {R"({"hello":{"deviceName":"a","version":7.5}})", DC},
      {R"({"mouse":{"action":"move","button":"left","x":0,"y":0,"clickCount":0.5}})", DC},
      // Numbers JSON cannot carry into a double.
      {R"({"scroll":{"x":1e400,"y":0,"dx":0,"dy":0}})", DC},
      {R"({"scroll":{"x":1.7976931348623159e308,"y":0,"dx":0,"dy":0}})", DC},
      {R"({"scroll":{"x":0.0000001e316,"y":0,"dx":0,"dy":0}})", DC},
      {R"({"scroll":{"x":-1e999999999999,"y":0,"dx":0,"dy":0}})", DC},
      {R"({"scroll":{"x":01,"y":0,"dx":0,"dy":0}})", DC},
      {R"({"scroll":{"x":1.,"y":0,"dx":0,"dy":0}})", DC},
      {R"({"scroll":{"x":+1,"y":0,"dx":0,"dy":0}})", DC},
      {R"({"scroll":{"x":NaN,"y":0,"dx":0,"dy":0}})", DC},
      {R"({"scroll":{"x":Infinity,"y":0,"dx":0,"dy":0}})", DC},
      // Bytes must be strict Base64.
      {R"({"pair":{"deviceName":"d","proof":"Zg"}})", DC},
      {R"({"pair":{"deviceName":"d","proof":"Zh=="}})", DC},
      {R"({"pair":{"deviceName":"d","proof":"Zm9v\n"}})", DC},
      {R"({"pair":{"deviceName":"d","proof":5}})", TM},
      // Not JSON, or more than one document.
      {R"({"ping":{}} x)", DC},
      {R"({"ping":{})", DC},
      {R"({"ping":{}}{"ping":{}})", DC},
      {R"({'ping':{}})", DC},
      {"", DC},
      // Strings must be valid UTF-8, also after escapes.
      {R"({"text":{"_0":"\udc00"}})", DC},
      {R"({"text":{"_0":"\ud800"}})", DC},
      {"{\"text\":{\"_0\":\"\xFF\"}}", DC},
      {"{\"text\":{\"_0\":\"\xC0\xAF\"}}", DC},
      {"{\"text\":{\"_0\":\"\xED\xA0\x80\"}}", DC},
  });
}

TEST(MessageDecoder, RejectsServerMessagesOutsideTheRules) {
  expectRejected<ServerMessage>({
      {R"({"pairResult":{"accepted":true},"goodbye":{"reason":"x"}})", TM, kInvalidNumberOfKeysText},
      {R"({"ping":{}})", TM, kInvalidNumberOfKeysText},
      {R"({"pairResult":{}})", KNF},
      {R"({"pairResult":{"accepted":true,"reason":7}})", TM},
      {R"({"apps":{"_0":[1]}})", TM},
      {R"({"apps":{"_0":{}}})", TM},
      {R"({"apps":{"_0":[{"bundleID":"a","name":"b"}]}})", KNF},
      {R"({"apps":{"_0":[{"bundleID":"a","name":"b","isRunning":true,"icon":"***"}]}})", DC},
      {R"({"displays":{"_0":[{"id":4294967296,"name":"x","width":1,"height":1}]}})", DC},
      {R"({"displays":{"_0":[{"id":-1,"name":"x","width":1,"height":1}]}})", DC},
      {R"({"running":{"_0":"xterm"}})", TM},
      {R"({"running":{"_0":["xterm",null]}})", TM},
      {R"({"streamStarted":{"bundleID":"a","title":"b","scale":"2"}})", TM},
      {R"({"error":"oops"})", TM},
  });
}

TEST(MessageDecoder, RejectsDataAfterANulByte) {
  MessageDecoder decoder;
  std::string text = R"({"ping":{}})";
  text.push_back('\0');
  text += R"({"hello":{}})";
  EXPECT_FALSE(decoder.decodeClientMessage(toBytes(text)).ok());
}

TEST(MessageDecoder, RefusesDeepNestingWithoutCrashing) {
  auto nested = [](int depth) {
    return R"({"ping":{},"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  MessageDecoder decoder;
  EXPECT_TRUE(decoder.decodeClientMessage(toBytes(nested(500))).ok());
  EXPECT_FALSE(decoder.decodeClientMessage(toBytes(nested(600))).ok());
  // Far beyond any thread stack if parsed recursively.
  auto deep = decoder.decodeClientMessage(toBytes(std::string(1'000'000, '[')));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().code, static_cast<int>(DC));
}

TEST(MessageDecoder, StaysUsableAcrossLargeSmallAndFailedMessages) {
  MessageEncoder encoder;
  MessageDecoder decoder;
  SM::Apps apps;
  for (int i = 0; i < 50; ++i)
    apps.apps.push_back(AppInfo{"app" + std::to_string(i), "App", false, Bytes(4000, static_cast<std::uint8_t>(i))});
  auto large = encoder.encode(SM{apps});
  ASSERT_TRUE(large.ok());
  for (int round = 0; round < 3; ++round) {
    auto decoded = decoder.decodeServerMessage(*large);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, SM{apps});
    EXPECT_FALSE(decoder.decodeServerMessage(toBytes("{")).ok());
    auto small = decoder.decodeServerMessage(toBytes(R"({"opening":{"bundleID":"x"}})"));
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(*small, SM{SM::Opening{"x"}});
  }
}

TEST(MessageEncoder, NonFiniteDoublesProduceNoBytes) {
  const std::vector<ClientMessage> client = {
      CM::Mouse{MouseAction::move, MouseButton::left, kNaN, 0, 1},
      CM::Mouse{MouseAction::move, MouseButton::left, 0, -kInf, 1},
      CM::Scroll{0, 0, 0, kInf},
      CM::Open{"x", Viewport{kNaN, 1}},
      CM::Viewport{Viewport{1, kInf}},
  };
  const std::vector<ServerMessage> server = {SM::StreamStarted{"x", "t", kNaN}, SM::StreamStarted{"x", "t", -kInf}};
  MessageEncoder encoder;
  auto check = [&](const auto& message) {
    auto encoded = encoder.encode(message);
    ASSERT_FALSE(encoded.ok()) << caseName(message);
    EXPECT_EQ(encoded.error().code, static_cast<int>(ProtocolError::invalidValue));
    Bytes out = toBytes("keep");
    EXPECT_FALSE(encoder.encode(message, out).ok());
    EXPECT_EQ(toString(out), "keep");
  };
  for (const auto& message : client) check(message);
  for (const auto& message : server) check(message);
}

TEST(MessageEncoder, PrintsDoublesIntegralWithoutFractionOthersShortest) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{1024, "1024"},     {2, "2"},
                        {1.5, "1.5"},       {0.1, "0.1"},
                        {-3, "-3"},         {1e21, "1e+21"},
                        {1e-7, "1e-07"},    {123456789012, "123456789012"},
                        {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"}};
  MessageEncoder encoder;
  MessageDecoder decoder;
  for (const auto& c : cases) {
    ServerMessage message = SM::StreamStarted{"x", "t", c.value};
    std::string expected = std::string(R"({"streamStarted":{"bundleID":"x","title":"t","scale":)") + c.text + "}}";
    EXPECT_EQ(json(encoder.encode(message)), expected);
    auto decoded = decoder.decodeServerMessage(toBytes(expected));
    ASSERT_TRUE(decoded.ok()) << expected;
    EXPECT_EQ(*decoded, message);
  }
}

TEST(MessageEncoder, EveryFiniteDoubleReadsBackBitForBit) {
  std::mt19937_64 random(42);
  MessageEncoder encoder;
  MessageDecoder decoder;
  for (int i = 0; i < 20000; ++i) {
    double value = std::bit_cast<double>(random());
    if (!std::isfinite(value) || value == 0) continue;
    auto encoded = encoder.encode(CM{CM::Scroll{value, 0, 0, 0}});
    ASSERT_TRUE(encoded.ok());
    auto decoded = decoder.decodeClientMessage(*encoded);
    ASSERT_TRUE(decoded.ok()) << json(encoded);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(decoded->as<CM::Scroll>()->x), std::bit_cast<std::uint64_t>(value))
        << json(encoded);
  }
}

// Found by fuzzing: -0 lost its sign on the way back, so a second encoding
// differed from the first.
TEST(MessageDecoder, KeepsTheSignOfNegativeZeroSoEncodingIsStable) {
  MessageEncoder encoder;
  MessageDecoder decoder;
  auto decoded = decoder.decodeClientMessage(toBytes(R"({"scroll":{"x":0.05,"y":1e-4,"dx":-0.0e8,"dy":-0}})"));
  ASSERT_TRUE(decoded.ok()) << decoded.error().text;
  EXPECT_TRUE(std::signbit(decoded->as<CM::Scroll>()->dx));
  EXPECT_TRUE(std::signbit(decoded->as<CM::Scroll>()->dy));
  auto encoded = encoder.encode(*decoded);
  EXPECT_EQ(json(encoded), R"({"scroll":{"x":0.05,"y":1e-04,"dx":-0,"dy":-0}})");
  auto again = decoder.decodeClientMessage(*encoded);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(json(encoder.encode(*again)), json(encoded));
  // In an integer field -0 is just 0.
  auto key = decoder.decodeClientMessage(toBytes(R"({"key":{"keyCode":-0,"down":true,"modifiers":-0.0}})"));
  ASSERT_TRUE(key.ok()) << key.error().text;
  EXPECT_EQ(*key, (CM{CM::Key{0, true, KeyModifiers{0}}}));
}

TEST(MessageEncoder, EscapesStringsAndRepairsInvalidUtf8) {
  MessageEncoder encoder;
  MessageDecoder decoder;
  std::string control = "\"\\/\b\f\n\r\t\x01\x1f\x7f";
  EXPECT_EQ(json(encoder.encode(SM{SM::Error{control}})), R"({"error":{"_0":"\"\\/\b\f\n\r\t\u0001\u001f)"
                                                          "\x7f"
                                                          R"("}})");
  auto decoded = decoder.decodeServerMessage(*encoder.encode(SM{SM::Error{control}}));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->as<SM::Error>()->text, control);

  // Window titles come from other programs and may hold any bytes; the JSON
  // must stay valid, so each invalid sequence becomes U+FFFD.
  std::string broken =
      "a\xFF"
      "b\xE2\x82"
      "c\xED\xA0\x80"
      "d\xF0\x9F\x98\x80";
  std::string repaired =
      "a\xEF\xBF\xBD"
      "b\xEF\xBF\xBD"
      "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
      "d\xF0\x9F\x98\x80";
  auto encoded = encoder.encode(SM{SM::StreamStarted{"x", broken, 1}});
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(json(encoded), R"({"streamStarted":{"bundleID":"x","title":")" + repaired + R"(","scale":1}})");
  auto back = decoder.decodeServerMessage(*encoded);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->as<SM::StreamStarted>()->title, repaired);
}

TEST(MessageEncoder, AppendsToABufferWithoutTouchingWhatIsThere) {
  MessageEncoder encoder;
  Bytes out = {0xAA, 0xBB};
  ASSERT_TRUE(encoder.encode(SM{SM::Opening{"x"}}, out).ok());
  EXPECT_EQ(toString(out),
            "\xAA\xBB"
            R"({"opening":{"bundleID":"x"}})");
}

}  // namespace
}  // namespace corvalin
