#include <type_traits>

#include "protocol/json_writer.h"
#include "protocol/message_codec.h"

namespace corvalin {
namespace {

void writeViewport(JsonWriter& w, const Viewport& viewport) {
  w.beginObject();
  w.key("width");
  w.number(viewport.width);
  w.key("height");
  w.number(viewport.height);
  w.endObject();
}

void writeCase(JsonWriter& w, const ClientMessage::Pair& m) {
  w.key("deviceName");
  w.string(m.deviceName);
  w.key("proof");
  w.base64(m.proof);
}
void writeCase(JsonWriter& w, const ClientMessage::Hello& m) {
  w.key("deviceName");
  w.string(m.deviceName);
  w.key("version");
  w.integer(m.version);
}
void writeCase(JsonWriter&, const ClientMessage::Ping&) {}
void writeCase(JsonWriter&, const ClientMessage::RequestApps&) {}
void writeCase(JsonWriter& w, const ClientMessage::Open& m) {
  w.key("bundleID");
  w.string(m.bundleID);
  if (m.viewport) {
    w.key("viewport");
    writeViewport(w, *m.viewport);
  }
}
void writeCase(JsonWriter&, const ClientMessage::StopStream&) {}
void writeCase(JsonWriter& w, const ClientMessage::Quit& m) {
  w.key("bundleID");
  w.string(m.bundleID);
}
void writeCase(JsonWriter& w, const ClientMessage::Viewport& m) {
  if (m.viewport) {
    w.key("_0");
    writeViewport(w, *m.viewport);
  }
}
void writeCase(JsonWriter& w, const ClientMessage::Mouse& m) {
  w.key("action");
  w.string(toString(m.action));
  w.key("button");
  w.string(toString(m.button));
  w.key("x");
  w.number(m.x);
  w.key("y");
  w.number(m.y);
  w.key("clickCount");
  w.integer(m.clickCount);
}
void writeCase(JsonWriter& w, const ClientMessage::Scroll& m) {
  w.key("x");
  w.number(m.x);
  w.key("y");
  w.number(m.y);
  w.key("dx");
  w.number(m.dx);
  w.key("dy");
  w.number(m.dy);
}
void writeCase(JsonWriter& w, const ClientMessage::Key& m) {
  w.key("keyCode");
  w.integer(m.keyCode);
  w.key("down");
  w.boolean(m.down);
  w.key("modifiers");
  w.integer(m.modifiers.rawValue);
}
void writeCase(JsonWriter& w, const ClientMessage::Text& m) {
  w.key("_0");
  w.string(m.text);
}
void writeCase(JsonWriter&, const ClientMessage::RequestKeyframe&) {}

void writeCase(JsonWriter& w, const ServerMessage::PairResult& m) {
  w.key("accepted");
  w.boolean(m.accepted);
  if (m.reason) {
    w.key("reason");
    w.string(*m.reason);
  }
}
void writeCase(JsonWriter& w, const ServerMessage::Welcome& m) {
  w.key("serverName");
  w.string(m.serverName);
  w.key("version");
  w.integer(m.version);
}
void writeCase(JsonWriter& w, const ServerMessage::Apps& m) {
  w.key("_0");
  w.beginArray();
  for (const AppInfo& app : m.apps) {
    w.beginObject();
    w.key("bundleID");
    w.string(app.bundleID);
    w.key("name");
    w.string(app.name);
    w.key("isRunning");
    w.boolean(app.isRunning);
    if (app.icon) {
      w.key("icon");
      w.base64(*app.icon);
    }
    w.endObject();
  }
  w.endArray();
}
void writeCase(JsonWriter& w, const ServerMessage::Displays& m) {
  w.key("_0");
  w.beginArray();
  for (const DisplayInfo& display : m.displays) {
    w.beginObject();
    w.key("id");
    w.integer(display.id);
    w.key("name");
    w.string(display.name);
    w.key("width");
    w.integer(display.width);
    w.key("height");
    w.integer(display.height);
    w.endObject();
  }
  w.endArray();
}
void writeCase(JsonWriter& w, const ServerMessage::Running& m) {
  w.key("_0");
  w.beginArray();
  for (const std::string& bundleID : m.bundleIDs) w.string(bundleID);
  w.endArray();
}
void writeCase(JsonWriter& w, const ServerMessage::Opening& m) {
  w.key("bundleID");
  w.string(m.bundleID);
}
void writeCase(JsonWriter& w, const ServerMessage::StreamStarted& m) {
  w.key("bundleID");
  w.string(m.bundleID);
  w.key("title");
  w.string(m.title);
  w.key("scale");
  w.number(m.scale);
}
void writeCase(JsonWriter& w, const ServerMessage::StreamStopped& m) {
  w.key("bundleID");
  w.string(m.bundleID);
  if (m.reason) {
    w.key("reason");
    w.string(*m.reason);
  }
}
void writeCase(JsonWriter& w, const ServerMessage::Error& m) {
  w.key("_0");
  w.string(m.text);
}
void writeCase(JsonWriter& w, const ServerMessage::Goodbye& m) {
  w.key("reason");
  w.string(m.reason);
}

template <class Message>
Result<void> encodeInto(const Message& message, Bytes& out) {
  std::size_t start = out.size();
  JsonWriter w(out);
  w.beginObject();
  w.key(caseName(message));
  w.beginObject();
  std::visit([&](const auto& m) { writeCase(w, m); }, message.value);
  w.endObject();
  w.endObject();
  if (w.failed()) {
    out.resize(start);
    return Error{kProtocolErrorDomain, static_cast<int>(ProtocolError::invalidValue),
                 std::string("cannot encode ") + caseName(message) + ": a number is not finite"};
  }
  return {};
}

template <class Message>
Result<Bytes> encodeNew(const Message& message) {
  Bytes out;
  out.reserve(128);
  auto result = encodeInto(message, out);
  if (!result) return result.error();
  return out;
}

}  // namespace

Result<void> MessageEncoder::encode(const ServerMessage& message, Bytes& out) const {
  if (auto* apps = message.as<ServerMessage::Apps>()) {
    // The icons dominate; one reservation instead of repeated growth.
    std::size_t estimate = 64;
    for (const AppInfo& app : apps->apps)
      estimate += 96 + app.bundleID.size() + app.name.size() + (app.icon ? app.icon->size() / 3 * 4 + 4 : 0);
    out.reserve(out.size() + estimate);
  }
  return encodeInto(message, out);
}

Result<void> MessageEncoder::encode(const ClientMessage& message, Bytes& out) const {
  return encodeInto(message, out);
}

Result<Bytes> MessageEncoder::encode(const ServerMessage& message) const {
  Bytes out;
  out.reserve(128);
  auto result = encode(message, out);
  if (!result) return result.error();
  return out;
}

Result<Bytes> MessageEncoder::encode(const ClientMessage& message) const {
  return encodeNew(message);
}

}  // namespace corvalin
