#include "security/paired_device.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>

#include "support/base64.h"

namespace corvalin {

namespace {

using namespace std::chrono;

constexpr sys_seconds kReferenceDate = sys_days{2001y / 1 / 1};
constexpr double kMaxReferenceSeconds = 1e11;

}  // namespace

double secondsSinceReferenceDate(system_clock::time_point time) {
  return duration<double>(time - kReferenceDate).count();
}

std::optional<system_clock::time_point> timeFromReferenceSeconds(double seconds) {
  if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxReferenceSeconds) return std::nullopt;
  return kReferenceDate + round<microseconds>(duration<double>(seconds));
}

std::string encodePairedDevices(const std::vector<PairedDevice>& devices) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartArray();
  for (const auto& device : devices) {
    writer.StartObject();
    writer.Key("fingerprint");
    const std::string fingerprint = base64::encode(device.fingerprint);
    writer.String(fingerprint.data(), static_cast<rapidjson::SizeType>(fingerprint.size()));
    writer.Key("name");
    writer.String(device.name.data(), static_cast<rapidjson::SizeType>(device.name.size()));
    writer.Key("pairedAt");
    writer.Double(secondsSinceReferenceDate(device.pairedAt));
    if (device.lastSeen) {
      writer.Key("lastSeen");
      writer.Double(secondsSinceReferenceDate(*device.lastSeen));
    }
    writer.EndObject();
  }
  writer.EndArray();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::optional<std::vector<PairedDevice>> decodePairedDevices(std::string_view json) {
  rapidjson::Document document;
  // Iterative: deeply nested input must not exhaust the stack.
  document.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(json.data(), json.size());
  if (document.HasParseError() || !document.IsArray()) return std::nullopt;

  std::vector<PairedDevice> devices;
  devices.reserve(document.Size());
  for (const auto& entry : document.GetArray()) {
    if (!entry.IsObject()) return std::nullopt;
    PairedDevice device;

    auto fingerprint = entry.FindMember("fingerprint");
    if (fingerprint == entry.MemberEnd() || !fingerprint->value.IsString()) return std::nullopt;
    auto bytes = base64::decode(std::string_view(fingerprint->value.GetString(), fingerprint->value.GetStringLength()));
    if (!bytes) return std::nullopt;
    auto value = fingerprintFromBytes(*bytes);
    if (!value) return std::nullopt;
    device.fingerprint = *value;

    auto name = entry.FindMember("name");
    if (name == entry.MemberEnd() || !name->value.IsString()) return std::nullopt;
    device.name.assign(name->value.GetString(), name->value.GetStringLength());

    auto pairedAt = entry.FindMember("pairedAt");
    if (pairedAt == entry.MemberEnd() || !pairedAt->value.IsNumber()) return std::nullopt;
    auto pairedTime = timeFromReferenceSeconds(pairedAt->value.GetDouble());
    if (!pairedTime) return std::nullopt;
    device.pairedAt = *pairedTime;

    auto lastSeen = entry.FindMember("lastSeen");
    if (lastSeen != entry.MemberEnd() && !lastSeen->value.IsNull()) {
      if (!lastSeen->value.IsNumber()) return std::nullopt;
      auto seenTime = timeFromReferenceSeconds(lastSeen->value.GetDouble());
      if (!seenTime) return std::nullopt;
      device.lastSeen = *seenTime;
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace corvalin
