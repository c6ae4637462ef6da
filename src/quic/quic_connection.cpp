#include "quic/quic_connection.h"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "quic/quic_connection_group.h"
#include "quic/quic_errors.h"
#include "quic/quic_stream.h"

namespace corvalin::quic {
namespace {

constexpr std::size_t kCidLength = 18;
constexpr std::size_t kPacketBuffer = 1500;  // ≥ the 1452-byte ngtcp2 default
constexpr int kMaxPacketsPerFlush = 512;     // then let reads in
constexpr std::uint64_t kStreamWindow = 2 * 1024 * 1024;
constexpr std::uint64_t kConnectionWindow = 8 * 1024 * 1024;
// Bytes queued on one stream and not yet acknowledged: a peer that stops
// reading is closed when this is passed, not buffered for (the largest
// frame a host sends is 16 MiB).
constexpr std::uint64_t kMaxUnackedStreamBytes = 32 * 1024 * 1024;
// A stream's bytes stay for this long after it closed, while packets that
// point at them may still be declared lost.
constexpr ngtcp2_duration kClosedStreamGrace = 1 * NGTCP2_SECONDS;
// A peer that acknowledges nothing for this long (or 3 round trips) while
// data is out is out of reach for now; see updateKeepAlive.
constexpr ngtcp2_duration kQuietPathAfter = 150 * NGTCP2_MILLISECONDS;
constexpr ngtcp2_duration kQuietPathPing = 100 * NGTCP2_MILLISECONDS;
// A device's side of the handshake (the client): a little longer than the
// host's session rule (10 s), so the host decides and says so.
constexpr ngtcp2_duration kClientHandshakeTimeout = 12 * NGTCP2_SECONDS;

}  // namespace

// One write pass: the packet being built and what the pass did so far.
struct QuicConnection::WritePass {
  WritePass() { ngtcp2_path_storage_zero(&ps); }
  std::uint8_t buffer[kPacketBuffer];
  ngtcp2_path_storage ps;
  ngtcp2_pkt_info info{};
  bool datagramsStopped = false;
  bool datagramsWritten = false;
  bool trailerSubmitted = false;
  bool packing = false;  // after NGTCP2_ERR_WRITE_MORE only stream writes may follow
  int packets = 0;
};

ngtcp2_tstamp monotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ngtcp2_tstamp>(ts.tv_sec) * NGTCP2_SECONDS + static_cast<ngtcp2_tstamp>(ts.tv_nsec);
}

namespace {

QuicConnection* self(void* userData) {
  return static_cast<QuicConnection*>(userData);
}

void randomBytes(std::uint8_t* data, std::size_t length) {
  gnutls_rnd(GNUTLS_RND_NONCE, data, length);
}

void randCallback(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
  randomBytes(dest, length);
}

ngtcp2_cid randomCid() {
  std::uint8_t bytes[kCidLength];
  gnutls_rnd(GNUTLS_RND_RANDOM, bytes, sizeof bytes);
  ngtcp2_cid cid;
  ngtcp2_cid_init(&cid, bytes, sizeof bytes);
  return cid;
}

std::size_t varintLength(std::size_t value) {
  if (value < 64) return 1;
  if (value < 16384) return 2;
  if (value < 1073741824) return 4;
  return 8;
}

Error alertError(std::uint8_t alert, const char* who) {
  return transportError(static_cast<int>(NGTCP2_CRYPTO_ERROR | alert),
                        std::string("TLS handshake refused by ") + who + " (alert " + std::to_string(alert) + ")");
}

}  // namespace

// A member so that the trampolines may call the private handlers.
ngtcp2_callbacks QuicConnection::makeCallbacks(bool server) {
  ngtcp2_callbacks cb{};
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = randCallback;
  cb.handshake_completed = [](ngtcp2_conn*, void* user) { return self(user)->onHandshakeCompleted(); };
  cb.handshake_confirmed = [](ngtcp2_conn*, void* user) { return self(user)->onHandshakeConfirmed(); };
  cb.stream_open = [](ngtcp2_conn*, std::int64_t id, void* user) { return self(user)->onStreamOpen(id); };
  cb.recv_stream_data = [](ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                           std::size_t length, void* user,
                           void*) { return self(user)->onStreamData(flags, id, data, length); };
  cb.acked_stream_data_offset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t length,
                                   void* user, void*) { return self(user)->onStreamAcked(id, offset, length); };
  cb.stream_close = [](ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t appError, void* user, void*) {
    return self(user)->onStreamClose(flags, id, appError);
  };
  cb.stream_reset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t appError, void* user, void*) {
    return self(user)->onStreamReset(id, appError);
  };
  cb.extend_max_stream_data = [](ngtcp2_conn*, std::int64_t id, std::uint64_t, void* user, void*) {
    return self(user)->onExtendMaxStreamData(id);
  };
  cb.recv_datagram = [](ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t length, void* user) {
    return self(user)->onDatagram(data, length);
  };
  cb.ack_datagram = [](ngtcp2_conn*, std::uint64_t id, void* user) {
    self(user)->datagrams_.acked(id);
    return 0;
  };
  cb.lost_datagram = [](ngtcp2_conn*, std::uint64_t id, void* user) {
    if (self(user)->datagrams_.lost(id, monotonicNow())) self(user)->scheduleFlush();
    return 0;
  };
  cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length, void* user) {
    return self(user)->onNewConnectionId(cid, token, length);
  };
  cb.remove_connection_id = [](ngtcp2_conn*, const ngtcp2_cid* cid, void* user) {
    return self(user)->onRemoveConnectionId(cid);
  };
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  return cb;
}

const ngtcp2_callbacks& QuicConnection::callbacks(bool server) {
  static const ngtcp2_callbacks client = makeCallbacks(false);
  static const ngtcp2_callbacks serverCallbacks = makeCallbacks(true);
  return server ? serverCallbacks : client;
}

QuicConnection::QuicConnection(Params params)
    : reactor_(params.reactor),
      loopRef_(std::move(params.loopRef)),
      host_(params.host),
      tlsContext_(std::move(params.tls)),
      local_(params.local),
      remote_(params.remote),
      server_(params.server),
      unverifiedLife_(params.unverifiedLife ? params.unverifiedLife : 5 * NGTCP2_SECONDS),
      pathMtuDiscovery_(params.pathMtuDiscovery) {}

Result<std::shared_ptr<QuicConnection>> QuicConnection::create(Params params) {
  auto connection = std::shared_ptr<QuicConnection>(new QuicConnection(std::move(params)));
  if (auto ok = connection->init(); !ok) return ok.error();
  return connection;
}

Result<void> QuicConnection::init() {
  if (auto ok = tls_.init(tlsContext_); !ok) return ok;
  timerFd_.reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!timerFd_) return transportError(errno, "timerfd_create failed");
  reactor_->addFd(timerFd_.get(), EPOLLIN, [weak = weak_from_this()](std::uint32_t) {
    if (auto connection = weak.lock()) connection->onTimer();
  });

  bool server = server_.has_value();
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = monotonicNow();
  settings.handshake_timeout = server ? unverifiedLife_ : kClientHandshakeTimeout;
  settings.cc_algo = NGTCP2_CC_ALGO_CUBIC;
  settings.no_pmtud = pathMtuDiscovery_ ? 0 : 1;

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = kStreamWindow;
  params.initial_max_stream_data_bidi_remote = kStreamWindow;
  params.initial_max_data = kConnectionWindow;
  params.initial_max_streams_bidi = server ? kMaxPeerBidiStreams : 0;
  params.initial_max_streams_uni = 0;
  params.max_idle_timeout = kIdleTimeoutMs * NGTCP2_MILLISECONDS;
  params.max_datagram_frame_size = kMaxDatagramFrameSize;

  ngtcp2_cid scid = randomCid();
  ngtcp2_path path{{const_cast<sockaddr*>(local_.get()), local_.length},
                   {const_cast<sockaddr*>(remote_.get()), remote_.length},
                   nullptr};
  ngtcp2_conn* raw = nullptr;
  int rv;
  if (server) {
    const auto& header = server_->header;
    params.original_dcid = header.dcid;
    const auto& secret = host_->resetSecret();
    if (ngtcp2_crypto_generate_stateless_reset_token(params.stateless_reset_token, secret.data(), secret.size(),
                                                     &scid) != 0) {
      return transportError(EIO, "cannot derive a stateless reset token");
    }
    params.stateless_reset_token_present = 1;
    rv = ngtcp2_conn_server_new(&raw, &header.scid, &scid, &path, header.version, &callbacks(true), &settings, &params,
                                nullptr, this);
  } else {
    ngtcp2_cid dcid = randomCid();
    rv = ngtcp2_conn_client_new(&raw, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks(false), &settings, &params,
                                nullptr, this);
  }
  if (rv != 0) return transportError(rv, std::string("ngtcp2 connection: ") + ngtcp2_strerror(rv));
  conn_.reset(raw);
  tls_.setConnection(raw);
  ngtcp2_conn_set_tls_native_handle(raw, tls_.native());

  cids_.push_back(scid);
  host_->addConnectionId(scid, *this);
  if (server) {
    // Retransmitted Initials still carry the client's original DCID.
    cids_.push_back(server_->header.dcid);
    host_->addConnectionId(server_->header.dcid, *this);
  }
  group_ = std::make_shared<QuicConnectionGroup>(loopRef_, remote_.toEndpoint());
  group_->attach(weak_from_this());
  return {};
}

QuicConnection::~QuicConnection() {
  if (timerFd_) {
    reactor_->removeFd(timerFd_.get());  // out of epoll before the descriptor closes
    timerFd_.reset();
  }
  if (!userFinished_) finish(ConnectionState::failed, transportError(ESHUTDOWN, "QUIC loop stopped"));
  conn_.reset();  // before the streams whose bytes it may still point at
  streams_.clear();
  closedStreams_.clear();
}

// ---- Input ------------------------------------------------------------------

void QuicConnection::onPacket(const SocketAddress& local, const SocketAddress& remote, const std::uint8_t* data,
                              std::size_t length) {
  if (length == 0 || phase_ == Phase::closed || phase_ == Phase::draining) return;
  if (phase_ == Phase::closing) {
    // Answer a peer that did not hear our close, a few times at most.
    if (closeResends_ < 8 && !closePacket_.empty()) {
      ++closeResends_;
      send(closePacket_.data(), closePacket_.size());
    }
    return;
  }
  ngtcp2_path path{{const_cast<sockaddr*>(local.get()), local.length},
                   {const_cast<sockaddr*>(remote.get()), remote.length},
                   nullptr};
  ngtcp2_pkt_info info{};
  int rv = ngtcp2_conn_read_pkt(conn_.get(), &path, &info, data, length, monotonicNow());
  if (rv != 0) {
    if (server_ && tls_.peerRefused()) host_->peerRefused(remote_);
    handleLibraryError(rv);
    return;
  }
  lastHeardAt_ = monotonicNow();
  followCurrentPath();
  // The group is handed out only once the handshake is complete, which on
  // the server means the peer's certificate passed the check: a stranger's
  // handshake never costs a session.
  if (server_ && !announced_ && phase_ == Phase::open && !tls_.peerChain().empty()) {
    announced_ = true;
    host_->connectionAccepted(*this);
  }
  // Handshake flights are answered at once (many handshakes arriving together
  // must not wait for each other). After it, one write pass follows the
  // socket's whole batch of packets: a single ACK covers them all instead of
  // one every other packet.
  if (ngtcp2_conn_get_handshake_completed(conn_.get())) {
    scheduleFlush();
  } else {
    flush();
  }
}

void QuicConnection::handleLibraryError(int error) {
  switch (error) {
    case NGTCP2_ERR_DRAINING:
      startDraining();
      return;
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      finish(ConnectionState::failed, transportError(error, ngtcp2_strerror(error)));
      closeNow();
      return;
    case NGTCP2_ERR_IDLE_CLOSE:
      finish(ConnectionState::failed, transportError(ETIMEDOUT, "idle timeout"));
      closeNow();
      return;
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
      if (server_) {
        refuseUnverified();
      } else {
        finish(ConnectionState::failed, transportError(ETIMEDOUT, "handshake timeout"));
        closeNow();
      }
      return;
    default:
      break;
  }
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  std::optional<Error> reported;
  std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_.get());
  if (error == NGTCP2_ERR_CRYPTO && alert != 0) {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
    reported = alertError(alert, "this side");
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, error, nullptr, 0);
    reported = transportError(static_cast<int>(ccerr.error_code), std::string("QUIC error: ") + ngtcp2_strerror(error));
  }
  startClosing(ccerr, reported);
}

Error QuicConnection::closeErrorFromPeer() const {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_conn_get_connection_close_error(conn_.get(), &ccerr);
  std::string reason(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
  if (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT &&
      (ccerr.error_code & ~0xffULL) == NGTCP2_CRYPTO_ERROR) {
    return alertError(static_cast<std::uint8_t>(ccerr.error_code & 0xff), "the peer");
  }
  std::string text = ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION
                         ? "closed by the peer (application code "
                         : "closed by the peer (code ";
  text += std::to_string(ccerr.error_code) + ")";
  if (!reason.empty()) text += ": " + reason;
  return transportError(static_cast<int>(std::min<std::uint64_t>(ccerr.error_code, 0x7fffffff)), text);
}

// ---- Closing ----------------------------------------------------------------

void QuicConnection::startClosing(const ngtcp2_connection_close_error& error, std::optional<Error> reported) {
  if (phase_ == Phase::closing || phase_ == Phase::draining || phase_ == Phase::closed) return;
  std::uint8_t buffer[kPacketBuffer];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info info{};
  ngtcp2_tstamp now = monotonicNow();
  auto written = ngtcp2_conn_write_connection_close(conn_.get(), &ps.path, &info, buffer, sizeof buffer, &error, now);
  if (reported) {
    finish(ConnectionState::failed, reported);
  } else {
    finish(ConnectionState::cancelled, std::nullopt);
  }
  if (written <= 0) {
    closeNow();
    return;
  }
  if (server_ && !announced_) {
    // A handshake that ends unverified leaves nothing behind: its close is
    // said once and the state goes at once, instead of holding a slot for
    // three probe timeouts (with no RTT sample yet, seconds) that new
    // handshakes need.
    sendOn(ps.path, buffer, static_cast<std::size_t>(written));
    closeNow();
    return;
  }
  closePacket_.assign(buffer, buffer + written);
  sendOn(ps.path, closePacket_.data(), closePacket_.size());
  phase_ = Phase::closing;
  closingDeadline_ = now + 3 * ngtcp2_conn_get_pto(conn_.get());
  armTimer();
}

void QuicConnection::startDraining() {
  if (phase_ == Phase::closing || phase_ == Phase::draining || phase_ == Phase::closed) return;
  finish(ConnectionState::failed, closeErrorFromPeer());
  if (server_ && !announced_) {
    closeNow();  // as in startClosing: an unverified peer's close frees it at once
    return;
  }
  phase_ = Phase::draining;
  closingDeadline_ = monotonicNow() + 3 * ngtcp2_conn_get_pto(conn_.get());
  armTimer();
}

void QuicConnection::closeByUser() {
  if (phase_ == Phase::closing || phase_ == Phase::draining || phase_ == Phase::closed) return;
  // Stream data already accepted for sending (a goodbye, a refusal) leaves
  // before the close, so a closing peer still hears why.
  if (phase_ == Phase::open) flush();
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
  if (phase_ == Phase::handshake)
    ngtcp2_connection_close_error_set_transport_error(&ccerr, NGTCP2_NO_ERROR, nullptr, 0);
  startClosing(ccerr, std::nullopt);
}

void QuicConnection::refuseUnverified() {
  if (phase_ == Phase::closed) return;
  if (phase_ == Phase::closing || phase_ == Phase::draining) {
    closeNow();  // its close was said already
    return;
  }
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_transport_error(&ccerr, NGTCP2_CONNECTION_REFUSED, nullptr, 0);
  std::uint8_t buffer[kPacketBuffer];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info info{};
  auto written =
      ngtcp2_conn_write_connection_close(conn_.get(), &ps.path, &info, buffer, sizeof buffer, &ccerr, monotonicNow());
  if (written > 0) send(buffer, static_cast<std::size_t>(written));
  finish(ConnectionState::failed, transportError(ETIMEDOUT, "handshake not finished in time"));
  closeNow();
}

void QuicConnection::closeNow() {
  if (phase_ == Phase::closed) return;
  phase_ = Phase::closed;
  if (!userFinished_) finish(ConnectionState::failed, connectionGoneError());
  for (const auto& cid : cids_) host_->removeConnectionId(cid);
  cids_.clear();
  host_->connectionClosed(*this);
}

void QuicConnection::finish(ConnectionState state, std::optional<Error> error) {
  if (userFinished_) return;
  userFinished_ = true;
  group_->reportState(state, error);
  for (auto& [id, stream] : streams_) stream->finish(state, error);
  for (auto& stream : pendingOpens_) stream->finish(state, error);
  pendingOpens_.clear();
  datagrams_.failAll(state == ConnectionState::cancelled ? cancelledError() : error.value_or(connectionGoneError()));
  datagrams_.deliverCompletions();
}

// ---- Timers -----------------------------------------------------------------

void QuicConnection::armTimer() {
  if (!timerFd_ || phase_ == Phase::closed) return;
  ngtcp2_tstamp expiry;
  if (phase_ == Phase::closing || phase_ == Phase::draining) {
    expiry = closingDeadline_;
  } else {
    expiry = ngtcp2_conn_get_expiry(conn_.get());
    expiry = std::min(expiry, datagrams_.nextExpiry());
    if (keepAlive_ == 0) expiry = std::min(expiry, quietSince_);
  }
  // timerfd_settime is costly; a timer already due no later than the new
  // expiry stays as it is and simply wakes us a little early.
  if (armedAt_ <= expiry) return;
  armedAt_ = expiry;
  itimerspec spec{};
  if (expiry != UINT64_MAX) {
    expiry = std::max<ngtcp2_tstamp>(expiry, 1);
    spec.it_value.tv_sec = static_cast<time_t>(expiry / NGTCP2_SECONDS);
    spec.it_value.tv_nsec = static_cast<long>(expiry % NGTCP2_SECONDS);
  }
  timerfd_settime(timerFd_.get(), TFD_TIMER_ABSTIME, &spec, nullptr);
}

void QuicConnection::onTimer() {
  std::uint64_t expirations;
  (void)!::read(timerFd_.get(), &expirations, sizeof expirations);
  armedAt_ = UINT64_MAX;
  ngtcp2_tstamp now = monotonicNow();
  if (phase_ == Phase::closed) return;
  if (phase_ == Phase::closing || phase_ == Phase::draining) {
    if (now >= closingDeadline_) {
      closeNow();
    } else {
      armTimer();
    }
    return;
  }
  if (ngtcp2_conn_get_expiry(conn_.get()) <= now) {
    if (int rv = ngtcp2_conn_handle_expiry(conn_.get(), now); rv != 0) {
      handleLibraryError(rv);
      return;
    }
    followCurrentPath();  // a failed path validation falls back to the old path
  }
  flush();
}

// ---- Output -----------------------------------------------------------------

void QuicConnection::send(const std::uint8_t* data, std::size_t length) {
  host_->sendPacket(remote_, data, length);
}

// A packet goes where ngtcp2 wrote it for: while a device moves, probes
// (PATH_CHALLENGE) go to the new address and may go to the old one too.
void QuicConnection::sendOn(const ngtcp2_path& path, const std::uint8_t* data, std::size_t length) {
  if (path.remote.addrlen == 0 || path.remote.addrlen > sizeof(sockaddr_storage)) {
    send(data, length);
    return;
  }
  SocketAddress to;
  std::memcpy(&to.storage, path.remote.addr, path.remote.addrlen);
  to.length = static_cast<socklen_t>(path.remote.addrlen);
  host_->sendPacket(to, data, length);
}

// The peer's address as ngtcp2 now uses it: after a device moved (roaming,
// a NAT's new port) and the new path answered its challenge, or back on the
// old one when it did not.
void QuicConnection::followCurrentPath() {
  const ngtcp2_path* path = ngtcp2_conn_get_path(conn_.get());
  if (!path || path->remote.addrlen == 0 || path->remote.addrlen > sizeof(sockaddr_storage)) return;
  if (path->remote.addrlen == remote_.length && std::memcmp(path->remote.addr, &remote_.storage, remote_.length) == 0) {
    return;
  }
  std::memcpy(&remote_.storage, path->remote.addr, path->remote.addrlen);
  remote_.length = static_cast<socklen_t>(path->remote.addrlen);
  ++pathChanges_;
  // ngtcp2 resets its loss state on a path change and, when the path it left
  // was held by the amplification limit, leaves loss detection unarmed: data
  // sent there (an answer to the device) would wait until something else
  // ack-eliciting goes out, forever on a quiet connection. An immediate
  // keep-alive PING arms it again; its acknowledgement shows what was lost.
  pingAfterPathChange_ = true;
  updateKeepAlive(monotonicNow());
}

// ngtcp2's keep-alive, which sends a PING when nothing ack-eliciting went
// either way for its time, serves two cases:
// - right after a path change, at once (see followCurrentPath);
// - while data is out and the peer has been silent for a while (an outage,
//   a device out of reach): a PING every kQuietPathPing. ngtcp2 0.12 backs
//   its probe timeout off on every unanswered probe, so after 3 s of silence
//   its next probe may be 1-2 s away, and nothing else can go out while the
//   datagrams sent into the outage fill the congestion window (the reserve
//   kept for stream frames lets a PING through). The first PING the peer
//   hears once the link is back is acknowledged, that shows what was lost,
//   and the window opens again: the picture returns a round trip later
//   instead of at the next backed-off probe.
// Otherwise none: an idle connection sends nothing.
void QuicConnection::updateKeepAlive(ngtcp2_tstamp now) {
  ngtcp2_duration wanted = 0;
  quietSince_ = UINT64_MAX;
  if (pingAfterPathChange_) {
    wanted = 1;
  } else if (conn_ && lastHeardAt_ && ngtcp2_conn_get_handshake_completed(conn_.get())) {
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(conn_.get(), &stat);
    if (stat.bytes_in_flight > 0) {
      quietSince_ = lastHeardAt_ + std::max<ngtcp2_duration>(3 * stat.smoothed_rtt, kQuietPathAfter);
      if (now >= quietSince_) wanted = kQuietPathPing;
    }
  }
  if (wanted == keepAlive_) return;
  keepAlive_ = wanted;
  ngtcp2_conn_set_keep_alive_timeout(conn_.get(), wanted);
}

void QuicConnection::scheduleFlush() {
  if (flushScheduled_) return;
  flushScheduled_ = true;
  reactor_->post([weak = weak_from_this()] {
    if (auto connection = weak.lock()) {
      connection->flushScheduled_ = false;
      connection->flush();
    }
  });
}

void QuicConnection::flush() {
  if (inFlush_ || !conn_ || phase_ == Phase::closing || phase_ == Phase::draining || phase_ == Phase::closed) return;
  inFlush_ = true;
  ngtcp2_tstamp now = monotonicNow();
  releaseExpired(now);
  int maxPackets = packetBudget();
  WritePass pass;
  if (int error = writePackets(pass, maxPackets, now); error != 0) {
    inFlush_ = false;
    handleLibraryError(error);
    return;
  }
  // No pacing (ngtcp2_conn_update_pkt_tx_time is not called): before the
  // first RTT sample ngtcp2 paces at cwnd / 333 ms, which adds tens of
  // milliseconds to a LAN handshake; the send quantum still bounds a burst.
  if (pass.packets >= maxPackets) scheduleFlush();
  if (pingAfterPathChange_) {
    // Until something ack-eliciting went out: an ACK waiting to be sent
    // takes the packet the PING would have gone into.
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(conn_.get(), &stat);
    if (stat.loss_detection_timer != UINT64_MAX) pingAfterPathChange_ = false;
  }
  updateKeepAlive(now);
  publishUsableSize();
  armTimer();
  datagrams_.deliverCompletions();
  inFlush_ = false;
}

// Stale datagrams fail; closed streams whose bytes no packet can point at
// any more are freed.
void QuicConnection::releaseExpired(ngtcp2_tstamp now) {
  datagrams_.expire(now);
  while (!closedStreams_.empty() &&
         closedStreams_.front().first + std::max(kClosedStreamGrace, 3 * ngtcp2_conn_get_pto(conn_.get())) < now) {
    closedStreams_.pop_front();
  }
}

// ngtcp2 paces: it tells how many packets may leave now and, through its
// expiry, when the next ones may.
int QuicConnection::packetBudget() const {
  std::size_t quantum = ngtcp2_conn_get_send_quantum(conn_.get()) /
                        std::max<std::size_t>(1, ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get()));
  return static_cast<int>(std::clamp<std::size_t>(quantum, 1, kMaxPacketsPerFlush));
}

// Stream bytes first, then datagrams, then whatever else ngtcp2 has (acks,
// handshake, retransmissions). Returns 0, or the ngtcp2 error that ends the
// connection.
int QuicConnection::writePackets(WritePass& pass, int maxPackets, ngtcp2_tstamp now) {
  while (pass.packets < maxPackets) {
    ngtcp2_ssize written = 0;
    if (QuicStream* stream = nextStreamToSend()) {
      WriteStep step = writeStream(pass, *stream, now, written);
      if (step == WriteStep::next) continue;
      if (step == WriteStep::stop) break;
    } else if (!pass.packing && !pass.datagramsStopped && phase_ == Phase::open && !datagrams_.empty()) {
      if (!writeDatagram(pass, now, written)) {
        pass.datagramsStopped = true;
        continue;
      }
      if (written > 0) pass.datagramsWritten = true;
    } else {
      written = writeOtherFrames(pass, now);
      pass.packing = false;
      if (written == 0) break;
    }
    if (written < 0) return static_cast<int>(written);
    pass.packing = false;
    sendOn(pass.ps.path, pass.buffer, static_cast<std::size_t>(written));
    ++pass.packets;
  }
  return 0;
}

// The first stream with unsent bytes that its flow control lets out, while
// the connection's window is open.
QuicStream* QuicConnection::nextStreamToSend() const {
  if (ngtcp2_conn_get_max_data_left(conn_.get()) == 0) return nullptr;
  for (const auto& [id, candidate] : streams_) {
    if (!candidate->io_.blocked && !candidate->io_.closed && candidate->hasUnsent()) return candidate.get();
  }
  return nullptr;
}

QuicConnection::WriteStep QuicConnection::writeStream(WritePass& pass, QuicStream& stream, ngtcp2_tstamp now,
                                                      ngtcp2_ssize& written) {
  ngtcp2_vec vectors[16];
  std::size_t count = stream.unsentVectors(vectors, 16);
  ngtcp2_ssize consumed = -1;
  written = ngtcp2_conn_writev_stream(conn_.get(), &pass.ps.path, &pass.info, pass.buffer, sizeof pass.buffer,
                                      &consumed, NGTCP2_WRITE_STREAM_FLAG_MORE, stream.id(), vectors, count, now);
  if (written < 0) {
    if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED || written == NGTCP2_ERR_STREAM_SHUT_WR ||
        written == NGTCP2_ERR_STREAM_NOT_FOUND) {
      stream.io_.blocked = true;
      return WriteStep::next;
    }
    if (written == NGTCP2_ERR_WRITE_MORE) {
      stream.markSent(static_cast<std::size_t>(consumed));
      pass.packing = true;  // the packet has room: only stream writes may follow
      return WriteStep::next;
    }
  } else if (consumed >= 0) {
    stream.markSent(static_cast<std::size_t>(consumed));
  }
  if (written == 0) return WriteStep::stop;  // congestion limited
  return WriteStep::send;
}

// Returns false when no datagram can go out now (congestion window kept in
// reserve, or the peer's window is full); `written` is the packet length.
bool QuicConnection::writeDatagram(WritePass& pass, ngtcp2_tstamp now, ngtcp2_ssize& written) {
  const Bytes& data = datagrams_.front();
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(conn_.get(), &stat);
  if (!QuicDatagramQueue::fitsWindow(ngtcp2_conn_get_cwnd_left(conn_.get()), stat.cwnd,
                                     ngtcp2_conn_get_max_tx_udp_payload_size(conn_.get()), data.size())) {
    return false;
  }
  ngtcp2_vec vector{const_cast<std::uint8_t*>(data.data()), data.size()};
  int accepted = 0;
  ngtcp2_pkt_info info{};
  const std::uint64_t writeId = datagrams_.takeWriteId();
  written = ngtcp2_conn_writev_datagram(conn_.get(), &pass.ps.path, &info, pass.buffer, sizeof pass.buffer, &accepted,
                                        NGTCP2_WRITE_DATAGRAM_FLAG_NONE, writeId, &vector, 1, now);
  if (written == NGTCP2_ERR_INVALID_STATE || written == NGTCP2_ERR_INVALID_ARGUMENT) {
    datagrams_.dropFront(transportError(EMSGSIZE, "datagram refused by the connection"));
    written = 0;
    return true;
  }
  if (written < 0) return true;  // fatal; the caller closes
  if (accepted) {
    datagrams_.frontSent(writeId, now);
    return true;
  }
  // Not taken although the window had room: the packet went to other frames,
  // or the datagram will never fit. A few refusals in a row drop it rather
  // than letting it block the queue.
  datagrams_.frontRefused();
  if (written == 0) return false;
  return true;
}

ngtcp2_ssize QuicConnection::writeOtherFrames(WritePass& pass, ngtcp2_tstamp now) {
  // The datagram-loss stall: ngtcp2 0.12 does not arm its probe timer for
  // packets that carry only DATAGRAM frames, so a lost tail of a burst is
  // never declared lost and its bytes block the congestion window for
  // good. Ending every burst with one ack-eliciting retransmittable frame
  // keeps loss detection going. NEW_TOKEN is that frame: server-only,
  // and a client just stores (or ignores) the token.
  if (!pass.packing && pass.datagramsWritten && !pass.trailerSubmitted && server_) {
    std::uint8_t token[16];
    randomBytes(token, sizeof token);
    ngtcp2_conn_submit_new_token(conn_.get(), token, sizeof token);
    pass.trailerSubmitted = true;
  }
  return ngtcp2_conn_write_pkt(conn_.get(), &pass.ps.path, &pass.info, pass.buffer, sizeof pass.buffer, now);
}

std::size_t QuicConnection::usableDatagramSize() const {
  if (!conn_ || phase_ != Phase::open) return 0;
  const auto* remote = ngtcp2_conn_get_remote_transport_params(conn_.get());
  if (!remote || remote->max_datagram_frame_size == 0) return 0;
  std::size_t overhead = 16;
  if (const auto* ctx = ngtcp2_conn_get_crypto_ctx(conn_.get()); ctx && ctx->aead.max_overhead) {
    overhead = ctx->aead.max_overhead;
  }
  // Short header: flags, destination connection ID, packet number (at most 4).
  std::size_t header = 1 + NGTCP2_MAX_CIDLEN + 4;
  std::size_t path = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get());
  if (path <= header + overhead + 2) return 0;
  std::size_t frame = std::min<std::size_t>(remote->max_datagram_frame_size, path - header - overhead);
  // DATAGRAM frame: type byte, length varint, payload.
  std::size_t room = frame - 1;
  std::size_t payload = room - varintLength(room);
  while (payload + varintLength(payload) > room) --payload;
  return payload;
}

void QuicConnection::publishUsableSize() {
  if (!flow_) return;
  flow_->publishUsableSize(usableDatagramSize());
  if (conn_) {
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(conn_.get(), &stat);
    flow_->publishRoundTripTime(std::chrono::microseconds(stat.smoothed_rtt / NGTCP2_MICROSECONDS));
    if (stat.first_rtt_sample_ts != UINT64_MAX) {
      PathState path;
      path.smoothedRtt = std::chrono::microseconds(stat.smoothed_rtt / NGTCP2_MICROSECONDS);
      path.minRtt = std::chrono::microseconds(stat.min_rtt / NGTCP2_MICROSECONDS);
      path.datagramsSent = datagrams_.sentCount();
      path.datagramsLost = datagrams_.lostCount();
      path.datagramsExpired = datagrams_.expiredCount();
      path.congestionWindow = stat.cwnd;
      path.deliveryRate = stat.delivery_rate_sec;
      flow_->publishPathState(path);
    }
  }
}

// ---- User work --------------------------------------------------------------

void QuicConnection::streamReceive(QuicStream& stream, std::size_t length, Stream::ReceiveCompletion completion) {
  std::size_t credit = stream.addReceive(length, std::move(completion));
  if (credit > 0 && stream.id() >= 0 && phase_ != Phase::closed && !stream.io_.closed) {
    ngtcp2_conn_extend_max_stream_offset(conn_.get(), stream.id(), credit);
    ngtcp2_conn_extend_max_offset(conn_.get(), credit);
    scheduleFlush();
  }
}

void QuicConnection::streamSend(QuicStream& stream, Bytes data, SendCompletion completion) {
  const std::uint64_t unacked = stream.io_.queuedEnd - stream.io_.ackedEnd + data.size();
  stream.addChunk(std::move(data), std::move(completion));
  if (server_ && phase_ == Phase::open && unacked > kMaxUnackedStreamBytes) {
    // The peer stopped reading: close it rather than buffer for it.
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
    startClosing(
        ccerr, transportError(ENOBUFS, "the device stopped reading (over " +
                                           std::to_string(kMaxUnackedStreamBytes >> 20) + " MiB waiting to be sent)"));
    return;
  }
  scheduleFlush();
}

void QuicConnection::streamCancel(QuicStream& stream) {
  if (stream.id() < 0 || stream.io_.closed || phase_ == Phase::closed) return;
  ngtcp2_conn_shutdown_stream(conn_.get(), stream.id(), 0);
  scheduleFlush();
}

void QuicConnection::openLocalStream(const std::shared_ptr<QuicStream>& stream) {
  if (userFinished_) {
    stream->finish(ConnectionState::failed, connectionGoneError());
    return;
  }
  if (phase_ == Phase::handshake) {
    pendingOpens_.push_back(stream);
    return;
  }
  std::int64_t id = -1;
  int rv = ngtcp2_conn_open_bidi_stream(conn_.get(), &id, nullptr);
  if (rv != 0) {
    stream->finish(ConnectionState::failed,
                   transportError(rv, std::string("cannot open a stream: ") + ngtcp2_strerror(rv)));
    return;
  }
  stream->assignId(id);
  streams_[id] = stream;
  stream->reportState(ConnectionState::ready, std::nullopt);
}

void QuicConnection::attachFlow(std::shared_ptr<QuicDatagramFlow> flow) {
  flow_ = std::move(flow);
  publishUsableSize();
}

void QuicConnection::queueDatagram(const std::shared_ptr<QuicDatagramFlow>& flow, Bytes datagram,
                                   SendCompletion completion, ngtcp2_duration repairFor) {
  if (userFinished_) {
    datagrams_.refuse(flow, std::move(completion), connectionGoneError());
  } else if (phase_ == Phase::open && datagram.size() > usableDatagramSize()) {
    datagrams_.refuse(
        flow, std::move(completion),
        transportError(EMSGSIZE, "datagram larger than " + std::to_string(usableDatagramSize()) + " bytes"));
  } else if (datagrams_.push(flow, std::move(datagram), std::move(completion), monotonicNow(), repairFor)) {
    scheduleFlush();
    return;
  }
  datagrams_.deliverCompletions();  // refused: the sender hears at once
}

// ---- Callbacks --------------------------------------------------------------

int QuicConnection::onHandshakeCompleted() {
  phase_ = Phase::open;
  group_->setPeerChain(tls_.peerChain());
  if (server_) {
    group_->reportState(ConnectionState::ready, std::nullopt);
  }
  auto opens = std::move(pendingOpens_);
  pendingOpens_.clear();
  for (auto& stream : opens) {
    reactor_->post([weak = weak_from_this(), stream] {
      if (auto connection = weak.lock()) connection->openLocalStream(stream);
    });
  }
  return 0;
}

int QuicConnection::onHandshakeConfirmed() {
  // A client learns that the server refused its certificate only after its
  // own handshake completed; HANDSHAKE_DONE is the server's acceptance.
  if (!server_) group_->reportState(ConnectionState::ready, std::nullopt);
  return 0;
}

int QuicConnection::onStreamOpen(std::int64_t id) {
  if (ngtcp2_conn_is_local_stream(conn_.get(), id) || (id & 0x2) != 0) return 0;
  auto stream = std::make_shared<QuicStream>(loopRef_, weak_from_this(), id);
  streams_[id] = stream;
  stream->reportState(ConnectionState::ready, std::nullopt);
  group_->reportNewStream(stream);
  return 0;
}

int QuicConnection::onStreamData(std::uint32_t flags, std::int64_t id, const std::uint8_t* data, std::size_t length) {
  bool fin = (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0;
  auto found = streams_.find(id);
  std::size_t credit = found == streams_.end() ? length : found->second->absorb(data, length, fin);
  if (credit > 0) {
    ngtcp2_conn_extend_max_stream_offset(conn_.get(), id, credit);
    ngtcp2_conn_extend_max_offset(conn_.get(), credit);
  }
  return 0;
}

int QuicConnection::onStreamAcked(std::int64_t id, std::uint64_t offset, std::uint64_t length) {
  if (auto found = streams_.find(id); found != streams_.end()) found->second->markAcked(offset + length);
  return 0;
}

int QuicConnection::onStreamClose(std::uint32_t flags, std::int64_t id, std::uint64_t appError) {
  auto found = streams_.find(id);
  if (found != streams_.end()) {
    std::string text = "stream closed";
    if (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)
      text += " (application code " + std::to_string(appError) + ")";
    found->second->finish(ConnectionState::failed, transportError(ECONNRESET, text));
    // Freed at once when no packet can point at its bytes any more (all
    // acknowledged, or nothing ever sent: a stream a peer opens and resets
    // costs nothing for long), else after a grace period.
    const auto& io = found->second->io_;
    if (io.sentEnd > io.ackedEnd) closedStreams_.emplace_back(monotonicNow(), std::move(found->second));
    streams_.erase(found);
  }
  if (!ngtcp2_conn_is_local_stream(conn_.get(), id)) ngtcp2_conn_extend_max_streams_bidi(conn_.get(), 1);
  return 0;
}

int QuicConnection::onStreamReset(std::int64_t id, std::uint64_t appError) {
  if (auto found = streams_.find(id); found != streams_.end()) {
    auto& io = found->second->io_;
    if (!io.receiveError) {
      io.receiveError =
          transportError(ECONNRESET, "stream reset by the peer (application code " + std::to_string(appError) + ")");
    }
    found->second->absorb(nullptr, 0, false);
  }
  return 0;
}

int QuicConnection::onExtendMaxStreamData(std::int64_t id) {
  if (auto found = streams_.find(id); found != streams_.end()) found->second->io_.blocked = false;
  return 0;
}

int QuicConnection::onDatagram(const std::uint8_t* data, std::size_t length) {
  if (flow_) flow_->deliverDatagram(data, length);
  return 0;
}

int QuicConnection::onNewConnectionId(ngtcp2_cid* cid, std::uint8_t* token, std::size_t length) {
  std::uint8_t bytes[NGTCP2_MAX_CIDLEN];
  gnutls_rnd(GNUTLS_RND_RANDOM, bytes, length);
  ngtcp2_cid_init(cid, bytes, length);
  const auto& secret = host_->resetSecret();
  if (ngtcp2_crypto_generate_stateless_reset_token(token, secret.data(), secret.size(), cid) != 0) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  cids_.push_back(*cid);
  host_->addConnectionId(*cid, *this);
  return 0;
}

int QuicConnection::onRemoveConnectionId(const ngtcp2_cid* cid) {
  host_->removeConnectionId(*cid);
  cids_.erase(std::remove_if(cids_.begin(), cids_.end(), [cid](const ngtcp2_cid& c) { return ngtcp2_cid_eq(&c, cid); }),
              cids_.end());
  return 0;
}

}  // namespace corvalin::quic
