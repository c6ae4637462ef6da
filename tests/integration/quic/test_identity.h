#pragma once

#include <string>

#include "quic/quic_config.h"

namespace corvalin::quic::testing {

// A fresh P-256 key and a self-signed certificate for it, made with GnuTLS
// for tests (the product's identities come from the security subsystem).
TlsIdentity makeTestIdentity(const std::string& commonName);

}  // namespace corvalin::quic::testing
