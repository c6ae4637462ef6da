#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <deque>

#include "security/local_addresses.h"
#include "security/pairing_invite.h"
#include "security/pairing_proof.h"
#include "support/base64.h"

namespace corvalin {
namespace {

Fingerprint filled(std::uint8_t value) {
  Fingerprint fingerprint;
  fingerprint.fill(value);
  return fingerprint;
}

PairingSecret counting() {
  PairingSecret secret;
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i);
  return secret;
}

std::string hex(BytesView bytes) {
  std::string text;
  for (auto byte : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

TEST(PairingProof, IsHmacSha256OverLabelDeviceAndServerFingerprints) {
  const Bytes message = pairingProofMessage(filled(0x11), filled(0x22));
  ASSERT_EQ(message.size(), 80u);
  EXPECT_EQ(toString(BytesView(message).first(16)), "corvalin-pair-v1");
  EXPECT_EQ(message[16], 0x11);
  EXPECT_EQ(message[48], 0x22);
  // Known answer from an independent HMAC implementation (Python's hmac).
  EXPECT_EQ(hex(makePairingProof(counting(), filled(0x11), filled(0x22))),
            "d5704d92a0669de7256e693a067848b94eef3e12bcc2ad93219650b1204bb7ec");
}

TEST(PairingProof, FailsForAnyOtherSecretKeyOrLength) {
  const PairingSecret secret = counting();
  const Fingerprint device = filled(0x11);
  const Fingerprint server = filled(0x22);
  const Bytes proof = makePairingProof(secret, device, server);
  EXPECT_TRUE(verifyPairingProof(proof, secret, device, server));

  PairingSecret otherSecret = secret;
  otherSecret[31] ^= 1;
  Bytes flipped = proof;
  flipped[0] ^= 0x80;
  const Bytes longer = [&] {
    Bytes b = proof;
    b.push_back(0);
    return b;
  }();
  const struct {
    const char* name;
    Bytes proof;
    PairingSecret secret;
    Fingerprint device;
    Fingerprint server;
  } refused[] = {
      {"other secret", proof, otherSecret, device, server},
      {"other device key", proof, secret, filled(0x12), server},
      {"other computer key", proof, secret, device, filled(0x23)},
      {"keys swapped", proof, secret, server, device},
      {"one bit changed", flipped, secret, device, server},
      {"one byte short", Bytes(proof.begin(), proof.end() - 1), secret, device, server},
      {"one byte long", longer, secret, device, server},
      {"empty", Bytes{}, secret, device, server},
  };
  for (const auto& c : refused) EXPECT_FALSE(verifyPairingProof(c.proof, c.secret, c.device, c.server)) << c.name;
}

PairingInvite sampleInvite() {
  PairingInvite invite;
  invite.serverName = "Ann’s Rechner & Co = 100% + mehr #1/2?";
  invite.serverFingerprint = filled(0xFB);
  invite.secret = counting();
  invite.hosts = {"192.168.1.20", "10.0.0.7"};
  return invite;
}

TEST(PairingLink, HasSixItemsInOrderWithEncodedValues) {
  const PairingInvite invite = sampleInvite();
  const std::string link = linkURL(invite);
  const std::string k = base64::encodeUrl(invite.serverFingerprint);
  const std::string s = base64::encodeUrl(invite.secret);
  ASSERT_EQ(k.size(), 43u);
  EXPECT_EQ(k, fingerprintText(invite.serverFingerprint));  // the discovery record's "k"
  ASSERT_EQ(s.size(), 43u);
  EXPECT_EQ(link,
            "corvalin://pair?v=1"
            "&n=Ann%E2%80%99s%20Rechner%20%26%20Co%20%3D%20100%25%20%2B%20mehr%20%231%2F2%3F"
            "&k=" +
                k + "&s=" + s + "&h=192.168.1.20,10.0.0.7&p=52400");
}

TEST(PairingLink, RoundTripsAnyNameAndNoHosts) {
  for (const char* name : {"Ann’s Rechner & Co = 100% + mehr #1/2?", "Çà et là – 東京", "", "a&b=c", "%41", "+ +"}) {
    PairingInvite invite = sampleInvite();
    invite.serverName = name;
    auto parsed = parsePairingLink(linkURL(invite));
    ASSERT_TRUE(parsed) << name << ": " << parsed.error().text;
    EXPECT_EQ(*parsed, invite) << name;
  }
  PairingInvite noHosts = sampleInvite();
  noHosts.hosts.clear();
  const std::string link = linkURL(noHosts);
  EXPECT_NE(link.find("&h=&p=52400"), std::string::npos) << link;
  auto parsed = parsePairingLink(link);
  ASSERT_TRUE(parsed) << parsed.error().text;
  EXPECT_EQ(*parsed, noHosts);
}

TEST(PairingLink, AcceptsAnyItemOrderAndCaseOfSchemeAndHost) {
  const PairingInvite invite = sampleInvite();
  const std::string k = base64::encodeUrl(invite.serverFingerprint);
  const std::string s = base64::encodeUrl(invite.secret);
  auto parsed = parsePairingLink("CORVALIN://Pair?p=52400&h=192.168.1.20,10.0.0.7&s=" + s + "&k=" + k +
                                 "&n=Ann%E2%80%99s%20Rechner%20%26%20Co%20%3D%20100%25%20%2B%20mehr%20%231%2F2%3f&v=1");
  ASSERT_TRUE(parsed) << parsed.error().text;
  EXPECT_EQ(*parsed, invite);
}

TEST(PairingLink, RefusesMalformedLinksWithAReason) {
  const std::string k = base64::encodeUrl(filled(0xFB));
  const std::string s = base64::encodeUrl(counting());
  auto link = [&](std::string v, std::string n, std::string kk, std::string ss, std::string h, std::string p) {
    return "corvalin://pair?v=" + v + "&n=" + n + "&k=" + kk + "&s=" + ss + "&h=" + h + "&p=" + p;
  };
  const std::string good = link("1", "Mac", k, s, "1.2.3.4", "52400");
  ASSERT_TRUE(parsePairingLink(good));
  const struct {
    std::string link;
    const char* reason;
  } cases[] = {
      {"https://pair?v=1", "scheme"},
      {"corvalin:pair?v=1", "host \"pair\" is missing"},
      {"corvalin://unpair?v=1", "host is not"},
      {"corvalin://pair", "query is missing"},
      {"corvalin://pair/?v=1", "path must be empty"},
      {good + "#frag", "fragment"},
      {link("1", "Ann s", k, s, "", "52400"), "must be %-escaped"},
      {link("1", "Caf\xC3\xA9", k, s, "", "52400"), "must be %-escaped"},
      {good + "\n", "must be %-escaped"},
      {std::string("corvalin://pair?v=1\0&n=x", 24), "must be %-escaped"},
      {good + "&x=1", "unknown item \"x\""},
      {good + "&v=1", "appears twice"},
      {good + "&", "has no value"},
      {"corvalin://pair?v=1&n=Mac&k=" + k + "&s=" + s + "&h=", "\"p\" is missing"},
      {link("2", "Mac", k, s, "", "52400"), "unsupported link version"},
      {link("1", "Mac%2", k, s, "", "52400"), "malformed %-escape"},
      {link("1", "Mac%zz", k, s, "", "52400"), "malformed %-escape"},
      {link("1", "%C3%28", k, s, "", "52400"), "not valid UTF-8"},
      {link("1", "%ED%A0%80", k, s, "", "52400"), "not valid UTF-8"},  // a surrogate
      {link("1", "%C0%AF", k, s, "", "52400"), "not valid UTF-8"},     // overlong "/"
      {link("1", "Mac", k.substr(1), s, "", "52400"), "(k)"},
      {link("1", "Mac", k + "A", s, "", "52400"), "(k)"},
      {link("1", "Mac", base64::encode(filled(0xFB)), s, "", "52400"), "(k)"},
      {link("1", "Mac", k, s.substr(0, 42) + "=", "", "52400"), "(s)"},
      {link("1", "Mac", k, s, "1.2.3", "52400"), "not a numeric IPv4 address"},
      {link("1", "Mac", k, s, "1.2.3.4,", "52400"), "not a numeric IPv4 address"},
      {link("1", "Mac", k, s, "1.2.3.4,,5.6.7.8", "52400"), "not a numeric IPv4 address"},
      {link("1", "Mac", k, s, "fe80::1%25eth0", "52400"), "not a numeric IPv4 address or IPv6 address"},
      {link("1", "Mac", k, s, "1.2.3.4%00x", "52400"), "not a numeric IPv4 address"},
      {link("1", "Mac", k, s, "host.example", "52400"), "not a numeric IPv4 address"},
      {link("1", "Mac", k, s, "256.1.1.1", "52400"), "not a numeric IPv4 address"},
      {link("1", "Mac", k, s, "", "0"), "port"},
      {link("1", "Mac", k, s, "", "65536"), "port"},
      {link("1", "Mac", k, s, "", "052400"), "port"},
      {link("1", "Mac", k, s, "", "+5"), "port"},
      {link("1", "Mac", k, s, "", ""), "port"},
      {link("1", "Mac", k, s, "", "99999999999999999999"), "port"},
      {link("1", std::string(9000, 'a'), k, s, "", "52400"), "too long"},
  };
  for (const auto& c : cases) {
    auto parsed = parsePairingLink(c.link);
    ASSERT_FALSE(parsed) << c.link;
    EXPECT_EQ(parsed.error().text.rfind("pairing link: ", 0), 0u) << parsed.error().text;
    EXPECT_NE(parsed.error().text.find(c.reason), std::string::npos) << c.link << " -> " << parsed.error().text;
  }
  auto port = parsePairingLink(link("1", "Mac", k, s, "", "1"));
  ASSERT_TRUE(port);
  EXPECT_EQ(port->port, 1);
}

TEST(PairingInvite, TakesAFreshSecretAndRefusesToGoOnWhenRandomFails) {
  auto first = makePairingInvite("host", filled(1), {"10.0.0.1"});
  auto second = makePairingInvite("host", filled(1), {"10.0.0.1"});
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->secret, second->secret);
  EXPECT_NE(first->secret, PairingSecret{});
  EXPECT_EQ(first->port, 52400);
  EXPECT_EQ(first->hosts, std::vector<std::string>{"10.0.0.1"});

  RandomSource broken = [](std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), 0);
    return Result<void>(Error{"GnuTLS", -1, "random generator failed"});
  };
  auto refused = makePairingInvite("host", filled(1), {}, kPairingPort, broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "random generator failed");
}

// A hand-made interface list for the address walk.
class InterfaceList {
 public:
  void add(const char* name, unsigned flags, const char* ipv4) {
    auto& entry = entries_.emplace_back();
    entry.ifa_name = const_cast<char*>(name);
    entry.ifa_flags = flags;
    if (ipv4) {
      auto& address = v4_.emplace_back();
      address.sin_family = AF_INET;
      ::inet_pton(AF_INET, ipv4, &address.sin_addr);
      entry.ifa_addr = reinterpret_cast<sockaddr*>(&address);
    }
  }
  void addIpv6(const char* name, unsigned flags, const char* ipv6) {
    auto& entry = entries_.emplace_back();
    entry.ifa_name = const_cast<char*>(name);
    entry.ifa_flags = flags;
    auto& address = v6_.emplace_back();
    address.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, ipv6, &address.sin6_addr);
    entry.ifa_addr = reinterpret_cast<sockaddr*>(&address);
  }
  const ifaddrs* head() {
    for (std::size_t i = 0; i + 1 < entries_.size(); ++i) entries_[i].ifa_next = &entries_[i + 1];
    return entries_.empty() ? nullptr : &entries_.front();
  }

 private:
  std::deque<ifaddrs> entries_;
  std::deque<sockaddr_in> v4_;
  std::deque<sockaddr_in6> v6_;
};

TEST(LocalAddresses, TakesUpNonLoopbackIpv4InWalkOrderKeepingDuplicates) {
  InterfaceList list;
  list.add("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1");
  list.add("eth0", IFF_UP, "192.168.1.20");
  list.add("eth0", IFF_UP, nullptr);  // an entry without an address
  list.addIpv6("eth0", IFF_UP, "fe80::1");
  list.add("wlan0", 0, "10.1.1.1");  // down
  list.add("docker0", IFF_UP, "172.17.0.1");
  list.add("eth1", IFF_UP, "192.168.1.20");
  const std::vector<LocalAddress> expected = {
      {"192.168.1.20", "eth0"}, {"172.17.0.1", "docker0"}, {"192.168.1.20", "eth1"}};
  EXPECT_EQ(localAddressesFrom(list.head()), expected);
  EXPECT_EQ(addressTexts(expected), (std::vector<std::string>{"192.168.1.20", "172.17.0.1", "192.168.1.20"}));
  EXPECT_TRUE(localAddressesFrom(nullptr).empty());
}

TEST(LocalAddresses, WithIPv6AddsTheDialableIpv6AfterTheIpv4) {
  InterfaceList list;
  list.add("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1");
  list.addIpv6("lo", IFF_UP | IFF_LOOPBACK, "::1");
  list.addIpv6("eth0", IFF_UP, "fe80::1");  // needs a zone the device cannot know
  list.addIpv6("eth0", IFF_UP, "2001:db8::20");
  list.add("eth0", IFF_UP, "192.168.1.20");
  list.addIpv6("wlan0", 0, "fd00::9");  // down
  list.addIpv6("wg0", IFF_UP, "fd00::20");
  const std::vector<LocalAddress> expected = {{"192.168.1.20", "eth0"}, {"2001:db8::20", "eth0"}, {"fd00::20", "wg0"}};
  EXPECT_EQ(localAddressesWithIPv6From(list.head()), expected);
}

TEST(PairingLink, CarriesIpv6HostsBesideIpv4Ones) {
  PairingInvite invite = sampleInvite();
  invite.hosts = {"192.168.1.20", "fd00::20"};
  auto parsed = parsePairingLink(linkURL(invite));
  ASSERT_TRUE(parsed) << parsed.error().text;
  EXPECT_EQ(parsed->hosts, invite.hosts);
}

TEST(LocalAddresses, TheRealListHasOnlyNumericIpv4WithoutLoopback) {
  for (const auto& address : localAddresses()) {
    in_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET, address.address.c_str(), &parsed), 1) << address.address;
    EXPECT_NE(address.address.rfind("127.", 0), 0u) << address.address;
    EXPECT_FALSE(address.interfaceName.empty());
  }
}

}  // namespace
}  // namespace corvalin
