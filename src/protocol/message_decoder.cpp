#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "protocol/case_names.h"
#include "protocol/message_codec.h"
#include "support/base64.h"
#include "support/utf8.h"

namespace corvalin {
namespace {

using Allocator = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, Allocator, rapidjson::CrtAllocator>;
using Value = Document::ValueType;

// Deep nesting cannot be a message; the limit keeps a hostile frame from
// building a huge parse stack.
constexpr int kMaximumDepth = 512;

// Iterative: no recursion, so nesting cannot exhaust the thread's stack.
// Numbers as text: converted below with std::from_chars, which rounds
// correctly (every double reads back exactly what the writer wrote) and
// keeps the sign of -0; RapidJSON 1.1's own full-precision conversion has
// undefined shifts on some inputs.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// Base-10 exponent of the first significant digit of a JSON number (text
// already checked by the parser), clamped; enough to tell an overflow from
// an underflow when from_chars reports the value out of range.
long decimalMagnitude(std::string_view text) {
  std::size_t i = text.starts_with('-') ? 1 : 0;
  long magnitude = 0;
  if (i < text.size() && text[i] != '0') {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++magnitude;
    magnitude -= 1;
  } else {
    ++i;  // the single leading zero
    if (i < text.size() && text[i] == '.') {
      ++i;
      long zeros = 0;
      while (i < text.size() && text[i] == '0') ++i, ++zeros;
      magnitude = -(zeros + 1);
    }
  }
  std::size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::size_t j = e + 1;
    bool negative = j < text.size() && text[j] == '-';
    if (j < text.size() && (text[j] == '-' || text[j] == '+')) ++j;
    long exponent = 0;
    for (; j < text.size(); ++j) exponent = std::min(exponent * 10 + (text[j] - '0'), 1'000'000'000L);
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

// Forwards the parser's events to the document, refusing deep nesting.
struct DepthLimiter {
  Document& document;
  int depth = 0;

  bool Null() { return document.Null(); }
  bool Bool(bool b) { return document.Bool(b); }
  bool Int(int i) { return document.Int(i); }
  bool Uint(unsigned i) { return document.Uint(i); }
  bool Int64(std::int64_t i) { return document.Int64(i); }
  bool Uint64(std::uint64_t i) { return document.Uint64(i); }
  bool Double(double d) { return document.Double(d); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool /*copy*/) {
    std::string_view text(s, n);
    const char* end = s + n;
    bool integral = text.find_first_of(".eE") == std::string_view::npos;
    if (integral) {
      if (text == "-0") return document.Double(-0.0);
      std::int64_t i = 0;
      if (auto r = std::from_chars(s, end, i); r.ec == std::errc() && r.ptr == end) return document.Int64(i);
      std::uint64_t u = 0;
      if (auto r = std::from_chars(s, end, u); r.ec == std::errc() && r.ptr == end) return document.Uint64(u);
    }
    double d = 0;
    auto r = std::from_chars(s, end, d);
    if (r.ptr != end) return false;
    if (r.ec == std::errc::result_out_of_range) {
      if (decimalMagnitude(text) > 0) return false;  // beyond the largest double
      d = text.starts_with('-') ? -0.0 : 0.0;        // below the smallest: zero
    } else if (r.ec != std::errc()) {
      return false;
    }
    return document.Double(d);
  }
  bool String(const char* s, rapidjson::SizeType n, bool copy) { return document.String(s, n, copy); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return document.Key(s, n, copy); }
  bool StartObject() { return ++depth <= kMaximumDepth && document.StartObject(); }
  bool EndObject(rapidjson::SizeType n) {
    --depth;
    return document.EndObject(n);
  }
  bool StartArray() { return ++depth <= kMaximumDepth && document.StartArray(); }
  bool EndArray(rapidjson::SizeType n) {
    --depth;
    return document.EndArray(n);
  }
};

// The first failure of one decode; later ones keep it.
struct Context {
  std::optional<Error> error;

  bool fail(ProtocolError code, std::string text) {
    if (!error) error = Error{kProtocolErrorDomain, static_cast<int>(code), std::move(text)};
    return false;
  }
};

std::string_view view(const Value& string) {
  return {string.GetString(), string.GetStringLength()};
}

// The first member named `name`, or null.
const Value* member(const Value& object, std::string_view name) {
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
    if (view(it->name) == name) return &it->value;
  return nullptr;
}

// A required field: present and not null.
const Value* required(Context& c, const Value& object, std::string_view name) {
  const Value* value = member(object, name);
  if (!value) {
    c.fail(ProtocolError::keyNotFound, "No value associated with key \"" + std::string(name) + "\".");
    return nullptr;
  }
  if (value->IsNull()) {
    c.fail(ProtocolError::valueNotFound, "Expected a value for key \"" + std::string(name) + "\" but found null.");
    return nullptr;
  }
  return value;
}

// An optional field: absent and null both mean absent (nullptr, no error).
const Value* optional(const Value& object, std::string_view name) {
  const Value* value = member(object, name);
  return value && !value->IsNull() ? value : nullptr;
}

bool mismatch(Context& c, std::string_view name, const char* expected) {
  return c.fail(ProtocolError::typeMismatch,
                "Expected to decode " + std::string(expected) + " for key \"" + std::string(name) + "\".");
}

bool readString(Context& c, const Value& value, std::string_view name, std::string& out) {
  if (!value.IsString()) return mismatch(c, name, "String");
  std::string_view text = view(value);
  if (!utf8::isValid(text))
    return c.fail(ProtocolError::dataCorrupted, "Invalid UTF-8 in \"" + std::string(name) + "\".");
  out.assign(text);
  return true;
}

bool readBool(Context& c, const Value& value, std::string_view name, bool& out) {
  if (!value.IsBool()) return mismatch(c, name, "Bool");
  out = value.GetBool();
  return true;
}

bool readDouble(Context& c, const Value& value, std::string_view name, double& out) {
  if (!value.IsNumber()) return mismatch(c, name, "Double");
  out = value.GetDouble();
  return true;
}

// Integral numbers within [minimum, maximum], in any JSON number form.
bool readInteger(Context& c, const Value& value, std::string_view name, std::int64_t minimum, std::int64_t maximum,
                 std::int64_t& out) {
  if (!value.IsNumber()) return mismatch(c, name, "an integer");
  bool fits = false;
  std::int64_t number = 0;
  if (value.IsInt64()) {
    number = value.GetInt64();
    fits = true;
  } else if (value.IsDouble()) {
    double d = value.GetDouble();
    // 2^63 is exact as a double; [-2^63, 2^63) converts without overflow.
    if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      number = static_cast<std::int64_t>(d);
      fits = true;
    }
  }
  if (!fits || number < minimum || number > maximum)
    return c.fail(ProtocolError::dataCorrupted, "Number for key \"" + std::string(name) + "\" is not an integer in " +
                                                    std::to_string(minimum) + "..." + std::to_string(maximum) + ".");
  out = number;
  return true;
}

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

bool readBytes(Context& c, const Value& value, std::string_view name, Bytes& out) {
  if (!value.IsString()) return mismatch(c, name, "Base64 String");
  auto bytes = base64::decode(view(value));
  if (!bytes)
    return c.fail(ProtocolError::dataCorrupted,
                  "Encountered Data is not valid Base64 for key \"" + std::string(name) + "\".");
  out = std::move(*bytes);
  return true;
}

bool readViewport(Context& c, const Value& value, std::string_view name, Viewport& out) {
  if (!value.IsObject()) return mismatch(c, name, "Viewport");
  const Value* width = required(c, value, "width");
  const Value* height = width ? required(c, value, "height") : nullptr;
  return height && readDouble(c, *width, "width", out.width) && readDouble(c, *height, "height", out.height);
}

bool readOptionalViewport(Context& c, const Value& object, std::string_view name, std::optional<Viewport>& out) {
  const Value* value = optional(object, name);
  if (!value) return true;
  Viewport viewport;
  if (!readViewport(c, *value, name, viewport)) return false;
  out = viewport;
  return true;
}

bool readOptionalString(Context& c, const Value& object, std::string_view name, std::optional<std::string>& out) {
  const Value* value = optional(object, name);
  if (!value) return true;
  std::string text;
  if (!readString(c, *value, name, text)) return false;
  out = std::move(text);
  return true;
}

// Required fields of each kind, looked up by name.
bool field(Context& c, const Value& o, std::string_view name, std::string& out) {
  const Value* v = required(c, o, name);
  return v && readString(c, *v, name, out);
}
bool field(Context& c, const Value& o, std::string_view name, bool& out) {
  const Value* v = required(c, o, name);
  return v && readBool(c, *v, name, out);
}
bool field(Context& c, const Value& o, std::string_view name, double& out) {
  const Value* v = required(c, o, name);
  return v && readDouble(c, *v, name, out);
}
bool field(Context& c, const Value& o, std::string_view name, Bytes& out) {
  const Value* v = required(c, o, name);
  return v && readBytes(c, *v, name, out);
}
bool integerField(Context& c, const Value& o, std::string_view name, std::int64_t minimum, std::int64_t maximum,
                  std::int64_t& out) {
  const Value* v = required(c, o, name);
  return v && readInteger(c, *v, name, minimum, maximum, out);
}
bool field(Context& c, const Value& o, std::string_view name, std::int64_t& out) {
  return integerField(c, o, name, kInt64Min, kInt64Max, out);
}

// ---- ClientMessage cases ----------------------------------------------------

bool readCase(Context& c, const Value& o, ClientMessage::Pair& m) {
  return field(c, o, "deviceName", m.deviceName) && field(c, o, "proof", m.proof);
}
bool readCase(Context& c, const Value& o, ClientMessage::Hello& m) {
  return field(c, o, "deviceName", m.deviceName) && field(c, o, "version", m.version);
}
bool readCase(Context&, const Value&, ClientMessage::Ping&) {
  return true;
}
bool readCase(Context&, const Value&, ClientMessage::RequestApps&) {
  return true;
}
bool readCase(Context& c, const Value& o, ClientMessage::Open& m) {
  return field(c, o, "bundleID", m.bundleID) && readOptionalViewport(c, o, "viewport", m.viewport);
}
bool readCase(Context&, const Value&, ClientMessage::StopStream&) {
  return true;
}
bool readCase(Context& c, const Value& o, ClientMessage::Quit& m) {
  return field(c, o, "bundleID", m.bundleID);
}
bool readCase(Context& c, const Value& o, ClientMessage::Viewport& m) {
  return readOptionalViewport(c, o, "_0", m.viewport);
}
bool readCase(Context& c, const Value& o, ClientMessage::Mouse& m) {
  std::string action, button;
  if (!field(c, o, "action", action) || !field(c, o, "button", button)) return false;
  auto parsedAction = mouseActionFromString(action);
  if (!parsedAction)
    return c.fail(ProtocolError::dataCorrupted, "Cannot initialize MouseAction from invalid String value " + action);
  auto parsedButton = mouseButtonFromString(button);
  if (!parsedButton)
    return c.fail(ProtocolError::dataCorrupted, "Cannot initialize MouseButton from invalid String value " + button);
  m.action = *parsedAction;
  m.button = *parsedButton;
  return field(c, o, "x", m.x) && field(c, o, "y", m.y) && field(c, o, "clickCount", m.clickCount);
}
bool readCase(Context& c, const Value& o, ClientMessage::Scroll& m) {
  return field(c, o, "x", m.x) && field(c, o, "y", m.y) && field(c, o, "dx", m.dx) && field(c, o, "dy", m.dy);
}
bool readCase(Context& c, const Value& o, ClientMessage::Key& m) {
  std::int64_t keyCode = 0, modifiers = 0;
  if (!integerField(c, o, "keyCode", 0, 65535, keyCode) || !field(c, o, "down", m.down) ||
      !integerField(c, o, "modifiers", 0, 255, modifiers))
    return false;
  m.keyCode = static_cast<std::uint16_t>(keyCode);
  m.modifiers.rawValue = static_cast<std::uint8_t>(modifiers);
  return true;
}
bool readCase(Context& c, const Value& o, ClientMessage::Text& m) {
  return field(c, o, "_0", m.text);
}
bool readCase(Context&, const Value&, ClientMessage::RequestKeyframe&) {
  return true;
}

// ---- ServerMessage cases ----------------------------------------------------

bool readCase(Context& c, const Value& o, ServerMessage::PairResult& m) {
  return field(c, o, "accepted", m.accepted) && readOptionalString(c, o, "reason", m.reason);
}
bool readCase(Context& c, const Value& o, ServerMessage::Welcome& m) {
  return field(c, o, "serverName", m.serverName) && field(c, o, "version", m.version);
}

const Value* arrayField(Context& c, const Value& o, std::string_view name) {
  const Value* v = required(c, o, name);
  if (v && !v->IsArray()) {
    mismatch(c, name, "Array");
    return nullptr;
  }
  return v;
}

bool readCase(Context& c, const Value& o, ServerMessage::Apps& m) {
  const Value* array = arrayField(c, o, "_0");
  if (!array) return false;
  m.apps.reserve(array->Size());
  for (const Value& element : array->GetArray()) {
    if (!element.IsObject()) return mismatch(c, "_0", "AppInfo");
    AppInfo& app = m.apps.emplace_back();
    if (!field(c, element, "bundleID", app.bundleID) || !field(c, element, "name", app.name) ||
        !field(c, element, "isRunning", app.isRunning))
      return false;
    if (const Value* icon = optional(element, "icon")) {
      if (!readBytes(c, *icon, "icon", app.icon.emplace())) return false;
    }
  }
  return true;
}
bool readCase(Context& c, const Value& o, ServerMessage::Displays& m) {
  const Value* array = arrayField(c, o, "_0");
  if (!array) return false;
  m.displays.reserve(array->Size());
  for (const Value& element : array->GetArray()) {
    if (!element.IsObject()) return mismatch(c, "_0", "DisplayInfo");
    DisplayInfo& display = m.displays.emplace_back();
    std::int64_t id = 0;
    if (!integerField(c, element, "id", 0, 4294967295, id) || !field(c, element, "name", display.name) ||
        !field(c, element, "width", display.width) || !field(c, element, "height", display.height))
      return false;
    display.id = static_cast<std::uint32_t>(id);
  }
  return true;
}
bool readCase(Context& c, const Value& o, ServerMessage::Running& m) {
  const Value* array = arrayField(c, o, "_0");
  if (!array) return false;
  m.bundleIDs.reserve(array->Size());
  for (const Value& element : array->GetArray())
    if (!readString(c, element, "_0", m.bundleIDs.emplace_back())) return false;
  return true;
}
bool readCase(Context& c, const Value& o, ServerMessage::Opening& m) {
  return field(c, o, "bundleID", m.bundleID);
}
bool readCase(Context& c, const Value& o, ServerMessage::StreamStarted& m) {
  return field(c, o, "bundleID", m.bundleID) && field(c, o, "title", m.title) && field(c, o, "scale", m.scale);
}
bool readCase(Context& c, const Value& o, ServerMessage::StreamStopped& m) {
  return field(c, o, "bundleID", m.bundleID) && readOptionalString(c, o, "reason", m.reason);
}
bool readCase(Context& c, const Value& o, ServerMessage::Error& m) {
  return field(c, o, "_0", m.text);
}
bool readCase(Context& c, const Value& o, ServerMessage::Goodbye& m) {
  return field(c, o, "reason", m.reason);
}

template <class Message, std::size_t... I>
std::optional<Message> readIndexedCase(Context& c, std::size_t index, const Value& object, std::index_sequence<I...>) {
  std::optional<Message> message;
  auto tryCase = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
    if (index != N) return;
    std::variant_alternative_t<N, typename Message::Value> value;
    if (readCase(c, object, value)) message.emplace(std::move(value));
  };
  (tryCase(std::integral_constant<std::size_t, I>{}), ...);
  return message;
}

template <class Message, std::size_t N>
Result<Message> readMessage(const Value& root, const char* const (&caseNames)[N]) {
  Context c;
  if (!root.IsObject()) {
    c.fail(ProtocolError::typeMismatch, "Expected to decode a keyed container but found something else.");
    return *c.error;
  }
  const Value* caseObject = nullptr;
  std::size_t caseIndex = 0, matches = 0;
  for (auto it = root.MemberBegin(); it != root.MemberEnd(); ++it) {
    std::string_view name = view(it->name);
    for (std::size_t i = 0; i < N; ++i) {
      if (name == caseNames[i]) {
        ++matches;
        caseIndex = i;
        caseObject = &it->value;
        break;
      }
    }
  }
  if (matches != 1) {
    c.fail(ProtocolError::typeMismatch, kInvalidNumberOfKeysText);
    return *c.error;
  }
  if (!caseObject->IsObject()) {
    mismatch(c, caseNames[caseIndex], "a keyed container");
    return *c.error;
  }
  auto message = readIndexedCase<Message>(c, caseIndex, *caseObject, std::make_index_sequence<N>());
  if (!message) return *c.error;
  return std::move(*message);
}

}  // namespace

struct MessageDecoder::Arena {
  // Small messages parse without touching the heap for their values.
  alignas(16) char buffer[8192];
  Allocator allocator{buffer, sizeof buffer};
  rapidjson::CrtAllocator stackAllocator;

  // Parses `json` into `document`; nullopt or the failure.
  std::optional<Error> parse(Document& document, BytesView json) {
    rapidjson::MemoryStream stream(reinterpret_cast<const char*>(json.data()), json.size());
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator> reader(&stackAllocator);
    rapidjson::ParseResult result;
    DepthLimiter limiter{document};
    auto generate = [&](Document&) {
      result = reader.Parse<kParseFlags>(stream, limiter);
      return !result.IsError();
    };
    document.Populate(generate);
    if (result.IsError()) {
      std::string reason = result.Code() == rapidjson::kParseErrorTermination
                               ? "nested too deeply or a number out of range"
                               : rapidjson::GetParseError_En(result.Code());
      return Error{
          kProtocolErrorDomain, static_cast<int>(ProtocolError::dataCorrupted),
          "The given data was not valid JSON: " + reason + " (offset " + std::to_string(result.Offset()) + ")."};
    }
    // The reader stops at a NUL byte as if the input ended there.
    if (stream.Tell() != json.size())
      return Error{kProtocolErrorDomain, static_cast<int>(ProtocolError::dataCorrupted),
                   "The given data was not valid JSON: unexpected data after the document."};
    return std::nullopt;
  }
};

MessageDecoder::MessageDecoder() : arena_(std::make_unique<Arena>()) {}
MessageDecoder::~MessageDecoder() = default;
MessageDecoder::MessageDecoder(MessageDecoder&&) noexcept = default;
MessageDecoder& MessageDecoder::operator=(MessageDecoder&&) noexcept = default;

Result<ClientMessage> MessageDecoder::decodeClientMessage(BytesView json) {
  if (!arena_) arena_ = std::make_unique<Arena>();  // moved from
  arena_->allocator.Clear();
  Document document(&arena_->allocator, 1024, &arena_->stackAllocator);
  if (auto error = arena_->parse(document, json)) return *error;
  return readMessage<ClientMessage>(document, detail::kClientCaseNames);
}

Result<ServerMessage> MessageDecoder::decodeServerMessage(BytesView json) {
  if (!arena_) arena_ = std::make_unique<Arena>();  // moved from
  arena_->allocator.Clear();
  Document document(&arena_->allocator, 1024, &arena_->stackAllocator);
  if (auto error = arena_->parse(document, json)) return *error;
  return readMessage<ServerMessage>(document, detail::kServerCaseNames);
}

}  // namespace corvalin
