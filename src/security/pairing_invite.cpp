#include "security/pairing_invite.h"

#include <arpa/inet.h>

#include <array>
#include <optional>

#include "support/base64.h"
#include "support/utf8.h"

namespace corvalin {

namespace {

constexpr std::size_t kMaxLinkLength = 8192;

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == ',';
}

std::string percentEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size());
  for (unsigned char c : value) {
    if (unreserved(c)) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 15]);
    }
  }
  return encoded;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view value) {
  std::string decoded;
  decoded.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      decoded.push_back(value[i]);
      continue;
    }
    if (i + 2 >= value.size()) return std::nullopt;
    const int high = hexValue(value[i + 1]);
    const int low = hexValue(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Error linkError(std::string text) {
  return Error{kPairingLinkErrorDomain, 1, "pairing link: " + std::move(text)};
}

std::optional<std::array<std::uint8_t, 32>> key32(std::string_view text) {
  auto bytes = base64::decodeUrl(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> value{};
  std::copy(bytes->begin(), bytes->end(), value.begin());
  return value;
}

}  // namespace

Result<PairingInvite> makePairingInvite(std::string serverName, const Fingerprint& serverFingerprint,
                                        std::vector<std::string> hosts, std::uint16_t port,
                                        const RandomSource& random) {
  PairingInvite invite;
  if (auto drawn = random(invite.secret); !drawn) return drawn.error();
  invite.serverName = std::move(serverName);
  invite.serverFingerprint = serverFingerprint;
  invite.hosts = std::move(hosts);
  invite.port = port;
  return invite;
}

std::string linkURL(const PairingInvite& invite) {
  std::string hosts;
  for (const auto& host : invite.hosts) {
    if (!hosts.empty()) hosts.push_back(',');
    hosts += host;
  }
  std::string link = "corvalin://pair?v=1";
  link += "&n=" + percentEncode(invite.serverName);
  link += "&k=" + percentEncode(base64::encodeUrl(invite.serverFingerprint));
  link += "&s=" + percentEncode(base64::encodeUrl(invite.secret));
  link += "&h=" + percentEncode(hosts);
  link += "&p=" + std::to_string(invite.port);
  return link;
}

Result<PairingInvite> parsePairingLink(std::string_view link) {
  if (link.size() > kMaxLinkLength) return linkError("too long");
  for (unsigned char c : link) {
    if (c <= 0x20 || c >= 0x7F) return linkError("it holds characters that must be %-escaped");
  }
  if (link.find('#') != std::string_view::npos) return linkError("a fragment (#) is not allowed");

  const std::size_t colon = link.find(':');
  if (colon == std::string_view::npos || !equalsIgnoringCase(link.substr(0, colon), "corvalin")) {
    return linkError("the scheme is not \"corvalin\"");
  }
  std::string_view rest = link.substr(colon + 1);
  if (!rest.starts_with("//")) return linkError("the host \"pair\" is missing");
  rest.remove_prefix(2);
  const std::size_t hostEnd = rest.find_first_of("/?");
  if (!equalsIgnoringCase(rest.substr(0, hostEnd), "pair")) return linkError("the host is not \"pair\"");
  if (hostEnd == std::string_view::npos) return linkError("the query is missing");
  if (rest[hostEnd] == '/') return linkError("the path must be empty");
  std::string_view query = rest.substr(hostEnd + 1);

  constexpr std::array<std::string_view, 6> kNames = {"v", "n", "k", "s", "h", "p"};
  std::array<std::optional<std::string>, 6> values;
  while (true) {
    const std::size_t end = query.find('&');
    const std::string_view item = query.substr(0, end);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos)
      return linkError("item \"" + std::string(item.substr(0, 16)) + "\" has no value");
    const std::string_view name = item.substr(0, equals);
    std::size_t index = 0;
    while (index < kNames.size() && kNames[index] != name) ++index;
    if (index == kNames.size()) return linkError("unknown item \"" + std::string(name.substr(0, 16)) + "\"");
    if (values[index]) return linkError("item \"" + std::string(name) + "\" appears twice");
    auto value = percentDecode(item.substr(equals + 1));
    if (!value) return linkError("item \"" + std::string(name) + "\" has a malformed %-escape");
    values[index] = std::move(*value);
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (!values[i]) return linkError("item \"" + std::string(kNames[i]) + "\" is missing");
  }
  const auto& [version, name, key, secret, hosts, port] = values;

  if (*version != "1") return linkError("unsupported link version \"" + version->substr(0, 16) + "\"");

  PairingInvite invite;
  if (!utf8::isValid(*name)) return linkError("the name is not valid UTF-8");
  invite.serverName = *name;

  auto fingerprint = key32(*key);
  if (!fingerprint) return linkError("the key fingerprint (k) is not 43 characters of base64url");
  invite.serverFingerprint = *fingerprint;
  auto secretBytes = key32(*secret);
  if (!secretBytes) return linkError("the secret (s) is not 43 characters of base64url");
  invite.secret = *secretBytes;

  if (!hosts->empty()) {
    std::string_view list = *hosts;
    while (true) {
      const std::size_t comma = list.find(',');
      const std::string host(list.substr(0, comma));
      in_addr parsed{};
      in6_addr parsed6{};
      if (host.empty() || host.find('\0') != std::string::npos ||
          (::inet_pton(AF_INET, host.c_str(), &parsed) != 1 && ::inet_pton(AF_INET6, host.c_str(), &parsed6) != 1)) {
        return linkError("\"" + host.substr(0, 64) + "\" is not a numeric IPv4 address or IPv6 address");
      }
      invite.hosts.push_back(host);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }

  if (port->empty() || port->size() > 5 || port->find_first_not_of("0123456789") != std::string::npos ||
      (*port)[0] == '0' || std::stoul(*port) > 65535) {
    return linkError("the port \"" + port->substr(0, 16) + "\" is not a number from 1 to 65535");
  }
  invite.port = static_cast<std::uint16_t>(std::stoul(*port));
  return invite;
}

}  // namespace corvalin
