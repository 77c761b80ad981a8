#pragma once
// The bounded queue between entry 36 (the one producer) and the recording's
// writer thread (the one consumer): a ring of bytes allocated once, holding
// records as a 4-byte little-endian size and the body. The producer writes a
// record straight into the free space and publishes it with one atomic
// store; it never allocates, waits or blocks. A record that does not fit is
// abandoned, and the producer counts it as dropped.
//
// The ring's address space is reserved whole (capacityBytes, RecordQueueMiB)
// but begins with its first MiB committed: the consumer commits more (double
// each time, up to the whole) when the queue runs more than half full, and
// the producer widens its ring to it the next time its records do not wrap.
// A run that keeps up uses one MiB, whatever RecordQueueMiB allows.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ostrel::bridge {

// Where the ring's bytes live: reserved whole, committed (made usable) from
// the start as the ring grows. Win32 reserves and commits pages; the
// default takes the heap's.
class RingMemory {
 public:
  virtual ~RingMemory() = default;
  // Address space for bytes bytes; null when there is none.
  virtual std::uint8_t* Reserve(std::size_t bytes) = 0;
  // The first bytes bytes from base usable (those committed before stay); false: no memory.
  virtual bool Commit(std::uint8_t* base, std::size_t bytes) = 0;
  // Frees what Reserve gave.
  virtual void Release(std::uint8_t* base) = 0;
};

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

  // The bytes committed at first (all of them when the budget is smaller).
  static constexpr std::size_t kFirstCommitBytes = 1u << 20;

  // capacityBytes: the budget; at least one whole record must fit. memory:
  // where the bytes live (null: the heap); it must outlive the queue.
  // Throws std::bad_alloc when not even the first bytes can be had.
  explicit RecordQueue(std::size_t capacityBytes, RingMemory* memory = nullptr);
  ~RecordQueue();
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  std::size_t Capacity() const noexcept { return capacity_; }
  // The bytes committed so far (the consumer's thread).
  std::size_t Committed() const noexcept { return committed_.load(std::memory_order_relaxed); }

  // The producer's side. Commit is false (and nothing is published) when the
  // record did not fit. Two records go in together (or neither does) by
  // beginning the second after the first, sealing the first and committing
  // the second.
  Entry Begin() noexcept;
  Entry BeginAfter(const Entry& first) noexcept;
  void Seal(const Entry& entry) noexcept;
  bool Commit(const Entry& entry) noexcept;

  // The consumer's side: the oldest record's size field and body into frame
  // (replacing its contents); false when the queue is empty. Commits more
  // of the budget first when the queue is more than half full.
  bool Take(std::vector<std::uint8_t>& frame);

  // The consumer's word that nothing more is wanted (recording has ended);
  // the producer checks it before every record.
  void Close() noexcept { closed_.store(true, std::memory_order_release); }
  bool Closed() const noexcept { return closed_.load(std::memory_order_acquire); }

 private:
  static std::size_t Advance(std::size_t at, std::size_t by, std::size_t ring) noexcept;
  void CopyOut(std::size_t at, std::uint8_t* to, std::size_t size, std::size_t ring) const noexcept;
  // The producer's: the ring as wide as the memory committed, when no record wraps.
  std::size_t Widen(std::size_t head, std::size_t tail) noexcept;
  // The consumer's: more of the budget committed when the queue is filling.
  void CommitMoreIfFilling(std::size_t head, std::size_t tail) noexcept;

  std::size_t capacity_;
  std::unique_ptr<RingMemory> ownMemory_;
  RingMemory* memory_;
  std::uint8_t* ring_;
  // Bytes committed (the consumer's word), and the ring's width (the
  // producer's: where it wraps, never past what is committed).
  std::atomic<std::size_t> committed_{0};
  std::atomic<std::size_t> width_{0};
  // Ring indices; head == tail is empty, and one byte always stays free.
  std::atomic<std::size_t> head_{0};  // written by the producer
  std::atomic<std::size_t> tail_{0};  // written by the consumer
  std::atomic<bool> closed_{false};
};

}  // namespace ostrel::bridge
