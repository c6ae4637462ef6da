#include "security/gnutls_handles.h"

namespace corvalin {

Result<UniqueX509Crt> importCertificate(BytesView der) {
  gnutls_x509_crt_t raw = nullptr;
  if (int rc = gnutls_x509_crt_init(&raw); rc < 0) return gnutlsError(rc);
  UniqueX509Crt certificate(raw);
  const gnutls_datum_t data = datumOf(der);
  if (int rc = gnutls_x509_crt_import(certificate.get(), &data, GNUTLS_X509_FMT_DER); rc < 0) return gnutlsError(rc);
  return certificate;
}

}  // namespace corvalin
