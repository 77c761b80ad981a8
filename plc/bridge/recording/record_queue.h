#pragma once
// The bounded queue between entry 36 (the one producer) and the recording's
// writer thread (the one consumer): a ring of bytes allocated once, holding
// records as a 4-byte little-endian size and the body. The producer writes a
// record straight into the free space and publishes it with one atomic
// store; it never allocates, waits or blocks. A record that does not fit is
// abandoned, and the producer counts it as dropped.
//
// The ring's bytes are allocated once, whole (capacityBytes, RecordQueueMiB),
// and never cleared: the system gives a page memory when it is first
// written. The ring wraps within its first MiB at first; the producer
// doubles that width (up to the whole) when the queue runs half full, or
// when its records are about to wrap while the consumer lags, so that a
// disk that stalls gets the whole budget (unless the stall found the
// consumer within 1/64 of the width before the ring's end: then
// the ring as it is, and the ring grows after). A run whose writer keeps
// up touches one MiB, whatever RecordQueueMiB allows.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ostrel::bridge {

class RecordQueue {
 public:
  // A record being written into the free space, not yet visible to the consumer.
  class Entry {
   public:
    void Put(std::uint8_t byte) noexcept;
    void Put(const std::uint8_t* bytes, std::size_t size) noexcept;
    void PutVarint(std::uint64_t value) noexcept;
    bool Overflowed() const noexcept { return overflowed_; }
    // Body bytes written so far.
    std::size_t BodyBytes() const noexcept { return bodyBytes_; }

   private:
    friend class RecordQueue;
    std::uint8_t* ring_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t start_ = 0;  // where its size goes
    std::size_t at_ = 0;
    std::size_t room_ = 0;
    std::size_t bodyBytes_ = 0;
    bool overflowed_ = false;
  };

  // The ring's first width (all of it when the budget is smaller).
  static constexpr std::size_t kFirstWidthBytes = 1u << 20;

  // capacityBytes: the budget; at least one whole record must fit.
  explicit RecordQueue(std::size_t capacityBytes);
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  std::size_t Capacity() const noexcept { return capacity_; }
  // Where the ring wraps now: no byte past it was ever written.
  std::size_t Width() const noexcept { return width_.load(std::memory_order_relaxed); }

  // The producer's side. Commit is false (and nothing is published) when the
  // record did not fit. Two records go in together (or neither does) by
  // beginning the second after the first, sealing the first and committing
  // the second.
  Entry Begin() noexcept;
  Entry BeginAfter(const Entry& first) noexcept;
  void Seal(const Entry& entry) noexcept;
  bool Commit(const Entry& entry) noexcept;

  // The consumer's side: the oldest record's size field and body into frame
  // (replacing its contents); false when the queue is empty.
  bool Take(std::vector<std::uint8_t>& frame);

  // The consumer's word that nothing more is wanted (recording has ended);
  // the producer checks it before every record.
  void Close() noexcept { closed_.store(true, std::memory_order_release); }
  bool Closed() const noexcept { return closed_.load(std::memory_order_acquire); }

 private:
  static std::size_t Advance(std::size_t at, std::size_t by, std::size_t ring) noexcept;
  void CopyOut(std::size_t at, std::uint8_t* to, std::size_t size, std::size_t ring) const noexcept;
  // The producer's: the ring's width, doubled when the queue is filling.
  std::size_t Widen(std::size_t head, std::size_t tail) noexcept;

  std::size_t capacity_;
  std::unique_ptr<std::uint8_t[]> ring_;
  // Where the ring wraps: written by the producer, read by the consumer
  // after the head that published records of that width.
  std::atomic<std::size_t> width_{0};
  bool growWanted_ = false;  // the producer's: it filled up wrapped
  // Ring indices; head == tail is empty, and one byte always stays free.
  std::atomic<std::size_t> head_{0};  // written by the producer
  std::atomic<std::size_t> tail_{0};  // written by the consumer
  std::atomic<bool> closed_{false};
};

}  // namespace ostrel::bridge
