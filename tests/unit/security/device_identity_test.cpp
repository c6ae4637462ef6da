#include "security/device_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "memory_secret_store.h"
#include "security/certificate_builder.h"
#include "security/file_secret_store.h"
#include "security/peer_verification.h"
#include "support/atomic_file.h"
#include "temp_dir.h"
#include "test_certificates.h"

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
  EXPECT_EQ(none.error().text, "secret store: find key failed (2: No such file or directory)");

  store.failReads(Error{kSecretStoreErrorDomain, 1, "/x/key is accessible by other users; refusing to use it"});
  auto refused = loadIdentity(store);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "secret store: find key failed (1: /x/key is accessible by other users; refusing to use it)");
  store.failReads(Error{kSecretStoreErrorDomain, 5, ""});
  EXPECT_EQ(loadIdentity(store).error().text, "secret store: find key failed (5: ?)");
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
  // The certificate is stored first, the key last.
  MemorySecretStore store;
  store.failWrites(Error{kSecretStoreErrorDomain, 28, "No space left on device"});
  auto created = createIdentity(store, kNow);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().text, "secret store: store certificate failed (28: No space left on device)");

  MemorySecretStore keyFails;
  keyFails.failWritesOf(DeviceIdentity::kKeyItem, Error{kSecretStoreErrorDomain, 28, "No space left on device"});
  created = createIdentity(keyFails, kNow);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().text, "secret store: store key failed (28: No space left on device)");
  EXPECT_FALSE(keyFails.item(DeviceIdentity::kKeyItem));
}

TEST(DeviceIdentity, AnInsecureKeyFileIsRefusedNotUsed) {
  TempDir dir;
  FileSecretStore store(dir.path());
  ASSERT_TRUE(createIdentity(store, kNow));
  ASSERT_EQ(::chmod((dir.path() / "app.corvalin.identity.key").c_str(), 0644), 0);
  auto loaded = loadIdentity(store);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().text.find("secret store: find key failed (1: "), std::string::npos) << loaded.error().text;
  EXPECT_NE(loaded.error().text.find("refusing to use it"), std::string::npos) << loaded.error().text;
}

}  // namespace
}  // namespace corvalin

namespace corvalin {
namespace {

using namespace std::chrono;
using testing::MemorySecretStore;
using testing::TempDir;
using Source = IdentityOutcome::Source;

const sys_seconds kToday = sys_days{2026y / 12 / 16} + 10h;
constexpr uid_t kOtherUser = 65534;

Bytes fileBytes(const std::filesystem::path& path) {
  auto bytes = readWholeFile(path);
  return bytes ? *bytes : Bytes{};
}

void putFile(const std::filesystem::path& path, BytesView bytes, mode_t mode) {
  std::filesystem::remove(path);
  ASSERT_TRUE(writeFileAtomically(path, bytes, mode));
}

mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Every way the stored key or certificate can be damaged at start-up, and
// what start-up makes of it. The key is never deleted: a good key keeps its
// fingerprint; a key that must not be used stops start-up; an unusable one
// is kept aside and the user told that devices must pair again.
TEST(IdentityStartUp, DamagedFilesTable) {
  enum class Expect { sameKey, refused, newKey };
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& folder, const DeviceIdentity& old)> damage;
    Expect expect;
    Source source;
    std::string said;  // part of the notice or the error
  };
  const auto key = [](const std::filesystem::path& folder) { return folder / DeviceIdentity::kKeyItem; };
  const auto cert = [](const std::filesystem::path& folder) { return folder / DeviceIdentity::kCertificateItem; };
  const Case cases[] = {
      {"nothing damaged", [](auto&, auto&) {}, Expect::sameKey, Source::loaded, ""},
      {"certificate missing", [&](auto& f, auto&) { std::filesystem::remove(cert(f)); }, Expect::sameKey,
       Source::certificateRemade, "the certificate could not be used (it is missing)"},
      {"certificate empty", [&](auto& f, auto&) { putFile(cert(f), {}, 0600); }, Expect::sameKey,
       Source::certificateRemade, "(it is empty)"},
      {"certificate corrupt", [&](auto& f, auto&) { putFile(cert(f), toBytes("\x30\x82garbage"), 0600); },
       Expect::sameKey, Source::certificateRemade, "(it cannot be read)"},
      {"certificate truncated",
       [&](auto& f, auto& old) {
         Bytes half(old.certificateDer().begin(), old.certificateDer().begin() + 100);
         putFile(cert(f), half, 0600);
       },
       Expect::sameKey, Source::certificateRemade, "(it cannot be read)"},
      {"certificate of another key",
       [&](auto& f, auto&) {
         MemorySecretStore other;
         putFile(cert(f), createIdentity(other, kToday).value()->certificateDer(), 0600);
       },
       Expect::sameKey, Source::certificateRemade, "(it is for another key)"},
      {"certificate signed by another key",
       [&](auto& f, auto& old) {
         // The right public key, the signature of another one.
         putFile(cert(f), testing::makeCertificateSignedByOtherKey(old.publicKey(), kToday).value(), 0600);
       },
       Expect::sameKey, Source::certificateRemade, "not validly self-signed"},
      {"certificate expired",
       [&](auto& f, auto& old) {
         auto privateKey = importPrivateKeyPkcs8(old.privateKeyDer()).value();
         putFile(
             cert(f),
             makeCertificate(old.publicKey(), kCertificateCommonName, privateKey.get(), kToday - days(7400)).value(),
             0600);
       },
       Expect::sameKey, Source::certificateRemade, "the certificate has expired"},
      {"certificate writable by group", [&](auto& f, auto&) { ASSERT_EQ(::chmod(cert(f).c_str(), 0664), 0); },
       Expect::sameKey, Source::certificateRemade, "is accessible by other users (mode 0664, must be 0600)"},
      {"certificate a symbolic link",
       [&](auto& f, auto& old) {
         putFile(f.parent_path() / "planted", old.certificateDer(), 0600);
         std::filesystem::remove(cert(f));
         std::filesystem::create_symlink(f.parent_path() / "planted", cert(f));
       },
       Expect::sameKey, Source::certificateRemade, "is a symbolic link"},
      {"key readable by others", [&](auto& f, auto&) { ASSERT_EQ(::chmod(key(f).c_str(), 0644), 0); }, Expect::refused,
       Source::loaded, "is accessible by other users (mode 0644, must be 0600); refusing to use it"},
      {"key a symbolic link",
       [&](auto& f, auto& old) {
         putFile(f.parent_path() / "planted-key", old.privateKeyDer(), 0600);
         std::filesystem::remove(key(f));
         std::filesystem::create_symlink(f.parent_path() / "planted-key", key(f));
       },
       Expect::refused, Source::loaded, "is a symbolic link; refusing to use it"},
      {"key owned by another user", [&](auto& f, auto&) { ASSERT_EQ(::chown(key(f).c_str(), kOtherUser, 0), 0); },
       Expect::refused, Source::loaded, "belongs to another user (uid 65534); refusing to use it"},
      {"key empty", [&](auto& f, auto&) { putFile(key(f), {}, 0600); }, Expect::newKey, Source::replacedUnusableKey,
       "the key of this computer could not be used (it is empty); kept it as app.corvalin.identity.key.bad"},
      {"key corrupt", [&](auto& f, auto&) { putFile(key(f), toBytes("not a key at all"), 0600); }, Expect::newKey,
       Source::replacedUnusableKey, "kept it as app.corvalin.identity.key.bad and made a new identity"},
      {"key of another type (RSA)",
       [&](auto& f, auto&) {
         auto rsa = testing::makeForeignCertificate(GNUTLS_PK_RSA, 2048, kToday - days(1), kToday + days(1)).value();
         putFile(key(f), rsa.privateKeyDer, 0600);
       },
       Expect::newKey, Source::replacedUnusableKey, "it is not a usable P-256 key"},
      {"key missing beside its certificate", [&](auto& f, auto&) { std::filesystem::remove(key(f)); }, Expect::newKey,
       Source::replacedLostKey, "the key of this computer was missing beside its certificate"},
  };
  for (const auto& c : cases) {
    if (std::string(c.what) == "key owned by another user" && ::geteuid() != 0) continue;
    TempDir dir;
    const auto folder = dir.path() / "corvalin";
    FileSecretStore store(folder);
    auto first = loadOrCreateIdentity(store, kToday);
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_EQ(first->source, Source::created);
    EXPECT_TRUE(first->notice.empty());
    const DeviceIdentity& old = *first->identity;

    c.damage(folder, old);
    const Bytes keyBefore = fileBytes(key(folder));
    const Bytes certificateBefore = fileBytes(cert(folder));
    auto outcome = loadOrCreateIdentity(store, kToday);

    switch (c.expect) {
      case Expect::sameKey:
        ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().text;
        EXPECT_EQ(outcome->source, c.source) << c.what;
        EXPECT_FALSE(outcome->mustPairAgain()) << c.what;
        EXPECT_EQ(outcome->identity->fingerprint(), old.fingerprint()) << c.what;
        EXPECT_EQ(fileBytes(key(folder)), old.privateKeyDer()) << c.what << ": the key file is untouched";
        // What is stored now loads as is, with the same fingerprint.
        EXPECT_EQ(modeOf(cert(folder)), 0600u) << c.what;
        {
          auto again = loadOrCreateIdentity(store, kToday);
          ASSERT_TRUE(again) << c.what;
          EXPECT_EQ(again->source, Source::loaded) << c.what;
          EXPECT_EQ(again->identity->fingerprint(), old.fingerprint()) << c.what;
          EXPECT_TRUE(isValidSelfSigned(again->identity->certificateDer(), kToday)) << c.what;
        }
        if (c.source == Source::loaded) {
          EXPECT_TRUE(outcome->notice.empty()) << c.what;
        } else {
          EXPECT_NE(outcome->notice.find(c.said), std::string::npos) << c.what << ": " << outcome->notice;
          EXPECT_NE(outcome->notice.find("made it again from the same key, fingerprint unchanged"), std::string::npos)
              << outcome->notice;
        }
        break;
      case Expect::refused:
        ASSERT_FALSE(outcome) << c.what;
        EXPECT_NE(outcome.error().text.find(c.said), std::string::npos) << c.what << ": " << outcome.error().text;
        EXPECT_EQ(fileBytes(key(folder)), keyBefore) << c.what << ": nothing replaced";
        EXPECT_EQ(fileBytes(cert(folder)), certificateBefore) << c.what;
        EXPECT_FALSE(std::filesystem::exists(folder / "app.corvalin.identity.key.bad")) << c.what;
        break;
      case Expect::newKey:
        ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().text;
        EXPECT_EQ(outcome->source, c.source) << c.what;
        EXPECT_TRUE(outcome->mustPairAgain()) << c.what;
        EXPECT_NE(outcome->identity->fingerprint(), old.fingerprint()) << c.what;
        EXPECT_NE(outcome->notice.find(c.said), std::string::npos) << c.what << ": " << outcome->notice;
        EXPECT_TRUE(outcome->notice.ends_with("every paired device must pair again")) << outcome->notice;
        if (c.source == Source::replacedUnusableKey) {
          EXPECT_EQ(fileBytes(folder / "app.corvalin.identity.key.bad"), keyBefore) << c.what << ": kept aside";
        }
        {
          auto again = loadOrCreateIdentity(store, kToday);
          ASSERT_TRUE(again) << c.what;
          EXPECT_EQ(again->source, Source::loaded) << c.what;
          EXPECT_EQ(again->identity->fingerprint(), outcome->identity->fingerprint()) << c.what;
        }
        break;
    }
  }
}

TEST(IdentityStartUp, ASecondDamagedKeyNeverReplacesTheFirstKeptOne) {
  TempDir dir;
  FileSecretStore store(dir.path());
  putFile(dir.path() / DeviceIdentity::kKeyItem, toBytes("first damaged key"), 0600);
  ASSERT_TRUE(loadOrCreateIdentity(store, kToday));
  putFile(dir.path() / DeviceIdentity::kKeyItem, toBytes("second damaged key"), 0600);
  auto outcome = loadOrCreateIdentity(store, kToday);
  ASSERT_TRUE(outcome);
  EXPECT_NE(outcome->notice.find("kept it as app.corvalin.identity.key.bad.2"), std::string::npos) << outcome->notice;
  EXPECT_EQ(toString(fileBytes(dir.path() / "app.corvalin.identity.key.bad")), "first damaged key");
  EXPECT_EQ(toString(fileBytes(dir.path() / "app.corvalin.identity.key.bad.2")), "second damaged key");
}

TEST(IdentityStartUp, AKeyThatCannotBeKeptAsideIsNotReplaced) {
  // A store that cannot move the key aside must not lose it to a new one.
  struct NoKeepAside final : SecretStore {
    MemorySecretStore inner;
    Result<std::optional<Bytes>> read(std::string_view name) const override { return inner.read(name); }
    Result<void> write(std::string_view name, BytesView data) override { return inner.write(name, data); }
    Result<void> remove(std::string_view name) override { return inner.remove(name); }
    Result<std::string> keepAside(std::string_view) override {
      return Error{kSecretStoreErrorDomain, 30, "Read-only file system"};
    }
  } store;
  store.inner.put(DeviceIdentity::kKeyItem, toBytes("damaged"));
  auto outcome = loadOrCreateIdentity(store, kToday);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text, "secret store: store key failed (30: Read-only file system)");
  EXPECT_EQ(store.inner.text(DeviceIdentity::kKeyItem), "damaged");
  EXPECT_FALSE(store.inner.item(DeviceIdentity::kCertificateItem));
}

// A reset that fails keeps the old identity whole: the next start loads it
// with the same key and certificate.
TEST(IdentityReset, AFailureAtAnyStepKeepsTheOldIdentity) {
  const Error full{kSecretStoreErrorDomain, 28, "No space left on device"};
  struct Case {
    const char* failing;
    std::string error;
  } cases[] = {
      {DeviceIdentity::kCertificateItem.data(), "secret store: store certificate failed (28: No space left on device)"},
      {DeviceIdentity::kKeyItem.data(), "secret store: store key failed (28: No space left on device)"},
  };
  for (const auto& c : cases) {
    MemorySecretStore store;
    auto old = createIdentity(store, kToday).value();
    store.failWritesOf(c.failing, full);
    auto reset = resetIdentity(store, kToday);
    ASSERT_FALSE(reset) << c.failing;
    EXPECT_EQ(reset.error().text, c.error);
    store.failWritesOf(c.failing, std::nullopt);
    EXPECT_EQ(store.item(DeviceIdentity::kKeyItem), old->privateKeyDer()) << c.failing;
    EXPECT_EQ(store.item(DeviceIdentity::kCertificateItem), old->certificateDer()) << c.failing;
    auto loaded = loadOrCreateIdentity(store, kToday);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->source, Source::loaded) << c.failing;
    EXPECT_EQ(loaded->identity->fingerprint(), old->fingerprint()) << c.failing;
  }
}

TEST(IdentityReset, ASuccessfulResetIsTheIdentityOfTheNextStart) {
  TempDir dir;
  FileSecretStore store(dir.path());
  auto old = createIdentity(store, kToday).value();
  auto fresh = resetIdentity(store, kToday);
  ASSERT_TRUE(fresh) << fresh.error().text;
  EXPECT_NE((*fresh)->fingerprint(), old->fingerprint());
  auto loaded = loadOrCreateIdentity(store, kToday);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->source, Source::loaded);
  EXPECT_EQ(loaded->identity->fingerprint(), (*fresh)->fingerprint());
  EXPECT_EQ(modeOf(dir.path() / DeviceIdentity::kKeyItem), 0600u);
}

// An identity stored by an earlier version of this program (its certificate
// written field by field in DER): it loads as it is, peers accept it with the
// pinned fingerprint, and a certificate made anew for the same key keeps that
// fingerprint.
TEST(DeviceIdentity, AnIdentityStoredByAnEarlierVersionLoadsAndKeepsItsFingerprint) {
  const std::filesystem::path fixture = std::filesystem::path(CORVALIN_SECURITY_TEST_DATA) / "identity_stored_in_2026";
  const std::string storedFingerprint = "71728c97ffaa7bbe09346fa672f58fa4919a88af96649fd24636463e0ea8a94b";
  const auto hex = [](const Fingerprint& fingerprint) {
    std::string text;
    for (auto byte : fingerprint) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", byte);
      text += digits;
    }
    return text;
  };
  const Bytes storedCertificate = fileBytes(fixture / DeviceIdentity::kCertificateItem);
  const Bytes storedKey = fileBytes(fixture / DeviceIdentity::kKeyItem);
  ASSERT_FALSE(storedCertificate.empty());
  ASSERT_FALSE(storedKey.empty());

  TempDir dir;
  ASSERT_TRUE(ensurePrivateDirectory(dir.path() / "corvalin"));
  putFile(dir.path() / "corvalin" / DeviceIdentity::kCertificateItem, storedCertificate, 0600);
  putFile(dir.path() / "corvalin" / DeviceIdentity::kKeyItem, storedKey, 0600);
  FileSecretStore store(dir.path() / "corvalin");
  const sys_seconds later = sys_days{2031y / 3 / 1};
  auto outcome = loadOrCreateIdentity(store, later);
  ASSERT_TRUE(outcome) << outcome.error().text;
  EXPECT_EQ(outcome->source, Source::loaded) << outcome->notice;
  const DeviceIdentity& identity = *outcome->identity;
  EXPECT_EQ(identity.certificateDer(), storedCertificate);
  EXPECT_EQ(identity.privateKeyDer(), storedKey);
  EXPECT_EQ(hex(identity.fingerprint()), storedFingerprint);

  const auto accepted = verifyPeer({storedCertificate}, later);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(hex(*accepted), storedFingerprint);
  EXPECT_TRUE(makePeerVerifier(pinnedPeerCheck(identity.fingerprint()), [&] { return later; })({storedCertificate}));

  auto key = importPrivateKeyPkcs8(identity.privateKeyDer());
  ASSERT_TRUE(key) << key.error().text;
  auto remade = makeCertificate(identity.publicKey(), kCertificateCommonName, key->get(), later);
  ASSERT_TRUE(remade) << remade.error().text;
  EXPECT_NE(*remade, storedCertificate);
  const auto remadeAccepted = verifyPeer({*remade}, later);
  ASSERT_TRUE(remadeAccepted.has_value());
  EXPECT_EQ(hex(*remadeAccepted), storedFingerprint);
  EXPECT_TRUE(makePeerVerifier(pinnedPeerCheck(identity.fingerprint()), [&] { return later; })({*remade}));

  // Once the stored certificate has expired it is made again from the same
  // key: the fingerprint peers pinned stays.
  const sys_seconds expired = sys_days{2047y / 1 / 1};
  auto renewed = loadOrCreateIdentity(store, expired);
  ASSERT_TRUE(renewed) << renewed.error().text;
  EXPECT_EQ(renewed->source, Source::certificateRemade);
  EXPECT_EQ(hex(renewed->identity->fingerprint()), storedFingerprint);
  EXPECT_TRUE(isValidSelfSigned(renewed->identity->certificateDer(), expired));
}

}  // namespace
}  // namespace corvalin
