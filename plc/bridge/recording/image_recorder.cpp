#include "image_recorder.h"

#include <cstring>

namespace ostrel::bridge {
namespace {

// Equal bytes shorter than this between two changed ones stay inside one run:
// a new run would cost its gap and length (two bytes at least) anyway.
constexpr std::size_t kMergeGap = 4;
using Word = std::uint64_t;

bool SameWord(const std::uint8_t* a, const std::uint8_t* b) noexcept {
  Word x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x == y;
}

// The first byte at or after at (before end) that differs; end when none does.
std::size_t NextDifference(const std::uint8_t* image, const std::uint8_t* previous, std::size_t at,
                           std::size_t end) noexcept {
  while (end - at >= sizeof(Word) && SameWord(image + at, previous + at)) at += sizeof(Word);
  while (at < end && image[at] == previous[at]) ++at;
  return at;
}

constexpr Word kLowBitOfEachByte = 0x0101010101010101ull;
constexpr int kLastByteShift = 56;

// Whether the run, continuing at a, takes in all eight bytes a..a+7: no
// kMergeGap equal bytes in a row among them, and the last one changed (so
// that no gap begins in them that the next bytes could lengthen).
bool WordStaysInRun(const std::uint8_t* a, const std::uint8_t* b) noexcept {
  Word x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  Word changed = x ^ y;
  changed |= changed >> 4;
  changed |= changed >> 2;
  changed |= changed >> 1;
  const Word equal = (changed & kLowBitOfEachByte) ^ kLowBitOfEachByte;  // bit 8i: byte i unchanged
  static_assert(kMergeGap == 4, "four equal bytes in a row end a run");
  const Word fourEqual = equal & (equal >> 8) & (equal >> 16) & (equal >> 24);
  return fourEqual == 0 && ((equal >> kLastByteShift) & 1) == 0;
}

// One past the last changed byte of the run that begins at at, with equal
// gaps shorter than kMergeGap taken in.
std::size_t RunEnd(const std::uint8_t* image, const std::uint8_t* previous, std::size_t at, std::size_t end) noexcept {
  std::size_t k = at + 1;
  while (k < end) {
    // The byte before k belongs to the run: a word with no gap to end it is taken whole.
    if (end - k >= sizeof(Word) && WordStaysInRun(image + k, previous + k)) {
      k += sizeof(Word);
      continue;
    }
    if (image[k] != previous[k]) {
      ++k;
      continue;
    }
    std::size_t same = k;
    while (same < end && same - k < kMergeGap && image[same] == previous[same]) ++same;
    if (same == end || same - k >= kMergeGap) return k;
    k = same;
  }
  return k;
}

}  // namespace

ImageRecorder::ImageRecorder(RecordQueue& queue, std::vector<ByteRange> ranges, std::uint32_t imageSize)
    : queue_(queue), ranges_(std::move(ranges)), previous_(new std::uint8_t[imageSize]()) {}

void ImageRecorder::Record(std::uint64_t call, std::uint64_t micros, const std::uint8_t* image) noexcept {
  if (queue_.Closed()) return;
  // Before the record is published, so that the writer never sees a record past them.
  lastMicros_.store(micros, std::memory_order_relaxed);
  lastCall_.store(call, std::memory_order_release);

  // After a gap, its mark and this image go in together, or neither does.
  RecordQueue::Entry first = queue_.Begin();
  RecordQueue::Entry second;
  RecordQueue::Entry* entry = &first;
  if (pendingDrops_.load(std::memory_order_relaxed) > 0) {
    PutDropMark(first);
    second = queue_.BeginAfter(first);
    entry = &second;
  }
  entry->Put(static_cast<std::uint8_t>(RecordKind::Image));
  entry->PutVarint(call - recordedCall_);
  entry->PutVarint(micros >= recordedMicros_ ? micros - recordedMicros_ : 0);
  const bool changed = PutRuns(*entry, image);
  if (!changed && recordedAny_ && pendingDrops_.load(std::memory_order_relaxed) == 0 && !entry->Overflowed())
    return;  // nothing to record
  if (entry->Overflowed()) return Drop(call);
  if (entry != &first) queue_.Seal(first);
  queue_.Commit(*entry);
  pendingDrops_.store(0, std::memory_order_release);
  for (const ByteRange& range : ranges_)
    std::memcpy(previous_.get() + range.Offset, image + range.Offset, range.Bytes);
  recordedAny_ = true;
  recordedCall_ = call;
  if (micros > recordedMicros_) recordedMicros_ = micros;
}

void ImageRecorder::NotePause() noexcept {
  if (queue_.Closed()) return;
  RecordQueue::Entry first = queue_.Begin();
  RecordQueue::Entry second;
  RecordQueue::Entry* entry = &first;
  // The gap's calls all lie before the pause: its mark goes first.
  const bool gapOpen = pendingDrops_.load(std::memory_order_relaxed) > 0;
  if (gapOpen) {
    PutDropMark(first);
    second = queue_.BeginAfter(first);
    entry = &second;
  }
  entry->Put(static_cast<std::uint8_t>(RecordKind::Pause));
  entry->PutVarint(lastCall_.load(std::memory_order_relaxed));
  entry->PutVarint(lastMicros_.load(std::memory_order_relaxed));
  if (entry->Overflowed()) return;
  if (gapOpen) queue_.Seal(first);
  queue_.Commit(*entry);
  if (gapOpen) pendingDrops_.store(0, std::memory_order_release);
}

bool ImageRecorder::PutRuns(RecordQueue::Entry& entry, const std::uint8_t* image) const noexcept {
  const std::uint8_t* previous = previous_.get();
  std::size_t lastEnd = 0;
  bool changed = false;
  for (const ByteRange& range : ranges_) {
    const std::size_t end = static_cast<std::size_t>(range.Offset) + range.Bytes;
    std::size_t at = range.Offset;
    // Past an overflow the puts do nothing, but the scan still says whether anything changed.
    for (;;) {
      at = NextDifference(image, previous, at, end);
      if (at == end) break;
      const std::size_t runEnd = RunEnd(image, previous, at, end);
      entry.PutVarint(at - lastEnd);
      entry.PutVarint(runEnd - at);
      entry.Put(image + at, runEnd - at);
      changed = true;
      lastEnd = runEnd;
      at = runEnd;
    }
  }
  return changed;
}

void ImageRecorder::PutDropMark(RecordQueue::Entry& entry) const noexcept {
  entry.Put(static_cast<std::uint8_t>(RecordKind::Dropped));
  entry.PutVarint(pendingDrops_.load(std::memory_order_relaxed));
  entry.PutVarint(firstDropped_.load(std::memory_order_relaxed));
  entry.PutVarint(lastDropped_.load(std::memory_order_relaxed));
}

void ImageRecorder::Drop(std::uint64_t call) noexcept {
  const std::uint64_t pending = pendingDrops_.load(std::memory_order_relaxed);
  if (pending == 0) firstDropped_.store(call, std::memory_order_relaxed);
  lastDropped_.store(call, std::memory_order_relaxed);
  pendingDrops_.store(pending + 1, std::memory_order_release);
  ++droppedTotal_;
}

}  // namespace ostrel::bridge
