#include "security/device_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "memory_secret_store.h"
#include "security/certificate_builder.h"
#include "security/file_secret_store.h"
#include "security/peer_verification.h"
#include "temp_dir.h"

namespace corvalin {
namespace {

using namespace std::chrono;
using testing::MemorySecretStore;
using testing::TempDir;

const sys_seconds kNow = sys_days{2026y / 12 / 16} + 10h;

TEST(DeviceIdentity, CreatedIdentityLoadsBackWithTheSameKeyAndCertificate) {
  TempDir dir;
  FileSecretStore store(dir.path() / "corvalin");
  auto created = createIdentity(store, kNow);
  ASSERT_TRUE(created) << created.error().text;
  const auto& identity = **created;

  EXPECT_EQ(identity.publicKey().size(), 65u);
  EXPECT_EQ(identity.publicKey()[0], 0x04);
  EXPECT_FALSE(identity.isHardwareBacked());
  EXPECT_EQ(identity.fingerprint(), certificateFingerprint(identity.certificateDer()).value());
  EXPECT_EQ(identity.description(), shortFingerprint(identity.fingerprint()) + " · software key");
  EXPECT_EQ(identity.description().size(), 14u + std::string(" · software key").size());
  EXPECT_TRUE(isValidSelfSigned(identity.certificateDer(), kNow));

  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "corvalin" / "app.corvalin.identity.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto loaded = loadIdentity(store);
  ASSERT_TRUE(loaded) << loaded.error().text;
  EXPECT_EQ((*loaded)->fingerprint(), identity.fingerprint());
  EXPECT_EQ((*loaded)->certificateDer(), identity.certificateDer());
  EXPECT_EQ((*loaded)->privateKeyDer(), identity.privateKeyDer());
}

TEST(DeviceIdentity, PrivateKeyDerIsWhatGnutlsCredentialsTake) {
  MemorySecretStore store;
  auto identity = createIdentity(store, kNow);
  ASSERT_TRUE(identity);
  gnutls_certificate_credentials_t raw = nullptr;
  ASSERT_EQ(gnutls_certificate_allocate_credentials(&raw), 0);
  std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>,
                  decltype(&gnutls_certificate_free_credentials)>
      credentials(raw, &gnutls_certificate_free_credentials);
  const Bytes certificate = (*identity)->certificateDer();
  const Bytes key = (*identity)->privateKeyDer();
  const gnutls_datum_t certificateDatum = datumOf(certificate);
  const gnutls_datum_t keyDatum = datumOf(key);
  const int rc = gnutls_certificate_set_x509_key_mem2(credentials.get(), &certificateDatum, &keyDatum,
                                                      GNUTLS_X509_FMT_DER, nullptr, 0);
  EXPECT_GE(rc, 0) << gnutls_strerror(rc);  // also checks that key and certificate match
}

TEST(DeviceIdentity, LoadErrorsCarryTheirExactTexts) {
  MemorySecretStore store;
  auto none = loadIdentity(store);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "keychain: find key failed (2: No such file or directory)");

  store.failReads(Error{kSecretStoreErrorDomain, 1, "/x/key is accessible by other users; refusing to use it"});
  auto refused = loadIdentity(store);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "keychain: find key failed (1: /x/key is accessible by other users; refusing to use it)");
  store.failReads(Error{kSecretStoreErrorDomain, 5, ""});
  EXPECT_EQ(loadIdentity(store).error().text, "keychain: find key failed (5: ?)");
  store.failReads(std::nullopt);

  store.put(DeviceIdentity::kKeyItem, toBytes("not a key"));
  EXPECT_EQ(loadIdentity(store).error().text, "identity not found");
  EXPECT_EQ(IdentityError::badCertificate().text, "could not build certificate");
}

TEST(DeviceIdentity, AKeyWithoutItsCertificateIsMissingAndCreationReplacesBoth) {
  MemorySecretStore store;
  auto first = createIdentity(store, kNow);
  ASSERT_TRUE(first);
  auto second = createIdentity(store, kNow);  // someone else's certificate
  ASSERT_TRUE(second);
  store.put(DeviceIdentity::kCertificateItem, (*first)->certificateDer());
  auto mismatched = loadIdentity(store);
  ASSERT_FALSE(mismatched);
  EXPECT_EQ(mismatched.error().text, "identity not found");

  ASSERT_TRUE(store.remove(DeviceIdentity::kCertificateItem));
  EXPECT_EQ(loadIdentity(store).error().text, "identity not found");

  auto fresh = createIdentity(store, kNow);
  ASSERT_TRUE(fresh);
  EXPECT_NE((*fresh)->fingerprint(), (*first)->fingerprint());
  EXPECT_NE((*fresh)->fingerprint(), (*second)->fingerprint());
  EXPECT_EQ(loadIdentity(store).value()->fingerprint(), (*fresh)->fingerprint());
}

TEST(DeviceIdentity, FindIdentityPicksTheCertificateWhoseKeyMatches) {
  MemorySecretStore a, b;
  auto first = createIdentity(a, kNow);
  auto second = createIdentity(b, kNow);
  ASSERT_TRUE(first && second);
  const std::vector<Bytes> certificates = {toBytes("garbage"), (*first)->certificateDer(), (*second)->certificateDer()};
  EXPECT_EQ(findIdentity((*second)->publicKey(), certificates).value(), (*second)->certificateDer());
  EXPECT_EQ(findIdentity((*first)->publicKey(), certificates).value(), (*first)->certificateDer());
  EXPECT_EQ(findIdentity(Bytes(65, 4), certificates).error().text, "identity not found");
}

TEST(DeviceIdentity, StoreFailuresDuringCreationAreReported) {
  MemorySecretStore store;
  store.failWrites(Error{kSecretStoreErrorDomain, 28, "No space left on device"});
  auto created = createIdentity(store, kNow);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().text, "keychain: store key failed (28: No space left on device)");
}

TEST(DeviceIdentity, AnInsecureKeyFileIsRefusedNotUsed) {
  TempDir dir;
  FileSecretStore store(dir.path());
  ASSERT_TRUE(createIdentity(store, kNow));
  ASSERT_EQ(::chmod((dir.path() / "app.corvalin.identity.key").c_str(), 0644), 0);
  auto loaded = loadIdentity(store);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().text.find("keychain: find key failed (1: "), std::string::npos) << loaded.error().text;
  EXPECT_NE(loaded.error().text.find("refusing to use it"), std::string::npos) << loaded.error().text;
}

}  // namespace
}  // namespace corvalin
