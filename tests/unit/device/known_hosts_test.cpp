#include "device/known_hosts.h"

#include <gtest/gtest.h>

#include "security/memory_secret_store.h"

namespace corvalin::device {
namespace {

KnownHost host(std::string name, std::uint8_t first) {
  KnownHost h;
  h.name = std::move(name);
  h.fingerprint.fill(first);
  h.hosts = {"192.168.1.20", "10.0.0.5"};
  h.port = 52400;
  h.pairedAt = 1700000000;
  return h;
}

TEST(KnownHosts, RememberedHostsReadBackAndRepairingMovesToTheEnd) {
  testing::MemorySecretStore secrets;
  KnownHosts known(secrets);
  ASSERT_TRUE(known.load().ok());
  EXPECT_TRUE(known.load()->empty());
  ASSERT_TRUE(known.remember(host("Studio", 1)).ok());
  ASSERT_TRUE(known.remember(host("Laptop", 2)).ok());
  auto renamed = host("Studio 2", 1);
  ASSERT_TRUE(known.remember(renamed).ok());
  auto loaded = known.load();
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0], host("Laptop", 2));
  EXPECT_EQ((*loaded)[1], renamed);
  EXPECT_EQ(KnownHosts::choose(*loaded, std::nullopt)->name, "Studio 2");  // paired last
  EXPECT_EQ(KnownHosts::choose(*loaded, "Laptop")->name, "Laptop");
  EXPECT_EQ(KnownHosts::choose(*loaded, shortFingerprint(renamed.fingerprint))->name, "Studio 2");
  EXPECT_FALSE(KnownHosts::choose(*loaded, "Nobody"));
}

TEST(KnownHosts, ForgettingTakesANameOrAFingerprintAndRefusesAnAmbiguousName) {
  testing::MemorySecretStore secrets;
  KnownHosts known(secrets);
  ASSERT_TRUE(known.remember(host("Studio", 1)).ok());
  ASSERT_TRUE(known.remember(host("Twin", 2)).ok());
  ASSERT_TRUE(known.remember(host("Twin", 3)).ok());
  auto ambiguous = known.forget("Twin");
  ASSERT_FALSE(ambiguous.ok());
  EXPECT_EQ(ambiguous.error().text, "2 paired computers are named Twin: give the fingerprint shown by hosts");
  EXPECT_FALSE(known.forget("Nobody").ok());
  EXPECT_EQ(known.load()->size(), 3u);  // nothing lost by a refusal

  auto byKey = known.forget(shortFingerprint(host("Twin", 3).fingerprint));
  ASSERT_TRUE(byKey.ok());
  EXPECT_EQ(byKey->fingerprint, host("Twin", 3).fingerprint);
  auto byName = known.forget("Studio");
  ASSERT_TRUE(byName.ok());
  auto left = known.load();
  ASSERT_TRUE(left.ok());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0], host("Twin", 2));
}

TEST(KnownHosts, CorruptListIsAnErrorAndIsKeptAside) {
  for (
      const char* broken :
      {"{}", "[1]", R"([{"name":"x"}])", R"([{"name":"x","fingerprint":"short","hosts":[],"port":1,"pairedAt":0}])",
       R"([{"name":"x","fingerprint":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE","hosts":[],"port":70000,"pairedAt":0}])"}) {
    testing::MemorySecretStore secrets;
    secrets.put(KnownHosts::kItem, toBytes(broken));
    KnownHosts known(secrets);
    EXPECT_FALSE(known.load().ok()) << broken;
    EXPECT_FALSE(secrets.item(KnownHosts::kItem)) << broken;
    EXPECT_EQ(secrets.text(std::string(KnownHosts::kItem) + ".bad"), broken);
  }
}

}  // namespace
}  // namespace corvalin::device
