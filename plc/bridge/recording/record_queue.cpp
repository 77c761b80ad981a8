#include "record_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace ostrel::bridge {
namespace {

constexpr std::size_t kSizeFieldBytes = 4;
constexpr int kBitsPerByte = 8;
constexpr std::uint8_t kVarintMore = 0x80;
constexpr std::uint8_t kVarintPayload = 0x7F;
constexpr int kVarintPayloadBits = 7;

// The heap's bytes: all usable at once, but untouched pages cost nothing
// where the system commits pages as they are first written.
class HeapRingMemory final : public RingMemory {
 public:
  std::uint8_t* Reserve(std::size_t bytes) override { return new (std::nothrow) std::uint8_t[bytes]; }
  bool Commit(std::uint8_t*, std::size_t) override { return true; }
  void Release(std::uint8_t* base) override { delete[] base; }
};

}  // namespace

void RecordQueue::Entry::Put(std::uint8_t byte) noexcept {
  if (overflowed_ || room_ == 0) {
    overflowed_ = true;
    return;
  }
  ring_[at_] = byte;
  at_ = at_ + 1 == capacity_ ? 0 : at_ + 1;
  --room_;
  ++bodyBytes_;
}

void RecordQueue::Entry::Put(const std::uint8_t* bytes, std::size_t size) noexcept {
  if (overflowed_ || size > room_) {
    overflowed_ = true;
    return;
  }
  const std::size_t first = std::min(size, capacity_ - at_);
  std::memcpy(ring_ + at_, bytes, first);
  std::memcpy(ring_, bytes + first, size - first);
  at_ = size - first > 0 ? size - first : (at_ + first == capacity_ ? 0 : at_ + first);
  room_ -= size;
  bodyBytes_ += size;
}

void RecordQueue::Entry::PutVarint(std::uint64_t value) noexcept {
  while (value > kVarintPayload) {
    Put(static_cast<std::uint8_t>((value & kVarintPayload) | kVarintMore));
    value >>= kVarintPayloadBits;
  }
  Put(static_cast<std::uint8_t>(value));
}

RecordQueue::RecordQueue(std::size_t capacityBytes, RingMemory* memory)
    : capacity_(capacityBytes),
      ownMemory_(memory == nullptr ? new HeapRingMemory : nullptr),
      memory_(memory != nullptr ? memory : ownMemory_.get()),
      ring_(memory_->Reserve(capacityBytes)) {
  const std::size_t first = std::min(capacity_, kFirstCommitBytes);
  if (ring_ == nullptr) throw std::bad_alloc();
  if (!memory_->Commit(ring_, first)) {
    memory_->Release(ring_);
    throw std::bad_alloc();
  }
  committed_.store(first, std::memory_order_relaxed);
  width_.store(first, std::memory_order_relaxed);
}

RecordQueue::~RecordQueue() { memory_->Release(ring_); }

std::size_t RecordQueue::Advance(std::size_t at, std::size_t by, std::size_t ring) noexcept {
  return by >= ring - at ? at + by - ring : at + by;
}

std::size_t RecordQueue::Widen(std::size_t head, std::size_t tail) noexcept {
  const std::size_t width = width_.load(std::memory_order_relaxed);
  const std::size_t committed = committed_.load(std::memory_order_acquire);
  // While the records lie in tail..head unwrapped, the consumer reads them
  // the same whichever width it sees; the records after take the new one.
  if (committed <= width || tail > head) return width;
  width_.store(committed, std::memory_order_relaxed);
  return committed;
}

RecordQueue::Entry RecordQueue::Begin() noexcept {
  Entry entry;
  entry.ring_ = ring_;
  const std::size_t head = head_.load(std::memory_order_relaxed);
  const std::size_t tail = tail_.load(std::memory_order_acquire);
  const std::size_t width = Widen(head, tail);
  entry.capacity_ = width;
  const std::size_t used = head >= tail ? head - tail : width - tail + head;
  const std::size_t free = width - 1 - used;
  entry.start_ = head;
  if (free < kSizeFieldBytes) {
    entry.overflowed_ = true;
    return entry;
  }
  entry.at_ = Advance(head, kSizeFieldBytes, width);
  entry.room_ = free - kSizeFieldBytes;
  return entry;
}

RecordQueue::Entry RecordQueue::BeginAfter(const Entry& first) noexcept {
  Entry entry;
  entry.ring_ = ring_;
  entry.capacity_ = first.capacity_;
  entry.start_ = first.at_;
  if (first.overflowed_ || first.room_ < kSizeFieldBytes) {
    entry.overflowed_ = true;
    return entry;
  }
  entry.at_ = Advance(first.at_, kSizeFieldBytes, first.capacity_);
  entry.room_ = first.room_ - kSizeFieldBytes;
  return entry;
}

void RecordQueue::Seal(const Entry& entry) noexcept {
  std::size_t at = entry.start_;
  for (int k = 0; k < static_cast<int>(kSizeFieldBytes); ++k) {
    ring_[at] = static_cast<std::uint8_t>(entry.bodyBytes_ >> (k * kBitsPerByte));
    at = Advance(at, 1, entry.capacity_);
  }
}

bool RecordQueue::Commit(const Entry& entry) noexcept {
  if (entry.overflowed_) return false;
  Seal(entry);
  head_.store(entry.at_, std::memory_order_release);
  return true;
}

void RecordQueue::CopyOut(std::size_t at, std::uint8_t* to, std::size_t size, std::size_t ring) const noexcept {
  const std::size_t first = std::min(size, ring - at);
  std::memcpy(to, ring_ + at, first);
  std::memcpy(to + first, ring_, size - first);
}

void RecordQueue::CommitMoreIfFilling(std::size_t head, std::size_t tail) noexcept {
  const std::size_t committed = committed_.load(std::memory_order_relaxed);
  if (committed == capacity_) return;
  const std::size_t width = width_.load(std::memory_order_relaxed);
  const std::size_t used = head >= tail ? head - tail : width - tail + head;
  if (used <= committed / 2) return;
  const std::size_t more = committed < capacity_ / 2 ? 2 * committed : capacity_;
  // Without more memory the queue stays as it is and drops when full.
  if (memory_->Commit(ring_, more)) committed_.store(more, std::memory_order_release);
}

bool RecordQueue::Take(std::vector<std::uint8_t>& frame) {
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  const std::size_t head = head_.load(std::memory_order_acquire);
  if (tail == head) return false;
  // After head: the width of the records it published.
  const std::size_t width = width_.load(std::memory_order_relaxed);
  CommitMoreIfFilling(head, tail);
  std::uint8_t sizeField[kSizeFieldBytes];
  CopyOut(tail, sizeField, kSizeFieldBytes, width);
  std::size_t body = 0;
  for (int k = 0; k < static_cast<int>(kSizeFieldBytes); ++k)
    body |= static_cast<std::size_t>(sizeField[k]) << (k * kBitsPerByte);
  frame.resize(kSizeFieldBytes + body);
  CopyOut(tail, frame.data(), frame.size(), width);
  tail_.store(Advance(tail, frame.size(), width), std::memory_order_release);
  return true;
}

}  // namespace ostrel::bridge
