#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "quic/quic_config.h"
#include "support/result.h"

namespace corvalin::quic {

// What every TLS session of one endpoint shares: role, credentials (our
// certificate and key), the ALPN list and the peer check. Immutable after
// creation; used on the QUIC loop thread.
class TlsContext {
 public:
  enum class Role { server, client };

  static Result<std::shared_ptr<TlsContext>> createServer(const TlsIdentity& identity, PeerVerifier verifyPeer);
  static Result<std::shared_ptr<TlsContext>> createClient(const std::optional<TlsIdentity>& identity,
                                                          PeerVerifier verifyPeer, std::vector<std::string> alpn);

  Role role() const { return role_; }
  gnutls_certificate_credentials_t credentials() const { return credentials_.get(); }
  const std::vector<std::string>& alpn() const { return alpn_; }
  const PeerVerifier& verifyPeer() const { return verifyPeer_; }

 private:
  struct CredentialsDeleter {
    void operator()(gnutls_certificate_credentials_t c) const { gnutls_certificate_free_credentials(c); }
  };
  Role role_ = Role::server;
  std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>, CredentialsDeleter> credentials_;
  std::vector<std::string> alpn_;
  PeerVerifier verifyPeer_;
};

// One connection's GnuTLS session, wired to ngtcp2's crypto glue. Lives on
// the QUIC loop thread inside its connection.
//
// The server refuses a ClientHello that did not select our ALPN (GnuTLS's
// own "mandatory" flag lets a ClientHello without any ALPN through), asks for
// a client certificate and fails the handshake when the peer check says no.
class TlsSession {
 public:
  TlsSession() = default;
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  Result<void> init(std::shared_ptr<const TlsContext> context);
  // The connection the crypto glue drives; set right after ngtcp2 made it.
  void setConnection(ngtcp2_conn* conn) { conn_ = conn; }

  gnutls_session_t native() const { return session_.get(); }
  // True once a ClientHello with our ALPN was accepted (server side).
  bool clientHelloAccepted() const { return clientHelloAccepted_; }
  // True once the peer check refused the peer's chain.
  bool peerRefused() const { return peerRefused_; }
  // The peer's chain as seen by the check; empty before it ran.
  const std::vector<Bytes>& peerChain() const { return peerChain_; }

 private:
  static ngtcp2_conn* getConn(ngtcp2_crypto_conn_ref* ref);
  static int verifyTrampoline(gnutls_session_t session);
  static int clientHelloHook(gnutls_session_t session, unsigned int type, unsigned when, unsigned int incoming,
                             const gnutls_datum_t* message);
  static TlsSession* from(gnutls_session_t session);
  int verify();
  int checkAlpn();

  struct SessionDeleter {
    void operator()(gnutls_session_t session) const { gnutls_deinit(session); }
  };

  std::shared_ptr<const TlsContext> context_;
  std::unique_ptr<std::remove_pointer_t<gnutls_session_t>, SessionDeleter> session_;
  ngtcp2_crypto_conn_ref connRef_{};
  ngtcp2_conn* conn_ = nullptr;
  bool clientHelloAccepted_ = false;
  bool peerRefused_ = false;
  std::vector<Bytes> peerChain_;
};

}  // namespace corvalin::quic
