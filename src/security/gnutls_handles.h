#pragma once

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <memory>
#include <string>
#include <type_traits>

#include "support/bytes.h"
#include "support/result.h"

namespace corvalin {

inline constexpr const char* kGnutlsErrorDomain = "GnuTLS";

// A GnuTLS failure as an error value, with GnuTLS's own text.
inline Error gnutlsError(int code) {
  return Error{kGnutlsErrorDomain, code, gnutls_strerror(code)};
}

// Owning handles for the GnuTLS objects used here: each frees its object
// with the matching deinit call.
template <class Handle, void (*Deinit)(Handle)>
struct GnutlsDeleter {
  void operator()(Handle handle) const { Deinit(handle); }
};
template <class Handle, void (*Deinit)(Handle)>
using GnutlsHandle = std::unique_ptr<std::remove_pointer_t<Handle>, GnutlsDeleter<Handle, Deinit>>;

using UniqueX509Crt = GnutlsHandle<gnutls_x509_crt_t, gnutls_x509_crt_deinit>;
using UniqueX509Privkey = GnutlsHandle<gnutls_x509_privkey_t, gnutls_x509_privkey_deinit>;
using UniquePrivkey = GnutlsHandle<gnutls_privkey_t, gnutls_privkey_deinit>;
using UniquePubkey = GnutlsHandle<gnutls_pubkey_t, gnutls_pubkey_deinit>;

// Memory handed out by GnuTLS (exports, signatures), released with gnutls_free.
class GnutlsDatum {
 public:
  GnutlsDatum() = default;
  GnutlsDatum(const GnutlsDatum&) = delete;
  GnutlsDatum& operator=(const GnutlsDatum&) = delete;
  ~GnutlsDatum() { gnutls_free(datum_.data); }

  gnutls_datum_t* out() { return &datum_; }
  BytesView view() const { return BytesView(datum_.data, datum_.size); }
  Bytes bytes() const { return Bytes(datum_.data, datum_.data + datum_.size); }

 private:
  gnutls_datum_t datum_{nullptr, 0};
};

// A read-only datum over bytes we own (GnuTLS takes non-const pointers).
inline gnutls_datum_t datumOf(BytesView bytes) {
  return gnutls_datum_t{const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())};
}

// A certificate parsed from DER, or GnuTLS's error.
Result<UniqueX509Crt> importCertificate(BytesView der);

}  // namespace corvalin
