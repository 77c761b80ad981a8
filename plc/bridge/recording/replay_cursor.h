#pragma once
// Replay: the image a recording gives for the k-th entry-36 call of a run
// (the Calls clock: the same model replays byte for byte at any speed), or
// for a time since the run's first entry 36 (the Time clock: a paced run sees
// the plant as it moved). The image is the one of the last record at or
// before that call or time; after the last record the last image stays. The
// cursor reads the file forward as the calls come, never more than one
// record ahead, so its memory is the reader's window whatever the file's
// size; asking for an earlier point starts again from the first record (a
// new run). It allocates nothing after construction but when it starts again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "recording_reader.h"

namespace ostrel::bridge {

// Something the replay passed that its log should tell.
struct ReplayNote {
  enum class Kind : std::uint8_t { Dropped, Damaged, Paused, ReadFailed };
  Kind What = Kind::Dropped;
  DropGap Drop;              // Dropped
  RecordingEnd At;           // Paused: the call and time the host paused after
  DamagedStretch Damage;     // Damaged
};

class ReplayCursor {
 public:
  // source: the recording, read from its start; it must outlive the cursor.
  explicit ReplayCursor(RecordingSource& source);

  // Empty, or why the recording cannot be replayed (its header).
  const std::string& Refusal() const noexcept { return refusal_; }
  const RecordingHeader& Header() const noexcept { return reader_.Header(); }

  // Whether an image record lies ahead (or was taken): reads up to the first
  // one, which a recording without any is refused for.
  bool HoldsAnImage() noexcept;

  // The image for call (from 1), or for micros since the first call.
  const std::uint8_t* AtCall(std::uint64_t call) noexcept;
  const std::uint8_t* AtMicros(std::uint64_t micros) noexcept;
  const std::uint8_t* At(ReplayClock clock, std::uint64_t call, std::uint64_t micros) noexcept {
    return clock == ReplayClock::Calls ? AtCall(call) : AtMicros(micros);
  }

  // True once, the first time a call or time past the recording's end was asked for.
  bool TakeEnded() noexcept;
  // The notes since the last ask, one at a time; null when none.
  const ReplayNote* TakeNote() noexcept;
  // Notes that did not fit between two asks, or pauses more than kHeldPauses
  // in a row ahead of the replay with no image between (only counted).
  std::uint64_t NotesLost() const noexcept { return notesLost_; }
  // The recording's last call and time as far as it has been read; at the
  // end (TakeEnded), the recording's: its end record's, or its last image's.
  std::uint64_t LastCall() const noexcept { return closed_ ? endCall_ : imageCall_; }
  std::uint64_t LastMicros() const noexcept { return closed_ ? endMicros_ : imageMicros_; }
  bool Closed() const noexcept { return closed_; }
  // Why the file could not be read to its end (a ReadFailed note), for the log.
  std::string ReadFailure() const { return reader_.ReadFailure(); }

 private:
  static constexpr std::size_t kNotes = 16;
  // Pauses read ahead of the replay at most: a stopped plant paused again
  // and again leaves many in a row with no image between.
  static constexpr std::size_t kHeldPauses = 64;

  void Rewind() noexcept;
  // Takes every record up to the point reached(call, micros) is false for.
  template <typename Reached>
  void Advance(Reached reached) noexcept;
  void Note(const ReplayNote& note) noexcept;
  void ReleaseHeld() noexcept;
  // Keeps a pause record's point until the replay goes past it, so that the
  // records after it are read now: whether an image follows the pause
  // decides where an unclosed recording ends.
  void HoldPause(std::uint64_t call, std::uint64_t micros) noexcept;
  template <typename Reached>
  void ReleasePassedPauses(Reached reached) noexcept;
  // Every image record has been taken.
  bool AtEnd() const noexcept { return pending_ == RecordEvent::Finished || pending_ == RecordEvent::End; }

  RecordReader reader_;
  std::string refusal_;
  std::unique_ptr<std::uint8_t[]> image_;
  RecordEvent pending_ = RecordEvent::Finished;  // the record read and not yet taken
  bool havePending_ = false;
  ReplayNote held_;  // a note told once the next image is taken (a gap or damage before it), or at the end
  bool holding_ = false;
  RecordingEnd pauses_[kHeldPauses];  // pause points read and not yet passed, oldest first
  std::size_t pauseFirst_ = 0;
  std::size_t pauseCount_ = 0;
  ReplayNote notes_[kNotes];
  std::size_t noteCount_ = 0;
  std::size_t noteNext_ = 0;
  std::uint64_t notesLost_ = 0;
  std::uint64_t lastCall_ = 0;
  std::uint64_t lastMicros_ = 0;
  std::uint64_t imageCall_ = 0;
  std::uint64_t imageMicros_ = 0;
  bool closed_ = false;
  std::uint64_t endCall_ = 0;
  std::uint64_t endMicros_ = 0;
  bool past_ = false;
  bool endReported_ = false;
  bool failureNoted_ = false;
};

}  // namespace ostrel::bridge
