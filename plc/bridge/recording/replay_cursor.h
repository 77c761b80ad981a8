#pragma once
// Replay: the image a recording gives for the k-th entry-36 call of a run
// (the Calls clock: the same model replays byte for byte at any speed), or
// for a time since the run's first entry 36 (the Time clock: a paced run sees
// the plant as it moved). The image is the one of the last record at or
// before that call or time; after the last record the last image stays. The
// cursor only moves forward; asking for an earlier point starts again from
// the first record (a new run). It allocates nothing after construction.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "recording_reader.h"

namespace ostrel::bridge {

class ReplayCursor {
 public:
  // recording: accepted by ReadRecording (no refusal); it must outlive the cursor.
  explicit ReplayCursor(const Recording& recording);

  // The image for call (from 1), or for micros since the first call.
  const std::uint8_t* AtCall(std::uint64_t call) noexcept;
  const std::uint8_t* AtMicros(std::uint64_t micros) noexcept;
  const std::uint8_t* At(ReplayClock clock, std::uint64_t call, std::uint64_t micros) noexcept {
    return clock == ReplayClock::Calls ? AtCall(call) : AtMicros(micros);
  }

  // True once, the first time a call or time past the recording's end was asked for.
  bool TakeEnded() noexcept;
  // The drop marks passed since the last ask, one at a time; null when none.
  const DropMark* TakeDropPassed() noexcept;

 private:
  void Rewind() noexcept;
  // Applies every image record that satisfies reached.
  template <typename Reached>
  void AdvanceWhile(Reached reached) noexcept;
  // Passes the drop marks after the last image record that satisfy reached.
  template <typename Reached>
  void PassTrailingGaps(Reached reached) noexcept;

  const Recording& recording_;
  std::unique_ptr<std::uint8_t[]> image_;
  std::size_t next_ = 0;      // the first image record not applied
  std::size_t nextDrop_ = 0;  // the first drop mark not reported
  std::size_t dropsPassed_ = 0;
  std::uint64_t lastCall_ = 0;
  std::uint64_t lastMicros_ = 0;
  bool past_ = false;
  bool endReported_ = false;
};

}  // namespace ostrel::bridge
