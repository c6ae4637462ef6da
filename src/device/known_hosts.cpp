#include "device/known_hosts.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace corvalin::device {

namespace {

Error corrupt(const std::string& why) {
  return Error{"KnownHosts", 1, "the list of paired computers is unreadable: " + why};
}

Result<std::vector<KnownHost>> parse(const Bytes& data) {
  rapidjson::Document json;
  json.Parse(reinterpret_cast<const char*>(data.data()), data.size());
  if (json.HasParseError() || !json.IsArray()) return corrupt("not a JSON array");
  std::vector<KnownHost> hosts;
  for (const auto& entry : json.GetArray()) {
    if (!entry.IsObject()) return corrupt("an entry is not an object");
    auto name = entry.FindMember("name");
    auto fingerprint = entry.FindMember("fingerprint");
    auto addresses = entry.FindMember("hosts");
    auto port = entry.FindMember("port");
    auto pairedAt = entry.FindMember("pairedAt");
    if (name == entry.MemberEnd() || !name->value.IsString() || fingerprint == entry.MemberEnd() ||
        !fingerprint->value.IsString() || addresses == entry.MemberEnd() || !addresses->value.IsArray() ||
        port == entry.MemberEnd() || !port->value.IsUint() || port->value.GetUint() > 65535 ||
        pairedAt == entry.MemberEnd() || !pairedAt->value.IsInt64()) {
      return corrupt("an entry lacks a field");
    }
    KnownHost host;
    host.name = name->value.GetString();
    auto decoded = fingerprintFromText(fingerprint->value.GetString());
    if (!decoded) return corrupt("a fingerprint is malformed");
    host.fingerprint = *decoded;
    for (const auto& address : addresses->value.GetArray()) {
      if (!address.IsString()) return corrupt("an address is not text");
      host.hosts.emplace_back(address.GetString());
    }
    host.port = static_cast<std::uint16_t>(port->value.GetUint());
    host.pairedAt = pairedAt->value.GetInt64();
    hosts.push_back(std::move(host));
  }
  return hosts;
}

}  // namespace

Result<std::vector<KnownHost>> KnownHosts::load() const {
  auto item = store_.read(kItem);
  if (!item) return item.error();
  if (!item->has_value()) return std::vector<KnownHost>{};
  auto hosts = parse(**item);
  if (!hosts) (void)store_.keepAside(kItem);
  return hosts;
}

Result<void> KnownHosts::remember(const KnownHost& host) {
  auto loaded = load();
  std::vector<KnownHost> hosts = loaded ? std::move(*loaded) : std::vector<KnownHost>{};
  std::erase_if(hosts, [&](const KnownHost& h) { return h.fingerprint == host.fingerprint; });
  hosts.push_back(host);
  return save(hosts);
}

Result<KnownHost> KnownHosts::forget(const std::string& which) {
  auto loaded = load();
  if (!loaded) return loaded.error();
  auto& hosts = *loaded;
  std::vector<std::size_t> matches;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (shortFingerprint(hosts[i].fingerprint) == which) matches = {i};
  }
  if (matches.empty()) {
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      if (hosts[i].name == which) matches.push_back(i);
    }
  }
  if (matches.empty()) return Error{"KnownHosts", 2, "no paired computer is named or has the fingerprint " + which};
  if (matches.size() > 1) {
    return Error{"KnownHosts", 3,
                 std::to_string(matches.size()) + " paired computers are named " + which +
                     ": give the fingerprint shown by hosts"};
  }
  KnownHost removed = hosts[matches.front()];
  hosts.erase(hosts.begin() + static_cast<std::ptrdiff_t>(matches.front()));
  if (auto saved = save(hosts); !saved) return saved.error();
  return removed;
}

Result<void> KnownHosts::save(const std::vector<KnownHost>& hosts) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartArray();
  for (const auto& h : hosts) {
    writer.StartObject();
    writer.Key("name");
    writer.String(h.name.c_str(), static_cast<rapidjson::SizeType>(h.name.size()));
    writer.Key("fingerprint");
    writer.String(fingerprintText(h.fingerprint).c_str());
    writer.Key("hosts");
    writer.StartArray();
    for (const auto& address : h.hosts)
      writer.String(address.c_str(), static_cast<rapidjson::SizeType>(address.size()));
    writer.EndArray();
    writer.Key("port");
    writer.Uint(h.port);
    writer.Key("pairedAt");
    writer.Int64(h.pairedAt);
    writer.EndObject();
  }
  writer.EndArray();
  return store_.write(kItem, BytesView(reinterpret_cast<const std::uint8_t*>(buffer.GetString()), buffer.GetSize()));
}

std::optional<KnownHost> KnownHosts::choose(const std::vector<KnownHost>& hosts,
                                            const std::optional<std::string>& which) {
  if (hosts.empty()) return std::nullopt;
  if (!which) return hosts.back();
  for (auto it = hosts.rbegin(); it != hosts.rend(); ++it) {
    if (it->name == *which || shortFingerprint(it->fingerprint) == *which) return *it;
  }
  return std::nullopt;
}

}  // namespace corvalin::device
