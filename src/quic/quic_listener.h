#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "protocol/transport.h"
#include "quic/quic_config.h"
#include "quic/quic_loop.h"
#include "support/result.h"

namespace corvalin::quic {

class QuicServerEndpoint;

// The QUIC server as a transport Listener: binds the UDP port at creation
// (creation fails with the bind error), serves it on the QUIC loop once
// started and hands every connection whose ClientHello asked for our ALPN to
// the new-group handler. Handlers run on the queue given to start(); the
// public operations may be called from any thread. Cancelling closes the
// connections this listener accepted.
class QuicListener final : public Listener, public std::enable_shared_from_this<QuicListener> {
 public:
  static Result<std::shared_ptr<QuicListener>> create(QuicServerConfig config);
  ~QuicListener() override;

  void setStateHandler(StateHandler handler) override;
  void setNewGroupHandler(std::function<void(ConnectionGroupPtr group)> handler) override;
  void start(QueuePtr queue) override;
  std::uint16_t port() const override { return port_; }
  void cancel() override;

 private:
  QuicListener() = default;
  void report(ConnectionState state, std::optional<Error> error);

  QuicLoopPtr loop_;
  std::uint16_t port_ = 0;
  std::shared_ptr<QuicServerEndpoint> pending_;  // until start() hands it to the loop
  std::weak_ptr<QuicServerEndpoint> endpoint_;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvalin::quic
