#pragma once
// Entry 36's side of recording: the image it hands out, as the byte runs
// that changed against the image recorded before, only within the ranges the
// bridge fills, straight into the record queue. A call whose image did not
// change (after the first) writes no record. When the queue is full the
// image is dropped and counted; the next record that fits is preceded by a
// drop mark, and since the image to compare against stays the last one
// queued, the record after a drop carries everything that changed meanwhile.
// No allocation, no I/O, no wait.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "record_queue.h"
#include "recording_format.h"

namespace ostrel::bridge {

class ImageRecorder {
 public:
  // ranges: as NormalizeRanges gives them, within imageSize.
  ImageRecorder(RecordQueue& queue, std::vector<ByteRange> ranges, std::uint32_t imageSize);

  // The image entry 36 hands out in its call-th call of the run (from 1),
  // micros after the run's first call.
  void Record(std::uint64_t call, std::uint64_t micros, const std::uint8_t* image) noexcept;
  // A call that hands out the same image as the call before it (the blocks
  // of one host step share a snapshot): counted, nothing compared or queued.
  void NoteUnchanged(std::uint64_t call, std::uint64_t micros) noexcept {
    lastMicros_.store(micros, std::memory_order_relaxed);
    lastCall_.store(call, std::memory_order_release);
  }

  // The host paused after the last call seen and the run goes on: a pause
  // mark for the writer (after the mark of a gap still open), before the
  // next call's image. Nothing is marked when the queue has no room.
  void NotePause() noexcept;

  // The last call seen, recorded or not: the end of the recording, for its
  // end record. Another thread may read them.
  std::uint64_t LastCall() const noexcept { return lastCall_.load(std::memory_order_acquire); }
  std::uint64_t LastMicros() const noexcept { return lastMicros_.load(std::memory_order_relaxed); }
  // Images dropped since the start (the producer's thread only).
  std::uint64_t DroppedImages() const noexcept { return droppedTotal_; }
  // The gap no record has marked yet (the last images of a run dropped):
  // for the end of the recording, read while entry 36 is not called.
  DropGap OpenGap() const noexcept {
    return {pendingDrops_.load(std::memory_order_acquire), firstDropped_.load(std::memory_order_relaxed),
            lastDropped_.load(std::memory_order_relaxed)};
  }

 private:
  void PutDropMark(RecordQueue::Entry& entry) const noexcept;
  // Writes the runs; true when any byte changed.
  bool PutRuns(RecordQueue::Entry& entry, const std::uint8_t* image) const noexcept;
  void Drop(std::uint64_t call) noexcept;

  RecordQueue& queue_;
  const std::vector<ByteRange> ranges_;
  std::unique_ptr<std::uint8_t[]> previous_;  // the image as the recording has it so far
  bool recordedAny_ = false;
  std::uint64_t recordedCall_ = 0;
  std::uint64_t recordedMicros_ = 0;
  std::atomic<std::uint64_t> pendingDrops_{0};
  std::atomic<std::uint64_t> firstDropped_{0};
  std::atomic<std::uint64_t> lastDropped_{0};
  std::uint64_t droppedTotal_ = 0;
  std::atomic<std::uint64_t> lastCall_{0};
  std::atomic<std::uint64_t> lastMicros_{0};
};

}  // namespace ostrel::bridge
