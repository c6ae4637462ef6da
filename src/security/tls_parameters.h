#pragma once

#include <gnutls/x509.h>

namespace corvalin {

// TLS settings shared by the QUIC server and client (GnuTLS).

// The priority string of every QUIC TLS session, server and client: TLS
// 1.3 only, the AEADs QUIC defines, ECDSA P-256 signatures (both ends hold
// P-256 keys) and no middlebox compatibility mode, which QUIC forbids.
inline constexpr const char* kTlsPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-SIGN-ALL:+SIGN-ECDSA-SECP256R1-SHA256:%DISABLE_TLS13_COMPAT_MODE";

// Flags for gnutls_x509_crt_verify(crt, &crt, 1, flags, &status) on a
// self-signed certificate. With 0, GnuTLS takes a certificate that is its
// own anchor as trusted WITHOUT checking its signature; DO_NOT_ALLOW_SAME
// forces the check and DISABLE_CA_SIGN drops the CA basic-constraint need.
// Require status 0. (isValidSelfSigned adds the date handling.)
inline constexpr unsigned int kSelfSignedVerifyFlags = GNUTLS_VERIFY_DO_NOT_ALLOW_SAME | GNUTLS_VERIFY_DISABLE_CA_SIGN;

}  // namespace corvalin
