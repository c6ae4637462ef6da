#pragma once

#include <gnutls/gnutls.h>

#include <chrono>

#include "security/gnutls_handles.h"
#include "support/bytes.h"
#include "support/result.h"

namespace corvalin::testing {

// Certificates of kinds this program never makes, built with GnuTLS's own
// writer, for tests of what a peer might present: other key types (RSA,
// P-384), other validity. Self-signed, version 3.
struct ForeignCertificate {
  Bytes certificateDer;
  Bytes privateKeyDer;  // PKCS#8, unencrypted
};
Result<ForeignCertificate> makeForeignCertificate(gnutls_pk_algorithm_t algorithm, unsigned int bits,
                                                  std::chrono::system_clock::time_point notBefore,
                                                  std::chrono::system_clock::time_point notAfter);

// A chain of two: a P-256 certificate issued by a self-signed P-256 issuer
// (the issuer's certificate is the second one), as a TLS peer would send it.
struct IssuedChain {
  Bytes certificateDer;
  Bytes privateKeyDer;  // PKCS#8, unencrypted
  Bytes issuerDer;
};
Result<IssuedChain> makeIssuedChain(std::chrono::system_clock::time_point now);

// A P-256 key's certificate whose tbsCertificate is signed by another key.
Result<Bytes> makeCertificateSignedByOtherKey(std::chrono::system_clock::time_point now);
// The same for a given key (65-byte uncompressed point): it names itself as
// its issuer, but another key signed it.
Result<Bytes> makeCertificateSignedByOtherKey(BytesView publicKey, std::chrono::system_clock::time_point now);

}  // namespace corvalin::testing
