#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "protocol/transport.h"
#include "quic/quic_client.h"
#include "quic/quic_listener.h"
#include "support/dispatch/serial_queue.h"
#include "test_identity.h"

namespace corvalin::quic::testing {

using namespace std::chrono_literals;

// Waits for a condition that other threads make true, with a deadline.
class Signal {
 public:
  template <class F>
  void update(F change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    cv_.notify_all();
  }
  template <class P>
  bool waitFor(P predicate, std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, predicate);
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

// Records the states a group or stream reports.
// Handlers hold the log strongly: deliveries may come after the test moved on.
struct StateLog : std::enable_shared_from_this<StateLog> {
  Signal signal;
  std::vector<ConnectionState> states;
  std::optional<Error> error;

  StateHandler handler() {
    return [self = shared_from_this()](ConnectionState state, const std::optional<Error>& e) {
      self->signal.update([&] {
        self->states.push_back(state);
        if (e) self->error = e;
      });
    };
  }
  bool waitFor(ConnectionState state, std::chrono::milliseconds timeout = 5000ms) {
    return signal.waitFor([&] { return std::find(states.begin(), states.end(), state) != states.end(); }, timeout);
  }
  bool waitForEnd(std::chrono::milliseconds timeout = 5000ms) {
    return signal.waitFor(
        [&] {
          return std::find_if(states.begin(), states.end(), [](ConnectionState s) {
                   return s == ConnectionState::failed || s == ConnectionState::cancelled;
                 }) != states.end();
        },
        timeout);
  }
  bool has(ConnectionState state) {
    std::lock_guard lock(signal.mutex());
    return std::find(states.begin(), states.end(), state) != states.end();
  }
  std::optional<Error> lastError() {
    std::lock_guard lock(signal.mutex());
    return error;
  }
};

// A listener on loopback with a switchable peer check that records the
// groups it hands out and their states.
class Server {
 public:
  explicit Server(std::string bind = "127.0.0.1", QuicLoopPtr loop = nullptr,
                  const std::function<void(QuicServerConfig&)>& configure = nullptr)
      : identity(makeTestIdentity("server")), queue(SerialQueue::create("test.listener")) {
    QuicServerConfig config;
    config.bindAddress = bind;
    config.port = 0;
    config.identity = identity;
    config.loop = loop;
    if (configure) configure(config);
    config.verifyPeer = [this](const std::vector<Bytes>& chain) {
      verifyCalls.fetch_add(1);
      {
        std::lock_guard lock(chainMutex);
        lastChain = chain;
      }
      return verifier ? verifier(chain) : accept.load();
    };
    auto made = QuicListener::create(config);
    if (!made) throw std::runtime_error(made.error().text);
    listener = made.value();
    listener->setStateHandler(listenerStates->handler());
    listener->setNewGroupHandler([this](ConnectionGroupPtr group) {
      auto log = std::make_shared<StateLog>();
      group->setStateHandler(log->handler());
      if (onGroup) onGroup(group);
      group->start(groupQueue);
      groups.update([&] { entries.push_back({group, log}); });
    });
  }
  ~Server() {
    listener->cancel();
    listenerStates->waitForEnd(2000ms);
  }

  void start() {
    listener->start(queue);
    if (!listenerStates->waitFor(ConnectionState::ready)) throw std::runtime_error("listener not ready");
  }
  std::uint16_t port() const { return listener->port(); }
  std::size_t groupCount() {
    std::lock_guard lock(groups.mutex());
    return entries.size();
  }
  struct Entry {
    ConnectionGroupPtr group;
    std::shared_ptr<StateLog> states;
  };
  Entry entry(std::size_t index) {
    groups.waitFor([&] { return entries.size() > index; });
    std::lock_guard lock(groups.mutex());
    return entries.at(index);
  }

  TlsIdentity identity;
  QueuePtr queue;
  QueuePtr groupQueue = SerialQueue::create("test.groups");
  std::shared_ptr<QuicListener> listener;
  std::shared_ptr<StateLog> listenerStates = std::make_shared<StateLog>();
  std::atomic<bool> accept{true};
  // When set (before start()), decides instead of `accept`.
  std::function<bool(const std::vector<Bytes>&)> verifier;
  std::atomic<int> verifyCalls{0};
  std::mutex chainMutex;
  std::vector<Bytes> lastChain;
  std::function<void(ConnectionGroupPtr)> onGroup;
  Signal groups;
  std::vector<Entry> entries;
};

struct ClientOptions {
  std::string host = "127.0.0.1";
  std::optional<TlsIdentity> identity;
  std::function<bool(const std::vector<Bytes>&)> verifyPeer;
  std::vector<std::string> alpn = {kAlpn};
  QuicLoopPtr loop;
};

// A connected client group with its state log, started on its own queue.
struct Client {
  std::shared_ptr<QuicConnectionGroup> group;
  std::shared_ptr<StateLog> states = std::make_shared<StateLog>();
  QueuePtr queue = SerialQueue::create("test.client");

  static Client connect(std::uint16_t port, ClientOptions options) {
    QuicClientConfig config;
    config.host = options.host;
    config.port = port;
    config.identity = options.identity;
    config.verifyPeer = options.verifyPeer ? options.verifyPeer : [](const std::vector<Bytes>&) { return true; };
    config.alpn = options.alpn;
    config.loop = options.loop;
    auto made = QuicClient::connect(config);
    if (!made) throw std::runtime_error(made.error().text);
    Client client;
    client.group = made.value();
    client.group->setStateHandler(client.states->handler());
    client.group->start(client.queue);
    return client;
  }
};

}  // namespace corvalin::quic::testing
