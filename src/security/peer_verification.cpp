#include "security/peer_verification.h"

#include <gnutls/crypto.h>

#include "security/gnutls_handles.h"
#include "security/tls_parameters.h"
#include "support/log.h"

namespace corvalin {

namespace {
Error refused(int code, std::string text) {
  return Error{kSecurityErrorDomain, code, std::move(text)};
}
}  // namespace

Result<void> isValidSelfSigned(BytesView certificateDer, std::chrono::system_clock::time_point now) {
  auto certificate = importCertificate(certificateDer);
  if (!certificate) return certificate.error();
  gnutls_x509_crt_t raw = certificate->get();

  unsigned int status = 0;
  // GnuTLS checks the dates against its own clock: they are checked below
  // against `now` instead.
  const unsigned int flags =
      kSelfSignedVerifyFlags | GNUTLS_VERIFY_DISABLE_TIME_CHECKS | GNUTLS_VERIFY_DISABLE_TRUSTED_TIME_CHECKS;
  if (int rc = gnutls_x509_crt_verify(raw, &raw, 1, flags, &status); rc < 0) return gnutlsError(rc);
  if (status != 0) {
    GnutlsDatum text;
    std::string reason = "the certificate is not validly self-signed";
    if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, text.out(), 0) == 0) {
      reason += ": " + std::string(reinterpret_cast<const char*>(text.view().data()), text.view().size());
    }
    return refused(static_cast<int>(status), reason);
  }

  const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  const std::time_t notBefore = gnutls_x509_crt_get_activation_time(raw);
  const std::time_t notAfter = gnutls_x509_crt_get_expiration_time(raw);
  if (notBefore == static_cast<std::time_t>(-1) || notAfter == static_cast<std::time_t>(-1)) {
    return refused(GNUTLS_CERT_INVALID, "the certificate's dates cannot be read");
  }
  if (seconds < notBefore) return refused(GNUTLS_CERT_NOT_ACTIVATED, "the certificate is not yet valid");
  if (seconds > notAfter) return refused(GNUTLS_CERT_EXPIRED, "the certificate has expired");
  return {};
}

std::optional<Fingerprint> verifyPeer(const std::vector<Bytes>& chainDer, std::chrono::system_clock::time_point now) {
  if (chainDer.size() != 1) return std::nullopt;
  auto fingerprint = certificateFingerprint(chainDer.front());
  if (!fingerprint) return std::nullopt;
  if (!isValidSelfSigned(chainDer.front(), now)) return std::nullopt;
  return *fingerprint;
}

PeerVerifier makePeerVerifier(PeerCheck check, std::function<std::chrono::system_clock::time_point()> clock) {
  if (!clock) clock = [] { return std::chrono::system_clock::now(); };
  return [check = std::move(check), clock = std::move(clock)](const std::vector<Bytes>& chainDer) {
    auto fingerprint = verifyPeer(chainDer, clock());
    return fingerprint && check && check(*fingerprint);
  };
}

PeerCheck makePeerCheck(std::function<bool(const Fingerprint&)> isPaired, std::function<bool()> isPairingOpen) {
  return [isPaired = std::move(isPaired), isPairingOpen = std::move(isPairingOpen)](const Fingerprint& fingerprint) {
    const bool accepted = (isPaired && isPaired(fingerprint)) || (isPairingOpen && isPairingOpen());
    // Refusals are logged by the listener, per source address and minute
    // (RefusalSummary): a line each would let strangers flood the log.
    if (accepted) log("TLS handshake from device " + shortFingerprint(fingerprint) + ": accepted");
    return accepted;
  };
}

PeerCheck pinnedPeerCheck(const Fingerprint& expected) {
  return [expected](const Fingerprint& fingerprint) {
    return gnutls_memcmp(expected.data(), fingerprint.data(), expected.size()) == 0;
  };
}

}  // namespace corvalin
