#include "quic/tls_session.h"

#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "protocol/transport.h"
#include "security/tls_parameters.h"

namespace corvalin::quic {
namespace {

Error tlsError(const std::string& what, int code) {
  return Error{kTransportErrorDomain, code, what + ": " + gnutls_strerror(code)};
}

gnutls_datum_t datum(const Bytes& bytes) {
  return gnutls_datum_t{const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())};
}

struct CrtDeleter {
  void operator()(gnutls_x509_crt_t crt) const { gnutls_x509_crt_deinit(crt); }
};
struct KeyDeleter {
  void operator()(gnutls_x509_privkey_t key) const { gnutls_x509_privkey_deinit(key); }
};
using Crt = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, CrtDeleter>;
using Key = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, KeyDeleter>;

// Installs the certificate (and any issuers after it) with its key; the
// credentials keep copies.
Result<void> setIdentity(gnutls_certificate_credentials_t credentials, const TlsIdentity& identity,
                         const std::string& what) {
  std::vector<const Bytes*> ders{&identity.certificateDer};
  for (const auto& issuer : identity.issuersDer) ders.push_back(&issuer);
  std::vector<Crt> owned;
  std::vector<gnutls_x509_crt_t> chain;
  for (const Bytes* der : ders) {
    gnutls_x509_crt_t crt = nullptr;
    if (int rv = gnutls_x509_crt_init(&crt); rv < 0) return tlsError(what, rv);
    owned.emplace_back(crt);
    chain.push_back(crt);
    auto data = datum(*der);
    if (int rv = gnutls_x509_crt_import(crt, &data, GNUTLS_X509_FMT_DER); rv < 0) return tlsError(what, rv);
  }
  gnutls_x509_privkey_t rawKey = nullptr;
  if (int rv = gnutls_x509_privkey_init(&rawKey); rv < 0) return tlsError(what, rv);
  Key key(rawKey);
  auto keyDer = datum(identity.privateKeyDer);
  if (int rv = gnutls_x509_privkey_import_pkcs8(key.get(), &keyDer, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN);
      rv < 0) {
    return tlsError(what, rv);
  }
  if (int rv = gnutls_certificate_set_x509_key(credentials, chain.data(), static_cast<int>(chain.size()), key.get());
      rv < 0) {
    return tlsError(what, rv);
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<TlsContext>> TlsContext::createServer(const TlsIdentity& identity, PeerVerifier verifyPeer) {
  auto context = std::shared_ptr<TlsContext>(new TlsContext());
  context->role_ = Role::server;
  context->alpn_ = {kAlpn};
  context->verifyPeer_ = std::move(verifyPeer);
  gnutls_certificate_credentials_t raw = nullptr;
  if (int rv = gnutls_certificate_allocate_credentials(&raw); rv < 0) return tlsError("credentials", rv);
  context->credentials_.reset(raw);
  if (auto set = setIdentity(raw, identity, "server identity"); !set) return set.error();
  return context;
}

Result<std::shared_ptr<TlsContext>> TlsContext::createClient(const std::optional<TlsIdentity>& identity,
                                                             PeerVerifier verifyPeer, std::vector<std::string> alpn) {
  auto context = std::shared_ptr<TlsContext>(new TlsContext());
  context->role_ = Role::client;
  context->alpn_ = std::move(alpn);
  context->verifyPeer_ = std::move(verifyPeer);
  gnutls_certificate_credentials_t raw = nullptr;
  if (int rv = gnutls_certificate_allocate_credentials(&raw); rv < 0) return tlsError("credentials", rv);
  context->credentials_.reset(raw);
  if (identity) {
    if (auto set = setIdentity(raw, *identity, "client identity"); !set) return set.error();
  }
  return context;
}

Result<void> TlsSession::init(std::shared_ptr<const TlsContext> context) {
  context_ = std::move(context);
  bool server = context_->role() == TlsContext::Role::server;
  unsigned flags = (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_TICKETS | GNUTLS_NO_END_OF_EARLY_DATA;
  gnutls_session_t raw = nullptr;
  if (int rv = gnutls_init(&raw, flags); rv < 0) return tlsError("gnutls_init", rv);
  session_.reset(raw);
  gnutls_session_t session = session_.get();
  if (int rv = gnutls_priority_set_direct(session, kTlsPriority, nullptr); rv < 0) return tlsError("priority", rv);
  int configured = server ? ngtcp2_crypto_gnutls_configure_server_session(session)
                          : ngtcp2_crypto_gnutls_configure_client_session(session);
  if (configured != 0) return Error{kTransportErrorDomain, -1, "cannot configure the TLS session for QUIC"};
  if (int rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, context_->credentials()); rv < 0) {
    return tlsError("credentials", rv);
  }
  std::vector<gnutls_datum_t> protocols;
  for (const auto& name : context_->alpn()) {
    protocols.push_back(gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(name.data())),
                                       static_cast<unsigned>(name.size())});
  }
  if (!protocols.empty()) {
    if (int rv = gnutls_alpn_set_protocols(session, protocols.data(), protocols.size(), GNUTLS_ALPN_MANDATORY);
        rv < 0) {
      return tlsError("ALPN", rv);
    }
  }
  if (server) {
    gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
    gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST, &clientHelloHook);
  }
  gnutls_session_set_verify_function(session, &verifyTrampoline);
  connRef_.get_conn = &getConn;
  connRef_.user_data = this;
  gnutls_session_set_ptr(session, &connRef_);
  return {};
}

ngtcp2_conn* TlsSession::getConn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<TlsSession*>(ref->user_data)->conn_;
}

TlsSession* TlsSession::from(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  return static_cast<TlsSession*>(ref->user_data);
}

int TlsSession::verifyTrampoline(gnutls_session_t session) {
  return from(session)->verify();
}

int TlsSession::clientHelloHook(gnutls_session_t session, unsigned int, unsigned, unsigned int incoming,
                                const gnutls_datum_t*) {
  if (!incoming) return 0;
  return from(session)->checkAlpn();
}

int TlsSession::checkAlpn() {
  gnutls_datum_t selected{};
  if (gnutls_alpn_get_selected_protocol(session_.get(), &selected) != 0 || selected.size != std::strlen(kAlpn) ||
      std::memcmp(selected.data, kAlpn, selected.size) != 0) {
    return GNUTLS_E_NO_APPLICATION_PROTOCOL;
  }
  clientHelloAccepted_ = true;
  return 0;
}

int TlsSession::verify() {
  unsigned int count = 0;
  const gnutls_datum_t* certificates = gnutls_certificate_get_peers(session_.get(), &count);
  std::vector<Bytes> chain;
  for (unsigned int i = 0; certificates && i < count; ++i) {
    chain.emplace_back(certificates[i].data, certificates[i].data + certificates[i].size);
  }
  if (chain.empty() || !context_->verifyPeer() || !context_->verifyPeer()(chain)) {
    peerRefused_ = true;
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  peerChain_ = std::move(chain);
  return 0;
}

}  // namespace corvalin::quic
