#include "record_queue.h"

#include <algorithm>
#include <cstring>

namespace ostrel::bridge {
namespace {

constexpr std::size_t kSizeFieldBytes = 4;
constexpr int kBitsPerByte = 8;
constexpr std::uint8_t kVarintMore = 0x80;
constexpr std::uint8_t kVarintPayload = 0x7F;
constexpr int kVarintPayloadBits = 7;
// Near the ring's end (this share of its width), a consumer that lags by
// more than kLagShare of it makes the ring wider instead of wrapping: had
// the disk stalled, the records after the wrap could fill only the ring.
// (A stall that begins with the consumer closer than that to the end fills
// the ring as it is; the ring grows once the consumer has passed its end.)
constexpr std::size_t kWrapZoneShare = 8;
constexpr std::size_t kLagShare = 64;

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

// Not value-initialised: a page is given memory only once a record is written there.
RecordQueue::RecordQueue(std::size_t capacityBytes)
    : capacity_(capacityBytes), ring_(new std::uint8_t[capacityBytes]) {
  width_.store(std::min(capacity_, kFirstWidthBytes), std::memory_order_relaxed);
}

std::size_t RecordQueue::Advance(std::size_t at, std::size_t by, std::size_t ring) noexcept {
  return by >= ring - at ? at + by - ring : at + by;
}

std::size_t RecordQueue::Widen(std::size_t head, std::size_t tail) noexcept {
  const std::size_t width = width_.load(std::memory_order_relaxed);
  // While the records lie in tail..head unwrapped, the consumer reads them
  // the same whichever width it sees; the records after take the new one.
  if (width == capacity_) return width;
  if (tail > head) {
    // Wrapped, it cannot grow: it will once the consumer has passed its end.
    if (width - tail + head > width / 2) growWanted_ = true;
    return width;
  }
  const std::size_t used = head - tail;
  const bool nearTheEnd = width - head < width / kWrapZoneShare;
  if (!growWanted_ && used <= width / 2 && !(nearTheEnd && used > width / kLagShare)) return width;
  const std::size_t wider = width < capacity_ / 2 ? 2 * width : capacity_;
  growWanted_ = false;
  width_.store(wider, std::memory_order_relaxed);
  return wider;
}

RecordQueue::Entry RecordQueue::Begin() noexcept {
  Entry entry;
  entry.ring_ = ring_.get();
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
  entry.ring_ = ring_.get();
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
  std::memcpy(to, ring_.get() + at, first);
  std::memcpy(to + first, ring_.get(), size - first);
}

bool RecordQueue::Take(std::vector<std::uint8_t>& frame) {
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  const std::size_t head = head_.load(std::memory_order_acquire);
  if (tail == head) return false;
  // After head: the width of the records it published.
  const std::size_t width = width_.load(std::memory_order_relaxed);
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
