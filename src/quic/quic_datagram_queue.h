#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "protocol/transport.h"
#include "quic/quic_datagram_flow.h"

namespace corvalin::quic {

// The datagrams one connection accepted from its flows and has not yet put
// into a packet, oldest first, with the completions they owe.
//
// Every completion handed in runs exactly once, on its flow's queue: without
// an error when its datagram went into a packet (datagrams are never
// retransmitted, so a later ack or loss changes nothing), with one when the
// datagram is refused, dropped, expires or the connection ends. Completions
// are collected and handed over by deliverCompletions(): one queue task per
// flow, in the order they were decided. Loop thread only.
class QuicDatagramQueue {
 public:
  struct Limits {
    std::size_t maxQueued = 8192;
    // A datagram older than this is stale video: dropped, not sent late
    // (unless it is to be repaired for longer; see push).
    ngtcp2_duration maxQueueTime = 100 * NGTCP2_MILLISECONDS;
    // Packets in a row that had room for the oldest datagram but did not take
    // it before it is dropped as too large.
    int maxRefusals = 3;
    // Sent datagrams kept for repair at once (the oldest go first).
    std::size_t maxKeptForRepair = 4096;
  };

  QuicDatagramQueue() : QuicDatagramQueue(Limits{}) {}
  explicit QuicDatagramQueue(Limits limits) : limits_(limits) {}
  // Whatever is still queued fails as "connection closed"; every collected
  // completion is delivered.
  ~QuicDatagramQueue();
  QuicDatagramQueue(const QuicDatagramQueue&) = delete;
  QuicDatagramQueue& operator=(const QuicDatagramQueue&) = delete;

  // Whether a datagram of `size` may take the window now: what is left must
  // hold it and a reserve for stream frames of three packets, or a quarter
  // of the window when that is less. After losses ngtcp2 shrinks the window
  // to as little as two packets; a fixed reserve of three would then keep
  // every datagram out, and with nothing ack-eliciting sent the window
  // would only grow with the odd PING on an ack: seconds of no video.
  static constexpr std::uint64_t kWindowReservePackets = 3;
  static bool fitsWindow(std::uint64_t windowLeft, std::uint64_t window, std::uint64_t packetSize, std::size_t size);

  // Queues a datagram, or fails it ("datagram queue full") and returns false
  // when the queue already holds its maximum.
  // `repairFor` > 0: once sent, the bytes are kept that long, and sent once
  // more if ngtcp2 declares their packet lost meanwhile; unsent, they may
  // wait in the queue that long too.
  bool push(std::shared_ptr<QuicDatagramFlow> flow, Bytes data, SendCompletion completion, ngtcp2_tstamp now,
            ngtcp2_duration repairFor = 0);
  // Fails a datagram that never entered the queue.
  void refuse(std::shared_ptr<QuicDatagramFlow> flow, SendCompletion completion, Error error);

  bool empty() const { return queued_.empty(); }
  std::size_t size() const { return queued_.size(); }
  // The oldest datagram's bytes: the next to write. Only when not empty.
  const Bytes& front() const { return queued_.front().data; }
  // The id ngtcp2 is given with the next datagram write.
  std::uint64_t takeWriteId() { return nextWriteId_++; }

  // A packet took the oldest datagram, written with `writeId`.
  void frontSent(std::uint64_t writeId = 0, ngtcp2_tstamp now = 0);
  // ngtcp2's word on a datagram written with `writeId`: acknowledged, or
  // its packet declared lost. A lost one that is still kept for repair goes
  // to the front of the queue again (once, without a completion); returns
  // true then.
  void acked(std::uint64_t writeId);
  bool lost(std::uint64_t writeId, ngtcp2_tstamp now);
  std::size_t keptForRepair() const { return sent_.size(); }
  std::uint64_t repairs() const { return repairs_; }
  // Datagrams that went into packets (repeats included), and those whose
  // packet was declared lost, since the start.
  std::uint64_t sentCount() const { return sentCount_; }
  std::uint64_t lostCount() const { return lostCount_; }
  // Datagrams that went stale in the queue (the window did not let them out).
  std::uint64_t expiredCount() const { return expiredCount_; }
  // The connection will never take the oldest datagram: it fails with `error`.
  void dropFront(Error error);
  // A packet with room for the oldest datagram went out without it. After
  // `maxRefusals` of these in a row it is dropped as too large; returns true
  // then.
  bool frontRefused();
  // Drops from the front the datagrams of cancelled flows and those queued
  // for `maxQueueTime` or longer; stops at the first that may still go.
  void expire(ngtcp2_tstamp now);
  // When the oldest datagram becomes stale; UINT64_MAX when none is queued.
  ngtcp2_tstamp nextExpiry() const;
  // Fails every queued datagram with `error`.
  void failAll(const Error& error);
  // Hands the collected completions to their flows.
  void deliverCompletions();

 private:
  struct Datagram {
    std::shared_ptr<QuicDatagramFlow> flow;
    Bytes data;
    SendCompletion completion;
    ngtcp2_tstamp staleAt = 0;
    int refusals = 0;
    ngtcp2_duration repairFor = 0;  // from its send on
    ngtcp2_tstamp repairUntil = 0;  // a repair: until its first send's time is over
  };
  struct Sent {
    std::shared_ptr<QuicDatagramFlow> flow;
    Bytes data;
    ngtcp2_tstamp repairUntil = 0;
  };
  struct Batch {
    std::shared_ptr<QuicDatagramFlow> flow;
    QuicDatagramFlow::Completions completions;
  };

  void collect(std::shared_ptr<QuicDatagramFlow> flow, SendCompletion completion, std::optional<Error> error);
  void completeFront(std::optional<Error> error);

  Limits limits_;
  std::deque<Datagram> queued_;
  std::map<std::uint64_t, Sent> sent_;  // by write id: kept for repair
  std::uint64_t repairs_ = 0;
  std::uint64_t sentCount_ = 0;
  std::uint64_t lostCount_ = 0;
  std::uint64_t expiredCount_ = 0;
  std::uint64_t nextWriteId_ = 1;
  std::vector<Batch> batches_;  // one per flow with completions to deliver
};

}  // namespace corvalin::quic
